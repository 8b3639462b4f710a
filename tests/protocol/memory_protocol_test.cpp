// The engine's memory as managers that read the virtual size see it: under each limit a manager
// may send, the peak virtual size (VmPeak) of either build over a 20x20 search stays at least the
// headroom (8 MiB) below the limit. Without a limit it stays below what 350 MiB allows.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "protocol/engine_process.h"

namespace {

using quillmoor_test::EngineProcess;
using quillmoor_test::MoveReply;

constexpr long kHeadroomMiB = 8;

// Why this run can read no figures of the engine's own process, or nullptr.
const char* WhyNoFigures() {
#ifdef QUILLMOOR_SANITIZED_ENGINE
    return "sanitizers reserve terabytes of shadow memory";
#endif
    if (const char* env = std::getenv("QUILLMOOR_ENGINE"); env != nullptr && *env != '\0')
        return "an engine from outside: its process may not be the one that searches";
    return nullptr;
}

// Reads the ready line, starts a 20x20 game and reads its OK.
void StartOn20(EngineProcess& engine) {
    ASSERT_TRUE(engine.started());
    ASSERT_TRUE(engine.ReadLine());  // the ready line
    ASSERT_TRUE(engine.Send("START 20"));
    ASSERT_EQ(engine.ReadLine(), std::optional<std::string>("OK"));
}

struct Limit {
    long mib;  // 0: none sent
    bool plus;
};

class VirtualSize : public ::testing::TestWithParam<Limit> {};

TEST_P(VirtualSize, StaysUnderTheLimitLessTheHeadroom) {
    if (const char* why = WhyNoFigures()) GTEST_SKIP() << why;
    std::vector<std::string> argv = {QUILLMOOR_ENGINE_PATH};
    if (GetParam().plus) {
#ifdef QUILLMOOR_PLUS_ENGINE_PATH
        argv = {QUILLMOOR_PLUS_ENGINE_PATH};
#else
        GTEST_SKIP() << "built without the plus executable";
#endif
    }
    EngineProcess engine(argv);
    StartOn20(engine);
    if (HasFatalFailure()) return;
    const long limitMiB = GetParam().mib;
    if (limitMiB > 0) engine.Send("INFO max_memory " + std::to_string(limitMiB << 20));
    engine.Send("INFO timeout_turn 800");
    engine.Send("INFO timeout_match 100000000");
    // A middle game on 20x20; the engine then answers one more move.
    for (const char* line :
         {"BOARD", "10,10,2", "11,11,1", "10,12,2", "9,11,1", "10,11,2", "10,9,1", "11,10,2",
          "9,10,1", "9,12,2", "8,13,1", "12,9,2", "13,8,1", "DONE"})
        engine.Send(line);
    const MoveReply first = engine.ReadMove();
    ASSERT_TRUE(first.move) << first.Describe();
    engine.Send(first.move->x == 14 && first.move->y == 10 ? "TURN 14,11" : "TURN 14,10");
    const MoveReply second = engine.ReadMove();
    ASSERT_TRUE(second.move) << second.Describe();

    const long peakKb = engine.PeakVirtualKb();
    ASSERT_GT(peakKb, 0) << "no /proc figures";
    const long ceilingMiB = (limitMiB > 0 ? limitMiB : 350) - kHeadroomMiB;
    std::printf("%s build, limit %ld MiB: peak virtual size %.1f MiB (at most %ld)\n",
                GetParam().plus ? "plus" : "default", limitMiB, peakKb / 1024.0, ceilingMiB);
    EXPECT_LE(peakKb, ceilingMiB * 1024);
    EXPECT_TRUE(engine.Send("END"));
    EXPECT_EQ(engine.WaitExit(), 0);
}

// A GUI may change the limit between searches: the table shrinks without the old and the new
// mapping ever held at once (that would add 128 MiB to the peak here).
TEST(VirtualSize, ALimitSentAfterASearchShrinksTheTableInPlace) {
    if (const char* why = WhyNoFigures()) GTEST_SKIP() << why;
    EngineProcess engine({QUILLMOOR_ENGINE_PATH});
    StartOn20(engine);
    if (HasFatalFailure()) return;
    engine.Send("INFO timeout_turn 300");
    engine.Send("TURN 10,10");
    ASSERT_TRUE(engine.ReadMove().move);
    const long fullKb = engine.PeakVirtualKb();
    engine.Send("INFO max_memory " + std::to_string(288L << 20));
    engine.Send("TURN 12,12");
    ASSERT_TRUE(engine.ReadMove().move);
    const long peakKb = engine.PeakVirtualKb();
    std::printf("peak virtual size %.1f MiB with the full table, %.1f MiB after the limit\n",
                fullKb / 1024.0, peakKb / 1024.0);
    EXPECT_LT(peakKb, fullKb + 64 * 1024);
    EXPECT_TRUE(engine.Send("END"));
    EXPECT_EQ(engine.WaitExit(), 0);
}

// The plus mode's memo goes when the mode does, however often it is switched.
TEST(VirtualSize, ThePlusModesMemoGoesWithTheMode) {
    if (const char* why = WhyNoFigures()) GTEST_SKIP() << why;
    EngineProcess engine({QUILLMOOR_ENGINE_PATH});
    StartOn20(engine);
    if (HasFatalFailure()) return;
    engine.Send("INFO max_memory " + std::to_string(64L << 20));
    engine.Send("INFO timeout_turn 300");
    for (const char* line : {"INFO plus 1", "INFO plus 0", "INFO plus 1", "INFO plus 0"})
        engine.Send(line);
    engine.Send("TURN 10,10");
    ASSERT_TRUE(engine.ReadMove().move);
    const long sizeKb = engine.VirtualKb();
    ASSERT_GT(sizeKb, 0);
    std::printf("virtual size after the plus mode went: %.1f MiB\n", sizeKb / 1024.0);
    EXPECT_LE(sizeKb, (64 - kHeadroomMiB) * 1024);
    EXPECT_TRUE(engine.Send("END"));
    EXPECT_EQ(engine.WaitExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(MemoryLimits, VirtualSize,
                         ::testing::Values(Limit{0, false}, Limit{64, false}, Limit{128, false},
                                           Limit{288, false}, Limit{350, false}, Limit{512, false},
                                           Limit{0, true}, Limit{64, true}, Limit{128, true},
                                           Limit{288, true}, Limit{350, true}, Limit{512, true}),
                         [](const ::testing::TestParamInfo<Limit>& p) {
                             return std::string(p.param.plus ? "Plus" : "Default") +
                                    (p.param.mib > 0 ? std::to_string(p.param.mib) + "MiB"
                                                     : std::string("NoLimit"));
                         });

}  // namespace

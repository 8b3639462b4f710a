// A whole game driven the way tournament managers drive engines: CRLF lines, long folder paths,
// keys the engine ignores, time_left before every move counting down, and the manager's judgement
// of every reply: legal, in time (turn limit plus one second), and under the memory limit the
// manager sent (350 MiB as most managers send, and the smaller limits some send).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "protocol/engine_process.h"

namespace {

using quillmoor_test::Cell;
using quillmoor_test::EngineProcess;
using quillmoor_test::MoveReply;
using quillmoor_test::MsSince;

constexpr int kSize = 15;
constexpr int kTurnMs = 500;
constexpr int kToleranceMs = 1000;
#ifdef QUILLMOOR_SANITIZED_ENGINE
constexpr bool kCheckMemory = false;  // sanitizer shadow memory is part of the resident set
#else
constexpr bool kCheckMemory = true;
#endif

struct Board {
    int cells[kSize][kSize] = {};  // 0 empty, 1 the manager's side, 2 the engine's

    bool Empty(Cell c) const {
        return c.x >= 0 && c.y >= 0 && c.x < kSize && c.y < kSize && cells[c.x][c.y] == 0;
    }
    // Five or more in a row through c for its owner.
    bool Five(Cell c) const {
        const int who = cells[c.x][c.y];
        for (auto [dx, dy] : {std::pair{1, 0}, {0, 1}, {1, 1}, {1, -1}}) {
            int run = 1;
            for (int s : {1, -1})
                for (int k = 1;; ++k) {
                    const int x = c.x + s * k * dx, y = c.y + s * k * dy;
                    if (x < 0 || y < 0 || x >= kSize || y >= kSize || cells[x][y] != who) break;
                    ++run;
                }
            if (run >= 5) return true;
        }
        return false;
    }
};

// The manager's own side: blocks nothing, plays near the centre at random, so games run long.
Cell ManagerMove(const Board& b, std::mt19937& rng) {
    std::vector<Cell> options;
    for (int x = 3; x < kSize - 3; ++x)
        for (int y = 3; y < kSize - 3; ++y)
            if (b.Empty({x, y})) options.push_back({x, y});
    if (options.empty())
        for (int x = 0; x < kSize; ++x)
            for (int y = 0; y < kSize; ++y)
                if (b.Empty({x, y})) options.push_back({x, y});
    return options[std::uniform_int_distribution<size_t>(0, options.size() - 1)(rng)];
}

class ManagerSession : public ::testing::TestWithParam<long> {};

TEST_P(ManagerSession, WholeGameEveryMoveLegalInTimeAndUnderTheMemoryLimit) {
    const long limitMiB = GetParam();
    const long ceilingKb = limitMiB * 1024;
    if (!kCheckMemory && limitMiB != 350) GTEST_SKIP() << "no memory figures from this build";
    EngineProcess engine;
    ASSERT_TRUE(engine.started());
    ASSERT_EQ(engine.ReadLine(), std::optional<std::string>("MESSAGE Quillmoor 5.0.11 is ready."));
    const std::string setup =
        "START 15\r\n"
        "INFO timeout_turn " +
        std::to_string(kTurnMs) +
        "\r\n"
        "INFO timeout_match 60000\r\n"
        "INFO max_memory " +
        std::to_string(limitMiB << 20) +
        "\r\n"
        // Neither a word nor a negative number changes the limit.
        "INFO max_memory lots\r\n"
        "INFO max_memory -1\r\n"
        "INFO game_type 1\r\n"
        "INFO rule 0\r\n"
        "INFO thread_num 1\r\n"
        "INFO hash_size 1024\r\n"
        "INFO folder C:\\Users\\manager\\AppData\\Local\\Temp\\tournament 2026\\engines\\"
        "pbrain-quillmoor64\\with a rather long path to see that nothing breaks\r\n";
    ASSERT_TRUE(engine.SendRaw(setup));
    ASSERT_EQ(engine.ReadLine(), std::optional<std::string>("OK"));

    Board board;
    std::mt19937 rng(2026);
    int timeLeft = 60000;
    long longestMs = 0;
    bool over = false;
    for (int turn = 0; turn < 60 && !over; ++turn) {
        const Cell mine = ManagerMove(board, rng);
        board.cells[mine.x][mine.y] = 1;
        if (board.Five(mine)) break;
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_TRUE(engine.SendRaw("INFO time_left " + std::to_string(timeLeft) + "\r\nTURN " +
                                   std::to_string(mine.x) + "," + std::to_string(mine.y) + "\r\n"));
        const MoveReply reply = engine.ReadMove();
        const long ms = MsSince(sent);
        ASSERT_TRUE(reply.move) << "turn " << turn << ": " << reply.Describe();
        ASSERT_TRUE(board.Empty(*reply.move))
            << "turn " << turn << ": illegal move " << reply.move->x << "," << reply.move->y;
        EXPECT_LE(ms, kTurnMs + kToleranceMs) << "turn " << turn << " was late";
        longestMs = std::max(longestMs, ms);
        timeLeft = std::max(0, timeLeft - static_cast<int>(ms));
        board.cells[reply.move->x][reply.move->y] = 2;
        over = board.Five(*reply.move);
        const long kb = engine.PeakResidentKb();
        if (kb >= 0 && kCheckMemory) {
            EXPECT_LT(kb, ceilingKb) << "turn " << turn;
        }
    }
    const long peak = engine.PeakResidentKb();
    std::printf(
        "memory limit %ld MiB: longest move %ld ms (limit %d + %d), time left %d ms, peak memory "
        "%ld KiB\n",
        limitMiB, longestMs, kTurnMs, kToleranceMs, timeLeft, peak);
    EXPECT_TRUE(engine.Send("END"));
    EXPECT_EQ(engine.WaitExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(MemoryLimits, ManagerSession, ::testing::Values(350L, 128L, 64L),
                         [](const ::testing::TestParamInfo<long>& limit) {
                             return std::to_string(limit.param) + "MiB";
                         });

}  // namespace

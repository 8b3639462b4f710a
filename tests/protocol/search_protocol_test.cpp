// End-to-end tests of the search as a manager sees it: the progress and report lines, the time
// budget, the node limit, stopping, and reproducible play.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "protocol/engine_process.h"

namespace {

using quillmoor_test::EngineProcess;
using quillmoor_test::MoveReply;
using quillmoor_test::MsSince;

constexpr const char* kReadyLine = "MESSAGE Quillmoor 5.0.11 is ready.";

// A 15x15 middle game from the engine's own play, still open; the engine plays White.
const std::vector<std::string> kMiddleGame = {
    "7,7", "8,8", "7,9", "7,8", "6,8", "5,9", "5,7", "4,6", "8,6", "4,8", "6,7",
};

const std::regex kProgress(R"(MESSAGE [ \d]\d;\(-?\d\d,\d\d\) +-?\d+ ---------- +\d+)");
const std::regex kFinal(
    R"(MESSAGE Nodes=(\d+), Time=\d+ms, speed=\d+, depth=(\d+)-(\d+), Evaluation=(-?\d+))");
const std::regex kExpected(R"(MESSAGE Expected time=(-?\d+)ms)");

class SearchProtocolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(engine.started());
        ASSERT_EQ(engine.ReadLine(), std::optional<std::string>(kReadyLine));
        ASSERT_TRUE(engine.Send("START 15"));
        ASSERT_EQ(engine.ReadLine(), std::optional<std::string>("OK"));
    }

    // Sends the middle game as a BOARD, the engine owning the White stones.
    void SendMiddleGame() {
        ASSERT_TRUE(engine.Send("BOARD"));
        for (size_t i = 0; i < kMiddleGame.size(); ++i)
            engine.Send(kMiddleGame[i] + (i % 2 == 0 ? ",2" : ",1"));
        engine.Send("DONE");
    }

    EngineProcess engine;
};

// The lines of one search with the times blanked out, for comparing runs.
std::vector<std::string> WithoutTimes(const MoveReply& reply) {
    static const std::regex progressTime(R"( +\d+$)");
    static const std::regex finalTime(R"(Time=\d+ms, speed=\d+)");
    std::vector<std::string> lines;
    for (const std::string& m : reply.messages) {
        if (std::regex_match(m, kProgress))
            lines.push_back(std::regex_replace(m, progressTime, " T"));
        else
            lines.push_back(std::regex_replace(m, finalTime, "Time=T"));
    }
    if (reply.move)
        lines.push_back(std::to_string(reply.move->x) + "," + std::to_string(reply.move->y));
    return lines;
}

TEST_F(SearchProtocolTest, ReportsExpectedTimeProgressAndFinalLineBeforeTheMove) {
    engine.Send("INFO max_node 30000");
    SendMiddleGame();
    const MoveReply reply = engine.ReadMove();
    ASSERT_TRUE(reply.move) << reply.Describe();
    ASSERT_GE(reply.messages.size(), 3u) << reply.Describe();
    EXPECT_TRUE(std::regex_match(reply.messages.front(), kExpected)) << reply.messages.front();
    for (size_t i = 1; i + 1 < reply.messages.size(); ++i)
        EXPECT_TRUE(std::regex_match(reply.messages[i], kProgress)) << reply.messages[i];
    std::smatch m;
    ASSERT_TRUE(std::regex_match(reply.messages.back(), m, kFinal)) << reply.messages.back();
    EXPECT_EQ(std::stoi(m[1]), 30000) << "the node limit ends the search at exactly the limit";
    EXPECT_GE(std::stoi(m[2]), 1);
    EXPECT_GE(std::stoi(m[3]), std::stoi(m[2]) - 1) << "selective depth below the depth";
}

// The depths of the progress lines of one search, in order.
std::vector<int> ProgressDepths(const MoveReply& reply) {
    std::vector<int> depths;
    for (const std::string& m : reply.messages)
        if (std::regex_match(m, kProgress)) depths.push_back(std::stoi(m.substr(8, 2)));
    return depths;
}

// The plus mode deepens half a ply per iteration, so each whole depth shows up twice from 1 on;
// the default mode deepens a whole ply at a time.
TEST_F(SearchProtocolTest, PlusModeIterationsAreHalfAPlyApart) {
    engine.Send("INFO max_node 30000");
    for (const int plus : {0, 1}) {
        engine.Send("INFO plus " + std::to_string(plus));
        // A fresh table: entries of the first search would skip the second's early lines.
        ASSERT_TRUE(engine.Send("START 15"));
        ASSERT_EQ(engine.ReadLine(), std::optional<std::string>("OK"));
        SendMiddleGame();
        const MoveReply reply = engine.ReadMove();
        ASSERT_TRUE(reply.move) << reply.Describe();
        const std::vector<int> depths = ProgressDepths(reply);
        ASSERT_GE(depths.size(), 4u) << reply.Describe();
        for (size_t i = 0; i < depths.size(); ++i) {
            const int expected = plus ? 1 + static_cast<int>(i) / 2 : 1 + static_cast<int>(i);
            EXPECT_EQ(depths[i], expected) << "plus " << plus << ", line " << i;
        }
    }
}

TEST_F(SearchProtocolTest, ExpectedTimeIsAShareOfTheTimeLeft) {
    struct Case {
        const char* turn;
        const char* left;
        int expected;
    } cases[] = {
        {"INFO timeout_turn 1000", "INFO time_left 7000", 366},
        {"INFO timeout_turn 1000", "INFO time_left 1000000", 900},
        {"INFO timeout_turn 0", "INFO time_left 1000000", 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.left);
        engine.Send(c.turn);
        engine.Send(c.left);
        engine.Send("INFO max_node 2000");
        engine.Send("RESTART");
        ASSERT_EQ(engine.ReadLine(), std::optional<std::string>("OK"));
        engine.Send("TURN 7,7");
        const MoveReply reply = engine.ReadMove();
        ASSERT_TRUE(reply.move) << reply.Describe();
        ASSERT_FALSE(reply.messages.empty());
        std::smatch m;
        ASSERT_TRUE(std::regex_match(reply.messages.front(), m, kExpected));
        EXPECT_EQ(std::stoi(m[1]), c.expected);
    }
}

TEST_F(SearchProtocolTest, YxStopEndsTheSearchWithItsReportAndMove) {
    engine.Send("INFO timeout_turn 60000");
    SendMiddleGame();
    std::optional<std::string> first = engine.ReadLine();
    ASSERT_TRUE(first && std::regex_match(*first, kExpected)) << (first ? *first : "nothing");
    first = engine.ReadLine();  // iteration 1 is done: the search is under way
    ASSERT_TRUE(first && std::regex_match(*first, kProgress)) << (first ? *first : "nothing");
    const auto sent = std::chrono::steady_clock::now();
    engine.Send("YXSTOP");
    const MoveReply reply = engine.ReadMove();
    const long ms = MsSince(sent);
    ASSERT_TRUE(reply.move) << reply.Describe();
    ASSERT_FALSE(reply.messages.empty());
    EXPECT_TRUE(std::regex_match(reply.messages.back(), kFinal)) << reply.messages.back();
    // Far below the 60 s budget; generous for sanitizer builds on a busy machine.
    EXPECT_LT(ms, 5000);
}

TEST_F(SearchProtocolTest, MoveComesWithinTheTurnLimit) {
    engine.Send("INFO timeout_turn 1000");
    engine.Send("INFO time_left 100000000");
    for (int round = 0; round < 2; ++round) {
        const auto sent = std::chrono::steady_clock::now();
        SendMiddleGame();
        const MoveReply reply = engine.ReadMove();
        const long ms = MsSince(sent);
        ASSERT_TRUE(reply.move) << reply.Describe();
        // The manager allows the turn limit plus one second before it calls the move late.
        EXPECT_LT(ms, 2000) << "move took " << ms << " ms";
    }
}

TEST(SearchReproducibility, SameSessionGivesTheSameSearchTwice) {
    std::vector<std::vector<std::string>> runs;
    for (int run = 0; run < 2; ++run) {
        EngineProcess engine;
        ASSERT_TRUE(engine.started());
        ASSERT_EQ(engine.ReadLine(), std::optional<std::string>(kReadyLine));
        engine.Send("START 15");
        ASSERT_EQ(engine.ReadLine(), std::optional<std::string>("OK"));
        engine.Send("INFO timeout_turn 1000000");
        engine.Send("INFO max_node 40000");
        std::vector<std::string> lines;
        for (const char* turn : {"TURN 7,7", "TURN 8,9", "TURN 6,6"}) {
            engine.Send(turn);
            const MoveReply reply = engine.ReadMove();
            ASSERT_TRUE(reply.move) << reply.Describe();
            for (const std::string& l : WithoutTimes(reply)) lines.push_back(l);
        }
        runs.push_back(lines);
    }
    EXPECT_EQ(runs[0], runs[1]);
}

}  // namespace

// The analysis GUIs' commands as such a GUI sends them: what the engine can do (YXSHOWINFO), a
// position set without a move request (YXBOARD), Black's fouls (YXSHOWFORBID), the table emptied
// (YXHASHCLEAR), the depth limit, and START with the size twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "protocol/engine_process.h"
#include "protocol/gui_replies.h"

namespace {

using quillmoor_test::Cell;
using quillmoor_test::DetailBlock;
using quillmoor_test::EngineProcess;
using quillmoor_test::MoveReply;
using quillmoor_test::ParseDetailBlocks;

// Black (the side to move, 1) has two twos that cross at (8,7): a double three there is a foul.
const std::vector<std::string> kDoubleThree = {"YXBOARD", "6,7,1", "7,7,1",   "8,5,1",   "8,6,1",
                                               "0,0,2",   "0,1,2", "14,14,2", "14,13,2", "DONE"};

class AnalysisProtocolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(engine.started());
        ASSERT_TRUE(engine.ReadLine());  // the ready line
    }
    void SendAll(const std::vector<std::string>& lines) {
        for (const std::string& line : lines) ASSERT_TRUE(engine.Send(line));
    }
    std::optional<std::string> Forbid() {
        engine.Send("YXSHOWFORBID");
        return engine.ReadLine();
    }
    EngineProcess engine;
};

TEST_F(AnalysisProtocolTest, ShowInfoTellsThreadsAndTableAndMakesRuleTwoRenju) {
    engine.Send("START 15 15");  // a GUI sends the size twice
    EXPECT_EQ(engine.ReadLine(), std::optional<std::string>("OK"));
    // Before YXSHOWINFO, rule 2 is free-style as for every other manager.
    engine.Send("INFO rule 2");
    SendAll(kDoubleThree);
    EXPECT_EQ(Forbid(), std::optional<std::string>("FORBID ."));
    engine.Send("YXSHOWINFO");
    EXPECT_EQ(engine.ReadLine(), std::optional<std::string>("MESSAGE INFO MAX_THREAD_NUM 1"));
    EXPECT_EQ(engine.ReadLine(), std::optional<std::string>("MESSAGE INFO MAX_HASH_SIZE 18"));
    engine.Send("INFO rule 2");
    EXPECT_EQ(Forbid(), std::optional<std::string>("FORBID 0807."));
    engine.Send("INFO rule 0");
    EXPECT_EQ(Forbid(), std::optional<std::string>("FORBID ."));
}

// YXBOARD answers nothing; the colours come from c (1 the side to move), not from the order.
TEST_F(AnalysisProtocolTest, YxBoardSetsThePositionSilentlyWithColoursFromTheSideToMove) {
    engine.Send("START 15");
    ASSERT_EQ(engine.ReadLine(), std::optional<std::string>("OK"));
    engine.Send("INFO rule 4");
    SendAll(kDoubleThree);
    std::string stray;
    EXPECT_TRUE(engine.ExpectNoOutput(300, &stray)) << stray;
    EXPECT_EQ(Forbid(), std::optional<std::string>("FORBID 0807."));
    // The same stones with White to move: the twos are the side that is not to move, and they
    // are one stone more, so they are Black's and Black is not to move.
    SendAll({"YXBOARD", "0,0,1", "6,7,2", "7,7,2", "0,1,1", "8,5,2", "8,6,2", "14,14,1", "DONE"});
    EXPECT_EQ(Forbid(), std::optional<std::string>("FORBID ."));
    // With Black to move again, listed in another order: the foul is back.
    SendAll({"YXBOARD", "14,13,2", "8,6,1", "0,0,2", "8,5,1", "14,14,2", "7,7,1", "0,1,2", "6,7,1",
             "DONE"});
    EXPECT_EQ(Forbid(), std::optional<std::string>("FORBID 0807."));
}

// Counts that fit no game, or a line that is not a stone of the board (leaving it out would change
// whose stones are whose): an ERROR line, and the position stays as it was.
TEST_F(AnalysisProtocolTest, MalformedYxBoardLeavesThePositionAlone) {
    engine.Send("START 15");
    ASSERT_EQ(engine.ReadLine(), std::optional<std::string>("OK"));
    engine.Send("INFO rule 4");
    SendAll(kDoubleThree);
    const struct {
        std::vector<std::string> lines;
        bool error;
    } cases[] = {
        {{"YXBOARD", "7,7,1", "DONE"}, true},                      // the side to move has more
        {{"YXBOARD", "1,1,2", "2,2,2", "DONE"}, true},             // two more for the other side
        {{"YXBOARD", "7,7,1", "8,8,2", "20,20,2", "DONE"}, true},  // a stone off the board
        {{"YXBOARD", "7,7,1", "x,y,z", "8,8,2", "DONE"}, true},    // a line that is no stone
        {{"YXBOARD", "7,7,3", "DONE"}, true},                      // neither side's
        {{"YXBOARD", "DONE"}, false},                              // an empty board
    };
    for (const auto& c : cases) {
        SendAll(kDoubleThree);
        SendAll(c.lines);
        if (c.error) {
            EXPECT_EQ(engine.ReadLine(), std::optional<std::string>("ERROR Board error."))
                << c.lines[1];
            EXPECT_EQ(Forbid(), std::optional<std::string>("FORBID 0807.")) << c.lines[1];
        } else {
            EXPECT_EQ(Forbid(), std::optional<std::string>("FORBID .")) << "an empty board";
        }
    }
    engine.Send("ABOUT");
    const std::optional<std::string> about = engine.ReadLine();
    ASSERT_TRUE(about);
    EXPECT_EQ(about->rfind("name=", 0), 0u);
}

// A list without its DONE, cut short by the next command: one ERROR line, nothing changes, and
// that command runs.
TEST_F(AnalysisProtocolTest, AMissingDoneEndsTheListAndTheNextCommandRuns) {
    engine.Send("START 15");
    ASSERT_EQ(engine.ReadLine(), std::optional<std::string>("OK"));
    engine.Send("INFO rule 4");
    SendAll(kDoubleThree);
    SendAll({"YXBOARD", "7,7,1", "8,8,2", "YXSHOWFORBID"});
    EXPECT_EQ(engine.ReadLine(), std::optional<std::string>("ERROR Board error: DONE is missing."));
    EXPECT_EQ(engine.ReadLine(), std::optional<std::string>("FORBID 0807.")) << "the old position";
    // A block list cut short blocks nothing: the foul's neighbour stays playable.
    engine.Send("INFO max_node 2000");
    SendAll({"YXBLOCK", "9,7", "yxshowforbid"});
    EXPECT_EQ(engine.ReadLine(), std::optional<std::string>("ERROR Block error: DONE is missing."));
    EXPECT_EQ(engine.ReadLine(), std::optional<std::string>("FORBID 0807."));
    SendAll({"YXBLOCK", "0,0", "0,1", "ABOUT"});
    EXPECT_EQ(engine.ReadLine(), std::optional<std::string>("ERROR Block error: DONE is missing."));
    const std::optional<std::string> about = engine.ReadLine();
    ASSERT_TRUE(about);
    EXPECT_EQ(about->rfind("name=", 0), 0u) << *about;
    // Nothing was blocked: a search of an empty board plays the centre.
    SendAll({"START 15", "BEGIN"});
    EXPECT_EQ(engine.ReadLine(), std::optional<std::string>("OK"));
    const MoveReply reply = engine.ReadMove();
    ASSERT_TRUE(reply.move) << reply.Describe();
    EXPECT_EQ(*reply.move, (Cell{7, 7}));
}

// After YXHASHCLEAR the same search under a node limit is the first one again, node for node;
// without it the second search reads the first one's table.
TEST_F(AnalysisProtocolTest, HashClearEmptiesTheTable) {
    engine.Send("START 15");
    ASSERT_EQ(engine.ReadLine(), std::optional<std::string>("OK"));
    engine.Send("INFO max_node 30000");
    engine.Send("INFO timeout_turn 100000");
    const std::vector<std::string> position = {"BOARD", "7,7,2", "8,8,1", "7,9,2",
                                               "7,8,1", "6,8,2", "DONE"};
    // The search's own account without its times: each iteration's move and score, and the
    // depths reached.
    const auto nodesLine = [&]() {
        SendAll(position);
        const MoveReply reply = engine.ReadMove();
        EXPECT_TRUE(reply.move) << reply.Describe();
        std::string account;
        for (const std::string& m : reply.messages) {
            if (m.find(" ---------- ") != std::string::npos)
                account += m.substr(0, m.find(" ---------- ")) + "\n";
            else if (m.rfind("MESSAGE Nodes=", 0) == 0)
                account += m.substr(m.find(", depth=")) + "\n";
        }
        return account;
    };
    const std::string first = nodesLine();
    ASSERT_FALSE(first.empty());
    const std::string warm = nodesLine();
    engine.Send("YXHASHCLEAR");
    const std::string cleared = nodesLine();
    EXPECT_NE(warm, first) << "the table should have helped the second search";
    EXPECT_EQ(cleared, first);
}

// INFO max_depth: no iteration deeper than the limit, whatever the time allows.
TEST_F(AnalysisProtocolTest, MaxDepthStopsTheDeepening) {
    engine.Send("START 15");
    ASSERT_EQ(engine.ReadLine(), std::optional<std::string>("OK"));
    engine.Send("INFO timeout_turn 20000");
    engine.Send("INFO max_depth 4");
    SendAll({"BOARD", "7,7,2", "8,8,1", "7,9,2", "7,8,1", "6,8,2", "DONE"});
    const MoveReply reply = engine.ReadMove();
    ASSERT_TRUE(reply.move) << reply.Describe();
    bool found = false;
    for (const std::string& m : reply.messages)
        if (m.rfind("MESSAGE Nodes=", 0) == 0) {
            found = true;
            EXPECT_NE(m.find(", depth=4-"), std::string::npos) << m;
        }
    EXPECT_TRUE(found) << reply.Describe();
}

// Blocked root moves are never played, not even a five; YXBLOCKUNDO takes a block back,
// YXBLOCKRESET and a new game take them all. Each change empties the table, whose root entry
// was searched under the other blocks.
TEST_F(AnalysisProtocolTest, BlockedMovesAreNeverPlayed) {
    engine.Send("START 15");
    ASSERT_EQ(engine.ReadLine(), std::optional<std::string>("OK"));
    engine.Send("INFO max_node 20000");
    engine.Send("INFO timeout_turn 100000");
    // The engine's four on row 7 has its fives at (2,7) and (7,7).
    const std::vector<std::string> four = {"BOARD", "3,7,1",  "4,7,1",  "5,7,1",   "6,7,1",
                                           "0,0,2", "0,14,2", "14,0,2", "14,14,2", "DONE"};
    const auto play = [&](const std::vector<std::string>& before) {
        SendAll(before);
        SendAll(four);
        const MoveReply reply = engine.ReadMove();
        EXPECT_TRUE(reply.move) << reply.Describe();
        return reply.move ? std::to_string(reply.move->x) + "," + std::to_string(reply.move->y)
                          : std::string("none");
    };
    EXPECT_EQ(play({"YXBLOCK", "2,7", "DONE"}), "7,7");
    const std::string neither = play({"YXBLOCK", "7,7", "20,3", "x", "DONE"});
    EXPECT_NE(neither, "2,7");
    EXPECT_NE(neither, "7,7");
    EXPECT_EQ(play({"YXBLOCKUNDO", "2,7", "DONE"}), "2,7");
    const auto five = [](const std::string& m) { return m == "2,7" || m == "7,7"; };
    EXPECT_TRUE(five(play({"YXBLOCKRESET"})));
    // On an empty board the first move is the centre, or the unblocked cell nearest to it.
    SendAll({"START 15", "YXBLOCK", "7,7", "DONE", "BEGIN"});
    ASSERT_EQ(engine.ReadLine(), std::optional<std::string>("OK"));
    const MoveReply opening = engine.ReadMove();
    ASSERT_TRUE(opening.move) << opening.Describe();
    EXPECT_EQ(std::abs(opening.move->x - 7) + std::abs(opening.move->y - 7), 1)
        << opening.Describe();
    SendAll({"YXBLOCK", "2,7", "7,7", "DONE", "START 15"});
    ASSERT_EQ(engine.ReadLine(), std::optional<std::string>("OK"));
    EXPECT_TRUE(five(play({}))) << "a new game has no blocks";
}

// Blocked root moves stay blocked whatever the table knows, and a five the opponent would make
// on a blocked cell is not forgotten: the faults a first version had.
TEST_F(AnalysisProtocolTest, BlocksHoldAgainstTheTableAndTheOpponentsThreats) {
    engine.Send("START 15");
    ASSERT_EQ(engine.ReadLine(), std::optional<std::string>("OK"));
    engine.Send("INFO max_node 30000");
    engine.Send("INFO timeout_turn 100000");
    SendAll({"YXBLOCK", "7,7", "DONE"});
    // The engine as White first, then as Black one stone later: the table then holds entries
    // of the first search that name the blocked (7,7).
    SendAll({"BOARD", "5,7,2", "6,7,2", "7,5,2", "7,6,2", "2,2,1", "12,2,1", "2,12,1", "DONE"});
    ASSERT_TRUE(engine.ReadMove().move);
    SendAll({"BOARD", "5,7,1", "6,7,1", "7,5,1", "7,6,1", "2,2,2", "12,2,2", "2,12,2", "2,3,2",
             "DONE"});
    const MoveReply black = engine.ReadMove();
    ASSERT_TRUE(black.move) << black.Describe();
    EXPECT_EQ(*black.move, (quillmoor_test::Cell{6, 6})) << black.Describe();

    // White's four on row 3 has its one five point on the blocked (7,3): Black does not win.
    SendAll({"YXBLOCKRESET", "YXBLOCK", "7,3", "DONE"});
    SendAll(
        {"BOARD", "2,3,1", "5,8,1", "6,8,1", "7,8,1", "3,3,2", "4,3,2", "5,3,2", "6,3,2", "DONE"});
    const MoveReply lost = engine.ReadMove();
    ASSERT_TRUE(lost.move) << lost.Describe();
    for (const std::string& m : lost.messages) {
        if (m.rfind("MESSAGE Nodes=", 0) == 0) {
            EXPECT_EQ(m.find("Evaluation=20000"), std::string::npos) << m;
        }
    }
}

// With a window around the stones (INFO static 0) and every empty cell of it blocked, the move
// is a free cell outside it.
TEST_F(AnalysisProtocolTest, AWholeBlockedWindowSendsTheMoveOutsideIt) {
    engine.Send("START 15");
    ASSERT_EQ(engine.ReadLine(), std::optional<std::string>("OK"));
    engine.Send("INFO static 0");
    engine.Send("INFO max_node 5000");
    std::vector<std::string> block = {"YXBLOCK"};
    for (int x = 3; x <= 11; ++x)
        for (int y = 3; y <= 11; ++y)
            if (x != 7 || y != 7) block.push_back(std::to_string(x) + "," + std::to_string(y));
    block.push_back("DONE");
    SendAll(block);
    engine.Send("TURN 7,7");
    const MoveReply reply = engine.ReadMove();
    ASSERT_TRUE(reply.move) << reply.Describe();
    const int x = reply.move->x, y = reply.move->y;
    EXPECT_TRUE(x >= 0 && y >= 0 && x < 15 && y < 15);
    EXPECT_FALSE(x >= 3 && x <= 11 && y >= 3 && y <= 11) << x << "," << y;
}

// YXBALANCEONE and YXBALANCETWO answer cells the side may play and leave the position as it
// was: here Black is still to move afterwards, with its foul still shown.
TEST_F(AnalysisProtocolTest, BalanceAnswersPlayableCellsAndKeepsThePosition) {
    engine.Send("START 15");
    ASSERT_EQ(engine.ReadLine(), std::optional<std::string>("OK"));
    engine.Send("INFO rule 4");
    engine.Send("INFO max_node 5000");
    engine.Send("INFO timeout_turn 100000");
    SendAll(kDoubleThree);
    const std::vector<std::string> stones = {"6,7", "7,7", "8,5",   "8,6",
                                             "0,0", "0,1", "14,14", "14,13"};
    const auto playable = [&](const std::string& cell) {
        const size_t comma = cell.find(',');
        if (comma == std::string::npos) return false;
        const int x = std::stoi(cell.substr(0, comma)), y = std::stoi(cell.substr(comma + 1));
        return x >= 0 && y >= 0 && x < 15 && y < 15 && cell != "8,7" &&
               std::find(stones.begin(), stones.end(), cell) == stones.end();
    };
    for (const char* target : {"0", "-3000", "3000"}) {
        engine.Send(std::string("YXBALANCEONE ") + target);
        const MoveReply one = engine.ReadMove();
        ASSERT_TRUE(one.move) << one.Describe();
        EXPECT_TRUE(playable(std::to_string(one.move->x) + "," + std::to_string(one.move->y)))
            << target << ": " << one.Describe();
        EXPECT_EQ(Forbid(), std::optional<std::string>("FORBID 0807.")) << target;
    }
    engine.Send("YXBALANCETWO 0");
    std::optional<std::string> two;
    do two = engine.ReadLine();
    while (two && two->rfind("MESSAGE", 0) == 0);
    ASSERT_TRUE(two);
    const size_t space = two->find(' ');
    ASSERT_NE(space, std::string::npos) << *two;
    const std::string first = two->substr(0, space), second = two->substr(space + 1);
    EXPECT_TRUE(playable(first)) << *two;  // Black's move: never the foul
    EXPECT_NE(first, second);
    EXPECT_TRUE(std::find(stones.begin(), stones.end(), second) == stones.end()) << *two;
    EXPECT_EQ(Forbid(), std::optional<std::string>("FORBID 0807."));
}

TEST_F(AnalysisProtocolTest, BalanceRefusesAMissingTargetAndABoardWithoutRoom) {
    engine.Send("START 5");
    ASSERT_EQ(engine.ReadLine(), std::optional<std::string>("OK"));
    engine.Send("YXBALANCEONE");
    EXPECT_EQ(engine.ReadLine(),
              std::optional<std::string>("ERROR Balance error: the target score is missing."));
    // 24 of the 25 cells taken, in no line of five (rows alternate in pairs): one move is left,
    // two are not.
    std::vector<std::string> board = {"YXBOARD"};
    int placed = 0;
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            if (!(x == 4 && y == 4))
                board.push_back(std::to_string(x) + "," + std::to_string(y) + "," +
                                ((x / 2 + y) % 2 == 0 ? "1" : "2")),
                    ++placed;
    board.push_back("DONE");
    ASSERT_EQ(placed, 24);
    SendAll(board);
    engine.Send("YXBALANCETWO 0");
    EXPECT_EQ(engine.ReadLine(),
              std::optional<std::string>("ERROR Balance error: no room for 2 more stones."));
    engine.Send("YXBALANCEONE 0");
    const MoveReply one = engine.ReadMove();
    ASSERT_TRUE(one.move) << one.Describe();
    EXPECT_EQ(*one.move, (quillmoor_test::Cell{4, 4}));
}

// INFO show_detail 1: the root search's live marks, in board coordinates (here a window around
// the stones), each DONE after the POS of its cell, the last BEST the move played; 0 and 2
// print none.
TEST_F(AnalysisProtocolTest, RealtimeLinesFollowTheRootSearch) {
    engine.Send("START 15");
    ASSERT_EQ(engine.ReadLine(), std::optional<std::string>("OK"));
    engine.Send("INFO timeout_turn 600");
    engine.Send("INFO static 0");
    const std::vector<std::string> position = {"BOARD", "7,7,2", "8,8,1", "7,9,2", "DONE"};
    const std::vector<std::string> stones = {"7,7", "8,8", "7,9"};
    for (int detail : {0, 2, 1, 3}) {
        engine.Send("INFO show_detail " + std::to_string(detail));
        // A table that knows the position answers the root at once, searching no root move.
        engine.Send("YXHASHCLEAR");
        SendAll(position);
        const MoveReply reply = engine.ReadMove(quillmoor_test::kReplyTimeoutMs, true);
        ASSERT_TRUE(reply.move) << reply.Describe();
        const std::string played =
            std::to_string(reply.move->x) + "," + std::to_string(reply.move->y);
        // Detail blocks under 2 and 3 only: a move request's single line, ending on the move.
        std::string error;
        const auto blocks = ParseDetailBlocks(reply.details, &error);
        ASSERT_TRUE(blocks) << error;
        EXPECT_EQ(blocks->empty(), detail < 2) << detail;
        for (const DetailBlock& b : *blocks) EXPECT_EQ(b.numPv, 1);
        if (!blocks->empty()) {
            ASSERT_FALSE(blocks->back().line.empty());
            EXPECT_EQ(blocks->back().line[0], *reply.move);
        }
        std::vector<std::string> lines;
        for (const std::string& m : reply.messages)
            if (m.rfind("MESSAGE REALTIME", 0) == 0) lines.push_back(m.substr(17));
        if (detail == 0 || detail == 2) {
            EXPECT_TRUE(lines.empty()) << detail << ": " << reply.Describe();
            continue;
        }
        ASSERT_FALSE(lines.empty()) << reply.Describe();
        std::string pos, lastBest, previous;
        int posLines = 0;
        for (const std::string& l : lines) {
            SCOPED_TRACE(l);
            if (l == "REFRESH") {
                EXPECT_NE(previous, "REFRESH") << "nothing to clear";
                EXPECT_TRUE(pos.empty()) << "a POS without its DONE";
                previous = l;
                continue;
            }
            const size_t space = l.find(' ');
            ASSERT_NE(space, std::string::npos);
            const std::string kind = l.substr(0, space), cell = l.substr(space + 1);
            const size_t comma = cell.find(',');
            ASSERT_NE(comma, std::string::npos);
            const int x = std::stoi(cell.substr(0, comma)), y = std::stoi(cell.substr(comma + 1));
            EXPECT_TRUE(x >= 0 && y >= 0 && x < 15 && y < 15);
            EXPECT_TRUE(std::find(stones.begin(), stones.end(), cell) == stones.end());
            if (kind == "POS") {
                EXPECT_TRUE(pos.empty()) << "two POS lines without a DONE";
                pos = cell;
                ++posLines;
            } else if (kind == "DONE") {
                EXPECT_EQ(cell, pos);
                pos.clear();
            } else if (kind == "BEST") {
                lastBest = cell;
            } else {
                EXPECT_EQ(kind, "LOSE");
            }
            previous = l;
        }
        EXPECT_GT(posLines, 0);
        EXPECT_EQ(lastBest, played);
        // At most one POS line per 20 ms: a 600 ms search has far fewer than its root moves.
        EXPECT_LE(posLines, 40) << posLines;
    }
}

// Before START, and under the other rules, there is no foul to show.
TEST_F(AnalysisProtocolTest, ShowForbidIsEmptyWithoutABoardOrRenju) {
    EXPECT_EQ(Forbid(), std::optional<std::string>("FORBID ."));
    engine.Send("START 15");
    ASSERT_EQ(engine.ReadLine(), std::optional<std::string>("OK"));
    for (const char* rule : {"INFO rule 0", "INFO rule 1"}) {
        engine.Send(rule);
        SendAll(kDoubleThree);
        EXPECT_EQ(Forbid(), std::optional<std::string>("FORBID .")) << rule;
    }
}

// The position of the multi-PV tests: White (the side to move, 1) against Black's two stones.
const std::vector<std::string> kOpening = {"YXBOARD", "7,7,2", "8,8,1", "7,8,2", "DONE"};

bool IsStone(const std::vector<std::string>& board, Cell c) {
    const std::string prefix = std::to_string(c.x) + "," + std::to_string(c.y) + ",";
    for (const std::string& line : board)
        if (line.rfind(prefix, 0) == 0) return true;
    return false;
}

// YXNBEST n: every iteration reports n lines whose first moves differ, none on a stone or a
// blocked cell; each line is a sequence of distinct empty cells; the answer is line 1's move and
// the position stays as it was (the move is not played).
TEST_F(AnalysisProtocolTest, NBestReportsDistinctLinesAndKeepsThePosition) {
    engine.Send("START 15");
    ASSERT_EQ(engine.ReadLine(), std::optional<std::string>("OK"));
    engine.Send("INFO timeout_turn 1500");
    engine.Send("INFO show_detail 2");
    const Cell blocked{6, 7};
    SendAll({"YXBLOCK", "6,7", "DONE"});
    SendAll(kOpening);
    engine.Send("YXNBEST 3");
    const MoveReply reply = engine.ReadMove(quillmoor_test::kReplyTimeoutMs, true);
    ASSERT_TRUE(reply.move) << reply.Describe();
    std::string error;
    const auto blocks = ParseDetailBlocks(reply.details, &error);
    ASSERT_TRUE(blocks) << error;
    ASSERT_GE(blocks->size(), 6u) << "at least two iterations of three lines";
    long long totalNodes = 0;
    std::vector<Cell> firsts;
    for (const DetailBlock& b : *blocks) {
        SCOPED_TRACE("PV " + std::to_string(b.pv) + " depth " + std::to_string(b.depth));
        EXPECT_EQ(b.numPv, 3);
        EXPECT_GE(b.depth, 1);
        EXPECT_LE(b.nodes, b.totalNodes);
        EXPECT_GE(b.totalNodes, totalNodes);
        totalNodes = b.totalNodes;
        EXPECT_EQ(b.mate, 0) << b.eval;
        ASSERT_FALSE(b.line.empty());
        for (size_t i = 0; i < b.line.size(); ++i) {
            const Cell c = b.line[i];
            EXPECT_TRUE(c.x >= 0 && c.y >= 0 && c.x < 15 && c.y < 15);
            EXPECT_FALSE(IsStone(kOpening, c));
            for (size_t j = 0; j < i; ++j) EXPECT_FALSE(b.line[j] == c) << "a cell twice";
        }
        EXPECT_FALSE(b.line[0] == blocked);
        if (b.pv == 1) firsts.clear();
        for (const Cell& f : firsts) EXPECT_FALSE(f == b.line[0]) << "two lines, one move";
        firsts.push_back(b.line[0]);
        // The winning chance follows the evaluation's sign.
        const int eval = std::stoi(b.eval);
        EXPECT_EQ(b.winrate > 0.5, eval > 0) << b.eval << " " << b.winrate;
    }
    const std::vector<DetailBlock> last = quillmoor_test::LastBlockSet(*blocks);
    ASSERT_EQ(last.size(), 3u);
    EXPECT_EQ(last[0].line[0], *reply.move);
    // Not played: the opponent may still play that cell.
    engine.Send("TURN " + std::to_string(reply.move->x) + "," + std::to_string(reply.move->y));
    const MoveReply next = engine.ReadMove(quillmoor_test::kReplyTimeoutMs, true);
    EXPECT_TRUE(next.move) << next.Describe();
}

// Line 1 of the last report is the move played, also when the node limit stops the search inside
// an iteration; an iteration that ends reports its own lines only, not a line it dropped.
TEST_F(AnalysisProtocolTest, NBestLineOneIsTheMovePlayedAndDroppedLinesGo) {
    struct Case {
        const char* limit;
        std::vector<std::string> position;
        int lines;
    };
    const Case cases[] = {
        {"INFO max_node 3000",
         {"START 6", "YXBOARD", "4,5,1", "0,1,1", "1,2,2", "3,1,2", "DONE"},
         2},
        {"INFO max_node 3000", {"START 5", "YXBOARD", "3,0,1", "3,4,2", "1,1,2", "DONE"}, 5},
        {"INFO max_depth 2", {"START 5", "YXBOARD", "3,0,1", "3,4,2", "1,1,2", "DONE"}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit + std::string(" ") + c.position[0]);
        SendAll({"INFO max_node 0", "INFO max_depth 0", "INFO show_detail 2", "INFO static 0",
                 "INFO timeout_turn 5000", c.limit});
        SendAll(c.position);
        ASSERT_EQ(engine.ReadLine(), std::optional<std::string>("OK"));
        engine.Send("YXNBEST " + std::to_string(c.lines));
        const MoveReply reply = engine.ReadMove(quillmoor_test::kReplyTimeoutMs, true);
        ASSERT_TRUE(reply.move) << reply.Describe();
        std::string error;
        const auto blocks = ParseDetailBlocks(reply.details, &error);
        ASSERT_TRUE(blocks) << error;
        const std::vector<DetailBlock> last = quillmoor_test::LastBlockSet(*blocks);
        ASSERT_FALSE(last.empty());
        EXPECT_EQ(last[0].line[0], *reply.move);
        if (std::string(c.limit) == "INFO max_depth 2") {
            for (const DetailBlock& b : last) EXPECT_EQ(b.depth, 2) << b.eval;
        }
    }
}

// Under show_detail 0 a multi-PV search writes nothing but MESSAGE lines before its answer, as
// older GUIs need; a count out of range, or none, is one ERROR line and no search.
TEST_F(AnalysisProtocolTest, NBestWithoutDetailAndItsErrors) {
    engine.Send("START 15");
    ASSERT_EQ(engine.ReadLine(), std::optional<std::string>("OK"));
    engine.Send("INFO timeout_turn 300");
    SendAll(kOpening);
    engine.Send("YXNBEST 2");
    const MoveReply reply = engine.ReadMove();
    EXPECT_TRUE(reply.move) << reply.Describe();
    for (const char* bad : {"YXNBEST", "YXNBEST 0", "YXNBEST -2", "YXNBEST 401", "YXNBEST two"}) {
        engine.Send(bad);
        const std::optional<std::string> line = engine.ReadLine();
        ASSERT_TRUE(line) << bad;
        EXPECT_EQ(line->rfind("ERROR ", 0), 0u) << bad << ": " << *line;
        std::string stray;
        EXPECT_TRUE(engine.ExpectNoOutput(300, &stray)) << bad << ": " << stray;
    }
    // The largest count is a search like any other; lines stop where the moves do.
    engine.Send("INFO show_detail 2");
    engine.Send("INFO max_depth 1");
    SendAll({"START 5", "YXBOARD", "0,0,2", "1,1,1", "0,1,2", "DONE"});
    ASSERT_EQ(engine.ReadLine(), std::optional<std::string>("OK"));
    engine.Send("YXNBEST 400");
    const MoveReply all = engine.ReadMove(quillmoor_test::kReplyTimeoutMs, true);
    ASSERT_TRUE(all.move) << all.Describe();
    std::string error;
    const auto blocks = ParseDetailBlocks(all.details, &error);
    ASSERT_TRUE(blocks) << error;
    ASSERT_FALSE(blocks->empty());
    EXPECT_LE(blocks->back().numPv, 22) << "no more lines than empty cells";
}

// A decided line says how many plies to the five: a four wins in one, an open three to turn into
// an open four in three plies (found by the threat search before any iteration), a double three in
// five (found by the node search).
TEST_F(AnalysisProtocolTest, DecidedLinesCountThePliesToTheFive) {
    engine.Send("START 15");
    ASSERT_EQ(engine.ReadLine(), std::optional<std::string>("OK"));
    engine.Send("INFO timeout_turn 2000");
    engine.Send("INFO show_detail 2");
    struct Case {
        std::vector<std::string> board;
        std::vector<Cell> moves;  // the winning first moves
        int plies;
    };
    const Case cases[] = {
        {{"YXBOARD", "5,7,1", "6,7,1", "7,7,1", "8,7,1", "0,0,2", "0,2,2", "0,4,2", "0,6,2",
          "DONE"},
         {{4, 7}, {9, 7}},
         1},
        {{"YXBOARD", "6,7,1", "7,7,1", "8,7,1", "0,0,2", "0,2,2", "0,4,2", "DONE"},
         {{5, 7}, {9, 7}},
         3},
        {{"YXBOARD", "6,7,1", "7,7,1", "8,5,1", "8,6,1", "0,0,2", "0,2,2", "14,14,2", "14,12,2",
          "DONE"},
         {{8, 7}},
         5},
    };
    for (const Case& c : cases) {
        SendAll(c.board);
        engine.Send("YXNBEST 2");
        const MoveReply reply = engine.ReadMove(quillmoor_test::kReplyTimeoutMs, true);
        ASSERT_TRUE(reply.move) << reply.Describe();
        std::string error;
        const auto blocks = ParseDetailBlocks(reply.details, &error);
        ASSERT_TRUE(blocks) << error;
        ASSERT_FALSE(blocks->empty()) << reply.Describe();
        const DetailBlock& best =
            blocks->back().pv == 1 ? blocks->back() : (*blocks)[blocks->size() - 2];
        EXPECT_EQ(best.mate, c.plies) << best.eval;
        EXPECT_EQ(best.winrate, 1.0);
        EXPECT_NE(std::find(c.moves.begin(), c.moves.end(), best.line[0]), c.moves.end());
        EXPECT_EQ(best.line[0], *reply.move);
    }
}

// The GUIs' "unlimited" settings: the search goes on until YXSTOP, which ends it with a move.
TEST_F(AnalysisProtocolTest, UnlimitedSearchRunsUntilStopped) {
    engine.Send("START 15");
    ASSERT_EQ(engine.ReadLine(), std::optional<std::string>("OK"));
    SendAll({"INFO timeout_turn 100000000", "INFO timeout_match 2000000", "INFO max_node -1"});
    SendAll(kOpening);
    engine.Send("YXNBEST 2");
    const MoveReply early = engine.ReadMove(1500);
    EXPECT_TRUE(early.timedOut) << early.Describe();
    bool unlimited = false;
    for (const std::string& m : early.messages)
        if (m.rfind("MESSAGE Expected time=", 0) == 0)
            unlimited = m.find("2147483647ms") != std::string::npos;
    EXPECT_TRUE(unlimited) << "the search plans for no limit";
    engine.Send("YXSTOP");
    const MoveReply reply = engine.ReadMove();
    EXPECT_TRUE(reply.move) << reply.Describe();
}

// The plus mode with four threads: YXSHOWINFO offers the hardware's threads, a timed move comes,
// YXSTOP ends an unlimited search of all of them with one move, and the manager closing the pipe
// ends the engine while they search (END is dropped while a move is computed).
TEST_F(AnalysisProtocolTest, PlusModeThreadsStopTogether) {
    engine.Send("START 15");
    ASSERT_EQ(engine.ReadLine(), std::optional<std::string>("OK"));
    SendAll({"INFO plus 1", "INFO thread_num 4", "YXSHOWINFO"});
    const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    EXPECT_EQ(engine.ReadLine(),
              "MESSAGE INFO MAX_THREAD_NUM " + std::to_string(std::min(hardware, 64u)));
    EXPECT_EQ(engine.ReadLine(), std::optional<std::string>("MESSAGE INFO MAX_HASH_SIZE 18"));
    SendAll({"INFO timeout_turn 500", "INFO timeout_match 100000"});
    SendAll(kOpening);
    engine.Send("YXNBEST 1");
    const MoveReply timed = engine.ReadMove();
    ASSERT_TRUE(timed.move) << timed.Describe();
    EXPECT_FALSE(IsStone(kOpening, *timed.move));

    SendAll({"INFO timeout_turn 100000000", "INFO timeout_match 2000000"});
    SendAll(kOpening);
    engine.Send("YXNBEST 1");
    const MoveReply early = engine.ReadMove(1000);
    EXPECT_TRUE(early.timedOut) << early.Describe();
    engine.Send("YXSTOP");
    const MoveReply stopped = engine.ReadMove();
    ASSERT_TRUE(stopped.move) << stopped.Describe();
    EXPECT_FALSE(IsStone(kOpening, *stopped.move));
    const std::optional<std::string> extra = engine.ReadLine(500);
    EXPECT_FALSE(extra) << "after the move: " << *extra;

    SendAll(kOpening);
    engine.Send("YXNBEST 1");
    EXPECT_TRUE(engine.ReadMove(500).timedOut);
    engine.CloseInput();
    EXPECT_EQ(engine.WaitExit(), 0);
}

}  // namespace

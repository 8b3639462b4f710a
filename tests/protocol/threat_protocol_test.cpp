// End-to-end tests of the threat search as a manager sees it: the engine plays out its own
// forced win by continuous fours, and answers the opponent's with a move that stops it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "protocol/engine_process.h"

namespace {

using quillmoor_test::Cell;
using quillmoor_test::EngineProcess;
using quillmoor_test::MoveReply;
using quillmoor_test::MsSince;

constexpr const char* kReadyLine = "MESSAGE Quillmoor 5.0.11 is ready.";
constexpr const char* kHereItIs = "MESSAGE Here it is!";
constexpr int kSize = 15;

// A position drawn as text: 'X' and 'O' stones, one string per row y.
struct Position {
    std::vector<std::string> rows;

    char At(int x, int y) const {
        if (x < 0 || y < 0 || x >= kSize || y >= kSize) return '#';
        return rows[static_cast<size_t>(y)][static_cast<size_t>(x)];
    }
    void Put(const Cell& c, char stone) {
        rows[static_cast<size_t>(c.y)][static_cast<size_t>(c.x)] = stone;
    }

    // Stones of `stone` in a row through (x, y) along (dx, dy), counting (x, y) itself.
    int RunThrough(int x, int y, int dx, int dy, char stone) const {
        int count = 1;
        for (int k = 1; At(x + k * dx, y + k * dy) == stone; ++k) ++count;
        for (int k = 1; At(x - k * dx, y - k * dy) == stone; ++k) ++count;
        return count;
    }
    bool MakesFive(int x, int y, char stone) const {
        const int dirs[4][2] = {{1, 0}, {0, 1}, {1, 1}, {1, -1}};
        for (const auto& d : dirs)
            if (RunThrough(x, y, d[0], d[1], stone) >= 5) return true;
        return false;
    }
    // Empty cells on which `stone` would make five or more (the free rule).
    std::vector<Cell> FivePoints(char stone) const {
        std::vector<Cell> cells;
        for (int x = 0; x < kSize; ++x)
            for (int y = 0; y < kSize; ++y)
                if (At(x, y) == '.' && MakesFive(x, y, stone)) cells.push_back({x, y});
        return cells;
    }

    // The BOARD command lines: the engine's stones are `own`.
    std::vector<std::string> BoardLines(char own) const {
        std::vector<std::string> lines = {"BOARD"};
        for (int x = 0; x < kSize; ++x)
            for (int y = 0; y < kSize; ++y)
                if (At(x, y) == 'X' || At(x, y) == 'O')
                    lines.push_back(std::to_string(x) + "," + std::to_string(y) +
                                    (At(x, y) == own ? ",1" : ",2"));
        lines.push_back("DONE");
        return lines;
    }
};

std::string CellText(const Cell& c) {
    return std::to_string(c.x) + "," + std::to_string(c.y);
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class ThreatProtocolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(engine.started());
        ASSERT_EQ(engine.ReadLine(), std::optional<std::string>(kReadyLine));
        ASSERT_TRUE(engine.Send("START 15"));
        ASSERT_EQ(engine.ReadLine(), std::optional<std::string>("OK"));
        engine.Send("INFO timeout_turn 5000");
        engine.Send("INFO time_left 100000000");
    }

    void SendBoard(const Position& p, char own) {
        for (const std::string& line : p.BoardLines(own)) ASSERT_TRUE(engine.Send(line));
    }

    EngineProcess engine;
};

}  // namespace

// The engine (Black, 'X', 11 stones against 11) wins by four fours and an open four:
// (6,3) [block (5,2)], (6,6) [(6,7)], (9,9) [(10,10)], (12,9) [(13,9)], then column 12.
// It must say so, start with the first of them, and after each forced block keep making fours
// until it has five.
TEST_F(ThreatProtocolTest, PlaysOutAForcedWinByFours) {
    Position p{{
        "..............O",
        "...............",
        "......O........",
        "..............O",
        "......XX.......",
        ".....OX.X......",
        ".........X.....",
        ".......X..O....",
        "........X......",
        "........O.XX...",
        "............X..",
        "............X..",
        "O..O...........",
        "...............",
        "O.O.O..........",
    }};
    SendBoard(p, 'X');
    MoveReply reply = engine.ReadMove();
    ASSERT_TRUE(reply.move) << reply.Describe();
    ASSERT_EQ(reply.messages.size(), 2u) << reply.Describe();
    EXPECT_EQ(reply.messages[0].rfind("MESSAGE Expected time=", 0), 0u) << reply.Describe();
    EXPECT_EQ(reply.messages[1], kHereItIs) << "no search report after a forced win";
    EXPECT_EQ(*reply.move, (Cell{6, 3})) << reply.Describe();

    for (int turn = 0; turn < 8; ++turn) {
        const Cell move = *reply.move;
        SCOPED_TRACE("engine played " + CellText(move));
        ASSERT_EQ(p.At(move.x, move.y), '.') << "the engine played on a stone";
        const bool five = p.MakesFive(move.x, move.y, 'X');
        p.Put(move, 'X');
        if (five) return;  // won
        const std::vector<Cell> threats = p.FivePoints('X');
        ASSERT_FALSE(threats.empty()) << "the engine's move made no four";
        ASSERT_TRUE(p.FivePoints('O').empty()) << "the defender got a five point";
        // Block the (first) five point; after an open four the engine completes the other.
        p.Put(threats.front(), 'O');
        ASSERT_TRUE(engine.Send("TURN " + CellText(threats.front())));
        reply = engine.ReadMove();
        ASSERT_TRUE(reply.move) << reply.Describe();
        EXPECT_TRUE(Contains(reply.messages, kHereItIs)) << reply.Describe();
    }
    FAIL() << "no five after eight moves";
}

// The opponent (Black) wins by (9,9), a four on column 9 whose block (9,8) is forced, and an
// open four on the diagonal (7,7)-(8,8)-(9,9). Only four White moves stop that: (9,9) itself,
// the block (9,8) in advance (the column four is then dead), and (6,6) or (10,10), after which
// the diagonal can only become a simple four. (5,5) and (11,11) leave the other end open.
TEST_F(ThreatProtocolTest, AnswersTheOpponentsForcedWinWithADefence) {
    const Position p{{
        "...............",
        ".............O.",
        "...............",
        "...............",
        "...............",
        "...............",
        "...............",
        ".......X.......",
        "........X......",
        "...............",
        ".........X.....",
        ".........X.....",
        ".........X.....",
        ".O.O.....O.....",
        "...............",
    }};
    const std::vector<Cell> defences = {{9, 9}, {9, 8}, {6, 6}, {10, 10}};
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "timed" : "node limit");
        if (run == 1) {
            engine.Send("INFO max_node 20000");
            engine.Send("RESTART");
            ASSERT_EQ(engine.ReadLine(), std::optional<std::string>("OK"));
        }
        SendBoard(p, 'O');
        const MoveReply reply = engine.ReadMove();
        ASSERT_TRUE(reply.move) << reply.Describe();
        EXPECT_FALSE(Contains(reply.messages, kHereItIs)) << reply.Describe();
        EXPECT_NE(std::find(defences.begin(), defences.end(), *reply.move), defences.end())
            << "played " << CellText(*reply.move) << "; " << reply.Describe();
    }
}

// Renju, the engine Black: White has one five point and it is a foul for Black, so every move
// loses. Blocking with the foul would lose at once by the rules; the engine must play a legal
// move instead. Both positions come from self-play games that ended in exactly that foul.
TEST_F(ThreatProtocolTest, RenjuBlackNeverBlocksWithAFoul) {
    struct Case {
        const char* name;
        Position p;
        Cell foul;
    };
    const Case cases[] = {
        {"double three",
         {{
             "...............",
             "...............",
             "...............",
             "...............",
             "......X.X......",
             "......OO.......",
             "......OXO.X....",
             "......XXXO.....",
             "......OXOXX....",
             "......OO.OO....",
             "......O........",
             ".....XX........",
             "......O........",
             "......X........",
             "...............",
         }},
         {8, 9}},
        {"overline",
         {{
             "...............",
             "...............",
             "...............",
             "....O.O.X.X....",
             "...XXX.XXOO....",
             "....O.OXO......",
             "...XOOOOX..O...",
             "....O.OXOXXX...",
             ".....XX.OXO....",
             ".....O..X......",
             ".......O.......",
             "......X........",
             "...............",
             "...............",
             "...............",
         }},
         {6, 4}},
    };
    engine.Send("INFO rule 4");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.p.FivePoints('O'), std::vector<Cell>{c.foul}) << "fixture: one White five";
        engine.Send("RESTART");
        ASSERT_EQ(engine.ReadLine(), std::optional<std::string>("OK"));
        SendBoard(c.p, 'X');
        const MoveReply reply = engine.ReadMove();
        ASSERT_TRUE(reply.move) << reply.Describe();
        EXPECT_EQ(c.p.At(reply.move->x, reply.move->y), '.') << reply.Describe();
        EXPECT_NE(*reply.move, c.foul) << "blocked with a foul; " << reply.Describe();
    }
}

namespace {

// Black ('X') to move has two open twos crossing at (7,7): the double three there wins through
// open threes, which continuous fours cannot see. White's (6,6) takes away the third two, on
// the anti-diagonal; White's other stones are far away.
const Position kCrossingTwos{{
    "O..............",
    "...............",
    "...............",
    "...............",
    "...............",
    ".......X.......",
    "......OX.......",
    ".....XX........",
    "...............",
    "...............",
    "...............",
    "...............",
    "...............",
    "...............",
    "O.............O",
}};
constexpr const char* kVctWin = "MESSAGE Here it is! VCT in 3 plies";

// The crossing twos with White on the crossing cell and at an end of each two, and no other
// stones: Black's VCT search finds nothing for many seconds.
Position BlockedCrossingTwos() {
    Position p = kCrossingTwos;
    for (Cell c : {Cell{0, 0}, Cell{0, 14}, Cell{14, 14}}) p.Put(c, '.');
    for (Cell c : {Cell{7, 7}, Cell{7, 4}, Cell{4, 7}}) p.Put(c, 'O');
    return p;
}

// The plus mode's switch, both ways (whatever the executable starts with): with INFO plus 1 the
// engine announces the win through open threes and plays it; with INFO plus 0 it does not.
TEST_F(ThreatProtocolTest, PlusModeSwitchesTheWinThroughThreesOnAndOff) {
    engine.Send("INFO max_node 20000");
    for (int plus : {0, 1, 0}) {
        SCOPED_TRACE("INFO plus " + std::to_string(plus));
        engine.Send("INFO plus " + std::to_string(plus));
        engine.Send("RESTART");
        ASSERT_EQ(engine.ReadLine(), std::optional<std::string>("OK"));
        SendBoard(kCrossingTwos, 'X');
        const MoveReply reply = engine.ReadMove();
        ASSERT_TRUE(reply.move) << reply.Describe();
        EXPECT_EQ(Contains(reply.messages, kVctWin), plus == 1) << reply.Describe();
        EXPECT_FALSE(Contains(reply.messages, kHereItIs)) << "no win by fours here";
        if (plus == 1) {
            EXPECT_EQ(*reply.move, (Cell{7, 7})) << reply.Describe();
        }
    }
}

// Facing that double three as White, the plus mode says so and takes it away. Every cell next
// to a two stops the double three but leaves Black a win through threes in 7 plies; after the
// crossing cell none is found. The scan of the defences gets a tenth of the node limit: 40,000
// nodes prove the crossing cell, 2,000 cut its trial short, and then it counts as untested but
// stays, with every move the scan did not reach, for the node search to choose from.
TEST_F(ThreatProtocolTest, PlusModeAnswersAWinThroughThreesWithADefence) {
    Position p = kCrossingTwos;
    p.Put({14, 14}, '.');  // White to move: one stone fewer
    const Cell defence{7, 7};
    const struct {
        const char* nodeLimit;
        const char* refuting;
    } cases[] = {{"400000", "1 of "}, {"20000", "0 of "}};
    engine.Send("INFO plus 1");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("INFO max_node ") + c.nodeLimit);
        engine.Send(std::string("INFO max_node ") + c.nodeLimit);
        engine.Send("RESTART");
        ASSERT_EQ(engine.ReadLine(), std::optional<std::string>("OK"));
        SendBoard(p, 'O');
        const MoveReply reply = engine.ReadMove();
        ASSERT_TRUE(reply.move) << reply.Describe();
        const std::string announcement =
            std::string("MESSAGE Opponent's VCT in 3 plies: ") + c.refuting;
        bool announced = false;
        for (const std::string& m : reply.messages)
            announced = announced || (m.rfind(announcement, 0) == 0 &&
                                      m.find(" moves tried refute it") != std::string::npos);
        EXPECT_TRUE(announced) << reply.Describe();
        EXPECT_EQ(*reply.move, defence) << reply.Describe();
    }
}

// With helpers, which start before the threat searches and search every root move: the win
// through threes is still played at once, and against the opponent's the move is the defence,
// whatever a helper found among the moves the scan ruled out. With 2 and 4 threads, twice each,
// so that the second round starts its helpers after the first round's were stopped.
TEST_F(ThreatProtocolTest, PlusModeWithHelpersPlaysWhatTheThreatSearchesFound) {
    Position defending = kCrossingTwos;
    defending.Put({14, 14}, '.');
    engine.Send("INFO plus 1");
    engine.Send("INFO max_node 400000");
    for (const int threads : {2, 4}) {
        engine.Send("INFO thread_num " + std::to_string(threads));
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(std::to_string(threads) + " threads, round " + std::to_string(round));
            engine.Send("RESTART");
            ASSERT_EQ(engine.ReadLine(), std::optional<std::string>("OK"));
            SendBoard(kCrossingTwos, 'X');
            const MoveReply win = engine.ReadMove();
            ASSERT_TRUE(win.move) << win.Describe();
            EXPECT_TRUE(Contains(win.messages, kVctWin)) << win.Describe();
            EXPECT_EQ(*win.move, (Cell{7, 7})) << win.Describe();

            engine.Send("RESTART");
            ASSERT_EQ(engine.ReadLine(), std::optional<std::string>("OK"));
            SendBoard(defending, 'O');
            const MoveReply defence = engine.ReadMove();
            ASSERT_TRUE(defence.move) << defence.Describe();
            EXPECT_EQ(*defence.move, (Cell{7, 7})) << defence.Describe();
        }
    }
}

// YXSTOP ends the plus mode's threat search at once. With White on the crossing cell and at an
// end of each two (and no other stones) Black's VCT search finds nothing for many seconds and
// would spend its whole share (a twentieth of ten minutes). With helpers, which search the root
// moves meanwhile, the stop ends them too; with White to move, Black's VCT is the opponent's,
// searched after White's own.
TEST_F(ThreatProtocolTest, PlusModeStopsItsThreatSearchOnYxstop) {
    const Position p = BlockedCrossingTwos();
    const struct {
        int threads;
        char own;
    } cases[] = {{1, 'X'}, {2, 'X'}, {2, 'O'}, {4, 'O'}};
    engine.Send("INFO plus 1");
    engine.Send("INFO timeout_turn 600000");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.threads) + " threads, to move " + c.own);
        engine.Send("INFO thread_num " + std::to_string(c.threads));
        engine.Send("RESTART");
        ASSERT_EQ(engine.ReadLine(), std::optional<std::string>("OK"));
        SendBoard(p, c.own);
        const std::optional<std::string> expected = engine.ReadLine();
        ASSERT_TRUE(expected && expected->rfind("MESSAGE Expected time=", 0) == 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto sent = std::chrono::steady_clock::now();
        engine.Send("YXSTOP");
        const MoveReply reply = engine.ReadMove();
        const long ms = MsSince(sent);
        ASSERT_TRUE(reply.move) << reply.Describe();
        EXPECT_EQ(p.At(reply.move->x, reply.move->y), '.') << reply.Describe();
        // Far below the 30 s share; generous for sanitizer builds on a busy machine.
        EXPECT_LT(ms, 5000);
        // The stop came in the threat search: the think thread's node search after it finished
        // no iteration (and with one thread searched nothing; helpers may have searched).
        const bool alone = c.threads == 1;
        EXPECT_TRUE(std::any_of(reply.messages.begin(), reply.messages.end(),
                                [alone](const std::string& m) {
                                    return m.rfind(alone ? "MESSAGE Nodes=0," : "MESSAGE Nodes=",
                                                   0) == 0 &&
                                           m.find(", depth=1-0,") != std::string::npos;
                                }))
            << reply.Describe();
    }
}

// The deepest threat search the tests know, played out on the think thread's own stack: the same
// position, with no YXSTOP, so Black's VCT search runs every depth to the deepest within its
// share of the move, and the node search follows. The move must come, legal.
TEST_F(ThreatProtocolTest, PlusModePlaysOutTheDeepestThreatSearch) {
    const Position p = BlockedCrossingTwos();
    engine.Send("INFO plus 1");
    engine.Send("INFO timeout_turn 2000");
    SendBoard(p, 'X');
    const MoveReply reply = engine.ReadMove();
    ASSERT_TRUE(reply.move) << reply.Describe();
    EXPECT_EQ(p.At(reply.move->x, reply.move->y), '.') << reply.Describe();
    engine.Send("ABOUT");  // the engine is still there
    const std::optional<std::string> about = engine.ReadLine();
    ASSERT_TRUE(about);
    EXPECT_EQ(about->rfind("name=", 0), 0u) << *about;
}

// The plus executable starts in plus mode. Against an engine given from outside it runs only
// when $QUILLMOOR_PLUS_ENGINE names the plus build too.
TEST(PlusBuildTest, StartsInPlusMode) {
    std::vector<std::string> argv;
    if (const char* env = std::getenv("QUILLMOOR_PLUS_ENGINE"); env != nullptr && *env != '\0') {
        std::istringstream words(env);
        for (std::string word; words >> word;) argv.push_back(word);
    } else if (const char* other = std::getenv("QUILLMOOR_ENGINE");
               other != nullptr && *other != '\0') {
        GTEST_SKIP() << "an engine from outside, and no QUILLMOOR_PLUS_ENGINE";
    } else {
#ifdef QUILLMOOR_PLUS_ENGINE_PATH
        argv.push_back(QUILLMOOR_PLUS_ENGINE_PATH);
#else
        GTEST_SKIP() << "built without the plus executable";
#endif
    }
    EngineProcess engine(argv);
    ASSERT_TRUE(engine.started());
    ASSERT_EQ(engine.ReadLine(), std::optional<std::string>(kReadyLine));
    engine.Send("START 15");
    ASSERT_EQ(engine.ReadLine(), std::optional<std::string>("OK"));
    engine.Send("INFO max_node 20000");
    for (const std::string& line : kCrossingTwos.BoardLines('X')) engine.Send(line);
    const MoveReply reply = engine.ReadMove();
    ASSERT_TRUE(reply.move) << reply.Describe();
    EXPECT_TRUE(Contains(reply.messages, kVctWin)) << reply.Describe();
    EXPECT_EQ(*reply.move, (Cell{7, 7}));
}

}  // namespace

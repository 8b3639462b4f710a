// End-to-end tests of the engine's text protocol: each test starts the real executable and
// talks to it through pipes, as a game manager does.

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <random>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/engine_process.h"

namespace quillmoor_test {
void PrintTo(const Cell& c, std::ostream* os) {
    *os << c.x << "," << c.y;
}
}  // namespace quillmoor_test

namespace {

using quillmoor_test::Cell;
using quillmoor_test::EngineProcess;
using quillmoor_test::kSilenceMs;
using quillmoor_test::MoveReply;

constexpr const char* kReadyLine = "MESSAGE Quillmoor 5.0.11 is ready.";

bool IsAboutLine(const std::string& line) {
    static const std::regex about(
        R"(name="Quillmoor", version="5\.0\.11", author="[^"]*", country="[^"]*", )"
        R"(email="[^"]*", www="[^"]*")");
    return std::regex_match(line, about);
}

bool StartsWith(const std::string& s, std::string_view prefix) {
    return s.rfind(prefix, 0) == 0;
}

// The board as the manager sees it, to judge the engine's moves.
class BoardModel {
  public:
    explicit BoardModel(int size) : size_(size), cells_(size * size, false) {}

    int size() const { return size_; }
    bool OnBoard(Cell c) const { return c.x >= 0 && c.y >= 0 && c.x < size_ && c.y < size_; }
    bool IsEmpty(Cell c) const { return OnBoard(c) && !cells_[c.x + size_ * c.y]; }
    bool Full() const { return stones_ == size_ * size_; }
    void Place(Cell c) {
        if (IsEmpty(c)) cells_[c.x + size_ * c.y] = true, ++stones_;
    }
    void Remove(Cell c) {
        if (OnBoard(c) && !IsEmpty(c)) cells_[c.x + size_ * c.y] = false, --stones_;
    }
    Cell RandomEmpty(std::mt19937& rng) const {
        std::vector<Cell> empty;
        for (int y = 0; y < size_; ++y)
            for (int x = 0; x < size_; ++x)
                if (IsEmpty({x, y})) empty.push_back({x, y});
        return empty[std::uniform_int_distribution<size_t>(0, empty.size() - 1)(rng)];
    }

  private:
    int size_;
    std::vector<bool> cells_;
    int stones_ = 0;
};

std::string TurnLine(Cell c) {
    return "TURN " + std::to_string(c.x) + "," + std::to_string(c.y);
}

class ProtocolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(engine.started()) << "cannot start the engine";
        EXPECT_EQ(engine.ReadLine(), std::optional<std::string>(kReadyLine));
        // These tests are about the protocol, not the search: keep every think short.
        EXPECT_TRUE(engine.Send("INFO timeout_turn 300"));
    }

    // Sends one command and returns its reply line; a missing reply is a failure.
    std::string Ask(std::string_view command) {
        EXPECT_TRUE(engine.Send(command)) << command;
        std::optional<std::string> line = engine.ReadLine();
        if (!line) {
            ADD_FAILURE() << "no reply to \"" << command << "\"";
            return "<no reply>";
        }
        return *line;
    }

    // Sends a move request (one or more lines, sent as given plus a final "\n") and returns the
    // move; anything but a move line is a failure.
    std::optional<Cell> Move(std::string_view request) {
        EXPECT_TRUE(engine.Send(request)) << request;
        const MoveReply reply = engine.ReadMove();
        if (!reply.move) ADD_FAILURE() << "\"" << request << "\": " << reply.Describe();
        return reply.move;
    }

    // A move request that must be answered with a move on an empty cell of `board`, which then
    // takes that stone.
    std::optional<Cell> LegalMove(std::string_view request, BoardModel& board) {
        const std::optional<Cell> move = Move(request);
        if (move) {
            EXPECT_TRUE(board.IsEmpty(*move))
                << "\"" << request << "\" was answered " << move->x << "," << move->y
                << ", which is off the board or taken";
            board.Place(*move);
        }
        return move;
    }

    // The engine answers commands in the order it reads them, so when the ABOUT sent behind
    // `commands` is answered first, none of them wrote anything.
    void ExpectNoReply(const std::vector<std::string>& commands) {
        for (const std::string& c : commands) EXPECT_TRUE(engine.Send(c)) << c;
        std::string stray;
        EXPECT_TRUE(engine.ExpectNoOutput(kSilenceMs, &stray)) << "unexpected output: " << stray;
        ExpectIdle();
    }

    // Checks that nothing is pending and that the engine answers ABOUT, i.e. it is idle.
    void ExpectIdle() {
        EXPECT_TRUE(engine.Send("ABOUT"));
        const std::optional<std::string> line = engine.ReadLine();
        EXPECT_TRUE(line && IsAboutLine(*line))
            << "expected the ABOUT line, got " << (line ? "\"" + *line + "\"" : "nothing");
    }

    void Start(int size) { EXPECT_EQ(Ask("START " + std::to_string(size)), "OK"); }

    EngineProcess engine;
};

// --- Identification -------------------------------------------------------------------------

TEST_F(ProtocolTest, AboutNamesTheEngineInSixQuotedPairs) {
    // Before any game and again during one.
    const std::string before = Ask("ABOUT");
    EXPECT_TRUE(IsAboutLine(before)) << before;
    Start(15);
    ASSERT_TRUE(Move("BEGIN"));
    const std::string during = Ask("ABOUT");
    EXPECT_TRUE(IsAboutLine(during)) << during;
}

// --- START, RECTSTART, RESTART -------------------------------------------------------------

TEST_F(ProtocolTest, StartAcceptsSizesFiveToTwentyAndTheFirstMoveIsTheCentre) {
    struct Case {
        int size;
        Cell centre;
    };
    for (const Case& c : {Case{5, {2, 2}}, Case{15, {7, 7}}, Case{20, {10, 10}}, Case{6, {3, 3}}}) {
        SCOPED_TRACE("START " + std::to_string(c.size));
        Start(c.size);
        engine.Send("BEGIN");
        const MoveReply reply = engine.ReadMove();
        EXPECT_EQ(reply.move, c.centre) << reply.Describe();
        EXPECT_TRUE(reply.messages.empty())
            << "an empty board needs no search: " << reply.messages.front();
    }
}

TEST_F(ProtocolTest, StartRefusesSizesOutsideFiveToTwentyAndKeepsTheBoardSize) {
    for (const char* line : {"START 4", "START 21", "START 0", "START -15", "START 99999999999"}) {
        SCOPED_TRACE(line);
        Start(10);
        ASSERT_TRUE(Move("TURN 5,5"));
        EXPECT_EQ(Ask(line), "ERROR Size error.");
        // The refused size still ends the game, but the 10 x 10 board stays: the engine opens
        // in its centre again.
        EXPECT_EQ(Move("BEGIN"), (Cell{5, 5}));
    }
}

TEST_F(ProtocolTest, StartWithoutAReadableSizeIsRefusedAndChangesNothing) {
    for (const char* line : {"START", "START x", "START    ", "START ,15"}) {
        SCOPED_TRACE(line);
        Start(10);
        BoardModel board(10);
        board.Place({5, 5});
        ASSERT_TRUE(LegalMove("TURN 5,5", board));
        EXPECT_EQ(Ask(line), "ERROR Size error.");
        // The game goes on: both stones are still there, on the 10 x 10 board.
        LegalMove("BEGIN", board);
    }
}

TEST_F(ProtocolTest, RectStartWithEqualSidesStartsASquareGame) {
    EXPECT_EQ(Ask("RECTSTART 15,15"), "OK");
    EXPECT_EQ(Move("BEGIN"), (Cell{7, 7}));
    EXPECT_EQ(Ask("RECTSTART 5,5"), "OK");
    EXPECT_EQ(Move("BEGIN"), (Cell{2, 2}));
}

TEST_F(ProtocolTest, RefusedRectStartLeavesThePreviousGameUntouched) {
    for (const char* line :
         {"RECTSTART 15,20", "RECTSTART 20,15", "RECTSTART 4,4", "RECTSTART 21,21", "RECTSTART 15",
          "RECTSTART", "RECTSTART a,b", "RECTSTART 15 ,15"}) {
        SCOPED_TRACE(line);
        Start(10);
        BoardModel board(10);
        board.Place({5, 5});
        ASSERT_TRUE(LegalMove("TURN 5,5", board));
        EXPECT_EQ(Ask(line), "ERROR Size error.");
        // Same record (a cleared one would be answered with the centre) on the same board.
        LegalMove("BEGIN", board);
        EXPECT_EQ(Ask("RESTART"), "OK");
        EXPECT_EQ(Move("BEGIN"), (Cell{5, 5}));
    }
}

TEST_F(ProtocolTest, RestartEmptiesTheRecordAndKeepsTheBoardSize) {
    Start(20);
    ASSERT_TRUE(Move("TURN 3,4"));
    EXPECT_EQ(Ask("RESTART"), "OK");
    EXPECT_EQ(Move("BEGIN"), (Cell{10, 10}));
    EXPECT_EQ(Ask("RESTART"), "OK");
    EXPECT_EQ(Move("BEGIN"), (Cell{10, 10}));
}

// --- Command words --------------------------------------------------------------------------

TEST_F(ProtocolTest, CommandWordsAreMatchedWholeInAnyLetterCase) {
    Start(10);
    // Not START: the word must match whole.
    ExpectNoReply({"STARTS 15", "START15", "XSTART 15", "FOO 15", "PLAY 7,7"});
    EXPECT_EQ(Move("BEGIN"), (Cell{5, 5}));

    EXPECT_EQ(Ask("start 15"), "OK");
    EXPECT_EQ(Move("begin"), (Cell{7, 7}));
    EXPECT_EQ(Ask("Start 20"), "OK");
    EXPECT_EQ(Move("bEgIn"), (Cell{10, 10}));
    const std::string about = Ask("about");
    EXPECT_TRUE(IsAboutLine(about)) << about;
}

TEST_F(ProtocolTest, EmptyAndBlankLinesAreIgnored) {
    // A blank line must not repeat the previous command either.
    Start(15);
    ExpectNoReply({"", "   ", "\t", "\r", " \t \r"});
    EXPECT_EQ(Ask("TAKEBACK"), "OK");
    ExpectNoReply({"", "  "});
    EXPECT_EQ(Move("BEGIN"), (Cell{7, 7}));
}

TEST_F(ProtocolTest, LinesEndedByCarriageReturnWork) {
    ASSERT_TRUE(engine.SendRaw("START 15\r\n"));
    EXPECT_EQ(engine.ReadLine(), "OK");
    ASSERT_TRUE(engine.SendRaw("INFO timeout_turn 5000\r\nINFO rule 0\r\nABOUT\r\n"));
    const std::optional<std::string> about = engine.ReadLine();
    EXPECT_TRUE(about && IsAboutLine(*about)) << about.value_or("<nothing>");

    // The "1\r" at the end of each own stone line must still read as the engine's stone: with
    // the sides mixed up the engine would not complete its own five at 7,3.
    ASSERT_TRUE(
        engine.SendRaw("BOARD\r\n3,3,1\r\n4,3,1\r\n5,3,1\r\n6,3,1\r\n7,10,1\r\n"
                       "3,10,2\r\n4,10,2\r\n5,10,2\r\n6,10,2\r\n2,3,2\r\nDONE\r\n"));
    MoveReply reply = engine.ReadMove();
    EXPECT_EQ(reply.move, (Cell{7, 3})) << reply.Describe();

    ASSERT_TRUE(engine.SendRaw("RECTSTART 10,10\r\nTURN 0,0\r\n"));
    EXPECT_EQ(engine.ReadLine(), "OK");
    reply = engine.ReadMove();
    ASSERT_TRUE(reply.move) << reply.Describe();
    EXPECT_NE(reply.move, (Cell{0, 0}));
    ASSERT_TRUE(engine.SendRaw("TAKEBACK\r\nTAKEBACK\r\nBEGIN\r\n"));
    EXPECT_EQ(engine.ReadLine(), "OK");
    EXPECT_EQ(engine.ReadLine(), "OK");
    reply = engine.ReadMove();
    EXPECT_EQ(reply.move, (Cell{5, 5})) << reply.Describe();
}

TEST_F(ProtocolTest, CtrlZBytesAreOrdinaryBytes) {
    // Read in text mode, a Windows build takes the first Ctrl-Z (0x1A) for the end of its input
    // and stops answering. Here each line holding one is just a line that is not a command.
    Start(15);
    ExpectNoReply(
        {"ab\x1a"
         "cd\r",
         "\x1a", "\x1a\r",
         "INFO folder C:\\Gomo\x1a"
         "cup\r"});
    // Nor does one end a position list: the lines after it are still read, DONE included.
    BoardModel board(15);
    board.Place({7, 7});
    board.Place({8, 7});
    board.Place({9, 9});
    LegalMove("BOARD\r\n7,7,2\r\n\x1a\r\n8,7,2\r\n9,9,1\r\nDONE\r", board);
    ExpectIdle();
}

TEST_F(ProtocolTest, ReplyLinesEndInCrlfOnlyFromAWindowsBuild) {
    // Windows managers read CRLF from a Windows engine; elsewhere lines end in a bare LF.
    Start(15);
    ExpectIdle();
    EXPECT_TRUE(Move("BEGIN"));
    const int lines = engine.CrlfLines() + engine.LfLines();
    ASSERT_GE(lines, 4);  // the ready line, OK, ABOUT and the move
    if (quillmoor_test::EngineWritesCrlf()) {
        EXPECT_EQ(engine.CrlfLines(), lines);
    } else {
        EXPECT_EQ(engine.LfLines(), lines);
    }
}

TEST_F(ProtocolTest, VeryLongLinesAreReadWhole) {
    // Read in pieces, the tail of these lines would turn into ABOUT, START and TAKEBACK commands.
    std::string tail;
    while (tail.size() < 100 * 1024) tail += " ABOUT START 5 TAKEBACK x";
    Start(15);
    ExpectNoReply({"INFO folder C:\\Gomocup" + tail, "NOPE" + tail});
    // A long TURN line is one move request.
    const std::optional<Cell> move = Move("TURN 7,7" + tail);
    ASSERT_TRUE(move);
    EXPECT_NE(move, (Cell{7, 7}));
    ExpectIdle();
    // And the game is the one the TURN made: two stones, so an empty record's 7,7 is excluded.
    BoardModel board(15);
    board.Place({7, 7});
    board.Place(*move);
    LegalMove("BEGIN", board);
}

// --- INFO -----------------------------------------------------------------------------------

TEST_F(ProtocolTest, InfoNeverReplies) {
    Start(15);
    ExpectNoReply({
        "INFO timeout_turn 5000",
        "INFO timeout_match 100000",
        "INFO time_left 99000",
        "INFO max_memory 83886080",
        "INFO game_type 1",
        "INFO rule 0",
        "INFO static 0",
        "INFO static 1",
        "INFO max_node 100000",
        "INFO compute_vcf 1",
        "INFO evaluate 3,4",
        "INFO folder C:\\Program Files\\Gomocup Manager\\engine data\\quillmoor tmp dir",
        "INFO folder /home/user/My Documents/gomoku folder/with many spaces in its name",
        "INFO unknown_key 5",
        "INFO TIMEOUT_TURN 5000",
        "INFO timeout_turn",
        "INFO timeout_turn abc",
        "INFO",
        "info timeout_turn 5000",
    });
    BoardModel board(15);
    board.Place({7, 7});
    LegalMove("TURN 7,7", board);
}

TEST_F(ProtocolTest, TinyTimeLimitsStillGiveAMove) {
    for (const char* info : {"INFO timeout_turn 0", "INFO timeout_turn 1", "INFO time_left 0",
                             "INFO time_left 1", "INFO timeout_match 1"}) {
        SCOPED_TRACE(info);
        Start(15);
        ExpectNoReply({info});
        BoardModel board(15);
        board.Place({7, 7});
        ASSERT_TRUE(LegalMove("TURN 7,7", board));
        board.Place({8, 8});
        LegalMove("TURN 8,8", board);
    }
}

// Black (the engine, which moved first) has 2,3 3,3 4,3 5,3 and 7,3 with 1,3 blocked: its only
// way to a line of five or more is 6,3, which makes six. That wins under free-style rules and
// for White in renju, but not under exact five nor for Black in renju.
constexpr const char* kOverlineBoard =
    "BOARD\n2,3,1\n3,3,1\n4,3,1\n5,3,1\n7,3,1\n1,3,2\n0,14,2\n14,14,2\n14,0,2\n10,10,2\nDONE";
// The same stones with one more for the opponent, who then moved first: the engine is White.
constexpr const char* kOverlineBoardWhite =
    "BOARD\n2,3,1\n3,3,1\n4,3,1\n5,3,1\n7,3,1\n1,3,2\n0,14,2\n14,14,2\n14,0,2\n10,10,2\n12,7,2\n"
    "DONE";
constexpr Cell kOverlineCell{6, 3};
// Black (the engine) has 5,7 6,7 and 7,5 7,6: 7,7 makes two open threes, its best cell unless
// the renju rule forbids it.
constexpr const char* kDoubleThreeBoard =
    "BOARD\n5,7,1\n6,7,1\n7,5,1\n7,6,1\n0,0,2\n14,0,2\n0,14,2\n14,14,2\ndone";
constexpr Cell kDoubleThreeCell{7, 7};

struct RuleCase {
    const char* name;
    std::vector<std::string> setup;  // sent after START 15
    const char* board;
    Cell cell;
    bool playsCell;  // whether the rules in force let the engine take `cell`
};

void PrintTo(const RuleCase& c, std::ostream* os) {
    *os << c.name;
}

class RuleTest : public ProtocolTest, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(RuleTest, RuleSettingDecidesWhatTheEnginePlays) {
    const RuleCase& c = GetParam();
    Start(15);
    for (const std::string& line : c.setup) {
        if (StartsWith(line, "START") || StartsWith(line, "RESTART"))
            EXPECT_EQ(Ask(line), "OK");
        else
            ExpectNoReply({line});
    }
    // The rules decide, not the machine's speed: under a node limit the search, and so the move,
    // is the same however long its first pages take to fault in.
    EXPECT_TRUE(engine.Send("INFO timeout_turn 100000"));
    EXPECT_TRUE(engine.Send("INFO max_node 10000"));
    const std::optional<Cell> move = Move(c.board);
    ASSERT_TRUE(move);
    if (c.playsCell)
        EXPECT_EQ(move, c.cell);
    else
        EXPECT_NE(move, c.cell);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, RuleTest,
    ::testing::Values(
        RuleCase{"FreeStyleByDefault", {}, kOverlineBoard, kOverlineCell, true},
        RuleCase{"ExactFive", {"INFO rule 1"}, kOverlineBoard, kOverlineCell, false},
        RuleCase{"ExactFiveFromBitZero", {"INFO rule 3"}, kOverlineBoard, kOverlineCell, false},
        RuleCase{"RuleTwoIsFreeStyle",
                 {"INFO rule 1", "INFO rule 2"},
                 kOverlineBoard,
                 kOverlineCell,
                 true},
        RuleCase{"RuleFiveChangesNothing",
                 {"INFO rule 1", "INFO rule 5"},
                 kOverlineBoard,
                 kOverlineCell,
                 false},
        RuleCase{
            "RuleFiveAloneKeepsFreeStyle", {"INFO rule 5"}, kOverlineBoard, kOverlineCell, true},
        RuleCase{"StartClearsExactFive",
                 {"INFO rule 1", "START 15"},
                 kOverlineBoard,
                 kOverlineCell,
                 true},
        RuleCase{"RestartKeepsExactFive",
                 {"INFO rule 1", "RESTART"},
                 kOverlineBoard,
                 kOverlineCell,
                 false},
        RuleCase{"KeysAreCaseSensitive",
                 {"INFO RULE 1", "INFO Rule 1"},
                 kOverlineBoard,
                 kOverlineCell,
                 true},
        RuleCase{
            "LowerCaseCommandWordWorks", {"info rule 1"}, kOverlineBoard, kOverlineCell, false},
        RuleCase{
            "RenjuForbidsBlackOverline", {"INFO rule 4"}, kOverlineBoard, kOverlineCell, false},
        RuleCase{"RenjuFromBitTwo", {"INFO rule 6"}, kOverlineBoard, kOverlineCell, false},
        RuleCase{
            "StartKeepsRenju", {"INFO rule 4", "START 15"}, kOverlineBoard, kOverlineCell, false},
        RuleCase{
            "RenjuLetsWhiteWinWithSix", {"INFO rule 4"}, kOverlineBoardWhite, kOverlineCell, true},
        RuleCase{"ExactFiveHoldsForWhiteToo",
                 {"INFO rule 1"},
                 kOverlineBoardWhite,
                 kOverlineCell,
                 false},
        RuleCase{"DoubleThreeIsFineInFreeStyle", {}, kDoubleThreeBoard, kDoubleThreeCell, true},
        RuleCase{"DoubleThreeIsFineInExactFive",
                 {"INFO rule 1"},
                 kDoubleThreeBoard,
                 kDoubleThreeCell,
                 true},
        RuleCase{"RenjuForbidsBlackDoubleThree",
                 {"INFO rule 4"},
                 kDoubleThreeBoard,
                 kDoubleThreeCell,
                 false},
        RuleCase{"RuleZeroEndsRenju",
                 {"INFO rule 4", "INFO rule 0"},
                 kDoubleThreeBoard,
                 kDoubleThreeCell,
                 true}),
    [](const ::testing::TestParamInfo<RuleCase>& p) { return std::string(p.param.name); });

// --- BOARD ----------------------------------------------------------------------------------

TEST_F(ProtocolTest, BoardWithTheOpponentOneStoneAheadGetsAMoveOnAnEmptyCell) {
    for (const char* end : {"DONE", "done", "Dxyz"}) {
        SCOPED_TRACE(end);
        Start(15);
        BoardModel board(15);
        for (Cell c : {Cell{7, 7}, Cell{8, 8}, Cell{7, 8}}) board.Place(c);
        ASSERT_TRUE(LegalMove(std::string("BOARD\n7,7,2\n8,8,1\n7,8,2\n") + end, board));
        ExpectIdle();  // the end line was not taken for a command
        LegalMove("TURN 0,0", board);
    }
}

TEST_F(ProtocolTest, BoardGivesEachSideItsOwnStones) {
    // The engine's stones (who = 1) 3,3 .. 6,3 need 7,3 for five (2,3 is blocked), the
    // opponent's 3,10 .. 6,10 need 2,10 or 7,10. With the sides right the engine wins at 7,3.
    struct Case {
        const char* name;
        const char* board;
    };
    const Case cases[] = {
        {"engine moved first",
         "BOARD\n3,3,1\n4,3,1\n5,3,1\n6,3,1\n7,10,1\n3,10,2\n4,10,2\n5,10,2\n6,10,2\n2,3,2\nDONE"},
        {"opponent moved first",
         "BOARD\n3,3,1\n4,3,1\n5,3,1\n6,3,1\n3,10,2\n4,10,2\n5,10,2\n6,10,2\n2,3,2\nDONE"},
        {"who other than 1 is the opponent",
         "BOARD\n3,3,1\n4,3,1\n5,3,1\n6,3,1\n3,10,3\n4,10,2\n5,10,0\n6,10,-1\n2,3,7\nDONE"},
        // Off the board or not three integers: skipped, so the counts still fit.
        {"bad stone lines are skipped",
         "BOARD\n3,3,1\n15,3,1\n4,3,1\n-1,0,1\n5,3,1\n3,15,1\n6,3,1\n19,19,1\n3,3\n3 ,4,1\n"
         "x,y,1\n\n3,10,2\n4,10,2\n5,10,2\n6,10,2\n0,-1,2\n2,3,2\n1,2,z\nDONE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(15);
        EXPECT_EQ(Move(c.board), (Cell{7, 3}));
    }
}

TEST_F(ProtocolTest, BoardWithCountsThatFitNoGameIsAnErrorFollowedByAMove) {
    for (const char* stones : {"3,3,1\n4,4,1\n", "3,3,2\n4,4,2\n5,5,2\n", "3,3,1\n"}) {
        SCOPED_TRACE(stones);
        Start(15);
        BoardModel board(15);
        board.Place({7, 7});
        ASSERT_TRUE(LegalMove("TURN 7,7", board));
        EXPECT_TRUE(engine.Send(std::string("BOARD\n") + stones + "DONE"));
        EXPECT_EQ(engine.ReadLine(), "ERROR Board error.");
        const MoveReply reply = engine.ReadMove();
        ASSERT_TRUE(reply.move) << reply.Describe();
        EXPECT_TRUE(board.OnBoard(*reply.move));
        ExpectIdle();
    }
}

TEST_F(ProtocolTest, BoardWithMoreStoneLinesThanTheRecordHoldsIsRefused) {
    Start(20);
    std::string lines = "BOARD\n";
    for (int i = 0; i < 401; ++i) lines += i % 2 == 0 ? "0,0,2\n" : "1,1,1\n";
    lines += "DONE";
    EXPECT_TRUE(engine.Send(lines));
    const std::optional<std::string> first = engine.ReadLine();
    ASSERT_TRUE(first);
    EXPECT_TRUE(StartsWith(*first, "ERROR")) << *first;
    // Like any refused BOARD, it is followed by a move on the record as it was (empty here).
    const MoveReply reply = engine.ReadMove();
    EXPECT_EQ(reply.move, (Cell{10, 10})) << reply.Describe();
    EXPECT_EQ(Ask("START 15"), "OK");
    EXPECT_EQ(Move("BEGIN"), (Cell{7, 7}));
}

TEST_F(ProtocolTest, BoardThatFillsTheBoardGetsAnErrorInsteadOfAMove) {
    for (int size : {5, 20}) {
        SCOPED_TRACE(size);
        Start(size);
        std::string lines = "BOARD\n";
        for (int i = 0; i < size * size; ++i)
            lines += std::to_string(i % size) + "," + std::to_string(i / size) + "," +
                     (i % 2 == 0 ? "2" : "1") + "\n";
        lines += "DONE";
        EXPECT_TRUE(engine.Send(lines));
        const std::optional<std::string> line = engine.ReadLine();
        ASSERT_TRUE(line);
        EXPECT_TRUE(StartsWith(*line, "ERROR")) << *line;
        ExpectIdle();
    }
}

// --- TURN, BEGIN and TAKEBACK -----------------------------------------------------------------

TEST_F(ProtocolTest, TurnOffTheBoardOrMalformedIsRefusedWithoutAMove) {
    Start(15);
    for (const char* line : {"TURN 15,7", "TURN 7,15", "TURN -1,7", "TURN 7,-1", "TURN 20,20",
                             "TURN 99999999999,1", "TURN", "TURN 7", "TURN 7,", "TURN ,7",
                             "TURN a,b", "TURN 7;7", "TURN 7 ,7", "TURN 7.5,7"}) {
        SCOPED_TRACE(line);
        const std::string reply = Ask(line);
        EXPECT_TRUE(StartsWith(reply, "ERROR")) << reply;
        ExpectIdle();  // no think thread was started: no move line
    }
    // None of them entered the record.
    EXPECT_EQ(Move("BEGIN"), (Cell{7, 7}));
    BoardModel board(15);
    board.Place({7, 7});
    for (Cell c : {Cell{0, 0}, Cell{14, 14}, Cell{14, 0}}) {
        board.Place(c);
        LegalMove(TurnLine(c), board);
    }
}

TEST_F(ProtocolTest, MoveRequestsBeforeAnyGameAreRefused) {
    for (const char* line : {"BEGIN", "TURN 0,0", "BOARD\n1,1,2\nDONE"}) {
        SCOPED_TRACE(line);
        const std::string reply = Ask(line);
        EXPECT_TRUE(StartsWith(reply, "ERROR")) << reply;
        ExpectIdle();
    }
    Start(15);
    EXPECT_EQ(Move("BEGIN"), (Cell{7, 7}));
}

TEST_F(ProtocolTest, TakebackDropsTheLastMoveAndNeverGoesBelowEmpty) {
    Start(15);
    EXPECT_EQ(Ask("TAKEBACK"), "OK");  // empty record stays empty
    EXPECT_EQ(Ask("TAKEBACK 3,3"), "OK");
    EXPECT_EQ(Move("BEGIN"), (Cell{7, 7}));
    EXPECT_EQ(Ask("TAKEBACK"), "OK");  // drops the engine's own 7,7
    EXPECT_EQ(Move("BEGIN"), (Cell{7, 7}));

    EXPECT_EQ(Ask("RESTART"), "OK");
    const std::optional<Cell> reply = Move("TURN 2,2");
    ASSERT_TRUE(reply);
    EXPECT_EQ(Ask("TAKEBACK"), "OK");
    // Only 2,2 is left, so the engine moves once more, on another cell.
    BoardModel board(15);
    board.Place({2, 2});
    LegalMove("BEGIN", board);
    EXPECT_EQ(Ask("TAKEBACK"), "OK");
    EXPECT_EQ(Ask("TAKEBACK"), "OK");
    EXPECT_EQ(Ask("TAKEBACK"), "OK");
    EXPECT_EQ(Move("BEGIN"), (Cell{7, 7}));
}

// --- Whole games ------------------------------------------------------------------------------

struct GameCase {
    const char* name;
    int size;
    int rule;
    bool engineFirst;
    int requests;  // move requests to play; 0: until the board is full
};

void PrintTo(const GameCase& c, std::ostream* os) {
    *os << c.name;
}

class GameTest : public ProtocolTest, public ::testing::WithParamInterface<GameCase> {};

// The manager plays random empty cells; every reply must be a move on an empty cell. When the
// board fills up, a move request gets an ERROR line instead, and a TAKEBACK frees the last cell
// again for the engine.
TEST_P(GameTest, EveryMoveIsOnAnEmptyCell) {
    const GameCase& c = GetParam();
    std::mt19937 rng(20240611u + c.size * 7 + c.rule);
    Start(c.size);
    ExpectNoReply({"INFO rule " + std::to_string(c.rule)});
    BoardModel board(c.size);
    std::vector<Cell> played;
    if (c.engineFirst) {
        const std::optional<Cell> m = LegalMove("BEGIN", board);
        ASSERT_TRUE(m);
        played.push_back(*m);
    }
    int requests = c.engineFirst ? 1 : 0;
    bool refused = false;
    while (c.requests == 0 || requests < c.requests) {
        std::string request = "BEGIN";
        if (!board.Full()) {
            const Cell mine = board.RandomEmpty(rng);
            board.Place(mine);
            played.push_back(mine);
            request = TurnLine(mine);
        }
        ++requests;
        if (board.Full()) {
            SCOPED_TRACE(request + " on a full board");
            const std::string reply = Ask(request);
            EXPECT_TRUE(StartsWith(reply, "ERROR")) << reply;
            ExpectIdle();
            refused = true;
            break;
        }
        const std::optional<Cell> m = LegalMove(request, board);
        ASSERT_TRUE(m) << "after " << played.size() << " stones";
        played.push_back(*m);
    }
    if (c.requests != 0) return;
    ASSERT_TRUE(refused);
    // The last stone placed is the only cell the engine can take after a TAKEBACK.
    EXPECT_EQ(Ask("TAKEBACK"), "OK");
    EXPECT_EQ(Move("BEGIN"), played.back());
}

INSTANTIATE_TEST_SUITE_P(Games, GameTest,
                         ::testing::Values(GameCase{"FreeStyle15", 15, 0, false, 30},
                                           GameCase{"ExactFive15", 15, 1, true, 30},
                                           GameCase{"Renju15", 15, 4, false, 30},
                                           GameCase{"Renju15EngineBlack", 15, 4, true, 30},
                                           GameCase{"FreeStyle5Full", 5, 0, false, 0},
                                           GameCase{"FreeStyle5FullEngineFirst", 5, 0, true, 0},
                                           GameCase{"Renju5FullEngineBlack", 5, 4, true, 0},
                                           GameCase{"ExactFive6Full", 6, 1, false, 0},
                                           GameCase{"FreeStyle20Full", 20, 0, false, 0}),
                         [](const ::testing::TestParamInfo<GameCase>& p) {
                             return std::string(p.param.name);
                         });

TEST_F(ProtocolTest, TurnBeyondTheRecordCapacityIsRefused) {
    // On a full 20 x 20 board the record holds 400 moves; a TURN on a taken cell then has no
    // room left.
    Start(20);
    std::string lines = "BOARD\n";
    for (int i = 0; i < 400; ++i)
        lines += std::to_string(i % 20) + "," + std::to_string(i / 20) + "," +
                 (i % 2 == 0 ? "1" : "2") + "\n";
    lines += "DONE";
    EXPECT_TRUE(engine.Send(lines));
    const std::optional<std::string> full = engine.ReadLine();
    ASSERT_TRUE(full);
    EXPECT_TRUE(StartsWith(*full, "ERROR")) << *full;
    for (int i = 0; i < 3; ++i) {
        const std::string reply = Ask("TURN 0,0");
        EXPECT_TRUE(StartsWith(reply, "ERROR")) << reply;
    }
    ExpectIdle();
    // Equal counts: the engine moved first, so the last stone line, the opponent's 19,19, is
    // the last record entry.
    EXPECT_EQ(Ask("TAKEBACK"), "OK");
    EXPECT_EQ(Move("BEGIN"), (Cell{19, 19}));
}

TEST_F(ProtocolTest, TurnThatLeavesNoRoomForTheReplyIsRefusedAndChangesNothing) {
    // 399 stone lines of which two repeat a cell: 398 stones, two empty cells, one record entry
    // left. A TURN would fill the record with no room for the engine's reply.
    Start(20);
    std::string lines = "BOARD\n";
    for (int i = 0; i < 398; ++i)
        lines += std::to_string(i % 20) + "," + std::to_string(i / 20) + "," +
                 (i % 2 == 0 ? "2" : "1") + "\n";
    lines += "0,0,2\nDONE";  // the opponent moved first: 200 against 199
    EXPECT_TRUE(engine.Send(lines));
    const std::optional<Cell> reply = engine.ReadMove().move;
    ASSERT_TRUE(reply);  // 400 entries now, on 399 stones
    EXPECT_EQ(Ask("TAKEBACK"), "OK");
    const std::string refused = Ask("TURN 19,19");
    EXPECT_TRUE(StartsWith(refused, "ERROR")) << refused;
    // Nothing was recorded: the engine still has a move, onto one of the two empty cells.
    const std::optional<Cell> move = Move("BEGIN");
    ASSERT_TRUE(move);
    EXPECT_TRUE((*move == Cell{18, 19}) || (*move == Cell{19, 19})) << move->x << "," << move->y;
}

// --- Stopping, and commands sent while the engine thinks ------------------------------------

TEST_F(ProtocolTest, YxStopWithNoSearchRunningIsIgnored) {
    Start(15);
    ExpectNoReply({"YXSTOP", "yxstop"});
    EXPECT_EQ(Move("BEGIN"), (Cell{7, 7}));
    ExpectNoReply({"YXSTOP"});
    BoardModel board(15);
    board.Place({7, 7});
    board.Place({8, 7});
    board.Place({9, 9});
    LegalMove("TURN 8,7", board);
}

TEST_F(ProtocolTest, YxStopSentWithAMoveRequestGivesExactlyOneMove) {
    Start(15);
    ExpectNoReply({"INFO timeout_turn 2000"});
    BoardModel board(15);
    ASSERT_TRUE(LegalMove("BEGIN\nYXSTOP", board));
    std::mt19937 rng(77);
    for (int i = 0; i < 20; ++i) {
        const Cell mine = board.RandomEmpty(rng);
        board.Place(mine);
        ASSERT_TRUE(LegalMove(TurnLine(mine) + "\nYXSTOP", board));
    }
    ExpectIdle();  // no second move line is on its way
}

// Lines that arrive together with a move request may be read while the engine thinks (dropped)
// or after the move line (run normally); which one depends on timing. Either way nothing may be
// lost or half-done.
TEST_F(ProtocolTest, AboutSentWithAMoveRequestIsDroppedOrAnsweredOnce) {
    Start(15);
    ExpectNoReply({"INFO timeout_turn 2000"});
    ASSERT_TRUE(engine.SendRaw("TURN 7,7\nABOUT\n"));
    int moves = 0, abouts = 0;
    // The engine is idle once its move line is out, so RESTART sent then is always answered,
    // and after any reply to the earlier ABOUT.
    bool restarted = false;
    while (!restarted) {
        const std::optional<std::string> line = engine.ReadLine();
        ASSERT_TRUE(line) << moves << " move lines so far";
        if (StartsWith(*line, "MESSAGE")) continue;  // search progress
        if (quillmoor_test::ParseMoveLine(*line)) {
            ++moves;
            ASSERT_TRUE(engine.Send("RESTART"));
        } else if (IsAboutLine(*line)) {
            ++abouts;
        } else if (*line == "OK" && moves > 0) {
            restarted = true;
        } else {
            ADD_FAILURE() << "unexpected line " << *line;
        }
    }
    EXPECT_EQ(moves, 1);
    // The engine is in thinking mode from the move request on, so the ABOUT is dropped.
    EXPECT_EQ(abouts, 0);
    ExpectIdle();
}

TEST_F(ProtocolTest, StartSentWithAMoveRequestIsDroppedWithoutTraceOrRunAfterTheMove) {
    Start(15);
    ExpectNoReply({"INFO timeout_turn 2000"});
    ASSERT_TRUE(engine.SendRaw("TURN 7,7\nSTART 10\n"));
    std::optional<Cell> move;
    bool started = false, settled = false;
    // ABOUT sent once the move line is out is answered in idle mode, after START if it ran.
    while (!settled) {
        const std::optional<std::string> line = engine.ReadLine();
        ASSERT_TRUE(line);
        if (StartsWith(*line, "MESSAGE")) continue;  // search progress
        if (auto m = quillmoor_test::ParseMoveLine(*line)) {
            EXPECT_FALSE(move) << "second move line " << *line;
            move = m;
            ASSERT_TRUE(engine.Send("ABOUT"));
        } else if (*line == "OK") {
            EXPECT_FALSE(started) << "second OK";
            started = true;
        } else {
            EXPECT_TRUE(move && IsAboutLine(*line)) << "unexpected line " << *line;
            settled = true;
        }
    }
    // The engine is in thinking mode from the move request on, so the START is dropped.
    EXPECT_FALSE(started);
    if (started) {
        EXPECT_EQ(Move("BEGIN"), (Cell{5, 5}));  // the new 10 x 10 game
    } else {
        BoardModel board(15);
        board.Place({7, 7});
        board.Place(*move);
        LegalMove("BEGIN", board);  // the old game with both stones
    }
}

TEST_F(ProtocolTest, EndSentWithAMoveRequestNeverLosesTheMove) {
    Start(15);
    ASSERT_TRUE(Move("TURN 7,7"));
    ASSERT_TRUE(engine.SendRaw("TURN 9,9\nEND\n"));
    const MoveReply reply = engine.ReadMove();
    ASSERT_TRUE(reply.move) << reply.Describe();
    // Either END was dropped and the engine still runs, or it ended after the move.
    engine.Send("END");  // fails harmlessly if the engine has already gone
    EXPECT_EQ(engine.WaitExit(), 0);
    const std::optional<std::string> extra = engine.ReadLine(1000);
    EXPECT_FALSE(extra) << "unexpected line " << *extra;
}

// --- Ending ---------------------------------------------------------------------------------

TEST(ProtocolExit, EndExitsWithStatusZero) {
    for (const char* end : {"END", "end"}) {
        SCOPED_TRACE(end);
        EngineProcess e;
        ASSERT_EQ(e.ReadLine(), std::optional<std::string>(kReadyLine));
        e.Send("START 15");
        EXPECT_EQ(e.ReadLine(), "OK");
        e.Send("BEGIN");
        EXPECT_TRUE(e.ReadMove().move);
        e.Send(end);
        EXPECT_EQ(e.WaitExit(), 0);
        const std::optional<std::string> extra = e.ReadLine(1000);
        EXPECT_FALSE(extra) << "END wrote " << *extra;
    }
}

TEST(ProtocolExit, ClosedInputExitsWithStatusZero) {
    struct Case {
        const char* name;
        const char* input;
        bool move;  // a move request was in flight: its move line still comes
    };
    const Case cases[] = {
        {"before any command", "", false},
        {"when idle", "START 15\n", false},
        {"right after BEGIN", "START 15\nBEGIN\n", true},
        {"right after TURN", "START 15\nTURN 7,7\nYXSTOP\n", true},
        {"inside a BOARD list", "START 15\nBOARD\n7,7,1\n", false},
        {"after a line without its line feed", "START 15\nINFO rule 1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineProcess e;
        ASSERT_EQ(e.ReadLine(), std::optional<std::string>(kReadyLine));
        ASSERT_TRUE(e.SendRaw(c.input));
        e.CloseInput();
        EXPECT_EQ(e.WaitExit(), 0);
        std::vector<std::string> lines;
        while (std::optional<std::string> line = e.ReadLine(1000)) lines.push_back(*line);
        bool gotMove = false;
        for (const std::string& l : lines) gotMove = gotMove || quillmoor_test::ParseMoveLine(l);
        EXPECT_EQ(gotMove, c.move);
    }
}

}  // namespace

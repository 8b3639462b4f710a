// SWAP2BOARD end to end: the opener, the three answers to three stones, the colour choice after
// five, the game that goes on after each answer, and the refused inputs. The searches run under
// INFO max_node, so each answer is the same every run.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/engine_process.h"

namespace {

using quillmoor_test::Cell;
using quillmoor_test::EngineProcess;
using quillmoor_test::MoveReply;
using quillmoor_test::ParseMoveLine;

constexpr int kBlack = 1, kWhite = 2;

// The cells of an answer "x,y x,y ..." (one blank between them); nullopt for anything else.
std::optional<std::vector<Cell>> ParseCells(const std::string& line) {
    std::vector<Cell> cells;
    std::istringstream words(line);
    std::string word;
    while (std::getline(words, word, ' ')) {
        const std::optional<Cell> c = ParseMoveLine(word);
        if (!c) return std::nullopt;
        cells.push_back(*c);
    }
    if (cells.empty()) return std::nullopt;
    return cells;
}

// The manager's board, with colours, to judge legality and fives (five or more wins).
class Referee {
  public:
    explicit Referee(int size) : size_(size), cells_(size * size, 0) {}

    bool Empty(Cell c) const {
        return c.x >= 0 && c.y >= 0 && c.x < size_ && c.y < size_ && cells_[c.x + size_ * c.y] == 0;
    }
    void Place(Cell c, int colour) { cells_[c.x + size_ * c.y] = colour; }
    int At(int x, int y) const {
        return x >= 0 && y >= 0 && x < size_ && y < size_ ? cells_[x + size_ * y] : -1;
    }
    bool Five(Cell c) const {
        const int who = At(c.x, c.y);
        for (auto [dx, dy] : {std::pair{1, 0}, {0, 1}, {1, 1}, {1, -1}}) {
            int run = 1;
            for (int s : {1, -1})
                for (int k = 1; At(c.x + s * k * dx, c.y + s * k * dy) == who; ++k) ++run;
            if (run >= 5) return true;
        }
        return false;
    }

  private:
    int size_;
    std::vector<int> cells_;
};

struct Answer {
    std::string line;  // the first line that is not a MESSAGE line
    std::vector<std::string> messages;
};

class Swap2Test : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(engine.started()) << "cannot start the engine";
        ASSERT_EQ(engine.ReadLine(),
                  std::optional<std::string>("MESSAGE Quillmoor 5.0.11 is ready."));
        NewGame(15);
        ASSERT_TRUE(engine.Send("INFO timeout_turn 20000"));
        ASSERT_TRUE(engine.Send("INFO max_node 20000"));
    }

    void NewGame(int size) {
        ASSERT_TRUE(engine.Send("START " + std::to_string(size)));
        ASSERT_EQ(engine.ReadLine(), std::optional<std::string>("OK"));
    }

    Answer ReadAnswer() {
        Answer a;
        for (;;) {
            const std::optional<std::string> line = engine.ReadLine();
            if (!line) {
                ADD_FAILURE() << "no answer";
                return {"<none>", a.messages};
            }
            if (line->rfind("MESSAGE", 0) != 0) {
                a.line = *line;
                return a;
            }
            a.messages.push_back(*line);
        }
    }

    // Sends SWAP2BOARD with the stones (in the order played) and reads the answer.
    Answer Swap2(const std::vector<Cell>& stones) {
        std::string request = "SWAP2BOARD\n";
        for (const Cell& c : stones)
            request += std::to_string(c.x) + "," + std::to_string(c.y) + "\n";
        EXPECT_TRUE(engine.SendRaw(request + "DONE\n"));
        return ReadAnswer();
    }

    // Puts the stones of an opening on the referee's board, Black first.
    static Referee Opening(int size, const std::vector<Cell>& stones) {
        Referee r(size);
        for (size_t i = 0; i < stones.size(); ++i) r.Place(stones[i], i % 2 == 0 ? kBlack : kWhite);
        return r;
    }

    // The game goes on with the engine playing `colour`: the manager answers every engine move
    // with the next free cell of `passive` (far from the stones) until the engine makes five.
    // The engine must get there within `maxMoves` moves, announcing its forced win on the way,
    // which it can only do with the game record that its answer implied. `request` is the first
    // request (a TURN of the manager's or a BEGIN).
    void EngineWinsAs(int colour, Referee& ref, std::string request, int maxMoves = 6) {
        const std::vector<Cell> passive = {{0, 14}, {14, 14}, {14, 0},  {0, 13}, {13, 0},
                                           {1, 14}, {14, 13}, {13, 14}, {0, 12}, {12, 0}};
        size_t next = 0;
        bool announced = false;
        for (int move = 0; move < maxMoves; ++move) {
            ASSERT_TRUE(engine.Send(request));
            const MoveReply reply = engine.ReadMove();
            ASSERT_TRUE(reply.move) << request << ": " << reply.Describe();
            ASSERT_TRUE(ref.Empty(*reply.move))
                << "illegal move " << reply.move->x << "," << reply.move->y;
            for (const std::string& m : reply.messages) announced |= m == "MESSAGE Here it is!";
            ref.Place(*reply.move, colour);
            if (ref.Five(*reply.move)) {
                EXPECT_TRUE(announced) << "a five without a forced win announced";
                return;
            }
            while (!ref.Empty(passive[next])) ++next;
            const Cell mine = passive[next];
            ref.Place(mine, colour == kBlack ? kWhite : kBlack);
            request = "TURN " + std::to_string(mine.x) + "," + std::to_string(mine.y);
        }
        FAIL() << "no five for the engine's colour within " << maxMoves << " moves";
    }

    EngineProcess engine;
};

// The engine opens with three stones near the centre, Black, White, Black; the opponent stays
// White and plays the fourth, and the engine goes on as Black.
TEST_F(Swap2Test, OpenerPlacesThreeStonesNearTheCentreAndPlaysBlackAfterThem) {
    for (int size : {15, 20, 5}) {
        SCOPED_TRACE("size " + std::to_string(size));
        NewGame(size);
        const Answer a = Swap2({});
        const auto cells = ParseCells(a.line);
        ASSERT_TRUE(cells) << a.line;
        ASSERT_EQ(cells->size(), 3u) << a.line;
        Referee ref(size);
        for (size_t i = 0; i < 3; ++i) {
            const Cell c = (*cells)[i];
            EXPECT_TRUE(ref.Empty(c)) << a.line;
            EXPECT_LE(std::abs(c.x - size / 2), 3) << a.line;
            EXPECT_LE(std::abs(c.y - size / 2), 3) << a.line;
            ref.Place(c, i % 2 == 0 ? kBlack : kWhite);
        }
        if (size == 15) {
            ref.Place({0, 0}, kWhite);
            EngineWinsAs(kBlack, ref, "TURN 0,0", 12);
        }
    }
}

// The three answers to an opening, each followed by the game it implies: after SWAP the engine
// is Black and the manager plays White's fourth; after one move the engine is White with its
// fourth stone on the board; after two moves the manager takes White and plays the sixth.
TEST_F(Swap2Test, AnswersThreeStonesBySwapOneMoveOrTwoMoves) {
    const struct {
        const char* name;
        std::vector<Cell> stones;
        size_t cells;  // 0 for SWAP
    } cases[] = {
        {"White far away: clearly lost", {{7, 7}, {0, 0}, {8, 8}}, 0},
        {"Black's stones far apart: White fine", {{0, 0}, {7, 7}, {14, 14}}, 1},
        {"Black somewhat better", {{7, 7}, {10, 10}, {8, 7}}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NewGame(15);
        const Answer a = Swap2(c.stones);
        Referee ref = Opening(15, c.stones);
        if (c.cells == 0) {
            ASSERT_EQ(a.line, "SWAP");
            ref.Place({14, 7}, kWhite);
            EngineWinsAs(kBlack, ref, "TURN 14,7");
            continue;
        }
        const auto cells = ParseCells(a.line);
        ASSERT_TRUE(cells) << a.line;
        ASSERT_EQ(cells->size(), c.cells) << a.line;
        for (size_t i = 0; i < cells->size(); ++i) {
            ASSERT_TRUE(ref.Empty((*cells)[i])) << a.line;
            ref.Place((*cells)[i], i == 0 ? kWhite : kBlack);
        }
        if (c.cells == 1) {
            ref.Place({14, 7}, kBlack);
            EngineWinsAs(kWhite, ref, "TURN 14,7", 8);
        } else {
            ref.Place({14, 7}, kWhite);
            EngineWinsAs(kBlack, ref, "TURN 14,7");
        }
    }
}

// After two moves the opponent may take Black instead: the next request is then a BEGIN, and
// the engine plays White's sixth stone on a free cell.
TEST_F(Swap2Test, AfterTwoMovesBeginMakesTheEnginePlayTheSixthStone) {
    const std::vector<Cell> stones = {{7, 7}, {10, 10}, {8, 7}};
    const Answer a = Swap2(stones);
    const auto cells = ParseCells(a.line);
    ASSERT_TRUE(cells && cells->size() == 2) << a.line;
    Referee ref = Opening(15, stones);
    ref.Place((*cells)[0], kWhite);
    ref.Place((*cells)[1], kBlack);
    ASSERT_TRUE(engine.Send("BEGIN"));
    const MoveReply sixth = engine.ReadMove();
    ASSERT_TRUE(sixth.move) << sixth.Describe();
    EXPECT_TRUE(ref.Empty(*sixth.move));
}

// After five stones the engine takes the better colour: Black facing an open three, White when
// Black's stones are scattered; the game goes on from there.
TEST_F(Swap2Test, ChoosesItsColourAfterFiveStones) {
    {
        SCOPED_TRACE("Black has an open three");
        const std::vector<Cell> stones = {{6, 7}, {0, 0}, {7, 7}, {14, 14}, {8, 7}};
        const Answer a = Swap2(stones);
        ASSERT_EQ(a.line, "SWAP");
        Referee ref = Opening(15, stones);
        ref.Place({0, 7}, kWhite);
        EngineWinsAs(kBlack, ref, "TURN 0,7", 3);
    }
    {
        SCOPED_TRACE("White's two against scattered Black stones");
        NewGame(15);
        const std::vector<Cell> stones = {{0, 0}, {7, 7}, {14, 0}, {8, 7}, {0, 14}};
        const Answer a = Swap2(stones);
        const std::optional<Cell> sixth = ParseMoveLine(a.line);
        ASSERT_TRUE(sixth) << a.line;
        Referee ref = Opening(15, stones);
        ASSERT_TRUE(ref.Empty(*sixth));
        ref.Place(*sixth, kWhite);
        ref.Place({14, 14}, kBlack);
        EngineWinsAs(kWhite, ref, "TURN 14,14");
    }
}

// Exact five: the same protocol; a 3-stone opening is answered with one of the three forms.
TEST_F(Swap2Test, WorksUnderExactFive) {
    ASSERT_TRUE(engine.Send("INFO rule 1"));
    const Answer opener = Swap2({});
    const auto cells = ParseCells(opener.line);
    ASSERT_TRUE(cells && cells->size() == 3) << opener.line;
    const Answer answer = Swap2(*cells);
    const auto reply = ParseCells(answer.line);
    EXPECT_TRUE(answer.line == "SWAP" || (reply && reply->size() <= 2)) << answer.line;
}

// Refused inputs: one ERROR line each, no move, and the game record stays as it was. The record
// holds an open four of the engine's (Black) before them; the engine completes it afterwards.
TEST_F(Swap2Test, BadInputIsRefusedAndLeavesTheRecord) {
    const std::string board = "BOARD\n6,7,1\n0,0,2\n7,7,1\n14,14,2\n8,7,1\n0,14,2\nDONE\n";
    ASSERT_TRUE(engine.SendRaw(board));
    const MoveReply four = engine.ReadMove();
    ASSERT_TRUE(four.move) << four.Describe();
    Referee ref(15);
    for (Cell c : {Cell{6, 7}, Cell{7, 7}, Cell{8, 7}, *four.move}) ref.Place(c, kBlack);
    for (Cell c : {Cell{0, 0}, Cell{14, 14}, Cell{0, 14}}) ref.Place(c, kWhite);

    const struct {
        const char* lines;
        const char* error;
    } cases[] = {
        {"7,7\n8,8\n", "ERROR Swap2 error: 2 stones; 0, 3 or 5 are needed."},
        {"7,7\n", "ERROR Swap2 error: 1 stones; 0, 3 or 5 are needed."},
        {"1,1\n2,2\n3,3\n4,4\n", "ERROR Swap2 error: 4 stones; 0, 3 or 5 are needed."},
        {"1,1\n2,2\n3,3\n4,4\n5,5\n6,6\n", "ERROR Swap2 error: 6 stones; 0, 3 or 5 are needed."},
        {"7,7\n15,7\n8,8\n", "ERROR Swap2 error: stone 15,7 is off the board."},
        {"7,7\n8,8\n-1,3\n", "ERROR Swap2 error: stone -1,3 is off the board."},
        {"7,7\n8,8\n7,7\n", "ERROR Swap2 error: cell 7,7 is given twice."},
        {"7,7\nseven\n8,8\n", "ERROR Swap2 error: a stone line is not x,y."},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(engine.SendRaw(std::string("SWAP2BOARD\n") + c.lines + "DONE\n"));
        EXPECT_EQ(engine.ReadLine(), std::optional<std::string>(c.error)) << c.lines;
        EXPECT_TRUE(engine.ExpectNoOutput()) << c.lines;
    }
    ASSERT_TRUE(engine.Send("INFO rule 4"));
    ASSERT_TRUE(engine.SendRaw("SWAP2BOARD\nDONE\n"));
    EXPECT_EQ(engine.ReadLine(),
              std::optional<std::string>("ERROR Swap2 error: swap2 is not played under renju."));
    EXPECT_TRUE(engine.ExpectNoOutput());
    ASSERT_TRUE(engine.Send("INFO rule 0"));

    ref.Place({14, 0}, kWhite);
    EngineWinsAs(kBlack, ref, "TURN 14,0", 1);
}

TEST(Swap2Session, RefusedBeforeStart) {
    EngineProcess engine;
    ASSERT_TRUE(engine.started());
    ASSERT_TRUE(engine.ReadLine());
    ASSERT_TRUE(engine.SendRaw("SWAP2BOARD\nDONE\n"));
    EXPECT_EQ(engine.ReadLine(),
              std::optional<std::string>("ERROR Swap2 error: no board; START comes first."));
    EXPECT_TRUE(engine.Send("END"));
    EXPECT_EQ(engine.WaitExit(), 0);
}

// While a move is computed, SWAP2BOARD and its stone lines are dropped like any other command.
TEST_F(Swap2Test, DroppedWhileTheEngineThinks) {
    ASSERT_TRUE(engine.Send("INFO max_node 0"));
    ASSERT_TRUE(engine.Send("INFO timeout_turn 3000"));
    ASSERT_TRUE(engine.SendRaw("TURN 7,7\nSWAP2BOARD\n6,6\n8,8\n9,9\nDONE\nYXSTOP\n"));
    const MoveReply reply = engine.ReadMove();
    ASSERT_TRUE(reply.move) << reply.Describe();
    EXPECT_TRUE(engine.ExpectNoOutput(500)) << "an answer to the dropped SWAP2BOARD";
    // The record holds the two moves only: the engine's next move is on neither.
    Referee ref(15);
    ref.Place({7, 7}, kBlack);
    ref.Place(*reply.move, kWhite);
    ref.Place({3, 3}, kBlack);
    ASSERT_TRUE(engine.Send("INFO max_node 20000"));
    ASSERT_TRUE(engine.Send("TURN 3,3"));
    const MoveReply next = engine.ReadMove();
    ASSERT_TRUE(next.move) << next.Describe();
    EXPECT_TRUE(ref.Empty(*next.move)) << next.move->x << "," << next.move->y;
}

}  // namespace

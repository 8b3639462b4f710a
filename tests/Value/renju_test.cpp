// The exact renju foul test for Black and its per-line pieces.
#include "Value/renju.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Value/threat_points.h"
#include "board_text.h"

namespace {

// A four-view board from a text board in which '*' marks the cell under test; the '*' cell
// holds `atStar` ('.', 'X' or 'O'). Sets windowSize.
struct FoulBoard {
    LineBoard views{};
    int sx = -1, sy = -1;

    // Takes the rows by value because the '*' is overwritten before the board is built. Without a
    // '*', sx and sy stay -1, and then only Foul(x, y) may be called.
    explicit FoulBoard(std::vector<std::string> rows, char atStar = '.') {
        for (size_t y = 0; y < rows.size(); ++y) {
            const size_t x = rows[y].find('*');
            if (x == std::string::npos) continue;
            sx = static_cast<int>(x), sy = static_cast<int>(y);
            rows[y][x] = atStar;
        }
        // BoardFromText sets windowSize to the number of rows, and BuildLineBoard needs that
        // value.
        const BoardRecord record = BoardFromText(rows);
        BuildLineBoard(record.cells, windowSize, views);
    }

    // RenjuFoul on (x, y), checking that all four views come back as they were.
    int32_t Foul(int x, int y) {
        LineBoard before;
        std::copy(std::begin(views), std::end(views), before);
        const int32_t code = RenjuFoul(views, x, y);
        // A fatal assertion returns without a value and would not compile in a function that
        // returns the code. This one records the failure and still hands the code back.
        EXPECT_TRUE(std::equal(std::begin(views), std::end(views), before))
            << "board changed by RenjuFoul at " << x << "," << y;
        return code;
    }
    int32_t Foul() { return Foul(sx, sy); }
};

// An 11x11 board with one line of shape on row 5.
std::vector<std::string> RowBoard(const std::string& row) {
    // The board is square only if row has 11 characters, since windowSize comes from the row
    // count. A '*' in row ends up at y = 5.
    std::vector<std::string> rows(11, std::string(11, '.'));
    rows[5] = row;
    return rows;
}

struct FoulCase {
    const char* name;
    std::vector<std::string> rows;
    int32_t expected;
};

// A three counts only if its key point can be played. With .XXX on row 4, the column three (5, 3),
// (5, 5), (5, 6) has the key point (5, 4). A stone there makes a column four y = 3..6 and a row
// four x = 1, 2, 3, 5, so the column three drops out and the row three alone is no foul. With row
// 4 empty, the same shape is a double three.
const std::vector<FoulCase>& FoulCases() {
    // The mixed shapes fix the order of the verdicts. In the first case (5, 5) completes the row
    // five x = 1..5, which outweighs the column four y = 2..5 and the split diagonal four (1, 9),
    // (2, 8), (3, 7), (5, 5). Without the stone at (1, 5) those are three fours and
    // DoubleFourFoul. A five also outweighs a six, while a six with two fours reports
    // DoubleFourFoul, not OverlineFoul.
    static const std::vector<FoulCase> cases = {
        {"row five beside a column four and a diagonal four",
         {
             "...........",
             "...........",
             ".....X.....",
             ".....X.....",
             ".....X.....",
             ".XXXX*.....",
             "...........",
             "...X.......",
             "..X........",
             ".X.........",
             "...........",
         },
         NoFoul},
        {"the same without the five: three fours",
         {
             "...........",
             "...........",
             ".....X.....",
             ".....X.....",
             ".....X.....",
             "..XXX*.....",
             "...........",
             "...X.......",
             "..X........",
             ".X.........",
             "...........",
         },
         DoubleFourFoul},
        {"row five beside a column six",
         {
             "...........",
             "...........",
             ".....X.....",
             ".....X.....",
             ".....X.....",
             ".XXXX*.....",
             ".....X.....",
             ".....X.....",
             "...........",
             "...........",
             "...........",
         },
         NoFoul},
        {"the same without the five: one four and a six",
         {
             "...........",
             "...........",
             ".....X.....",
             ".....X.....",
             ".....X.....",
             "..XXX*.....",
             ".....X.....",
             ".....X.....",
             "...........",
             "...........",
             "...........",
         },
         OverlineFoul},
        {"six alone", RowBoard("..XXX*XX..."), OverlineFoul},
        {"seven alone", RowBoard(".XXX*XXX..."), OverlineFoul},
        {"five alone", RowBoard("..XX*XX...."), NoFoul},
        {"six with a column four and a diagonal four",
         {
             "...........",
             "...........",
             ".....X.....",
             ".....X.....",
             ".....X.....",
             "..XXX*XX...",
             "....X......",
             "...X.......",
             "..X........",
             "...........",
             "...........",
         },
         DoubleFourFoul},
        // Two fours in one line.
        {"X.XXX.X, middle stone", RowBoard(".X.X*X.X..."), DoubleFourFoul},
        {"X.XXX.X, first of the middle three", RowBoard(".X.*XX.X..."), DoubleFourFoul},
        {"X.XXX.X, last of the middle three", RowBoard(".X.XX*.X..."), DoubleFourFoul},
        {"X.XXX.X, outer stone: one four", RowBoard(".*.XXX.X..."), NoFoul},
        {"XX.XX.XX, middle pair", RowBoard("XX.X*.XX..."), DoubleFourFoul},
        {"XX.XX.XX, outer pair: one four", RowBoard("X*.XX.XX..."), NoFoul},
        {"XXX.X.XXX, centre", RowBoard("XXX.*.XXX.."), DoubleFourFoul},
        {"XXX.X.XXX, outer: one four", RowBoard("XX*.X.XXX.."), NoFoul},
        {"X.XXX.XX: the right four would make six", RowBoard(".X.X*X.XX.."), NoFoul},
        {"one straight four", RowBoard("...XX*X...."), NoFoul},
        // Threes.
        {"two open threes crossing",
         {
             "...........",
             "...........",
             "...........",
             "...........",
             ".....X.....",
             "....X*X....",
             ".....X.....",
             "...........",
             "...........",
             "...........",
             "...........",
         },
         DoubleThreeFoul},
        {"a split three whose only key point is a double four",
         {
             "...........",
             "...........",
             "...........",
             ".....X.....",
             ".XXX.......",
             "....X*X....",
             ".....X.....",
             "...........",
             "...........",
             "...........",
             "...........",
         },
         NoFoul},
        {"the same split three with a free key point",
         {
             "...........",
             "...........",
             "...........",
             ".....X.....",
             "...........",
             "....X*X....",
             ".....X.....",
             "...........",
             "...........",
             "...........",
             "...........",
         },
         DoubleThreeFoul},
        {"a split three whose only key point completes a five",
         {
             "...........",
             "...........",
             "...........",
             ".....X.....",
             ".XXXX......",
             "....X*X....",
             ".....X.....",
             "...........",
             "...........",
             "...........",
             "...........",
         },
         NoFoul},
        // (5, 7), tried first, is a double four; (5, 3) still makes the column three real.
        {"a three whose first key point is a foul and second is free",
         {
             "...........",
             "...........",
             "...........",
             "...........",
             ".....X.....",
             "....X*X....",
             ".....X.....",
             ".XXX.......",
             "...........",
             "...........",
             "...........",
         },
         DoubleThreeFoul},
        {"a three blocked at one end is no three",
         {
             "...........",
             "...........",
             "...........",
             ".....O.....",
             ".....X.....",
             "....X*X....",
             ".....X.....",
             "...........",
             "...........",
             "...........",
             "...........",
         },
         NoFoul},
    };
    return cases;
}

const FoulCase& CaseNamed(const std::string& name) {
    for (const FoulCase& c : FoulCases())
        if (name == c.name) return c;
    // Marks the test as failed but does not leave the function, which must still return a
    // reference. Results computed from the returned case then mean nothing.
    ADD_FAILURE() << "no case " << name;
    return FoulCases().front();
}

// Gives each test renju on and exact five off, whatever was set before. Two steps undo this:
// TearDown puts windowSize back, then the destructor of guard restores settings.
class RenjuTest : public ::testing::Test {
  protected:
    void SetUp() override {
        savedWindow = windowSize;
        settings.exactFiveRule = 0;
        settings.renjuRule = 1;
    }
    void TearDown() override { windowSize = savedWindow; }
    // Built with the fixture, before SetUp runs, so it saves the incoming settings and not the
    // ones SetUp writes. It does not cover windowSize, hence savedWindow.
    SettingsGuard guard;
    int32_t savedWindow = 0;
};

}  // namespace

TEST_F(RenjuTest, FoulCodesForAMoveAndForAStoneInPlace) {
    for (const FoulCase& c : FoulCases()) {
        SCOPED_TRACE(c.name);
        FoulBoard empty(c.rows);
        // Foul() would otherwise pass -1 for both coordinates. The fatal form ends the whole test,
        // so later cases do not run.
        ASSERT_GE(empty.sx, 0);
        EXPECT_EQ(empty.Foul(), c.expected) << "move on the empty cell";
        FoulBoard black(c.rows, 'X');
        EXPECT_EQ(black.Foul(), c.expected) << "Black stone already on the cell";
        FoulBoard white(c.rows, 'O');
        EXPECT_EQ(white.Foul(), NoFoul) << "White stone on the cell";
    }
}

TEST_F(RenjuTest, NothingIsAFoulWithRenjuOff) {
    for (int exact = 0; exact <= 1; ++exact) {
        settings.renjuRule = 0;
        settings.exactFiveRule = exact;
        for (const FoulCase& c : FoulCases()) {
            SCOPED_TRACE(c.name);
            FoulBoard b(c.rows);
            // Asks about each cell, stones included, not just '*'. The bound is right because
            // constructing b has just set windowSize.
            for (int x = 0; x < windowSize; ++x)
                for (int y = 0; y < windowSize; ++y)
                    ASSERT_EQ(b.Foul(x, y), NoFoul) << x << "," << y;
        }
    }
}

TEST_F(RenjuTest, KeyPointOfTheFirstChoiceIsItselfAFoul) {
    // With the move in place, the column three's first key point (5, 7) makes a double four.
    FoulBoard b(CaseNamed("a three whose first key point is a foul and second is free").rows, 'X');
    ASSERT_EQ(b.sx, 5);
    // The stone joins column y = 4..7 and, on row 7, x = 1, 2, 3, 5 with a gap at 4: two fours.
    EXPECT_EQ(b.Foul(5, 7), DoubleFourFoul);
    // Column y = 3..6 becomes a single four with (5, 2) and (5, 7) both empty, so the three keeps
    // a legal way to a straight four.
    EXPECT_EQ(b.Foul(5, 3), NoFoul);
}

// Several boards are alive at once, which works because each constructor sets the shared
// windowSize to the same 11. In the second row the move only reaches four, x = 2..5; in the third
// it makes exactly five, x = 1..5.
TEST_F(RenjuTest, FiveAfterMove) {
    FoulBoard b(RowBoard("..XXX*XX..."));
    EXPECT_EQ(FiveAfterMove(b.views, 5, 5), 0) << "six is not a five for Black";
    FoulBoard five(RowBoard("..XX*X....."));
    EXPECT_EQ(FiveAfterMove(five.views, 4, 5), 0);
    FoulBoard four(RowBoard(".XXX*X....."));
    LineBoard before;
    std::copy(std::begin(four.views), std::end(four.views), before);
    EXPECT_EQ(FiveAfterMove(four.views, 4, 5), 1);
    EXPECT_TRUE(std::equal(std::begin(four.views), std::end(four.views), before));
    FoulBoard inPlace(RowBoard(".XXX*X....."), 'X');
    EXPECT_EQ(FiveAfterMove(inPlace.views, 4, 5), 1);
}

namespace {

// p counts characters of line from 0. TextLine stores character i in cells[i + 2], behind two
// walls, but the functions take p without that shift.
struct LineCase {
    const char* line;
    int p;
    int32_t expected;
};

}  // namespace

// Any stone of the run may be asked about: 2 and 6 are the two ends of ..XXXXX.. and both give 1.
// Gaps are not filled, so ..XXXX.X. at 3 is a run of four and gives 0.
TEST_F(RenjuTest, LineFiveAndOverline) {
    const LineCase fives[] = {
        {"..XXXXX..", 2, 1}, {"..XXXXX..", 6, 1}, {"XXXXX....", 0, 1},
        {"..XXXXXX.", 4, 0}, {"..XXXX.X.", 3, 0}, {"..XXXX...", 3, 0},
        {"..OOOOOO.", 4, 1}, {"..OOOOO..", 4, 1}, {"..XXXXX..", 0, 0},  // empty cell
    };
    for (const LineCase& c : fives) {
        // Constructing the line also sets windowSize to its length, so it comes before the call.
        const TextLine line(c.line);
        EXPECT_EQ(LineFive(line.cells, c.p), c.expected) << c.line << " at " << c.p;
    }
    const LineCase overlines[] = {
        {"..XXXXXX.", 2, 1}, {"..XXXXXX.", 7, 1}, {"XXXXXXXXX", 4, 1},
        {"..XXXXX..", 4, 0}, {"..XXX.XX.", 3, 0}, {"..OOOOOO.", 4, 0},
    };
    for (const LineCase& c : overlines) {
        const TextLine line(c.line);
        EXPECT_EQ(LineOverline(line.cells, c.p), c.expected) << c.line << " at " << c.p;
    }
    // The rules change from here on, so these checks follow the tables, which need the values from
    // SetUp. exactFiveRule is still 0 at this point.
    settings.renjuRule = 0;
    const TextLine six("..XXXXXX.");
    EXPECT_EQ(LineOverline(six.cells, 4), 0) << "no overline rule without renju";
    EXPECT_EQ(LineFive(six.cells, 4), 1) << "six wins for Black without renju";
    settings.exactFiveRule = 1;
    const TextLine whiteSix("..OOOOOO.");
    EXPECT_EQ(LineFive(whiteSix.cells, 4), 0) << "exact rule: six is no five for White";
}

// Counts fours, not the points that complete them: ..XXXX... can be completed at 1 or 6 and still
// gives 1. X.XXX.X.. at 3 gives 2, because filling 1 makes a five at 0..4 and filling 5 makes one
// at 2..6; the stone at 0 belongs only to the first. OXXXX.X.. gives 0, since filling 5 would join
// 1..6 into a six.
TEST_F(RenjuTest, LineFourCount) {
    const LineCase cases[] = {
        {"..XXXX...", 3, 1}, {"OXXXX....", 1, 1}, {".XXXXO...", 4, 1}, {"..XX.XX..", 2, 1},
        {"X.XXX.X..", 3, 2}, {"X.XXX.X..", 2, 2}, {"X.XXX.X..", 4, 2}, {"X.XXX.X..", 0, 1},
        {"X.XXX.X..", 6, 1}, {"XX.XX.XX.", 3, 2}, {"XX.XX.XX.", 4, 2}, {"XX.XX.XX.", 1, 1},
        {"XXX.X.XXX", 4, 2}, {"XXX.X.XXX", 2, 1}, {"XXX.X.XXX", 6, 1}, {"X.XXX.XX.", 3, 1},
        {"OXXXX.X..", 2, 0}, {"X.XXXXO..", 3, 0}, {"..XXXXX..", 4, 0}, {"..XXX....", 3, 0},
        {"..OOOO...", 3, 0}, {"XXXX.XXXX", 2, 0},
    };
    for (const LineCase& c : cases) {
        const TextLine line(c.line);
        EXPECT_EQ(LineFourCount(line.cells, c.p), c.expected) << c.line << " at " << c.p;
    }
}

// A key point turns the three into four in a row with an empty cell at both ends. For ...XXX... a
// stone on 6 fills 3..6 between empty 2 and 7, and a stone on 2 fills 2..5 between empty 1 and 6;
// the higher index is listed first. Only one line is passed in, so a foul at the key point through
// another direction cannot show here.
TEST_F(RenjuTest, LineThreeKeyPoints) {
    const LineCase cases[] = {
        {"...XXX...", 4, TwoPoints(6, 2)},  // both ends make a straight four
        {"..XXX....", 3, TwoPoints(5, 1)},
        {"O.XXX....", 3, OnePoint(5)},  // .XXXX. only on the right
        {".XXX.....", 2, OnePoint(4)},  // the wall leaves no room on the left
        {"...XXX.O.", 4, OnePoint(2)},
        {"..X.XX...", 2, OnePoint(3)},
        {"..XX.X...", 5, OnePoint(4)},
        {"X.X.XX...", 4, 0},  // filling the gap would make X.XXXX
        {"..X.XX.X.", 4, 0},  // and here XXXX.X
        {"X.XXX....", 3, 0},  // a four, not a three
        {".OXXX.O..", 3, 0},  // no straight four possible
        {"..XXX.X..", 3, 0},  // XXX.X is a four, not a three
        {"...XX.X..", 3, OnePoint(5)},
        {"..OOO....", 3, 0},  // White
        {"...XX....", 3, 0},
    };
    for (const LineCase& c : cases) {
        const TextLine line(c.line);
        EXPECT_EQ(LineThreeKeyPoints(line.cells, c.p), c.expected) << c.line << " at " << c.p;
    }
}

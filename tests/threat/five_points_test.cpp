// Five points of a stone and of a side, and open fours, as the threat search asks for them.
#include "threat/five_points.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Value/pattern_cache.h"
#include "board_text.h"

namespace {

// A four-view board built from a text board; sets windowSize.
struct TextBoard {
    LineBoard views{};
    explicit TextBoard(const std::vector<std::string>& rows) {
        const BoardRecord record = BoardFromText(rows);
        BuildLineBoard(record.cells, windowSize, views);
    }
};

int Move(int x, int y) {
    return x + windowSize * y;
}

class FivePointsTest : public ::testing::Test {
  protected:
    void SetUp() override { savedWindow = windowSize; }
    void TearDown() override { windowSize = savedWindow; }
    SettingsGuard guard;
    int32_t savedWindow = 0;
};

}  // namespace

TEST_F(FivePointsTest, NoFourMeansNoFivePoint) {
    UseRule(Rule::kFree);
    const TextBoard b({
        "...........",
        "...........",
        "..XXX......",
        "...........",
        ".....O.....",
        ".....O.....",
        ".....O.....",
        ".....X.....",
        "...........",
        "...........",
        "...........",
    });
    EXPECT_EQ(FivePointsOfSide(b.views, Black), 0);
    EXPECT_EQ(FivePointsOfSide(b.views, White), 0);
    EXPECT_EQ(FivePointsOfStone(b.views, 3, 2), 0);
    EXPECT_EQ(FivePointsOfStone(b.views, 5, 5), 0);
}

TEST_F(FivePointsTest, OneFourGivesItsFivePointFromEveryStone) {
    UseRule(Rule::kFree);
    struct Case {
        std::vector<std::string> rows;
        int32_t side;
        int fx, fy;  // the five point
    } cases[] = {
        {{
             "...........",
             "...........",
             "...........",
             "...........",
             "...........",
             ".OXXXX.....",
             "...........",
             "...........",
             "...........",
             "...........",
             "...........",
         },
         Black,
         6,
         5},
        // A broken four has its five point in the gap, open ends or not.
        {{
             "...........",
             "......O....",
             "...........",
             "......O....",
             "......O....",
             "......O....",
             "...........",
             "...........",
             "...........",
             "...........",
             "...........",
         },
         White,
         6,
         2},
        // Anti-diagonal (x + y fixed), blocked at the top right.
        {{
             "...........",
             "...........",
             "........O..",
             ".......X...",
             "......X....",
             ".....X.....",
             "....X......",
             "...........",
             "...........",
             "...........",
             "...........",
         },
         Black,
         3,
         7},
        // Diagonal (x - y fixed), blocked at the bottom right, five point in the gap.
        {{
             "...........",
             "..O........",
             "...O.......",
             "...........",
             ".....O.....",
             "......O....",
             ".......X...",
             "...........",
             "...........",
             "...........",
             "...........",
         },
         White,
         4,
         3},
    };
    for (const Case& c : cases) {
        const TextBoard b(c.rows);
        SCOPED_TRACE(c.rows[static_cast<size_t>(c.fy)]);
        const int32_t expected = 65536 + Move(c.fx, c.fy);
        EXPECT_EQ(FivePointsOfSide(b.views, c.side), expected);
        int stones = 0;
        for (int x = 0; x < windowSize; ++x)
            for (int y = 0; y < windowSize; ++y)
                if (b.views[ViewElement(0, x, y, windowSize)] == c.side) {
                    ++stones;
                    EXPECT_EQ(FivePointsOfStone(b.views, x, y), expected) << x << "," << y;
                }
        EXPECT_EQ(stones, 4);
    }
}

TEST_F(FivePointsTest, OpenFourHasTwoFivePoints) {
    UseRule(Rule::kFree);
    const TextBoard b({
        "...........",
        "...........",
        "...........",
        "...........",
        "...........",
        "..XXXX.....",
        "...........",
        "...........",
        "...........",
        "...........",
        "...........",
    });
    const int32_t side = FivePointsOfSide(b.views, Black);
    EXPECT_GE(side, 16777216);
    const int32_t m = FivePointMove(side);
    EXPECT_TRUE(m == Move(1, 5) || m == Move(6, 5)) << m;
    const int32_t stone = FivePointsOfStone(b.views, 4, 5);
    EXPECT_GE(stone, 16777216);
    EXPECT_TRUE(FivePointMove(stone) == Move(1, 5) || FivePointMove(stone) == Move(6, 5));
}

TEST_F(FivePointsTest, TwoFoursReportTheFivePointMetSecond) {
    UseRule(Rule::kFree);
    // The scan runs x-major: the column four at x = 1 comes first, the row four (whose five
    // point (9, 0) has the smaller move index) second.
    const TextBoard b({
        "....OXXXX..",
        ".O.........",
        ".X.........",
        ".X.........",
        ".X.........",
        ".X.........",
        "...........",
        "...........",
        "...........",
        "...........",
        "...........",
    });
    EXPECT_EQ(FivePointsOfSide(b.views, Black), 16777216 + 65536 + Move(9, 0));
}

TEST_F(FivePointsTest, FoursSharingTheirFivePointCountOnce) {
    UseRule(Rule::kFree);
    const TextBoard b({
        "...........",
        ".....O.....",
        ".....X.....",
        ".....X.....",
        ".....X.....",
        ".....X.....",
        "OXXXX......",
        "...........",
        "...........",
        "...........",
        "...........",
    });
    // Column x = 5 and row y = 6 both end on (5, 6).
    EXPECT_EQ(FivePointsOfSide(b.views, Black), 65536 + Move(5, 6));
}

TEST_F(FivePointsTest, OneStoneInTwoFoursReportsTheFirstDirection) {
    UseRule(Rule::kFree);
    const TextBoard b({
        "...........",
        "...........",
        "...........",
        ".....X.....",
        ".....X.....",
        ".....X.....",
        ".OXXXX.....",
        ".....O.....",
        "...........",
        "...........",
        "...........",
    });
    // (5, 6) lies in the column four (direction 0, five point (5, 2)) and the row four
    // (direction 1, five point (6, 6)).
    EXPECT_EQ(FivePointsOfStone(b.views, 5, 6), 16777216 + Move(5, 2));
    EXPECT_EQ(FivePointsOfStone(b.views, 2, 6), 65536 + Move(6, 6));
    EXPECT_GE(FivePointsOfSide(b.views, Black), 16777216);
}

TEST_F(FivePointsTest, FourWhoseFivePointMakesSixDependsOnTheRule) {
    // Row 3 Black, row 7 the same shape in White.
    const TextBoard b({
        "...........",
        "...........",
        "...........",
        ".OXXXX.X...",
        "...........",
        "...........",
        "...........",
        ".XOOOO.O...",
        "...........",
        "...........",
        "...........",
    });
    struct Case {
        Rule rule;
        int32_t black, white;
    } cases[] = {
        {Rule::kFree, 65536 + Move(6, 3), 65536 + Move(6, 7)},
        {Rule::kRenju, 0, 65536 + Move(6, 7)},
        {Rule::kExact, 0, 0},
    };
    for (const Case& c : cases) {
        UseRule(c.rule);
        SCOPED_TRACE(RuleName(c.rule));
        EXPECT_EQ(FivePointsOfSide(b.views, Black), c.black);
        EXPECT_EQ(FivePointsOfSide(b.views, White), c.white);
        EXPECT_EQ(FivePointsOfStone(b.views, 7, 3), c.black);
        EXPECT_EQ(FivePointsOfStone(b.views, 2, 7), c.white);
    }
}

TEST_F(FivePointsTest, OpenFourAtOnBoards) {
    UseRule(Rule::kFree);
    const TextBoard b({
        "X..........",
        ".X.........",
        "..X........",
        "...X.......",
        "...........",
        "......O....",
        "......O....",
        "......O....",
        "......O....",
        "...........",
        ".XXXXO.....",
    });
    // Diagonal open four from (0, 0): the cell before it is off the board.
    EXPECT_FALSE(OpenFourAt(b.views, 1, 1));
    // Column x = 6 with both ends empty.
    for (int y = 5; y <= 8; ++y) EXPECT_TRUE(OpenFourAt(b.views, 6, y)) << y;
    // Row 10 blocked by White.
    EXPECT_FALSE(OpenFourAt(b.views, 2, 10));
    // Empty cells.
    EXPECT_FALSE(OpenFourAt(b.views, 6, 4));
    EXPECT_FALSE(OpenFourAt(b.views, 5, 5));

    const TextBoard open({
        "...........",
        "...........",
        "...........",
        "........X..",
        ".......X...",
        "......X....",
        ".....X.....",
        "...........",
        "...........",
        "...........",
        "...........",
    });
    EXPECT_TRUE(OpenFourAt(open.views, 6, 5));
    EXPECT_FALSE(OpenFourAt(open.views, 4, 7));
}

namespace {}  // namespace

TEST_F(FivePointsTest, LineOpenFourCases) {
    struct Case {
        const char* line;
        std::vector<int> positions;
        Rule rule;
        bool expected;
    } cases[] = {
        {"..XXXX....", {2, 3, 4, 5}, Rule::kFree, true},
        {"..XXXX....", {1, 6, 7}, Rule::kFree, false},  // empty cells
        // A wall right next to the four, at either end of the line or inside it.
        {"XXXX......", {0, 1, 2, 3}, Rule::kFree, false},
        {"......XXXX", {6, 9}, Rule::kFree, false},
        {"##XXXX....", {2, 5}, Rule::kFree, false},
        {".OOOO#....", {1, 4}, Rule::kFree, false},
        // One empty cell, then the wall: still open.
        {".XXXX.####", {1, 4}, Rule::kFree, true},
        {"..XXXXO...", {3}, Rule::kFree, false},
        {"..XX.XX...", {3, 5}, Rule::kFree, false},
        // A stone two beyond an end: six for Black under renju and for both under exact.
        {"..XXXX.X..", {3, 5}, Rule::kFree, true},
        {"..XXXX.X..", {3, 5}, Rule::kRenju, false},
        {"..XXXX.X..", {3, 5}, Rule::kExact, false},
        {"..OOOO.O..", {3, 5}, Rule::kRenju, true},
        {"..OOOO.O..", {3, 5}, Rule::kExact, false},
        {"X.XXXX....", {2, 5}, Rule::kRenju, false},
        {"O.XXXX.O..", {2, 5}, Rule::kRenju, true},
        // The lone stone beyond the gap lies in no four of its own.
        {"..XXXX.X..", {7}, Rule::kFree, false},
        // Five or six in a row is no open four.
        {"..XXXXX...", {3}, Rule::kFree, false},
    };
    for (const Case& c : cases) {
        UseRule(c.rule);
        const TextLine line(c.line);
        for (int j : c.positions)
            EXPECT_EQ(LineOpenFour(line.cells, j), c.expected)
                << c.line << " at " << j << " (" << RuleName(c.rule) << ")";
    }
}

// The threat search asks the pattern cache first whether a side has a five point at all, and
// only then tests its stones: the cache's five cells must be there exactly when the stones
// have five points. Random games under every rule, no five made, checked after every stone.
TEST_F(FivePointsTest, CacheFiveCellsExactlyWhenStonesHaveFivePoints) {
    std::mt19937 rng(4242);
    for (Rule rule : {Rule::kFree, Rule::kExact, Rule::kRenju})
        for (int n : {6, 15, 20}) {
            UseRule(rule);
            windowSize = n;
            SCOPED_TRACE(testing::Message() << RuleName(rule) << " n=" << n);
            BoardRecord board{};
            InvalidatePatterns(board);
            LineBoard views;
            int checked = 0, withFivePoints = 0;
            for (int tries = 0; tries < 4 * n * n && !HasFailure(); ++tries) {
                const int x = static_cast<int>(rng() % n), y = static_cast<int>(rng() % n);
                const int32_t side = board.SideToMove();
                if (board.at(x, y) != Empty ||
                    patterns.cellThreat[ColourIndex(side)][x][y] == kThreatFive)
                    continue;
                board.at(x, y) = side;
                ++board.stoneCount;
                UpdatePatterns(board);
                BuildLineBoard(board.cells, n, views);
                for (int32_t colour : {Black, White}) {
                    bool cacheFive = false;
                    for (int cx = 0; cx < n; ++cx)
                        for (int cy = 0; cy < n; ++cy)
                            cacheFive =
                                cacheFive ||
                                (board.at(cx, cy) == Empty &&
                                 patterns.cellThreat[ColourIndex(colour)][cx][cy] == kThreatFive);
                    const bool stonesFive = FivePointsOfSide(views, colour) != 0;
                    EXPECT_EQ(cacheFive, stonesFive)
                        << "colour " << colour << " after " << board.stoneCount << " stones";
                    ++checked;
                    withFivePoints += stonesFive;
                }
            }
            // The games reach fours often enough for the check to mean something.
            EXPECT_GT(withFivePoints, checked / 20) << checked;
        }
}

// The incremental per-cell pattern cache.
#include "Value/pattern_cache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "Value/line_pattern.h"
#include "protocol/settings.h"

namespace {

// Not a line pattern code (those use bits 0..3 and 16..19 only), but reads as class 0.
constexpr int32_t kPoison = 0x40000000;
constexpr int32_t kPoisonClass = -5;

using Cell = std::pair<int, int>;
using Entry = std::tuple<int, int, int>;  // x, y, direction

// Ray steps and their directions, as the direction table numbers lines.
constexpr int kRays[8][3] = {
    {0, 1, 0}, {0, -1, 0}, {1, 0, 1}, {-1, 0, 1}, {-1, 1, 2}, {1, -1, 2}, {1, 1, 3}, {-1, -1, 3},
};

class PatternCacheTest : public ::testing::Test {
  protected:
    void SetUp() override {
        savedSettings_ = settings;
        savedWindow_ = windowSize;
        std::memcpy(&savedPatterns_, &patterns, sizeof patterns);
    }
    void TearDown() override {
        settings = savedSettings_;
        windowSize = savedWindow_;
        std::memcpy(&patterns, &savedPatterns_, sizeof patterns);
    }
    static void UseRules(int exactFive, int renju) {
        settings.exactFiveRule = exactFive;
        settings.renjuRule = renju;
    }

  private:
    EngineSettings savedSettings_;
    int32_t savedWindow_ = 0;
    PatternState savedPatterns_;
};

BoardRecord BoardWith(const std::vector<Cell>& blacks, const std::vector<Cell>& whites = {}) {
    BoardRecord b{};
    for (auto [x, y] : blacks) b.at(x, y) = Black;
    for (auto [x, y] : whites) b.at(x, y) = White;
    b.stoneCount = static_cast<int32_t>(blacks.size() + whites.size());
    return b;
}

// Marks every cached value so that a later recomputation shows as a changed entry.
void PoisonCache() {
    for (auto& colour : patterns.linePattern)
        for (auto& column : colour)
            for (auto& cell : column)
                for (int32_t& code : cell) code = kPoison;
    for (int c = 0; c < 2; ++c)
        for (int x = 0; x < kMaxSide; ++x)
            for (int y = 0; y < kMaxSide; ++y)
                patterns.cellClass[c][x][y] = patterns.cellThreat[c][x][y] = kPoisonClass;
}

// The (cell, direction) entries recomputed since PoisonCache. Both colours' codes of an entry
// are written together, and a cell's class and threat whenever any of its directions is.
std::set<Entry> RecomputedEntries() {
    std::set<Entry> out;
    for (int x = 0; x < kMaxSide; ++x)
        for (int y = 0; y < kMaxSide; ++y) {
            bool any = false;
            for (int d = 0; d < 4; ++d) {
                const bool black = patterns.linePattern[0][x][y][d] != kPoison;
                const bool white = patterns.linePattern[1][x][y][d] != kPoison;
                EXPECT_EQ(black, white) << "(" << x << "," << y << ") d" << d;
                if (black) out.emplace(x, y, d), any = true;
            }
            for (int c = 0; c < 2; ++c) {
                EXPECT_EQ(patterns.cellClass[c][x][y] != kPoisonClass, any) << x << "," << y;
                EXPECT_EQ(patterns.cellThreat[c][x][y] != kPoisonClass, any) << x << "," << y;
            }
        }
    return out;
}

// Entries along the eight rays of (x, y) up to `reach` cells, on an empty n x n board.
std::set<Entry> RaysOnEmptyBoard(int x, int y, int reach, int n) {
    std::set<Entry> out;
    for (const auto& r : kRays)
        for (int k = 1; k <= reach; ++k) {
            const int cx = x + k * r[0], cy = y + k * r[1];
            if (cx < 0 || cx >= n || cy < 0 || cy >= n) break;
            out.emplace(cx, cy, r[2]);
        }
    return out;
}

}  // namespace

TEST_F(PatternCacheTest, OneStoneOnEmptyBoardRecomputesItsRaysUpToTheReach) {
    // A stone in the corner keeps only three of its rays on the board.
    struct Case {
        int exactFive, renju, x, y, reach, entries;
    } cases[] = {
        {0, 0, 7, 7, 4, 32}, {1, 0, 7, 7, 5, 40},  {0, 1, 7, 7, 5, 40},
        {0, 0, 0, 0, 4, 12}, {1, 0, 2, 13, 5, 22},
    };
    windowSize = 15;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "exactFive=" << c.exactFive << " renju=" << c.renju
                                        << " stone (" << c.x << "," << c.y << ")");
        UseRules(c.exactFive, c.renju);
        BoardRecord b = BoardWith({});
        InvalidatePatterns(b);
        PoisonCache();
        b.at(c.x, c.y) = Black;
        b.stoneCount = 1;
        UpdatePatterns(b);

        const std::set<Entry> got = RecomputedEntries();
        EXPECT_EQ(got.size(), static_cast<size_t>(c.entries));
        EXPECT_EQ(UpdateReach(), c.reach);
        EXPECT_EQ(got, RaysOnEmptyBoard(c.x, c.y, c.reach, 15));
        // One direction per cell, and the occupied cell itself is not recomputed.
        std::set<Cell> cells;
        for (auto [x, y, d] : got) cells.emplace(x, y);
        EXPECT_EQ(cells.size(), got.size());
        EXPECT_EQ(cells.count({c.x, c.y}), 0u);
        EXPECT_EQ(patterns.previousCells[c.x][c.y], Black);
    }
}

TEST_F(PatternCacheTest, RemovedStoneIsRecomputedInAllFourDirections) {
    windowSize = 15;
    UseRules(0, 0);
    BoardRecord b = BoardWith({{7, 7}});
    InvalidatePatterns(b);
    PoisonCache();
    b.at(7, 7) = Empty;
    b.stoneCount = 0;
    UpdatePatterns(b);

    std::set<Entry> want = RaysOnEmptyBoard(7, 7, 4, 15);
    for (int d = 0; d < 4; ++d) want.emplace(7, 7, d);
    EXPECT_EQ(RecomputedEntries(), want);
    EXPECT_EQ(patterns.previousCells[7][7], Empty);
}

// A walk flags the first cell whatever it holds, passes empty cells and stones of the first
// colour it meets, and ends before the first stone of the second colour.
TEST_F(PatternCacheTest, RayWalksStopBeforeTheSecondColour) {
    windowSize = 15;
    UseRules(1, 0);  // reach 5
    const std::vector<Cell> blacks = {{7, 11}, {7, 5}, {7, 3}, {8, 7}, {3, 7}};
    const std::vector<Cell> whites = {{7, 8}, {10, 7}, {6, 7}, {5, 7}};
    BoardRecord b = BoardWith(blacks, whites);
    InvalidatePatterns(b);
    PoisonCache();
    b.at(7, 7) = Black;
    ++b.stoneCount;
    UpdatePatterns(b);

    std::set<Entry> want;
    // +y: White, empty, empty, then Black stops the walk; (7,12) stays.
    want.insert({{7, 9, 0}, {7, 10, 0}});
    // -y: empty, Black (the reference colour), empty, Black, empty at distance 5.
    want.insert({{7, 6, 0}, {7, 4, 0}, {7, 2, 0}});
    // +x: Black, empty, then White stops; (11,7) stays.
    want.insert({9, 7, 1});
    // -x: White, White, empty, then Black stops; (2,7) stays.
    want.insert({4, 7, 1});
    // The diagonals are empty: five cells on each ray.
    for (int k = 1; k <= 5; ++k) {
        want.insert({{7 - k, 7 + k, 2}, {7 + k, 7 - k, 2}});
        want.insert({{7 + k, 7 + k, 3}, {7 - k, 7 - k, 3}});
    }
    EXPECT_EQ(RecomputedEntries(), want);
}

TEST_F(PatternCacheTest, SecondUpdateWithSameBoardRecomputesNothing) {
    std::mt19937 rng(5);
    for (int rules = 0; rules < 3; ++rules) {
        UseRules(rules == 1, rules == 2);
        windowSize = 13;
        BoardRecord b = BoardWith({});
        for (int x = 0; x < 13; ++x)
            for (int y = 0; y < 13; ++y) {
                const int r = static_cast<int>(rng() % 4);
                b.at(x, y) = r == 0 ? Black : r == 1 ? White : Empty;
            }
        InvalidatePatterns(b);
        b.at(6, 6) = b.at(6, 6) == Empty ? Black : Empty;
        UpdatePatterns(b);
        const BoardRecord before = b;
        PatternState cached;
        std::memcpy(&cached, &patterns, sizeof cached);
        PoisonCache();
        UpdatePatterns(b);
        EXPECT_TRUE(RecomputedEntries().empty()) << "rules " << rules;
        EXPECT_EQ(
            std::memcmp(patterns.previousCells, cached.previousCells, sizeof cached.previousCells),
            0);
        EXPECT_EQ(std::memcmp(&b, &before, sizeof b), 0) << "board changed";
    }
}

namespace {

// Compares the cache against a rebuild from scratch and against the classifier run on the
// four-view board, for every empty cell of the window. Leaves the incremental cache in place.
// Counts the pattern classes the rebuild saw, so the caller can tell the positions mattered.
void ExpectCacheMatchesRebuild(const BoardRecord& board, int n, int classSeen[14]) {
    PatternState incremental;
    std::memcpy(&incremental, &patterns, sizeof incremental);
    InvalidatePatterns(board);
    PatternState fresh;
    std::memcpy(&fresh, &patterns, sizeof fresh);
    std::memcpy(&patterns, &incremental, sizeof incremental);

    LineBoard lb;
    BuildLineBoard(board.cells, n, lb);
    for (int x = 0; x < n; ++x)
        for (int y = 0; y < n; ++y) {
            ASSERT_EQ(incremental.previousCells[x][y], board.at(x, y)) << x << "," << y;
            if (board.at(x, y) != Empty) continue;
            for (int c = 0; c < 2; ++c) {
                for (int d = 0; d < 4; ++d) {
                    const int32_t code = fresh.linePattern[c][x][y][d];
                    ASSERT_EQ(incremental.linePattern[c][x][y][d], code)
                        << "colour " << c << " (" << x << "," << y << ") d" << d;
                    ++classSeen[PatternClassOf(code)];
                    // The same line read off the four-view board.
                    FramedLine fl;
                    ExtractFramedLine(lb + LineStart(d, x, y, n), n, fl);
                    const int p = LinePosition(d, x, y, n);
                    fl[p + 2] = c == 0 ? Black : White;
                    ASSERT_EQ(code, ClassifyLine(fl, p))
                        << "colour " << c << " (" << x << "," << y << ") d" << d;
                }
                ASSERT_EQ(incremental.cellClass[c][x][y], fresh.cellClass[c][x][y])
                    << "colour " << c << " (" << x << "," << y << ")";
                ASSERT_EQ(incremental.cellThreat[c][x][y], fresh.cellThreat[c][x][y])
                    << "colour " << c << " (" << x << "," << y << ")";
            }
        }
}

}  // namespace

// Random sequences of placements, removals, colour changes and snapshot restores on random
// window sizes: the incrementally kept cache always equals a rebuild. Cells outside the window
// hold stones that must never be read.
TEST_F(PatternCacheTest, IncrementalCacheEqualsRebuildAfterRandomPlay) {
    std::mt19937 rng(271828);
    for (int rules = 0; rules < 3; ++rules) {
        UseRules(rules == 1, rules == 2);
        int classSeen[14] = {};
        for (int run = 0; run < 8; ++run) {
            const int n = run == 0 ? 5 : run == 1 ? 20 : 5 + static_cast<int>(rng() % 16);
            windowSize = n;
            SCOPED_TRACE(testing::Message() << "rules " << rules << " run " << run << " n=" << n);
            BoardRecord board = BoardWith({});
            for (int x = 0; x < kMaxSide; ++x)
                for (int y = 0; y < kMaxSide; ++y)
                    if (x >= n || y >= n) board.at(x, y) = rng() % 2 ? Black : White;
            InvalidatePatterns(board);

            auto change = [&] {
                const int x = static_cast<int>(rng() % n), y = static_cast<int>(rng() % n);
                int32_t& cell = board.at(x, y);
                if (cell == Empty) {
                    cell = board.SideToMove();
                    ++board.stoneCount;
                } else if (rng() % 7 == 0) {
                    cell = -cell;  // a changed cell that is neither a placement nor a removal
                } else {
                    cell = Empty;
                    --board.stoneCount;
                }
            };
            for (int step = 0; step < 150; ++step) {
                if (rng() % 10 == 0) {
                    // Explore a few moves from a snapshot, then restore board and cache.
                    const BoardRecord savedBoard = board;
                    PatternState saved;
                    std::memcpy(&saved, &patterns, sizeof saved);
                    for (int i = 0; i < 4; ++i) {
                        change();
                        UpdatePatterns(board);
                    }
                    board = savedBoard;
                    std::memcpy(&patterns, &saved, sizeof saved);
                }
                const int changes = 1 + static_cast<int>(rng() % 3);
                for (int i = 0; i < changes; ++i) change();
                const BoardRecord before = board;
                UpdatePatterns(board);
                ASSERT_EQ(std::memcmp(&board, &before, sizeof board), 0) << "board changed";
                ASSERT_NO_FATAL_FAILURE(ExpectCacheMatchesRebuild(board, n, classSeen))
                    << "step " << step;
            }
        }
        // The positions reached fours, fives and (with exact five) overlines.
        EXPECT_GT(classSeen[kFour], 0) << "rules " << rules;
        EXPECT_GT(classSeen[kFive], 0) << "rules " << rules;
        if (rules != 0) {
            EXPECT_GT(classSeen[kOverline], 0) << "rules " << rules;
        }
    }
}

namespace {

// Shapes around the empty cell (9, 9) of a 19 x 19 board, all made of one colour.
struct ShapeCase {
    const char* name;
    std::vector<Cell> stones;
    int lineClasses[4];           // classes of the four lines under the free rule set
    int freeClass, freeThreat;    // free rules, and White under renju
    int renjuClass, renjuThreat;  // Black under renju
    int exactClass, exactThreat;  // exact five without renju
};

const ShapeCase kShapes[] = {
    {"double three", {{9, 7}, {9, 8}, {7, 9}, {8, 9}}, {9, 9, 2, 2}, 55, 3, 0, 3, 55, 3},
    {"five and two threes",
     {{9, 5}, {9, 6}, {9, 7}, {9, 8}, {7, 9}, {8, 9}, {7, 7}, {8, 8}},
     {12, 9, 2, 9},
     88,
     6,
     88,
     6,
     88,
     6},
    {"double four",
     {{9, 6}, {9, 7}, {9, 8}, {6, 9}, {7, 9}, {8, 9}},
     {11, 11, 2, 2},
     78,
     5,
     0,
     5,
     78,
     5},
    {"overline", {{9, 4}, {9, 5}, {9, 6}, {9, 7}, {9, 8}}, {12, 2, 2, 2}, 81, 6, 0, 0, 6, 0},
    {"four and three",
     {{9, 6}, {9, 7}, {9, 8}, {7, 9}, {8, 9}},
     {11, 9, 2, 2},
     76,
     5,
     76,
     5,
     76,
     5},
    // X.X[X]X.X: two five points four apart, one line holding two fours.
    {"two-four line", {{9, 6}, {9, 8}, {9, 10}, {9, 12}}, {10, 2, 2, 2}, 39, 4, 0, 4, 39, 4},
};

}  // namespace

TEST_F(PatternCacheTest, CellClassAndThreatOfShapesUnderEachRule) {
    windowSize = 19;
    for (const auto& s : kShapes) {
        for (int32_t own : {Black, White}) {
            const int ci = own == Black ? 0 : 1;
            BoardRecord b = own == Black ? BoardWith(s.stones) : BoardWith({}, s.stones);
            struct Rules {
                int exactFive, renju, cls, threat;
            } rules[] = {
                {0, 0, s.freeClass, s.freeThreat},
                {0, 1, own == Black ? s.renjuClass : s.freeClass,
                 own == Black ? s.renjuThreat : s.freeThreat},
                {1, 0, s.exactClass, s.exactThreat},
            };
            for (const auto& r : rules) {
                SCOPED_TRACE(testing::Message() << s.name << " own=" << own << " exactFive="
                                                << r.exactFive << " renju=" << r.renju);
                UseRules(r.exactFive, r.renju);
                InvalidatePatterns(b);
                if (r.exactFive == 0 && (r.renju == 0 || own == White)) {
                    for (int d = 0; d < 4; ++d)
                        EXPECT_EQ(PatternClassOf(patterns.linePattern[ci][9][9][d]),
                                  s.lineClasses[d])
                            << "direction " << d;
                }
                EXPECT_EQ(patterns.cellClass[ci][9][9], r.cls);
                EXPECT_EQ(patterns.cellThreat[ci][9][9], r.threat);
            }
        }
    }
}

TEST_F(PatternCacheTest, TwoFourLineCountsTwoFoursButRanksAsSplitThree) {
    windowSize = 19;
    UseRules(0, 0);
    BoardRecord b = BoardWith({{9, 6}, {9, 8}, {9, 10}, {9, 12}});
    InvalidatePatterns(b);
    const int32_t code = patterns.linePattern[0][9][9][0];
    EXPECT_EQ(PatternClassOf(code), kFour);
    EXPECT_EQ(FourCountOf(code), 2);
    // Ranked as 8: pair (8, 2), not (10, 2).
    EXPECT_EQ(patterns.cellClass[0][9][9], PairIndexTable[8][2]);
    EXPECT_NE(patterns.cellClass[0][9][9], PairIndexTable[10][2]);
    EXPECT_EQ(patterns.cellThreat[0][9][9], kThreatFour);
}

// Under renju, Black's double three is a foul (class 0) while White on the same cell, and a
// White double three elsewhere, keep their pair index.
TEST_F(PatternCacheTest, RenjuFoulMarksOnlyBlack) {
    windowSize = 19;
    UseRules(0, 1);
    BoardRecord b =
        BoardWith({{5, 7}, {5, 8}, {3, 9}, {4, 9}}, {{13, 10}, {13, 11}, {14, 9}, {15, 9}});
    InvalidatePatterns(b);
    // Black at (5, 9): two open threes.
    EXPECT_EQ(PatternClassOf(patterns.linePattern[0][5][9][0]), kOpenThree);
    EXPECT_EQ(PatternClassOf(patterns.linePattern[0][5][9][1]), kOpenThree);
    EXPECT_EQ(patterns.cellClass[0][5][9], 0);
    EXPECT_EQ(patterns.cellThreat[0][5][9], kThreatOpenThree);
    // White at (5, 9): blocked by Black on two lines (blocked ones), open ones on the others.
    EXPECT_EQ(patterns.cellClass[1][5][9], PairIndexTable[2][2]);
    // White at (13, 9): its own double three.
    EXPECT_EQ(patterns.cellClass[1][13][9], PairIndexTable[9][9]);
    EXPECT_EQ(patterns.cellThreat[1][13][9], kThreatOpenThree);
}

// The incremental per-cell pattern cache.
#include "Value/pattern_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Value/line_pattern.h"
#include "board_text.h"
#include "protocol/settings.h"

namespace {

// Not a table byte (class 0 has count 0), but reads as class 0.
constexpr uint8_t kPoison = 0x0F;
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
                for (uint8_t& code : cell) code = kPoison;
    for (int c = 0; c < 2; ++c)
        for (int x = 0; x < kMaxSide; ++x)
            for (int y = 0; y < kMaxSide; ++y)
                patterns.cellClass[c][x][y] = patterns.cellThreat[c][x][y] = kPoisonClass;
}

// The (cell, direction) entries of one colour recomputed since PoisonCache; the colour's class
// and threat of a cell are rewritten whenever any of its directions is.
std::set<Entry> RecomputedFor(int colour) {
    std::set<Entry> out;
    for (int x = 0; x < kMaxSide; ++x)
        for (int y = 0; y < kMaxSide; ++y) {
            bool any = false;
            for (int d = 0; d < 4; ++d)
                if (patterns.linePattern[colour][x][y][d] != kPoison)
                    out.emplace(x, y, d), any = true;
            EXPECT_EQ(patterns.cellClass[colour][x][y] != kPoisonClass, any) << x << "," << y;
            EXPECT_EQ(patterns.cellThreat[colour][x][y] != kPoisonClass, any) << x << "," << y;
        }
    return out;
}

// The entries recomputed since PoisonCache where both colours' codes were written together.
std::set<Entry> RecomputedEntries() {
    const std::set<Entry> black = RecomputedFor(0);
    EXPECT_EQ(black, RecomputedFor(1)) << "the colours were recomputed apart";
    return black;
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
// colour it meets, and ends before the first stone of the second colour. Past that first stone
// only its colour's codes are recomputed: the other colour's line ends at it.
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

    std::set<Entry> both, blackOnly, whiteOnly;
    // +y: White, empty, empty, then Black stops the walk; (7,12) stays.
    whiteOnly.insert({{7, 9, 0}, {7, 10, 0}});
    // -y: empty, Black (the reference colour), empty, Black, empty at distance 5.
    both.insert({7, 6, 0});
    blackOnly.insert({{7, 4, 0}, {7, 2, 0}});
    // +x: Black, empty, then White stops; (11,7) stays.
    blackOnly.insert({9, 7, 1});
    // -x: White, White, empty, then Black stops; (2,7) stays.
    whiteOnly.insert({4, 7, 1});
    // The diagonals are empty: five cells on each ray.
    for (int k = 1; k <= 5; ++k) {
        both.insert({{7 - k, 7 + k, 2}, {7 + k, 7 - k, 2}});
        both.insert({{7 + k, 7 + k, 3}, {7 - k, 7 - k, 3}});
    }
    blackOnly.insert(both.begin(), both.end());
    whiteOnly.insert(both.begin(), both.end());
    EXPECT_EQ(RecomputedFor(0), blackOnly);
    EXPECT_EQ(RecomputedFor(1), whiteOnly);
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

    // The exact value sums and the occupancy rows agree with the rebuild's.
    for (int c = 0; c < 2; ++c)
        for (int t = 0; t < 2; ++t)
            ASSERT_EQ(incremental.evalTerms[c][t], fresh.evalTerms[c][t]) << c << "," << t;
    for (int x = 0; x < kMaxSide; ++x) ASSERT_EQ(incremental.occupied[x], fresh.occupied[x]) << x;

    LineBoard lb;
    BuildLineBoard(board.cells, n, lb);
    for (int x = 0; x < n; ++x)
        for (int y = 0; y < n; ++y) {
            ASSERT_EQ(incremental.previousCells[x][y], board.at(x, y)) << x << "," << y;
            if (board.at(x, y) != Empty) continue;
            for (int c = 0; c < 2; ++c) {
                for (int d = 0; d < 4; ++d) {
                    const int32_t code = CodeOfByte(fresh.linePattern[c][x][y][d]);
                    ASSERT_EQ(CodeOfByte(incremental.linePattern[c][x][y][d]), code)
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

            int placedX = -1, placedY = -1;  // the last change, when it was a placement
            auto change = [&] {
                const int x = static_cast<int>(rng() % n), y = static_cast<int>(rng() % n);
                int32_t& cell = board.at(x, y);
                placedX = placedY = -1;
                if (cell == Empty) {
                    cell = board.SideToMove();
                    ++board.stoneCount;
                    placedX = x, placedY = y;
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
                // A single placement also goes the search's way, naming its cell.
                if (changes == 1 && placedX >= 0 && rng() % 2 == 0)
                    PlacePatternStone(placedX, placedY, board.at(placedX, placedY));
                else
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
                        EXPECT_EQ(PatternClassOf(CachedLineCode(ci, 9, 9, d)), s.lineClasses[d])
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
    const int32_t code = CachedLineCode(0, 9, 9, 0);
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
    EXPECT_EQ(PatternClassOf(CachedLineCode(0, 5, 9, 0)), kOpenThree);
    EXPECT_EQ(PatternClassOf(CachedLineCode(0, 5, 9, 1)), kOpenThree);
    EXPECT_EQ(patterns.cellClass[0][5][9], 0);
    EXPECT_EQ(patterns.cellThreat[0][5][9], kThreatOpenThree);
    // White at (5, 9): blocked by Black on two lines (blocked ones), open ones on the others.
    EXPECT_EQ(patterns.cellClass[1][5][9], PairIndexTable[2][2]);
    // White at (13, 9): its own double three.
    EXPECT_EQ(patterns.cellClass[1][13][9], PairIndexTable[9][9]);
    EXPECT_EQ(patterns.cellThreat[1][13][9], kThreatOpenThree);
}

// Every neighbourhood key, both colours and both rule sets: the keyed code equals the classifier
// run on the eleven cells the key describes. Mismatches are counted, and the first few shown.
TEST(KeyedLinePatternTest, EqualsClassifierOnEveryKey) {
    constexpr int32_t kCellOfBits[4] = {Empty, Black, wall, White};
    constexpr int p = 5;  // the judged cell; steps -5..5 sit at framed indices 2..12
    FramedLine line;
    for (int32_t& c : line) c = wall;
    for (int colour = 0; colour < 2; ++colour)
        for (int ruleSet : {kFreeRules, kExactRules}) {
            line[p + 2] = colour == 0 ? Black : White;
            int mismatches = 0;
            testing::Message first;
            for (uint32_t key = 0; key < (1u << 2 * kKeyHalfBits); ++key) {
                for (int s = 1; s <= 5; ++s) {
                    line[p + 2 + s] = kCellOfBits[key >> KeyShift(s) & 3];
                    line[p + 2 - s] = kCellOfBits[key >> KeyShift(-s) & 3];
                }
                const int32_t keyed = KeyedLinePattern(key, colour, ruleSet);
                const int32_t classified = ClassifyLineWith(line, p, ruleSet);
                if (keyed != classified && mismatches++ < 5)
                    first << " key 0x" << std::hex << key << ": keyed 0x" << keyed
                          << ", classifier 0x" << classified << std::dec << ";";
            }
            EXPECT_EQ(mismatches, 0) << "colour " << colour << " rule set " << ruleSet << first;
        }
}

namespace {

struct CellVerdict {
    int32_t cls, threat;
};

// The cell rule written out plainly: each line ranks by its class (an overline as dead, a line
// with two fours as a split three); the two best ranks pick the pair index; the threat level is
// the best line's; under renju a Black cell with no five but two threes, two fours or an overline
// is a foul, class 0.
CellVerdict ReferenceCell(const int32_t codes[4], bool renjuBlack) {
    int rank[4];
    int level = kThreatNone, threes = 0, fours = 0, fives = 0, overlines = 0;
    for (int d = 0; d < 4; ++d) {
        const int cls = PatternClassOf(codes[d]), count = FourCountOf(codes[d]);
        rank[d] = cls % 13;
        switch (cls) {
            case kSplitThree:
            case kOpenThree:
                level = std::max(level, kThreatOpenThree);
                ++threes;
                break;
            case kFour:
                level = std::max(level, kThreatFour);
                fours += count;
                if (count >= 2) rank[d] = kSplitThree;
                break;
            case kOpenFour:
                level = std::max(level, kThreatOpenFour);
                ++fours;
                break;
            case kFive:
                level = kThreatFive;
                ++fives;
                break;
            case kOverline:
                ++overlines;
                break;
            default:
                break;
        }
    }
    std::sort(rank, rank + 4);
    int32_t cls = PairIndexTable[rank[3]][rank[2]];
    if (renjuBlack && fives == 0 && (threes >= 2 || fours >= 2 || overlines >= 1)) cls = 0;
    return {cls, level};
}

}  // namespace

// Every combination of four line codes the tables can produce, for both colours under each rule.
TEST_F(PatternCacheTest, CellCombinationFollowsTheRuleOnEveryCodeCombination) {
    std::vector<int32_t> codes;
    {
        std::set<uint8_t> bytes(LinePatternTable.begin(), LinePatternTable.end());
        for (uint8_t b : bytes) codes.push_back(CodeOfByte(b));
        // The rare codes are among them: an overline and a line with two fours.
        EXPECT_EQ(bytes.count(MakeByte(kOverline, 1)), 1u);
        EXPECT_EQ(bytes.count(MakeByte(kFour, 2)), 1u);
    }
    const int k = static_cast<int>(codes.size());
    const int combinations = k * k * k * k;
    constexpr int x = 3, y = 4;
    for (Rule rule : {Rule::kFree, Rule::kExact, Rule::kRenju}) {
        UseRule(rule);
        int mismatches = 0;
        testing::Message first;
        for (int i = 0; i < combinations; ++i) {
            // White walks the combinations backwards, so each colour meets every one of them
            // next to a different partner.
            int32_t own[2][4];
            for (int c = 0; c < 2; ++c)
                for (int d = 0, rest = c == 0 ? i : combinations - 1 - i; d < 4; ++d, rest /= k) {
                    own[c][d] = codes[rest % k];
                    patterns.linePattern[c][x][y][d] =
                        MakeByte(PatternClassOf(own[c][d]), FourCountOf(own[c][d]));
                }
            CombineCellPatterns(x, y);
            for (int c = 0; c < 2; ++c) {
                const CellVerdict want = ReferenceCell(own[c], c == 0 && rule == Rule::kRenju);
                const int32_t gotClass = patterns.cellClass[c][x][y];
                const int32_t gotThreat = patterns.cellThreat[c][x][y];
                if ((gotClass != want.cls || gotThreat != want.threat) && mismatches++ < 5) {
                    first << " colour " << c << " classes";
                    for (int32_t code : own[c])
                        first << " " << PatternClassOf(code) << "/" << FourCountOf(code);
                    first << ": got " << gotClass << "," << gotThreat << " want " << want.cls << ","
                          << want.threat << ";";
                }
            }
        }
        EXPECT_EQ(mismatches, 0) << RuleName(rule) << first;
    }
}

namespace {

// Why the cache differs from `snapshot` in what the search reads: previousCells, the keys
// (of the window, or of the whole padded board) and the codes, classes and threats of the empty
// cells. Empty when they agree.
std::string DifferenceFrom(const PatternState& snapshot, int n, bool wholeKeyBoard) {
    std::ostringstream out;
    if (std::memcmp(patterns.previousCells, snapshot.previousCells, sizeof snapshot.previousCells))
        return "previousCells differ";
    for (int d = 0; d < 4; ++d)
        for (int i = 0; i < kKeySide * kKeySide; ++i) {
            const int x = i / kKeySide - kKeyPad, y = i % kKeySide - kKeyPad;
            const bool inWindow = x >= 0 && x < n && y >= 0 && y < n;
            if ((inWindow || wholeKeyBoard) && patterns.lineKey[d][i] != snapshot.lineKey[d][i]) {
                out << "key d" << d << " (" << x << "," << y << ")";
                return out.str();
            }
        }
    if (std::memcmp(patterns.evalTerms, snapshot.evalTerms, sizeof snapshot.evalTerms))
        return "value sums differ";
    if (std::memcmp(patterns.occupied, snapshot.occupied, sizeof snapshot.occupied))
        return "occupancy differs";
    for (int x = 0; x < n; ++x)
        for (int y = 0; y < n; ++y) {
            if (snapshot.previousCells[x][y] != Empty) continue;
            for (int c = 0; c < 2; ++c) {
                bool same = patterns.cellClass[c][x][y] == snapshot.cellClass[c][x][y] &&
                            patterns.cellThreat[c][x][y] == snapshot.cellThreat[c][x][y];
                for (int d = 0; d < 4; ++d)
                    same = same &&
                           patterns.linePattern[c][x][y][d] == snapshot.linePattern[c][x][y][d];
                if (!same) {
                    out << "colour " << c << " cell (" << x << "," << y << ")";
                    return out.str();
                }
            }
        }
    return "";
}

// Nested marks as a search makes them: at each level mark, change a cell or two (a placement or
// a removal), update, search a few children, put the board back and restore. After every restore
// the cache must be what it was at the mark.
class NestedMarkWalk {
  public:
    // `maxChanges`: cells a level below the first changes at most.
    NestedMarkWalk(std::mt19937& rng, int n, bool logIntact, int maxChanges)
        : rng_(rng), n_(n), log_(logIntact), maxChanges_(maxChanges) {}

    void Level(BoardRecord& board, int depth, int changes) {
        const BoardRecord atMark = board;
        const auto snapshot = std::make_unique<PatternState>();
        std::memcpy(snapshot.get(), &patterns, sizeof patterns);
        const PatternMark mark = MarkPatterns();
        for (int i = 0; i < changes; ++i) ChangeCell(board);
        UpdatePatterns(board);
        const int children = depth > 1 ? 1 + static_cast<int>(rng_() % 3) : 0;
        for (int i = 0; i < children && !testing::Test::HasFailure(); ++i)
            Level(board, depth - 1, 1 + static_cast<int>(rng_() % maxChanges_));
        board = atMark;
        RestorePatterns(mark);
        ++restores_;
        if (testing::Test::HasFailure()) return;  // unwind, closing every mark, and stop there

        // With the log intact every byte the level changed is put back, stale entries and the
        // padding keys included; after a rebuild only what the search reads is the same.
        if (log_) {
            EXPECT_EQ(std::memcmp(&patterns, snapshot.get(), sizeof patterns), 0)
                << "depth " << depth << ": " << DifferenceFrom(*snapshot, n_, true);
        } else {
            const std::string diff = DifferenceFrom(*snapshot, n_, false);
            EXPECT_TRUE(diff.empty()) << "depth " << depth << ": " << diff;
            int classSeen[14] = {};
            ExpectCacheMatchesRebuild(board, n_, classSeen);
        }
    }

    void ChangeCell(BoardRecord& board) {
        const int x = static_cast<int>(rng_() % n_), y = static_cast<int>(rng_() % n_);
        int32_t& cell = board.at(x, y);
        if (cell == Empty) {
            cell = board.SideToMove();
            ++board.stoneCount;
        } else {
            cell = Empty;
            --board.stoneCount;
        }
    }

    int restores() const { return restores_; }

  private:
    std::mt19937& rng_;
    int n_;
    bool log_;
    int maxChanges_;
    int restores_ = 0;
};

// A crowded random window, with stones outside it that must never be read.
BoardRecord RandomWindow(std::mt19937& rng, int n) {
    BoardRecord board{};
    for (int x = 0; x < kMaxSide; ++x)
        for (int y = 0; y < kMaxSide; ++y) {
            const int r = static_cast<int>(rng() % 10);
            if (x >= n || y >= n)
                board.at(x, y) = r % 2 ? Black : White;
            else if (r < 4) {
                board.at(x, y) = r < 2 ? Black : White;
                ++board.stoneCount;
            }
        }
    return board;
}

// The same under `rule`, with the cache rebuilt from it.
BoardRecord RandomWindowUnder(std::mt19937& rng, Rule rule, int n) {
    UseRule(rule);
    windowSize = n;
    BoardRecord board = RandomWindow(rng, n);
    InvalidatePatterns(board);
    return board;
}

}  // namespace

TEST_F(PatternCacheTest, NestedMarksRestoreTheCacheExactly) {
    std::mt19937 rng(1618);
    for (Rule rule : {Rule::kFree, Rule::kExact, Rule::kRenju})
        for (int n : {5, 15, 20}) {
            SCOPED_TRACE(testing::Message() << RuleName(rule) << " n=" << n);
            BoardRecord board = RandomWindowUnder(rng, rule, n);
            // Stones placed since the rebuild leave keys in the padding a rebuild would clear.
            board.at(0, 0) = board.at(0, 0) == Empty ? Black : Empty;
            UpdatePatterns(board);
            NestedMarkWalk walk(rng, n, true, 2);
            for (int round = 0; round < 6 && !HasFailure(); ++round) {
                walk.Level(board, 5, 1 + round % 2);
                walk.ChangeCell(board);
                UpdatePatterns(board);  // outside any mark: not logged
            }
            if (HasFailure()) return;
            EXPECT_GT(walk.restores(), 30);
        }
}

namespace {

struct UndoCapacityGuard {
    int32_t saved = patternUndoCapacity;
    ~UndoCapacityGuard() { patternUndoCapacity = saved; }
};

}  // namespace

// With a log of 100 entries the deeper levels run out of it and restores recompute the codes;
// the levels above, still logged, must land on the same cache, and once back at the top the log
// works again.
TEST_F(PatternCacheTest, NestedMarksSurviveTheUndoLogRunningOut) {
    UndoCapacityGuard guard;
    patternUndoCapacity = 100;
    std::mt19937 rng(3141);
    for (Rule rule : {Rule::kFree, Rule::kExact, Rule::kRenju})
        for (int n : {5, 15, 20}) {
            SCOPED_TRACE(testing::Message() << RuleName(rule) << " n=" << n);
            BoardRecord board = RandomWindowUnder(rng, rule, n);
            const int32_t runOuts = patternLogRunOuts;
            for (int round = 0; round < 4 && !HasFailure(); ++round) {
                NestedMarkWalk deep(rng, n, false, 2);
                deep.Level(board, 6, 2);
                if (HasFailure()) return;
                // Two levels of one change each fit in the log: restores are exact again.
                board.at(0, 0) = board.at(0, 0) == Empty ? Black : Empty;
                UpdatePatterns(board);
                NestedMarkWalk shallow(rng, n, true, 1);
                shallow.Level(board, 2, 1);
            }
            EXPECT_GT(patternLogRunOuts, runOuts) << "the log never ran out";
        }
}

// A stone placed under a logged mark and taken off again under a deeper one after the log has
// run out: the undo must not leave the cell with the codes it got while empty down there, nor
// with the stale codes it had as a stone.
TEST_F(PatternCacheTest, StoneRemovedAfterTheLogRanOutGetsItsCodesBack) {
    UndoCapacityGuard guard;
    patternUndoCapacity = 100;
    windowSize = 15;
    UseRule(Rule::kFree);
    BoardRecord board = BoardWith({});
    InvalidatePatterns(board);
    const auto snapshot = std::make_unique<PatternState>();
    std::memcpy(snapshot.get(), &patterns, sizeof patterns);

    // Two placements in open space log about 33 entries each, leaving no room for a third change.
    const PatternMark outer = MarkPatterns();
    board.at(7, 7) = Black;
    board.stoneCount = 1;
    UpdatePatterns(board);
    const PatternMark middle = MarkPatterns();
    board.at(7, 9) = White;
    board.stoneCount = 2;
    UpdatePatterns(board);
    const PatternMark inner = MarkPatterns();
    board.at(7, 7) = Empty;
    board.stoneCount = 1;
    UpdatePatterns(board);

    RestorePatterns(inner);
    RestorePatterns(middle);
    board = BoardWith({});
    RestorePatterns(outer);

    EXPECT_EQ(DifferenceFrom(*snapshot, 15, false), "");
    int classSeen[14] = {};
    ExpectCacheMatchesRebuild(board, 15, classSeen);
}

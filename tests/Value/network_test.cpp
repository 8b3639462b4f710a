// The learned evaluation's accumulators, kept by the pattern cache beside its value sums.
#include "Value/network.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Value/evaluate.h"
#include "Value/pattern_cache.h"
#include "protocol/settings.h"

namespace {

class NetworkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        savedSettings_ = settings;
        savedWindow_ = windowSize;
        savedCapacity_ = patternUndoCapacity;
        std::memcpy(&savedPatterns_, &patterns, sizeof patterns);
    }
    void TearDown() override {
        SetNetworkAccumulators(false);
        settings = savedSettings_;
        windowSize = savedWindow_;
        patternUndoCapacity = savedCapacity_;
        std::memcpy(&patterns, &savedPatterns_, sizeof patterns);
    }

  private:
    EngineSettings savedSettings_;
    int32_t savedWindow_ = 0, savedCapacity_ = 0;
    PatternState savedPatterns_;
};

// Both points of view's accumulators from the cache's classes and lines, cell by cell.
void Rebuild(const BoardRecord& board, int n, Accumulator out[2]) {
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < kNetHidden; ++i) out[c].v[i] = kNetworkWeights.b0[i];
    for (int x = 0; x < n; ++x)
        for (int y = 0; y < n; ++y) {
            if (board.at(x, y) != Empty) continue;
            const int black = patterns.cellClass[0][x][y], white = patterns.cellClass[1][x][y];
            int own[5] = {NetFeature(black, white)}, other[5] = {NetFeature(white, black)};
            for (int d = 0; d < 4; ++d) {
                own[1 + d] = NetLineFeature(patterns.linePattern[0][x][y][d],
                                            patterns.linePattern[1][x][y][d]);
                other[1 + d] = NetOtherView(own[1 + d]);
            }
            for (int f = 0; f < 5; ++f)
                for (int i = 0; i < kNetHidden; ++i) {
                    out[0].v[i] += kNetworkWeights.w0[own[f]][i];
                    out[1].v[i] += kNetworkWeights.w0[other[f]][i];
                }
        }
}

// The marks of a search line, taken back however the test leaves the line: a failed assertion
// must not leave marks open for the tests that follow.
struct OpenMarks {
    std::vector<PatternMark> open;
    void RestoreAll() {
        while (!open.empty()) {
            RestorePatterns(open.back());
            open.pop_back();
        }
    }
    ~OpenMarks() { RestoreAll(); }
};

void ExpectRebuilt(const BoardRecord& board, int n) {
    Accumulator want[2];
    Rebuild(board, n, want);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < kNetHidden; ++i)
            ASSERT_EQ(patterns.network[c].v[i], want[c].v[i]) << "view " << c << " unit " << i;
}

// Random search-like lines (stones placed under nested marks, then taken back by the marks),
// and changes of several cells at once (placements, removals, a stone changing colour), on random
// window sizes under each rule: the accumulators always equal a rebuild. One run of each rule
// has an undo log too small for its lines, whose restores rebuild everything instead.
TEST_F(NetworkTest, AccumulatorsEqualARebuildAfterRandomPlaceAndRemove) {
    std::mt19937 rng(314159);
    for (int rules = 0; rules < 3; ++rules) {
        settings.exactFiveRule = rules == 1;
        settings.renjuRule = rules == 2;
        for (int run = 0; run < 6; ++run) {
            const int n = run == 0 ? 5 : run == 1 ? 20 : 5 + static_cast<int>(rng() % 16);
            patternUndoCapacity = run == 2 ? 60 : kPatternUndoEntries;
            windowSize = n;
            SCOPED_TRACE(testing::Message() << "rules " << rules << " run " << run << " n=" << n);
            const int32_t runOuts = patternLogRunOuts;
            BoardRecord board{};
            InvalidatePatterns(board);
            SetNetworkAccumulators(true);
            ASSERT_NO_FATAL_FAILURE(ExpectRebuilt(board, n));
            const auto emptyCell = [&](int& x, int& y) {
                for (int tries = 0; tries < 1000; ++tries) {
                    x = static_cast<int>(rng() % n), y = static_cast<int>(rng() % n);
                    if (board.at(x, y) == Empty) return true;
                }
                return false;
            };
            for (int step = 0; step < 60; ++step) {
                // A search line: each ply opens a mark and places a stone; all are taken back.
                const BoardRecord before = board;
                OpenMarks marks;
                const int plies = 1 + static_cast<int>(rng() % 8);
                for (int p = 0; p < plies; ++p) {
                    int x, y;
                    if (!emptyCell(x, y)) break;
                    marks.open.push_back(MarkPatterns());
                    board.at(x, y) = board.SideToMove();
                    ++board.stoneCount;
                    PlacePatternStone(x, y, board.at(x, y));
                    ASSERT_NO_FATAL_FAILURE(ExpectRebuilt(board, n)) << "ply " << p;
                }
                marks.RestoreAll();
                board = before;
                ASSERT_NO_FATAL_FAILURE(ExpectRebuilt(board, n)) << "after the line";
                // Then the game moves on: a few cells change at once.
                const int changes = 1 + static_cast<int>(rng() % 3);
                for (int i = 0; i < changes; ++i) {
                    const int x = static_cast<int>(rng() % n), y = static_cast<int>(rng() % n);
                    int32_t& cell = board.at(x, y);
                    if (cell == Empty) {
                        cell = board.SideToMove();
                        ++board.stoneCount;
                    } else if (rng() % 5 == 0) {
                        cell = -cell;
                    } else if (rng() % 3 == 0) {
                        cell = Empty;
                        --board.stoneCount;
                    }
                }
                UpdatePatterns(board);
                ASSERT_NO_FATAL_FAILURE(ExpectRebuilt(board, n)) << "step " << step;
            }
            if (run == 2) {
                EXPECT_GT(patternLogRunOuts, runOuts) << "the small log never ran out";
            }
            SetNetworkAccumulators(false);
        }
    }
}

// Off, the accumulators are not kept; switched on, they are built for the board as it stands.
TEST_F(NetworkTest, SwitchingOnBuildsTheAccumulatorsForTheBoard) {
    windowSize = 15;
    BoardRecord board{};
    board.at(7, 7) = Black, board.at(8, 8) = White, board.at(8, 7) = Black;
    board.stoneCount = 3;
    InvalidatePatterns(board);
    ASSERT_FALSE(NetworkAccumulatorsOn());
    SetNetworkAccumulators(true);
    EXPECT_TRUE(NetworkAccumulatorsOn());
    ASSERT_NO_FATAL_FAILURE(ExpectRebuilt(board, 15));
    SetNetworkAccumulators(false);
    board.at(6, 7) = White;
    ++board.stoneCount;
    UpdatePatterns(board);
    SetNetworkAccumulators(true);
    ASSERT_NO_FATAL_FAILURE(ExpectRebuilt(board, 15));
}

// At the horizon the network corrects every value that is not decided, by the network's value of
// the board itself: also where the evaluation answers a five point first and reads a deeper
// board. Decided values stay as they were.
TEST_F(NetworkTest, TheNetworkCorrectsTheHorizonValueOfTheBoardItself) {
    windowSize = 15;
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> black, white;
        bool decided;
    };
    const Case cases[] = {
        {"two stones and one", {{7, 7}, {8, 7}}, {{8, 8}}, false},
        {"a quiet middle game", {{7, 7}, {8, 7}, {9, 8}}, {{8, 8}, {6, 6}, {10, 10}}, false},
        {"another", {{7, 7}, {8, 7}, {6, 9}}, {{8, 8}, {7, 9}, {9, 9}}, false},
        {"White's four to block",
         {{2, 3}, {7, 7}, {9, 9}, {10, 10}},
         {{3, 3}, {4, 3}, {5, 3}, {6, 3}},
         false},
        {"Black to move makes five",
         {{3, 3}, {4, 3}, {5, 3}, {6, 3}, {9, 9}},
         {{0, 0}, {0, 14}, {14, 0}, {14, 14}, {2, 9}},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoardRecord board{};
        for (auto [x, y] : c.black) board.at(x, y) = Black;
        for (auto [x, y] : c.white) board.at(x, y) = White;
        board.stoneCount = static_cast<int32_t>(c.black.size() + c.white.size());
        const int32_t p = -board.SideToMove();  // the last mover
        InvalidatePatterns(board);
        const int32_t base = HorizonValue(board, p);
        InvalidatePatterns(board);
        SetNetworkAccumulators(true);
        const int32_t correction =
            NetworkValue(patterns.network[ColourIndex(-p)], patterns.network[ColourIndex(p)]);
        ASSERT_NE(correction, 0) << "a case that cannot tell";
        const int32_t value = HorizonValue(board, p);
        if (c.decided) {
            EXPECT_GE(base, kDecidedValue);
            EXPECT_EQ(value, base);
        } else {
            EXPECT_LT(std::abs(base), kDecidedValue);
            EXPECT_EQ(value, base + correction);
        }
        SetNetworkAccumulators(false);
    }
}

// The forward pass from the header's formula with the int8 weights as stored, term by term.
int32_t ReferenceValue(const Accumulator& toMove, const Accumulator& other) {
    const NetworkWeights& w = kNetworkWeights;
    int64_t out = w.b2;
    for (int j = 0; j < kNetLayer1; ++j) {
        int64_t sum = w.b1[j];
        for (int i = 0; i < 2 * kNetHidden; ++i) {
            const int32_t a = i < kNetHidden ? toMove.v[i] : other.v[i - kNetHidden];
            sum += static_cast<int64_t>(std::clamp(a, 0, 1024)) * w.w1[j][i];
        }
        out += static_cast<int64_t>(w.w2[j]) * std::clamp<int64_t>(sum >> 10, 0, 64);
    }
    return static_cast<int32_t>(std::clamp<int64_t>(out >> 12, -kNetValueLimit, kNetValueLimit));
}

// Accumulators far outside what positions give (the clamps' edges, saturated and negative units,
// extreme values) and random ones: the engine's pass equals the formula, both halves in place.
TEST_F(NetworkTest, ForwardPassEqualsTheFormulaOnAnyAccumulators) {
    std::mt19937 rng(2718);
    const int32_t edges[] = {INT32_MIN, -65536, -1,   0,    1,       63,       64,
                             65,        1023,   1024, 1025, 1 << 20, INT32_MAX};
    for (int run = 0; run < 2000; ++run) {
        Accumulator a[2];
        for (Accumulator& acc : a)
            for (int32_t& v : acc.v)
                v = run % 2 == 0 ? edges[rng() % std::size(edges)]
                                 : static_cast<int32_t>(rng() % 2561) - 768;
        // Only one half set: a slip between the two halves' weights shows.
        if (run % 7 == 3) a[1] = Accumulator{};
        if (run % 7 == 5) a[0] = Accumulator{};
        ASSERT_EQ(NetworkValue(a[0], a[1]), ReferenceValue(a[0], a[1])) << "run " << run;
    }
}

// The network reads only the cells near the stones: the same stones in the middle of a 15x15
// and of a 20x20 board give the same accumulators, and the empty board the bias alone. (With a
// row for every empty cell, the 175 cells a 20x20 board has more moved the accumulators far from
// anything the 15x15 games the network learns on had shown it.)
TEST_F(NetworkTest, AccumulatorsDoNotDependOnTheBoardSize) {
    const std::vector<std::vector<std::pair<int, int>>> positions = {
        {}, {{0, 0}}, {{0, 0}, {1, 1}}, {{0, 0}, {1, 0}, {0, 1}}, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}};
    for (const auto& stones : positions) {
        SCOPED_TRACE(testing::Message() << stones.size() << " stones");
        Accumulator seen[2][2];
        for (int k = 0; k < 2; ++k) {
            const int n = k == 0 ? 15 : 20, c = n / 2;
            windowSize = n;
            BoardRecord board{};
            for (const auto& [dx, dy] : stones) {
                board.at(c + dx, c + dy) = board.SideToMove();
                ++board.stoneCount;
            }
            InvalidatePatterns(board);
            SetNetworkAccumulators(true);
            std::memcpy(seen[k], patterns.network, sizeof seen[k]);
            SetNetworkAccumulators(false);
        }
        for (int v = 0; v < 2; ++v)
            for (int i = 0; i < kNetHidden; ++i) {
                ASSERT_EQ(seen[0][v].v[i], seen[1][v].v[i]) << "view " << v << " unit " << i;
                if (stones.empty()) {
                    ASSERT_EQ(seen[0][v].v[i], kNetworkWeights.b0[i]);
                }
            }
    }
}

// The engine's value of fixture positions of every rule equals the trainer's quantised forward
// pass exactly (tools/train_network.py writes the fixture with the weights it exports).
TEST_F(NetworkTest, ValuesEqualTheTrainersQuantisedPass) {
    std::ifstream in(QUILLMOOR_NETWORK_FIXTURE);
    ASSERT_TRUE(in) << "no fixture at " << QUILLMOOR_NETWORK_FIXTURE;
    int rulesSeen[5] = {}, positions = 0;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        int rule = 0, size = 0;
        ASSERT_TRUE(words >> rule >> size) << line;
        std::vector<std::string> fields;
        for (std::string w; words >> w;) fields.push_back(w);
        ASSERT_FALSE(fields.empty()) << line;
        const int32_t want = std::stoi(fields.back());
        fields.pop_back();
        settings.exactFiveRule = rule == 1;
        settings.renjuRule = rule == 4;
        windowSize = size;
        BoardRecord board{};
        InvalidatePatterns(board);
        SetNetworkAccumulators(true);
        for (const std::string& cell : fields) {
            const size_t comma = cell.find(',');
            ASSERT_NE(comma, std::string::npos) << cell;
            const int x = std::stoi(cell.substr(0, comma)), y = std::stoi(cell.substr(comma + 1));
            ASSERT_TRUE(x >= 0 && y >= 0 && x < size && y < size && board.at(x, y) == Empty)
                << line;
            board.at(x, y) = board.SideToMove();
            ++board.stoneCount;
            PlacePatternStone(x, y, board.at(x, y));
        }
        const int toMove = ColourIndex(board.SideToMove());
        EXPECT_EQ(NetworkValue(patterns.network[toMove], patterns.network[1 - toMove]), want)
            << line;
        SetNetworkAccumulators(false);
        ++rulesSeen[rule], ++positions;
    }
    EXPECT_GT(rulesSeen[0], 0);
    EXPECT_GT(rulesSeen[1], 0);
    EXPECT_GT(rulesSeen[4], 0);
}

// The pattern cache forms two rows added and two taken away in 16 bits.
TEST(NetworkWeightsTest, FirstLayerRowsStayWithinTheRowLimit) {
    for (int f = 0; f < kNetFeatures; ++f)
        for (int i = 0; i < kNetHidden; ++i)
            ASSERT_LE(std::abs(int32_t{kNetworkWeights.w0[f][i]}), kNetRowLimit) << f << " " << i;
}

// The engine and the data skip the background lines, while a rebuild over every line (the test
// above) and the trainer's check of arbitrary features add their rows: those rows must be zero,
// and every table byte's line feature a row of the table.
TEST(NetworkWeightsTest, BackgroundLinesHaveZeroRows) {
    int counted = 0, background = 0;
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b) {
            const uint8_t own = static_cast<uint8_t>(a), other = static_cast<uint8_t>(b);
            if ((own & kByteCountMask) > 2 || (other & kByteCountMask) > 2 ||
                (own >> kByteClassShift) > kOverline || (other >> kByteClassShift) > kOverline)
                continue;
            const int f = NetLineFeature(own, other);
            ASSERT_TRUE(f >= kNetClassFeatures && f < kNetFeatures) << a << " " << b;
            ASSERT_EQ(NetOtherView(f), NetLineFeature(other, own));
            if (NetLineCounted(own, other)) {
                ++counted;
                continue;
            }
            ++background;
            for (int i = 0; i < kNetHidden; ++i)
                ASSERT_EQ(kNetworkWeights.w0[f][i], 0) << "line feature " << f << " unit " << i;
        }
    EXPECT_EQ(background, 9 * 9) << "dead, blocked one and open one (three four counts each)";
    EXPECT_EQ(counted + background, kNetLineFeatures);
}

// Likewise the cells where neither colour makes more than a one on any line: every cell of an
// empty board is one, whatever its size.
TEST(NetworkWeightsTest, BackgroundCellsHaveZeroRows) {
    int background = 0;
    for (int own = 0; own < kNetClasses; ++own)
        for (int other = 0; other < kNetClasses; ++other) {
            if (NetClassCounted(own, other)) continue;
            ++background;
            for (int i = 0; i < kNetHidden; ++i)
                ASSERT_EQ(kNetworkWeights.w0[NetFeature(own, other)][i], 0)
                    << "classes " << own << " and " << other << " unit " << i;
        }
    EXPECT_EQ(background, 6 * 6);
    EXPECT_TRUE(NetClassCounted(0, 3)) << "a renju foul has a row";
}

}  // namespace

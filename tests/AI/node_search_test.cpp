// The alpha-beta node search: decided positions, depth costs, late-move reductions and the
// root decisions, on small hand-made positions.
#include "AI/node_search.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "AI/plus_search.h"
#include "AI/think.h"
#include "AI/transposition.h"
#include "Value/pattern_cache.h"
#include "Value/random.h"
#include "board_text.h"

namespace {

using Rows = std::vector<std::string>;

// Black to move, nothing decided: two stones each around the centre.
const Rows kQuiet = {
    "...............", "...............", "...............", "...............", "...............",
    "...............", "........O......", ".......X.......", "......X.O......", "...............",
    "...............", "...............", "...............", "...............", "...............",
};

// A middle game with threats on both sides.
const Rows kMiddle = {
    "...............", "...............", "..........O....", "...............", "......X........",
    "....O..X.......", "....XO.OX......", "...OXXO.X......", "...O.X.XO......", "....O..O.......",
    "...............", "...............", "............O..", ".O.............", "...............",
};

// Black to move against White's open three on row 7; Black's stones are far away and make nothing.
const Rows kOpenThreeAgainst = {
    "...............", "...............", "..X............", "...............", "...............",
    "...............", "...............", "......OOO......", "...............", "...............",
    "...............", "...............", "..X.........X..", "...............", "...............",
};

class NodeSearchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::memcpy(savedKeys_, ZobristKeys, sizeof savedKeys_);
        savedRandom_ = randomState;
        SeedRandom(1232356);
        InitZobristKeys();
        ClearTable();
        stopState.store(kStopNone);
    }
    void TearDown() override {
        ClearTable();
        stopState.store(kStopNone);
        mainSearch.searchAborted = 0;
        mainSearch.nodeLimitHit = 0;
        // Other tests see the keys and the generator as they left them.
        std::memcpy(ZobristKeys, savedKeys_, sizeof savedKeys_);
        randomState = savedRandom_;
    }

    // The position and the search globals as the root driver leaves them before iteration 1.
    void Start(const Rows& rows) {
        board_ = BoardFromText(rows);
        InvalidatePatterns(board_);
        mainSearch.searchAborted = 0;
        mainSearch.nodeLimitHit = 0;
        mainSearch.nodeCount = 0;
        mainSearch.searchMoveCount = 0;
        mainSearch.hash = PositionHashOf(board_);
        mainSearch.searchPly = 0;
        mainSearch.maxPlyReached = 0;
        UpdatePatterns(board_);
        std::fill(std::begin(mainSearch.rootCandidates), std::end(mainSearch.rootCandidates), 0);
        mainSearch.rootCandidateCount = 0;
        for (int x = 0; x < windowSize; ++x)
            for (int y = 0; y < windowSize; ++y)
                if (board_.at(x, y) == Empty) {
                    mainSearch.rootCandidates[CellIndex(x, y)] = 1;
                    ++mainSearch.rootCandidateCount;
                }
        mainSearch.rootBestResult = {0, 0};
        before_ = board_;
        hashBefore_ = mainSearch.hash;
    }

    SearchResult Search(int width, double depth, int32_t alpha, int32_t beta, int isRoot,
                        int carry = 0, NodeSearchFunction search = NodeSearch) {
        SearchResult r{-1, -1};
        search(mainSearch, board_, r, width, depth, alpha, beta, 1, isRoot, carry, -1);
        return r;
    }

    // The search must leave the board, the ply and the hash as it found them.
    void ExpectRestored() {
        EXPECT_EQ(std::memcmp(&board_, &before_, sizeof board_), 0);
        EXPECT_EQ(mainSearch.hash, hashBefore_);
    }

    static int Move(int x, int y) { return x + windowSize * y; }

    SettingsGuard guard_;
    uint64_t savedKeys_[2][401];
    uint32_t savedRandom_ = 0;
    BoardRecord board_{};
    BoardRecord before_{};
    uint64_t hashBefore_ = 0;
};

}  // namespace

TEST_F(NodeSearchTest, FiveFoundWhileBuildingTheListScoresByPly) {
    // Black to move with a closed four: the five is at (7,7).
    const Rows rows = {
        "...............", "...............", "..........O....", "...............",
        "...............", "...............", "...............", "..OXXXX........",
        "...............", "...............", "...............", "...............",
        "............O..", ".O.............", "...............",
    };
    Start(rows);
    mainSearch.searchPly = 3;  // a node three moves below the root
    mainSearch.searchMoveCount = 4;
    const SearchResult r = Search(kMaxWidth, 2.5, -kWinScore, kWinScore, 0);
    EXPECT_EQ(r.score, kWinScore - 3);
    EXPECT_EQ(r.move, Move(7, 7));
    EXPECT_EQ(mainSearch.nodeCount, 1);
    EXPECT_EQ(mainSearch.searchPly, 3);
    ExpectRestored();
    const TranspositionEntry& e = TableSlot(mainSearch.hash);
    EXPECT_EQ(e.key, mainSearch.hash);
    EXPECT_EQ(e.score, kWinScore - 3);
    EXPECT_EQ(e.bestMove, Move(7, 7));
    EXPECT_EQ(e.bound, BoundExact);
    EXPECT_EQ(e.depth, 2);  // trunc(2.5)
    EXPECT_EQ(e.age, 42);   // trunc(10 * 4 + 2.5)

    // When the five is the table's hint it goes into the list first, and the pattern test
    // answers instead: 20000 without the ply, and nothing stored.
    ClearTable();
    Start(rows);
    mainSearch.searchPly = 3;
    StoreEntry(mainSearch.hash, 0, Move(7, 7), BoundUpper, 0, 0);
    const SearchResult hinted = Search(kMaxWidth, 2.5, -kWinScore, kWinScore, 0);
    EXPECT_EQ(hinted.score, kWinScore);
    EXPECT_EQ(hinted.move, Move(7, 7));
    EXPECT_EQ(mainSearch.nodeCount, 1);
    EXPECT_EQ(TableSlot(mainSearch.hash).bound, BoundUpper);
    ExpectRestored();
}

TEST_F(NodeSearchTest, OfTwoFivesTheFirstInMoveOrderEndsTheNode) {
    // Black to move with two closed fours: fives at (10,2), move 40, and (2,10), move 152.
    // Cells are scanned a column of the board at a time, so (2,10) is met first.
    const Rows rows = {
        "O...O..........", "...............", ".....OXXXX.....", "...............",
        "O..............", "..O............", "..X............", "..X............",
        "..X............", "..X............", "...............", "...............",
        "............O..", "...............", "..........O...O",
    };
    Start(rows);
    ASSERT_EQ(board_.SideToMove(), Black);
    mainSearch.searchPly = 2;
    const SearchResult r = Search(kMaxWidth, 2.0, -kWinScore, kWinScore, 0);
    EXPECT_EQ(r.score, kWinScore - 2);
    EXPECT_EQ(r.move, Move(10, 2));
    EXPECT_EQ(mainSearch.nodeCount, 1);
    EXPECT_EQ(TableSlot(mainSearch.hash).bestMove, Move(10, 2));
    ExpectRestored();

    // The hint goes into the list instead, and the other five ends the node.
    ClearTable();
    Start(rows);
    mainSearch.searchPly = 2;
    StoreEntry(mainSearch.hash, 0, Move(10, 2), BoundUpper, 0, 0);
    const SearchResult hinted = Search(kMaxWidth, 2.0, -kWinScore, kWinScore, 0);
    EXPECT_EQ(hinted.score, kWinScore - 2);
    EXPECT_EQ(hinted.move, Move(2, 10));
    ExpectRestored();
}

TEST_F(NodeSearchTest, FacingAnOpenThreeOnlyItsDefencesAreSearched) {
    Start(kOpenThreeAgainst);
    ASSERT_EQ(board_.SideToMove(), Black);
    // Two candidates cost a quarter of a ply, so the children sit at the horizon, and each child
    // searched leaves its position in the table: those are the two ends of the three only.
    const SearchResult r = Search(kMaxWidth, 0.2, -kWinScore, kWinScore, 0);
    std::vector<int> searched;
    for (int m = 0; m < windowSize * windowSize; ++m) {
        if (board_.at(m % windowSize, m / windowSize) != Empty) continue;
        const uint64_t child = mainSearch.hash ^ ZobristKeys[board_.stoneCount % 2][m];
        if (TableSlot(child).key == child) searched.push_back(m);
    }
    EXPECT_EQ(searched, (std::vector<int>{Move(5, 7), Move(9, 7)}));
    EXPECT_TRUE(r.move == Move(5, 7) || r.move == Move(9, 7)) << r.move;
    ExpectRestored();
}

TEST_F(NodeSearchTest, OpenFourWithoutAFiveAgainstItIsWonWithoutSearching) {
    // Black to move with an open three on row 7: (4,7) and (8,7) make open fours.
    Rows rows = {
        "O..............", "...............", "...............", "...............",
        "...............", "...............", "...............", ".....XXX.......",
        "...............", "...............", "...............", "...............",
        "...............", "...............", "O.............O",
    };
    Start(rows);
    const SearchResult r = Search(kMaxWidth, 3.0, -kWinScore, kWinScore, 1);
    EXPECT_EQ(r.score, kWinScore);
    // The two open-four cells score alike; the later one in scan order heads the list.
    EXPECT_EQ(r.move, Move(8, 7));
    EXPECT_EQ(mainSearch.nodeCount, 1);
    EXPECT_EQ(mainSearch.maxPlyReached, 0);
    EXPECT_EQ(TableSlot(mainSearch.hash).key, 0u) << "a pattern win is not stored";
    ExpectRestored();

    // If White can make five, the open four decides nothing: Black must block at (14,6)
    // and only that move is searched.
    rows[2] = "..............O";
    rows[3] = "..............O";
    rows[4] = "..............O";
    rows[5] = "..............O";
    rows[0] = "X.............X";
    rows[1] = "..............X";
    Start(rows);
    ASSERT_EQ(board_.SideToMove(), Black);
    const SearchResult forced = Search(kMaxWidth, 1.0, -kWinScore, kWinScore, 0);
    EXPECT_EQ(forced.move, Move(14, 6));
    EXPECT_LT(forced.score, kWinScore);
    EXPECT_GT(mainSearch.nodeCount, 1);
    ExpectRestored();
}

TEST_F(NodeSearchTest, OneCandidateCostsJustUnderATenthOfAPly) {
    // A list of width 1 leaves every node a single candidate, so each ply costs
    // 1.0 - 0.9 = 0.09999999999999998: from depth 0.3 the horizon is the 4th ply (with a
    // cost of exactly 0.1 it would be the 3rd), from depth 1 the 11th.
    const struct {
        double depth;
        int horizonPly;
    } cases[] = {{0.3, 4}, {0.5, 6}, {1.0, 11}};
    for (const auto& c : cases) {
        ClearTable();
        Start(kQuiet);
        Search(1, c.depth, -kWinScore, kWinScore, 0);
        EXPECT_EQ(mainSearch.maxPlyReached, c.horizonPly) << c.depth;
        EXPECT_EQ(mainSearch.nodeCount, c.horizonPly + 1) << c.depth;  // one node per ply
        EXPECT_EQ(mainSearch.searchPly, 0);
        ExpectRestored();
    }
}

TEST_F(NodeSearchTest, LateMovesLoseAWholePlyAsTheCarryReachesFifteen) {
    // A node of depth 2 searches its children at 2 - r (stored depth 1) and a reduced child
    // at 1 - r (stored depth 0). The running carry of moves 1, 2, 3, ... is carry + 0, 1, 3,
    // 6, 10, 15, 21, ...: from carry 0 the sixth move is the first reduced, then the ninth and
    // tenth. The window lies far above every score, so no reduced move is searched again.
    const struct {
        int width, carryIn, reduced;
    } cases[] = {{5, 0, 0}, {6, 0, 1}, {10, 0, 3}, {1, 14, 0}, {2, 14, 1}};
    for (const auto& c : cases) {
        ClearTable();
        Start(kQuiet);
        Search(c.width, 2.0, 14000, 14001, 0, c.carryIn);
        int children = 0, reduced = 0;
        for (int m = 0; m < windowSize * windowSize; ++m) {
            if (board_.at(m % windowSize, m / windowSize) != Empty) continue;
            const uint64_t hash = hashBefore_ ^ ZobristKeys[board_.stoneCount % 2][m];
            const TranspositionEntry& e = TableSlot(hash);
            if (e.key != hash) continue;
            ++children;
            // A decided child stores 10 plies more than its depth.
            const int depth = e.depth >= 10 ? e.depth - 10 : e.depth;
            EXPECT_LE(depth, 1);
            if (depth == 0) ++reduced;
        }
        EXPECT_EQ(children, c.width) << "width " << c.width << " carry " << c.carryIn;
        EXPECT_EQ(reduced, c.reduced) << "width " << c.width << " carry " << c.carryIn;
        ExpectRestored();
    }
}

TEST_F(NodeSearchTest, NodeWithoutCandidatesScoresBelowEveryLoss) {
    // The only empty cell, (4,4), is dead for both sides.
    const Rows full = {"XXOOX", "OOXXO", "XXOOX", "OOXXO", "XXOO."};
    Start(full);
    ASSERT_LE(OrderingScore(4, 4, Black), 0);
    const SearchResult r = Search(kMaxWidth, 1.5, -kWinScore, kWinScore, 0);
    EXPECT_EQ(r.score, kNoCandidateScore);
    EXPECT_EQ(r.move, -1);
    EXPECT_EQ(mainSearch.nodeCount, 1);
    const TranspositionEntry& e = TableSlot(mainSearch.hash);
    EXPECT_EQ(e.key, mainSearch.hash);
    EXPECT_EQ(e.score, kNoCandidateScore);
    EXPECT_EQ(e.bound, BoundExact);
    EXPECT_EQ(e.depth, 11);  // decided: trunc(1.5 + 10)
    ExpectRestored();

    // With -20001 not below beta it is an ordinary upper bound.
    ClearTable();
    Start(full);
    Search(kMaxWidth, 1.5, kNoCandidateScore - 1, kNoCandidateScore, 0);
    EXPECT_EQ(TableSlot(mainSearch.hash).bound, BoundUpper);
    EXPECT_EQ(TableSlot(mainSearch.hash).depth, 1);
}

TEST_F(NodeSearchTest, RootWithNoneOrOneAllowedMove) {
    Start(kQuiet);
    std::fill(std::begin(mainSearch.rootCandidates), std::end(mainSearch.rootCandidates), 0);
    mainSearch.rootCandidateCount = 0;
    SearchResult r = Search(kMaxWidth, 1.0, -kWinScore, kWinScore, 1);
    EXPECT_EQ(r.score, -kWinScore);
    EXPECT_EQ(r.move, -1);
    EXPECT_EQ(mainSearch.searchAborted, 1);
    ExpectRestored();

    Start(kQuiet);
    std::fill(std::begin(mainSearch.rootCandidates), std::end(mainSearch.rootCandidates), 0);
    mainSearch.rootCandidates[CellIndex(3, 11)] = 1;
    mainSearch.rootCandidateCount = 1;
    mainSearch.rootBestResult = {123, 7};
    r = Search(kMaxWidth, 1.0, -kWinScore, kWinScore, 1);
    EXPECT_EQ(r.score, 123);
    EXPECT_EQ(r.move, Move(3, 11));
    EXPECT_EQ(mainSearch.searchAborted, 1);
    EXPECT_EQ(mainSearch.nodeCount, 1);
    ExpectRestored();

    // Once abandoned, every node returns at once.
    mainSearch.nodeCount = 0;
    r = Search(kMaxWidth, 3.0, -kWinScore, kWinScore, 0);
    EXPECT_EQ(r.score, 0);
    EXPECT_EQ(r.move, -1);
    EXPECT_EQ(mainSearch.nodeCount, 0);
}

TEST_F(NodeSearchTest, SameSearchTwiceUnderANodeLimitGivesTheSameResult) {
    settings.nodeLimit = 3000;
    SearchResult results[2];
    int32_t counts[2];
    for (int run = 0; run < 2; ++run) {
        SeedRandom(1232356);
        InitZobristKeys();
        ClearTable();
        stopState.store(kStopNone);
        Start(kQuiet);
        results[run] = Search(kMaxWidth, 4.0, -kWinScore, kWinScore, 1);
        counts[run] = mainSearch.nodeCount;
        EXPECT_EQ(mainSearch.nodeLimitHit, 1) << "the limit should end this search";
        EXPECT_EQ(stopState.load(), kStopRequested);
        EXPECT_EQ(mainSearch.nodeCount, 3000);
        ExpectRestored();
        stopState.store(kStopNone);
    }
    EXPECT_EQ(results[0].score, results[1].score);
    EXPECT_EQ(results[0].move, results[1].move);
    EXPECT_EQ(counts[0], counts[1]);
    EXPECT_GE(results[0].move, 0);
}

// An iteration half a ply deeper than the last: the engine's table keeps whole plies, so the
// last iteration's root entry answers it at once; the plus mode's keeps quarter plies.
TEST_F(NodeSearchTest, HalfAPlyDeeperIsAnsweredByTheTableOnlyWithThePlusModeOff) {
    for (int plus : {0, 1}) {
        SCOPED_TRACE(plus ? "plus mode" : "engine");
        const NodeSearchFunction search = plus ? PlusNodeSearch : NodeSearch;
        ClearTable();
        Start(kQuiet);
        const SearchResult first = Search(kMaxWidth, 3.0, -kWinScore, kWinScore, 1, 0, search);
        const int32_t firstNodes = mainSearch.nodeCount;
        EXPECT_GT(firstNodes, 100);
        mainSearch.nodeCount = 0;
        const SearchResult second = Search(kMaxWidth, 3.5, -kWinScore, kWinScore, 1, 0, search);
        ExpectRestored();
        if (plus) {
            EXPECT_GT(mainSearch.nodeCount, firstNodes / 4);
        } else {
            EXPECT_EQ(mainSearch.nodeCount, 1);
            EXPECT_EQ(second.score, first.score);
            EXPECT_EQ(second.move, first.move);
        }
        // A second search at the same depth is a cut-off in both.
        mainSearch.nodeCount = 0;
        Search(kMaxWidth, 3.5, -kWinScore, kWinScore, 1, 0, search);
        EXPECT_EQ(mainSearch.nodeCount, 1);
    }
}

// Near the horizon the plus search lets a static value far enough above beta (futility) or
// below alpha (razoring) stand, without a child, unless the opponent has a four or an open three
// to play: then the moves are searched.
TEST_F(NodeSearchTest, PlusStaticValueStandsOnlyWithoutThreats) {
    const struct {
        const char* name;
        const Rows* rows;
        double depth;
        int32_t beta;  // the null window (beta - 1, beta), this far from the static value
        bool stands;
    } cases[] = {
        {"far above beta", &kQuiet, 1.0, -150, true},
        {"above beta within the margin", &kQuiet, 1.0, -50, false},
        {"far above beta two plies out", &kQuiet, 2.0, -250, true},
        {"far above beta, their open three", &kOpenThreeAgainst, 1.0, -1000, false},
        {"far below alpha", &kQuiet, 1.0, 150, true},
        {"below alpha within the margin", &kQuiet, 1.0, 50, false},
        {"far below alpha two plies out", &kQuiet, 2.0, 1000, false},
        {"far below alpha, their open three", &kOpenThreeAgainst, 1.0, 1000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClearTable();
        Start(*c.rows);
        ASSERT_EQ(board_.SideToMove(), Black);
        const PatternMark mark = MarkPatterns();
        const int32_t stand = HorizonScore(mainSearch, board_, White);
        RestorePatterns(mark);
        ASSERT_LT(std::abs(stand), kDecidedScore - 1000);
        const int32_t beta = stand + c.beta;
        const SearchResult r = Search(kMaxWidth, c.depth, beta - 1, beta, 0, 0, PlusNodeSearch);
        ExpectRestored();
        if (c.stands) {
            EXPECT_EQ(r.score, stand);
            EXPECT_EQ(mainSearch.nodeCount, 1);
        } else {
            EXPECT_GT(mainSearch.nodeCount, 1);
        }
    }
}

// The pattern cache's undo log running out part-way through the search's lines: the restores
// that recompute the codes must leave the search as it is with the full log, node for node.
TEST_F(NodeSearchTest, ShortPatternUndoLogSearchesTheSameNodes) {
    const int32_t savedCapacity = patternUndoCapacity;
    auto search = [&](const Rows& rows, int32_t capacity) {
        patternUndoCapacity = capacity;
        ClearTable();
        Start(rows);
        const SearchResult r = Search(kMaxWidth, 4.0, -kWinScore, kWinScore, 1);
        return std::pair{r, mainSearch.nodeCount};
    };
    for (Rule rule : {Rule::kFree, Rule::kExact, Rule::kRenju})
        for (const Rows* rows : {&kQuiet, &kMiddle}) {
            UseRule(rule);
            const auto [full, fullNodes] = search(*rows, kPatternUndoEntries);
            // Deep and wide enough to run a short log out many times over.
            EXPECT_GT(fullNodes, 1000) << RuleName(rule);
            const int32_t runOuts = patternLogRunOuts;
            for (int32_t capacity : {100, 300}) {
                SCOPED_TRACE(testing::Message()
                             << RuleName(rule) << (rows == &kQuiet ? " quiet" : " middle")
                             << " log of " << capacity);
                const auto [shortLog, shortNodes] = search(*rows, capacity);
                EXPECT_EQ(shortNodes, fullNodes);
                EXPECT_EQ(shortLog.score, full.score);
                EXPECT_EQ(shortLog.move, full.move);
            }
            EXPECT_GT(patternLogRunOuts, runOuts) << "the log never ran out";
        }
    patternUndoCapacity = savedCapacity;
}

// The plus mode's ordering values differ from the engine's only where the engine's are ordinary
// (between -100 and 100, class 0 aside): fives, fours, threats to answer and cells that are never
// candidates keep their places. Every value is whole, and switching back restores the engine's.
TEST(PlusOrdering, OnlyOrdinaryValuesDifferAndSwitchingRestores) {
    const std::pair<const OrderTable*, const OrderTable*> tables[] = {
        {&OrderOwnTable, &PlusOrderOwnTable}, {&OrderOppTable, &PlusOrderOppTable}};
    int changed = 0;
    for (const auto& [engine, plus] : tables)
        for (size_t c = 0; c < engine->size(); ++c) {
            SCOPED_TRACE(testing::Message() << "class " << c);
            EXPECT_EQ((*plus)[c], static_cast<int32_t>((*plus)[c]));
            const bool ordinary = c > 0 && (*engine)[c] > -100 && (*engine)[c] < 100;
            if (!ordinary) {
                EXPECT_EQ((*plus)[c], (*engine)[c]);
            }
            changed += (*plus)[c] != (*engine)[c];
        }
    EXPECT_GT(changed, 0);
    UseOrdering(PlusOrderOwnTable, PlusOrderOppTable);
    EXPECT_EQ(OrderOwnScore, WholeScores(PlusOrderOwnTable));
    EXPECT_EQ(OrderOppScore, WholeScores(PlusOrderOppTable));
    UseOrdering(OrderOwnTable, OrderOppTable);
    EXPECT_EQ(OrderOwnScore, WholeScores(OrderOwnTable));
    EXPECT_EQ(OrderOppScore, WholeScores(OrderOppTable));
}

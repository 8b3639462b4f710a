// The node search over a pattern undo log too short for its lines: the restores that rebuild
// from the board must leave the search as it is with the full log, node for node.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "AI/node_search.h"
#include "AI/think.h"
#include "AI/transposition.h"
#include "Value/pattern_cache.h"
#include "Value/random.h"
#include "board_text.h"

namespace {

using Rows = std::vector<std::string>;

// Two stones each, so the side to move is Black.
const Rows kQuiet = {
    "...............", "...............", "...............", "...............", "...............",
    "...............", "........O......", ".......X.......", "......X.O......", "...............",
    "...............", "...............", "...............", "...............", "...............",
};
const Rows kMiddle = {
    "...............", "...............", "..........O....", "...............", "......X........",
    "....O..X.......", "....XO.OX......", "...OXXO.X......", "...O.X.XO......", "....O..O.......",
    "...............", "...............", "............O..", ".O.............", "...............",
};

// Each search here overwrites process-wide state: the Zobrist keys, the random generator, the
// table, the stop flag and the undo capacity. SetUp and TearDown bracket that, so tests that run
// later do not depend on this one.
class PatternUndoSearchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::memcpy(savedKeys_, ZobristKeys, sizeof savedKeys_);
        savedRandom_ = randomState;
    }
    void TearDown() override {
        // The test body leaves the capacity at its last short value, 300, so it is put back here,
        // even when an assertion ends the test early.
        patternUndoCapacity = savedCapacity_;
        ClearTable();
        stopState.store(kStopNone);
        searchAborted = 0;
        nodeLimitHit = 0;
        std::memcpy(ZobristKeys, savedKeys_, sizeof savedKeys_);
        randomState = savedRandom_;
    }

    struct Outcome {
        SearchResult result;
        int32_t nodes;
    };

    // A depth-4 search from the root of `rows` with fresh keys and an empty table, as the root
    // driver starts one.
    static Outcome SearchFromScratch(const Rows& rows) {
        // Reseeding gives every run the same keys, hence the same table slots and collisions.
        // Without it node counts could differ for reasons unrelated to the undo log.
        SeedRandom(1232356);
        InitZobristKeys();
        // Entries left by the preceding run would answer nodes of this one and shrink its count.
        ClearTable();
        stopState.store(kStopNone);
        BoardRecord board = BoardFromText(rows);
        // The cache still describes the last position searched, so it is invalidated before
        // UpdatePatterns below brings it to this board.
        InvalidatePatterns(board);
        searchAborted = 0;
        nodeLimitHit = 0;
        nodeCount = 0;
        searchMoveCount = board.stoneCount;
        positionHash = PositionHashOf(board);
        searchPly = 0;
        maxPlyReached = 0;
        UpdatePatterns(board);
        rootCandidateCount = 0;
        // The loop covers the full kMaxSide square, not just the window, so flags outside the
        // window are cleared too. Each allowed cell adds 1 to the count, which therefore matches
        // the flags set.
        for (int x = 0; x < kMaxSide; ++x)
            for (int y = 0; y < kMaxSide; ++y) {
                const bool allowed = x < windowSize && y < windowSize && board.at(x, y) == Empty;
                rootCandidates[CellIndex(x, y)] = allowed;
                rootCandidateCount += allowed;
            }
        rootBestResult = {0, 0};
        SearchResult r{-1, -1};
        NodeSearch(board, r, kMaxWidth, 4.0, -kWinScore, kWinScore, 1, 1, 0);
        return {r, nodeCount};
    }

    SettingsGuard settingsGuard_;
    // Read when the fixture is constructed, before the test body changes the capacity.
    int32_t savedCapacity_ = patternUndoCapacity;
    uint64_t savedKeys_[2][401];
    uint32_t savedRandom_ = 0;
};

}  // namespace

TEST_F(PatternUndoSearchTest, ShortLogSearchesTheSameNodes) {
    for (Rule rule : {Rule::kFree, Rule::kExact, Rule::kRenju})
        for (const Rows* rows : {&kQuiet, &kMiddle}) {
            UseRule(rule);
            // The previous pass ended with a capacity of 300, so the baseline must set the full
            // log again.
            patternUndoCapacity = kPatternUndoEntries;
            const Outcome full = SearchFromScratch(*rows);
            // Deep and wide enough to run a short log out many times over.
            EXPECT_GT(full.nodes, 1000) << RuleName(rule);
            for (int32_t capacity : {100, 300}) {
                SCOPED_TRACE(testing::Message()
                             << RuleName(rule) << (rows == &kQuiet ? " quiet" : " middle")
                             << " log of " << capacity);
                patternUndoCapacity = capacity;
                const Outcome shortLog = SearchFromScratch(*rows);
                // Equal node counts are the strictest check: a wrongly rebuilt pattern could alter
                // move order or cut-offs and still yield the same move and score.
                EXPECT_EQ(shortLog.nodes, full.nodes);
                EXPECT_EQ(shortLog.result.score, full.result.score);
                EXPECT_EQ(shortLog.result.move, full.result.move);
            }
        }
}

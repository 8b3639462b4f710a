// The plus mode's helper threads: with one thread the search is the same node for node; with
// several the move is legal, the report counts every thread's nodes, and a stop from another
// thread ends them all. Run under ThreadSanitizer too (QUILLMOOR_SANITIZE=thread).
#include "AI/plus_threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <span>
#include <thread>

#include "AI/node_search.h"
#include "AI/quick_move.h"
#include "AI/root.h"
#include "AI/think.h"
#include "AI/transposition.h"
#include "Value/evaluate.h"
#include "Value/random.h"
#include "board_text.h"
#include "protocol/game_record.h"
#include "protocol/settings.h"

namespace {

// A free-style middle game, Black to move.
constexpr int kGame[][2] = {{7, 7}, {8, 8}, {7, 9}, {7, 8}, {6, 8}, {5, 9}, {5, 7}, {4, 6},
                            {8, 6}, {4, 8}, {6, 7}, {4, 7}, {4, 9}, {3, 7}, {2, 6}, {2, 8}};

struct Searched {
    int32_t move;  // window move index
    SearchReport report;
    BoardRecord board;
};

// The crossing open twos of Black, White to move: Black's double three at (7,7) wins through open
// threes, and only White's (7,7) stops it (the threat scan keeps that move alone).
constexpr int kCrossingTwos[][2] = {{7, 5}, {0, 0}, {7, 6}, {6, 6}, {5, 7}, {0, 14}, {6, 7}};

// Readies a plus-mode move request on a fresh table, as the bench makes one.
BoardRecord Prepare(int threads, int32_t nodeLimit, bool unlimited,
                    std::span<const int[2]> moves = kGame) {
    settings.plus = 1;
    settings.threadNum = threads;
    settings.nodeLimit = nodeLimit;
    settings.staticWindow = 1;
    settings.turnTimeMs = unlimited ? kUnlimitedTurnMs : 99999999;
    settings.matchTimeMs = unlimited ? kUnlimitedMatchMs : 99999999;
    boardSize = 15;
    int32_t count = 0;
    for (const auto& m : moves) game.moves[count++] = CellCode(m[0], m[1]);
    game.moveCount.store(count);
    SeedRandom(1232356);
    InitZobristKeys();
    ClearTable();
    WaitForTableFill();
    const Window w = ChooseWindow();
    BoardRecord board = BuildSearchBoard(w);
    stopState.store(kStopNone);
    // As a move request sets it before its watcher starts: an earlier test's limit of a few
    // milliseconds would otherwise stop a search whose thread is slow to set its own.
    hardLimitMs.store(TimeBudgetMs(15));
    return board;
}

Searched RunSearch(BoardRecord board) {
    Searched s{};
    s.move = RunTimedSearch(board);
    s.report = lastReport;
    s.board = board;
    return s;
}

Searched Search(int threads, int32_t nodeLimit) {
    return RunSearch(Prepare(threads, nodeLimit, false));
}

class PlusThreadsTest : public ::testing::Test {
  protected:
    void TearDown() override {
        ClearTable();
        stopState.store(kStopNone);
        // Later tests search with the engine's own values.
        UseEvaluation(kEngineValues);
        UseOrdering(OrderOwnTable, OrderOppTable);
    }
    SettingsGuard guard_;
};

TEST_F(PlusThreadsTest, OneThreadSearchesTheSameNodesTwice) {
    const Searched a = Search(1, 30000), b = Search(1, 30000);
    EXPECT_EQ(a.move, b.move);
    EXPECT_EQ(a.report.nodes, b.report.nodes);
    EXPECT_EQ(a.report.score, b.report.score);
    EXPECT_EQ(a.report.nodes, 30000) << "the limit is the one thread's count";
}

TEST_F(PlusThreadsTest, HelpersAddTheirNodesAndTheMoveIsLegal) {
    if (MaxSearchThreads() < 2) GTEST_SKIP() << "one hardware thread";
    for (const int threads : {2, 4}) {
        SCOPED_TRACE(threads);
        const Searched s = Search(threads, 30000);
        EXPECT_TRUE(IsPlayable(s.board, s.move));
        // The think thread stops at the limit; its helpers search until then.
        EXPECT_GT(s.report.nodes, 30000);
        EXPECT_FALSE(s.report.threatWin);
        EXPECT_EQ(SearchingMarks(), 0) << "every thread took its marks back";
    }
}

// The root's table entry, as a helper that searched every root move may leave it, names a move
// the threat scan ruled out, deep and decided: the think thread searches the root again and plays
// the defence.
TEST_F(PlusThreadsTest, TheRootTakesNoEntryNamingAMoveTheThreatScanRuledOut) {
    BoardRecord board = Prepare(1, 400000, false, kCrossingTwos);
    const int n = windowSize;
    StoreEntry(PositionHashOf(board), -kWinScore + 10, 8 + n * 7, BoundExact, 140, 0);
    const Searched s = RunSearch(board);
    EXPECT_EQ(s.move, 7 + n * 7) << "played " << s.move % n << "," << s.move / n;
}

// A slot holds one position: a colliding mark replaces it, and only the holder's unmark clears it.
TEST(SearchingMarksTest, OneMarkPerSlotAndOnlyItsOwnerClearsIt) {
    const uint64_t a = 0x1234'5678'9abc'0001, b = a + (uint64_t{1} << kSearchingBits);
    EXPECT_FALSE(SearchedElsewhere(a));
    MarkSearching(a);
    EXPECT_TRUE(SearchedElsewhere(a));
    EXPECT_FALSE(SearchedElsewhere(b)) << "the same slot, another position";
    MarkSearching(b);
    EXPECT_FALSE(SearchedElsewhere(a));
    UnmarkSearching(a);  // a's search ends after b took the slot
    EXPECT_TRUE(SearchedElsewhere(b));
    UnmarkSearching(b);
    EXPECT_FALSE(SearchedElsewhere(b));
    EXPECT_EQ(SearchingMarks(), 0);
}

// The manager's stop (YXSTOP) from the command loop's thread, in an unlimited search: every
// thread ends and the think thread's move comes.
TEST_F(PlusThreadsTest, AStopFromAnotherThreadEndsEveryThread) {
    if (MaxSearchThreads() < 2) GTEST_SKIP() << "one hardware thread";
    settings.computeVcf = 0;  // no threat searches: the stop comes inside the node search
    const BoardRecord board = Prepare(4, 0, true);
    std::thread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        RequestStopByManager();
    });
    const Searched s = RunSearch(board);
    stopper.join();
    EXPECT_TRUE(IsPlayable(s.board, s.move));
    EXPECT_GT(s.report.nodes, 0);
    EXPECT_GE(s.report.depth, 1);
    EXPECT_EQ(SearchingMarks(), 0) << "marks of the searches the stop cut short";
}

}  // namespace

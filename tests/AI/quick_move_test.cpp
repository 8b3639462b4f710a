#include "AI/quick_move.h"

#include <gtest/gtest.h>

#include "Value/pattern_cache.h"
#include "Value/random.h"
#include "board_text.h"

namespace {

int32_t QuickMoveOf(const std::vector<std::string>& rows) {
    BoardRecord board = BoardFromText(rows);
    BoardRecord empty{};
    InvalidatePatterns(empty);
    SeedRandom(1);  // as in a fresh think thread
    return QuickMove(board);
}

int32_t MoveAt(int x, int y) {
    return x + windowSize * y;
}

const std::vector<std::string> kEmpty15(15, std::string(15, '.'));

}  // namespace

TEST(QuickMove, EmptyBoardGivesTheCentre) {
    EXPECT_EQ(QuickMoveOf(kEmpty15), 112);
    EXPECT_EQ(QuickMoveOf(std::vector<std::string>(20, std::string(20, '.'))), 210);
}

TEST(QuickMove, TiesGoToTheFirstDrawAmongCellsInScanOrder) {
    // Black to move; (2,3), (3,3) and (4,3) share the best score, so the first draw (41)
    // picks entry 41 mod 3 = 2 of them in scan order.
    const std::vector<std::string> rows = {
        ".......", ".......", ".......", ".X.....", ".O.....", ".......", ".......",
    };
    BoardRecord board = BoardFromText(rows);
    BoardRecord empty{};
    InvalidatePatterns(empty);
    UpdatePatterns(board);
    const int32_t tied = QuickCellScore(2, 3, Black);
    EXPECT_EQ(QuickCellScore(3, 3, Black), tied);
    EXPECT_EQ(QuickCellScore(4, 3, Black), tied);
    SeedRandom(1);  // as in a fresh think thread
    EXPECT_EQ(QuickMove(board), MoveAt(4, 3));
}

TEST(QuickMove, OwnFiveBeforeBlockingBeforeAnythingElse) {
    SettingsGuard guard;
    // Black to move with four in a row; White has four too.
    std::vector<std::string> rows = kEmpty15;
    rows[3] = "...XXXX........";
    rows[9] = "....OOOO.......";
    const int32_t move = QuickMoveOf(rows);
    EXPECT_TRUE(move == MoveAt(2, 3) || move == MoveAt(7, 3)) << move;

    // Without a five of its own Black blocks White's.
    rows[3] = "...XX.X........";
    rows[12] = "X..............";  // keeps Black to move
    const int32_t block = QuickMoveOf(rows);
    EXPECT_TRUE(block == MoveAt(3, 9) || block == MoveAt(8, 9)) << block;
}

TEST(QuickMove, RenjuKeepsBlackOffItsFouls) {
    SettingsGuard guard;
    // (7,7) gives Black two open threes: its best cell under free rules, a foul under renju.
    std::vector<std::string> rows = kEmpty15;
    rows[0] = "O.............O";
    rows[5] = ".......X.......";
    rows[6] = ".......X.......";
    rows[7] = ".....XX........";
    rows[14] = "O.............O";
    settings.renjuRule = 0;
    const int32_t free = QuickMoveOf(rows);
    EXPECT_EQ(free, MoveAt(7, 7));
    settings.renjuRule = 1;
    const int32_t move = QuickMoveOf(rows);
    EXPECT_NE(move, MoveAt(7, 7));
    EXPECT_EQ(patterns.cellClass[0][7][7], 0);
}

TEST(QuickMove, NeverAnOccupiedCell) {
    // 5x5 with one cell left: whatever its score, it is the move; a full window has none.
    std::vector<std::string> rows = {"XOXOX", "OXOXO", "XOXOX", "OXOXO", "XOXO."};
    const int32_t last = QuickMoveOf(rows);
    EXPECT_EQ(last, MoveAt(4, 4));
    rows[4] = "XOXOO";
    EXPECT_EQ(QuickMoveOf(rows), -1);
}

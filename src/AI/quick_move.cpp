/*
 * Picks a move by scoring the empty cells from cached line classes of both colours, with no
 * lookahead. QuickMove refreshes the pattern cache before scoring; a direct caller of
 * QuickCellScore must do so itself.
 */
#include "AI/quick_move.h"

#include "Value/line_pattern.h"
#include "Value/pattern_cache.h"
#include "Value/random.h"
#include "protocol/settings.h"

namespace {

// Counts of a cell's line classes for one colour, and its fours (a two-four line counts 2).
struct LineCounts {
    int cls[14] = {};
    int fours = 0;
};

LineCounts CountLines(int colour, int x, int y) {
    LineCounts c;
    for (int d = 0; d < 4; ++d) {
        const int32_t code = CachedLineCode(colour, x, y, d);
        const int h = PatternClassOf(code);
        ++c.cls[h];
        if (h == kFour) c.fours += FourCountOf(code);
        if (h == kOpenFour) ++c.fours;
    }
    return c;
}

}  // namespace

int32_t QuickCellScore(int x, int y, int32_t side) {
    const LineCounts a = CountLines(ColourIndex(side), x, y);
    const int a4 = a.cls[kWideTwo] + a.cls[kSplitTwo] + a.cls[kOpenTwo];
    const int a8 = a.cls[kSplitThree] + a.cls[kOpenThree];
    const int f = a.fours;
    // An open four also counts in f, so it earns 6000 + 16. One four plus one open three gives 12
    // + 16 + 3000 = 3028.
    int32_t s = a.cls[kOpenOne] + a.cls[kBlockedTwo] + 5 * a4 + 10 * a.cls[kBlockedThree] +
                12 * a8 + 6000 * a.cls[kOpenFour] + 1000000 * a.cls[kFive] + 16 * f +
                (a8 >= 2 ? 100 : 0) + (f > 0 && a8 > 0 ? 3000 : 0) + (f >= 2 ? 4000 : 0);
    // A five is exempt. Otherwise the penalty outweighs even blocking one five: 5 * (-100000 +
    // 50000) stays far below zero, so QuickMove drops the cell.
    if (settings.renjuRule == 1 && side == Black && a.cls[kFive] == 0 &&
        (a8 >= 2 || f >= 2 || a.cls[kOverline] > 0))
        s = -100000;

    const LineCounts b = CountLines(ColourIndex(-side), x, y);
    const int b4 = b.cls[kWideTwo] + b.cls[kSplitTwo] + b.cls[kOpenTwo];
    const int b8 = b.cls[kSplitThree] + b.cls[kOpenThree];
    const int g = b.fours;
    // The pair bonuses stand outside the factor 5: 7500 weighs like 1500 inside, half of the own
    // 3000.
    return 5 * (s + b4 + b.cls[kBlockedThree] + 6 * b8 + 3000 * b.cls[kOpenFour] +
                50000 * b.cls[kFive] + 11 * g) +
           (b8 >= 2 ? 75 : 0) + (g > 0 && b8 > 0 ? 7500 : 0) + (g >= 2 ? 10000 : 0);
}

int32_t FirstEmptyCell(const BoardRecord& board) {
    const int n = windowSize;
    for (int i = 0; i < n * n; ++i)
        if (board.at(i % n, i / n) == Empty) return i;
    return -1;
}

bool IsPlayable(const BoardRecord& board, int32_t move) {
    const int n = windowSize;
    // The range tests must come first, as they keep -1 from indexing the board.
    return move >= 0 && move < n * n && board.at(move % n, move / n) == Empty;
}

int32_t QuickMove(const BoardRecord& board) {
    const int n = windowSize;
    if (board.stoneCount == 0) return (n / 2) * n + n / 2;
    UpdatePatterns(board);
    const int32_t side = board.SideToMove();
    // Starting at 0 keeps negative scores out of the list.
    int32_t best = 0, list[kCells];
    int length = 0;
    for (int i = 0; i < n * n; ++i) {
        const int x = i % n, y = i / n;
        if (board.at(x, y) != Empty) continue;
        const int32_t v = QuickCellScore(x, y, side);
        if (v < best) continue;
        if (v > best) length = 0;
        list[length++] = i;
        best = v;
    }
    // Drawn before the length check, so a fallback also consumes one random number.
    const int32_t r = DrawRandom();
    if (length == 0) return FirstEmptyCell(board);
    return list[r % length];
}

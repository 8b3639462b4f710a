#include "Value/renju.h"

#include <algorithm>

#include "Value/threat_points.h"
#include "protocol/settings.h"

namespace {

// Exact five applies to this stone: exact rule, or renju for Black.
bool ExactFor(int32_t v) {
    return settings.exactFiveRule != 0 || (settings.renjuRule != 0 && v == Black);
}

}  // namespace

void PutStone(LineBoard board, int x, int y, int32_t stone) {
    const int n = windowSize;
    for (int d = 0; d < 4; ++d) board[ViewElement(d, x, y, n)] = stone;
}

int ViewFramedLine(const LineBoard board, int x, int y, int d, FramedLine out) {
    const int n = windowSize;
    ExtractFramedLine(board + LineStart(d, x, y, n), n, out);
    return LinePosition(d, x, y, n);
}

int32_t LineFive(const int32_t* framedLine, int p) {
    const int32_t* c = framedLine + 2;
    const int32_t v = c[p];
    if (v != Black && v != White) return 0;
    const bool exact = ExactFor(v);
    for (int s = std::max(0, p - 4); s <= std::min(windowSize - 5, p); ++s) {
        const int32_t* w = c + s;
        if (w[0] + w[1] + w[2] + w[3] + w[4] != 5 * v) continue;
        if (exact && (w[-1] == v || w[5] == v)) continue;
        return 1;
    }
    return 0;
}

int32_t LineOverline(const int32_t* framedLine, int p) {
    const int32_t* c = framedLine + 2;
    if (!settings.renjuRule || c[p] != Black) return 0;
    for (int s = std::max(0, p - 5); s <= std::min(windowSize - 6, p); ++s) {
        const int32_t* w = c + s;
        if (w[0] + w[1] + w[2] + w[3] + w[4] + w[5] == 6 * Black) return 1;
    }
    return 0;
}

int32_t LineFourCount(const int32_t* framedLine, int p) {
    const int32_t* c = framedLine + 2;
    if (c[p] != Black) return 0;
    for (int s = std::max(0, p - 4); s <= std::min(windowSize - 5, p); ++s) {
        const int32_t* w = c + s;
        if (w[0] + w[1] + w[2] + w[3] + w[4] != 4 * Black) continue;
        if (w[-1] == Black || w[5] == Black) continue;
        // The empty cell weighted 16, 8, 4, 2, 1 from w0 to w4; cells beyond w5 are read only
        // after the one before was found on the board.
        const int shape = (w[0] == Empty) << 4 | (w[1] == Empty) << 3 | (w[2] == Empty) << 2 |
                          (w[3] == Empty) << 1 | (w[4] == Empty);
        const bool gap5 = w[5] == Empty;
        switch (shape) {
            case 8:  // X . X X X . X
                return gap5 && w[6] == Black && w[7] != Black && p >= s + 2 ? 2 : 1;
            case 4:  // X X . X X . X X
                return gap5 && w[6] == Black && w[7] == Black && w[8] != Black && p >= s + 3 ? 2
                                                                                             : 1;
            case 2:  // X X X . X . X X X
                return gap5 && w[6] == Black && w[7] == Black && w[8] == Black && w[9] != Black &&
                               p == s + 4
                           ? 2
                           : 1;
            default:  // . X X X X or X X X X .
                return 1;
        }
    }
    return 0;
}

int32_t LineThreeKeyPoints(const int32_t* framedLine, int p) {
    const int32_t* c = framedLine + 2;
    if (c[p] != Black) return 0;
    for (int s = std::max(0, p - 3); s <= std::min(windowSize - 4, p); ++s) {
        const int32_t* w = c + s;
        if (w[0] + w[1] + w[2] + w[3] != 3 * Black) continue;
        if (w[1] == Empty || w[2] == Empty) {  // X . X X or X X . X: the gap is the key point
            if (w[-1] == Empty && w[4] == Empty && w[-2] != Black && w[5] != Black)
                return OnePoint(w[1] == Empty ? s + 1 : s + 2);
        } else if (w[3] == Empty) {  // X X X .
            if (w[-1] != Empty || w[-2] == Black || w[4] == Black) continue;
            const bool left = w[-2] == Empty && w[-3] != Black;
            const bool right = w[4] == Empty && w[5] != Black;
            if (left && right) return TwoPoints(s + 3, s - 1);
            if (left) return OnePoint(s - 1);
            if (right) return OnePoint(s + 3);
        }
        // . X X X is the next window's X X X . shape
    }
    return 0;
}

int32_t FiveAfterMove(LineBoard board, int x, int y) {
    const int n = windowSize;
    const bool placed = board[ViewElement(0, x, y, n)] == Empty;
    if (placed) PutStone(board, x, y, Black);
    int32_t five = 0;
    for (int d = 0; d < 4 && !five; ++d) {
        FramedLine line;
        const int pos = ViewFramedLine(board, x, y, d, line);
        five = LineFive(line, pos);
    }
    if (placed) PutStone(board, x, y, Empty);
    return five;
}

int32_t RenjuFoul(LineBoard board, int x, int y) {
    const int n = windowSize;
    const int32_t cell = board[ViewElement(0, x, y, n)];
    if (!settings.renjuRule || cell == White) return NoFoul;
    if (cell == Empty) PutStone(board, x, y, Black);

    FramedLine lines[4];
    int pos[4];
    for (int d = 0; d < 4; ++d) pos[d] = ViewFramedLine(board, x, y, d, lines[d]);

    int32_t result = NoFoul;
    bool five = false;
    int fours = 0;
    for (int d = 0; d < 4; ++d) {
        five = five || LineFive(lines[d], pos[d]);
        fours += LineFourCount(lines[d], pos[d]);
    }
    if (five) {
        result = NoFoul;
    } else if (fours >= 2) {
        result = DoubleFourFoul;
    } else {
        // A three is real when one of its key points makes a straight four that is neither a
        // foul nor a five.
        int realThrees = 0;
        for (int d = 0; d < 4 && realThrees < 2; ++d) {
            const int32_t keys = LineThreeKeyPoints(lines[d], pos[d]);
            for (int i = 0; i < PointCount(keys); ++i) {
                int kx, ky;
                LineCell(x, y, d, PointAt(keys, i), kx, ky);
                if (RenjuFoul(board, kx, ky) == NoFoul && FiveAfterMove(board, kx, ky) == 0) {
                    ++realThrees;
                    break;
                }
            }
        }
        if (realThrees >= 2) {
            result = DoubleThreeFoul;
        } else {
            for (int d = 0; d < 4; ++d)
                if (LineOverline(lines[d], pos[d])) result = OverlineFoul;
        }
    }
    if (cell == Empty) PutStone(board, x, y, Empty);
    return result;
}

/*
 * Reports where a stone or a side can complete five, and whether a stone stands in an open four.
 * Questions about one stone look at the four lines through it. The side's answer merges its
 * stones' answers and stops once two points are known.
 */
#include "threat/five_points.h"

#include <algorithm>

#include "Value/renju.h"
#include "Value/threat_points.h"
#include "protocol/settings.h"

namespace {

// Move index of position p on the direction-d line through (x, y).
int MoveOfLinePosition(int x, int y, int d, int p) {
    int cx, cy;
    LineCell(x, y, d, p, cx, cy);
    return cx + windowSize * cy;
}

}  // namespace

int32_t FivePointsOfStone(const LineBoard board, int x, int y) {
    int32_t r[4];
    for (int d = 0; d < 4; ++d) {
        FramedLine line;
        const int pos = ViewFramedLine(board, x, y, d, line);
        r[d] = LineFivePoints(line, pos);
    }
    // Two fives points on one line mean two at once; two lines through one stone meet only
    // in that stone, so their five points always differ.
    for (int d = 0; d < 4; ++d)
        if (r[d] >= kTwoPoints)
            return kManyFivePoints | MoveOfLinePosition(x, y, d, PointAt(r[d], 0));
    int first = -1, count = 0;
    for (int d = 0; d < 4; ++d)
        if (r[d] != 0 && count++ == 0) first = d;
    if (count == 0) return 0;
    const int32_t m = MoveOfLinePosition(x, y, first, PointAt(r[first], 0));
    return (count == 1 ? kOneFivePoint : kManyFivePoints) | m;
}

int32_t FivePointsOfSide(const LineBoard board, int32_t side) {
    const int n = windowSize;
    int32_t remembered = 0;
    for (int x = 0; x < n; ++x)
        for (int y = 0; y < n; ++y) {
            if (board[ViewElement(0, x, y, n)] != side) continue;
            const int32_t r = FivePointsOfStone(board, x, y);
            if (r >= kManyFivePoints) return r;
            if (r == 0) continue;
            // Stones of one four report equal values, so a different value means a second point.
            // For r = 0x10005 the sum 0x1010005 still holds move 5 in its low bits.
            if (remembered != 0 && remembered != r) return r + kManyFivePoints;
            remembered = r;
        }
    return remembered;
}

bool LineOpenFour(const int32_t* a, int j) {
    const int32_t v = a[j + 2];
    if (v == Empty) return false;
    const bool exact = settings.exactFiveRule != 0 || (settings.renjuRule != 0 && v == Black);
    // Position j is stored at index j + 2. The bounds keep the four on the board: with windowSize
    // 15, j = 0 allows only i = 2.
    for (int i = std::max(j - 1, 2); i <= std::min(windowSize - 2, j + 2); ++i) {
        if (a[i] + a[i + 1] + a[i + 2] + a[i + 3] != 4 * v) continue;
        if (a[i - 1] != Empty || a[i + 4] != Empty) continue;
        // A stone of the same colour beyond the empty end would make six there instead of five.
        if (exact && (a[i - 2] == v || a[i + 5] == v)) continue;
        return true;
    }
    return false;
}

bool OpenFourAt(const LineBoard board, int x, int y) {
    for (int d = 0; d < 4; ++d) {
        FramedLine line;
        const int pos = ViewFramedLine(board, x, y, d, line);
        if (LineOpenFour(line, pos)) return true;
    }
    return false;
}

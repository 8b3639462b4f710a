#include "Value/threat_points.h"

#include <algorithm>

#include "Value/board.h"
#include "protocol/settings.h"

namespace {

// Exact five applies to this stone: exact rule, or renju for Black.
bool ExactFor(int32_t v) {
    return settings.exactFiveRule != 0 || (settings.renjuRule != 0 && v == Black);
}

}  // namespace

int32_t LineFivePoints(const int32_t* framedLine, int p) {
    const int32_t* c = framedLine + 2;  // c[k] is position k; walls at -2, -1, n, n + 1
    const int32_t v = c[p];
    if (v == Empty) return 0;
    const bool exact = ExactFor(v);
    const int n = windowSize;
    for (int s = std::max(0, p - 4); s <= std::min(n - 5, p); ++s) {
        const int32_t* w = c + s;
        if (w[0] + w[1] + w[2] + w[3] + w[4] != 4 * v) continue;
        if (exact && (w[-1] == v || w[5] == v)) continue;  // completing it would make six
        // Shape code: the empty cell weighted 16, 8, 4, 2, 1 from w0 to w4.
        const int shape = (w[0] == Empty) << 4 | (w[1] == Empty) << 3 | (w[2] == Empty) << 2 |
                          (w[3] == Empty) << 1 | (w[4] == Empty);
        // Cells beyond w5 are read only after the one before was found on the board.
        const bool gap5 = w[5] == Empty;
        switch (shape) {
            case 16:  // . X X X X
                if (!exact) return gap5 ? TwoPoints(s + 5, s) : OnePoint(s);
                return gap5 && w[6] != v ? TwoPoints(s, s + 5) : OnePoint(s);
            case 1:  // X X X X .
                if (w[-1] == Empty && (!exact || w[-2] != v)) return TwoPoints(s + 4, s - 1);
                return OnePoint(s + 4);
            case 8:  // X . X X X, second four X . X X X . X through the stone
                if (gap5 && w[6] == v && (!exact || w[7] != v) && p >= s + 2)
                    return TwoPoints(s + 5, s + 1);
                return OnePoint(s + 1);
            case 4:  // X X . X X, second four X X . X X . X X
                if (gap5 && w[6] == v && w[7] == v && (!exact || w[8] != v) && p >= s + 3)
                    return TwoPoints(s + 5, s + 2);
                return OnePoint(s + 2);
            default:  // 2: X X X . X, second four X X X . X . X X X
                if (gap5 && w[6] == v && w[7] == v && w[8] == v && (!exact || w[9] != v) &&
                    p == s + 4)
                    return TwoPoints(s + 5, s + 3);
                return OnePoint(s + 3);
        }
    }
    return 0;
}

int32_t LineThreeDefences(const int32_t* framedLine, int p) {
    const int32_t* c = framedLine + 2;
    const int32_t v = c[p];
    if (v == Empty) return 0;
    const bool exact = ExactFor(v);
    const int n = windowSize;
    for (int s = std::max(0, p - 3); s <= std::min(n - 4, p); ++s) {
        const int32_t* w = c + s;
        if (w[0] + w[1] + w[2] + w[3] != 3 * v) continue;
        // Shape code: the empty cell weighted 8, 4, 2, 1 from w0 to w3.
        const int shape =
            (w[0] == Empty) << 3 | (w[1] == Empty) << 2 | (w[2] == Empty) << 1 | (w[3] == Empty);
        if (shape == 1) {  // X X X .
            if (w[-1] != Empty || w[-2] == v || w[4] == v) continue;
            const bool lowRoom = w[-2] == Empty && (!exact || w[-3] != v);
            const bool highRoom = w[4] == Empty && (!exact || w[5] != v);
            if (lowRoom && highRoom) return TwoPoints(s + 3, s - 1);
            if (lowRoom) return ThreePoints(s + 3, s - 2, s - 1);
            if (highRoom) return ThreePoints(s + 4, s - 1, s + 3);
            continue;
        }
        if (shape == 2 || shape == 4) {  // X X . X or X . X X
            if (w[-1] != Empty || w[4] != Empty) continue;
            if (exact && (w[-2] == v || w[5] == v)) continue;
            return ThreePoints(s + 4, s - 1, shape == 2 ? s + 2 : s + 1);
        }
        // shape 8 (. X X X) is the next window's X X X . shape
    }
    return 0;
}

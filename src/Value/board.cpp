/*
 * Lays board cells out as lines and hashes positions. BuildLineBoard fills all four views for a
 * given side n, while BoardFramedLine reads one line straight from a record through LineCell and
 * the shared windowSize; both number positions alike. Hashes compare only under the same keys and
 * window size.
 */
#include "Value/board.h"

#include "Value/random.h"

int32_t windowSize = kMaxSide;
uint64_t ZobristKeys[2][401];

void BuildLineBoard(const int32_t* cells, int n, LineBoard board) {
    for (int x = 0; x < n; ++x)
        for (int y = 0; y < n; ++y) {
            board[ViewElement(0, x, y, n)] = cells[CellIndex(x, y)];
            board[ViewElement(1, x, y, n)] = cells[CellIndex(x, y)];
        }
    // View 2, line s: position k is cell (s - k, k).
    for (int s = 0; s <= 2 * n - 2; ++s)
        for (int k = 0; k < n; ++k) {
            int x = s - k;
            board[kView2 + s * 20 + k] = (x >= 0 && x < n) ? cells[CellIndex(x, k)] : wall;
        }
    // View 3, line n + t: position k is cell (t + n - 1 - k, n - 1 - k).
    for (int t = 1 - n; t <= n - 1; ++t)
        for (int k = 0; k < n; ++k) {
            int x = t + n - 1 - k, y = n - 1 - k;
            board[kView3 + (n + t) * 20 + k] = (x >= 0 && x < n) ? cells[CellIndex(x, y)] : wall;
        }
}

void ExtractFramedLine(const int32_t* viewLine, int n, FramedLine out) {
    out[0] = out[1] = wall;
    for (int k = 0; k < n; ++k) out[k + 2] = viewLine[k];
    out[n + 2] = out[n + 3] = wall;
}

void LineCell(int x, int y, int d, int q, int& cx, int& cy) {
    const int n = windowSize;
    switch (d) {
        case 0:
            cx = x, cy = q;
            break;
        case 1:
            cx = q, cy = y;
            break;
        case 2:
            cx = x + y - q, cy = q;
            break;
        default:
            // With n = 15, cell (3, 5) is position 9: x = 3 - 5 + 14 - 9 = 3, y = 14 - 9 = 5.
            cx = x - y + n - 1 - q, cy = n - 1 - q;
            break;
    }
}

int BoardFramedLine(const BoardRecord& board, int x, int y, int d, FramedLine out) {
    const int n = windowSize;
    out[0] = out[1] = out[n + 2] = out[n + 3] = wall;
    for (int q = 0; q < n; ++q) {
        int cx, cy;
        LineCell(x, y, d, q, cx, cy);
        // Diagonals shorter than n run off the window, so LineCell's result is checked before the
        // read.
        out[q + 2] = (cx >= 0 && cx < n) ? board.at(cx, cy) : wall;
    }
    return LinePosition(d, x, y, n);
}

void InitZobristKeys() {
    for (auto& colour : ZobristKeys)
        for (uint64_t& key : colour) {
            uint64_t r[5];
            for (uint64_t& draw : r) draw = static_cast<uint64_t>(DrawRandom());
            // Only the low four bits of the fifth draw survive the shift.
            key = r[0] ^ (r[1] << 15) ^ (r[2] << 30) ^ (r[3] << 45) ^ (r[4] << 60);
        }
}

uint64_t PositionHashOf(const BoardRecord& board) {
    const int n = windowSize;
    uint64_t hash = 0;
    for (int x = 0; x < n; ++x)
        for (int y = 0; y < n; ++y) {
            int32_t stone = board.at(x, y);
            // XOR makes the order of the stones irrelevant.
            if (stone != Empty) hash ^= ZobristKeys[ColourIndex(stone)][x + n * y];
        }
    return hash;
}

#include "Value/pattern_cache.h"

#include <algorithm>
#include <cstring>

#include "Value/line_pattern.h"
#include "protocol/settings.h"

PatternState patterns;

namespace {

// Ray steps (dx, dy) and the direction each belongs to: two opposite rays per direction.
constexpr int kRays[8][3] = {
    {0, 1, 0}, {0, -1, 0}, {1, 0, 1}, {-1, 0, 1}, {-1, 1, 2}, {1, -1, 2}, {1, 1, 3}, {-1, -1, 3},
};
// Step from a cell to the next position of its line in direction d.
constexpr int kLineStep[4][2] = {{0, 1}, {1, 0}, {-1, 1}, {-1, -1}};

// Update mask: flags[x][y][d] orders the direction-d codes of (x, y) to be recomputed.
using UpdateMask = uint8_t[kMaxSide][kMaxSide][4];
constexpr uint8_t kZeroMaskRow[kMaxSide][4] = {};

}  // namespace

int UpdateReach() {
    return (settings.exactFiveRule || settings.renjuRule) ? 5 : 4;
}

void ComputeLinePatterns(const BoardRecord& board, int x, int y, int d) {
    // The classifier reads at most five cells each side of the stone, so the framed line is
    // cut to those eleven cells with walls beyond the board.
    const int n = windowSize;
    const int dx = kLineStep[d][0], dy = kLineStep[d][1];
    int32_t segment[14];
    segment[0] = segment[1] = segment[13] = wall;
    for (int k = -5; k <= 5; ++k) {
        int cx = x + k * dx, cy = y + k * dy;
        segment[k + 7] = (cx >= 0 && cx < n && cy >= 0 && cy < n) ? board.at(cx, cy) : wall;
    }
    const int p = 5;  // the stone sits at index p + 2
    segment[7] = Black;
    patterns.linePattern[0][x][y][d] = ClassifyLineWith(segment, p, RuleSetFor(Black));
    segment[7] = White;
    patterns.linePattern[1][x][y][d] = ClassifyLineWith(segment, p, RuleSetFor(White));
}

void CombineCellPatterns(int x, int y) {
    for (int colour = 0; colour < 2; ++colour) {
        int level = kThreatNone, threes = 0, fours = 0, fives = 0, overlines = 0;
        int k[4];
        for (int d = 0; d < 4; ++d) {
            const int32_t code = patterns.linePattern[colour][x][y][d];
            const int h = PatternClassOf(code), count = FourCountOf(code);
            k[d] = h % 13;  // an overline ranks with a dead line
            switch (h) {
                case kSplitThree:
                case kOpenThree:
                    level = std::max(level, kThreatOpenThree);
                    ++threes;
                    break;
                case kFour:
                    level = std::max(level, kThreatFour);
                    fours += count;
                    if (count >= 2) k[d] = kSplitThree;  // a two-four line ranks as 8
                    break;
                case kOpenFour:
                    level = std::max(level, kThreatOpenFour);
                    ++fours;
                    break;
                case kFive:
                    level = kThreatFive;
                    ++fives;
                    break;
                case kOverline:
                    ++overlines;
                    break;
                default:
                    break;
            }
        }
        patterns.cellThreat[colour][x][y] = level;
        std::sort(k, k + 4);
        int32_t cls = PairIndexTable[k[3]][k[2]];
        if (colour == 0 && settings.renjuRule && fives == 0 &&
            (threes >= 2 || fours >= 2 || overlines >= 1))
            cls = 0;
        patterns.cellClass[colour][x][y] = cls;
    }
}

void UpdatePatterns(const BoardRecord& board) {
    const int n = windowSize, reach = UpdateReach();
    UpdateMask mask;
    std::memset(mask, 0, sizeof mask);

    // Marking: every changed cell in all four directions, and along each ray the cells whose
    // line through the changed cell is not yet cut by stones of both colours.
    for (int x = 0; x < n; ++x) {
        const int32_t* row = &board.cells[CellIndex(x, 0)];
        if (std::memcmp(row, patterns.previousCells[x], n * sizeof(int32_t)) == 0) continue;
        for (int y = 0; y < n; ++y) {
            if (row[y] == patterns.previousCells[x][y]) continue;
            std::memset(mask[x][y], 1, 4);
            for (const auto& ray : kRays) {
                int32_t reference = Empty;  // none until the walk meets a stone
                for (int k = 1; k <= reach; ++k) {
                    const int cx = x + k * ray[0], cy = y + k * ray[1];
                    if (cx < 0 || cx >= n || cy < 0 || cy >= n) break;
                    const int32_t c = board.at(cx, cy);
                    if (reference != Empty && c != Empty && c != reference) break;
                    mask[cx][cy][ray[2]] = 1;
                    if (reference == Empty) reference = c;
                }
            }
        }
    }

    // Recomputation of the flagged empty cells, row by row.
    for (int x = 0; x < n; ++x) {
        if (std::memcmp(mask[x], kZeroMaskRow, n * 4) == 0) continue;
        for (int y = 0; y < n; ++y) {
            const int32_t stone = board.at(x, y);
            patterns.previousCells[x][y] = stone;
            const uint8_t* flags = mask[x][y];
            if (stone != Empty || (flags[0] | flags[1] | flags[2] | flags[3]) == 0) continue;
            for (int d = 0; d < 4; ++d)
                if (flags[d]) ComputeLinePatterns(board, x, y, d);
            CombineCellPatterns(x, y);
        }
    }
}

void InvalidatePatterns(const BoardRecord& board) {
    const int n = windowSize;
    for (int x = 0; x < n; ++x)
        for (int y = 0; y < n; ++y) {
            const int32_t c = board.at(x, y);
            patterns.previousCells[x][y] = c == Empty ? 1 : c == Black ? -1 : 0;
        }
    UpdatePatterns(board);
}

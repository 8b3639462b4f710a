#include "Value/evaluate.h"

#include <cmath>
#include <cstdint>

#include "Value/line_pattern.h"
#include "Value/pattern_cache.h"
#include "Value/threat_points.h"
#include "protocol/settings.h"

namespace {

constexpr std::pair<int, double> kOwnRanges[] = {
    {3, -0.2},        {5, -0.1},  {6, 0},     {8, -0.2},  {9, -0.1},  {10, 0},    {12, 0.2},
    {13, 0.3},        {14, 0.4},  {15, 1.2},  {17, 0.2},  {18, 0.3},  {19, 0.4},  {20, 1.2},
    {21, 1.4},        {23, 0.2},  {24, 0.3},  {25, 0.4},  {26, 1.2},  {27, 1.4},  {28, 1.8},
    {30, 0.2},        {31, 0.3},  {32, 0.4},  {33, 1.2},  {34, 1.4},  {35, 1.8},  {36, 3.2},
    {38, 5},          {39, 5.1},  {40, 5.2},  {41, 5.6},  {42, 5.7},  {43, 6},    {44, 7.3},
    {45, 14.6},       {47, 5},    {48, 5.1},  {49, 5.2},  {50, 5.6},  {51, 5.7},  {52, 6},
    {53, 7.3},        {54, 14.6}, {55, 16.3}, {57, 6},    {58, 6.1},  {59, 6.2},  {60, 6.6},
    {61, 6.7},        {62, 7},    {63, 8.3},  {64, 21.8}, {65, 23.5}, {66, 31.6}, {68, 6},
    {69, 6.1},        {70, 6.2},  {74, 12.3}, {75, 25.8}, {76, 27.5}, {77, 35.6}, {78, 61.1},
    {91, 33554432.0},
};
constexpr CellClassTable kEvalOwn = ExpandRanges(kOwnRanges);

// The side to move's table: the same but for the threats it is about to carry out.
constexpr CellClassTable BuildEvalOpp() {
    CellClassTable t = kEvalOwn;
    t[45] = 37.8, t[54] = 37.8, t[55] = 39.5;
    t[64] = t[65] = 65575.5;
    for (int c = 66; c <= 78; ++c) t[c] = 1048576.0;
    for (int c = 79; c <= 91; ++c) t[c] = 268435456.0;
    return t;
}

constexpr double kTempo = 20.0, kShapeWeight = 0.8, kOrdinaryRange = 32768.0, kUnit = 65536.0;
constexpr double kFivePointValue = 16777216.0;  // 2^24 in EvalOwnTable: a five point
constexpr double kFourThreeValue = 32768.0;     // in EvalOppTable: four-three or better
constexpr int32_t kFiveClass = 79;              // cell classes 79..91 make five

// Stones hemmed in on every side, or quite free, are badly placed.
int ShapePenalty(int blocked) {
    return blocked == 0 ? 5 : blocked >= 5 ? blocked - 3 : 0;
}

// Neighbours of the stone on (x, y) that are off the window, occupied, or empty but on a line
// where `owner` can never make five. The stone's own neighbourhood keys say which neighbours are
// empty; an empty neighbour's line is dead exactly when its code is 0.
int BlockedNeighbours(int x, int y, int owner) {
    constexpr int kStep[4][2] = {{0, 1}, {1, 0}, {-1, 1}, {-1, -1}};  // direction d's +1 step
    const int k = KeyIndex(x, y);
    int blocked = 0;
    for (int d = 0; d < 4; ++d) {
        const uint32_t key = patterns.lineKey[d][k];
        const int dx = kStep[d][0], dy = kStep[d][1];
        blocked += (key & 3) != 0 ? 1 : patterns.linePattern[owner][x + dx][y + dy][d] == 0;
        blocked += (key >> kKeyHalfBits & 3) != 0
                       ? 1
                       : patterns.linePattern[owner][x - dx][y - dy][d] == 0;
    }
    return blocked;
}

// The first five point of `side` on the four lines through (x, y), or false.
bool FindFivePoint(const BoardRecord& board, int x, int y, int& fx, int& fy) {
    for (int d = 0; d < 4; ++d) {
        FramedLine line;
        const int pos = BoardFramedLine(board, x, y, d, line);
        const int32_t code = LineFivePoints(line, pos);
        if (code != 0) {
            LineCell(x, y, d, PointAt(code, 0), fx, fy);
            return true;
        }
    }
    return false;
}

// Does the four-three at empty (x, y) win for `side`: after the forced block, does the
// blocker have no four of its own?
bool FourThreeWins(BoardRecord& board, int x, int y, int32_t side) {
    board.at(x, y) = side;
    ++board.stoneCount;
    bool wins = false;
    int bx, by;
    if (FindFivePoint(board, x, y, bx, by)) {
        board.at(bx, by) = -side;
        ++board.stoneCount;
        int fx, fy;
        wins = !FindFivePoint(board, bx, by, fx, fy);
        board.at(bx, by) = Empty;
        --board.stoneCount;
    }
    board.at(x, y) = Empty;
    --board.stoneCount;
    return wins;
}

}  // namespace

const CellClassTable EvalOwnTable = kEvalOwn;
const CellClassTable EvalOppTable = BuildEvalOpp();

double Evaluate(BoardRecord& board, int32_t p) {
    const int n = windowSize;
    const int own = ColourIndex(p), opp = ColourIndex(-p);
    double a = 0, b = 0;
    int shapeScore = 0;
    for (int x = 0; x < n; ++x)
        for (int y = 0; y < n; ++y) {
            const int32_t stone = board.at(x, y);
            if (stone == Empty) {
                a += EvalOwnTable[patterns.cellClass[own][x][y]];
                b += EvalOppTable[patterns.cellClass[opp][x][y]];
            } else {
                const int f = ShapePenalty(BlockedNeighbours(x, y, ColourIndex(stone)));
                shapeScore += stone == p ? -f : f;
            }
        }
    const double diff = a - b;
    const double ordinary = diff - kTempo + kShapeWeight * shapeScore;
    if (diff > -kOrdinaryRange && diff < kOrdinaryRange) return ordinary;

    // diff in whole units, halves rounded up; |diff| < 400 * 2^28, so this fits easily.
    const int64_t t = static_cast<int64_t>(std::floor((diff + kOrdinaryRange) / kUnit));
    if (t <= -8) return -kDecidedValue;  // the side to move makes five, or too many threats
    if (t < 0) {
        for (int x = 0; x < n; ++x)
            for (int y = 0; y < n; ++y)
                if (board.at(x, y) == Empty &&
                    EvalOppTable[patterns.cellClass[opp][x][y]] >= kFourThreeValue &&
                    FourThreeWins(board, x, y, -p))
                    return -kDecidedValue;
        return diff - kUnit * static_cast<double>(t) - kTempo + kShapeWeight * shapeScore;
    }
    // t >= 0: the last mover has a five point. When the side to move has one too (only
    // possible against many five points, or in the band below 256 units), it simply wins.
    for (int x = 0; x < n; ++x)
        for (int y = 0; y < n; ++y)
            if (board.at(x, y) == Empty && patterns.cellClass[opp][x][y] >= kFiveClass)
                return -kDecidedValue;

    // Forced block on the last mover's first five point.
    for (int x = 0; x < n; ++x)
        for (int y = 0; y < n; ++y) {
            if (board.at(x, y) != Empty ||
                EvalOwnTable[patterns.cellClass[own][x][y]] < kFivePointValue)
                continue;
            if (settings.renjuRule && patterns.cellClass[opp][x][y] == 0)
                return kDecidedValue;  // the block is a foul for Black
            board.at(x, y) = -p;
            ++board.stoneCount;
            UpdatePatterns(board);
            const double v = Evaluate(board, -p);
            board.at(x, y) = Empty;
            --board.stoneCount;
            return -v;
        }
    return ordinary;  // not reached: t >= 0 needs a five point of the last mover
}

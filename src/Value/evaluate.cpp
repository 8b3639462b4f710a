#include "Value/evaluate.h"

#include <algorithm>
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

// Sum terms of a table whose entries are all whole tenths (checked by the tests).
constexpr CellClassTerms SumTerms(const CellClassTable& t) {
    CellClassTerms out{};  // classes past the table's: zero
    for (std::size_t c = 0; c < t.size(); ++c) {
        const double v = t[c] * 10.0;
        const int64_t tenths = static_cast<int64_t>(v < 0 ? v - 0.5 : v + 0.5);
        out[c] = tenths + (tenths % 5 != 0 ? kInexactOne : 0);
    }
    return out;
}

constexpr double kOrdinaryRange = 32768.0, kUnit = 65536.0;

// The tempo and the weight of the stone-shape score in use, as the evaluator's doubles and as the
// whole tenths the exact sums count in (a whole number of tenths divided by 10.0 is the double
// nearest to its decimal, as a literal would give).
struct EvalWeights {
    double tempo, shape;
    int64_t tempoTenths, shapeTenths;
};
constexpr EvalWeights WeightsOf(const EvaluationValues& v) {
    return {v.tempoTenths / 10.0, v.shapeTenths / 10.0, v.tempoTenths, v.shapeTenths};
}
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
    // Offsets, within one colour's codes, from a cell's direction-d code to the direction-d code
    // of its neighbour one step along d: the four codes of a cell are followed by the next y's.
    constexpr int kStep[4][2] = {{0, 1}, {1, 0}, {-1, 1}, {-1, -1}};  // direction d's +1 step
    constexpr int kAhead[4] = {
        4 * (kStep[0][0] * kMaxSide + kStep[0][1]), 4 * (kStep[1][0] * kMaxSide + kStep[1][1]),
        4 * (kStep[2][0] * kMaxSide + kStep[2][1]), 4 * (kStep[3][0] * kMaxSide + kStep[3][1])};
    const uint8_t* const codes =
        reinterpret_cast<const uint8_t*>(patterns.linePattern[owner]) + 4 * CellIndex(x, y);
    const int k = KeyIndex(x, y);
    int blocked = 0;
    for (int d = 0; d < 4; ++d) {
        const uint32_t key = patterns.lineKey[d][k];
        blocked += (key & 3) != 0 ? 1 : codes[d + kAhead[d]] == 0;
        blocked += (key >> kKeyHalfBits & 3) != 0 ? 1 : codes[d - kAhead[d]] == 0;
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

// Has the side to move, -p, a four-three that wins?
bool FourThreeAgainst(BoardRecord& board, int32_t p) {
    const int n = windowSize, opp = ColourIndex(-p);
    for (int x = 0; x < n; ++x)
        for (int y = 0; y < n; ++y)
            if (board.at(x, y) == Empty &&
                EvalOppTable[patterns.cellClass[opp][x][y]] >= kFourThreeValue &&
                FourThreeWins(board, x, y, -p))
                return true;
    return false;
}

enum FivePointAnswer { kBlock, kSideToMoveWins, kBlockIsFoul, kNoFivePoint };

// The last mover p has a five point. When the side to move has one too (only possible against
// many five points, or in the band below 256 units), it simply wins; otherwise it must block
// the first five point (bx, by), which may be a foul for Black.
FivePointAnswer AnswerFivePoint(const BoardRecord& board, int32_t p, int& bx, int& by) {
    const int n = windowSize, own = ColourIndex(p), opp = ColourIndex(-p);
    for (int x = 0; x < n; ++x)
        for (int y = 0; y < n; ++y)
            if (board.at(x, y) == Empty && patterns.cellClass[opp][x][y] >= kFiveClass)
                return kSideToMoveWins;
    for (int x = 0; x < n; ++x)
        for (int y = 0; y < n; ++y) {
            if (board.at(x, y) != Empty ||
                EvalOwnTable[patterns.cellClass[own][x][y]] < kFivePointValue)
                continue;
            if (settings.renjuRule && patterns.cellClass[opp][x][y] == 0) return kBlockIsFoul;
            bx = x, by = y;
            return kBlock;
        }
    return kNoFivePoint;
}

}  // namespace

const EvaluationValues kEngineValues = {kEvalOwn, BuildEvalOpp(), 200, 8, false};
CellClassTable EvalOwnTable = kEvalOwn;
CellClassTable EvalOppTable = BuildEvalOpp();
CellClassTerms EvalOwnTerms = SumTerms(kEvalOwn);
CellClassTerms EvalOppTerms = SumTerms(BuildEvalOpp());

namespace {

EvalWeights weights = WeightsOf(kEngineValues);
const EvaluationValues* valuesInUse = &kEngineValues;

}  // namespace

bool UseEvaluation(const EvaluationValues& values) {
    if (&values == valuesInUse) return false;
    valuesInUse = &values;
    EvalOwnTable = values.own;
    EvalOppTable = values.opp;
    EvalOwnTerms = SumTerms(EvalOwnTable);
    EvalOppTerms = SumTerms(EvalOppTable);
    weights = WeightsOf(values);
    SetNetworkAccumulators(values.network);
    return true;
}

double EvaluationTempo() {
    return weights.tempo;
}
double EvaluationShapeWeight() {
    return weights.shape;
}

bool TruncatedEvaluation(BoardRecord& board, int32_t p, int32_t& value) {
    constexpr int64_t kRangeTenths = static_cast<int64_t>(kOrdinaryRange * 10 + 0.5);
    constexpr int64_t kUnitTenths = static_cast<int64_t>(kUnit * 10 + 0.5);
    static_assert(kRangeTenths == 327680 && kUnitTenths == 655360);
    // The evaluator's sums are off by less than 1/80 (400 terms below 2^28 each, twice), so
    // where it compares them with a boundary, a margin of a whole 1 keeps it on the same side.
    constexpr int64_t kMargin = 10;
    const int own = ColourIndex(p), opp = ColourIndex(-p);
    const int64_t a = patterns.evalTerms[own][0], b = patterns.evalTerms[opp][1];
    int64_t diff = TenthsOf(a) - TenthsOf(b);
    if (diff > -kRangeTenths - kMargin && diff < kRangeTenths + kMargin) {
        if (diff <= -kRangeTenths + kMargin || diff >= kRangeTenths - kMargin) return false;
    } else {
        // Whole units, halves rounded up, as the evaluator counts them.
        const int64_t shifted = diff + kRangeTenths;
        const int64_t t =
            shifted >= 0 ? shifted / kUnitTenths : -((-shifted - 1) / kUnitTenths) - 1;
        const int64_t rest = shifted - t * kUnitTenths;
        if (rest < kMargin || rest > kUnitTenths - kMargin) return false;
        if (t >= 0) {
            int bx, by;
            const FivePointAnswer answer = AnswerFivePoint(board, p, bx, by);
            if (answer == kNoFivePoint) return false;
            if (answer != kBlock) {
                value =
                    static_cast<int32_t>(answer == kBlockIsFoul ? kDecidedValue : -kDecidedValue);
                return true;
            }
            board.at(bx, by) = -p;
            ++board.stoneCount;
            UpdatePatterns(board);
            int32_t inner;
            if (!TruncatedEvaluation(board, -p, inner))
                inner = static_cast<int32_t>(Evaluate(board, -p));
            board.at(bx, by) = Empty;
            --board.stoneCount;
            value = -inner;
            return true;
        }
        if (t <= -8 || FourThreeAgainst(board, p)) {
            value = -static_cast<int32_t>(kDecidedValue);
            return true;
        }
        diff -= t * kUnitTenths;
    }
    int shapeScore = 0;
    for (int x = 0; x < windowSize; ++x)
        for (uint32_t bits = patterns.occupied[x]; bits != 0; bits &= bits - 1) {
            const int y = __builtin_ctz(bits);
            const int32_t stone = board.at(x, y);
            const int f = ShapePenalty(BlockedNeighbours(x, y, ColourIndex(stone)));
            shapeScore += stone == p ? -f : f;
        }
    const int64_t v = diff - weights.tempoTenths + weights.shapeTenths * shapeScore;
    // A whole value is exact when every summed value was a multiple of 1/2: then the
    // evaluator's sums are exact too, and so is its product of the weight and a shape score
    // that makes a whole number. Otherwise its rounding decides which side of it the value is.
    if (v % 10 == 0 && InexactCount(a) + InexactCount(b) != 0) return false;
    value = static_cast<int32_t>(v / 10);  // C++ division truncates towards zero
    return true;
}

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
    const double ordinary = diff - weights.tempo + weights.shape * shapeScore;
    if (diff > -kOrdinaryRange && diff < kOrdinaryRange) return ordinary;

    // diff in whole units, halves rounded up; |diff| < 400 * 2^28, so this fits easily.
    const int64_t t = static_cast<int64_t>(std::floor((diff + kOrdinaryRange) / kUnit));
    if (t <= -8) return -kDecidedValue;  // the side to move makes five, or too many threats
    if (t < 0) {
        if (FourThreeAgainst(board, p)) return -kDecidedValue;
        return diff - kUnit * static_cast<double>(t) - weights.tempo + weights.shape * shapeScore;
    }
    // t >= 0: the last mover has a five point.
    int bx, by;
    switch (AnswerFivePoint(board, p, bx, by)) {
        case kSideToMoveWins:
            return -kDecidedValue;
        case kBlockIsFoul:
            return kDecidedValue;
        case kNoFivePoint:
            return ordinary;  // not reached: t >= 0 needs a five point of the last mover
        default:
            break;
    }
    board.at(bx, by) = -p;
    ++board.stoneCount;
    UpdatePatterns(board);
    const double v = Evaluate(board, -p);
    board.at(bx, by) = Empty;
    --board.stoneCount;
    return -v;
}

int32_t HorizonValue(BoardRecord& board, int32_t lastMover) {
    // The network reads the cache before the evaluation, which may leave it on a deeper board.
    int32_t correction = 0;
    if (NetworkAccumulatorsOn()) {
        const int mover = ColourIndex(lastMover);
        correction = NetworkValue(patterns.network[1 - mover], patterns.network[mover]);
    }
    int32_t t;
    const int32_t l = TruncatedEvaluation(board, lastMover, t)
                          ? -t
                          : static_cast<int32_t>(-Evaluate(board, lastMover));  // |v| < 2^17
    constexpr int32_t kDecided = static_cast<int32_t>(kDecidedValue);
    if (l >= kDecided || l <= -kDecided) return l;
    return std::clamp(l + correction, 1 - kDecided, kDecided - 1);
}

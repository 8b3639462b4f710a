// The static evaluation: pattern values of the empty cells for both sides, a stone-placement
// term and the tempo, with decided positions resolved by a short forced-move analysis.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "Value/board.h"

using CellClassTable = std::array<double, 92>;

// Expands (last class of a range, value) pairs, ranges in increasing order, into 92 entries.
template <std::size_t K>
constexpr CellClassTable ExpandRanges(const std::pair<int, double> (&ranges)[K]) {
    CellClassTable t{};
    int cls = 0;
    for (const auto& [last, value] : ranges)
        for (; cls <= last; ++cls) t[cls] = value;
    return t;
}

// The values in use: the engine's own, or the plus mode's (UseEvaluation).
extern CellClassTable EvalOwnTable;  // by the last mover's cell class
extern CellClassTable EvalOppTable;  // by the side to move's cell class

// The same values as exact sum terms. Every value is a whole number of tenths, so sums of them
// are exact; a value that is not a multiple of 1/2 cannot be held exactly by a double.
// Sum term (64 bits, signed; sums of up to 400 terms keep the fields apart):
//   bits  0..47  the value in tenths (two's complement, borrowing from the field above)
//   bits 48..63  1 when the value is not a multiple of 1/2
constexpr int kInexactShift = 48;
constexpr int64_t kInexactOne = int64_t{1} << kInexactShift;
// A term for every byte value, zero beyond class 91: a class byte never indexes outside it.
using CellClassTerms = std::array<int64_t, 256>;
static_assert(sizeof(CellClassTerms::value_type) == 8);
extern CellClassTerms EvalOwnTerms;
extern CellClassTerms EvalOppTerms;
// The tenths and the count of inexact values of a sum of terms.
constexpr int64_t InexactCount(int64_t sum) {
    return (sum + kInexactOne / 2) >> kInexactShift;
}
constexpr int64_t TenthsOf(int64_t sum) {
    return sum - InexactCount(sum) * kInexactOne;
}

constexpr double kDecidedValue = 15000.0;

// A set of evaluation values: the cell classes' for the last mover and the side to move, the tempo
// and the stone-shape weight in whole tenths, and whether the learned network's correction
// (src/Value/network.h) is added to every value that is not decided.
struct EvaluationValues {
    CellClassTable own, opp;
    int32_t tempoTenths, shapeTenths;
    bool network;
};
// The engine's own values.
extern const EvaluationValues kEngineValues;
// Makes `values` the ones in use; only while no search runs. True when that changed them: the
// pattern cache's value sums must then be rebuilt.
bool UseEvaluation(const EvaluationValues& values);
// The tempo and the stone-shape weight in use.
double EvaluationTempo();
double EvaluationShapeWeight();

// Value of the position for p, the side that made the last move (-p is to move). The pattern
// cache must describe the board; the board is restored, the cache may describe a deeper board.
double Evaluate(BoardRecord& board, int32_t p);

// Evaluate(board, p) truncated towards zero, read from the pattern cache's exact value sums,
// when that settles it: the value is ordinary and no multiple of a whole unit, so the
// evaluator's rounding cannot move it across one. Otherwise false, and Evaluate must be called.
bool TruncatedEvaluation(BoardRecord& board, int32_t p, int32_t& value);

// The side to move's value at the search's horizon: the evaluation from the last mover's view
// (the truncated one where it is exact), negated; where that is not decided, plus the network's
// correction of this board while its accumulators are kept (never reaching a decided value).
int32_t HorizonValue(BoardRecord& board, int32_t lastMover);

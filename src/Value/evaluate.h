// The static evaluation: pattern values of the empty cells for both sides, a stone-placement
// term and the tempo, with decided positions resolved by a short forced-move analysis.
#pragma once

#include <array>
#include <cstddef>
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

extern const CellClassTable EvalOwnTable;  // by the last mover's cell class
extern const CellClassTable EvalOppTable;  // by the side to move's cell class

constexpr double kDecidedValue = 15000.0;

// Value of the position for p, the side that made the last move (-p is to move). The pattern
// cache must describe the board; the board is restored, the cache may describe a deeper board.
double Evaluate(BoardRecord& board, int32_t p);

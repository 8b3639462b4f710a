// The root of the search: decides the engine's move for the think thread's board.
#pragma once

#include <cstdint>

#include "Value/board.h"

// Figures of the last search's final report.
struct SearchReport {
    int32_t nodes, timeMs, depth, selectiveDepth, score;
    bool threatWin;  // played a forced win by continuous fours without searching
};
extern SearchReport lastReport;

// Returns the chosen move index x + N * y in window coordinates; the board comes back unchanged.
int32_t RootSearch(BoardRecord& board);

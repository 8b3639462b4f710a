// The root of the search: decides the engine's move for the think thread's board.
#pragma once

#include <cstdint>

#include "AI/node_steps.h"
#include "AI/search_thread.h"
#include "Value/board.h"

// Figures of the last search's final report.
struct SearchReport {
    int32_t nodes, timeMs, depth, selectiveDepth, score;
    bool threatWin;  // played a forced win by continuous fours without searching
};
extern SearchReport lastReport;

// Returns the chosen move index x + N * y in window coordinates; the board comes back unchanged.
int32_t RootSearch(BoardRecord& board);

// The deepest iteration, in plies.
constexpr int kMaxIterations = 25;

// The steps both root drivers (the engine's and the plus mode's) take, in their order.
//
// A search starts: limits, figures and the main record's counters; false when the board is
// empty, and the quick move is the answer.
bool StartRootSearch(BoardRecord& board, int64_t& reportStart);
// Our own win by continuous fours, unless its first move is blocked (the node search then plays
// around it): the move, or -1.
int32_t OwnFourWin(BoardRecord& board);
// Marks the root moves the node search may play: every empty cell, or, when the opponent has a
// forced win by fours (`threatened`), only the cells after which it is gone. Also readies the
// record's ply counters and the pattern cache for the iterations.
void ScanRootCandidates(BoardRecord& board, int32_t side, bool threatened);
// Iterative deepening `step` plies apart with `search`; `threatMs` went to threat searches before
// it and is not counted against the node search's limits. Returns the deepest whole-ply depth
// and selective depth finished.
void Iterate(BoardRecord& board, NodeSearchFunction search, double step, int64_t threatMs,
             int64_t reportStart, int& finishedDepth, int& finishedPly);
// The final report and the move: the search's best, or the quick move when it found none. The
// nodes reported add `helperNodes`, those of the plus mode's helper threads.
int32_t FinishRootSearch(BoardRecord& board, int64_t reportStart, int finishedDepth,
                         int finishedPly, int64_t helperNodes = 0);

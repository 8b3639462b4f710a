// One search thread's own state. A thread's node search reads and writes this record and its own
// pattern cache; besides them it shares only the table, the settings and the stop state.
#pragma once

#include <cstdint>

#include "AI/transposition.h"
#include "Value/board.h"

struct SearchThread {
    uint64_t hash = 0;  // of the position the search is at
    int32_t nodeCount = 0;
    int32_t searchPly = 0, maxPlyReached = 0;
    int32_t nodeLimitHit = 0, searchAborted = 0;
    int32_t searchMoveCount = 0;  // game record length, for table ages
    // 1 marks a root move allowed, at x * 20 + y (CellIndex).
    int32_t rootCandidates[kCells] = {}, rootCandidateCount = 0;
    // 1 marks a root move no search may play (an analysis GUI's YXBLOCK), at x * 20 + y of the
    // window. The move requests set them (ApplyBlockedMoves), other searches not.
    int32_t rootBlocked[kCells] = {}, rootBlockedCount = 0;
    // The line a multi-PV search (YXNBEST) is on, from 1; 0 in every other search. From line 2 on
    // the better lines' moves are blocked at the root, whose result is then not stored.
    int32_t rootLine = 0;
    SearchResult rootBestResult = {0, 0};
    // The depth of the last iteration the thread finished, 0 for none.
    double completedDepth = 0;
    // A helper of the plus mode's threads: it searches the same root for the table's sake, and
    // neither reports nor decides.
    bool helper = false;
    // Threads search the root together: a move another thread is searching is put off at the
    // nodes near the root (the plus mode's helpers).
    bool defersMoves = false;
};

// The think thread's record: the one that reports and decides (and the tools' and tests').
extern SearchThread mainSearch;

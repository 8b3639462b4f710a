// The alpha-beta node search: negamax with a principal-variation window, fractional depth whose
// cost per ply grows with the logarithm of the candidate count, late-move reductions carried in
// fifteenths of a ply, pattern-ordered moves and decided-position cut-offs.
#pragma once

#include "AI/node_steps.h"
#include "AI/search_thread.h"
#include "AI/transposition.h"
#include "Value/board.h"

// The engine's ordering values.
extern const OrderTable OrderOwnTable;  // by the side to move's cell class
extern const OrderTable OrderOppTable;  // by the opponent's cell class

// `lastMove` (x + n * y) is the move the parent just made, its cache otherwise describing this
// board; -1 when the cache may differ anywhere, as at the root.
void NodeSearch(SearchThread& t, BoardRecord& board, SearchResult& result, int width, double depth,
                int32_t alpha, int32_t beta, int rootSideToMove, int isRoot, int reductionCarry,
                int lastMove = -1);

// The plus mode's node search: the engine's, with depth kept in quarter plies, threats that cost
// half a ply and are never reduced, a cut of late quiet moves next to the horizon, and ordering
// values fitted to the moves of games.
#pragma once

#include "AI/node_steps.h"
#include "AI/search_thread.h"
#include "Value/board.h"

// The ordering values, the engine's own but for the ordinary ones below 100.
extern const OrderTable PlusOrderOwnTable;
extern const OrderTable PlusOrderOppTable;

// NodeSearch's contract (AI/node_search.h), for the plus mode.
void PlusNodeSearch(SearchThread& t, BoardRecord& board, SearchResult& result, int width,
                    double depth, int32_t alpha, int32_t beta, int rootSideToMove, int isRoot,
                    int reductionCarry, int lastMove = -1);

// Where the engine's search and the plus mode's meet: the settings' plus key picks one of them
// for every search.
#pragma once

#include <cstdint>

#include "Value/board.h"

// RootSearch or PlusRootSearch.
int32_t ModeRootSearch(BoardRecord& board);
// The mode's ordering values in use, for a ranking of cells outside a search.
void UseModeOrdering();
// Elapsed time after which no new iteration starts: a third of the hard limit, or the plus mode's
// (PlusSoftLimitMs).
int32_t SoftLimitMs(int32_t hardMs);

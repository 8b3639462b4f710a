// The root of the search: decides the engine's move for the think thread's board.
#pragma once

#include <cstdint>

#include "Value/board.h"

// Returns the chosen move index x + N * y in window coordinates; the board comes back unchanged.
int32_t RootSearch(BoardRecord& board);

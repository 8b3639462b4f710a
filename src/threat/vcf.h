// Search for a forced win by continuous fours.
#pragma once

#include <cstdint>

#include "Value/board.h"

// The attacker's winning first move index, or N * N or more when no forced win is known.
int32_t SearchVcf(BoardRecord& board, int32_t isRoot, int32_t attacker, int32_t depth);

// Search for a forced win by continuous fours (VCF): every attacker move makes a four, so every
// defender reply is forced, until the attacker makes five or an unstoppable four.
#pragma once

#include <cstdint>

#include "Value/board.h"

// The threat search's own board, rebuilt from the position at every deepening iteration.
extern LineBoard vcfBoard;
// True while no node of the current iteration has been cut off by the depth limit.
extern bool vcfNoCutoff;

// Result: a winning first move index of the attacker (below N * N); N * N when no VCF exists;
// N * N + 1 when none was found (depth limit reached, search off, or stopped). A root call
// (isRoot != 0) deepens from depth 1 to its limit: a requested 8 searches to 5, anything else
// to at most 4. The position comes back unchanged.
int32_t SearchVcf(BoardRecord& position, int32_t isRoot, int32_t attacker, int32_t depth);

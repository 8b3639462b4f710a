// The plus mode's root driver: the engine's, with searches for wins by fours and open threes
// (ours, played at once; the opponent's, whose refutations become the only root moves), and
// iterations half a ply apart of the plus mode's node search.
#pragma once

#include <cstdint>

#include "Value/board.h"

// The iterations are half a ply apart: each costs less than a whole ply's, so the turn limit
// throws less of an unfinished one away. The helper threads keep the same steps.
constexpr double kPlusIterationStep = 0.5;

// RootSearch's contract (AI/root.h), for the plus mode.
int32_t PlusRootSearch(BoardRecord& board);
// The plus mode's SoftLimitMs: the whole hard limit when it is the turn limit's, two thirds when
// the match time set it.
int32_t PlusSoftLimitMs(int32_t hardMs);

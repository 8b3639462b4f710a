// A move without search, from the pattern cache alone.
#pragma once

#include <cstdint>

#include "Value/board.h"

// Best cell for the side to move by QuickCellScore; ties go to the think thread's first random
// draw. Never an occupied cell: when no cell scores 0 or more, the first empty cell; -1 only
// when the window has no empty cell at all.
int32_t QuickMove(const BoardRecord& board);
// Score of empty cell (x, y) for `side` about to move, read from the pattern cache.
int32_t QuickCellScore(int x, int y, int32_t side);
// First empty cell in scan order (y major), or -1.
int32_t FirstEmptyCell(const BoardRecord& board);
// A move index inside the window on an empty cell.
bool IsPlayable(const BoardRecord& board, int32_t move);

#include "AI/root.h"

#include "AI/quick_move.h"

int32_t RootSearch(BoardRecord& board) { return QuickMove(board); }

/*
 * Reads settings.plus afresh on each call, so root search, ordering tables and soft limit match
 * only while that setting stays unchanged.
 */
#include "AI/search_mode.h"

#include "AI/node_search.h"
#include "AI/plus_root.h"
#include "AI/plus_search.h"
#include "AI/root.h"
#include "protocol/settings.h"

int32_t ModeRootSearch(BoardRecord& board) {
    return settings.plus ? PlusRootSearch(board) : RootSearch(board);
}

void UseModeOrdering() {
    if (settings.plus)
        UseOrdering(PlusOrderOwnTable, PlusOrderOppTable);
    else
        UseOrdering(OrderOwnTable, OrderOppTable);
}

// Without plus the division truncates: 1000 ms gives 333.
int32_t SoftLimitMs(int32_t hardMs) {
    return settings.plus ? PlusSoftLimitMs(hardMs) : hardMs / 3;
}

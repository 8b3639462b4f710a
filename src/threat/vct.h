// Search for a forced win by fours and open threes (VCT, victory by continuous threats): every
// attacker move makes a four or an open three; the defender answers a four on its five point,
// and an open three on any of its defence points or with a four of its own.
#pragma once

#include <cstdint>

#include "Value/board.h"

// Memo word (64 bits), one per slot of a fixed table indexed by the low bits of the position's
// key:
//   bits  0..15  result: a winning move index (< N*N), N*N (no win exists) or N*N+1 (none found
//                within that depth)
//   bits 16..23  depth in plies the result was searched with
//   bits 24..31  generation of the move request that stored it; other generations are empty
//   bits 32..63  the position key's high 32 bits
constexpr int kVctMemoDepthShift = 16, kVctMemoGenerationShift = 24, kVctMemoCheckShift = 32;
constexpr uint64_t kVctMemoResultMask = 0xFFFF, kVctMemoByteMask = 0xFF;
constexpr int kVctMemoBits = 21;  // 2^21 words: 16 MiB, whatever the search does
static_assert(sizeof(uint64_t) == 8 && kVctMemoGenerationShift + 8 == kVctMemoCheckShift);

// The deepest search in plies (attacker moves and replies), and the deepest a root call runs.
constexpr int32_t kMaxVctDepth = 25;

// How a root call may spend its effort: it stops at the clock deadline (0: none) or after this
// many nodes (0: no limit), whichever comes first, and reports none found.
struct VctBudget {
    int64_t deadlineMs;
    int64_t nodes;
};

// Nodes searched by the VCT searches since the last ResetVctMemo, and whether a budget ran out.
// Each thread's own, like the search's position.
extern thread_local constinit int64_t vctNodeCount;
extern thread_local constinit bool vctBudgetSpent;
// Depth in plies of the iteration that found the last win.
extern thread_local constinit int32_t vctWinDepth;

// Forgets every memo entry: a new move request (another window, other Zobrist keys).
void ResetVctMemo();
// Allocates the memo and faults its pages in (the plus mode is on, no search runs).
void PrepareVctMemo();
// Hands the memo's memory back (the plus mode is off); the next search allocates it again.
void ReleaseVctMemo();
// The search record whose stop flag this thread's VCT searches obey and set (the think thread's
// unless a helper thread names its own); a helper's also stops with the helpers.
struct SearchThread;
void SearchVctFor(SearchThread& t);
// What one thread's searches hold of their own (the memo aside).
int64_t VctThreadBytes();
// Whether the memo is allocated: threads may then search at once.
bool VctMemoReady();
// Slots of the memo that hold an entry of the current generation (a full scan: for tools).
int64_t VctMemoSlotsInUse();
constexpr int64_t kVctMemoBytes = (int64_t{1} << kVctMemoBits) * 8;

// Result: a winning first move index of the attacker (below N * N); N * N when it has no VCT;
// N * N + 1 when none was found (depth limit, budget, stop). Deepens from 1 to maxDepth plies.
// The position comes back unchanged, and so does the pattern cache's content (it describes the
// position on return).
int32_t SearchVct(BoardRecord& position, int32_t attacker, int32_t maxDepth, VctBudget budget);

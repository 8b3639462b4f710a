// The line of moves the threat search is playing, an order-independent key for it, and the memo
// of what the search found for each key.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

// A line: one 16-bit unit per move (move index + N), attacker and defender alternating.
using VcfLine = std::u16string;

// The line with its attacker moves (even places) and defender moves (odd places) each sorted:
// the same for every order of the same moves.
VcfLine VcfKey(const VcfLine& line);

// h = h * 5 + unit over the units (32-bit, wrapping); the hash is length * h in 64 bits.
struct VcfKeyHash {
    uint64_t operator()(const VcfLine& key) const;
};

// Memo word (32 bits):
//   bits 16..31  depth the entry was stored with (1..5)
//   bits  0..15  result: a winning move index (< N*N), N*N (no win exists) or N*N+1 (none found
//                within that depth)
constexpr int kMemoDepthShift = 16;
constexpr uint32_t kMemoResultMask = 0xFFFF;
static_assert(sizeof(uint32_t) == 4);

extern VcfLine vcfLine;
extern std::unordered_map<VcfLine, uint32_t, VcfKeyHash> VisitedSet;

void AppendPair(int32_t attackerMove, int32_t defenderMove);
void RemovePair();
// The stored result for the key at this depth, or -1 when the search must run: wins and
// proven-none entries answer any depth, none-found entries only their own depth.
int32_t LookupVisited(const VcfLine& key, int32_t depth);
void StoreVisited(const VcfLine& key, int32_t depth, int32_t result);

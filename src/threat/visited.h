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

// Heap bytes one memo entry costs at most: the map's node (64 with the allocator's header), its
// key's own buffer when the line has more than 7 units (32: a key holds at most 8, four pairs
// below a root call of depth 5), and its share of the bucket array while that doubles (3 x 8).
constexpr int64_t kVisitedEntryBytes = 120;
// The memo's share of the engine's memory when the manager sets no limit.
constexpr int64_t kVisitedMaxBytes = int64_t{16} << 20;

extern VcfLine vcfLine;
extern std::unordered_map<VcfLine, uint32_t, VcfKeyHash> VisitedSet;

void AppendPair(int32_t attackerMove, int32_t defenderMove);
void RemovePair();
// The stored result for the key at this depth, or -1 when the search must run: wins and
// proven-none entries answer any depth, none-found entries only their own depth.
int32_t LookupVisited(const VcfLine& key, int32_t depth);
// A full memo takes no new key (results of keys it has are still updated): the search is then
// only slower, never wrong.
void StoreVisited(const VcfLine& key, int32_t depth, int32_t result);
// The memo's cap in heap bytes (its share of the memory budget); kVisitedMaxBytes at start-up.
void SetVisitedCapBytes(int64_t bytes);
int64_t VisitedCapEntries();

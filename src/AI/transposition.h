// The transposition table: 2^24 direct-mapped entries (fewer under a manager's memory limit),
// kept for the whole game.
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>

// Score and best move of a node. Scores are seen from the side to move at the node.
struct SearchResult {
    int16_t score;
    int16_t move;  // move index x + N * y in the window, -1 for none
};

enum Bound : uint8_t { BoundEmpty = 0, BoundExact = 1, BoundUpper = 2, BoundLower = 3 };

// What a slot says, decoded:
//   key       full position hash
//   score     signed, side to move's view
//   bound     Bound
//   depth     remaining depth it is good for, in whole plies (the plus mode's node search keeps
//             quarter plies); +10 plies for a decided result; 0 at the horizon
//   age       replacement priority: 10 * game record length + remaining depth
//   bestMove  signed move index or -1
// An empty slot decodes as all zeros: key 0, BoundEmpty.
struct TranspositionEntry {
    uint64_t key;
    int16_t score;
    uint8_t bound;
    uint8_t depth;
    uint16_t age;
    int16_t bestMove;
};
static_assert(sizeof(TranspositionEntry) == 16);

// Everything but the key, packed into the slot's data word:
//   bits  0-15  score     int16, two's complement
//   bits 16-23  bound
//   bits 24-31  depth
//   bits 32-47  age
//   bits 48-63  bestMove  int16, two's complement
// Each field is as wide as its TranspositionEntry member, so packing loses nothing.
constexpr int kDataScoreShift = 0;
constexpr int kDataBoundShift = 16;
constexpr int kDataDepthShift = 24;
constexpr int kDataAgeShift = 32;
constexpr int kDataMoveShift = 48;
constexpr uint64_t kDataScoreMask = 0xFFFF;
constexpr uint64_t kDataBoundMask = 0xFF;
constexpr uint64_t kDataDepthMask = 0xFF;
constexpr uint64_t kDataAgeMask = 0xFFFF;
constexpr uint64_t kDataMoveMask = 0xFFFF;
static_assert((kDataScoreMask << kDataScoreShift | kDataBoundMask << kDataBoundShift |
               kDataDepthMask << kDataDepthShift | kDataAgeMask << kDataAgeShift |
               kDataMoveMask << kDataMoveShift) == ~uint64_t{0} &&
                  std::popcount(kDataScoreMask) + std::popcount(kDataBoundMask) +
                          std::popcount(kDataDepthMask) + std::popcount(kDataAgeMask) +
                          std::popcount(kDataMoveMask) ==
                      64,
              "the five fields tile the data word without overlap");

constexpr uint64_t PackEntryData(int16_t score, uint8_t bound, uint8_t depth, uint16_t age,
                                 int16_t bestMove) {
    return uint64_t{static_cast<uint16_t>(score)} << kDataScoreShift |
           uint64_t{bound} << kDataBoundShift | uint64_t{depth} << kDataDepthShift |
           uint64_t{age} << kDataAgeShift |
           uint64_t{static_cast<uint16_t>(bestMove)} << kDataMoveShift;
}
constexpr int16_t DataScore(uint64_t data) {
    return static_cast<int16_t>(static_cast<uint16_t>(data >> kDataScoreShift & kDataScoreMask));
}
constexpr uint8_t DataBound(uint64_t data) {
    return static_cast<uint8_t>(data >> kDataBoundShift & kDataBoundMask);
}
constexpr uint8_t DataDepth(uint64_t data) {
    return static_cast<uint8_t>(data >> kDataDepthShift & kDataDepthMask);
}
constexpr uint16_t DataAge(uint64_t data) {
    return static_cast<uint16_t>(data >> kDataAgeShift & kDataAgeMask);
}
constexpr int16_t DataMove(uint64_t data) {
    return static_cast<int16_t>(static_cast<uint16_t>(data >> kDataMoveShift & kDataMoveMask));
}
static_assert(DataScore(PackEntryData(-2, 3, 250, 65535, -1)) == -2 &&
              DataBound(PackEntryData(-2, 3, 250, 65535, -1)) == 3 &&
              DataDepth(PackEntryData(-2, 3, 250, 65535, -1)) == 250 &&
              DataAge(PackEntryData(-2, 3, 250, 65535, -1)) == 65535 &&
              DataMove(PackEntryData(-2, 3, 250, 65535, -1)) == -1);
static_assert(DataBound(0) == BoundEmpty, "zeroed memory is an empty slot");

// One slot as the table holds it, 16 bytes. Search threads share the table without locks: a
// slot written by two threads at once may end up with one's data and the other's check, and
// then check ^ data is neither key (unless both wrote the same data, which is then right for
// either), so the probe misses instead of trusting a mixed entry. Relaxed
// atomics are plain moves on x86-64 and make the sharing defined behaviour.
struct alignas(16) TableSlotWords {
    std::atomic<uint64_t> data;   // PackEntryData
    std::atomic<uint64_t> check;  // key ^ data
};
static_assert(sizeof(TableSlotWords) == sizeof(TranspositionEntry));
static_assert(std::atomic<uint64_t>::is_always_lock_free);

// The largest table, and the one in use unless a memory limit asks for less.
#ifdef QUILLMOOR_SMALL_TABLE
constexpr int kTableBits = 16;  // fuzzing builds: START clears the table for every input
#else
constexpr int kTableBits = 24;
#endif
constexpr int kMinTableBits = 16;
static_assert(kMinTableBits <= kTableBits);
constexpr uint64_t kTableEntries = uint64_t{1} << kTableBits;

// Outcome of a probe: either the node ends with `cut`, or it goes on with `hint` first and
// possibly a lowered beta.
struct ProbeOutcome {
    bool cutoff;
    SearchResult cut;
    int32_t hint;
};

// Reads the slot of `hash` for a node of remaining depth `depth` (in the units the slots keep)
// and window (alpha, beta); beta may be lowered (never at the root).
ProbeOutcome ProbeEntry(uint64_t hash, double depth, int32_t alpha, int32_t& beta, bool isRoot);
// Writes the slot when it is empty or its age is at most newAge; the caller checks the stop.
void StoreEntry(uint64_t hash, int32_t score, int32_t bestMove, Bound bound, int32_t depth,
                int32_t newAge);
// Asks for the slot of `hash` to be brought into the cache ahead of its probe.
void PrefetchEntry(uint64_t hash);
// Empties every slot. On Linux the pages are handed back; StartTableFill then faults fresh ones
// in on a thread of its own, as huge pages where the kernel can make them.
void ClearTable();
// Allocates the table at its size if that has not happened yet. Not at start-up nor at START: a
// memory limit may still follow, and managers may count what the engine holds meanwhile.
void PrepareTable();
// Called when a search starts: prepares the table and faults in the pages of a table fresh or
// cleared since the last search. Not at the clear itself, since a memory limit that shrinks the
// table may still follow START.
void StartTableFill();
// Starts a pending fill and returns once it is done (the benchmark times searches, not page
// faults).
void WaitForTableFill();

// log2 of the entries in use; the slot of a hash is its low TableBits() bits.
int TableBits();
// Resizes the table to 2^bits entries (clamped to kMinTableBits..kTableBits), emptied, and hands
// the memory beyond it back (on Linux the mapping itself shrinks: managers may read the virtual
// size). Only while no search runs; does nothing when the size stays.
void SetTableBits(int bits);

// The slot of a hash decoded, for tests and the principal variation's walk.
TranspositionEntry TableSlot(uint64_t hash);
// The words of the slot of a hash, for tests.
TableSlotWords& TableSlotWordsOf(uint64_t hash);

// The transposition table: 2^24 direct-mapped entries (fewer under a manager's memory limit),
// kept for the whole game.
#pragma once

#include <cstdint>

// Score and best move of a node. Scores are seen from the side to move at the node.
struct SearchResult {
    int16_t score;
    int16_t move;  // move index x + N * y in the window, -1 for none
};

enum Bound : uint8_t { BoundEmpty = 0, BoundExact = 1, BoundUpper = 2, BoundLower = 3 };

// One slot, 16 bytes:
//   key       64  full position hash
//   score     16  signed, side to move's view
//   bound      8  Bound
//   depth      8  remaining depth it is good for, in whole plies (the plus mode's node search
//                 keeps quarter plies); +10 plies for a decided result; 0 at the horizon
//   age       16  replacement priority: 10 * game record length + remaining depth
//   bestMove  16  signed move index or -1
struct TranspositionEntry {
    uint64_t key;
    int16_t score;
    uint8_t bound;
    uint8_t depth;
    uint16_t age;
    int16_t bestMove;
};
static_assert(sizeof(TranspositionEntry) == 16);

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

// The slot of a hash, for tests.
const TranspositionEntry& TableSlot(uint64_t hash);

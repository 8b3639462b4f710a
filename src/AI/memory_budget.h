// The engine's memory as tournament managers count it, part by part, and the table size that a
// manager's limit leaves room for. Managers read what the process has committed (Windows) or its
// virtual size (Linux), touched or not, so every part counts at its full size.
#pragma once

#include <cstdint>

// What a manager sees stays this far below the limit it sent.
constexpr int64_t kMemoryHeadroomBytes = int64_t{8} << 20;

// Code, libraries, static data, the main thread's stack and the heap's own base. Measured as the
// virtual size of the idle Linux engine beside a 2^16-entry table: 6.0 MiB (the Windows executable
// is linked statically and commits less); counted with room for growth.
constexpr int64_t kImageBytes = int64_t{10} << 20;

struct MemoryPlan {
    int tableBits;
    int64_t table;    // the transposition table
    int64_t vctMemo;  // the plus mode's threat-search memo, 0 in the default mode
    int64_t vcfMemo;  // the most the threat search's memo may take on the heap
    int64_t stacks;   // every thread's stack at its full size, and the search helpers' records
    int64_t image;    // kImageBytes

    int64_t Total() const { return table + vctMemo + vcfMemo + stacks + image; }
};

// The plan for a manager's limit in bytes (0 or less: none) in the mode given: the heap memo's
// share, then the largest table that fits beside everything else under the limit less the
// headroom. Without a limit the table is the largest there is. A limit too small for the
// smallest table gets the smallest table anyway.
// In plus mode `threads` search threads: each helper beside the think thread counts with its
// stack, record and pattern cache (the default mode searches with one thread whatever it is told).
MemoryPlan PlanMemory(int64_t limitBytes, bool plus, int threads = 1);

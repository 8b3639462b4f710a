#include "AI/transposition.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

constexpr size_t kTableBytes = kTableEntries * sizeof(TranspositionEntry);

// Allocated once at start-up. On Linux the table asks for huge pages: its probes are random
// over 256 MiB, and with 4 KiB pages both the page faults of the first touch and the TLB misses
// of every probe cost more than the search around them.
TranspositionEntry* AllocateTable() {
#if defined(__linux__)
    // Anonymous pages read as zero until written; over-allocate to align to a huge page.
    constexpr size_t kHuge = size_t{2} << 20;
    void* p = mmap(nullptr, kTableBytes + kHuge, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) {
        const uintptr_t aligned = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
        madvise(reinterpret_cast<void*>(aligned), kTableBytes, MADV_HUGEPAGE);
        return reinterpret_cast<TranspositionEntry*>(aligned);
    }
#endif
    void* q = std::calloc(kTableEntries, sizeof(TranspositionEntry));
    if (q == nullptr) throw std::bad_alloc();
    return static_cast<TranspositionEntry*>(q);
}

TranspositionEntry* const table = AllocateTable();

}  // namespace

ProbeOutcome ProbeEntry(uint64_t hash, double depth, int32_t alpha, int32_t& beta, bool isRoot) {
    const TranspositionEntry& e = table[hash & kSlotMask];
    if (e.key != hash) return {false, {}, -1};
    if (int32_t{e.depth} < static_cast<int32_t>(depth)) return {false, {}, e.bestMove};
    switch (e.bound) {
        case BoundExact:
            return {true, {e.score, e.bestMove}, e.bestMove};
        case BoundUpper:
            if (e.score <= alpha) return {true, {e.score, -1}, e.bestMove};
            if (!isRoot) beta = std::min<int32_t>(beta, e.score + 1);
            return {false, {}, e.bestMove};
        case BoundLower:
            if (e.score >= beta) return {true, {e.score, -1}, e.bestMove};
            return {false, {}, e.bestMove};
        default:
            return {false, {}, e.bestMove};
    }
}

void StoreEntry(uint64_t hash, int32_t score, int32_t bestMove, Bound bound, int32_t depth,
                int32_t newAge) {
    TranspositionEntry& e = table[hash & kSlotMask];
    const uint16_t age = static_cast<uint16_t>(newAge);
    if (e.bound != BoundEmpty && e.age > age) return;
    e = {hash, static_cast<int16_t>(score),   bound, static_cast<uint8_t>(depth),
         age,  static_cast<int16_t>(bestMove)};
}

void PrefetchEntry(uint64_t hash) {
    __builtin_prefetch(&table[hash & kSlotMask]);
}

void ClearTable() {
    std::memset(static_cast<void*>(table), 0, kTableBytes);
}

const TranspositionEntry& TableSlot(uint64_t hash) {
    return table[hash & kSlotMask];
}

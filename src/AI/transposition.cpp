#include "AI/transposition.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <thread>
#elif defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace {

constexpr size_t kTableBytes = kTableEntries * sizeof(TranspositionEntry);

// How the table's memory was obtained, which decides how ClearTable empties it. Set while the
// table is allocated, before main.
enum class Backing { Heap, Mapped, Virtual };
Backing backing = Backing::Heap;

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
        backing = Backing::Mapped;
        return reinterpret_cast<TranspositionEntry*>(aligned);
    }
#elif defined(_WIN32)
    // Committed pages read as zero until written, and decommitting gives them back.
    void* p = VirtualAlloc(nullptr, kTableBytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (p != nullptr) {
        backing = Backing::Virtual;
        return static_cast<TranspositionEntry*>(p);
    }
#endif
    void* q = std::calloc(kTableEntries, sizeof(TranspositionEntry));
    if (q == nullptr) throw std::bad_alloc();
    return static_cast<TranspositionEntry*>(q);
}

TranspositionEntry* const table = AllocateTable();

#if defined(__linux__)
// After a clear, a thread of its own faults the fresh pages in ahead of the search, so that
// neither START nor the first move pays for zeroing 256 MiB. Faulting in never changes what a
// page holds, so it may run beside the search, and beside a later clear.
std::atomic<uint32_t> clearGeneration{0}, filledGeneration{0};

void FillTable(uint32_t generation) {
    constexpr size_t kChunk = size_t{2} << 20;
    char* const base = reinterpret_cast<char*>(table);
    for (size_t offset = 0; offset < kTableBytes; offset += kChunk) {
        if (clearGeneration.load() != generation) return;  // a newer clear took over
        if (madvise(base + offset, std::min(kChunk, kTableBytes - offset), MADV_POPULATE_WRITE) !=
            0)
            break;  // an older kernel: pages come as the search touches them
    }
    filledGeneration.store(generation);
}
#endif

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

// START must answer at once, and writing 256 MiB of zeros can take a second or more on a loaded
// machine. Handing the pages back to the system costs next to nothing: the next search gets them
// back as zero pages, zeroed by the system as it touches them and within its own time budget, and
// every slot reads as after a memset.
void ClearTable() {
#if defined(__linux__)
    // Private anonymous pages read as zero after MADV_DONTNEED. The huge-page advice belongs to
    // the mapping, not to the pages, so it holds for the pages faulted in afterwards.
    const uint32_t generation = clearGeneration.fetch_add(1) + 1;  // stops an older filler
    if (backing == Backing::Mapped && madvise(table, kTableBytes, MADV_DONTNEED) == 0) {
        std::thread(FillTable, generation).detach();
        return;
    }
    filledGeneration.store(generation);
#elif defined(_WIN32)
    if (backing == Backing::Virtual && VirtualFree(table, kTableBytes, MEM_DECOMMIT)) {
        // Recommitting can only fail if the system ran out of commit in between; the pages are
        // no longer ours then, so there is nothing left to memset.
        if (VirtualAlloc(table, kTableBytes, MEM_COMMIT, PAGE_READWRITE) == table) return;
        throw std::bad_alloc();
    }
#endif
    std::memset(static_cast<void*>(table), 0, kTableBytes);
}

void WaitForTableFill() {
#if defined(__linux__)
    while (filledGeneration.load() != clearGeneration.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
#endif
}

const TranspositionEntry& TableSlot(uint64_t hash) {
    return table[hash & kSlotMask];
}

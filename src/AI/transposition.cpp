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

// Space for the largest table is reserved once at start-up. On Linux the table asks for huge
// pages: its probes are random over up to 256 MiB, and with 4 KiB pages both the page faults of
// the first touch and the TLB misses of every probe cost more than the search around them.
TranspositionEntry* AllocateTable() {
#if defined(__linux__)
    // Anonymous pages read as zero until written, and cost nothing until touched; over-allocate
    // to align to a huge page.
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
    // Reserved for the largest table; only the part in use is committed (a manager's memory
    // limit may count committed memory). Committed pages read as zero until written, and
    // decommitting gives them back.
    void* p = VirtualAlloc(nullptr, kTableBytes, MEM_RESERVE, PAGE_READWRITE);
    if (p != nullptr && VirtualAlloc(p, kTableBytes, MEM_COMMIT, PAGE_READWRITE) == p) {
        backing = Backing::Virtual;
        return static_cast<TranspositionEntry*>(p);
    }
#endif
    void* q = std::calloc(kTableEntries, sizeof(TranspositionEntry));
    if (q == nullptr) throw std::bad_alloc();
    return static_cast<TranspositionEntry*>(q);
}

// The probe reads the base and the mask together: one cache line, and the mask stays as cheap
// as the constant it replaces.
struct alignas(64) TableView {
    TranspositionEntry* entries;
    uint64_t mask;  // entries in use - 1
    int bits;
};
TableView table = {AllocateTable(), kTableEntries - 1, kTableBits};

size_t BytesInUse() {
    return (table.mask + 1) * sizeof(TranspositionEntry);
}

#if defined(__linux__)
// After a clear, a thread of its own faults the fresh pages in ahead of the search, so that
// neither START nor the first move pays for zeroing the table. Faulting in never changes what a
// page holds, so it may run beside the search, and beside a later clear.
std::atomic<uint32_t> clearGeneration{0}, filledGeneration{0};
std::atomic<int32_t> fillersRunning{0};
bool fillPending = false;  // main thread: cleared pages not yet being faulted in

void FillTable(uint32_t generation, size_t bytes) {
    constexpr size_t kChunk = size_t{2} << 20;
    char* const base = reinterpret_cast<char*>(table.entries);
    for (size_t offset = 0; offset < bytes; offset += kChunk) {
        if (clearGeneration.load() != generation) break;  // a newer clear took over
        if (madvise(base + offset, std::min(kChunk, bytes - offset), MADV_POPULATE_WRITE) != 0)
            break;  // an older kernel: pages come as the search touches them
    }
    if (clearGeneration.load() == generation) filledGeneration.store(generation);
    fillersRunning.fetch_sub(1);
}

// Stops a fill in progress and waits for its thread to leave: a resize must not have pages
// faulted in behind it beyond the new size.
void StopFill() {
    clearGeneration.fetch_add(1);
    while (fillersRunning.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
#endif

// Empties the whole reservation and gives its memory back where the system allows it.
void EmptyTable() {
#if defined(__linux__)
    // Private anonymous pages read as zero after MADV_DONTNEED. The huge-page advice belongs to
    // the mapping, not to the pages, so it holds for the pages faulted in afterwards.
    const uint32_t generation = clearGeneration.fetch_add(1) + 1;  // stops an older filler
    if (backing == Backing::Mapped && madvise(table.entries, kTableBytes, MADV_DONTNEED) == 0) {
        fillPending = true;
        return;
    }
    filledGeneration.store(generation);
#elif defined(_WIN32)
    if (backing == Backing::Virtual && VirtualFree(table.entries, kTableBytes, MEM_DECOMMIT)) {
        // Recommitting can only fail if the system ran out of commit in between; the pages are
        // no longer ours then, so there is nothing left to memset.
        if (VirtualAlloc(table.entries, BytesInUse(), MEM_COMMIT, PAGE_READWRITE) == table.entries)
            return;
        throw std::bad_alloc();
    }
#endif
    std::memset(static_cast<void*>(table.entries), 0, BytesInUse());
}

}  // namespace

ProbeOutcome ProbeEntry(uint64_t hash, double depth, int32_t alpha, int32_t& beta, bool isRoot) {
    const TranspositionEntry& e = table.entries[hash & table.mask];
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
    TranspositionEntry& e = table.entries[hash & table.mask];
    const uint16_t age = static_cast<uint16_t>(newAge);
    if (e.bound != BoundEmpty && e.age > age) return;
    e = {hash, static_cast<int16_t>(score),   bound, static_cast<uint8_t>(depth),
         age,  static_cast<int16_t>(bestMove)};
}

void PrefetchEntry(uint64_t hash) {
    __builtin_prefetch(&table.entries[hash & table.mask]);
}

// START must answer at once, and writing 256 MiB of zeros can take a second or more on a loaded
// machine. Handing the pages back to the system costs next to nothing: the next search gets them
// back as zero pages, zeroed by the system as it touches them and within its own time budget, and
// every slot reads as after a memset.
void ClearTable() {
    EmptyTable();
}

void StartTableFill() {
#if defined(__linux__)
    if (!fillPending) return;
    fillPending = false;
    fillersRunning.fetch_add(1);
    std::thread(FillTable, clearGeneration.load(), BytesInUse()).detach();
#endif
}

void WaitForTableFill() {
#if defined(__linux__)
    StartTableFill();
    while (filledGeneration.load() != clearGeneration.load() && fillersRunning.load() != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
#endif
}

int TableBits() {
    return table.bits;
}

void SetTableBits(int bits) {
    bits = std::clamp(bits, kMinTableBits, kTableBits);
    if (bits == table.bits) return;
#if defined(__linux__)
    StopFill();
#endif
    table.bits = bits;
    table.mask = (uint64_t{1} << bits) - 1;
    EmptyTable();
}

int TableBitsForMemoryLimit(int64_t limitBytes, int64_t alsoBesides) {
    if (limitBytes <= 0) return kTableBits;
    for (int bits = kTableBits; bits > kMinTableBits; --bits)
        if (kMemoryBesidesTable + alsoBesides +
                (int64_t{1} << bits) * int64_t{sizeof(TranspositionEntry)} <=
            limitBytes)
            return bits;
    return kMinTableBits;
}

const TranspositionEntry& TableSlot(uint64_t hash) {
    return table.entries[hash & table.mask];
}

#include "AI/transposition.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "AI/threads.h"

#if defined(__linux__)
#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <thread>

// Kernel advice the C library's headers may not name yet (Linux 5.14 and 6.1).
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif
#ifndef MADV_COLLAPSE
#define MADV_COLLAPSE 25
#endif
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

constexpr size_t kTableBytes = kTableEntries * sizeof(TableSlotWords);
constexpr size_t kEntryBytes = sizeof(TableSlotWords);
// Fresh pages, a memset and calloc all give zero bytes: a slot of data 0 and check 0 is empty
// (bound 0) and decodes as key 0, age 0, move 0, as before the slots were split in two words.
static_assert(std::is_trivially_destructible_v<TableSlotWords>);

// How the table's memory was obtained, which decides how it is emptied and resized. Set when the
// table is allocated.
enum class Backing { Heap, Mapped, Virtual };
Backing backing = Backing::Heap;

#if defined(__linux__)
constexpr size_t kHuge = size_t{2} << 20;

// A mapping of exactly `bytes` (what a manager reads as the virtual size), aligned to a huge page:
// over-allocated, then trimmed at both ends. Its pages read as zero until written and cost nothing
// until touched. It starts without the huge-page advice, so that a search that touches it before
// the filler gets there faults in small pages, a microsecond each, not 2 MiB to be zeroed.
TableSlotWords* MapTable(size_t bytes) {
    void* p =
        mmap(nullptr, bytes + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    char* const start = static_cast<char*>(p);
    char* const aligned = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(start) + kHuge - 1) &
                                                  ~uintptr_t{kHuge - 1});
    if (aligned > start) munmap(start, static_cast<size_t>(aligned - start));
    const size_t tail = static_cast<size_t>(start + bytes + kHuge - (aligned + bytes));
    if (tail > 0) munmap(aligned + bytes, tail);
    madvise(aligned, bytes, MADV_NOHUGEPAGE);
    return reinterpret_cast<TableSlotWords*>(aligned);
}
#endif

#if defined(_WIN32)
// Address space for the largest table, reserved once (a reservation is not a commit); only the
// part in use is committed. Committed pages read as zero until written, and decommitting gives
// them back.
void* const reservation = VirtualAlloc(nullptr, kTableBytes, MEM_RESERVE, PAGE_READWRITE);
#endif

// Memory for a table of `bytes`, zeroed, or nullptr; sets `backing`.
TableSlotWords* AllocateTable(size_t bytes) {
#if defined(__linux__)
    if (TableSlotWords* t = MapTable(bytes)) {
        backing = Backing::Mapped;
        return t;
    }
#elif defined(_WIN32)
    if (reservation != nullptr && VirtualAlloc(reservation, bytes, MEM_COMMIT, PAGE_READWRITE)) {
        backing = Backing::Virtual;
        return static_cast<TableSlotWords*>(reservation);
    }
#endif
    backing = Backing::Heap;
    return static_cast<TableSlotWords*>(std::calloc(bytes / kEntryBytes, kEntryBytes));
}

// The probe reads the base and the mask together: one cache line, and the mask stays as cheap
// as the constant it replaces.
struct alignas(64) TableView {
    TableSlotWords* entries;  // nullptr until PrepareTable: a limit may still come
    uint64_t mask;            // entries in use - 1
    int bits;
};
TableView table = {nullptr, kTableEntries - 1, kTableBits};

size_t BytesInUse() {
    return (table.mask + 1) * kEntryBytes;
}

#if defined(__linux__)
// After a clear, a thread of its own faults the fresh pages in ahead of the search, so that
// neither START nor the first move pays for zeroing the table; on a kernel that can, it turns each
// 2 MiB of the table into one huge page (probes are random over up to 256 MiB, and with 4 KiB
// pages every probe would miss the TLB). Neither changes what a page holds, so it may run beside
// the search, and beside a later clear.
std::atomic<uint32_t> clearGeneration{0}, filledGeneration{0};
std::atomic<int32_t> fillersRunning{0};
bool fillPending = true;  // main thread: fresh or cleared pages not yet being faulted in

void FillTable(void* arg) {
    const auto generation = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
    char* const base = reinterpret_cast<char*>(table.entries);
    const size_t bytes = BytesInUse();
    for (size_t offset = 0; offset < bytes; offset += kHuge) {
        if (clearGeneration.load() != generation) break;  // a newer clear took over
        char* const chunk = base + offset;
        const size_t length = std::min(kHuge, bytes - offset);
        // Pages the search touched first are collapsed into one huge page; an untouched chunk
        // (nothing to collapse) faults in as one. Kernels without either give small pages.
        madvise(chunk, length, MADV_HUGEPAGE);
        if (madvise(chunk, length, MADV_COLLAPSE) == 0) continue;
        if (madvise(chunk, length, MADV_POPULATE_WRITE) != 0) {
            // A kernel before 5.14: the search faults the rest in as it goes, in huge pages.
            madvise(chunk, bytes - offset, MADV_HUGEPAGE);
            break;
        }
    }
    if (clearGeneration.load() == generation) filledGeneration.store(generation);
    fillersRunning.fetch_sub(1);
}

// Stops a fill in progress and waits for its thread to leave: a resize must not have pages
// faulted in behind it.
void StopFill() {
    clearGeneration.fetch_add(1);
    while (fillersRunning.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
#endif

// Empties the table in use and gives its memory back where the system allows it.
void EmptyTable() {
    if (table.entries == nullptr) return;  // it will come zeroed
#if defined(__linux__)
    // Private anonymous pages read as zero after MADV_DONTNEED; the filler faults them in again
    // when the next search starts, small pages until then.
    const uint32_t generation = clearGeneration.fetch_add(1) + 1;  // stops an older filler
    if (backing == Backing::Mapped && madvise(table.entries, BytesInUse(), MADV_DONTNEED) == 0) {
        madvise(table.entries, BytesInUse(), MADV_NOHUGEPAGE);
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
    const TableSlotWords& slot = table.entries[hash & table.mask];
    const uint64_t data = slot.data.load(std::memory_order_relaxed);
    const uint64_t check = slot.check.load(std::memory_order_relaxed);
    if ((check ^ data) != hash) return {false, {}, -1};
    const int16_t score = DataScore(data);
    const int16_t bestMove = DataMove(data);
    if (int32_t{DataDepth(data)} < static_cast<int32_t>(depth)) return {false, {}, bestMove};
    switch (DataBound(data)) {
        case BoundExact:
            return {true, {score, bestMove}, bestMove};
        case BoundUpper:
            if (score <= alpha) return {true, {score, -1}, bestMove};
            if (!isRoot) beta = std::min<int32_t>(beta, score + 1);
            return {false, {}, bestMove};
        case BoundLower:
            if (score >= beta) return {true, {score, -1}, bestMove};
            return {false, {}, bestMove};
        default:
            return {false, {}, bestMove};
    }
}

// Neither the age test nor the two writes are atomic as a whole: another thread's store may land
// in between, and the loser's entry is lost or torn. Torn pairs fail the check, and a lost entry
// only costs a search.
void StoreEntry(uint64_t hash, int32_t score, int32_t bestMove, Bound bound, int32_t depth,
                int32_t newAge) {
    TableSlotWords& slot = table.entries[hash & table.mask];
    const uint16_t age = static_cast<uint16_t>(newAge);
    const uint64_t old = slot.data.load(std::memory_order_relaxed);
    if (DataBound(old) != BoundEmpty && DataAge(old) > age) return;
    const uint64_t data =
        PackEntryData(static_cast<int16_t>(score), bound, static_cast<uint8_t>(depth), age,
                      static_cast<int16_t>(bestMove));
    slot.data.store(data, std::memory_order_relaxed);
    slot.check.store(hash ^ data, std::memory_order_relaxed);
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

void PrepareTable() {
    if (table.entries != nullptr) return;
    // Smaller tables rather than none when the system is short of memory.
    for (int bits = table.bits; table.entries == nullptr; --bits) {
        table.entries = AllocateTable((size_t{1} << bits) * kEntryBytes);
        if (table.entries != nullptr) {
            table.bits = bits;
            table.mask = (uint64_t{1} << bits) - 1;
        } else if (bits == kMinTableBits) {
            throw std::bad_alloc();
        }
    }
#if defined(__linux__)
    fillPending = backing == Backing::Mapped;
#endif
}

void StartTableFill() {
    PrepareTable();
#if defined(__linux__)
    if (!fillPending) return;
    fillPending = false;
    // A filler of an earlier clear has been told to stop; it leaves after its current chunk.
    // One at a time keeps the helper threads within the memory plan.
    while (fillersRunning.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    fillersRunning.fetch_add(1);
    void* const generation = reinterpret_cast<void*>(uintptr_t{clearGeneration.load()});
    if (!StartDetachedThread(FillTable, generation, kHelperStackBytes)) {
        fillersRunning.fetch_sub(1);  // the search faults the pages in as it goes
        filledGeneration.store(clearGeneration.load());
    }
#endif
}

void WaitForTableFill() {
    StartTableFill();
#if defined(__linux__)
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
    const bool prepared = table.entries != nullptr;
    if (prepared && backing != Backing::Virtual) {
        // The old table goes before the new one comes: managers may read the virtual size, and
        // it must never hold both.
#if defined(__linux__)
        if (backing == Backing::Mapped) munmap(table.entries, BytesInUse());
#endif
        if (backing == Backing::Heap) std::free(table.entries);
        table.entries = nullptr;
    }
    table.bits = bits;
    table.mask = (uint64_t{1} << bits) - 1;
    if (table.entries != nullptr)
        EmptyTable();  // Windows: the reservation stays, the commit follows the size
    else if (prepared)
        PrepareTable();  // a smaller table than planned if the system is short of memory
}

TranspositionEntry TableSlot(uint64_t hash) {
    const TableSlotWords& slot = TableSlotWordsOf(hash);
    const uint64_t data = slot.data.load(std::memory_order_relaxed);
    const uint64_t check = slot.check.load(std::memory_order_relaxed);
    return {check ^ data,    DataScore(data), DataBound(data),
            DataDepth(data), DataAge(data),   DataMove(data)};
}

TableSlotWords& TableSlotWordsOf(uint64_t hash) {
    PrepareTable();
    return table.entries[hash & table.mask];
}

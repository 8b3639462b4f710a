#include "AI/plus_threads.h"

#include <algorithm>
#include <memory>
#include <thread>

#include "AI/node_steps.h"
#include "AI/plus_root.h"
#include "AI/plus_search.h"
#include "AI/root.h"
#include "AI/search_thread.h"
#include "AI/threads.h"
#include "Value/pattern_cache.h"
#include "protocol/settings.h"
#include "threat/vct.h"

std::atomic<int32_t> helpersStop{0};

namespace {

// One slot per hash's low bits, holding the hash being searched or 0; a collision overwrites, so a
// move is at worst searched at once after all, or put off once for nothing.
std::atomic<uint64_t> searching[1 << kSearchingBits];

std::atomic<uint64_t>& SearchingSlot(uint64_t hash) {
    return searching[hash & ((1u << kSearchingBits) - 1)];
}

constexpr int kIterations = static_cast<int>(kMaxIterations / kPlusIterationStep);

// Helper i skips the iterations whose index falls in the odd blocks of kSkipSize[i] iterations,
// shifted by kSkipPhase[i]: neighbouring helpers work at different depths, so fewer of them
// search the same nodes at once. The first searches every iteration beside the think thread:
// the moves they put off for each other split the work of the same iteration.
constexpr int kSkipPatterns = 20;
constexpr int kSkipSize[kSkipPatterns] = {0, 1, 2, 2, 2, 2, 3, 3, 3, 3,
                                          3, 3, 4, 4, 4, 4, 4, 4, 4, 4};  // 0: none skipped
constexpr int kSkipPhase[kSkipPatterns] = {0, 1, 0, 1, 2, 3, 0, 1, 2, 3,
                                           4, 5, 0, 1, 2, 3, 4, 5, 6, 7};

bool Skips(int helper, int index) {
    const int i = (helper - 1) % kSkipPatterns;
    return kSkipSize[i] > 0 && ((index + kSkipPhase[i]) / kSkipSize[i]) % 2 != 0;
}

struct Helper {
    SearchThread record;
    BoardRecord board;
    PatternLogs* logs = nullptr;
    ThreadId thread{};
    int index = 0;  // from 1; the think thread is 0
    ~Helper() { DeletePatternLogs(logs); }
};

// Kept from search to search: their logs are a quarter megabyte each.
std::unique_ptr<Helper> helpers[kMaxSearchThreads];
int running = 0;

void HelperMain(void* arg) {
    Helper& h = *static_cast<Helper*>(arg);
    UsePatternLogs(h.logs);
    InvalidatePatterns(h.board);
    SearchThread& t = h.record;
    for (int index = 0; index < kIterations; ++index) {
        if (Skips(h.index, index)) continue;
        SearchResult slot;
        const double depth = 1 + kPlusIterationStep * index;
        PlusNodeSearch(t, h.board, slot, kMaxWidth, depth, -kWinScore, kWinScore, 1, 1, 0, -1);
        if (t.searchAborted) break;
        t.completedDepth = depth;
        t.rootBestResult = slot;
    }
    UsePatternLogs(nullptr);
}

}  // namespace

bool SearchedElsewhere(uint64_t hash) {
    return SearchingSlot(hash).load(std::memory_order_relaxed) == hash;
}

void MarkSearching(uint64_t hash) {
    SearchingSlot(hash).store(hash, std::memory_order_relaxed);
}

void UnmarkSearching(uint64_t hash) {
    uint64_t expected = hash;
    SearchingSlot(hash).compare_exchange_strong(expected, 0, std::memory_order_relaxed);
}

int SearchingMarks() {
    int marks = 0;
    for (const auto& slot : searching) marks += slot.load(std::memory_order_relaxed) != 0;
    return marks;
}

int MaxSearchThreads() {
    const int hardware = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    return std::min(hardware, kMaxSearchThreads);
}

int SearchThreadCount() {
    return std::clamp(settings.threadNum, 1, MaxSearchThreads());
}

int64_t HelperThreadBytes() {
    return static_cast<int64_t>(kThinkStackBytes) + int64_t{sizeof(Helper)} + PatternLogsBytes() +
           int64_t{sizeof(PatternState)} + VctThreadBytes();
}

void StartHelpers(const BoardRecord& board, int threads) {
    helpersStop.store(0, std::memory_order_relaxed);
    running = 0;
    for (int i = 1; i < threads; ++i) {
        std::unique_ptr<Helper>& h = helpers[running];
        if (!h) {
            h = std::make_unique<Helper>();
            h->logs = NewPatternLogs();
        }
        SearchThread& t = h->record;
        t = mainSearch;
        t.nodeCount = t.searchPly = t.maxPlyReached = 0;
        t.nodeLimitHit = t.searchAborted = 0;
        t.rootLine = 0;
        t.rootBestResult = {0, 0};
        t.completedDepth = 0;
        t.helper = true;
        t.defersMoves = true;
        h->board = board;
        h->index = i;
        if (!StartThread(h->thread, HelperMain, h.get(), kThinkStackBytes)) break;
        ++running;
    }
    mainSearch.defersMoves = running > 0;
}

int64_t StopHelpers() {
    helpersStop.store(1, std::memory_order_relaxed);
    int64_t nodes = 0;
    for (int i = 0; i < running; ++i) {
        JoinThread(helpers[i]->thread);
        nodes += helpers[i]->record.nodeCount;
    }
    mainSearch.defersMoves = false;
    return nodes;
}

void TakeBetterHelperResult(SearchResult& result) {
    double depth = mainSearch.completedDepth;
    for (int i = 0; i < running; ++i) {
        const SearchThread& t = helpers[i]->record;
        if (t.completedDepth == 0 || t.rootBestResult.move < 0) continue;
        // Helpers may have started before the opponent's VCT narrowed the root moves.
        const int move = t.rootBestResult.move, n = windowSize;
        if (!mainSearch.rootCandidates[CellIndex(move % n, move / n)]) continue;
        // A higher score from at least as deep an iteration, or a win seen anywhere.
        if (t.rootBestResult.score > result.score &&
            (t.completedDepth >= depth || t.rootBestResult.score >= kDecidedScore)) {
            result = t.rootBestResult;
            depth = t.completedDepth;
        }
    }
}

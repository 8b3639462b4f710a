// The think thread's stack must hold the deepest search path: every ply places a stone, so a path
// has at most 400 plies. Measure what one ply really costs on a long forced line and check that
// 400 of them fit twice over; and the same margin for the threat search that runs deepest, the
// VCT search to its full depth on a position where it finds nothing.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "AI/node_search.h"
#include "AI/think.h"
#include "AI/threads.h"
#include "Value/pattern_cache.h"
#include "Value/random.h"
#include "board_text.h"
#include "threat/vct.h"

namespace {

struct DeepSearch {
    int32_t maxPly = 0;
    SearchResult result{};
};

void* RunDeepSearch(void* arg) {
    auto* out = static_cast<DeepSearch*>(arg);
    // A width of one leaves a single candidate per node, so each ply costs a tenth of the depth
    // and the line runs on until someone makes five.
    windowSize = 20;
    BoardRecord board{};
    board.at(10, 10) = Black;
    board.stoneCount = 1;
    BoardRecord empty{};
    InvalidatePatterns(empty);
    UpdatePatterns(board);
    mainSearch.hash = PositionHashOf(board);
    mainSearch.searchPly = mainSearch.maxPlyReached = mainSearch.nodeCount =
        mainSearch.searchAborted = mainSearch.nodeLimitHit = 0;
    NodeSearch(mainSearch, board, out->result, 1, 25.0, -kWinScore, kWinScore, 1, 0, 0);
    out->maxPly = mainSearch.maxPlyReached;
    return nullptr;
}

// The crossing twos with White on the crossing cell and at an end of each two: Black's VCT search
// finds nothing and runs every depth up to the deepest.
void* RunDeepVct(void* arg) {
    auto* nodes = static_cast<int64_t*>(arg);
    windowSize = 15;
    BoardRecord board = BoardFromText({
        "...............",
        "...............",
        "...............",
        "...............",
        ".......O.......",
        ".......X.......",
        "......OX.......",
        "....OXXO.......",
        "...............",
        "...............",
        "...............",
        "...............",
        "...............",
        "...............",
        "...............",
    });
    InvalidatePatterns(board);
    ResetVctMemo();
    SearchVct(board, Black, kMaxVctDepth, {0, 300000});
    *nodes = vctNodeCount;
    return nullptr;
}

// Runs `body` on a painted stack of our own and returns how many bytes of it were written.
size_t StackUsedBy(void* (*body)(void*), void* arg) {
    constexpr size_t kProbeStack = size_t{16} << 20;
    constexpr unsigned char kPaint = 0xA5;
    void* stack = std::aligned_alloc(4096, kProbeStack);
    if (stack == nullptr) return SIZE_MAX;
    std::memset(stack, kPaint, kProbeStack);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_t thread;
    if (pthread_attr_setstack(&attr, stack, kProbeStack) != 0 ||
        pthread_create(&thread, &attr, body, arg) != 0) {
        std::free(stack);
        return SIZE_MAX;
    }
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    const auto* bytes = static_cast<const unsigned char*>(stack);
    size_t untouched = 0;
    while (untouched < kProbeStack && bytes[untouched] == kPaint) ++untouched;
    std::free(stack);
    return kProbeStack - untouched;
}

// Sanitizers make every frame several times larger: their builds are measured, not held to the
// release build's stack.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kHoldToTheStack = false;
#else
constexpr bool kHoldToTheStack = true;
#endif

}  // namespace

TEST(ThinkStack, FourHundredPliesOfTheDeepestLineFitTwice) {
    SeedRandom(1232356);
    InitZobristKeys();
    ClearTable();
    stopState.store(kStopNone);

    DeepSearch out;
    const size_t used = StackUsedBy(RunDeepSearch, &out);
    ASSERT_NE(used, SIZE_MAX);
    ASSERT_GE(out.maxPly, 15) << "the line should be long enough to measure";
    const size_t perPly = used / static_cast<size_t>(out.maxPly);
    std::printf("stack: %zu bytes over %d plies, %zu per ply\n", used, out.maxPly, perPly);
    if (kHoldToTheStack) {
        EXPECT_LE(2 * perPly * 400, kThinkStackBytes);
    }
    ClearTable();
}

TEST(ThinkStack, TheDeepestThreatSearchFitsTwice) {
    SettingsGuard guard;
    settings.renjuRule = settings.exactFiveRule = 0;
    stopState.store(kStopNone);
    mainSearch.searchAborted = 0;
    int64_t nodes = 0;
    const size_t used = StackUsedBy(RunDeepVct, &nodes);
    ASSERT_NE(used, SIZE_MAX);
    ASSERT_GE(nodes, 100000) << "the search should have gone deep";
    std::printf("stack: %zu bytes for a VCT search of depth %d (%lld nodes)\n", used, kMaxVctDepth,
                static_cast<long long>(nodes));
    if (kHoldToTheStack) {
        EXPECT_LE(2 * used, kThinkStackBytes);
    }
}

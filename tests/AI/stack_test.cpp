// The think thread's stack must hold the deepest search path: every ply places a stone, so a path
// has at most 400 plies. Measure what one ply really costs on a long forced line and check that
// 400 of them fit.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "AI/node_search.h"
#include "AI/think.h"
#include "Value/pattern_cache.h"
#include "Value/random.h"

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
    positionHash = PositionHashOf(board);
    searchPly = maxPlyReached = nodeCount = searchAborted = nodeLimitHit = 0;
    NodeSearch(board, out->result, 1, 25.0, -kWinScore, kWinScore, 1, 0, 0);
    out->maxPly = maxPlyReached;
    return nullptr;
}

}  // namespace

TEST(ThinkStack, FourHundredPliesOfTheDeepestLineFit) {
    SeedRandom(1232356);
    InitZobristKeys();
    ClearTable();
    stopState.store(kStopNone);

    // Run on a stack of our own, painted, to see how deep the search wrote into it.
    constexpr size_t kProbeStack = size_t{16} << 20;
    constexpr unsigned char kPaint = 0xA5;
    void* stack = std::aligned_alloc(4096, kProbeStack);
    ASSERT_NE(stack, nullptr);
    std::memset(stack, kPaint, kProbeStack);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    ASSERT_EQ(pthread_attr_setstack(&attr, stack, kProbeStack), 0);
    DeepSearch out;
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, RunDeepSearch, &out), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);

    const auto* bytes = static_cast<const unsigned char*>(stack);
    size_t untouched = 0;
    while (untouched < kProbeStack && bytes[untouched] == kPaint) ++untouched;
    std::free(stack);
    const size_t used = kProbeStack - untouched;

    ASSERT_GE(out.maxPly, 15) << "the line should be long enough to measure";
    const size_t perPly = used / static_cast<size_t>(out.maxPly);
    std::printf("stack: %zu bytes over %d plies, %zu per ply\n", used, out.maxPly, perPly);
    EXPECT_LT(perPly * 400, kThinkStackBytes);
    ClearTable();
}

#include "AI/memory_budget.h"

#include <algorithm>

#include "AI/plus_threads.h"
#include "AI/threads.h"
#include "AI/transposition.h"
#include "threat/vct.h"
#include "threat/visited.h"

namespace {

// A guard page below each stack, and glibc's thread record with its static TLS above it.
constexpr int64_t kStackOverheadBytes = 64 << 10;

}  // namespace

MemoryPlan PlanMemory(int64_t limitBytes, bool plus, int threads) {
    MemoryPlan plan{};
    plan.image = kImageBytes;
    plan.stacks = static_cast<int64_t>(kThinkStackBytes) +
                  kMaxHelperThreads * static_cast<int64_t>(kHelperStackBytes) +
                  (1 + kMaxHelperThreads) * kStackOverheadBytes;
    if (plus && threads > 1)
        plan.stacks += (threads - 1) * (HelperThreadBytes() + kStackOverheadBytes);
    plan.vctMemo = plus ? kVctMemoBytes : 0;
    // The heap memo gets a sixteenth of a limit, at most what it gets without one: small limits
    // leave their room to the table.
    plan.vcfMemo = limitBytes <= 0
                       ? kVisitedMaxBytes
                       : std::clamp(limitBytes / 16, int64_t{1} << 20, kVisitedMaxBytes);
    plan.tableBits = kTableBits;
    const auto tableBytes = [](int bits) {
        return (int64_t{1} << bits) * int64_t{sizeof(TranspositionEntry)};
    };
    if (limitBytes > 0) {
        const int64_t room = limitBytes - kMemoryHeadroomBytes - plan.Total();
        while (plan.tableBits > kMinTableBits && tableBytes(plan.tableBits) > room)
            --plan.tableBits;
    }
    plan.table = tableBytes(plan.tableBits);
    return plan;
}

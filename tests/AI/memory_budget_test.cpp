// The engine's memory plan under the limits managers send: everything it commits fits under the
// limit less the headroom, and the table is the largest that does.
#include "AI/memory_budget.h"

#include <gtest/gtest.h>

#include "AI/threads.h"
#include "AI/transposition.h"
#include "threat/vct.h"

namespace {

constexpr int64_t kMiB = int64_t{1} << 20;

TEST(MemoryPlanTest, EachLimitGetsTheLargestTableThatFitsBesideTheRest) {
    if (kTableBits != 24) GTEST_SKIP() << "a build with a small table";
    const struct {
        int64_t limitMiB;
        int defaultBits, plusBits;
    } cases[] = {
        {0, 24, 24},  // no limit: the full table
        {64, 21, 20},  {128, 22, 22},
        {288, 23, 23},  // 256 MiB of table leave 24 MiB, too little for the rest
        {350, 24, 24},  // what most managers send: the full table in both modes
        {512, 24, 24},
    };
    for (const auto& c : cases)
        for (const bool plus : {false, true}) {
            const int64_t limit = c.limitMiB * kMiB;
            const MemoryPlan plan = PlanMemory(limit, plus);
            const std::string what =
                std::to_string(c.limitMiB) + " MiB, " + (plus ? "plus" : "default");
            EXPECT_EQ(plan.tableBits, plus ? c.plusBits : c.defaultBits) << what;
            EXPECT_EQ(plan.table, (int64_t{1} << plan.tableBits) * 16) << what;
            EXPECT_EQ(plan.vctMemo, plus ? kVctMemoBytes : 0) << what;
            if (limit == 0) continue;
            EXPECT_LE(plan.Total(), limit - kMemoryHeadroomBytes) << what;
            // One size up would not fit: the table is the largest there is room for.
            if (plan.tableBits < kTableBits) {
                EXPECT_GT(plan.Total() + plan.table, limit - kMemoryHeadroomBytes) << what;
            }
        }
}

TEST(MemoryPlanTest, TheHeapMemoGetsASixteenthOfALimitWithinBounds) {
    EXPECT_EQ(PlanMemory(0, false).vcfMemo, 16 * kMiB);
    EXPECT_EQ(PlanMemory(-1, true).vcfMemo, 16 * kMiB);
    EXPECT_EQ(PlanMemory(64 * kMiB, false).vcfMemo, 4 * kMiB);
    EXPECT_EQ(PlanMemory(128 * kMiB, true).vcfMemo, 8 * kMiB);
    EXPECT_EQ(PlanMemory(350 * kMiB, false).vcfMemo, 16 * kMiB);
    EXPECT_EQ(PlanMemory(8 * kMiB, false).vcfMemo, 1 * kMiB);
}

// Below what the engine needs beside the smallest table it still plays, with that table; far
// above any table's size it takes the largest.
TEST(MemoryPlanTest, ExtremeLimitsGetTheSmallestAndTheLargestTable) {
    for (const bool plus : {false, true}) {
        EXPECT_EQ(PlanMemory(1, plus).tableBits, kMinTableBits);
        EXPECT_EQ(PlanMemory(30 * kMiB, plus).tableBits, kMinTableBits);
        EXPECT_EQ(PlanMemory(int64_t{1} << 40, plus).tableBits, kTableBits);
        EXPECT_EQ(PlanMemory(-5, plus).tableBits, kTableBits);
    }
}

}  // namespace

// The plus mode's helper threads count with their stacks and records: a limit that just holds
// the full table beside one thread's needs gets a smaller table with four threads; the default
// mode, which searches with one thread, plans the same whatever it is told.
TEST(MemoryPlanTest, ThePlusModesHelperThreadsCountInThePlan) {
    const int64_t limit = PlanMemory(0, true, 1).Total() + kMemoryHeadroomBytes + kMiB;
    const MemoryPlan one = PlanMemory(limit, true, 1);
    const MemoryPlan four = PlanMemory(limit, true, 4);
    EXPECT_GE(four.stacks - one.stacks, 3 * int64_t{kThinkStackBytes});
    EXPECT_EQ(one.tableBits, kTableBits);
    EXPECT_LT(four.tableBits, kTableBits);
    EXPECT_LE(four.Total(), limit - kMemoryHeadroomBytes);
    EXPECT_EQ(PlanMemory(limit, false, 4).Total(), PlanMemory(limit, false, 1).Total());
}

// The threat search's move line, its order-independent key and the memo of results.
#include "threat/visited.h"

#include <gtest/gtest.h>

#include <set>

#include "Value/board.h"

namespace {

class VisitedTest : public ::testing::Test {
  protected:
    void SetUp() override {
        savedWindow = windowSize;
        windowSize = 15;
        vcfLine.clear();
        VisitedSet.clear();
    }
    void TearDown() override {
        vcfLine.clear();
        VisitedSet.clear();
        windowSize = savedWindow;
    }
    int32_t savedWindow = 0;
};

VcfLine Units(std::initializer_list<char16_t> units) {
    return VcfLine(units);
}

}  // namespace

TEST_F(VisitedTest, KeyIgnoresTheOrderOfAttackerAndOfDefenderMoves) {
    const char16_t m1 = 40, g1 = 17, m2 = 25, g2 = 90;
    const VcfLine key = VcfKey(Units({m1, g1, m2, g2}));
    EXPECT_EQ(key, VcfKey(Units({m2, g2, m1, g1})));
    // Attacker moves stay on even places and defender moves on odd ones, each sorted.
    EXPECT_EQ(key, Units({m2, g1, m1, g2}));
    // The key keeps the two sets of stones, not which reply answered which four: swapping
    // the replies leaves the same stones on the board and the same key.
    EXPECT_EQ(key, VcfKey(Units({m1, g2, m2, g1})));
    EXPECT_NE(key, VcfKey(Units({m1, g1, m2, static_cast<char16_t>(g2 + 1)})));
    // Moving a stone from one side to the other is another position too.
    EXPECT_NE(VcfKey(Units({m1, g1})), VcfKey(Units({g1, m1})));
    EXPECT_EQ(VcfKey(VcfLine()), VcfLine());
}

TEST_F(VisitedTest, KeySortsAnOddLengthLineAndLeavesTheLineAlone) {
    const VcfLine line = Units({300, 5, 200, 400, 100});
    EXPECT_EQ(VcfKey(line), Units({100, 5, 200, 400, 300}));
    EXPECT_EQ(line, Units({300, 5, 200, 400, 100}));
}

TEST_F(VisitedTest, AppendAndRemovePairsKeepTheLineInStep) {
    AppendPair(3, 7);
    AppendPair(0, 224);
    EXPECT_EQ(vcfLine, Units({3 + 15, 7 + 15, 0 + 15, 224 + 15}));
    RemovePair();
    EXPECT_EQ(vcfLine, Units({18, 22}));
    RemovePair();
    EXPECT_TRUE(vcfLine.empty());
}

TEST_F(VisitedTest, HashOfKnownKeys) {
    const VcfKeyHash hash;
    EXPECT_EQ(hash(Units({20, 41})), 282u);
    EXPECT_EQ(hash(VcfLine()), 0u);
    EXPECT_EQ(hash(Units({7})), 7u);
    // Fourteen units of 0xFFFF: h = 0xFFFF * (5^14 - 1) / 4, which passes 2^32 and wraps; the
    // product with the length is taken in 64 bits and does not wrap again.
    const VcfLine big(14, char16_t{0xFFFF});
    const uint64_t geometric = (6103515625ull - 1) / 4;  // 1 + 5 + ... + 5^13
    const uint64_t h = (0xFFFFull * geometric) & 0xFFFFFFFFull;
    EXPECT_EQ(hash(big), 14 * h);
    EXPECT_GT(hash(big), 0xFFFFFFFFull);
}

TEST_F(VisitedTest, LookupAnswersByKindOfEntry) {
    const int32_t noWin = 15 * 15, noneFound = noWin + 1;
    const VcfLine a = VcfKey(Units({40, 17})), b = VcfKey(Units({41, 17})),
                  c = VcfKey(Units({42, 17}));

    EXPECT_EQ(LookupVisited(a, 1), -1) << "no entry";

    // None found at depth 2 says nothing about depth 3 (or 1).
    StoreVisited(a, 2, noneFound);
    EXPECT_EQ(VisitedSet.at(a), 2u * 65536u + static_cast<uint32_t>(noneFound));
    EXPECT_EQ(LookupVisited(a, 2), noneFound);
    EXPECT_EQ(LookupVisited(a, 3), -1);
    EXPECT_EQ(LookupVisited(a, 1), -1);

    // A deeper search replaces it.
    StoreVisited(a, 3, 52);
    EXPECT_EQ(VisitedSet.size(), 1u);
    EXPECT_EQ(LookupVisited(a, 2), 52);
    EXPECT_EQ(LookupVisited(a, 5), 52);

    // Proven none answers every depth; so does a win, even on move index 0.
    StoreVisited(b, 1, noWin);
    StoreVisited(c, 4, 0);
    for (int32_t depth = 1; depth <= 5; ++depth) {
        EXPECT_EQ(LookupVisited(b, depth), noWin) << depth;
        EXPECT_EQ(LookupVisited(c, depth), 0) << depth;
    }

    // A proven-none entry can itself be replaced by a none-found one of another depth.
    StoreVisited(b, 4, noneFound);
    EXPECT_EQ(LookupVisited(b, 3), -1);
    EXPECT_EQ(LookupVisited(b, 4), noneFound);
}

TEST_F(VisitedTest, SameStonesInAnotherOrderShareOneEntry) {
    AppendPair(10, 11);
    AppendPair(30, 31);
    StoreVisited(VcfKey(vcfLine), 2, 77);
    vcfLine.clear();
    AppendPair(30, 31);
    AppendPair(10, 11);
    EXPECT_EQ(LookupVisited(VcfKey(vcfLine), 4), 77);
    EXPECT_EQ(VisitedSet.size(), 1u);
}

TEST_F(VisitedTest, EveryCellOfTheLargestWindowHasItsOwnUnit) {
    windowSize = 20;
    std::set<char16_t> units;
    char16_t largest = 0;
    for (int32_t m = 0; m < 400; ++m) {
        AppendPair(m, 399 - m);
        ASSERT_EQ(vcfLine.size(), 2u);
        units.insert(vcfLine[0]);
        largest = std::max(largest, vcfLine[0]);
        EXPECT_EQ(vcfLine[1], static_cast<char16_t>(399 - m + 20));
        RemovePair();
    }
    EXPECT_EQ(units.size(), 400u);
    EXPECT_EQ(largest, 419);
    EXPECT_EQ(*units.begin(), 20);
}

// A full memo takes no new key but still updates the keys it has, and what it dropped is
// searched again (looked up as unknown), never answered wrongly.
TEST_F(VisitedTest, AFullMemoKeepsItsKeysAndTakesNoNewOnes) {
    SetVisitedCapBytes(3 * kVisitedEntryBytes);
    ASSERT_EQ(VisitedCapEntries(), 3);
    const int32_t n = windowSize, noneFound = n * n + 1;
    for (char16_t m = 20; m < 25; ++m) StoreVisited(Units({m, char16_t(m + 50)}), 3, m);
    EXPECT_EQ(VisitedSet.size(), 3u);
    EXPECT_EQ(LookupVisited(Units({20, 70}), 3), 20);
    EXPECT_EQ(LookupVisited(Units({23, 73}), 3), -1) << "dropped: searched again";
    StoreVisited(Units({20, 70}), 2, noneFound);
    EXPECT_EQ(LookupVisited(Units({20, 70}), 2), noneFound) << "a key it has is updated";
    EXPECT_EQ(VisitedSet.size(), 3u);
    SetVisitedCapBytes(kVisitedMaxBytes);
    EXPECT_EQ(VisitedCapEntries(), kVisitedMaxBytes / kVisitedEntryBytes);
}

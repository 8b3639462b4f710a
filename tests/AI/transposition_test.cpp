// Probe and replacement rules of the transposition table.
#include "AI/transposition.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint64_t kHash = 0x0123456789ABCDEFull;
constexpr uint64_t kSameSlot = kHash ^ (uint64_t{0x5A} << 40);  // other key, same low 24 bits

class TranspositionTest : public ::testing::Test {
  protected:
    void SetUp() override { ClearTable(); }
    void TearDown() override {
        SetTableBits(kTableBits);
        ClearTable();
    }

    struct Probe {
        ProbeOutcome out;
        int32_t beta;
    };
    static Probe ProbeWith(uint64_t hash, double depth, int32_t alpha, int32_t beta,
                           bool isRoot = false) {
        int32_t b = beta;
        const ProbeOutcome out = ProbeEntry(hash, depth, alpha, b, isRoot);
        return {out, b};
    }
};

}  // namespace

TEST_F(TranspositionTest, ExactEntryEndsEveryProbeNoDeeperThanItsDepth) {
    constexpr uint64_t kSlotMask = kTableEntries - 1;
    static_assert((kHash & kSlotMask) == (kSameSlot & kSlotMask) && kHash != kSameSlot);
    StoreEntry(kHash, 19996, 37, BoundExact, 14, 50);  // a decided result: depth 4 + 10
    for (double depth : {14.0, 14.9, 7.0, 1.0, 0.0, -0.7}) {
        for (bool root : {false, true}) {
            const Probe p = ProbeWith(kHash, depth, -20000, 20000, root);
            EXPECT_TRUE(p.out.cutoff) << depth << " root " << root;
            EXPECT_EQ(p.out.cut.score, 19996);
            EXPECT_EQ(p.out.cut.move, 37);
            EXPECT_EQ(p.beta, 20000);
        }
    }
    // Deeper than stored: the move is a hint, nothing else.
    const Probe deeper = ProbeWith(kHash, 15.0, -20000, 20000);
    EXPECT_FALSE(deeper.out.cutoff);
    EXPECT_EQ(deeper.out.hint, 37);
    EXPECT_EQ(deeper.beta, 20000);

    // A decided loss without a move keeps its -1 when it ends a root search.
    StoreEntry(kHash, -19997, -1, BoundExact, 13, 50);
    const Probe lost = ProbeWith(kHash, 3.0, -20000, 20000, true);
    EXPECT_TRUE(lost.out.cutoff);
    EXPECT_EQ(lost.out.cut.score, -19997);
    EXPECT_EQ(lost.out.cut.move, -1);
}

TEST_F(TranspositionTest, HorizonEntryAnswersOnlyProbesBelowAWholePly) {
    StoreEntry(kHash, -123, -1, BoundExact, 0, 40);
    for (double depth : {0.0, -0.1, -3.0, 0.5, 0.9999}) {
        const Probe p = ProbeWith(kHash, depth, -50, 50);
        EXPECT_TRUE(p.out.cutoff) << depth;
        EXPECT_EQ(p.out.cut.score, -123);
        EXPECT_EQ(p.out.cut.move, -1);
    }
    for (double depth : {1.0, 2.5}) {
        const Probe p = ProbeWith(kHash, depth, -50, 50);
        EXPECT_FALSE(p.out.cutoff) << depth;
        EXPECT_EQ(p.out.hint, -1);
        EXPECT_EQ(p.beta, 50);
    }
}

TEST_F(TranspositionTest, BoundsCutOrNarrowTheWindow) {
    struct Case {
        Bound bound;
        int score;
        int alpha, beta;
        bool root;
        bool cutoff;
        int cutScore, cutMove;  // when cut off
        int hint, betaAfter;    // otherwise
    } cases[] = {
        // Upper bound at or below alpha: fail low without a move.
        {BoundUpper, -40, -40, 100, false, true, -40, -1, 0, 0},
        {BoundUpper, -90, -40, 100, true, true, -90, -1, 0, 0},
        // Upper bound above alpha: beta drops to score + 1, off the root only.
        {BoundUpper, 30, -40, 100, false, false, 0, 0, 21, 31},
        {BoundUpper, 30, -40, 100, true, false, 0, 0, 21, 100},
        {BoundUpper, 30, -40, 20, false, false, 0, 0, 21, 20},
        {BoundUpper, 99, -40, 100, false, false, 0, 0, 21, 100},
        // Lower bound at or above beta: fail high without a move.
        {BoundLower, 100, -40, 100, false, true, 100, -1, 0, 0},
        {BoundLower, 500, -40, 100, true, true, 500, -1, 0, 0},
        // Lower bound below beta: only the hint; the window stays.
        {BoundLower, 99, -40, 100, false, false, 0, 0, 21, 100},
        {BoundLower, -500, -40, 100, false, false, 0, 0, 21, 100},
    };
    for (const Case& c : cases) {
        ClearTable();
        StoreEntry(kHash, c.score, 21, c.bound, 3, 10);
        const Probe p = ProbeWith(kHash, 3.0, c.alpha, c.beta, c.root);
        const std::string what = "bound " + std::to_string(c.bound) + " score " +
                                 std::to_string(c.score) + " window " + std::to_string(c.alpha) +
                                 "," + std::to_string(c.beta) + (c.root ? " root" : "");
        ASSERT_EQ(p.out.cutoff, c.cutoff) << what;
        if (c.cutoff) {
            EXPECT_EQ(p.out.cut.score, c.cutScore) << what;
            EXPECT_EQ(p.out.cut.move, c.cutMove) << what;
        } else {
            EXPECT_EQ(p.out.hint, c.hint) << what;
            EXPECT_EQ(p.beta, c.betaAfter) << what;
        }
    }
}

TEST_F(TranspositionTest, ShallowerEntryOnlyHints) {
    // Each window would end the node (or narrow it) if the entry were deep enough.
    const struct {
        Bound bound;
        int32_t alpha, beta;
    } cases[] = {
        {BoundExact, -20000, 20000},
        {BoundUpper, -200, 20000},
        {BoundUpper, -400, 20000},
        {BoundLower, -20000, -300},
    };
    for (const auto& c : cases) {
        ClearTable();
        StoreEntry(kHash, -300, 55, c.bound, 2, 10);
        ASSERT_TRUE(ProbeWith(kHash, 2.0, c.alpha, c.beta).out.cutoff ||
                    ProbeWith(kHash, 2.0, c.alpha, c.beta).beta != c.beta);
        const Probe p = ProbeWith(kHash, 3.0, c.alpha, c.beta);
        EXPECT_FALSE(p.out.cutoff) << c.bound;
        EXPECT_EQ(p.out.hint, 55) << c.bound;
        EXPECT_EQ(p.beta, c.beta) << c.bound;
    }
}

TEST_F(TranspositionTest, OtherKeyInTheSlotGivesNothing) {
    StoreEntry(kSameSlot, 500, 9, BoundExact, 20, 10);
    const Probe p = ProbeWith(kHash, 0.0, -20000, 20000);
    EXPECT_FALSE(p.out.cutoff);
    EXPECT_EQ(p.out.hint, -1);
    EXPECT_EQ(p.beta, 20000);
    // An empty table has key 0 everywhere: a hash of 0 meets an empty slot and gets its move 0.
    const Probe zero = ProbeWith(0, 5.0, -20000, 20000);
    EXPECT_FALSE(zero.out.cutoff);
    EXPECT_EQ(zero.out.hint, 0);
}

TEST_F(TranspositionTest, ReplacementByAge) {
    // An empty slot takes anything, even the lowest age.
    StoreEntry(kHash, -20001, -1, BoundExact, 13, 0);
    TranspositionEntry e = TableSlot(kHash);
    EXPECT_EQ(e.key, kHash);
    EXPECT_EQ(e.score, -20001);
    EXPECT_EQ(e.bestMove, -1);
    EXPECT_EQ(e.bound, BoundExact);
    EXPECT_EQ(e.depth, 13);
    EXPECT_EQ(e.age, 0);

    StoreEntry(kHash, 100, 7, BoundLower, 4, 64);
    e = TableSlot(kHash);
    EXPECT_EQ(e.score, 100);
    EXPECT_EQ(e.age, 64);
    // Older than the slot: dropped, whatever its depth or key.
    StoreEntry(kHash, 200, 8, BoundExact, 30, 63);
    StoreEntry(kSameSlot, 300, 9, BoundExact, 30, 63);
    e = TableSlot(kHash);
    EXPECT_EQ(e.key, kHash);
    EXPECT_EQ(e.score, 100);
    EXPECT_EQ(e.bestMove, 7);
    EXPECT_EQ(e.bound, BoundLower);
    EXPECT_EQ(e.depth, 4);
    // The same age replaces, and so does a newer one, for another position too.
    StoreEntry(kHash, 150, 11, BoundUpper, 1, 64);
    e = TableSlot(kHash);
    EXPECT_EQ(e.score, 150);
    EXPECT_EQ(e.bestMove, 11);
    EXPECT_EQ(e.bound, BoundUpper);
    EXPECT_EQ(e.depth, 1);
    StoreEntry(kSameSlot, -7, 3, BoundExact, 0, 65);
    e = TableSlot(kHash);
    EXPECT_EQ(e.key, kSameSlot);
    EXPECT_EQ(e.score, -7);
    EXPECT_EQ(e.age, 65);
    // Ages compare unsigned: a large age is not mistaken for a negative one.
    StoreEntry(kHash, 1, 1, BoundExact, 1, 40000);
    StoreEntry(kHash, 2, 2, BoundExact, 1, 100);
    e = TableSlot(kHash);
    EXPECT_EQ(e.score, 1);
    EXPECT_EQ(e.age, 40000);
}

// Two threads storing into one slot at once can leave the data word of one entry beside the
// check word of the other. Such a slot belongs to neither position.
TEST_F(TranspositionTest, TornSlotIsNotTrusted) {
    TableSlotWords& slot = TableSlotWordsOf(kHash);
    ASSERT_EQ(&slot, &TableSlotWordsOf(kSameSlot));
    StoreEntry(kHash, 500, 9, BoundExact, 20, 10);
    const uint64_t data = slot.data.load(), check = slot.check.load();
    StoreEntry(kSameSlot, -300, 4, BoundLower, 6, 10);
    const uint64_t otherData = slot.data.load(), otherCheck = slot.check.load();
    ASSERT_NE(data, otherData);

    const struct { uint64_t data, check; } torn[] = {{data, otherCheck}, {otherData, check}};
    for (const auto& t : torn) {
        slot.data.store(t.data);
        slot.check.store(t.check);
        for (uint64_t hash : {kHash, kSameSlot}) {
            // Either entry, trusted, would end this probe or at least give its move.
            const Probe p = ProbeWith(hash, 0.0, -20000, -1000);
            EXPECT_FALSE(p.out.cutoff) << std::hex << hash << " data " << t.data;
            EXPECT_EQ(p.out.hint, -1) << std::hex << hash << " data " << t.data;
            EXPECT_EQ(p.beta, -1000);
            EXPECT_NE(TableSlot(hash).key, hash);
        }
    }
    // The same words, paired as stored, are each position's own.
    slot.data.store(data);
    slot.check.store(check);
    const Probe own = ProbeWith(kHash, 20.0, -20000, 20000);
    EXPECT_TRUE(own.out.cutoff);
    EXPECT_EQ(own.out.cut.score, 500);
    EXPECT_EQ(own.out.cut.move, 9);
    slot.data.store(otherData);
    slot.check.store(otherCheck);
    const Probe other = ProbeWith(kSameSlot, 6.0, -20000, -300);
    EXPECT_TRUE(other.out.cutoff);
    EXPECT_EQ(other.out.cut.score, -300);
}

// A key of the given slot; salt sets the bits above the slot so that the keys differ per run.
uint64_t KeyOfSlot(uint64_t slot, uint64_t salt) {
    static_assert(kTableBits <= 40);
    return slot | salt << 40;
}

// Four threads store and probe 64 keys of four shared slots, all at the same age so that every
// store lands. What a key's entry holds is a function of the key, the same in every thread, so
// any entry a probe trusts must carry its own key's data: a mixed slot would show as a wrong one.
TEST_F(TranspositionTest, ThreadsSharingSlotsOnlyTrustTheirOwnEntries) {
    constexpr int kThreads = 4, kRounds = 200000, kKeys = 64;
    constexpr uint64_t kSlots = 4;
    struct Data {
        int32_t score, move, depth;
    };
    const auto dataOf = [](uint64_t key) {
        const uint64_t salt = key >> 40;
        return Data{static_cast<int32_t>(salt % 20011) - 10000, static_cast<int32_t>(salt % 997),
                    static_cast<int32_t>(1 + salt % 50)};
    };
    std::vector<uint64_t> keys;
    for (uint64_t k = 0; k < kKeys; ++k) keys.push_back(KeyOfSlot(k % kSlots, 40503 * (k + 1)));

    std::atomic<int64_t> hits{0}, wrong{0}, slotHits{0}, wrongSlots{0};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // All start together, or the first could be done before the last begins.
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            uint64_t r = 0x9E3779B97F4A7C15ull * static_cast<uint64_t>(t + 1);
            int64_t myHits = 0, myWrong = 0, mySlotHits = 0, myWrongSlots = 0;
            for (int i = 0; i < kRounds; ++i) {
                r ^= r << 13, r ^= r >> 7, r ^= r << 17;
                const uint64_t stored = keys[r % kKeys];
                const Data d = dataOf(stored);
                StoreEntry(stored, d.score, d.move, BoundExact, d.depth, 100);

                const uint64_t probed = keys[(r >> 32) % kKeys];
                const Data want = dataOf(probed);
                int32_t beta = 20000;
                const ProbeOutcome out = ProbeEntry(probed, 0.0, -20000, beta, false);
                if (out.hint != -1) {  // no key's move is -1: a hit
                    ++myHits;
                    if (!out.cutoff || out.cut.score != want.score || out.cut.move != want.move ||
                        out.hint != want.move || beta != 20000)
                        ++myWrong;
                }
                const TranspositionEntry e = TableSlot(probed);
                if (e.key == probed) {
                    ++mySlotHits;
                    if (e.score != want.score || e.bestMove != want.move || e.depth != want.depth ||
                        e.bound != BoundExact || e.age != 100)
                        ++myWrongSlots;
                }
            }
            hits += myHits, wrong += myWrong, slotHits += mySlotHits, wrongSlots += myWrongSlots;
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0) << "of " << hits.load() << " probe hits";
    EXPECT_EQ(wrongSlots.load(), 0) << "of " << slotHits.load() << " decoded hits";
    // One key in 16 of its slot's: about that share of the probes hit, far more than one.
    EXPECT_GT(hits.load(), kThreads * kRounds / 100);
    EXPECT_GT(slotHits.load(), kThreads * kRounds / 100);
    std::printf("%lld probe hits, %lld decoded hits\n", static_cast<long long>(hits.load()),
                static_cast<long long>(slotHits.load()));
}

// The clear hands whole pages back to the system where it can: fill one slot of every 4 KiB page
// and every slot of the first and last pages, then everything written must read as zero bytes,
// exactly as after a memset, and take stores again.
TEST_F(TranspositionTest, ClearEmptiesEverySlotAndTakesStoresAgain) {
    constexpr uint64_t kSlotsPerPage = 4096 / sizeof(TranspositionEntry);
    std::vector<uint64_t> slots;
    for (uint64_t s = 0; s < kTableEntries; s += kSlotsPerPage) slots.push_back(s + s % 7);
    for (uint64_t s = 0; s < kSlotsPerPage; ++s) {
        slots.push_back(s);
        slots.push_back(kTableEntries - 1 - s);
    }
    for (int round = 0; round < 2; ++round) {
        const uint64_t salt = 0x5A5A + round;
        for (uint64_t s : slots) StoreEntry(KeyOfSlot(s, salt), 42, 5, BoundExact, 9, 1000);
        ASSERT_EQ(TableSlot(KeyOfSlot(slots[1], salt)).key, KeyOfSlot(slots[1], salt));
        ClearTable();
        for (uint64_t s : slots) {
            const uint64_t key = KeyOfSlot(s, salt);
            const TranspositionEntry& e = TableSlot(key);
            ASSERT_TRUE(e.key == 0 && e.score == 0 && e.bound == BoundEmpty && e.depth == 0 &&
                        e.age == 0 && e.bestMove == 0)
                << "slot " << s << " round " << round;
            const Probe p = ProbeWith(key, 0.0, -20000, 20000);
            ASSERT_FALSE(p.out.cutoff) << "slot " << s;
            ASSERT_EQ(p.out.hint, -1) << "slot " << s;
        }
        // Stores of the lowest age are accepted again, and stay.
        for (uint64_t s : slots) StoreEntry(KeyOfSlot(s, salt), -7, 3, BoundLower, 2, 0);
        for (uint64_t s : slots) {
            const TranspositionEntry& e = TableSlot(KeyOfSlot(s, salt));
            ASSERT_TRUE(e.key == KeyOfSlot(s, salt) && e.score == -7 && e.bestMove == 3 &&
                        e.bound == BoundLower && e.depth == 2 && e.age == 0)
                << "slot " << s << " round " << round;
        }
    }
}

#if defined(__linux__)
// What /proc/self/smaps says of the mapping that holds `at`: its huge-page advice ("hg" or "nh"
// in VmFlags) and its AnonHugePages in KiB.
struct MappingFacts {
    std::string advice;
    long hugeKb = -1;
};
MappingFacts FactsOfMapping(const void* at) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(at);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    MappingFacts facts;
    while (std::getline(smaps, line)) {
        uintptr_t lo = 0, hi = 0;
        long kb = 0;
        // A mapping's lines start with its address range; its flags come last.
        if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR, &lo, &hi) == 2) {
            inside = lo <= address && address < hi;
        } else if (inside && std::sscanf(line.c_str(), "AnonHugePages: %ld", &kb) == 1) {
            facts.hugeKb = kb;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            facts.advice = line.find(" hg") != std::string::npos   ? "hg"
                           : line.find(" nh") != std::string::npos ? "nh"
                                                                   : "";
            return facts;
        }
    }
    return facts;
}

long VirtualSizeKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    long kb = -1;
    while (std::getline(status, line))
        if (std::sscanf(line.c_str(), "VmSize: %ld", &kb) == 1) break;
    return kb;
}

// A cleared table takes small pages, so that a search that touches it before the filler does
// faults in 4 KiB at a time; the filler then turns it into huge pages where the kernel can.
TEST_F(TranspositionTest, AClearedTableIsFilledWithHugePages) {
    std::string mode;
    std::getline(std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled"), mode);
    if (mode.empty() || mode.find("[never]") != std::string::npos)
        GTEST_SKIP() << "a kernel without transparent huge pages";
    StoreEntry(kHash, 1, 1, BoundExact, 1, 1);
    ClearTable();
    EXPECT_EQ(FactsOfMapping(&TableSlotWordsOf(0)).advice, "nh");
    StoreEntry(kHash, 1, 1, BoundExact, 1, 1);  // the search got there first
    WaitForTableFill();
    const MappingFacts filled = FactsOfMapping(&TableSlotWordsOf(0));
    EXPECT_EQ(filled.advice, "hg");
    // The slot the search wrote first is in a chunk the filler collapsed (or, before Linux 6.1,
    // left in small pages); the untouched chunks came in as huge pages.
    EXPECT_GT(filled.hugeKb, 0);
    EXPECT_EQ(TableSlot(kHash).key, kHash) << "the fill changes no slot";
    std::printf("table of 2^%d entries filled: %ld KiB in huge pages\n", TableBits(),
                filled.hugeKb);
}

// A smaller table is a smaller mapping: managers that read the virtual size see it shrink.
TEST_F(TranspositionTest, ASmallerTableShrinksTheVirtualSize) {
    if (kTableBits != 24) GTEST_SKIP() << "a build with a small table";
    const long before = VirtualSizeKb();
    SetTableBits(16);
    const long after = VirtualSizeKb();
    ASSERT_GT(before, 0);
    EXPECT_GE(before - after, (256 - 1) * 1024 - 4096) << before << " -> " << after;
    StoreEntry(kHash, 3, 3, BoundExact, 2, 5);
    EXPECT_EQ(TableSlot(kHash).key, kHash);
    SetTableBits(kTableBits);
    EXPECT_EQ(TableSlot(kHash).bound, BoundEmpty);
    EXPECT_GE(VirtualSizeKb() - after, (256 - 1) * 1024);
}
#endif

// A resized table takes the low bits of the hash as the slot, starts empty, and keeps its content
// when asked for the size it already has (managers send the same limit again).
TEST_F(TranspositionTest, ResizeMasksTheHashAndEmptiesTheTable) {
    if (kTableBits < 21) GTEST_SKIP() << "a build with a small table";
    constexpr uint64_t kBit20 = uint64_t{1} << 20;
    StoreEntry(kHash, 5, 5, BoundExact, 3, 10);
    SetTableBits(kTableBits);
    EXPECT_EQ(TableSlot(kHash).key, kHash) << "same size: nothing changes";
    EXPECT_NE(&TableSlotWordsOf(kHash), &TableSlotWordsOf(kHash ^ kBit20));

    SetTableBits(18);
    EXPECT_EQ(TableBits(), 18);
    EXPECT_EQ(TableSlot(kHash).bound, BoundEmpty);
    EXPECT_FALSE(ProbeWith(kHash, 0.0, -20000, 20000).out.cutoff);
    ASSERT_EQ(&TableSlotWordsOf(kHash), &TableSlotWordsOf(kHash ^ kBit20));
    StoreEntry(kHash, 7, 2, BoundExact, 3, 10);
    EXPECT_TRUE(ProbeWith(kHash, 3.0, -20000, 20000).out.cutoff);
    EXPECT_FALSE(ProbeWith(kHash ^ kBit20, 3.0, -20000, 20000).out.cutoff) << "another key";
    StoreEntry(kHash ^ kBit20, 9, 4, BoundExact, 3, 10);
    EXPECT_EQ(TableSlot(kHash).key, kHash ^ kBit20);

    SetTableBits(3);
    EXPECT_EQ(TableBits(), kMinTableBits);
    SetTableBits(60);
    EXPECT_EQ(TableBits(), kTableBits);
    EXPECT_EQ(TableSlot(kHash ^ kBit20).bound, BoundEmpty);
    EXPECT_NE(&TableSlotWordsOf(kHash), &TableSlotWordsOf(kHash ^ kBit20));
}

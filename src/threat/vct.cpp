#include "threat/vct.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "AI/clock.h"
#include "AI/node_steps.h"
#include "AI/plus_threads.h"
#include "AI/search_thread.h"
#include "AI/think.h"
#include "Value/pattern_cache.h"
#include "Value/renju.h"
#include "Value/threat_points.h"
#include "protocol/settings.h"
#include "threat/five_points.h"

thread_local constinit int64_t vctNodeCount = 0;
thread_local constinit bool vctBudgetSpent = false;
thread_local constinit int32_t vctWinDepth = 0;

namespace {

// Position keys of the search's own, drawn once at compile time so that the memo never depends
// on the game's Zobrist keys: [colour index][cell x * 20 + y], and one for a White attacker.
struct VctKeys {
    uint64_t stone[2][kCells];
    uint64_t whiteAttacker;
};
constexpr uint64_t SplitMix(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}
constexpr VctKeys MakeKeys() {
    VctKeys k{};
    uint64_t state = 0x51A7E5EEDull;
    for (auto& colour : k.stone)
        for (uint64_t& key : colour) key = SplitMix(state);
    k.whiteAttacker = SplitMix(state);
    return k;
}
constexpr VctKeys kKeys = MakeKeys();

constexpr uint64_t kMemoSlots = uint64_t{1} << kVctMemoBits;
static_assert(kMemoSlots * sizeof(uint64_t) == kVctMemoBytes);
// Allocated by the first search that needs it and kept until the plus mode is switched off: the
// default mode never searches threes, and its memory budget leaves the memo out. Threads that
// search at once share it: a slot is one word, read and written whole.
uint64_t* memo = nullptr;
uint32_t generation = 1;  // a zeroed slot belongs to generation 0: empty

bool HaveMemo() {
    if (memo == nullptr) memo = static_cast<uint64_t*>(std::calloc(kMemoSlots, sizeof(uint64_t)));
    return memo != nullptr;
}

uint64_t MemoWord(uint64_t slot) {
    return std::atomic_ref<uint64_t>(memo[slot]).load(std::memory_order_relaxed);
}

enum class Outcome { kWin, kNoWin, kNoneFound };

// An attacker move and its sort key: the threat level above the node search's ordering score
// (clamped to 20 bits).
struct Candidate {
    int32_t key, move;
};
constexpr int kRankShift = 20;

// Defence points are distinct empty cells, so a list of every cell never drops one (a dropped
// point would be a defence left untried).
constexpr int kMaxPoints = kCells;
constexpr int kMaxThreatStones = kMaxVctDepth + 1;

// The stored result for this key and depth, or -1.
int32_t Lookup(uint64_t key, int32_t depth) {
    const uint64_t word = MemoWord(key & (kMemoSlots - 1));
    if ((word >> kVctMemoGenerationShift & kVctMemoByteMask) != generation ||
        word >> kVctMemoCheckShift != key >> kVctMemoCheckShift)
        return -1;
    const int32_t result = static_cast<int32_t>(word & kVctMemoResultMask);
    const int32_t stored = static_cast<int32_t>(word >> kVctMemoDepthShift & kVctMemoByteMask);
    const int n = windowSize;
    if (result <= n * n) return result;  // a win, or proven none: true at any depth
    return depth <= stored ? result : -1;
}

int32_t Store(uint64_t key, int32_t depth, int32_t result) {
    const uint64_t word = (key >> kVctMemoCheckShift) << kVctMemoCheckShift |
                          uint64_t{generation} << kVctMemoGenerationShift |
                          static_cast<uint64_t>(depth) << kVctMemoDepthShift |
                          static_cast<uint64_t>(result);
    std::atomic_ref<uint64_t>(memo[key & (kMemoSlots - 1)]).store(word, std::memory_order_relaxed);
    return result;
}

Outcome OfAttack(int32_t r) {
    const int n = windowSize;
    return r < n * n ? Outcome::kWin : r == n * n ? Outcome::kNoWin : Outcome::kNoneFound;
}

// One thread's search: the position, a four-view board for the line tests and the same stones in
// a board record for the pattern cache, with the key of both; the call's budget and count. Each
// thread has its own (thread_local), reached through `this` so that the search's hot paths do
// not look the thread's storage up at every use.
struct VctSearch {
    LineBoard board{};
    BoardRecord record{};
    uint64_t positionKey = 0;
    int32_t attacker = 0;
    VctBudget budget{0, 0};
    int64_t callNodes = 0;
    bool budgetSpent = false;
    int32_t winDepth = 0;
    // The record whose stop flag the search sets and obeys: a helper's on a helper thread.
    SearchThread* owner = &mainSearch;

    void Play(int32_t m, int32_t stone) {
        const int n = windowSize, x = m % n, y = m / n;
        PutStone(board, x, y, stone);
        record.at(x, y) = stone;
        ++record.stoneCount;
        positionKey ^= kKeys.stone[ColourIndex(stone)][CellIndex(x, y)];
    }

    void Take(int32_t m) {
        const int n = windowSize, x = m % n, y = m / n;
        const int32_t stone = record.at(x, y);
        PutStone(board, x, y, Empty);
        record.at(x, y) = Empty;
        --record.stoneCount;
        positionKey ^= kKeys.stone[ColourIndex(stone)][CellIndex(x, y)];
    }

    // A move of `side` on m that Black may not play.
    bool Foul(int32_t m, int32_t side) {
        if (side != Black || !settings.renjuRule) return false;
        return RenjuFoul(board, m % windowSize, m / windowSize) != NoFoul;
    }

    // The stop checks of the other searches, plus this call's own budget.
    bool Stopped() { return owner->searchAborted || budgetSpent; }

    void CheckStop() {
        if (stopState.load(std::memory_order_relaxed) != kStopNone ||
            (owner->helper && helpersStop.load(std::memory_order_relaxed)))
            owner->searchAborted = 1;
    }

    bool OutOfBudget() {
        CheckStop();
        if (owner->searchAborted || budgetSpent) return true;
        ++callNodes;
        if (budget.nodes > 0 && callNodes > budget.nodes) budgetSpent = true;
        if (budget.deadlineMs > 0 && (callNodes & 255) == 0 && ClockMs() >= budget.deadlineMs)
            budgetSpent = true;
        return budgetSpent;
    }

    // A Black three is real only when one of its key points makes a straight four that is neither
    // a foul nor a five.
    bool RealBlackThree(const int32_t* line, int pos, int x, int y, int d) {
        const int32_t keys = LineThreeKeyPoints(line, pos);
        for (int i = 0; i < PointCount(keys); ++i) {
            int kx, ky;
            LineCell(x, y, d, PointAt(keys, i), kx, ky);
            if (RenjuFoul(board, kx, ky) == NoFoul && FiveAfterMove(board, kx, ky) == 0)
                return true;
        }
        return false;
    }

    // Adds the defence points of the open threes through the stone on m (of `side`) to points;
    // returns the new count.
    int AddThreeDefences(int32_t m, int32_t side, int32_t* points, int count) {
        const int n = windowSize, x = m % n, y = m / n;
        for (int d = 0; d < 4; ++d) {
            FramedLine line;
            const int pos = ViewFramedLine(board, x, y, d, line);
            const int32_t code = LineThreeDefences(line, pos);
            if (code == 0) continue;
            if (side == Black && settings.renjuRule && !RealBlackThree(line, pos, x, y, d))
                continue;
            for (int i = 0; i < PointCount(code); ++i) {
                int px, py;
                LineCell(x, y, d, PointAt(code, i), px, py);
                const int32_t p = px + n * py;
                bool known = false;
                for (int k = 0; k < count && !known; ++k) known = points[k] == p;
                if (!known) points[count++] = p;
            }
        }
        return count;
    }

    // FivePointsOfSide for the search's position, whose pattern cache must be up to date: most
    // positions have no five point for either side, and the cache's threat levels say so without
    // the stone-by-stone line tests.
    int32_t FivePointsOf(int32_t side) {
        const int n = windowSize, ci = ColourIndex(side);
        for (int x = 0; x < n; ++x) {
            const int32_t* threat = patterns.cellThreat[ci][x];
            const int32_t* cells = &record.cells[CellIndex(x, 0)];
            for (int y = 0; y < n; ++y)
                if (threat[y] == kThreatFive && cells[y] == Empty)
                    return FivePointsOfSide(board, side);
        }
        return 0;
    }

    uint64_t NodeKey() { return positionKey ^ (attacker == White ? kKeys.whiteAttacker : 0); }

    // DefendNode's work, on a pattern cache brought to the node (DefendNode restores it).
    Outcome Defend(int32_t depth, const int32_t* stones, int stoneCount) {
        const int n = windowSize;
        const int32_t defender = -attacker;
        if (FivePointsOf(defender) != 0) return Outcome::kNoWin;

        // A four of the attacker: one block, or none that helps.
        const int32_t fours = FivePointsOf(attacker);
        if (fours != 0) {
            Outcome o = Outcome::kWin;
            const int32_t g = FivePointMove(fours);
            if (fours < kManyFivePoints && !Foul(g, defender)) {
                Play(g, defender);
                o = OfAttack(AttackNode(depth - 1));
                Take(g);
            }
            return o;
        }

        int32_t points[kMaxPoints];
        int count = 0;
        if (stoneCount < 0) {
            // Every open three of the attacker on the board.
            for (int i = 0; i < n * n; ++i)
                if (record.at(i % n, i / n) == attacker)
                    count = AddThreeDefences(i, attacker, points, count);
        }
        for (int i = 0; i < stoneCount; ++i)
            count = AddThreeDefences(stones[i], attacker, points, count);
        // No three left: after a forced block that made none, the attack is over; elsewhere the
        // threat is gone, which proves nothing either way.
        if (count == 0) return stoneCount < 0 ? Outcome::kNoWin : Outcome::kNoneFound;

        bool unproven = false;
        for (int i = 0; i < count && !Stopped(); ++i) {
            if (Foul(points[i], defender)) continue;
            Play(points[i], defender);
            const Outcome o = OfAttack(AttackNode(depth - 1));
            Take(points[i]);
            if (o == Outcome::kNoWin) return o;
            unproven = unproven || o == Outcome::kNoneFound;
        }

        // Fours of the defender elsewhere: the attacker blocks, and the threes still stand.
        const int other = ColourIndex(defender);
        Outcome result = unproven ? Outcome::kNoneFound : Outcome::kWin;
        for (int x = 0; x < n && result != Outcome::kNoWin && !Stopped(); ++x)
            for (int y = 0; y < n && !Stopped(); ++y) {
                if (record.at(x, y) != Empty || patterns.cellThreat[other][x][y] < kThreatFour)
                    continue;
                const int32_t c = x + n * y;
                bool isPoint = false;
                for (int k = 0; k < count && !isPoint; ++k) isPoint = points[k] == c;
                if (isPoint || Foul(c, defender)) continue;
                Play(c, defender);
                const int32_t f = FivePointsOfStone(board, x, y);
                Outcome o = Outcome::kWin;
                if (f >= kManyFivePoints) {
                    o = Outcome::kNoWin;
                } else if (f != 0) {
                    const int32_t g = FivePointMove(f);
                    if (Foul(g, attacker)) {
                        o = Outcome::kNoWin;
                    } else {
                        int32_t more[kMaxThreatStones + 1];
                        const int k = std::clamp(stoneCount, 0, kMaxThreatStones);
                        std::memcpy(more, stones, sizeof(int32_t) * static_cast<size_t>(k));
                        more[k] = g;
                        Play(g, attacker);
                        o = DefendNode(depth - 2, stoneCount < 0 ? nullptr : more,
                                       stoneCount < 0 ? -1 : k + 1);
                        Take(g);
                    }
                }
                Take(c);
                if (o == Outcome::kNoWin) {
                    result = o;
                    break;
                }
                if (o == Outcome::kNoneFound) result = Outcome::kNoneFound;
            }
        return Stopped() && result != Outcome::kNoWin ? Outcome::kNoneFound : result;
    }

    // The defender to move, facing the open threes through `stones` (or a four made meanwhile).
    // stoneCount -1: the threes of every attacker stone.
    Outcome DefendNode(int32_t depth, const int32_t* stones, int stoneCount) {
        if (OutOfBudget() || depth <= 0) return Outcome::kNoneFound;
        const PatternMark mark = MarkPatterns();
        UpdatePatterns(record);
        const Outcome o = Defend(depth, stones, stoneCount);
        RestorePatterns(mark);
        return o;
    }

    // The attacker's move on m, tried: a win, no win by it, or none found within the depth. A
    // forced block (blocks) that makes no threat of its own still leaves the attacker's open threes
    // standing.
    Outcome TryMove(int32_t m, int32_t depth, bool blocks) {
        const int n = windowSize, x = m % n, y = m / n;
        if (Foul(m, attacker)) return Outcome::kNoWin;
        Play(m, attacker);
        Outcome o = Outcome::kNoWin;
        const int32_t f = FivePointsOfStone(board, x, y);
        if (OpenFourAt(board, x, y) || f >= kManyFivePoints) {
            o = Outcome::kWin;  // two five points, and the defender has no four to answer with
        } else if (f != 0) {
            const int32_t g = FivePointMove(f);
            if (Foul(g, -attacker)) {
                o = Outcome::kWin;
            } else {
                Play(g, -attacker);
                o = OfAttack(AttackNode(depth - 2));
                Take(g);
            }
        } else {
            int32_t points[kMaxPoints];
            if (AddThreeDefences(m, attacker, points, 0) > 0)
                o = DefendNode(depth - 1, &m, 1);
            else if (blocks)
                o = DefendNode(depth - 1, nullptr, -1);
        }
        Take(m);
        return o;
    }

    // The attacker to move.
    int32_t AttackNode(int32_t depth) {
        const int n = windowSize;
        const int32_t noWin = n * n, noneFound = n * n + 1;
        if (OutOfBudget() || depth <= 0) return noneFound;
        const uint64_t key = NodeKey();
        const int32_t known = Lookup(key, depth);
        if (known >= 0) return known;

        const PatternMark mark = MarkPatterns();
        UpdatePatterns(record);
        const int32_t own = FivePointsOf(attacker);
        const int32_t threat = own != 0 ? 0 : FivePointsOf(-attacker);
        if (own != 0 || threat >= kManyFivePoints) {
            RestorePatterns(mark);
            return Store(key, depth, own != 0 ? FivePointMove(own) : noWin);
        }

        int32_t result = noWin;
        if (threat != 0) {
            // The block is forced; it must make a threat of its own.
            const int32_t b = FivePointMove(threat);
            const Outcome o = TryMove(b, depth, true);
            result = o == Outcome::kWin ? b : o == Outcome::kNoWin ? noWin : noneFound;
        } else {
            // Open fours first, then fours, then open threes; within each, the cells the move
            // ordering of the node search likes best first.
            const int ci = ColourIndex(attacker);
            Candidate moves[kCells];
            int count = 0;
            for (int x = 0; x < n; ++x)
                for (int y = 0; y < n; ++y) {
                    const int32_t level = patterns.cellThreat[ci][x][y];
                    if (record.at(x, y) != Empty || level < kThreatOpenThree) continue;
                    const int32_t rank = std::min(level, kThreatOpenFour);
                    const int32_t score =
                        std::clamp(OrderingScore(x, y, attacker), 0, (1 << kRankShift) - 1);
                    moves[count++] = {rank << kRankShift | score, x + n * y};
                }
            std::sort(moves, moves + count,
                      [](const Candidate& a, const Candidate& b) { return a.key > b.key; });
            for (int i = 0; i < count && !Stopped(); ++i) {
                const Outcome o = TryMove(moves[i].move, depth, false);
                if (o == Outcome::kWin) {
                    result = moves[i].move;
                    break;
                }
                if (o == Outcome::kNoneFound) result = noneFound;
            }
        }
        RestorePatterns(mark);
        if (Stopped() && result >= noWin) return noneFound;  // cut short: nothing proven
        return Store(key, depth, result);
    }

    // The root call: SearchVct's work, whose caller publishes the count, the budget's state and
    // a win's depth.
    int32_t Run(BoardRecord& position, int32_t side, int32_t maxDepth, VctBudget limits) {
        const int n = windowSize;
        const int32_t noWin = n * n, noneFound = n * n + 1;
        budgetSpent = false;
        callNodes = 0;
        budget = limits;
        if (settings.computeVcf == 0) return noneFound;  // the threat searches are off
        CheckStop();
        if (owner->searchAborted) return noneFound;
        if (!HaveMemo()) return noneFound;  // no memory for the memo: nothing searched

        attacker = side;
        record = position;
        BuildLineBoard(record.cells, n, board);
        positionKey = 0;
        for (int x = 0; x < n; ++x)
            for (int y = 0; y < n; ++y)
                if (record.at(x, y) != Empty)
                    positionKey ^= kKeys.stone[ColourIndex(record.at(x, y))][CellIndex(x, y)];
        UpdatePatterns(record);

        for (int32_t depth = 1; depth <= maxDepth; depth += 2) {
            const int32_t r = AttackNode(depth);
            if (r < noWin) {
                winDepth = depth;
                return r;
            }
            if (r == noWin) return noWin;
            if (budgetSpent || owner->searchAborted) break;
        }
        return noneFound;
    }
};

thread_local constinit VctSearch search;

}  // namespace

void ResetVctMemo() {
    HaveMemo();  // before any thread searches: they share it
    generation = (generation + 1) & kVctMemoByteMask;
    if (generation == 0) {
        if (memo != nullptr) std::memset(memo, 0, kVctMemoBytes);
        generation = 1;
    }
    vctNodeCount = 0;
}

void SearchVctFor(SearchThread& t) {
    search.owner = &t;
}

int64_t VctThreadBytes() {
    return int64_t{sizeof(VctSearch)} + int64_t{sizeof vctNodeCount} +
           int64_t{sizeof vctBudgetSpent} + int64_t{sizeof vctWinDepth};
}

bool VctMemoReady() {
    return memo != nullptr;
}

void PrepareVctMemo() {
    // Written once so that its pages are faulted in now, while the engine waits, not by the
    // first search.
    if (memo == nullptr && HaveMemo()) std::memset(memo, 0, kVctMemoBytes);
}

void ReleaseVctMemo() {
    std::free(memo);
    memo = nullptr;
}

int64_t VctMemoSlotsInUse() {
    int64_t used = 0;
    for (uint64_t i = 0; memo != nullptr && i < kMemoSlots; ++i)
        used +=
            memo[i] != 0 && (memo[i] >> kVctMemoGenerationShift & kVctMemoByteMask) == generation;
    return used;
}

int32_t SearchVct(BoardRecord& position, int32_t side, int32_t maxDepth, VctBudget limits) {
    VctSearch& s = search;
    const int32_t r = s.Run(position, side, maxDepth, limits);
    vctNodeCount += s.callNodes;
    vctBudgetSpent = s.budgetSpent;
    if (r < windowSize * windowSize) vctWinDepth = s.winDepth;
    return r;
}

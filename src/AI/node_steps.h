// The steps the engine's node search and the plus mode's share: the candidate list, the pattern
// cache brought to a node, the gathering scan of the empty cells, the depth cost of a ply, and
// the table stores. Inline: they are the inside of the hottest loop.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "AI/search_thread.h"
#include "AI/think.h"
#include "AI/transposition.h"
#include "Value/board.h"
#include "Value/evaluate.h"
#include "Value/pattern_cache.h"

// Score scale: |score| >= 15000 is decided; a win seen at ply p is 20000 - p.
constexpr int32_t kDecidedScore = 15000;
constexpr int32_t kWinScore = 20000;
constexpr int32_t kNoCandidateScore = -20001;  // worse than every loss

constexpr int kMaxWidth = 60;

using OrderTable = std::array<double, 92>;
// The ordering tables in use as integers: every value is a whole number, so the sum of two
// converted entries equals the converted sum of the two doubles.
using OrderScores = std::array<int32_t, 92>;
constexpr OrderScores WholeScores(const OrderTable& t) {
    OrderScores s{};
    for (std::size_t i = 0; i < t.size(); ++i) s[i] = static_cast<int32_t>(t[i]);
    return s;
}
extern OrderScores OrderOwnScore;  // by the side to move's cell class
extern OrderScores OrderOppScore;  // by the opponent's cell class
// Makes these ordering values the ones in use; only while no search runs.
void UseOrdering(const OrderTable& own, const OrderTable& opp);

// Ordering score of empty (x, y) for `side` to move, from the pattern cache.
inline int32_t OrderingScore(int x, int y, int32_t side) {
    return OrderOwnScore[patterns.cellClass[ColourIndex(side)][x][y]] +
           OrderOppScore[patterns.cellClass[ColourIndex(-side)][x][y]];
}

// The signature both node searches have. `lastMove` (x + n * y) is the move the parent just made,
// its cache otherwise describing this board; -1 when the cache may differ anywhere, as at the
// root.
using NodeSearchFunction = void (*)(SearchThread& t, BoardRecord& board, SearchResult& result,
                                    int width, double depth, int32_t alpha, int32_t beta,
                                    int rootSideToMove, int isRoot, int reductionCarry,
                                    int lastMove);

constexpr int32_t kOrdinaryOrderLimit = 100;  // ordering scores of quiet moves stay below it
constexpr int32_t kThreatCellBonus = 10000;
constexpr int32_t kFiveOrderScore = 500000;  // only a five of the side to move reaches it
constexpr int32_t kHintKey = 100, kCandidateOffset = 300000000;

// The candidates of a node, best first; among equal keys the later cell (the larger move index)
// comes first, which is the order of the packed (key, cell) pairs:
//   candidate  64  key << 32 | move index (non-negative), ordered as a signed integer
// All pairs are distinct, so whatever order the cells arrive in, and any way of picking the
// `width` largest in order, gives the same list. Most nodes search one or two moves, so the
// first two are picked by scans, and the rest ordered only when a node gets that far.
struct MoveList {
    static constexpr int kKeyShift = 32;
    static constexpr int64_t kMoveMask = 0xFFFFFFFF;
    int64_t candidate[kCells];
    int32_t move[kMaxWidth];
    int width, count, gathered, ordered;

    void Init(int w) {
        width = w, count = gathered = ordered = 0;
        move[0] = -1;  // read by a node that is won without candidates
    }
    void Insert(int32_t k, int32_t m) {
        candidate[gathered++] = static_cast<int64_t>(k) * (int64_t{1} << kKeyShift) | m;
    }
    // Ends the gathering with the best two moves known.
    void Finish() {
        count = std::min(gathered, width);
        for (int i = 0; i < std::min(count, 2); ++i) TakeBest();
    }
    // Makes move[i] known, i < count.
    void Reach(int i) {
        if (i < ordered) return;
        const auto better = [](int64_t a, int64_t b) { return a > b; };
        if (gathered > width)
            std::nth_element(candidate + ordered, candidate + width, candidate + gathered, better);
        std::sort(candidate + ordered, candidate + count, better);
        for (; ordered < count; ++ordered) move[ordered] = MoveOf(candidate[ordered]);
    }

  private:
    static int32_t MoveOf(int64_t c) { return static_cast<int32_t>(c & kMoveMask); }
    // Moves the best of the candidates not yet ordered to the front of them.
    void TakeBest() {
        int best = ordered;
        for (int j = ordered + 1; j < gathered; ++j)
            if (candidate[j] > candidate[best]) best = j;
        std::swap(candidate[ordered], candidate[best]);
        move[ordered] = MoveOf(candidate[ordered]);
        ++ordered;
    }
};
static_assert(sizeof(int64_t) == 8 && kCells <= MoveList::kMoveMask);

// What the gathering scan found at a node.
struct NodeMoves {
    int32_t orderScore[kCells], threat[kCells];  // by move index; threat 0 for cells not ours
    MoveList list;
    int fiveCell;  // the first five to make in move index order, kCells for none
    bool forcing;  // a five against us, or our own open four or better: one move will do
    bool won;      // a five to make, or an open four with no five against it
    int maxOwnThreat, maxOppThreat;  // each side's highest threat level on an empty cell
};

// Steps 6 to 8 of a node: one scan of the empty cells, a row of the cache at a time, for ordering
// scores, threat levels, forcing cells, the open-three cell, and the move list as it is when there
// is no open three to answer; facing an open three, its defence points go first and the list is
// gathered again. A five to make is the first in the order of move indices.
void BoostThreeDefences(const BoardRecord& board, int tx, int ty, int32_t opp, int32_t* orderScore);
inline void GatherMoves(const SearchThread& t, const BoardRecord& board, int width, int32_t hint,
                        int isRoot, NodeMoves& nm) {
    const int n = windowSize;
    const int32_t side = board.SideToMove(), opp = -side;
    const int own = ColourIndex(side), other = ColourIndex(opp);
    int maxOwn = 0, maxOpp = 0, openThreeCell = -1;
    nm.fiveCell = kCells;
    nm.forcing = false;
    MoveList& list = nm.list;
    list.Init(width);
    // A cell with a positive list key joins the list, save a five to make, which ends the node.
    const auto gather = [&](int32_t k, int m) {
        if (m == hint)
            list.Insert(kHintKey, m);
        else if (k >= kFiveOrderScore)
            nm.fiveCell = std::min(nm.fiveCell, m);
        else
            list.Insert(k - kCandidateOffset, m);
    };
    const uint32_t window = (1u << n) - 1;
    for (int x = 0; x < n; ++x) {
        const int32_t* ownClass = patterns.cellClass[own][x];
        const int32_t* otherClass = patterns.cellClass[other][x];
        for (uint32_t empty = ~patterns.occupied[x] & window; empty != 0; empty &= empty - 1) {
            const int y = __builtin_ctz(empty), m = x + n * y;
            const int32_t s = OrderOwnScore[ownClass[y]] + OrderOppScore[otherClass[y]];
            nm.orderScore[m] = s;
            nm.threat[m] = 0;
            const int ownLevel = patterns.cellThreat[own][x][y];
            const int oppLevel = patterns.cellThreat[other][x][y];
            maxOpp = std::max(maxOpp, oppLevel);
            if (s <= 0) continue;
            if (isRoot && t.rootBlocked[CellIndex(x, y)]) {
                // Not ours to play; the opponent's threats on it still count.
                if (oppLevel == kThreatFive)
                    nm.forcing = true;
                else if (oppLevel == kThreatOpenFour)
                    openThreeCell = std::max(openThreeCell, m);
                continue;
            }
            nm.threat[m] = ownLevel;
            maxOwn = std::max(maxOwn, ownLevel);
            if (oppLevel == kThreatFive || ownLevel >= kThreatOpenFour)
                nm.forcing = true;
            else if (oppLevel == kThreatOpenFour)
                openThreeCell = std::max(openThreeCell, m);
            const int32_t k = isRoot && !t.rootCandidates[CellIndex(x, y)] ? s - 5000 : s;
            if (k > 0) gather(k, m);
        }
    }

    nm.won = maxOwn == kThreatFive || (maxOwn == kThreatOpenFour && maxOpp <= 5);
    nm.maxOwnThreat = maxOwn;
    nm.maxOppThreat = maxOpp;

    if (openThreeCell < 0) return;
    if (!nm.forcing)
        BoostThreeDefences(board, openThreeCell % n, openThreeCell / n, opp, nm.orderScore);
    list.Init(width);
    nm.fiveCell = kCells;
    for (int x = 0; x < n; ++x)
        for (uint32_t empty = ~patterns.occupied[x] & window; empty != 0; empty &= empty - 1) {
            const int y = __builtin_ctz(empty), m = x + n * y;
            if (isRoot && t.rootBlocked[CellIndex(x, y)]) continue;
            int32_t s = nm.orderScore[m];
            if (isRoot && !t.rootCandidates[CellIndex(x, y)]) s -= 5000;
            s += nm.threat[m] >= kThreatFour ? 3000 : -5000;
            if (s > 0) gather(s, m);
        }
}

// Step 12 of a root: decided by the root candidate scan when it left no move, or one (but in a
// multi-PV search, which scores every line). True when it ends the search with `result`.
inline bool RootDecided(SearchThread& t, SearchResult& result) {
    if (t.rootCandidateCount <= 0) {
        t.searchAborted = 1;
        result = {-kWinScore, -1};
        return true;
    }
    if (t.rootCandidateCount != 1 || t.rootLine != 0) return false;
    const int n = windowSize;
    t.searchAborted = 1;
    int32_t only = -1;
    for (int m = 0; m < n * n && only < 0; ++m)
        if (t.rootCandidates[CellIndex(m % n, m / n)]) only = m;
    result = {t.rootBestResult.score, static_cast<int16_t>(only)};
    return true;
}

inline int32_t AgeOf(const SearchThread& t, double depth) {
    return static_cast<int32_t>(10.0 * t.searchMoveCount + depth);
}

// A store, unless the search is being stopped: its results are cut short.
inline void Store(const SearchThread& t, int32_t score, int32_t move, Bound bound, int32_t depth,
                  int32_t age) {
    if (stopState.load(std::memory_order_relaxed) == kStopNone)
        StoreEntry(t.hash, score, move, bound, depth, age);
}

// The side to move's search score at the horizon: its value there, a decided one as a win or a
// loss at this ply.
inline int32_t HorizonScore(const SearchThread& t, BoardRecord& board, int32_t lastMover) {
    const int32_t l = HorizonValue(board, lastMover);
    if (l >= kDecidedScore) return kWinScore - t.searchPly;
    if (l <= -kDecidedScore) return t.searchPly - kWinScore;
    return l;
}

// Brings the pattern cache to the board: after the parent's move only that stone is new.
inline void BringPatterns(const BoardRecord& board, int lastMove) {
    if (lastMove < 0) {
        UpdatePatterns(board);
        return;
    }
    const int x = lastMove % windowSize, y = lastMove / windowSize;
    PlacePatternStone(x, y, board.at(x, y));
}

// Depth cost of a ply with `count` candidates: 0.1 ply for one, a whole ply for 60, growing with
// the logarithm of the count.
constexpr int kReductionBase = 60;
extern const std::array<double, kMaxWidth + 1> kDepthCost;

// Step 15's search of one child, made on the board by the caller: a reduced move (w whole plies
// off) that beats alpha is searched again unreduced. Returns the child's score for this node.
inline int32_t SearchChild(NodeSearchFunction search, SearchThread& t, BoardRecord& board,
                           int childWidth, double depth, double r, double reduction, int w,
                           bool raised, int32_t a, int32_t b, int32_t e, int32_t best,
                           int rootSideToMove, int carry, int m) {
    int32_t s;
    SearchResult child;
    for (;;) {
        const double childDepth = depth - reduction;
        if (!raised) {
            search(t, board, child, childWidth, childDepth, -(b + e), -(a + e), 1 - rootSideToMove,
                   0, carry, m);
            s = -child.score - e;
        } else {
            search(t, board, child, childWidth, childDepth, -(a + e) - 1, -(a + e),
                   1 - rootSideToMove, 0, carry, m);
            s = -child.score - e;
            if (a < s && s < b) {
                search(t, board, child, childWidth, childDepth, -(b + e), -(a + e),
                       1 - rootSideToMove, 0, carry, m);
                s = -child.score - e;
            }
        }
        if (s < kDecidedScore && s > a && s > best && w > 0) {
            w = 0;
            reduction = r;
            continue;
        }
        return s;
    }
}

// Step 15's move on the board and the ply, the hash keyed by `key`.
inline void MakeMove(SearchThread& t, BoardRecord& board, int m, int32_t side, uint64_t key) {
    ++t.searchPly;
    t.hash ^= key;
    t.maxPlyReached = std::max(t.maxPlyReached, t.searchPly);
    board.at(m % windowSize, m / windowSize) = side;
    ++board.stoneCount;
}
inline void UnmakeMove(SearchThread& t, BoardRecord& board, int m, uint64_t key) {
    board.at(m % windowSize, m / windowSize) = Empty;
    --board.stoneCount;
    --t.searchPly;
    t.hash ^= key;
}

// Step 16's result of a node whose search stopped inside its i-th move m: nothing below the
// root; at the root the last finished iteration's result if the first move was cut short, else
// the best so far, else (every move tried so far lost) the move cut short.
inline SearchResult AbandonedResult(const SearchThread& t, int isRoot, int i, int32_t best,
                                    int32_t bestMove, int32_t m) {
    if (!isRoot) return {-kWinScore, -1};
    if (i == 0) return t.rootBestResult;
    if (best > -kDecidedScore) return {static_cast<int16_t>(best), static_cast<int16_t>(bestMove)};
    return {-kWinScore, static_cast<int16_t>(m)};
}

// Step 17: decided results are exact and good for any depth; returns the depth bonus (plies).
inline int DecidedBonus(int32_t best, int32_t alpha, int32_t callBeta, Bound& bound) {
    if ((best >= kDecidedScore && best > alpha) || (best <= -kDecidedScore && best < callBeta)) {
        bound = BoundExact;
        return 10;
    }
    return 0;
}

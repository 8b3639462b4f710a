#include "AI/node_search.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "AI/realtime.h"
#include "AI/think.h"
#include "Value/evaluate.h"
#include "Value/pattern_cache.h"
#include "Value/threat_points.h"
#include "protocol/settings.h"

int32_t nodeCount, searchPly, maxPlyReached, nodeLimitHit, searchAborted, searchMoveCount;
int32_t rootCandidates[kCells], rootCandidateCount;
int32_t rootBlocked[kCells], rootBlockedCount;
int32_t rootLine;
SearchResult rootBestResult;
int32_t reductionBase = 60, widthNumerator = 1, widthDenominator = 1;

namespace {

// The plus mode's share of a ply's depth cost for a move that makes a four or an open three.
constexpr double kPlusThreatCost = 0.5;
// The plus mode's cut at a node whose children sit at the horizon: only the first this many
// quiet moves are searched there (the fitted ordering puts the move played in its first ten
// nearly nine times in ten); fours, open threes and threat answers always are.
constexpr int kPlusFrontierQuietMoves = 12;
constexpr int32_t kOrdinaryOrderLimit = 100;  // ordering scores of quiet moves stay below it

constexpr std::pair<int, double> kOrderOwnRanges[] = {
    {0, -100000}, {3, 0},   {5, 1},   {6, 2},     {8, 1},     {10, 2},    {12, 4},
    {14, 5},      {15, 8},  {17, 5},  {19, 6},    {20, 9},    {21, 10},   {23, 5},
    {25, 6},      {26, 9},  {30, 10}, {32, 11},   {33, 14},   {35, 15},   {36, 20},
    {38, 12},     {40, 13}, {41, 16}, {43, 17},   {44, 22},   {45, 100},  {47, 12},
    {49, 13},     {50, 16}, {52, 17}, {53, 22},   {55, 100},  {57, 16},   {59, 17},
    {60, 20},     {62, 21}, {63, 26}, {65, 3000}, {66, 4000}, {78, 6000}, {91, 1000000},
};
constexpr std::pair<int, double> kOrderOppRanges[] = {
    {0, 100},   {10, 0},    {14, 1},    {15, 2},    {19, 1},     {21, 2},    {25, 1},    {28, 2},
    {32, 1},    {36, 2},    {40, 6},    {44, 7},    {45, 27},    {49, 7},    {53, 8},    {54, 28},
    {55, 29},   {59, 11},   {63, 12},   {64, 1200}, {65, 1201},  {66, 1400}, {70, 1500}, {74, 1501},
    {75, 1506}, {76, 1507}, {77, 1511}, {78, 2000}, {91, 50000},
};

// The plus mode's: the values below 100 fitted to the moves played in 3971 free-style games
// between this engine's builds at 1 s per move (tools/order_tune.cpp); the rest as above.
constexpr std::pair<int, double> kPlusOrderOwnRanges[] = {
    {0, -100000},  {1, 0},   {2, 2},   {3, 3},   {4, 1},   {5, -3},    {6, -1},    {7, 1},
    {8, 2},        {9, 1},   {10, 2},  {11, 5},  {12, 6},  {13, 4},    {14, 5},    {15, 7},
    {16, 6},       {17, 7},  {19, 6},  {20, 10}, {21, 11}, {22, 9},    {25, 8},    {26, 12},
    {27, 13},      {28, 14}, {29, 7},  {31, 8},  {32, 9},  {33, 12},   {34, 14},   {35, 15},
    {36, 16},      {37, 8},  {38, 9},  {40, 12}, {41, 17}, {42, 19},   {43, 21},   {44, 19},
    {45, 100},     {46, 12}, {47, 13}, {48, 18}, {49, 15}, {50, 20},   {53, 23},   {55, 100},
    {56, 8},       {57, 10}, {59, 14}, {60, 19}, {63, 22}, {65, 3000}, {66, 4000}, {78, 6000},
    {91, 1000000},
};
constexpr std::pair<int, double> kPlusOrderOppRanges[] = {
    {0, 100},   {1, -5},    {2, -3},    {3, 2},      {4, -1},    {5, 0},     {6, 1},     {7, -3},
    {9, 0},     {10, -1},   {11, 0},    {12, 2},     {14, 1},    {15, 3},    {18, 2},    {19, 1},
    {20, 2},    {21, 3},    {22, 1},    {23, 4},     {24, 3},    {25, 1},    {26, 2},    {27, 4},
    {28, 2},    {29, 0},    {30, 2},    {31, 3},     {32, 1},    {35, 4},    {36, 5},    {37, 6},
    {40, 7},    {41, 9},    {43, 10},   {44, 11},    {45, 18},   {47, 9},    {48, 12},   {49, 10},
    {50, 12},   {53, 14},   {54, 18},   {55, 19},    {57, 9},    {59, 11},   {60, 14},   {61, 16},
    {62, 15},   {63, 16},   {64, 1200}, {65, 1201},  {66, 1400}, {70, 1500}, {74, 1501}, {75, 1506},
    {76, 1507}, {77, 1511}, {78, 2000}, {91, 50000},
};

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
    int64_t candidate[kCells];
    int32_t move[kMaxWidth];
    int width, count, gathered, ordered;

    void Init(int w) {
        width = w, count = gathered = ordered = 0;
        move[0] = -1;  // read by a node that is won without candidates
    }
    void Insert(int32_t k, int32_t m) {
        candidate[gathered++] = static_cast<int64_t>(k) * (int64_t{1} << 32) | m;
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
    static int32_t MoveOf(int64_t c) { return static_cast<int32_t>(c & 0xFFFFFFFF); }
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
static_assert(sizeof(int64_t) == 8);

// Depth as the table keeps it: whole plies, or quarter plies in plus mode. The plus mode's
// iterations are half a ply apart; in whole plies the one at n + 1/2 would find its root stored by
// the one at n and end at once. At most (25.5 + 10) * 4 = 142 quarter plies: it fits the byte.
int32_t TableDepth(double depth) {
    return static_cast<int32_t>(settings.plus ? 4 * depth : depth);
}

int32_t AgeOf(double depth) {
    return static_cast<int32_t>(10.0 * searchMoveCount + depth);
}

void Store(int32_t score, int32_t move, Bound bound, int32_t depth, int32_t age) {
    if (stopState.load(std::memory_order_relaxed) == kStopNone)
        StoreEntry(positionHash, score, move, bound, depth, age);
}

// The side to move's search score at the horizon: its value there, a decided one as a win or a
// loss at this ply.
int32_t HorizonScore(BoardRecord& board, int32_t lastMover) {
    const int32_t l = HorizonValue(board, lastMover);
    if (l >= kDecidedScore) return kWinScore - searchPly;
    if (l <= -kDecidedScore) return searchPly - kWinScore;
    return l;
}

// Brings the pattern cache to the board: after the parent's move only that stone is new.
void BringPatterns(const BoardRecord& board, int lastMove) {
    if (lastMove < 0) {
        UpdatePatterns(board);
        return;
    }
    const int x = lastMove % windowSize, y = lastMove / windowSize;
    PlacePatternStone(x, y, board.at(x, y));
}

// Depth cost of a ply with `count` candidates, kept per count for the current reductionBase.
double DepthCost(int count) {
    static double cost[kMaxWidth + 1];
    static int32_t costBase = 0;
    static bool filled = false;
    if (!filled || costBase != reductionBase) {
        for (int c = 1; c <= kMaxWidth; ++c)
            cost[c] = std::max(
                0.0, 1.0 - 0.9 + 0.9 * std::log(static_cast<double>(c)) / std::log(reductionBase));
        costBase = reductionBase;
        filled = true;
    }
    return cost[count];
}

// Adds the threat bonus to the defence points of the opponent's open three next to (tx, ty).
void BoostThreeDefences(const BoardRecord& board, int tx, int ty, int32_t opp,
                        int32_t* orderScore) {
    const int n = windowSize;
    for (int d = 0; d < 4; ++d) {
        FramedLine line;
        const int pos = BoardFramedLine(board, tx, ty, d, line);
        int32_t r;
        if (line[pos + 3] == opp)
            r = LineThreeDefences(line, pos + 1);
        else if (line[pos + 1] == opp)
            r = LineThreeDefences(line, pos - 1);
        else
            continue;
        if (r <= 0) continue;
        for (int i = 0; i < PointCount(r); ++i) {
            int cx, cy;
            LineCell(tx, ty, d, PointAt(r, i), cx, cy);
            orderScore[cx + n * cy] += kThreatCellBonus;
        }
        return;
    }
}

}  // namespace

const OrderTable OrderOwnTable = ExpandRanges(kOrderOwnRanges);
const OrderTable OrderOppTable = ExpandRanges(kOrderOppRanges);
const OrderTable PlusOrderOwnTable = ExpandRanges(kPlusOrderOwnRanges);
const OrderTable PlusOrderOppTable = ExpandRanges(kPlusOrderOppRanges);
OrderScores OrderOwnScore = WholeScores(OrderOwnTable);
OrderScores OrderOppScore = WholeScores(OrderOppTable);

void SelectOrdering(bool plus) {
    OrderOwnScore = WholeScores(plus ? PlusOrderOwnTable : OrderOwnTable);
    OrderOppScore = WholeScores(plus ? PlusOrderOppTable : OrderOppTable);
}

int32_t OrderingScore(int x, int y, int32_t side) {
    return OrderOwnScore[patterns.cellClass[ColourIndex(side)][x][y]] +
           OrderOppScore[patterns.cellClass[ColourIndex(-side)][x][y]];
}

void NodeSearch(BoardRecord& board, SearchResult& result, int width, double depth, int32_t alpha,
                int32_t beta, int rootSideToMove, int isRoot, int reductionCarry, int lastMove) {
    const int n = windowSize;
    const int32_t side = board.SideToMove(), opp = -side;

    // Step 1. Node limit and stop requests.
    if (settings.nodeLimit > 0 && nodeCount >= settings.nodeLimit && !nodeLimitHit) {
        nodeLimitHit = 1;
        RequestStop();
    }
    if (stopState.load(std::memory_order_relaxed) != kStopNone) searchAborted = 1;
    if (searchAborted) {
        result = {0, -1};
        return;
    }

    // Step 2. Count the node (saturating: only searches of many hours get near the limit).
    if (nodeCount < INT32_MAX) ++nodeCount;

    // Step 3. Transposition table: a cut-off, or a hint and perhaps a lower beta.
    const int32_t callBeta = beta;
    const ProbeOutcome probe =
        ProbeEntry(positionHash, TableDepth(depth), alpha, beta, isRoot != 0);
    // With blocked root moves the root's entry may name one: the root is searched again.
    if (probe.cutoff && !(isRoot && rootBlockedCount > 0)) {
        result = probe.cut;
        return;
    }
    const int32_t hint = probe.hint;

    // Step 4. Horizon: the evaluation from the last mover's side, negated.
    if (depth <= 0) {
        const PatternMark mark = MarkPatterns();
        BringPatterns(board, lastMove);
        const int32_t score = HorizonScore(board, opp);
        RestorePatterns(mark);
        Store(score, -1, BoundExact, 0, 10 * searchMoveCount);
        result = {static_cast<int16_t>(score), -1};
        return;
    }

    // Step 5. Bring the pattern cache to this node's board; every return below restores it.
    const PatternMark mark = MarkPatterns();
    BringPatterns(board, lastMove);

    // Step 6. One scan of the empty cells, a row of the cache at a time: ordering scores,
    // threat levels, forcing cells, the open-three cell, and the move list as it is when there
    // is no open three to answer. A five to make is the first in the order of move indices.
    const int own = ColourIndex(side), other = ColourIndex(opp);
    int32_t orderScore[kCells], threat[kCells];
    int maxOwn = 0, maxOpp = 0, openThreeCell = -1, fiveCell = kCells;
    bool forcing = false;
    MoveList list;
    list.Init(width);
    // A cell with a positive list key joins the list, save a five to make, which ends the node.
    const auto gather = [&](int32_t k, int m) {
        if (m == hint)
            list.Insert(kHintKey, m);
        else if (k >= kFiveOrderScore)
            fiveCell = std::min(fiveCell, m);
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
            orderScore[m] = s;
            threat[m] = 0;
            const int ownLevel = patterns.cellThreat[own][x][y];
            const int oppLevel = patterns.cellThreat[other][x][y];
            maxOpp = std::max(maxOpp, oppLevel);
            if (s <= 0) continue;
            if (isRoot && rootBlocked[CellIndex(x, y)]) {
                // Not ours to play; the opponent's threats on it still count.
                if (oppLevel == kThreatFive)
                    forcing = true;
                else if (oppLevel == kThreatOpenFour)
                    openThreeCell = std::max(openThreeCell, m);
                continue;
            }
            threat[m] = ownLevel;
            maxOwn = std::max(maxOwn, ownLevel);
            if (oppLevel == kThreatFive || ownLevel >= kThreatOpenFour)
                forcing = true;
            else if (oppLevel == kThreatOpenFour)
                openThreeCell = std::max(openThreeCell, m);
            const int32_t k = isRoot && !rootCandidates[CellIndex(x, y)] ? s - 5000 : s;
            if (k > 0) gather(k, m);
        }
    }

    // Step 7. Decided: a five to make, or an open four with no five against it.
    const bool won = maxOwn == kThreatFive || (maxOwn == kThreatOpenFour && maxOpp <= 5);

    // Step 8. Facing an open three, its defence points go first and the list is gathered again.
    if (openThreeCell >= 0) {
        if (!forcing)
            BoostThreeDefences(board, openThreeCell % n, openThreeCell / n, opp, orderScore);
        list.Init(width);
        fiveCell = kCells;
        for (int x = 0; x < n; ++x)
            for (uint32_t empty = ~patterns.occupied[x] & window; empty != 0; empty &= empty - 1) {
                const int y = __builtin_ctz(empty), m = x + n * y;
                if (isRoot && rootBlocked[CellIndex(x, y)]) continue;
                int32_t s = orderScore[m];
                if (isRoot && !rootCandidates[CellIndex(x, y)]) s -= 5000;
                s += threat[m] >= kThreatFour ? 3000 : -5000;
                if (s > 0) gather(s, m);
            }
    }

    // Step 9. A five found on the way ends the node.
    if (fiveCell < kCells) {
        const int32_t score = kWinScore - searchPly;
        Store(score, fiveCell, BoundExact, TableDepth(depth), AgeOf(depth));
        RestorePatterns(mark);
        result = {static_cast<int16_t>(score), static_cast<int16_t>(fiveCell)};
        return;
    }
    list.Finish();

    // Step 10. Won by the patterns: no search needed.
    if (won) {
        RestorePatterns(mark);
        result = {kWinScore, static_cast<int16_t>(list.move[0])};
        return;
    }

    // Step 11. Against a forcing threat only the first move is searched.
    int count = list.count;
    if (forcing) count = std::min(count, 1);

    // Step 12. Root moves decided by the root candidate scan.
    if (isRoot) {
        if (rootCandidateCount <= 0) {
            RestorePatterns(mark);
            searchAborted = 1;
            result = {-kWinScore, -1};
            return;
        }
        // A multi-PV search scores every line, even a forced one.
        if (rootCandidateCount == 1 && rootLine == 0) {
            RestorePatterns(mark);
            searchAborted = 1;
            int32_t only = -1;
            for (int m = 0; m < n * n && only < 0; ++m)
                if (rootCandidates[CellIndex(m % n, m / n)]) only = m;
            result = {rootBestResult.score, static_cast<int16_t>(only)};
            return;
        }
    }

    int32_t best = kNoCandidateScore, bestMove = -1;
    Bound bound = BoundUpper;
    if (count > 0) {
        // Step 14. Depth cost: 0.1 ply for one candidate, a whole ply for reductionBase.
        const double r = DepthCost(count);
        PrefetchEntry(positionHash ^ ZobristKeys[board.stoneCount % 2][list.move[0]]);
        const int childWidth = std::min(width * widthNumerator / widthDenominator + 1, width);
        bool raised = false;
        int32_t a = alpha;
        const int32_t b = beta;
        int carry = reductionCarry;
        for (int i = 0; i < count; ++i) {
            const int32_t m = list.move[i];
            // Plus mode: late quiet moves are cut where their children would sit at the horizon.
            if (settings.plus && i >= kPlusFrontierQuietMoves && depth - r <= 0 &&
                threat[m] < kThreatOpenThree && orderScore[m] < kOrdinaryOrderLimit &&
                best > -kDecidedScore)
                continue;
            const int32_t e = (threat[m] == kThreatFour        ? 3
                               : threat[m] == kThreatOpenThree ? 2
                                                               : 0) *
                              rootSideToMove;

            // Step 15. Make the move and search it, re-searching a reduced move that beats alpha.
            if (isRoot) RealtimeSearching(m);
            const uint64_t key = ZobristKeys[board.stoneCount % 2][m];
            if (i + 1 < count) {  // the next sibling's slot arrives while this one is searched
                list.Reach(i + 1);
                PrefetchEntry(positionHash ^ ZobristKeys[board.stoneCount % 2][list.move[i + 1]]);
            }
            ++searchPly;
            positionHash ^= key;
            maxPlyReached = std::max(maxPlyReached, searchPly);
            board.at(m % n, m / n) = side;
            ++board.stoneCount;
            carry += i;
            int w = 0;
            if (carry >= 15) w = carry / 15, carry %= 15;
            double reduction = r + w;
            // Plus mode: a four or an open three costs part of a ply and is never reduced, so
            // chains of threats reach further than quiet lines.
            if (settings.plus && threat[m] >= kThreatOpenThree)
                reduction = r * kPlusThreatCost, w = 0;
            int32_t s;
            SearchResult child;
            for (;;) {
                const double childDepth = depth - reduction;
                if (!raised) {
                    NodeSearch(board, child, childWidth, childDepth, -(b + e), -(a + e),
                               1 - rootSideToMove, 0, carry, m);
                    s = -child.score - e;
                } else {
                    NodeSearch(board, child, childWidth, childDepth, -(a + e) - 1, -(a + e),
                               1 - rootSideToMove, 0, carry, m);
                    s = -child.score - e;
                    if (a < s && s < b) {
                        NodeSearch(board, child, childWidth, childDepth, -(b + e), -(a + e),
                                   1 - rootSideToMove, 0, carry, m);
                        s = -child.score - e;
                    }
                }
                if (s < kDecidedScore && s > a && s > best && w > 0) {
                    w = 0;
                    reduction = r;
                    continue;
                }
                break;
            }

            // Step 16. Unmake; abandon, raise alpha, or cut off.
            board.at(m % n, m / n) = Empty;
            --board.stoneCount;
            --searchPly;
            positionHash ^= key;
            if (isRoot) RealtimeSearched(m, s, searchAborted != 0);
            if (searchAborted) {
                RestorePatterns(mark);
                if (!isRoot)
                    result = {-kWinScore, -1};
                else if (i == 0)
                    result = rootBestResult;
                else if (best > -kDecidedScore)
                    result = {static_cast<int16_t>(best), static_cast<int16_t>(bestMove)};
                else
                    result = {-kWinScore, static_cast<int16_t>(m)};
                return;
            }
            best = std::max(best, s);
            if (s > a) {
                raised = true;
                a = s;
                bestMove = m;
                if (isRoot) RealtimeBest(m, false);
                bound = BoundExact;
            }
            if (s >= kDecidedScore) break;
            if (a >= b) {
                bound = BoundLower;
                break;
            }
        }
    }

    // Step 17. Decided results are exact and good for any depth.
    int bonus = 0;
    if ((best >= kDecidedScore && best > alpha) || (best <= -kDecidedScore && best < callBeta)) {
        bound = BoundExact;
        bonus = 10;
    }

    // Step 18. Store; not a root that excludes better lines' moves: no other search has it.
    if (!isRoot || rootLine <= 1)
        Store(best, bestMove, bound, TableDepth(depth + bonus), AgeOf(depth));

    // Step 19. Restore the cache and return.
    RestorePatterns(mark);
    result = {static_cast<int16_t>(best), static_cast<int16_t>(bestMove)};
}

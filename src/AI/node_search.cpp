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

namespace {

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

}  // namespace

const OrderTable OrderOwnTable = ExpandRanges(kOrderOwnRanges);
const OrderTable OrderOppTable = ExpandRanges(kOrderOppRanges);
OrderScores OrderOwnScore = WholeScores(OrderOwnTable);
OrderScores OrderOppScore = WholeScores(OrderOppTable);

void NodeSearch(SearchThread& t, BoardRecord& board, SearchResult& result, int width, double depth,
                int32_t alpha, int32_t beta, int rootSideToMove, int isRoot, int reductionCarry,
                int lastMove) {
    const int32_t side = board.SideToMove(), opp = -side;

    // Step 1. Node limit and stop requests.
    if (settings.nodeLimit > 0 && t.nodeCount >= settings.nodeLimit && !t.nodeLimitHit) {
        t.nodeLimitHit = 1;
        RequestStop();
    }
    if (stopState.load(std::memory_order_relaxed) != kStopNone) t.searchAborted = 1;
    if (t.searchAborted) {
        result = {0, -1};
        return;
    }

    // Step 2. Count the node (saturating: only searches of many hours get near the limit).
    if (t.nodeCount < INT32_MAX) ++t.nodeCount;

    // Step 3. Transposition table: a cut-off, or a hint and perhaps a lower beta.
    const int32_t callBeta = beta;
    const int32_t tableDepth = static_cast<int32_t>(depth);  // whole plies
    const ProbeOutcome probe = ProbeEntry(t.hash, tableDepth, alpha, beta, isRoot != 0);
    // With blocked root moves the root's entry may name one: the root is searched again.
    if (probe.cutoff && !(isRoot && t.rootBlockedCount > 0)) {
        result = probe.cut;
        return;
    }

    // Step 4. Horizon: the evaluation from the last mover's side, negated.
    if (depth <= 0) {
        const PatternMark mark = MarkPatterns();
        BringPatterns(board, lastMove);
        const int32_t score = HorizonScore(t, board, opp);
        RestorePatterns(mark);
        Store(t, score, -1, BoundExact, 0, 10 * t.searchMoveCount);
        result = {static_cast<int16_t>(score), -1};
        return;
    }

    // Step 5. Bring the pattern cache to this node's board; every return below restores it.
    const PatternMark mark = MarkPatterns();
    BringPatterns(board, lastMove);

    // Steps 6 to 8. The candidates, their ordering scores and threats.
    NodeMoves nm;
    GatherMoves(t, board, width, probe.hint, isRoot, nm);
    MoveList& list = nm.list;

    // Step 9. A five found on the way ends the node.
    if (nm.fiveCell < kCells) {
        const int32_t score = kWinScore - t.searchPly;
        Store(t, score, nm.fiveCell, BoundExact, tableDepth, AgeOf(t, depth));
        RestorePatterns(mark);
        result = {static_cast<int16_t>(score), static_cast<int16_t>(nm.fiveCell)};
        return;
    }
    list.Finish();

    // Step 10. Won by the patterns: no search needed.
    if (nm.won) {
        RestorePatterns(mark);
        result = {kWinScore, static_cast<int16_t>(list.move[0])};
        return;
    }

    // Step 11. Against a forcing threat only the first move is searched.
    const int count = nm.forcing ? std::min(list.count, 1) : list.count;

    // Step 12. Root moves decided by the root candidate scan.
    if (isRoot && RootDecided(t, result)) {
        RestorePatterns(mark);
        return;
    }

    // Step 13. The moves, best first.
    int32_t best = kNoCandidateScore, bestMove = -1;
    Bound bound = BoundUpper;
    if (count > 0) {
        // Step 14. Depth cost: 0.1 ply for one candidate, a whole ply for kReductionBase.
        const double r = kDepthCost[count];
        PrefetchEntry(t.hash ^ ZobristKeys[board.stoneCount % 2][list.move[0]]);
        bool raised = false;
        int32_t a = alpha;
        const int32_t b = beta;
        int carry = reductionCarry;
        for (int i = 0; i < count; ++i) {
            const int32_t m = list.move[i];
            const int32_t e = (nm.threat[m] == kThreatFour        ? 3
                               : nm.threat[m] == kThreatOpenThree ? 2
                                                                  : 0) *
                              rootSideToMove;

            // Step 15. Make the move and search it, re-searching a reduced move that beats alpha.
            if (isRoot) RealtimeSearching(m);
            const uint64_t key = ZobristKeys[board.stoneCount % 2][m];
            if (i + 1 < count) {  // the next sibling's slot arrives while this one is searched
                list.Reach(i + 1);
                PrefetchEntry(t.hash ^ ZobristKeys[board.stoneCount % 2][list.move[i + 1]]);
            }
            MakeMove(t, board, m, side, key);
            carry += i;
            int w = 0;
            if (carry >= 15) w = carry / 15, carry %= 15;
            const int32_t s = SearchChild(NodeSearch, t, board, width, depth, r, r + w, w, raised,
                                          a, b, e, best, rootSideToMove, carry, m);

            // Step 16. Unmake; abandon, raise alpha, or cut off.
            UnmakeMove(t, board, m, key);
            if (isRoot) RealtimeSearched(m, s, t.searchAborted != 0);
            if (t.searchAborted) {
                RestorePatterns(mark);
                result = AbandonedResult(t, isRoot, i, best, bestMove, m);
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
    const int bonus = DecidedBonus(best, alpha, callBeta, bound);

    // Step 18. Store; not a root that excludes better lines' moves: no other search has it.
    if (!isRoot || t.rootLine <= 1)
        Store(t, best, bestMove, bound, static_cast<int32_t>(depth + bonus), AgeOf(t, depth));

    // Step 19. Restore the cache and return.
    RestorePatterns(mark);
    result = {static_cast<int16_t>(best), static_cast<int16_t>(bestMove)};
}

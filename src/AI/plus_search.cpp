#include "AI/plus_search.h"

#include <algorithm>
#include <climits>

#include "AI/plus_threads.h"
#include "AI/realtime.h"
#include "AI/think.h"
#include "Value/evaluate.h"
#include "Value/pattern_cache.h"
#include "protocol/settings.h"

namespace {

// A ply's depth cost for a move that makes a four or an open three, as a share of a quiet one's.
constexpr double kThreatCost = 0.5;
// The cut at a node whose children sit at the horizon: only the first this many quiet moves are
// searched there (the fitted ordering puts the move played in its first ten nearly nine times in
// ten); fours, open threes and threat answers always are.
constexpr int kFrontierQuietMoves = 12;
// Futility: within this many plies of the horizon, a node whose static value is this much per ply
// above beta is not searched, unless the opponent has a four or an open three to play.
constexpr double kFutilityDepth = 2.0;
constexpr int32_t kFutilityMargin = 100;
// Razoring: within this many plies, nor is a node whose static value is this much per ply below
// alpha, with the same exception and unless we have an open three to make a straight four of.
constexpr double kRazorDepth = 1.0;
constexpr int32_t kRazorMargin = 100;

// The values below 100 fitted to the moves played in 3971 free-style games
// between this engine's builds at 1 s per move (tools/order_tune.cpp); the rest as above.
constexpr std::pair<int, double> kOrderOwnRanges[] = {
    {0, -100000},  {1, 0},   {2, 2},   {3, 3},   {4, 1},   {5, -3},    {6, -1},    {7, 1},
    {8, 2},        {9, 1},   {10, 2},  {11, 5},  {12, 6},  {13, 4},    {14, 5},    {15, 7},
    {16, 6},       {17, 7},  {19, 6},  {20, 10}, {21, 11}, {22, 9},    {25, 8},    {26, 12},
    {27, 13},      {28, 14}, {29, 7},  {31, 8},  {32, 9},  {33, 12},   {34, 14},   {35, 15},
    {36, 16},      {37, 8},  {38, 9},  {40, 12}, {41, 17}, {42, 19},   {43, 21},   {44, 19},
    {45, 100},     {46, 12}, {47, 13}, {48, 18}, {49, 15}, {50, 20},   {53, 23},   {55, 100},
    {56, 8},       {57, 10}, {59, 14}, {60, 19}, {63, 22}, {65, 3000}, {66, 4000}, {78, 6000},
    {91, 1000000},
};
constexpr std::pair<int, double> kOrderOppRanges[] = {
    {0, 100},   {1, -5},    {2, -3},    {3, 2},      {4, -1},    {5, 0},     {6, 1},     {7, -3},
    {9, 0},     {10, -1},   {11, 0},    {12, 2},     {14, 1},    {15, 3},    {18, 2},    {19, 1},
    {20, 2},    {21, 3},    {22, 1},    {23, 4},     {24, 3},    {25, 1},    {26, 2},    {27, 4},
    {28, 2},    {29, 0},    {30, 2},    {31, 3},     {32, 1},    {35, 4},    {36, 5},    {37, 6},
    {40, 7},    {41, 9},    {43, 10},   {44, 11},    {45, 18},   {47, 9},    {48, 12},   {49, 10},
    {50, 12},   {53, 14},   {54, 18},   {55, 19},    {57, 9},    {59, 11},   {60, 14},   {61, 16},
    {62, 15},   {63, 16},   {64, 1200}, {65, 1201},  {66, 1400}, {70, 1500}, {74, 1501}, {75, 1506},
    {76, 1507}, {77, 1511}, {78, 2000}, {91, 50000},
};

// Depth as the table keeps it: quarter plies. The iterations are half a ply apart; in whole plies
// the one at n + 1/2 would find its root stored by the one at n and end at once. At most
// (25.5 + 10) * 4 = 142 quarter plies: it fits the byte.
int32_t TableDepth(double depth) {
    return static_cast<int32_t>(4 * depth);
}

// Whether the root may end with a table entry's result. Not with blocked root moves, nor when the
// entry names a move the threat scan ruled out: helpers store the root's entry too, searched over
// every root move, and the opponent's VCT may have narrowed them since.
bool RootMayTakeEntry(const SearchThread& t, int move) {
    if (t.rootBlockedCount > 0) return false;
    const int n = windowSize;
    return move < 0 || t.rootCandidates[CellIndex(move % n, move / n)] != 0;
}

}  // namespace

const OrderTable PlusOrderOwnTable = ExpandRanges(kOrderOwnRanges);
const OrderTable PlusOrderOppTable = ExpandRanges(kOrderOppRanges);

void PlusNodeSearch(SearchThread& t, BoardRecord& board, SearchResult& result, int width,
                    double depth, int32_t alpha, int32_t beta, int rootSideToMove, int isRoot,
                    int reductionCarry, int lastMove) {
    const int32_t side = board.SideToMove(), opp = -side;
    const bool reports = isRoot && !t.helper;  // the live marks of analysis GUIs

    // Step 1. Node limit and stop requests. The node limit counts the think thread's nodes; its
    // helpers stop when it is done.
    if (t.helper) {
        if (helpersStop.load(std::memory_order_relaxed)) t.searchAborted = 1;
    } else if (settings.nodeLimit > 0 && t.nodeCount >= settings.nodeLimit && !t.nodeLimitHit) {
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
    const int32_t tableDepth = TableDepth(depth);
    const ProbeOutcome probe = ProbeEntry(t.hash, tableDepth, alpha, beta, isRoot != 0);
    if (probe.cutoff && (!isRoot || RootMayTakeEntry(t, probe.cut.move))) {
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

    // Step 11. Against a forcing threat only the first move is searched; without one, near the
    // horizon, a static value far above beta, or far below alpha, stands.
    const int count = nm.forcing ? std::min(list.count, 1) : list.count;
    const bool futile = depth <= kFutilityDepth && beta < kDecidedScore && beta > -kDecidedScore;
    const bool razored = depth <= kRazorDepth && nm.maxOwnThreat < kThreatOpenFour &&
                         alpha < kDecidedScore && alpha > -kDecidedScore;
    if (!isRoot && !nm.forcing && nm.maxOppThreat <= kThreatFour && (futile || razored)) {
        const PatternMark horizon = MarkPatterns();  // the evaluation may play a forced block
        const int32_t stand = HorizonScore(t, board, opp);
        RestorePatterns(horizon);
        if ((futile && stand - kFutilityMargin * depth >= beta && stand < kDecidedScore) ||
            (razored && stand + kRazorMargin * depth <= alpha && stand > -kDecidedScore)) {
            RestorePatterns(mark);
            result = {static_cast<int16_t>(stand), -1};
            return;
        }
    }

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
        // Moves put off because another thread is searching them (plus_threads.h), searched
        // after the others in the order they came.
        const bool defers = t.defersMoves && depth >= kDeferDepth;
        static_assert(kMaxWidth <= 256);
        uint8_t deferred[kMaxWidth];
        int deferredCount = 0;
        for (int j = 0; j < count + deferredCount; ++j) {
            const bool putOff = j >= count;
            const int i = putOff ? deferred[j - count] : j;
            const int32_t m = list.move[i];
            // Late quiet moves are cut where their children would sit at the horizon.
            if (i >= kFrontierQuietMoves && depth - r <= 0 && nm.threat[m] < kThreatOpenThree &&
                nm.orderScore[m] < kOrdinaryOrderLimit && best > -kDecidedScore)
                continue;
            const int32_t e = (nm.threat[m] == kThreatFour        ? 3
                               : nm.threat[m] == kThreatOpenThree ? 2
                                                                  : 0) *
                              rootSideToMove;

            // Step 15. Make the move and search it, re-searching a reduced move that beats alpha.
            const uint64_t key = ZobristKeys[board.stoneCount % 2][m];
            if (!putOff && i + 1 < count) {  // the next sibling's slot arrives meanwhile
                list.Reach(i + 1);
                PrefetchEntry(t.hash ^ ZobristKeys[board.stoneCount % 2][list.move[i + 1]]);
            }
            if (defers && !putOff && i > 0 && SearchedElsewhere(t.hash ^ key)) {
                deferred[deferredCount++] = static_cast<uint8_t>(i);
                continue;
            }
            if (reports) RealtimeSearching(m);
            MakeMove(t, board, m, side, key);
            if (defers) MarkSearching(t.hash);
            carry += i;
            int w = 0;
            if (carry >= 15) w = carry / 15, carry %= 15;
            double reduction = r + w;
            // A four or an open three costs part of a ply and is never reduced, so chains of
            // threats reach further than quiet lines.
            if (nm.threat[m] >= kThreatOpenThree) reduction = r * kThreatCost, w = 0;
            const int32_t s = SearchChild(PlusNodeSearch, t, board, width, depth, r, reduction, w,
                                          raised, a, b, e, best, rootSideToMove, carry, m);

            // Step 16. Unmake; abandon, raise alpha, or cut off.
            if (defers) UnmarkSearching(t.hash);
            UnmakeMove(t, board, m, key);
            if (reports) RealtimeSearched(m, s, t.searchAborted != 0);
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
                if (reports) RealtimeBest(m, false);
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
        Store(t, best, bestMove, bound, TableDepth(depth + bonus), AgeOf(t, depth));

    // Step 19. Restore the cache and return.
    RestorePatterns(mark);
    result = {static_cast<int16_t>(best), static_cast<int16_t>(bestMove)};
}

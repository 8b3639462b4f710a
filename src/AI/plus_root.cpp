#include "AI/plus_root.h"

#include <algorithm>

#include "AI/clock.h"
#include "AI/multi_pv.h"
#include "AI/plus_search.h"
#include "AI/plus_threads.h"
#include "AI/quick_move.h"
#include "AI/root.h"
#include "AI/think.h"
#include "Value/evaluate.h"
#include "Value/pattern_cache.h"
#include "Value/plus_values.h"
#include "protocol/output.h"
#include "protocol/settings.h"
#include "threat/vcf.h"
#include "threat/vct.h"

namespace {

// Shares of the expected time (or of the node limit) for our own VCT search, the opponent's, and
// the defence scan, as divisors.
constexpr int32_t kOwnVctShare = 20, kOpponentVctShare = 20, kDefenceScanShare = 10;
// Without a time limit the threat searches take the shares of a minute's move: the node search
// after them is what an analysis GUI watches, and stops.
constexpr int32_t kUnlimitedThreatBaseMs = 60000;

// With helpers the threat searches take twice their shares: they run on the think thread alone,
// while the helpers search the root moves beside them.
constexpr int32_t kHelpedThreatShares = 2;

// What `scale` shares of the move's effort allow a VCT search: a node count under a node limit
// (so that such searches stay deterministic), else a part of the expected time.
VctBudget VctShare(int32_t divisor, int32_t scale) {
    if (settings.nodeLimit > 0)
        return {0, std::max<int64_t>(int64_t{settings.nodeLimit} / divisor * scale, 1)};
    const int32_t base = NoTimeLimit() ? kUnlimitedThreatBaseMs : TimeBudgetMs(15);
    return {ClockMs() + std::max(base / divisor * scale, 1), 0};
}

// Cells that may stop a threat sequence: a stone of either colour within three cells.
bool NearStones(const BoardRecord& board, int x, int y) {
    const int n = windowSize;
    for (int cx = std::max(0, x - 3); cx <= std::min(n - 1, x + 3); ++cx)
        for (int cy = std::max(0, y - 3); cy <= std::min(n - 1, y + 3); ++cy)
            if (board.at(cx, cy) != Empty) return true;
    return false;
}

// The opponent has a VCT in foundDepth plies: keeps only the root moves after which it has none
// within a few plies more. Moves too far from the stones to matter go; moves left untested when the
// time share runs out stay. When no move refutes it, every candidate stays: the search then picks
// the stubbornest.
void KeepVctRefutations(BoardRecord& board, int32_t side, int32_t foundDepth, int32_t scale) {
    SearchThread& t = mainSearch;
    const int32_t depth = std::min(foundDepth + 4, kMaxVctDepth);
    const int n = windowSize;
    int32_t kept[kCells] = {};
    int32_t keptCount = 0, refuting = 0, tested = 0;
    const VctBudget share = VctShare(kDefenceScanShare, scale);
    int64_t nodesLeft = share.nodes;
    bool spent = false;
    for (int i = 0; i < n * n; ++i) {
        const int x = i % n, y = i / n;
        const int c = CellIndex(x, y);
        if (t.rootCandidates[c] == 0 || !NearStones(board, x, y)) continue;
        if (spent || t.searchAborted) {
            kept[c] = 1, ++keptCount;
            continue;
        }
        board.at(x, y) = side;
        ++board.stoneCount;
        const int64_t before = vctNodeCount;
        const int32_t r = SearchVct(board, -side, depth, {share.deadlineMs, nodesLeft});
        board.at(x, y) = Empty;
        --board.stoneCount;
        if (share.nodes > 0) nodesLeft = std::max<int64_t>(nodesLeft - (vctNodeCount - before), 0);
        spent = vctBudgetSpent || (share.nodes > 0 && nodesLeft == 0);
        if (vctBudgetSpent || t.searchAborted) {  // cut short: untested, so it stays
            kept[c] = 1, ++keptCount;
            continue;
        }
        ++tested;
        if (r >= n * n) kept[c] = 1, ++keptCount, ++refuting;
    }
    Reply("MESSAGE Opponent's VCT in %d plies: %d of %d moves tried refute it\n", foundDepth,
          refuting, tested);
    if (keptCount == 0) return;
    std::copy(kept, kept + kCells, t.rootCandidates);
    t.rootCandidateCount = keptCount;
}

}  // namespace

int32_t PlusSoftLimitMs(int32_t hardMs) {
    // Where the turn limit binds, time a move leaves unused is lost: search on to the hard limit.
    // Where the match time binds, what a move saves goes to the later ones.
    if (int64_t{hardMs} >= settings.turnTimeMs - kTimeReserveMs) return hardMs;
    return static_cast<int32_t>(int64_t{hardMs} * 2 / 3);
}

int32_t PlusRootSearch(BoardRecord& board) {
    const int n = windowSize;
    UseOrdering(PlusOrderOwnTable, PlusOrderOppTable);
    if (UseEvaluation(kPlusValues)) InvalidatePatterns(board);
    int64_t reportStart;
    if (!StartRootSearch(board, reportStart)) return QuickMove(board);
    SearchThread& t = mainSearch;
    const int32_t side = board.SideToMove();

    // Threats: play our own forced win at once, by fours or else by fours and open threes; note
    // the opponent's. A win whose first move is blocked is left to the node search, which plays
    // around it.
    const int32_t win = OwnFourWin(board);
    if (win >= 0) return win;
    // Helpers beside the think thread, but not for a multi-PV search: its further lines block
    // moves at the root. The threat searches run on one thread, so the helpers start before them,
    // on the root moves as they stand before the opponent's VCT narrows them.
    const int threads = t.rootLine == 0 ? SearchThreadCount() : 1;
    const int32_t shares = threads > 1 ? kHelpedThreatShares : 1;
    const int64_t threatStart = ClockMs();
    // The root moves, then the helpers on them (with one thread none: the last count is cleared).
    bool threatened = false;
    const auto scanRootAndStartHelpers = [&] {
        threatened = SearchVcf(board, 1, -side, 7) < n * n;
        ScanRootCandidates(board, side, threatened);
        StartHelpers(board, threads);
    };
    if (threads > 1) scanRootAndStartHelpers();
    ResetVctMemo();
    const int32_t vct = SearchVct(board, side, kMaxVctDepth, VctShare(kOwnVctShare, shares));
    if (vct < n * n && !t.rootBlocked[CellIndex(vct % n, vct / n)]) {
        StopHelpers();
        Reply("MESSAGE Here it is! VCT in %d plies\n", vctWinDepth);
        lastReport.threatWin = true;
        // The search's depth reaches an open four or a five: at most two plies more.
        ReportThreatWin(board, vct, vctWinDepth + 2);
        return vct;
    }
    if (threads == 1) scanRootAndStartHelpers();
    if (!threatened && !t.searchAborted &&
        SearchVct(board, -side, kMaxVctDepth, VctShare(kOpponentVctShare, shares)) < n * n) {
        KeepVctRefutations(board, side, vctWinDepth, shares);
        UpdatePatterns(board);  // the scan left the cache on its last trial stone
    }
    // The node search gets its own share of the limit, whatever the threat searches took before
    // it (they stay within shares of the expected time).
    const int64_t threatMs = ClockMs() - threatStart;

    int finishedDepth, finishedPly;
    Iterate(board, PlusNodeSearch, kPlusIterationStep, threatMs, reportStart, finishedDepth,
            finishedPly);
    const int64_t helperNodes = StopHelpers();
    TakeBetterHelperResult(t.rootBestResult);
    return FinishRootSearch(board, reportStart, finishedDepth, finishedPly, helperNodes);
}

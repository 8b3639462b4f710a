#include "AI/root.h"

#include <algorithm>
#include <cinttypes>

#include "AI/clock.h"
#include "AI/multi_pv.h"
#include "AI/node_search.h"
#include "AI/quick_move.h"
#include "AI/realtime.h"
#include "AI/think.h"
#include "Value/evaluate.h"
#include "Value/pattern_cache.h"
#include "Value/renju.h"
#include "protocol/game_record.h"
#include "protocol/output.h"
#include "protocol/settings.h"
#include "threat/vcf.h"
#include "threat/vct.h"

SearchReport lastReport;

namespace {

constexpr int kMaxIterations = 25;
// The plus mode's iterations are half a ply apart: each costs less than a whole ply's, so the
// turn limit throws less of an unfinished one away.
constexpr double kPlusIterationStep = 0.5;

// Marks the root moves the node search may play: every empty cell, or, when the opponent has a
// forced win, only the cells after which it is gone. Black's renju fouls are never root moves:
// a foul loses at once, even where it is the only block of a five (left unblocked, the five at
// least has to be played).
void ScanRootCandidates(BoardRecord& board, int32_t side, bool threatened) {
    const int n = windowSize;
    std::fill(rootCandidates, rootCandidates + kCells, 0);
    rootCandidateCount = 0;
    const bool fouls = settings.renjuRule && side == Black;
    static LineBoard lines;
    if (fouls) BuildLineBoard(board.cells, n, lines);
    for (int i = 0; i < n * n; ++i) {
        const int x = i % n, y = i / n;
        if (board.at(x, y) != Empty || rootBlocked[CellIndex(x, y)]) continue;
        if (fouls && RenjuFoul(lines, x, y) != NoFoul) continue;
        if (threatened) {
            board.at(x, y) = side;
            ++board.stoneCount;
            const bool stillLost = SearchVcf(board, 1, -side, 7) < n * n;
            board.at(x, y) = Empty;
            --board.stoneCount;
            if (stillLost) continue;
        }
        rootCandidates[CellIndex(x, y)] = 1;
        ++rootCandidateCount;
    }
}

// Shares of the expected time (or of the node limit) for our own VCT search, the opponent's, and
// the defence scan, as divisors.
constexpr int32_t kOwnVctShare = 20, kOpponentVctShare = 20, kDefenceScanShare = 10;
// Without a time limit the threat searches take the shares of a minute's move: the node search
// after them is what an analysis GUI watches, and stops.
constexpr int32_t kUnlimitedThreatBaseMs = 60000;

// What one share of the move's effort allows a VCT search: a node count under a node limit (so
// that such searches stay deterministic), else a share of the expected time.
VctBudget VctShare(int32_t divisor) {
    if (settings.nodeLimit > 0) return {0, std::max<int64_t>(settings.nodeLimit / divisor, 1)};
    const int32_t base = NoTimeLimit() ? kUnlimitedThreatBaseMs : TimeBudgetMs(15);
    return {ClockMs() + std::max(base / divisor, 1), 0};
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
void KeepVctRefutations(BoardRecord& board, int32_t side, int32_t foundDepth) {
    const int32_t depth = std::min(foundDepth + 4, kMaxVctDepth);
    const int n = windowSize;
    int32_t kept[kCells] = {};
    int32_t keptCount = 0, refuting = 0, tested = 0;
    const VctBudget share = VctShare(kDefenceScanShare);
    int64_t nodesLeft = share.nodes;
    bool spent = false;
    for (int i = 0; i < n * n; ++i) {
        const int x = i % n, y = i / n;
        const int c = CellIndex(x, y);
        if (rootCandidates[c] == 0 || !NearStones(board, x, y)) continue;
        if (spent || searchAborted) {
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
        if (vctBudgetSpent || searchAborted) {  // cut short: untested, so it stays
            kept[c] = 1, ++keptCount;
            continue;
        }
        ++tested;
        if (r >= n * n) kept[c] = 1, ++keptCount, ++refuting;
    }
    Reply("MESSAGE Opponent's VCT in %d plies: %d of %d moves tried refute it\n", foundDepth,
          refuting, tested);
    if (keptCount == 0) return;
    std::copy(kept, kept + kCells, rootCandidates);
    rootCandidateCount = keptCount;
}

}  // namespace

int32_t RootSearch(BoardRecord& board) {
    const int n = windowSize;
    SelectOrdering(settings.plus != 0);
    if (SelectEvaluation(settings.plus != 0)) InvalidatePatterns(board);

    // Until the first iteration ends the limit is a share of the move's own time: the root
    // threat searches must not run past the manager's limit.
    searchAborted = 0;
    nodeLimitHit = 0;
    lastReport = {};
    hardLimitMs.store(TimeBudgetMs(20), std::memory_order_relaxed);
    Reply("MESSAGE Expected time=%dms\n", TimeBudgetMs(15));

    nodeCount = 0;
    const int64_t reportStart = ClockMs();
    StartLines(reportStart);
    reductionBase = 60, widthNumerator = 1, widthDenominator = 1;
    searchMoveCount = game.moveCount.load(std::memory_order_relaxed);
    positionHash = PositionHashOf(board);
    if (board.stoneCount <= 0) return QuickMove(board);
    const int32_t side = board.SideToMove();

    // Threats: play our own forced win at once; note the opponent's.
    // A win whose first move is blocked is left to the node search, which plays around it.
    const auto blocked = [&](int32_t m) { return rootBlocked[CellIndex(m % n, m / n)] != 0; };
    const int32_t win = SearchVcf(board, 1, side, 8);
    if (win < n * n && !blocked(win)) {
        Reply("MESSAGE Here it is!\n");
        lastReport.threatWin = true;
        ReportThreatWin(board, win, 0);
        return win;
    }
    // Plus mode: our own win through fours and open threes.
    const int64_t threatStart = ClockMs();
    if (settings.plus) {
        ResetVctMemo();
        const int32_t vct = SearchVct(board, side, kMaxVctDepth, VctShare(kOwnVctShare));
        if (vct < n * n && !blocked(vct)) {
            Reply("MESSAGE Here it is! VCT in %d plies\n", vctWinDepth);
            lastReport.threatWin = true;
            // The search's depth reaches an open four or a five: at most two plies more.
            ReportThreatWin(board, vct, vctWinDepth + 2);
            return vct;
        }
    }
    const bool threatened = SearchVcf(board, 1, -side, 7) < n * n;

    searchPly = 0;
    maxPlyReached = 0;
    UpdatePatterns(board);
    ScanRootCandidates(board, side, threatened);
    if (settings.plus && !threatened && !searchAborted &&
        SearchVct(board, -side, kMaxVctDepth, VctShare(kOpponentVctShare)) < n * n) {
        KeepVctRefutations(board, side, vctWinDepth);
        UpdatePatterns(board);  // the scan left the cache on its last trial stone
    }
    // The node search gets its own share of the limit, whatever the plus mode's threat searches
    // took before it (they stay within shares of the expected time).
    const int64_t threatMs = settings.plus ? ClockMs() - threatStart : 0;

    // Iterative deepening.
    rootBestResult = {0, 0};
    SearchResult p1 = {0, 0}, p2 = {0, 0};
    int finishedPly = 0;
    const double step = settings.plus ? kPlusIterationStep : 1.0;
    const int iterations = static_cast<int>(kMaxIterations / step);
    int finishedDepth = 1;
    for (int index = 0; index < iterations; ++index) {
        const int k = index + 1;
        const double depth = 1 + step * index;
        const int shownDepth = static_cast<int>(depth);  // whole plies, as reported
        p2 = p1;
        p1 = rootBestResult;
        RealtimeIteration();
        SearchResult slot;
        NodeSearch(board, slot, kMaxWidth, depth, -kWinScore, kWinScore, 1, 1, 0);
        // An iteration stopped before it searched anything keeps the last finished result
        // rather than throwing the whole search away for the quick move.
        const bool stoppedAtEntry = slot.move == -1 && searchAborted && k > 1 &&
                                    stopState.load(std::memory_order_relaxed) != kStopNone;
        if (!stoppedAtEntry) rootBestResult = slot;
        // Multi-PV: the further lines, then every line's report.
        FirstLineSearched(board, rootBestResult, shownDepth, !searchAborted);
        SearchFurtherLines(board, depth, shownDepth);
        ReportLines();

        // A best move that stays put earns the shorter budget.
        const bool stable = rootBestResult.score > p1.score - 5 && rootBestResult.move == p1.move &&
                            p2.move == p1.move;
        const int32_t limit = TimeBudgetMs(stable ? 15 : 7);
        hardLimitMs.store(limit, std::memory_order_relaxed);
        softLimitReached.store(ClockMs() - moveStartMs - threatMs >= SoftLimitMs(limit) ? 1 : 0,
                               std::memory_order_relaxed);

        RealtimeBest(rootBestResult.move, false);
        if (k == 1 || nodeCount >= 2 * k) {
            const int move = rootBestResult.move;
            Reply("MESSAGE %2d;(%02d,%02d) %7d ---------- %8d\n", shownDepth, move % n, move / n,
                  rootBestResult.score, static_cast<int>(ClockMs() - reportStart));
        }
        if (searchAborted) break;
        finishedDepth = std::max(finishedDepth, shownDepth);
        finishedPly = std::max(finishedPly, maxPlyReached);
        if (rootBestResult.score >= kDecidedScore || rootBestResult.score <= -kDecidedScore ||
            softLimitReached.load(std::memory_order_relaxed))
            break;
        // An analysis GUI's depth limit (INFO max_depth): no iteration deeper than it.
        if (settings.maxDepth > 0 && depth + step > settings.maxDepth) break;
    }

    RealtimeBest(rootBestResult.move, true);
    const int64_t t = ClockMs() - reportStart;
    const int64_t speed = t > 0 ? int64_t{nodeCount} * 1000 / t : 0;
    Reply("MESSAGE Nodes=%d, Time=%dms, speed=%" PRId64 ", depth=%d-%d, Evaluation=%d\n", nodeCount,
          static_cast<int>(t), speed, finishedDepth, finishedPly, rootBestResult.score);
    lastReport = {nodeCount,   static_cast<int32_t>(t), finishedDepth,
                  finishedPly, rootBestResult.score,    false};
    searchAborted = 0;

    // A result without a playable move (none found, or an abandoned first iteration that kept
    // the initial corner) falls back to the quick move.
    const int32_t move = rootBestResult.move;
    if (move != -1 && IsPlayable(board, move)) return move;
    Reply("MESSAGE Er...\n");
    return QuickMove(board);
}

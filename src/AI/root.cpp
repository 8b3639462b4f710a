#include "AI/root.h"

#include <algorithm>
#include <cinttypes>
#include <climits>

#include "AI/clock.h"
#include "AI/multi_pv.h"
#include "AI/node_search.h"
#include "AI/quick_move.h"
#include "AI/realtime.h"
#include "AI/search_mode.h"
#include "AI/think.h"
#include "Value/evaluate.h"
#include "Value/pattern_cache.h"
#include "Value/renju.h"
#include "protocol/game_record.h"
#include "protocol/output.h"
#include "protocol/settings.h"
#include "threat/vcf.h"

SearchReport lastReport;

bool StartRootSearch(BoardRecord& board, int64_t& reportStart) {
    SearchThread& t = mainSearch;
    // Until the first iteration ends the limit is a share of the move's own time: the root
    // threat searches must not run past the manager's limit.
    t.searchAborted = 0;
    t.nodeLimitHit = 0;
    lastReport = {};
    hardLimitMs.store(TimeBudgetMs(20), std::memory_order_relaxed);
    Reply("MESSAGE Expected time=%dms\n", TimeBudgetMs(15));

    t.nodeCount = 0;
    reportStart = ClockMs();
    StartLines(reportStart);
    t.searchMoveCount = game.moveCount.load(std::memory_order_relaxed);
    t.hash = PositionHashOf(board);
    return board.stoneCount > 0;
}

int32_t OwnFourWin(BoardRecord& board) {
    const int n = windowSize;
    const int32_t win = SearchVcf(board, 1, board.SideToMove(), 8);
    if (win >= n * n || mainSearch.rootBlocked[CellIndex(win % n, win / n)]) return -1;
    Reply("MESSAGE Here it is!\n");
    lastReport.threatWin = true;
    ReportThreatWin(board, win, 0);
    return win;
}

// Black's renju fouls are never root moves: a foul loses at once, even where it is the only block
// of a five (left unblocked, the five at least has to be played).
void ScanRootCandidates(BoardRecord& board, int32_t side, bool threatened) {
    SearchThread& t = mainSearch;
    t.searchPly = 0;
    t.maxPlyReached = 0;
    UpdatePatterns(board);
    const int n = windowSize;
    std::fill(t.rootCandidates, t.rootCandidates + kCells, 0);
    t.rootCandidateCount = 0;
    const bool fouls = settings.renjuRule && side == Black;
    static LineBoard lines;
    if (fouls) BuildLineBoard(board.cells, n, lines);
    for (int i = 0; i < n * n; ++i) {
        const int x = i % n, y = i / n;
        if (board.at(x, y) != Empty || t.rootBlocked[CellIndex(x, y)]) continue;
        if (fouls && RenjuFoul(lines, x, y) != NoFoul) continue;
        if (threatened) {
            board.at(x, y) = side;
            ++board.stoneCount;
            const bool stillLost = SearchVcf(board, 1, -side, 7) < n * n;
            board.at(x, y) = Empty;
            --board.stoneCount;
            if (stillLost) continue;
        }
        t.rootCandidates[CellIndex(x, y)] = 1;
        ++t.rootCandidateCount;
    }
}

void Iterate(BoardRecord& board, NodeSearchFunction search, double step, int64_t threatMs,
             int64_t reportStart, int& finishedDepth, int& finishedPly) {
    SearchThread& t = mainSearch;
    const int n = windowSize;
    t.rootBestResult = {0, 0};
    t.completedDepth = 0;
    SearchResult p1 = {0, 0}, p2 = {0, 0};
    finishedPly = 0;
    finishedDepth = 1;
    const int iterations = static_cast<int>(kMaxIterations / step);
    for (int index = 0; index < iterations; ++index) {
        const int k = index + 1;
        const double depth = 1 + step * index;
        const int shownDepth = static_cast<int>(depth);  // whole plies, as reported
        p2 = p1;
        p1 = t.rootBestResult;
        RealtimeIteration();
        SearchResult slot;
        search(t, board, slot, kMaxWidth, depth, -kWinScore, kWinScore, 1, 1, 0, -1);
        // An iteration stopped before it searched anything keeps the last finished result
        // rather than throwing the whole search away for the quick move.
        const bool stoppedAtEntry = slot.move == -1 && t.searchAborted && k > 1 &&
                                    stopState.load(std::memory_order_relaxed) != kStopNone;
        if (!stoppedAtEntry) t.rootBestResult = slot;
        // Multi-PV: the further lines, then every line's report.
        FirstLineSearched(board, t.rootBestResult, shownDepth, !t.searchAborted);
        SearchFurtherLines(board, search, depth, shownDepth);
        ReportLines();

        // A best move that stays put earns the shorter budget.
        const bool stable = t.rootBestResult.score > p1.score - 5 &&
                            t.rootBestResult.move == p1.move && p2.move == p1.move;
        const int32_t limit = TimeBudgetMs(stable ? 15 : 7);
        hardLimitMs.store(limit, std::memory_order_relaxed);
        softLimitReached.store(ClockMs() - moveStartMs - threatMs >= SoftLimitMs(limit) ? 1 : 0,
                               std::memory_order_relaxed);

        RealtimeBest(t.rootBestResult.move, false);
        if (k == 1 || t.nodeCount >= 2 * k) {
            const int move = t.rootBestResult.move;
            Reply("MESSAGE %2d;(%02d,%02d) %7d ---------- %8d\n", shownDepth, move % n, move / n,
                  t.rootBestResult.score, static_cast<int>(ClockMs() - reportStart));
        }
        if (t.searchAborted) break;
        t.completedDepth = depth;
        finishedDepth = std::max(finishedDepth, shownDepth);
        finishedPly = std::max(finishedPly, t.maxPlyReached);
        if (t.rootBestResult.score >= kDecidedScore || t.rootBestResult.score <= -kDecidedScore ||
            softLimitReached.load(std::memory_order_relaxed))
            break;
        // An analysis GUI's depth limit (INFO max_depth): no iteration deeper than it.
        if (settings.maxDepth > 0 && depth + step > settings.maxDepth) break;
    }
}

int32_t FinishRootSearch(BoardRecord& board, int64_t reportStart, int finishedDepth,
                         int finishedPly, int64_t helperNodes) {
    SearchThread& t = mainSearch;
    RealtimeBest(t.rootBestResult.move, true);
    const int64_t ms = ClockMs() - reportStart;
    const int32_t nodes =
        static_cast<int32_t>(std::min<int64_t>(t.nodeCount + helperNodes, INT32_MAX));
    const int64_t speed = ms > 0 ? int64_t{nodes} * 1000 / ms : 0;
    Reply("MESSAGE Nodes=%d, Time=%dms, speed=%" PRId64 ", depth=%d-%d, Evaluation=%d\n", nodes,
          static_cast<int>(ms), speed, finishedDepth, finishedPly, t.rootBestResult.score);
    lastReport = {nodes,       static_cast<int32_t>(ms), finishedDepth,
                  finishedPly, t.rootBestResult.score,   false};
    t.searchAborted = 0;

    // A result without a playable move (none found, or an abandoned first iteration that kept
    // the initial corner) falls back to the quick move.
    const int32_t move = t.rootBestResult.move;
    if (move != -1 && IsPlayable(board, move)) return move;
    Reply("MESSAGE Er...\n");
    return QuickMove(board);
}

int32_t RootSearch(BoardRecord& board) {
    UseOrdering(OrderOwnTable, OrderOppTable);
    if (UseEvaluation(kEngineValues)) InvalidatePatterns(board);
    int64_t reportStart;
    if (!StartRootSearch(board, reportStart)) return QuickMove(board);
    const int32_t side = board.SideToMove();

    // Threats: play our own forced win at once; note the opponent's.
    const int32_t win = OwnFourWin(board);
    if (win >= 0) return win;
    const bool threatened = SearchVcf(board, 1, -side, 7) < windowSize * windowSize;
    ScanRootCandidates(board, side, threatened);

    int finishedDepth, finishedPly;
    Iterate(board, NodeSearch, 1.0, 0, reportStart, finishedDepth, finishedPly);
    return FinishRootSearch(board, reportStart, finishedDepth, finishedPly);
}

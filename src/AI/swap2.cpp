#include "AI/swap2.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>

#include "AI/clock.h"
#include "AI/node_search.h"
#include "AI/quick_move.h"
#include "AI/root.h"
#include "AI/search_mode.h"
#include "AI/think.h"
#include "Value/pattern_cache.h"
#include "Value/renju.h"
#include "protocol/analysis.h"
#include "protocol/game_record.h"
#include "protocol/output.h"
#include "protocol/settings.h"

namespace {

// Openings of three stones, as offsets from the centre: Black, White, Black. The first ten are
// the 3-stone openings this engine judged nearest to even on 15x15 and 20x20 (tools/openings);
// the last three stay within two cells, so that a 5x5 board has some too.
constexpr int kOpeningCount = 13;
constexpr int8_t kOpenings[kOpeningCount][6] = {
    {0, -3, 3, 2, 2, 1},  {-3, 1, -1, -3, 0, 2}, {3, 1, 1, 1, -2, 2}, {0, 3, -1, 3, 3, 2},
    {3, -3, 1, 2, 1, -1}, {-3, 0, -3, -1, 3, 0}, {2, 0, 3, 3, -1, 1}, {-1, 1, -3, -1, 3, 1},
    {1, 1, -3, 0, -1, 0}, {-1, 2, 1, -3, -3, 3}, {-2, 0, 0, 1, 2, 0}, {0, -2, 1, 0, -1, 2},
    {1, 1, 0, 0, -1, -1},
};

// What a search says of a position: the score for the side to move and its best move (cell code).
struct Outcome {
    int32_t score;
    int32_t move;
};

void SetRecord(const int32_t* moves, int32_t count) {
    for (int32_t i = 0; i < count; ++i) game.moves[i] = moves[i];
    game.moveCount.store(count, std::memory_order_relaxed);
}

// Searches the position of `moves` (Black first) for the side to move, with an equal share of
// the time left before `deadlineMs` among `searchesLeft` searches. The think thread owns the game
// record while it runs, so the record serves as the position.
Outcome SearchPosition(const int32_t* moves, int32_t count, int searchesLeft, int64_t deadlineMs) {
    SetRecord(moves, count);
    // Each search may end a poll of the time watcher and a handshake after its limit.
    constexpr int64_t kSearchOverrunMs = 2;
    const int64_t share = (deadlineMs - ClockMs()) / std::max(searchesLeft, 1) - kSearchOverrunMs;
    searchCapMs = static_cast<int32_t>(std::clamp<int64_t>(share, 1, INT32_MAX));
    RestartStopState();
    hardLimitMs.store(TimeBudgetMs(15), std::memory_order_relaxed);
    const Window w = ChooseWindow();
    BoardRecord board = BuildSearchBoard(w);
    int32_t r = RunTimedSearch(board);
    if (!IsPlayable(board, r)) r = FirstEmptyCell(board);
    searchCapMs = 0;
    const int32_t score = lastReport.threatWin ? kWinScore : lastReport.score;
    return {score, CellCode(w.x0 + r % w.size, w.y0 + r / w.size)};
}

// Up to `want` empty cells of the position of `moves`, best first for the side to move by the
// search's own move ordering; `first` (a cell code, or -1) leads when given.
int TopCells(const int32_t* moves, int32_t count, int32_t first, int32_t* out, int want,
             bool blocks = false) {
    SetRecord(moves, count);
    UseModeOrdering();
    const Window w = ChooseWindow();
    BoardRecord board = BuildSearchBoard(w);
    UpdatePatterns(board);
    const int32_t side = board.SideToMove();
    struct Ranked {
        int32_t score, code;
    };
    Ranked ranked[kCells];
    int n = 0;
    // Never a cell the side may not play: Black's foul, or (`blocks`) an analysis GUI's blocked
    // cell.
    const bool fouls = settings.renjuRule && side == Black;
    static LineBoard lines;
    if (fouls) BuildLineBoard(board.cells, w.size, lines);
    for (int x = 0; x < w.size; ++x)
        for (int y = 0; y < w.size; ++y)
            if (board.at(x, y) == Empty && !(blocks && IsBlockedMove(w.x0 + x, w.y0 + y)) &&
                !(fouls && RenjuFoul(lines, x, y) != NoFoul))
                ranked[n++] = {OrderingScore(x, y, side), CellCode(w.x0 + x, w.y0 + y)};
    std::stable_sort(ranked, ranked + n,
                     [](const Ranked& a, const Ranked& b) { return a.score > b.score; });
    int got = 0;
    if (first >= 0) out[got++] = first;
    for (int i = 0; i < n && got < want; ++i)
        if (ranked[i].code != first) out[got++] = ranked[i].code;
    return got;
}

}  // namespace

Balanced NearestPair(int32_t* record, int32_t count, int32_t firstHint, int32_t target,
                     int64_t deadlineMs, bool blocks) {
    int32_t firsts[kFourthCandidates], pairs[kFourthCandidates * kFifthCandidates][2];
    const int nFirst = TopCells(record, count, firstHint, firsts, kFourthCandidates, blocks);
    int nPairs = 0;
    for (int i = 0; i < nFirst; ++i) {
        record[count] = firsts[i];
        int32_t seconds[kFifthCandidates];
        const int nSecond = TopCells(record, count + 1, -1, seconds, kFifthCandidates, blocks);
        for (int j = 0; j < nSecond; ++j)
            pairs[nPairs][0] = firsts[i], pairs[nPairs++][1] = seconds[j];
    }
    int best = 0;
    int32_t bestScore = 0;
    for (int p = 0; p < nPairs; ++p) {
        // A search that ran late (a busy machine) leaves no time for the rest: answer with the
        // pairs searched so far.
        if (p > 0 && (ClockMs() >= deadlineMs || ManagerStopped())) break;
        record[count] = pairs[p][0], record[count + 1] = pairs[p][1];
        const Outcome out = SearchPosition(record, count + 2, nPairs - p, deadlineMs);
        if (p == 0 || std::abs(out.score - target) < std::abs(bestScore - target))
            best = p, bestScore = out.score;
    }
    if (nPairs == 0) return {-1, -1, 0};  // every cell blocked or a foul
    return {pairs[best][0], pairs[best][1], bestScore};
}

Balanced NearestMove(int32_t* record, int32_t count, int32_t target, int64_t deadlineMs) {
    int32_t cells[kBalanceCandidates];
    const int nCells = TopCells(record, count, -1, cells, kBalanceCandidates, true);
    int best = 0;
    int32_t bestScore = 0;
    for (int i = 0; i < nCells; ++i) {
        // After YXSTOP the searches left would stop at entry: their scores would mean nothing.
        if (i > 0 && (ClockMs() >= deadlineMs || ManagerStopped())) break;
        record[count] = cells[i];
        // The search scores the position for the other side, now to move.
        const int32_t score = -SearchPosition(record, count + 1, nCells - i, deadlineMs).score;
        if (i == 0 || std::abs(score - target) < std::abs(bestScore - target))
            best = i, bestScore = score;
    }
    if (nCells == 0) return {-1, -1, 0};
    return {cells[best], -1, bestScore};
}

namespace {

// Opens: a few of the openings that fit the board, each turned by a random symmetry, searched;
// the one whose score is nearest to even is played.
void Open(int64_t deadlineMs) {
    std::minstd_rand rng(
        static_cast<uint32_t>(std::chrono::system_clock::now().time_since_epoch().count()));
    const int c = boardSize / 2;
    int fitting[kOpeningCount], nFit = 0;
    for (int i = 0; i < kOpeningCount; ++i) {
        bool fits = true;
        for (int k = 0; k < 6; k += 2)
            fits = fits && OnBoard(c + kOpenings[i][k], c + kOpenings[i][k + 1]);
        if (fits) fitting[nFit++] = i;
    }
    std::shuffle(fitting, fitting + nFit, rng);
    const int tries = std::min(nFit, kOpeningsSearched);

    int32_t best[3] = {};
    int32_t bestScore = 0;
    for (int t = 0; t < tries; ++t) {
        if (t > 0 && ClockMs() >= deadlineMs) break;  // as for the pairs of two moves
        const int8_t* o = kOpenings[fitting[t]];
        const int symmetry = static_cast<int>(rng() % 8);
        int32_t stones[3];
        for (int k = 0; k < 3; ++k) {
            int dx = o[2 * k], dy = o[2 * k + 1];
            if (symmetry & 1) dx = -dx;
            if (symmetry & 2) dy = -dy;
            if (symmetry & 4) std::swap(dx, dy);
            stones[k] = CellCode(c + dx, c + dy);
        }
        const Outcome out = SearchPosition(stones, 3, tries - t, deadlineMs);
        Reply("MESSAGE Swap2: opening %s %s %s, White scores %d\n", CellText(stones[0]).c_str(),
              CellText(stones[1]).c_str(), CellText(stones[2]).c_str(), out.score);
        if (t == 0 || std::abs(out.score) < std::abs(bestScore)) {
            std::copy(stones, stones + 3, best);
            bestScore = out.score;
        }
    }
    const std::string line = CellText(best[0]) + " " + CellText(best[1]) + " " + CellText(best[2]);
    EmitAnswer(best, 3, line.c_str());
}

// Answers three stones: SWAP, White's fourth stone, or a White and a Black stone that bring the
// game nearest to even.
void AnswerThree(const int32_t* given, int64_t deadlineMs) {
    // The decision gets up to half the time; the pairs of a two-move answer share the rest.
    const Outcome white = SearchPosition(given, 3, 2, deadlineMs);
    int32_t record[5] = {given[0], given[1], given[2]};
    if (white.score <= kSwapAtMost) {
        Reply("MESSAGE Swap2: White scores %d, taking Black\n", white.score);
        EmitAnswer(record, 3, "SWAP");
        return;
    }
    if (white.score >= kStayFrom) {
        Reply("MESSAGE Swap2: White scores %d, staying White\n", white.score);
        record[3] = white.move;
        EmitAnswer(record, 4, CellText(white.move).c_str());
        return;
    }

    const Balanced pair = NearestPair(record, 3, white.move, 0, deadlineMs, false);
    const int32_t bestScore = pair.score;
    Reply("MESSAGE Swap2: White scores %d, adding two stones (then %d)\n", white.score, bestScore);
    record[3] = pair.first, record[4] = pair.second;
    const std::string line = CellText(record[3]) + " " + CellText(record[4]);
    EmitAnswer(record, 5, line.c_str());
}

// Chooses the colour after five stones: Black when White's score is below kChooseBlackBelow,
// otherwise White with its sixth stone.
void AnswerFive(const int32_t* given, int64_t deadlineMs) {
    const Outcome white = SearchPosition(given, 5, 1, deadlineMs);
    int32_t record[6] = {given[0], given[1], given[2], given[3], given[4], white.move};
    if (white.score < kChooseBlackBelow) {
        Reply("MESSAGE Swap2: White scores %d, taking Black\n", white.score);
        EmitAnswer(record, 5, "SWAP");
        return;
    }
    Reply("MESSAGE Swap2: White scores %d, staying White\n", white.score);
    EmitAnswer(record, 6, CellText(white.move).c_str());
}

}  // namespace

void Swap2Thread() {
    // The whole answer keeps to the budget of one move, counted from here. An answer of several
    // searches plans for two thirds of it: each search starts a thread and waits for it, and on a
    // busy machine those waits add up.
    searchCapMs = 0;
    const int64_t start = ClockMs(), budget = TimeBudgetMs(15);
    thinking.store(1, std::memory_order_relaxed);
    const int32_t count = game.moveCount.load(std::memory_order_relaxed);
    int32_t given[5];
    for (int32_t i = 0; i < count && i < 5; ++i) given[i] = game.moves[i];
    if (count == 0)
        Open(start + budget * 2 / 3);
    else if (count == 3)
        AnswerThree(given, start + budget * 2 / 3);
    else
        AnswerFive(given, start + budget);
}

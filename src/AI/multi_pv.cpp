#include "AI/multi_pv.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "AI/clock.h"
#include "AI/node_steps.h"
#include "AI/search_thread.h"
#include "AI/think.h"
#include "AI/transposition.h"
#include "protocol/output.h"
#include "protocol/settings.h"
#include "threat/vcf.h"

namespace {

constexpr int32_t kMaxLineLength = 40;

struct Line {
    int32_t move;  // window index, -1 for none
    int32_t score, depth, selDepth;
    int64_t nodes;  // of the search that gave this result
    int32_t length;
    int32_t plies;  // for a decided score: to the five, as far as the line shows it
    int32_t moves[kMaxLineLength];
};

int32_t linesWanted = 0;
int64_t linesStartMs = 0;
int32_t nodesMark = 0;  // the node count when the iteration's last line ended
// The latest result of every rank, and this iteration's; a stopped iteration keeps the ranks it
// did not reach from the one before.
Line shown[kMaxLines], fresh[kMaxLines];
int32_t shownCount = 0, freshCount = 0;

bool Reporting() {
    return linesWanted > 0 && (settings.showDetail & 2) != 0;
}

// Whether the stone on (x, y) stands in a row of five or more.
bool MakesFive(const BoardRecord& board, int x, int y) {
    const int n = windowSize;
    const int32_t c = board.at(x, y);
    static constexpr int kDirections[4][2] = {{1, 0}, {0, 1}, {1, 1}, {1, -1}};
    for (const auto& d : kDirections) {
        int run = 1;
        for (int sign = -1; sign <= 1; sign += 2)
            for (int k = 1;; ++k) {
                const int cx = x + sign * k * d[0], cy = y + sign * k * d[1];
                if (cx < 0 || cy < 0 || cx >= n || cy >= n || board.at(cx, cy) != c) break;
                ++run;
            }
        if (run >= 5) return true;
    }
    return false;
}

// The cells where `side` would make five, counted up to two.
int FiveCells(BoardRecord& board, int32_t side) {
    const int n = windowSize;
    int count = 0;
    for (int i = 0; i < n * n && count < 2; ++i) {
        const int x = i % n, y = i / n;
        if (board.at(x, y) != Empty) continue;
        board.at(x, y) = side;
        count += MakesFive(board, x, y) ? 1 : 0;
        board.at(x, y) = Empty;
    }
    return count;
}

// Plies from the end of a decided line to its five: a five to make, two the loser cannot both
// block, or (a win the search saw in its patterns) at least an open four's three plies.
int32_t PliesToFive(BoardRecord& board, bool winnerToMove) {
    const int32_t side = board.SideToMove();
    if (winnerToMove && FiveCells(board, side) > 0) return 1;
    if (!winnerToMove && FiveCells(board, -side) >= 2 && FiveCells(board, side) == 0) return 2;
    return 3;
}

// The line from its first move on, the table's best moves as far as its entries reach; for a
// decided score, the plies to the five.
void WalkLine(BoardRecord& board, Line& line) {
    const int n = windowSize;
    uint64_t hash = mainSearch.hash;
    line.length = 0;
    bool five = false;
    for (int32_t m = line.move; m >= 0 && m < n * n && line.length < kMaxLineLength;) {
        const int x = m % n, y = m / n;
        if (board.at(x, y) != Empty) break;
        hash ^= ZobristKeys[board.stoneCount % 2][m];
        board.at(x, y) = board.SideToMove();
        ++board.stoneCount;
        line.moves[line.length++] = m;
        if (MakesFive(board, x, y)) {
            five = true;
            break;
        }
        const TranspositionEntry& e = TableSlot(hash);
        m = e.key == hash && e.bound != BoundEmpty ? e.bestMove : -1;
    }
    const bool win = line.score > 0;
    line.plies = line.length;
    if (!five && (line.score >= kDecidedScore || line.score <= -kDecidedScore))
        line.plies += PliesToFive(board, (line.length % 2 == 0) == win);
    for (int32_t i = line.length; i-- > 0;) {
        board.at(line.moves[i] % n, line.moves[i] / n) = Empty;
        --board.stoneCount;
    }
}

void Record(BoardRecord& board, SearchResult r, int32_t depth, int32_t selDepth, int64_t nodes) {
    Line& line = fresh[freshCount++];
    line.move = r.move;
    line.score = r.score;
    line.depth = depth;
    line.selDepth = selDepth;
    line.nodes = nodes;
    if (Reporting()) WalkLine(board, line);
}

// shown := this iteration's lines; after a stop inside it, then the earlier ranks' lines it did
// not reach.
void MergeFresh() {
    Line merged[kMaxLines];
    int32_t count = 0;
    for (int32_t i = 0; i < freshCount; ++i) merged[count++] = fresh[i];
    for (int32_t i = 0; i < shownCount && count < linesWanted && mainSearch.searchAborted; ++i) {
        bool seen = false;
        for (int32_t j = 0; j < freshCount && !seen; ++j) seen = fresh[j].move == shown[i].move;
        if (!seen) merged[count++] = shown[i];
    }
    std::copy(merged, merged + count, shown);
    shownCount = count;
    freshCount = 0;
}

}  // namespace

void SetReportedLines(int32_t lines) {
    linesWanted = std::clamp(lines, 0, kMaxLines);
}

void StartLines(int64_t startMs) {
    linesStartMs = startMs;
    nodesMark = 0;
    shownCount = freshCount = 0;
    mainSearch.rootLine = linesWanted > 1 ? 1 : 0;
}

void FirstLineSearched(BoardRecord& board, SearchResult r, int32_t depth, bool finished) {
    if (linesWanted == 0) return;
    freshCount = 0;
    // A stopped iteration's best move is the one played: it is line 1 unless it still is.
    if (r.move >= 0 && (finished || shownCount == 0 || r.move != shown[0].move))
        Record(board, r, depth, mainSearch.maxPlyReached, mainSearch.nodeCount - nodesMark);
    nodesMark = mainSearch.nodeCount;
}

void SearchFurtherLines(BoardRecord& board, NodeSearchFunction search, double depth,
                        int32_t shownDepth) {
    SearchThread& t = mainSearch;
    if (linesWanted <= 1 || t.searchAborted || freshCount == 0) return;
    const int n = windowSize;
    const int32_t savedMaxPly = t.maxPlyReached, savedCandidates = t.rootCandidateCount;
    int32_t blockedHere[kMaxLines], blockedCount = 0;
    for (int32_t k = 1; k < linesWanted; ++k) {
        // Block the line just found; a move that counted as a candidate leaves their number.
        const int32_t m = fresh[freshCount - 1].move;
        const int c = CellIndex(m % n, m / n);
        t.rootBlocked[c] = 1, ++t.rootBlockedCount;
        blockedHere[blockedCount++] = c;
        if (t.rootCandidates[c]) --t.rootCandidateCount;
        if (t.rootCandidateCount <= 0) break;  // the moves left all lose to the opponent's fours
        t.rootLine = k + 1;
        t.maxPlyReached = 0;
        SearchResult slot;
        search(t, board, slot, kMaxWidth, depth, -kWinScore, kWinScore, 1, 1, 0, -1);
        const int32_t nodes = t.nodeCount - nodesMark;
        nodesMark = t.nodeCount;
        if (t.searchAborted || slot.move < 0) break;
        Record(board, slot, shownDepth, t.maxPlyReached, nodes);
    }
    // The user's blocks stay.
    for (int32_t i = 0; i < blockedCount; ++i)
        t.rootBlocked[blockedHere[i]] = 0, --t.rootBlockedCount;
    t.rootLine = 1;
    t.rootCandidateCount = savedCandidates;
    t.maxPlyReached = std::max(savedMaxPly, t.maxPlyReached);
}

void ReportLines() {
    if (linesWanted == 0) return;
    MergeFresh();
    if (!Reporting()) return;
    const Window w = searchWindow;
    const int64_t ms = ClockMs() - linesStartMs;
    const int64_t speed = ms > 0 ? int64_t{mainSearch.nodeCount} * 1000 / ms : 0;
    for (int32_t i = 0; i < shownCount; ++i) {
        const Line& line = shown[i];
        std::string moves;
        for (int32_t j = 0; j < line.length; ++j) {
            char cell[16];
            std::snprintf(cell, sizeof cell, "%s%d,%d", j > 0 ? " " : "",
                          w.x0 + line.moves[j] % w.size, w.y0 + line.moves[j] / w.size);
            moves += cell;
        }
        Reply("INFO PV %d\nINFO NUMPV %d\nINFO DEPTH %d\nINFO SELDEPTH %d\nINFO NODES %" PRId64
              "\nINFO TOTALNODES %d\nINFO TOTALTIME %" PRId64 "\nINFO SPEED %" PRId64
              "\nINFO EVAL %s\nINFO WINRATE %.4f\nINFO BESTLINE %s\nINFO PV DONE\n",
              i + 1, shownCount, line.depth, line.selDepth, line.nodes, mainSearch.nodeCount, ms,
              speed, EvalText(line.score, line.plies).c_str(), Winrate(line.score), moves.c_str());
    }
}

void ReportThreatWin(BoardRecord& board, int32_t move, int32_t plies) {
    if (!Reporting()) return;
    const int n = windowSize;
    board.at(move % n, move / n) = board.SideToMove();
    const bool five = MakesFive(board, move % n, move / n);
    board.at(move % n, move / n) = Empty;
    if (five) {
        plies = 1;
    } else if (plies <= 0) {
        // Each depth of the fours search is a four and its block; its last, a five or an open
        // four: a win found at depth d takes at most 2d + 1 plies. Depths 1 to 4 are asked for
        // one by one; the search that found it reached 5.
        int32_t d = 1;
        while (d < 5 && SearchVcf(board, 1, board.SideToMove(), d) >= n * n) ++d;
        plies = 2 * d + 1;
    }
    shownCount = freshCount = 0;
    Line& line = fresh[freshCount++];
    line = {};
    line.move = move;
    line.score = kWinScore - plies + 1;
    line.length = 1;
    line.moves[0] = move;
    line.plies = plies;
    ReportLines();
}

void EndLines() {
    mainSearch.rootLine = 0;
    linesWanted = 0;
}

std::string EvalText(int32_t score, int32_t plies) {
    char text[24];
    if (score >= kDecidedScore || score <= -kDecidedScore) {
        const bool win = score > 0;
        plies = std::max(plies, 1);
        if ((plies % 2 == 1) != win) ++plies;  // the winner makes the last move
        std::snprintf(text, sizeof text, "%cM%d", win ? '+' : '-', plies);
    } else {
        std::snprintf(text, sizeof text, "%d", score);
    }
    return text;
}

double Winrate(int32_t score) {
    if (score >= kDecidedScore) return 1.0;
    if (score <= -kDecidedScore) return 0.0;
    return 1.0 / (1.0 + std::exp(-score / kWinrateScale));
}

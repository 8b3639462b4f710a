#include "protocol/analysis.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>

#include "AI/clock.h"
#include "AI/multi_pv.h"
#include "AI/plus_threads.h"
#include "AI/swap2.h"
#include "AI/think.h"
#include "AI/transposition.h"
#include "Value/board.h"
#include "Value/renju.h"
#include "protocol/command_loop.h"
#include "protocol/game_record.h"
#include "protocol/output.h"
#include "protocol/scan.h"
#include "protocol/settings.h"

namespace {

bool blockedMoves[20 * 20];

// The next line of a list that ends with DONE (any line starting with D or d).
enum class ListLine { kEnded, kDone, kCommand, kItem };
// kEnded: the input ended. kCommand: the line is another command (the GUI left out DONE): it goes
// to `unread`, and `error` is answered.
ListLine NextListLine(std::istream& in, std::string& line, std::string& unread, const char* error) {
    if (!std::getline(in, line)) return ListLine::kEnded;
    if (!line.empty() && (line[0] == 'D' || line[0] == 'd')) return ListLine::kDone;
    if (!IsCommandWord(UpperWord(line))) return ListLine::kItem;
    unread = line;
    Reply("%s\n", error);
    return ListLine::kCommand;
}
// board cell codes x + 20 * y

// The balance request for the think thread, set before it starts.
int32_t balanceTarget = 0;
bool balanceTwo = false;

int32_t nBestLines = 1;

void NBestThread() {
    const int32_t count = game.moveCount.load(std::memory_order_relaxed);
    static int32_t position[kMaxMoves];
    std::copy(game.moves, game.moves + count, position);
    const int32_t m = DecideMove(nBestLines);
    EmitAnswer(position, count, CellText(m).c_str());
}

void BalanceThread() {
    // The whole answer keeps to the budget of one move, and plans for two thirds of it, as the
    // swap2 answers do.
    searchCapMs = 0;
    const int64_t start = ClockMs(), budget = TimeBudgetMs(15);
    thinking.store(1, std::memory_order_relaxed);
    const int32_t count = game.moveCount.load(std::memory_order_relaxed);
    static int32_t position[kMaxMoves], record[kMaxMoves];
    std::copy(game.moves, game.moves + count, position);
    std::copy(position, position + count, record);
    const int64_t deadline = start + budget * 2 / 3;
    const Balanced b = balanceTwo ? NearestPair(record, count, -1, balanceTarget, deadline, true)
                                  : NearestMove(record, count, balanceTarget, deadline);
    if (b.first < 0) {
        EmitAnswer(position, count, "ERROR Balance error: no cell may be played.");
        return;
    }
    Reply("MESSAGE Balance: score %d (asked %d)\n", b.score, balanceTarget);
    const std::string line =
        balanceTwo ? CellText(b.first) + " " + CellText(b.second) : CellText(b.first);
    EmitAnswer(position, count, line.c_str());
}

}  // namespace

void HandleShowInfo() {
    settings.guiProtocol = 1;
    // The table's largest size in KiB is 2^(kTableBits + 4 - 10): 16-byte entries.
    // The plus mode searches with up to as many threads as the hardware has; the default mode
    // with one.
    Reply("MESSAGE INFO MAX_THREAD_NUM %d\n", settings.plus ? MaxSearchThreads() : 1);
    Reply("MESSAGE INFO MAX_HASH_SIZE %d\n", kTableBits - 6);
}

bool HandleYxBoard(std::istream& in, std::string& unread) {
    // As BOARD, but the stones are the side to move's (1) and the other side's (2): with equal
    // counts the side to move is Black, with one stone fewer it is White.
    int32_t toMove[kMaxMoves], other[kMaxMoves];
    int nToMove = 0, nOther = 0;
    bool overflow = false;
    std::string line;
    for (;;) {
        const ListLine kind = NextListLine(in, line, unread, "ERROR Board error: DONE is missing.");
        if (kind == ListLine::kEnded) return false;
        if (kind == ListLine::kDone) break;
        if (kind == ListLine::kCommand) return true;
        Scanner s{line};
        if (s.Token().empty()) continue;  // a blank line
        s.pos = 0;
        int32_t x, y, c;
        // A stone left out would change whose stones are whose: any bad line refuses the board.
        if (!(s.Int(x) && s.Literal(',') && s.Int(y) && s.Literal(',') && s.Int(c)) ||
            !OnBoard(x, y) || (c != 1 && c != 2)) {
            overflow = true;
            continue;
        }
        if (nToMove + nOther >= kMaxMoves) {
            overflow = true;
            continue;
        }
        if (c == 1)
            toMove[nToMove++] = CellCode(x, y);
        else
            other[nOther++] = CellCode(x, y);
    }
    if (overflow || boardSize == 0 || !RecordFromSides(toMove, nToMove, other, nOther))
        Reply("ERROR Board error.\n");
    return true;
}

void HandleShowForbid() {
    std::string reply = "FORBID ";
    const int32_t count = game.moveCount.load(std::memory_order_relaxed);
    if (boardSize > 0 && settings.renjuRule != 0 && count % 2 == 0) {
        const BoardRecord board = BuildSearchBoard({0, 0, boardSize});
        LineBoard lines;
        BuildLineBoard(board.cells, boardSize, lines);
        char cell[8];
        for (int y = 0; y < boardSize; ++y)
            for (int x = 0; x < boardSize; ++x)
                if (board.at(x, y) == Empty && RenjuFoul(lines, x, y) != NoFoul) {
                    std::snprintf(cell, sizeof cell, "%02d%02d", x, y);
                    reply += cell;
                }
    }
    Reply("%s.\n", reply.c_str());
}

void HandleHashClear() {
    ClearTable();
}

bool HandleBlock(std::istream& in, bool add, std::string& unread) {
    std::string line;
    int32_t cells[kMaxMoves];
    int32_t count = 0;
    for (;;) {
        const ListLine kind = NextListLine(in, line, unread, "ERROR Block error: DONE is missing.");
        if (kind == ListLine::kEnded) return false;
        if (kind == ListLine::kDone) break;
        if (kind == ListLine::kCommand) return true;
        Scanner s{line};
        int32_t x, y;
        if (s.IntPair(x, y) && OnBoard(x, y) && count < kMaxMoves) cells[count++] = CellCode(x, y);
    }
    bool changed = false;
    for (int32_t i = 0; i < count; ++i)
        if (blockedMoves[cells[i]] != add) blockedMoves[cells[i]] = add, changed = true;
    // The table's root entries were searched with the other blocks: their best moves and scores
    // no longer hold.
    if (changed) ClearTable();
    return true;
}

void ClearBlockedMoves() {
    if (std::find(std::begin(blockedMoves), std::end(blockedMoves), true) == std::end(blockedMoves))
        return;
    std::fill(std::begin(blockedMoves), std::end(blockedMoves), false);
    ClearTable();
}

bool IsBlockedMove(int32_t x, int32_t y) {
    return x >= 0 && y >= 0 && x < 20 && y < 20 && blockedMoves[CellCode(x, y)];
}

void HandleNBest(std::string_view line) {
    Scanner s{line};
    s.Token();
    int32_t n = 0;
    if (!s.Int(n) || n < 1 || n > kMaxLines) {
        Reply("ERROR YXNBEST needs a count of lines from 1 to %d.\n", kMaxLines);
        return;
    }
    nBestLines = n;
    StartThinking(NBestThread);
}

void HandleBalance(std::string_view line, bool two) {
    Scanner s{line};
    s.Token();
    int32_t target = 0;
    if (!s.Int(target)) {
        Reply("ERROR Balance error: the target score is missing.\n");
        return;
    }
    const int32_t count = game.moveCount.load(std::memory_order_relaxed);
    bool taken[20 * 20] = {};
    int32_t stones = 0;
    for (int32_t i = 0; i < count; ++i)
        if (!taken[game.moves[i]]) taken[game.moves[i]] = true, ++stones;
    const int32_t need = two ? 2 : 1;
    if (boardSize > 0 && (boardSize * boardSize - stones < need || count + need > kMaxMoves)) {
        Reply("ERROR Balance error: no room for %d more stones.\n", need);
        return;
    }
    balanceTarget = target;
    balanceTwo = two;
    StartThinking(BalanceThread);
}

/*
 * Turns game commands into edits of one move list, from which the engine then thinks. A handler
 * parses its line or block, checks it, writes the moves and then their count, and starts the think
 * thread last if a move is wanted. Block commands stage their stones in local arrays, so a refused
 * block leaves the earlier record whole. Relaxed access to the count is enough here because the
 * command loop runs no handler while a search is on.
 */
#include "protocol/game_record.h"

#include <string>

#include "AI/swap2.h"
#include "AI/think.h"
#include "AI/transposition.h"
#include "Value/board.h"
#include "protocol/analysis.h"
#include "protocol/output.h"
#include "protocol/scan.h"
#include "protocol/settings.h"

GameRecord game;
int32_t boardSize = 0;

namespace {

// renjuRule is left alone, so renju chosen before START survives it, while exactFiveRule has to be
// sent again afterwards.
void NewGame(int32_t size) {
    game.moveCount.store(0, std::memory_order_relaxed);
    ClearBlockedMoves();
    settings.exactFiveRule = 0;
    boardSize = size;
    InitZobristKeys();
    ClearTable();
    Reply("OK\n");
}

}  // namespace

void HandleStart(std::string_view line) {
    Scanner s{line};
    s.Token();
    int32_t n = 0;
    if (!s.Int(n)) {
        Reply("ERROR Size error.\n");
        return;
    }
    if (n >= 5 && n <= 20) {
        NewGame(n);
        return;
    }
    // A refused size still ends the game and the exact-five rule; the board stays.
    game.moveCount.store(0, std::memory_order_relaxed);
    settings.exactFiveRule = 0;
    Reply("ERROR Size error.\n");
}

// "15,15" starts a game and "15,20" is refused; unlike START, a refusal leaves the record and the
// rules untouched.
void HandleRectStart(std::string_view line) {
    Scanner s{line};
    s.Token();
    int32_t w = 0, h = 0;
    if (s.IntPair(w, h) && w == h && w >= 5 && w <= 20) {
        NewGame(w);
        return;
    }
    Reply("ERROR Size error.\n");
}

// Board size and both rule settings carry over to the next game.
void HandleRestart() {
    game.moveCount.store(0, std::memory_order_relaxed);
    ClearBlockedMoves();
    InitZobristKeys();
    ClearTable();
    Reply("OK\n");
}

void HandleBegin() {
    StartThinking();
}

void HandleTurn(std::string_view line) {
    Scanner s{line};
    s.Token();
    int32_t x = 0, y = 0;
    if (!s.IntPair(x, y) || !OnBoard(x, y)) {
        Reply("ERROR Move error: not a cell of the board.\n");
        return;
    }
    const int32_t count = game.moveCount.load(std::memory_order_relaxed);
    // With 398 moves recorded, this one takes index 398 and the reply 399, the last entry; with
    // 399 recorded the reply would have no entry.
    if (count >= kMaxMoves - 1) {  // no room for the move and the reply
        Reply("ERROR Move error: the game record is full.\n");
        return;
    }
    game.moves[count] = CellCode(x, y);
    game.moveCount.store(count + 1, std::memory_order_relaxed);
    StartThinking();
}

// The caller keeps the sum of both counts within kMaxMoves. With two and three stones the record
// becomes other[0], toMove[0], other[1], toMove[1], other[2]; two empty lists give an empty
// record.
bool RecordFromSides(const int32_t* toMove, int nToMove, const int32_t* other, int nOther) {
    // Equal counts: the side to move moved first. One more for the other side: that side did.
    const int32_t* first = nullptr;
    const int32_t* second = nullptr;
    if (nToMove == nOther)
        first = toMove, second = other;
    else if (nToMove == nOther - 1)
        first = other, second = toMove;
    if (first == nullptr) return false;
    const int total = nToMove + nOther;
    for (int i = 0; i < total; ++i) game.moves[i] = i % 2 == 0 ? first[i / 2] : second[i / 2];
    game.moveCount.store(total, std::memory_order_relaxed);
    return true;
}

bool HandleBoard(std::istream& in) {
    // Stones are staged per side in the order of their lines; the record is rebuilt only
    // when the counts fit a game, otherwise the previous record stays as it was.
    int32_t own[kMaxMoves], opp[kMaxMoves];
    int nOwn = 0, nOpp = 0;
    bool overflow = false;
    std::string line;
    for (;;) {
        if (!std::getline(in, line)) return false;
        if (!line.empty() && (line[0] == 'D' || line[0] == 'd')) break;
        Scanner s{line};
        int32_t x, y, who;
        if (!(s.Int(x) && s.Literal(',') && s.Int(y) && s.Literal(',') && s.Int(who))) continue;
        if (!OnBoard(x, y)) continue;
        // Limiting the sum keeps both arrays and the rebuilt record in bounds. Reading goes on to
        // the closing line, so the rest of the block is not run as commands.
        if (nOwn + nOpp >= kMaxMoves) {
            overflow = true;
            continue;
        }
        if (who == 1)
            own[nOwn++] = CellCode(x, y);
        else
            opp[nOpp++] = CellCode(x, y);
    }

    if (overflow || !RecordFromSides(own, nOwn, opp, nOpp)) Reply("ERROR Board error.\n");
    StartThinking();
    return true;
}

// Only the count drops; the next move overwrites the old entry. An empty record still answers OK.
void HandleTakeback() {
    const int32_t count = game.moveCount.load(std::memory_order_relaxed);
    if (count > 0) game.moveCount.store(count - 1, std::memory_order_relaxed);
    Reply("OK\n");
}

bool HandleSwap2Board(std::istream& in) {
    // Every line up to the closing one is read first, so that none is taken for a command.
    constexpr int kMaxSwap2Stones = 5;
    int32_t stones[kMaxSwap2Stones];
    int count = 0;
    std::string error, line;
    for (;;) {
        if (!std::getline(in, line)) return false;
        if (!line.empty() && (line[0] == 'D' || line[0] == 'd')) break;
        Scanner s{line};
        if (s.Token().empty()) continue;  // a blank line
        // The blank test moved the cursor past the first token, so the pair is scanned from the
        // start again.
        s.pos = 0;
        int32_t x, y;
        ++count;
        if (!error.empty()) continue;
        if (!s.IntPair(x, y)) {
            error = "a stone line is not x,y";
        } else if (!OnBoard(x, y)) {
            error = "stone " + std::to_string(x) + "," + std::to_string(y) + " is off the board";
        } else if (count <= kMaxSwap2Stones) {
            // With no error so far, each earlier line has stored its stone, so stones[0] to
            // stones[count - 2] are set. A sixth stone is only counted, for the message below.
            for (int i = 0; i < count - 1; ++i)
                if (stones[i] == CellCode(x, y))
                    error =
                        "cell " + std::to_string(x) + "," + std::to_string(y) + " is given twice";
            stones[count - 1] = CellCode(x, y);
        }
    }
    // These two causes replace an error found in the lines: without a board every cell is off the
    // board, which would hide the real reason.
    if (boardSize == 0)
        error = "no board; START comes first";
    else if (settings.renjuRule)
        error = "swap2 is not played under renju";
    else if (error.empty() && count != 0 && count != 3 && count != 5)
        error = std::to_string(count) + " stones; 0, 3 or 5 are needed";
    if (!error.empty()) {
        Reply("ERROR Swap2 error: %s.\n", error.c_str());
        return true;
    }
    for (int i = 0; i < count; ++i) game.moves[i] = stones[i];
    game.moveCount.store(count, std::memory_order_relaxed);
    StartThinking(Swap2Thread);
    return true;
}

// The game between move requests: the board size and the moves played, nothing else.
#pragma once

#include <atomic>
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>

constexpr int kMaxMoves = 400;

// Moves are stored as cell codes x + 20 * y in the order played; even entries belong to the
// player who moved first (Black). The count is shared with the think thread, which appends
// the engine's own move; the command loop writes the record only while no think thread runs.
struct GameRecord {
    int32_t moves[kMaxMoves];
    std::atomic<int32_t> moveCount{0};
};

extern GameRecord game;
extern int32_t boardSize;  // 5..20, 0 before the first START

constexpr int32_t CellCode(int32_t x, int32_t y) {
    return x + 20 * y;
}
constexpr int32_t CodeX(int32_t code) {
    return code % 20;
}
constexpr int32_t CodeY(int32_t code) {
    return code / 20;
}

// "x,y" of a cell code, as the protocol writes a move.
inline std::string CellText(int32_t code) {
    return std::to_string(CodeX(code)) + "," + std::to_string(CodeY(code));
}

inline bool OnBoard(int32_t x, int32_t y) {
    return x >= 0 && y >= 0 && x < boardSize && y < boardSize;
}

void HandleStart(std::string_view line);
void HandleRectStart(std::string_view line);
void HandleRestart();
void HandleBegin();
void HandleTurn(std::string_view line);
// Reads the stone lines that follow from `in` up to the line starting with D or d.
// Returns false when the input ended before that line.
bool HandleBoard(std::istream& in);
// Replaces the record by the stones of the side to move and of the other side (cell codes, each in
// the order played), interleaved from whichever side moved first: equal counts, the side to move;
// one stone more, the other. False, the record unchanged, for any other counts.
bool RecordFromSides(const int32_t* toMove, int nToMove, const int32_t* other, int nOther);
void HandleTakeback();
// SWAP2BOARD: reads the 0, 3 or 5 stone lines "x,y" (in the order played, Black first) up to the
// line starting with D or d; the game record becomes those stones and a think thread answers.
// Under renju, or with a bad stone list, answers an ERROR line and leaves the record as it was.
// Returns false when the input ended before the closing line.
bool HandleSwap2Board(std::istream& in);

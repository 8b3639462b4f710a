// The position: the board record, the four-view board, framed lines and Zobrist hashing.
#pragma once

#include <cstdint>

constexpr int32_t Empty = 0;
constexpr int32_t Black = 1;  // moves first
constexpr int32_t White = -1;
constexpr int32_t wall = 1024;  // off-board marker in line data; larger than any five-cell sum

constexpr int kMaxSide = 20;
constexpr int kCells = kMaxSide * kMaxSide;

// Side of the square window the search works on (5..20); set by the think thread for each move.
extern int32_t windowSize;

// Cell (x, y) lives at element x * 20 + y whatever the window size.
constexpr int CellIndex(int x, int y) {
    return x * kMaxSide + y;
}

// Colour index of a stone value: 0 for Black, 1 for White.
constexpr int ColourIndex(int32_t stone) {
    return stone == Black ? 0 : 1;
}

struct BoardRecord {
    int32_t cells[kCells];  // Empty, Black or White at x * 20 + y
    int32_t stoneCount;     // its parity gives the side to move

    int32_t& at(int x, int y) { return cells[CellIndex(x, y)]; }
    int32_t at(int x, int y) const { return cells[CellIndex(x, y)]; }
    int32_t SideToMove() const { return stoneCount % 2 == 0 ? Black : White; }
};
static_assert(sizeof(BoardRecord) == 401 * sizeof(int32_t));

// Four views of the board, each line contiguous: view 0 rows (x fixed), view 1 columns
// (y fixed), view 2 anti-diagonals (x + y fixed), view 3 diagonals (x - y fixed).
constexpr int kView1 = 400, kView2 = 800, kView3 = 1560, kLineBoardSize = 2360;
using LineBoard = int32_t[kLineBoardSize];

// Element of cell (x, y) in view d, for window side n.
constexpr int ViewElement(int d, int x, int y, int n) {
    switch (d) {
        case 0:
            return x * 20 + y;
        case 1:
            return kView1 + y * 20 + x;
        case 2:
            return kView2 + (x + y) * 20 + y;
        default:
            return kView3 + (n + x - y) * 20 + (n - 1 - y);
    }
}
// First element of the view-d line through (x, y), and the cell's position on it.
constexpr int LineStart(int d, int x, int y, int n) {
    switch (d) {
        case 0:
            return x * 20;
        case 1:
            return kView1 + y * 20;
        case 2:
            return kView2 + (x + y) * 20;
        default:
            return kView3 + (n + x - y) * 20;
    }
}
constexpr int LinePosition(int d, int x, int y, int n) {
    return d == 1 ? x : d == 3 ? n - 1 - y : y;
}

// A framed line: wall, wall, the n cells of one line, wall, wall. Routines address position
// p at index p + 2, so they may look two cells past either end without a bounds test.
constexpr int kFramedLineSize = kMaxSide + 4;
using FramedLine = int32_t[kFramedLineSize];

void BuildLineBoard(const int32_t* cells, int n, LineBoard board);
void ExtractFramedLine(const int32_t* viewLine, int n, FramedLine out);
// The framed direction-d line through (x, y) read straight from a board record (window side
// windowSize); returns the cell's position on it.
int BoardFramedLine(const BoardRecord& board, int x, int y, int d, FramedLine out);
// Cell of position q on the direction-d line through (x, y).
void LineCell(int x, int y, int d, int q, int& cx, int& cy);

// Zobrist keys: [colour index][move index x + N*y]; key 400 is never used.
extern uint64_t ZobristKeys[2][401];

// Draws new keys from the calling thread's generator (start of every game).
void InitZobristKeys();
uint64_t PositionHashOf(const BoardRecord& board);

// The per-cell pattern cache: for every empty cell and both colours, what a stone there would
// make on each of its four lines, kept up to date incrementally.
#pragma once

#include <cstdint>

#include "Value/board.h"

// Threat levels of a cell for one colour.
constexpr int32_t kThreatNone = 0, kThreatOpenThree = 3, kThreatFour = 4, kThreatOpenFour = 5,
                  kThreatFive = 6;

// All four arrays are indexed [x][y] like the board; colour index 0 is Black, 1 White.
// Entries of occupied cells are stale and never read. Copy and restore the whole record
// together: UpdatePatterns relies on previousCells describing the other three.
struct PatternState {
    int32_t previousCells[kMaxSide][kMaxSide];      // the board the other arrays describe
    int32_t linePattern[2][kMaxSide][kMaxSide][4];  // line pattern code per direction
    int32_t cellClass[2][kMaxSide][kMaxSide];       // 0..91; 0 marks a Black foul under renju
    int32_t cellThreat[2][kMaxSide][kMaxSide];      // kThreat* level
};
static_assert(sizeof(PatternState) == 20800);

extern PatternState patterns;

// Brings `patterns` in line with the board, recomputing only the cells whose lines a changed
// cell can reach.
void UpdatePatterns(const BoardRecord& board);
// Marks every cell as changed and recomputes the whole window.
void InvalidatePatterns(const BoardRecord& board);
// The two line pattern codes (Black, White) of empty cell (x, y) in direction d.
void ComputeLinePatterns(const BoardRecord& board, int x, int y, int d);
// Cell class and threat level of both colours from the cell's eight codes.
void CombineCellPatterns(int x, int y);

// How far along a ray a changed cell can change a code: in the free rule set the fifth cell
// never matters, in the exact rule set it decides between five and overline.
int UpdateReach();

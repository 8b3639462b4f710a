// Exact renju foul test for Black: double four, double three (with the three's key points tested
// for fouls themselves, recursively) and overline, unless the move makes exactly five.
#pragma once

#include <cstdint>

#include "Value/board.h"

enum FoulCode : int32_t { NoFoul = 0, DoubleThreeFoul = 1, DoubleFourFoul = 2, OverlineFoul = 3 };

// Foul code of a Black move on (x, y) of a four-view board (an empty cell is tested with a
// temporary stone, a Black stone in place). 0 when renju is off or the cell holds White.
// The board is unchanged on return.
int32_t RenjuFoul(LineBoard board, int x, int y);
// 1 when a Black stone on (x, y) lies in a five on one of its lines.
int32_t FiveAfterMove(LineBoard board, int x, int y);

// Per-line tests on a framed line, for the stone at position p.
int32_t LineFive(const int32_t* framedLine, int p);
int32_t LineOverline(const int32_t* framedLine, int p);
int32_t LineFourCount(const int32_t* framedLine, int p);
// Key points of a Black three (cells that make a straight four): a point code with one or
// two points (see threat_points.h), or 0.
int32_t LineThreeKeyPoints(const int32_t* framedLine, int p);

// Writes `stone` into the four view elements of (x, y).
void PutStone(LineBoard board, int x, int y, int32_t stone);
// The framed direction-d line through (x, y) of a four-view board; returns the cell's position.
int ViewFramedLine(const LineBoard board, int x, int y, int d, FramedLine out);

// The threat search's questions to its four-view board: five points of a stone or of a side,
// and open fours. Read-only.
#pragma once

#include <cstdint>

#include "Value/board.h"

// Five-point result (32 bits):
//   0                          no five point
//   kOneFivePoint  | m         exactly one, at move index m
//   kManyFivePoints | ... | m  two or more; m is one of them (bit 16 may be set too)
// Readers compare with 0 and with kManyFivePoints and take m from the low 16 bits.
constexpr int32_t kOneFivePoint = 0x10000;
constexpr int32_t kManyFivePoints = 0x1000000;
constexpr int32_t kFivePointMoveMask = 0xFFFF;
constexpr int32_t FivePointMove(int32_t result) {
    return result & kFivePointMoveMask;
}
static_assert(kManyFivePoints + kOneFivePoint + 399 < (1 << 25));

int32_t FivePointsOfStone(const LineBoard board, int x, int y);
int32_t FivePointsOfSide(const LineBoard board, int32_t side);
bool OpenFourAt(const LineBoard board, int x, int y);
// The stone at position j of a framed line lies in an open four on that line.
bool LineOpenFour(const int32_t* framedLine, int j);

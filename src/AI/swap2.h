// The swap2 opening: the engine opens with three stones, answers an opening of three, or chooses
// its colour after five, from its own searches within the time of one move.
#pragma once

#include <cstdint>

// Thresholds on the search's score for White with White to move (an even opening scores within
// about 25 either way; a free move for Black, -50 to -65).
//   three stones: SWAP at kSwapAtMost or below, one move at kStayFrom or above, otherwise two
//                 moves that bring the score nearest to 0;
//   five stones:  SWAP below kChooseBlackBelow, otherwise one move.
constexpr int32_t kSwapAtMost = -40;
constexpr int32_t kStayFrom = -10;
constexpr int32_t kChooseBlackBelow = 0;

// How many of the openings the opener searches, and how many White and Black candidates make the
// pairs of a two-move answer.
constexpr int kOpeningsSearched = 4;
constexpr int kFourthCandidates = 3;
constexpr int kFifthCandidates = 2;

// The think thread's body for SWAP2BOARD: the game record holds the 0, 3 or 5 stones given; it
// answers one line and leaves the record as that answer says.
void Swap2Thread();

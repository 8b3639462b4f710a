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

// Cells the one-move balance (YXBALANCEONE) searches: the side to move's best by the ordering.
constexpr int kBalanceCandidates = 6;

// A balancing answer: one or two cell codes (second -1 for one) and the searched score, for the
// side that was to move, of the position they lead to.
struct Balanced {
    int32_t first, second, score;
};
// The think thread only, the game record free for its searches. Of the pairs made of the side to
// move's kFourthCandidates best cells (`firstHint` first when not -1) and, after each, the other
// side's kFifthCandidates best, the one after which the searched score for the side to move
// again is nearest `target`; `record` holds the `count` stones of the position (Black first) and
// room for two more. Searches left when `deadlineMs` passes are not run. First -1: no cell the
// side may play (all blocked, or fouls).
// `blocks`: neither cell of a pair is an analysis GUI's blocked cell.
Balanced NearestPair(int32_t* record, int32_t count, int32_t firstHint, int32_t target,
                     int64_t deadlineMs, bool blocks);
// The same for one move: of the side to move's kBalanceCandidates best cells (never blocked), the
// one after which its searched score is nearest `target`; `record` has room for one more. Both
// stop at the first search left once the manager has stopped the request.
Balanced NearestMove(int32_t* record, int32_t count, int32_t target, int64_t deadlineMs);

// The think thread's body for SWAP2BOARD: the game record holds the 0, 3 or 5 stones given; it
// answers one line and leaves the record as that answer says.
void Swap2Thread();

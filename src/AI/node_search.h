// The alpha-beta node search: negamax with a principal-variation window, fractional depth whose
// cost per ply grows with the logarithm of the candidate count, late-move reductions carried in
// fifteenths of a ply, pattern-ordered moves and decided-position cut-offs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "AI/transposition.h"
#include "Value/board.h"

// Score scale: |score| >= 15000 is decided; a win seen at ply p is 20000 - p.
constexpr int32_t kDecidedScore = 15000;
constexpr int32_t kWinScore = 20000;
constexpr int32_t kNoCandidateScore = -20001;  // worse than every loss

// Search state, reset by the root driver for every move.
extern int32_t nodeCount;
extern int32_t searchPly;
extern int32_t maxPlyReached;
extern int32_t nodeLimitHit;
extern int32_t searchAborted;
extern int32_t searchMoveCount;         // game record length, for table ages
extern int32_t rootCandidates[kCells];  // 1 marks a root move allowed, at x * 20 + y
// 1 marks a root move no search may play (an analysis GUI's YXBLOCK), at x * 20 + y of the window;
// rootBlockedCount of them. The move requests set them (ApplyBlockedMoves), other searches not.
extern int32_t rootBlocked[kCells], rootBlockedCount;
extern int32_t rootCandidateCount;
// The line a multi-PV search (YXNBEST) is on, from 1; 0 in every other search. From line 2 on the
// better lines' moves are blocked at the root, whose result is then not stored.
extern int32_t rootLine;
extern SearchResult rootBestResult;
extern int32_t reductionBase, widthNumerator, widthDenominator;

using OrderTable = std::array<double, 92>;
extern const OrderTable OrderOwnTable;  // by the side to move's cell class
extern const OrderTable OrderOppTable;  // by the opponent's cell class
// The plus mode's: the same but for the ordinary values, fitted to the moves of games.
extern const OrderTable PlusOrderOwnTable;
extern const OrderTable PlusOrderOppTable;
// The tables in use as integers: every value is a whole number, so the sum of two converted
// entries equals the converted sum of the two doubles.
using OrderScores = std::array<int32_t, 92>;
constexpr OrderScores WholeScores(const OrderTable& t) {
    OrderScores s{};
    for (std::size_t i = 0; i < t.size(); ++i) s[i] = static_cast<int32_t>(t[i]);
    return s;
}
extern OrderScores OrderOwnScore;
extern OrderScores OrderOppScore;
// Makes the plus mode's ordering values or the engine's own the ones in use.
void SelectOrdering(bool plus);

constexpr int kMaxWidth = 60;

// `lastMove` (x + n * y) is the move the parent just made, its cache otherwise describing this
// board; -1 when the cache may differ anywhere, as at the root.
void NodeSearch(BoardRecord& board, SearchResult& result, int width, double depth, int32_t alpha,
                int32_t beta, int rootSideToMove, int isRoot, int reductionCarry,
                int lastMove = -1);

// Ordering score of empty (x, y) for `side` to move, from the pattern cache.
int32_t OrderingScore(int x, int y, int32_t side);

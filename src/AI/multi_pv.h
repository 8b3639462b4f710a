// Several best root moves for analysis GUIs (YXNBEST n: each further line searched with the moves
// of the lines before it blocked), and the detail blocks that report a search's lines after each
// iteration under INFO show_detail 2 or 3:
//   INFO PV i, NUMPV n, DEPTH d, SELDEPTH s, NODES k, TOTALNODES k, TOTALTIME ms, SPEED nps,
//   EVAL v (or +Mp / -Mp), WINRATE w, BESTLINE x,y x,y ..., PV DONE
// Coordinates are the board's; the evaluation is the side to move's.
#pragma once

#include <cstdint>
#include <string>

#include "AI/node_steps.h"
#include "AI/transposition.h"
#include "Value/board.h"

constexpr int32_t kMaxLines = kCells;
// Scale of the winning chance shown beside an evaluation: 1 / (1 + e^(-score / scale)).
constexpr double kWinrateScale = 200.0;

// The lines the next searches report: 0 none (the searches inside swap2 and balance answers),
// 1 a move request's line, n > 1 a multi-PV search of n lines. Think thread only.
void SetReportedLines(int32_t lines);

// The root driver's steps, in the order it takes them. A search starts at startMs.
void StartLines(int64_t startMs);
// The first line's result of an iteration at whole-ply depth `depth`; finished: the search did
// not stop inside it.
void FirstLineSearched(BoardRecord& board, SearchResult r, int32_t depth, bool finished);
// Lines 2..n of the iteration of fractional depth `depth`: each blocks the better lines' moves.
void SearchFurtherLines(BoardRecord& board, NodeSearchFunction search, double depth,
                        int32_t shownDepth);
// The blocks of every line, under show_detail 2 or 3.
void ReportLines();
// A forced win that a threat search found before any iteration: the only line, won within
// `plies` plies (0: not known, bounded here by the depth of the continuous fours).
void ReportThreatWin(BoardRecord& board, int32_t move, int32_t plies);
// The search is over: the next one is a single line again unless told otherwise.
void EndLines();

// EVAL's text: the score, or for a decided one +Mp / -Mp, `plies` to the five (made odd for a
// win, even for a loss: the winner makes the last move).
std::string EvalText(int32_t score, int32_t plies);
double Winrate(int32_t score);

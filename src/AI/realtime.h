// Live marks of the root search for analysis GUIs (INFO show_detail 1 or 3), in board
// coordinates: MESSAGE REALTIME BEST, LOSE, POS, DONE and REFRESH lines. A GUI redraws on each,
// so POS (with its DONE), LOSE and BEST lines are each at most one per kRealtimeGapMs, but for the
// best move of the last iteration of a search; REFRESH comes only with marks to clear.
#pragma once

#include <cstdint>

constexpr int64_t kRealtimeGapMs = 20;

// A search starts on the window its move indices refer to (BuildSearchBoard sets it).
void SetRealtimeWindow(int32_t x0, int32_t y0, int32_t size);
// An iteration starts: every mark starts over (REFRESH, when there are marks to clear).
void RealtimeIteration();
// Root move `move` is about to be searched / has been searched with `score` (upper bound or
// exact; at most -kDecidedScore: proven lost). `abandoned`: the search stopped inside it.
void RealtimeSearching(int32_t move);
void RealtimeSearched(int32_t move, int32_t score, bool abandoned);
// The best root move so far; `final`: the search's last word on it.
void RealtimeBest(int32_t move, bool final);

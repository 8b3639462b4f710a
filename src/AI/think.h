// The think thread, its time budget, the time watcher and the stop handshake.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "Value/board.h"

// Flags shared between the command loop, the think thread and the time watcher.
//
// `thinking` is raised by the command loop before it starts a think thread and lowered by the
// think thread (release) after it has appended its move to the game record, so the loop
// (acquire) sees the record complete. The others are flags and limits polled by the searches
// and the watcher: a stale read costs at most one 1 ms poll, so they are relaxed.
extern std::atomic<int32_t> thinking;

// 0 search running, 1 stop requested, 2 time watcher finished. It only ever goes 0 -> 1 -> 2
// or 0 -> 2, never back from 2 to 1, so the end-of-search handshake cannot wait for a watcher
// that has already gone.
constexpr int32_t kStopNone = 0, kStopRequested = 1, kWatcherDone = 2;
extern std::atomic<int32_t> stopState;
extern std::mutex stopLock;
extern int64_t moveStartMs;  // written before the watcher starts
extern std::atomic<int32_t> hardLimitMs;
extern std::atomic<int32_t> softLimitReached;

// The analysis GUIs' "unlimited": a turn of at least 100,000,000 ms and a match of at least
// 2,000,000 ms (timeout_match 0 is no limit too) search until YXSTOP or a decided result.
constexpr int32_t kUnlimitedTurnMs = 100000000, kUnlimitedMatchMs = 2000000;
bool NoTimeLimit();
// min(turn limit, match time / divisor) - 100, computed without overflow and kept in int range
// (INT32_MAX without a time limit), and at most searchCapMs when that is above 0.
int32_t TimeBudgetMs(int32_t divisor);
// Kept back from every limit for the reply to reach the manager.
constexpr int64_t kTimeReserveMs = 100;
// Think thread only: a request that runs several searches (SWAP2BOARD) gives each its share of
// the move's time this way; 0 otherwise.
extern int32_t searchCapMs;

// Asks the running search to stop (node limit, end of the handshake). Only moves 0 to 1.
void RequestStop();
// The manager's stop (YXSTOP, end of input): also holds for the searches of the same request
// that have not started yet.
void RequestStopByManager();
// Think thread only, before a further search of the same request: clears the stop state left by
// the previous search, unless the manager has asked to stop.
void RestartStopState();

// Starts a think thread running `body` (a move request by default) for the current game record,
// or answers with an ERROR line when the board has no empty cell to play.
void StartThinking(void (*body)() = nullptr);
// Waits until the last think thread has ended (it has printed its move or will soon).
void JoinThinkThread();

// Whether the manager has stopped the request (YXSTOP, end of input): its later searches are
// stopped at entry.
bool ManagerStopped();
// The body of a move request; exposed for tests that run it on the calling thread.
void ThinkThread();
// A move request's search of the game record, reporting `lines` lines (a multi-PV search when
// more than 1): the board cell code of its move, never a blocked cell while one is free.
int32_t DecideMove(int32_t lines);
int32_t RunTimedSearch(BoardRecord& board);
void EmitMove(int32_t x, int32_t y);
// Ends a request whose answer is a line of its own: the game record becomes `moves` (cell codes,
// Black first), then `line` is written.
void EmitAnswer(const int32_t* moves, int32_t count, const char* line);

// The square window around the stones that the search works on (whole board when static).
struct Window {
    int32_t x0, y0, size;
};
Window ChooseWindow();
// The window of the search that runs or ran last (BuildSearchBoard sets it).
extern Window searchWindow;
// The analysis GUIs' blocked moves for window w: a move request's own root moves only (the
// searches inside a swap2 or balance answer have none).
void ApplyBlockedMoves(const Window& w);
// The search's board for the game record on window w, with the pattern cache restarted.
BoardRecord BuildSearchBoard(const Window& w);

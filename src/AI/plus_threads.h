// The plus mode's helper threads (INFO thread_num): they search the same root as the think thread
// over the shared table, each on a record and a pattern cache of its own (the first at the think
// thread's depths, the others at staggered ones), so that their entries cut the think thread's
// search short. Only the think thread decides and reports. With helpers the search is not
// deterministic.
#pragma once

#include <atomic>
#include <cstdint>

#include "AI/transposition.h"
#include "Value/board.h"

constexpr int kMaxSearchThreads = 64;

// The most search threads the plus mode uses: the hardware's threads, at most kMaxSearchThreads.
int MaxSearchThreads();
// The search threads the settings ask for: thread_num, at most MaxSearchThreads.
int SearchThreadCount();
// What one helper holds while it lives: its stack at full size, its record, board and pattern
// cache with its undo logs, and its VCT searches' own state.
int64_t HelperThreadBytes();

// Raised to end the helpers' searches; they also stop with the stop state.
extern std::atomic<int32_t> helpersStop;

// Starts threads - 1 helpers on `board`, the root the think thread's record (mainSearch) is
// ready to search: its hash, root moves and table age. Fewer when the system refuses threads.
void StartHelpers(const BoardRecord& board, int threads);
// Stops the helpers, waits for them, and returns the nodes they searched.
int64_t StopHelpers();
// After StopHelpers: replaces the think thread's `result` by a helper's when that helper's last
// finished iteration scored higher and went at least as deep as the think thread's last finished
// one (or saw a win), on a move the think thread's root search still has.
void TakeBetterHelperResult(SearchResult& result);

// Positions some thread is searching at a node near the root, by hash. While the threads search
// together (SearchThread::defersMoves), a thread puts off a move whose position another thread is
// searching to the end of its node's moves, so that the threads spread over a node's moves
// instead of searching the same subtree side by side; by then the other's entry is often there.
// Only nodes at least kDeferDepth plies from the horizon take part: shallower subtrees cost less
// than the bookkeeping.
constexpr double kDeferDepth = 3;
constexpr int kSearchingBits = 14;
bool SearchedElsewhere(uint64_t hash);
void MarkSearching(uint64_t hash);
void UnmarkSearching(uint64_t hash);
// Positions marked now: none once the threads have stopped.
int SearchingMarks();

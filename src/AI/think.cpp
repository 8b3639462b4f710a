/*
 * Runs a move request from the game record to the printed answer. StartThinking checks the record
 * and starts a thread; its default body has DecideMove choose a square window, copy the stones
 * into a search board and search it while a watcher thread polls the clock. The result is a window
 * cell, which is shifted back to board coordinates, appended to the record and printed. Threads
 * meet through stopState, the limits and thinking, while managerStop is kept under stopLock so
 * that a manager's stop outlasts a single search.
 */
#include "AI/think.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

#include "AI/clock.h"
#include "AI/multi_pv.h"
#include "AI/node_search.h"
#include "AI/quick_move.h"
#include "AI/realtime.h"
#include "AI/root.h"
#include "AI/search_mode.h"
#include "AI/threads.h"
#include "AI/transposition.h"
#include "Value/pattern_cache.h"
#include "protocol/analysis.h"
#include "protocol/game_record.h"
#include "protocol/output.h"
#include "protocol/settings.h"

std::atomic<int32_t> thinking{0};
std::atomic<int32_t> stopState{kStopNone};
std::mutex stopLock;
int64_t moveStartMs = 0;
std::atomic<int32_t> hardLimitMs{0};
std::atomic<int32_t> softLimitReached{0};
int32_t searchCapMs = 0;
Window searchWindow = {0, 0, 1};

namespace {

ThreadId thinkHandle;
bool thinkThreadStarted = false;  // main thread only
void (*thinkBody)() = ThinkThread;
bool managerStop = false;  // under stopLock

void ThinkThreadEntry(void*) {
    thinkBody();
}

// Passing the soft limit only raises a flag and polling goes on; a stop or the hard limit ends the
// loop. The hard limit is read afresh at each poll, so a change takes effect during a search.
void TimeWatcher(void*) {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (stopState.load(std::memory_order_relaxed) != kStopNone) break;
        const int64_t elapsed = ClockMs() - moveStartMs;
        const int32_t limit = hardLimitMs.load(std::memory_order_relaxed);
        if (elapsed >= limit) break;
        if (elapsed >= SoftLimitMs(limit)) softLimitReached.store(1, std::memory_order_relaxed);
    }
    std::lock_guard<std::mutex> guard(stopLock);
    // Overwrites 0 or 1 alike; a later RequestStop expects 0, so its exchange fails and the 2
    // stays.
    stopState.store(kWatcherDone, std::memory_order_relaxed);
}

}  // namespace

bool NoTimeLimit() {
    return settings.turnTimeMs >= kUnlimitedTurnMs && settings.matchTimeMs >= kUnlimitedMatchMs;
}

// With a 5000 ms turn, 60000 ms left in the match and divisor 15, the budget is min(5000, 4000) -
// 100 = 3900 ms. It can go below zero when time is nearly gone, and the watcher then ends the
// search at its first poll.
int32_t TimeBudgetMs(int32_t divisor) {
    const int64_t budget =
        NoTimeLimit() ? INT32_MAX
                      : std::min<int64_t>(settings.turnTimeMs, settings.matchTimeMs / divisor) -
                            kTimeReserveMs;
    // The cap applies without a time limit too, since the budget is then INT32_MAX.
    if (searchCapMs > 0 && budget > searchCapMs) return searchCapMs;
    return static_cast<int32_t>(std::max<int64_t>(budget, INT32_MIN));
}

void RequestStop() {
    std::lock_guard<std::mutex> guard(stopLock);
    int32_t expected = kStopNone;
    stopState.compare_exchange_strong(expected, kStopRequested, std::memory_order_relaxed);
}

void RequestStopByManager() {
    std::lock_guard<std::mutex> guard(stopLock);
    managerStop = true;
    int32_t expected = kStopNone;
    stopState.compare_exchange_strong(expected, kStopRequested, std::memory_order_relaxed);
}

bool ManagerStopped() {
    std::lock_guard<std::mutex> guard(stopLock);
    return managerStop;
}

void RestartStopState() {
    std::lock_guard<std::mutex> guard(stopLock);
    // Test and store share one lock with RequestStopByManager: its stop comes either before the
    // test, which sees it, or after the store, which it then replaces with 1. Without the lock the
    // store could erase it.
    if (!managerStop) stopState.store(kStopNone, std::memory_order_relaxed);
}

void StartThinking(void (*body)()) {
    // The previous thread must be gone before thinkHandle and thinkBody are reused below.
    JoinThinkThread();
    const int32_t count = game.moveCount.load(std::memory_order_relaxed);
    bool occupied[kMaxMoves] = {};
    int32_t stones = 0;
    // Counts distinct cells, so a record that names a cell twice does not make the board look
    // fuller than it is.
    for (int32_t i = 0; i < count; ++i)
        if (!occupied[game.moves[i]]) occupied[game.moves[i]] = true, ++stones;
    if (boardSize == 0 || stones >= boardSize * boardSize) {
        Reply("ERROR No empty cell to play.\n");
        return;
    }
    if (count >= kMaxMoves) {
        Reply("ERROR The game record is full.\n");
        return;
    }

    // Raised here, before the thread exists, so that nothing read meanwhile can start a second
    // think thread; the stop state is reset here too, so that a YXSTOP sent right after the
    // move request is not lost.
    thinking.store(1, std::memory_order_relaxed);
    stopState.store(kStopNone, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> guard(stopLock);
        managerStop = false;
    }
    thinkBody = body != nullptr ? body : ThinkThread;
    // Allocates the table if there is none yet; probes use its pointer unchecked, so this has to
    // come before the thread starts.
    StartTableFill();

    if (!StartThread(thinkHandle, ThinkThreadEntry, nullptr, kThinkStackBytes)) {
        thinking.store(0, std::memory_order_relaxed);
        Reply("ERROR Cannot start the think thread.\n");
        return;
    }
    thinkThreadStarted = true;
}

void JoinThinkThread() {
    if (!thinkThreadStarted) return;
    JoinThread(thinkHandle);
    thinkThreadStarted = false;
}

// Needs at least one stone unless the window is static: with an empty record the minimum stays
// above the maximum. DecideMove answers the empty board before calling it.
Window ChooseWindow() {
    const int32_t size = boardSize;
    if (settings.staticWindow != 0) return {0, 0, size};
    int32_t minX = size, maxX = -1, minY = size, maxY = -1;
    const int32_t count = game.moveCount.load(std::memory_order_relaxed);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t x = CodeX(game.moves[i]), y = CodeY(game.moves[i]);
        minX = std::min(minX, x), maxX = std::max(maxX, x);
        minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
    int32_t x0 = std::max(minX - 4, 0), x1 = std::min(maxX + 4, size - 1);
    int32_t y0 = std::max(minY - 4, 0), y1 = std::min(maxY + 4, size - 1);
    // Square it, growing the shorter side alternately toward the low and the high end.
    for (int32_t k = 1; x1 - x0 != y1 - y0; ++k) {
        const bool odd = k % 2 == 1;
        int32_t& lo = (y1 - y0 < x1 - x0) ? y0 : x0;
        int32_t& hi = (&lo == &y0) ? y1 : x1;
        // At a board edge the other end grows instead. The shorter side cannot already span the
        // board, so one end has room and the loop ends.
        if (odd ? lo > 0 : hi >= size - 1)
            --lo;
        else
            ++hi;
    }
    return {x0, y0, x1 - x0 + 1};
}

void ThinkThread() {
    const int32_t m = DecideMove(1);
    EmitMove(CodeX(m), CodeY(m));
}

int32_t DecideMove(int32_t lines) {
    hardLimitMs.store(TimeBudgetMs(15), std::memory_order_relaxed);
    thinking.store(1, std::memory_order_relaxed);
    const int32_t count = game.moveCount.load(std::memory_order_relaxed);
    if (count == 0) {
        // The centre, or the unblocked cell nearest to it (an analysis GUI's YXBLOCK).
        const int32_t c = boardSize / 2;
        int32_t bx = c, by = c, best = INT32_MAX;
        for (int32_t y = 0; y < boardSize; ++y)
            for (int32_t x = 0; x < boardSize; ++x) {
                const int32_t d = (x - c) * (x - c) + (y - c) * (y - c);
                // The strict comparison keeps the first of equally near cells in row order; if all
                // are blocked, the centre stands.
                if (d < best && !IsBlockedMove(x, y)) bx = x, by = y, best = d;
            }
        return CellCode(bx, by);
    }

    const Window w = ChooseWindow();
    BoardRecord board = BuildSearchBoard(w);
    // Must follow BuildSearchBoard, which clears the marks and their count.
    ApplyBlockedMoves(w);
    SetReportedLines(lines);
    int32_t r = RunTimedSearch(board);
    EndLines();
    if (!IsPlayable(board, r)) r = FirstEmptyCell(board);  // never an occupied or outside cell
    // Nor a blocked one: the first free cell of the window, else of the board, unless every
    // empty cell is blocked.
    if (mainSearch.rootBlocked[CellIndex(r % w.size, r / w.size)]) {
        bool taken[kMaxSide * kMaxSide] = {};
        for (int32_t i = 0; i < count; ++i) taken[game.moves[i]] = true;
        for (int32_t y = 0; y < boardSize; ++y)
            for (int32_t x = 0; x < boardSize; ++x)
                if (!taken[CellCode(x, y)] && !IsBlockedMove(x, y)) return CellCode(x, y);
    }
    // In window {3, 2, 11}, r = 60 is column 5, row 5, so board cell (8,7).
    return CellCode(w.x0 + r % w.size, w.y0 + r / w.size);
}

// Adds to the count without resetting it, so a second call for the same board would count each
// blocked cell twice.
void ApplyBlockedMoves(const Window& w) {
    for (int32_t y = 0; y < w.size; ++y)
        for (int32_t x = 0; x < w.size; ++x)
            if (IsBlockedMove(w.x0 + x, w.y0 + y))
                mainSearch.rootBlocked[CellIndex(x, y)] = 1, ++mainSearch.rootBlockedCount;
}

BoardRecord BuildSearchBoard(const Window& w) {
    windowSize = w.size;
    searchWindow = w;
    SetRealtimeWindow(w.x0, w.y0, w.size);
    BoardRecord board{};
    std::fill(mainSearch.rootBlocked, mainSearch.rootBlocked + kCells, 0);
    mainSearch.rootBlockedCount = 0;
    InvalidatePatterns(board);
    const int32_t count = game.moveCount.load(std::memory_order_relaxed);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t m = game.moves[i];
        // Colour comes from the index alone, and the window must contain all the stones.
        board.at(CodeX(m) - w.x0, CodeY(m) - w.y0) = i % 2 == 0 ? Black : White;
    }
    board.stoneCount = count;
    return board;
}

// Leaves stopState nonzero, so a further search in the same request needs RestartStopState first.
int32_t RunTimedSearch(BoardRecord& board) {
    softLimitReached.store(0, std::memory_order_relaxed);
    moveStartMs = ClockMs();
    ThreadId watcher;
    const bool watching = StartThread(watcher, TimeWatcher, nullptr, kHelperStackBytes);
    // Without a watcher (the system refused a thread) the node limit and YXSTOP still stop the
    // search; the time limit would not, so the search stops at once instead.
    if (!watching) RequestStop();
    const int32_t r = ModeRootSearch(board);
    // Handshake: the watcher leaves at its next poll once a stop is in force, and a stop
    // never replaces its 2, so this cannot wait for a watcher that has already gone.
    RequestStop();
    // Joining keeps this watcher from writing its 2 into the state of a later search.
    if (watching) JoinThread(watcher);
    return r;
}

void EmitAnswer(const int32_t* moves, int32_t count, const char* line) {
    for (int32_t i = 0; i < count; ++i) game.moves[i] = moves[i];
    game.moveCount.store(count, std::memory_order_relaxed);
    // Lowered before the reply, so a command sent in response to it does not find the engine still
    // thinking.
    thinking.store(0, std::memory_order_release);
    Reply("%s\n", line);
}

void EmitMove(int32_t x, int32_t y) {
    const int32_t m = CellCode(x, y);
    const int32_t count = game.moveCount.load(std::memory_order_relaxed);
    game.moves[count] = m;  // StartThinking guarantees room
    game.moveCount.store(count + 1, std::memory_order_relaxed);
    thinking.store(0, std::memory_order_release);
    Reply("%d,%d\n", CodeX(m), CodeY(m));
}

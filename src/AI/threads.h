// The engine's threads, each on a stack of a size it names. Tournament managers count the memory a
// process has committed (Windows) or mapped (Linux), so a stack is reserved at its full size and
// committed only as it is used, and each size is counted in the engine's memory budget.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
using ThreadId = void*;  // the HANDLE of _beginthreadex
#else
#include <pthread.h>
using ThreadId = pthread_t;
#endif

// The think thread's stack. Its deepest recursion is the node search's path of at most 400
// plies; one ply costs under 8 KiB (measured by the stack test, which checks twice the worst path
// fits). The threat searches run at the root, outside that path, and need far less.
constexpr size_t kThinkStackBytes = size_t{8} << 20;
// The time watcher and the table filler: a loop and a system call each.
constexpr size_t kHelperStackBytes = size_t{256} << 10;
// Helper threads alive at once at most: the time watcher and the table filler (a new filler
// starts once the one before it has left), and one more for a stack the system has not yet
// taken back.
constexpr int kMaxHelperThreads = 3;

// Starts body(arg) on a new thread with a stack of `stackBytes`; false when the system refuses.
bool StartThread(ThreadId& thread, void (*body)(void*), void* arg, size_t stackBytes);
// Waits for a thread from StartThread to end and releases it.
void JoinThread(ThreadId thread);
// The same, for a thread that nobody joins.
bool StartDetachedThread(void (*body)(void*), void* arg, size_t stackBytes);

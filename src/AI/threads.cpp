#include "AI/threads.h"

#include <new>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <process.h>
#include <windows.h>
#endif

namespace {

struct Start {
    void (*body)(void*);
    void* arg;
};

#if defined(_WIN32)
unsigned __stdcall Entry(void* p) {
#else
void* Entry(void* p) {
#endif
    const Start start = *static_cast<Start*>(p);
    delete static_cast<Start*>(p);
    start.body(start.arg);
    return 0;
}

}  // namespace

bool StartThread(ThreadId& thread, void (*body)(void*), void* arg, size_t stackBytes) {
    Start* start = new (std::nothrow) Start{body, arg};
    if (start == nullptr) return false;
#if defined(_WIN32)
    // A stack size given to CreateThread is committed at once, unless it is a reservation.
    const uintptr_t h = _beginthreadex(nullptr, static_cast<unsigned>(stackBytes), Entry, start,
                                       STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (h != 0) {
        thread = reinterpret_cast<void*>(h);
        return true;
    }
#else
    pthread_attr_t attr;
    bool started = false;
    if (pthread_attr_init(&attr) == 0) {
        started = pthread_attr_setstacksize(&attr, stackBytes) == 0 &&
                  pthread_create(&thread, &attr, Entry, start) == 0;
        pthread_attr_destroy(&attr);
    }
    if (started) return true;
#endif
    delete start;
    return false;
}

void JoinThread(ThreadId thread) {
#if defined(_WIN32)
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
#else
    pthread_join(thread, nullptr);
#endif
}

bool StartDetachedThread(void (*body)(void*), void* arg, size_t stackBytes) {
    ThreadId thread;
    if (!StartThread(thread, body, arg, stackBytes)) return false;
#if defined(_WIN32)
    CloseHandle(thread);
#else
    pthread_detach(thread);
#endif
    return true;
}

#include <iostream>

#include "protocol/command_loop.h"
#include "protocol/settings.h"
#include "threat/vct.h"

// The plus build starts in plus mode: tournaments cannot send custom INFO keys.
#ifndef QUILLMOOR_PLUS_DEFAULT
#define QUILLMOOR_PLUS_DEFAULT 0
#endif

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#endif

int main() {
#ifdef _WIN32
    // Text mode would end the input at a Ctrl-Z byte and fold CRLF; the command loop takes the
    // bytes as they come, as on Linux, and strips CR itself. Standard output stays in text mode
    // so that replies end in CRLF as Windows managers expect.
    _setmode(_fileno(stdin), _O_BINARY);
#endif
#if defined(__GLIBC__)
    // glibc gives every thread that allocates an arena of its own, 64 MiB of address space each,
    // which managers that read the virtual size would count. The engine allocates nothing per
    // node: one arena serves all its threads.
    mallopt(M_ARENA_MAX, 1);
    // A fixed threshold: glibc would otherwise raise it when a large block is freed, and the
    // next one (the plus mode's memo after INFO plus 0 and 1) would stay in the heap when freed.
    mallopt(M_MMAP_THRESHOLD, 256 << 10);
#endif
    settings.plus = QUILLMOOR_PLUS_DEFAULT;
    if (settings.plus) PrepareVctMemo();
    return CommandLoop(std::cin);
}

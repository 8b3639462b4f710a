#include <iostream>

#include "protocol/command_loop.h"
#include "protocol/settings.h"

// The plus build starts in plus mode: tournaments cannot send custom INFO keys.
#ifndef QUILLMOOR_PLUS_DEFAULT
#define QUILLMOOR_PLUS_DEFAULT 0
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
    settings.plus = QUILLMOOR_PLUS_DEFAULT;
    return CommandLoop(std::cin);
}

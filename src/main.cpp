#include <iostream>

#include "protocol/command_loop.h"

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
    return CommandLoop(std::cin);
}

// Every reply is one formatted write to standard output followed at once by a flush, so lines
// from the command loop and the think thread never interleave and never wait in a buffer.
#pragma once

#include <cstdio>

// Where replies go: standard output, or elsewhere for programs that embed the engine.
extern std::FILE* replyStream;

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void Reply(const char* format, ...);

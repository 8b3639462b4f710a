/*
 * Formats a reply into replyStream, adding no newline, and flushes it before returning.
 */
#include "protocol/output.h"

#include <cstdarg>
#include <cstdio>

std::FILE* replyStream = stdout;

void Reply(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(replyStream, format, args);
    va_end(args);
    std::fflush(replyStream);
}

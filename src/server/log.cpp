#include "server/log.h"

#include <cstdarg>
#include <cstdio>

void serverLog(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vfprintf(stdout, fmt, args);
    va_end(args);
    fputc('\n', stdout);
    // Whoever watches the log (a terminal, a test through a pipe) sees each line as it happens.
    fflush(stdout);
}

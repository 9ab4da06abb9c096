#include "server/log.h"

#include <cstdarg>
#include <cstdio>

static bool log_enabled = true;

void serverLogSetEnabled(bool enabled) {
    log_enabled = enabled;
}

void serverLog(const char *fmt, ...) {
    if (!log_enabled) return;
    va_list args;
    va_start(args, fmt);
    vfprintf(stdout, fmt, args);
    va_end(args);
    fputc('\n', stdout);
    // Whoever watches the log (a terminal, a test through a pipe) sees each line as it happens.
    fflush(stdout);
}

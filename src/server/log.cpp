#include "server/log.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>

// Lines of one format (one kind of event) written per second at most; the rest are counted and
// summed up in one line, so that a client cannot flood the log.
constexpr unsigned LOG_LINES_PER_SECOND = 200;
constexpr unsigned LOG_KINDS = 64;

struct LogKind {
    const char *fmt;
    long long second;
    unsigned written;
    unsigned leftOut;
};

static bool log_enabled = true;
static std::mutex log_mutex;
static void (*log_schedule)(void *) = nullptr;
static void *log_schedule_ctx = nullptr;
static bool log_flush_asked = false;
static LogKind log_kinds[LOG_KINDS];

void serverLogSetEnabled(bool enabled) {
    log_enabled = enabled;
}

void serverLogSetFlushScheduler(void (*schedule)(void *ctx), void *ctx) {
    std::lock_guard<std::mutex> lock(log_mutex);
    log_schedule = schedule;
    log_schedule_ctx = ctx;
    log_flush_asked = false;
    fflush(stdout);
}

void serverLogFlush() {
    std::lock_guard<std::mutex> lock(log_mutex);
    log_flush_asked = false;
    fflush(stdout);
}

static void writeLine(const char *fmt, va_list args) {
    vfprintf(stdout, fmt, args);
    fputc('\n', stdout);
    // Whoever watches the log (a terminal, a test through a pipe) sees each line as it happens,
    // or at the end of the turn that wrote it.
    if (!log_schedule) {
        fflush(stdout);
    } else if (!log_flush_asked) {
        log_flush_asked = true;
        log_schedule(log_schedule_ctx);
    }
}

// False when the line is one too many of its kind this second.
static bool admitLine(const char *fmt) {
    long long second =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    LogKind *kind = nullptr;
    for (LogKind &k : log_kinds) {
        if (k.fmt == fmt || !k.fmt) {
            kind = &k;
            break;
        }
    }
    if (!kind) return true; // more kinds than slots: never silence what cannot be counted
    if (!kind->fmt || kind->second != second) {
        if (kind->leftOut)
            fprintf(stdout, "(%u more lines like \"%s\" left out)\n", kind->leftOut, kind->fmt);
        *kind = LogKind{fmt, second, 0, 0};
    }
    if (kind->written >= LOG_LINES_PER_SECOND) {
        kind->leftOut++;
        return false;
    }
    kind->written++;
    return true;
}

void serverLog(const char *fmt, ...) {
    if (!log_enabled) return;
    std::lock_guard<std::mutex> lock(log_mutex);
    if (!admitLine(fmt)) return;
    va_list args;
    va_start(args, fmt);
    writeLine(fmt, args);
    va_end(args);
}

#include "server/log.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

// Lines of one format written per second at most, and formats counted apart.
constexpr unsigned LOG_LINES_PER_SECOND = 200;
constexpr unsigned LOG_KINDS = 64;
// Lines of one kind from one address per window, and the addresses and kinds remembered in it.
constexpr unsigned LOG_LINES_PER_ADDRESS = 20;
constexpr double LOG_ADDRESS_WINDOW = 60.0;
constexpr size_t LOG_ADDRESS_KEYS = 4096;
constexpr int LOG_LINE_MAX = 1024;
// A summary due while the byte budget is spent waits for it, but never longer than this.
constexpr double LOG_SUMMARY_LONGEST = 60.0;

// Bytes that may be written now: refilled at a steady rate, up to its capacity.
struct LogBudget {
    double capacity, perSecond;
    double bytes, at;
};
// Lines caused by clients: at most about 64 KiB for a flood of any size, 1.4 MB a day. Every line,
// summaries too: 1 MiB at once and 7.8 MB a day; with at most one summary a minute past that, a
// day's log stays under 10 MB.
static LogBudget log_clients = {64 << 10, 16.0, 64 << 10, 0.0};
static LogBudget log_total = {1 << 20, 90.0, 1 << 20, 0.0};

struct LogKind {
    const char *fmt;
    long long second;
    unsigned written;
};

// What was left out since the last summary.
struct LogLeftOut {
    unsigned long long fromClients, other;
    std::unordered_set<std::string> addresses; // at most LOG_ADDRESS_KEYS
    double since;                              // when the first was left out; 0: nothing
};

static bool log_enabled = true;
static void (*log_tap)(void *, const char *) = nullptr;
static void *log_tap_ctx = nullptr;
static std::mutex log_mutex;
static void (*log_schedule)(void *) = nullptr;
static void *log_schedule_ctx = nullptr;
static bool log_flush_asked = false;
static LogKind log_kinds[LOG_KINDS];
static std::unordered_map<std::string, unsigned> log_by_address;
static double log_window_start = 0.0;
static double log_summary_interval = 60.0;
static LogLeftOut log_left_out;

static double _nowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void serverLogSetEnabled(bool enabled) {
    log_enabled = enabled;
}

void serverLogSetTap(void (*tap)(void *ctx, const char *line), void *ctx) {
    std::lock_guard<std::mutex> lock(log_mutex);
    log_tap = tap;
    log_tap_ctx = ctx;
}

void serverLogSetSummaryInterval(double seconds) {
    std::lock_guard<std::mutex> lock(log_mutex);
    log_summary_interval = seconds;
}

void serverLogSetFlushScheduler(void (*schedule)(void *ctx), void *ctx) {
    std::lock_guard<std::mutex> lock(log_mutex);
    log_schedule = schedule;
    log_schedule_ctx = ctx;
    log_flush_asked = false;
    fflush(stderr);
}

void serverLogFlush() {
    std::lock_guard<std::mutex> lock(log_mutex);
    log_flush_asked = false;
    fflush(stderr);
}

enum LogLevel : unsigned { LOG_INFO, LOG_WARNING, LOG_ERROR };
struct LogLevelInfo {
    const char *journal, *plain;
};
// syslog's priorities 6, 4 and 3, which the journal reads from the start of a line.
static const LogLevelInfo LOG_LEVELS[] = {{"<6>", ""}, {"<4>", "warning: "}, {"<3>", "error: "}};

// Whether standard error is the journal's stream ($JOURNAL_STREAM names its device and inode).
static bool _toJournal() {
    static const bool journal = [] {
        const char *stream = getenv("JOURNAL_STREAM");
        struct stat st;
        unsigned long long dev = 0, ino = 0;
        return stream && sscanf(stream, "%llu:%llu", &dev, &ino) == 2 && fstat(STDERR_FILENO, &st) == 0 &&
               (unsigned long long)st.st_dev == dev && (unsigned long long)st.st_ino == ino;
    }();
    return journal;
}

static void _writeLine(const char *line, int length, LogLevel level = LOG_INFO) {
    fputs(_toJournal() ? LOG_LEVELS[level].journal : LOG_LEVELS[level].plain, stderr);
    fwrite(line, 1, (size_t)length, stderr);
    fputc('\n', stderr);
    // Whoever watches the log (a terminal, a test through a pipe) sees each line as it happens,
    // or at the end of the turn that wrote it.
    if (!log_schedule) {
        fflush(stderr);
    } else if (!log_flush_asked) {
        log_flush_asked = true;
        log_schedule(log_schedule_ctx);
    }
}

static void _refill(LogBudget *b, double now) {
    b->bytes = std::min(b->capacity, b->bytes + (now - b->at) * b->perSecond);
    b->at = now;
}

// Takes the line's bytes from every budget given, or from none when one lacks them.
static bool _spend(std::initializer_list<LogBudget *> budgets, int length, double now) {
    for (LogBudget *b : budgets) {
        _refill(b, now);
        if (b->bytes < length + 1) return false;
    }
    for (LogBudget *b : budgets)
        b->bytes -= length + 1;
    return true;
}

static std::string _withCommas(unsigned long long n) {
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); i++) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

static void _summarize(double now, bool force) {
    LogLeftOut *l = &log_left_out;
    if (l->since == 0.0) return;
    _refill(&log_total, now);
    double due =
        log_total.bytes > 0.0 ? log_summary_interval : std::max(log_summary_interval, LOG_SUMMARY_LONGEST);
    if (!force && now - l->since < due) return;
    char line[LOG_LINE_MAX];
    double span = now - l->since;
    // Charged to the budget but always written: at most one or two lines per interval.
    if (l->fromClients) {
        int n = snprintf(line, sizeof(line),
                         "%s lines on refused frames and connections from %zu%s address%s suppressed in "
                         "the last %.1f s",
                         _withCommas(l->fromClients).c_str(), l->addresses.size(),
                         l->addresses.size() >= LOG_ADDRESS_KEYS ? " or more" : "",
                         l->addresses.size() == 1 ? "" : "es", span);
        log_total.bytes -= n + 1;
        _writeLine(line, n);
    }
    if (l->other) {
        int n = snprintf(line, sizeof(line),
                         "%s other lines suppressed in the last %.1f s (more than %u a second of a kind, "
                         "or past the log's daily budget)",
                         _withCommas(l->other).c_str(), span, LOG_LINES_PER_SECOND);
        log_total.bytes -= n + 1;
        _writeLine(line, n);
    }
    l->fromClients = l->other = 0;
    l->addresses.clear();
    l->since = 0.0;
}

static void _leaveOut(const char *address, double now) {
    LogLeftOut *l = &log_left_out;
    if (l->since == 0.0) l->since = now;
    if (!address) {
        l->other++;
        return;
    }
    l->fromClients++;
    if (l->addresses.size() < LOG_ADDRESS_KEYS) l->addresses.insert(address);
}

void serverLogSummarize(bool now) {
    if (!log_enabled) return;
    std::lock_guard<std::mutex> lock(log_mutex);
    _summarize(_nowSeconds(), now);
}

// False when the line is one too many of its format this second.
static bool _admitFormat(const char *fmt, double now) {
    long long second = (long long)now;
    for (LogKind &k : log_kinds) {
        if (k.fmt && k.fmt != fmt) continue;
        if (!k.fmt || k.second != second) k = LogKind{fmt, second, 0};
        return k.written++ < LOG_LINES_PER_SECOND;
    }
    return true; // more formats than slots: never silence what cannot be counted
}

// False when the address has had its share of lines of this kind in the window.
static bool _admitFrom(const char *address, const void *kind, double now) {
    if (now - log_window_start >= LOG_ADDRESS_WINDOW) {
        log_by_address.clear();
        log_window_start = now;
    }
    std::string key = std::string(address) + '\0' + std::to_string((unsigned long long)(uintptr_t)kind);
    auto it = log_by_address.find(key);
    if (it == log_by_address.end()) {
        if (log_by_address.size() >= LOG_ADDRESS_KEYS) return false;
        it = log_by_address.emplace(key, 0).first;
    }
    return it->second++ < LOG_LINES_PER_ADDRESS;
}

static void _logLine(const char *address, const void *kind, const char *fmt, va_list args, LogLevel level) {
    std::lock_guard<std::mutex> lock(log_mutex);
    char line[LOG_LINE_MAX];
    if (log_tap) {
        vsnprintf(line, sizeof(line), fmt, args);
        log_tap(log_tap_ctx, line);
        return;
    }
    double now = _nowSeconds();
    _summarize(now, false);
    bool admitted = address ? _admitFrom(address, kind, now) : _admitFormat(fmt, now);
    int n = admitted ? vsnprintf(line, sizeof(line), fmt, args) : 0;
    n = std::clamp(n, 0, LOG_LINE_MAX - 1);
    if (admitted && (address ? _spend({&log_clients, &log_total}, n, now) : _spend({&log_total}, n, now)))
        _writeLine(line, n, level);
    else
        _leaveOut(address, now);
}

// The body of each entry point: its arguments to _logLine at its level.
#define LOG_ARGUMENTS(address, kind, level)                                                                  \
    do {                                                                                                     \
        if (!log_enabled) return;                                                                            \
        va_list args;                                                                                        \
        va_start(args, fmt);                                                                                 \
        _logLine(address, kind, fmt, args, level);                                                           \
        va_end(args);                                                                                        \
    } while (0)

void serverLog(const char *fmt, ...) {
    LOG_ARGUMENTS(nullptr, nullptr, LOG_INFO);
}

void serverLogWarning(const char *fmt, ...) {
    LOG_ARGUMENTS(nullptr, nullptr, LOG_WARNING);
}

void serverLogError(const char *fmt, ...) {
    LOG_ARGUMENTS(nullptr, nullptr, LOG_ERROR);
}

void serverLogFrom(const char *address, const void *kind, const char *fmt, ...) {
    LOG_ARGUMENTS(address, kind, LOG_INFO);
}

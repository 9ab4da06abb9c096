// Plain log lines on standard error, which the journal keeps when systemd runs the server. Never
// pass a password or a hash. Warnings and errors say so at the start of their line (for the
// journal: as its level prefix).
//
// The log is bounded whatever clients do: lines of one format past a rate, lines a client's
// doing causes past a few per address, and every line past a byte budget that keeps a day's log
// under 10 MB are left out, counted, and summed up in one line per summary interval.
#pragma once

void serverLog(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void serverLogWarning(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void serverLogError(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// A line about what the client at `address` sent or did that was refused or ignored, or about a
// connection that has not logged in. The first few of each `kind` (its reason, or its format)
// from each address are written; the rest are counted in the summary.
void serverLogFrom(const char *address, const void *kind, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
// Off for runs that would drown in lines (fuzzing); on by default.
void serverLogSetEnabled(bool enabled);
// While set, every line goes to `tap` instead of standard error, none left out: for tests that run
// the rules in their own process and read what they log. The limits guard a host's log, not this.
void serverLogSetTap(void (*tap)(void *ctx, const char *line), void *ctx);
// Seconds from the first line left out to the summary of what was left out (default 60).
void serverLogSetSummaryInterval(double seconds);
// Writes the summary once its interval is over (`now`: at once); call it often.
void serverLogSummarize(bool now);
// Lines are flushed at once unless a scheduler is set: then the first line after a flush asks it
// (from any thread) to have serverLogFlush called soon, so that a busy turn costs one write.
void serverLogSetFlushScheduler(void (*schedule)(void *ctx), void *ctx);
void serverLogFlush();

// Plain log lines on standard output. Never pass a password or a hash.
#pragma once

void serverLog(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Off for runs that would drown in lines (fuzzing); on by default.
void serverLogSetEnabled(bool enabled);
// Lines are flushed at once unless a scheduler is set: then the first line after a flush asks it
// (from any thread) to have serverLogFlush called soon, so that a busy turn costs one write.
void serverLogSetFlushScheduler(void (*schedule)(void *ctx), void *ctx);
void serverLogFlush();

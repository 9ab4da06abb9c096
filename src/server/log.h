// Plain log lines on standard output. Never pass a password or a hash.
#pragma once

void serverLog(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Off for runs that would drown in lines (fuzzing); on by default.
void serverLogSetEnabled(bool enabled);

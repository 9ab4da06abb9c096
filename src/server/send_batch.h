// Sends to many sockets in one call into the kernel. After a commit every subscriber's share of
// it goes out together; on a machine where each system call is dear (page-table isolation on a
// virtual machine) the calls were most of what reaching the last of many subscribers cost.
// Where io_uring cannot be had (an old kernel, a sandbox that forbids it) the same sends go out
// one call each, with the same results.
#pragma once
#include "base/base.h"

#include <cstddef>

struct SendItem {
    int fd;
    const u8 *data;
    size_t length;
};

struct SendBatcher {
    void *ring = nullptr; // the io_uring, or null: one send() per item
    u32 entries = 0;
};

// False when sends will go one call each; `why` then says what refused the ring. The batcher is
// used only by the thread that made it.
bool sendBatcherInit(SendBatcher *b, u32 entries, const char **why);
void sendBatcherClose(SendBatcher *b);
// Sends each item without waiting. results[i]: the bytes its socket took, or -errno (-EAGAIN:
// it took none). Never blocks: every send is made non-blocking, so each completes in the call.
void sendBatcherRun(SendBatcher *b, const SendItem *items, u32 count, i64 *results);

#include "server/send_batch.h"

#include <liburing.h>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>

// MSG_DONTWAIT also tells io_uring to complete a send that would block with -EAGAIN instead of
// waiting for room, which is what lets a batch be reaped before the call returns.
constexpr int SEND_FLAGS = MSG_DONTWAIT | MSG_NOSIGNAL;

bool sendBatcherInit(SendBatcher *b, u32 entries, const char **why) {
    *b = SendBatcher{};
    io_uring *ring = new io_uring;
    // Only this thread submits, and completions are reaped at once: ask for the cheapest setup
    // the kernel has, then for a plain one.
    int r = io_uring_queue_init(entries, ring, IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_COOP_TASKRUN);
    if (r == -EINVAL) r = io_uring_queue_init(entries, ring, 0);
    if (r < 0) {
        delete ring;
        *why = strerror(-r);
        return false;
    }
    b->ring = ring;
    b->entries = entries;
    return true;
}

void sendBatcherClose(SendBatcher *b) {
    if (b->ring) {
        io_uring_queue_exit((io_uring *)b->ring);
        delete (io_uring *)b->ring;
    }
    *b = SendBatcher{};
}

static void _sendEach(const SendItem *items, u32 count, i64 *results) {
    for (u32 i = 0; i < count; i++) {
        ssize_t n = send(items[i].fd, items[i].data, items[i].length, SEND_FLAGS);
        results[i] = n >= 0 ? (i64)n : -(i64)errno;
    }
}

// Submits up to the ring's size and takes every completion; *submitted says how many it took.
// False when the ring is not to be used again: it refused some sends (those were not made, and
// closing the ring discards them), or a completion could not be read (one left behind would be
// taken for a later batch's).
static bool _sendRound(io_uring *ring, const SendItem *items, u32 count, i64 *results, u32 *submitted) {
    for (u32 i = 0; i < count; i++) {
        io_uring_sqe *sqe = io_uring_get_sqe(ring);
        io_uring_prep_send(sqe, items[i].fd, items[i].data, items[i].length, SEND_FLAGS);
        io_uring_sqe_set_data64(sqe, i);
        results[i] = -EIO;
    }
    // Submitting does not wait: each send completes within it, and a wait interrupted by a signal
    // could not tell whether its sends were made.
    int taken = io_uring_submit(ring);
    *submitted = taken > 0 ? (u32)taken : 0;
    // A completion that cannot be read leaves its send unknown: -EIO closes that connection
    // rather than risk sending its bytes twice.
    for (u32 reaped = 0; reaped < *submitted;) {
        io_uring_cqe *cqe;
        int r = io_uring_wait_cqe(ring, &cqe);
        if (r == -EINTR) continue;
        if (r < 0) return false;
        results[io_uring_cqe_get_data64(cqe)] = cqe->res;
        io_uring_cqe_seen(ring, cqe);
        reaped++;
    }
    return *submitted == count;
}

void sendBatcherRun(SendBatcher *b, const SendItem *items, u32 count, i64 *results) {
    while (count > 0) {
        u32 n = b->ring && count > b->entries ? b->entries : count;
        u32 done = 0;
        if (b->ring && !_sendRound((io_uring *)b->ring, items, n, results, &done)) sendBatcherClose(b);
        if (done < n) _sendEach(items + done, n - done, results + done);
        items += n;
        results += n;
        count -= n;
    }
}

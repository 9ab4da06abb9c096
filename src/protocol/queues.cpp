/*
 * Implements the two bounded rings between the GUI thread and the network threads. On the outgoing
 * ring, command builders push under the mutex and block on `notFull`; the send thread pops and
 * blocks on `notEmpty`, and it clears the arena that holds long payloads each time it finds the
 * ring empty. On the receive ring, the receive thread takes a slot with psmQueueSlot, decodes into
 * it, counts it with psmQueueFilled and hands batches over with psmQueuePublish. The GUI thread
 * either reads published messages in place and then releases them, or copies them out with the pop
 * functions. Capacities are powers of two, so each index advance is an add and a mask.
 */
#include "protocol/queues.h"

#include <cstring>
#include <new>

OutgoingMessageQueue *newOutgoingMessageQueue(Arena *arena) {
    void *memory = arenaAllocZero(arena, sizeof(OutgoingMessageQueue));
    // Placement new runs the constructors of the mutex and conditions in memory the caller's arena
    // owns; the queue itself is never freed.
    OutgoingMessageQueue *queue = new (memory) OutgoingMessageQueue();
    arenaInit(&queue->arena);
    return queue;
}

PSMThreadQueue *newPSMThreadQueue(Arena *arena) {
    void *memory = arenaAllocZero(arena, sizeof(PSMThreadQueue));
    PSMThreadQueue *queue = new (memory) PSMThreadQueue();
    u64 bytes = (u64)RECV_QUEUE_CAPACITY * sizeof(ParsedServerMessage);
    arenaInitSized(&queue->arena, bytes);
    queue->items = (ParsedServerMessage *)arenaAlloc(&queue->arena, bytes);
    // Every slot is written once here, so the first burst of messages does not pay for the first
    // touch of each page.
    memset((void *)queue->items, 0, bytes);
    return queue;
}

// Caller holds the mutex and has waited for room.
static void _outgoingMessageQueueAppend(OutgoingMessageQueue *queue, const OutgoingMessage *message) {
    queue->items[queue->tail] = *message;
    // The mask wraps the index: a tail of 15 becomes (15 + 1) & 15 = 0.
    queue->tail = (queue->tail + 1) & SEND_QUEUE_INDEX_MASK;
    queue->count += 1;
    signalCond(&queue->notEmpty);
}

void outgoingMessageQueuePush(OutgoingMessageQueue *queue, OutgoingMessage *message) {
    lockMutex(&queue->mutex);
    // The loop waits again after a wakeup that finds the ring still full.
    while (queue->count == (i32)SEND_QUEUE_CAPACITY)
        waitForCondSignal(&queue->notFull, &queue->mutex);
    _outgoingMessageQueueAppend(queue, message);
    unlockMutex(&queue->mutex);
}

void outgoingMessageQueuePushExternal(OutgoingMessageQueue *queue, OutgoingMessage *message,
                                      const u8 *payload) {
    lockMutex(&queue->mutex);
    // Wait before taking the buffer: waiting lets the send thread drain and reset the arena.
    while (queue->count == (i32)SEND_QUEUE_CAPACITY)
        waitForCondSignal(&queue->notFull, &queue->mutex);
    // A zero-length payload still asks for one byte; memcpy then copies nothing.
    u8 *buffer = (u8 *)arenaAllocZero(&queue->arena, message->length ? message->length : 1);
    memcpy(buffer, payload, message->length);
    message->external = buffer;
    _outgoingMessageQueueAppend(queue, message);
    unlockMutex(&queue->mutex);
}

void outgoingMessageQueuePop(OutgoingMessageQueue *queue, OutgoingMessage *out) {
    lockMutex(&queue->mutex);
    // The clear also runs after each wakeup that finds the ring still empty. This is harmless,
    // because only queued messages own buffers and there are none.
    while (queue->count == 0) {
        // Every popped payload has been sent by now: the send thread is the only popper.
        arenaClear(&queue->arena);
        waitForCondSignal(&queue->notEmpty, &queue->mutex);
    }
    *out = queue->items[queue->head];
    // A Login's password must not outlive its sending in a slot that waits to be reused.
    memset(&queue->items[queue->head], 0, sizeof(queue->items[queue->head]));
    queue->head = (queue->head + 1) & SEND_QUEUE_INDEX_MASK;
    queue->count -= 1;
    signalCond(&queue->notFull);
    unlockMutex(&queue->mutex);
}

// Caller holds the mutex.
static void _psmQueuePublishHeld(PSMThreadQueue *queue) {
    // With nothing filled there is nothing to hand over, and no waiter is woken.
    if (queue->filled == 0) return;
    // The tail jumps over the whole batch: a tail of 65534 with 5 filled gives (65539) & 65535 =
    // 3.
    queue->tail = (queue->tail + queue->filled) & RECV_QUEUE_INDEX_MASK;
    queue->count += (i32)queue->filled;
    queue->filled = 0;
    signalCond(&queue->notEmpty);
}

ParsedServerMessage *psmQueueSlot(PSMThreadQueue *queue) {
    // The mutex is taken only when the producer starts a batch or has used up its room. In
    // between, slots are given out without locking, because `filled` and `room` belong to the
    // producer alone.
    if (queue->room == 0 || queue->filled == 0) {
        lockMutex(&queue->mutex);
        // Emptied: the next burst starts from the first slot, likely still in the cache. With
        // nothing published the GUI thread holds no slot.
        if (queue->filled == 0 && queue->count == 0) queue->head = queue->tail = 0;
        // Filled slots are published before waiting. Otherwise the GUI thread could never release
        // them, and the wait would never end.
        while (queue->count + queue->filled == RECV_QUEUE_CAPACITY) {
            _psmQueuePublishHeld(queue);
            waitForCondSignal(&queue->notFull, &queue->mutex);
        }
        // For example, with 60000 published and 5 filled, the room is 65536 − 60000 − 5 = 5531.
        queue->room = RECV_QUEUE_CAPACITY - (u32)queue->count - queue->filled;
        unlockMutex(&queue->mutex);
    }
    return &queue->items[(queue->tail + queue->filled) & RECV_QUEUE_INDEX_MASK];
}

void psmQueueFilled(PSMThreadQueue *queue) {
    // A fatal error here means psmQueueFilled was called more times than psmQueueSlot handed out
    // room.
    if (queue->room == 0) fatal("psmQueueFilled: no slot was taken");
    queue->filled += 1;
    queue->room -= 1;
}

void psmQueuePublish(PSMThreadQueue *queue) {
    if (queue->filled == 0) return;
    lockMutex(&queue->mutex);
    _psmQueuePublishHeld(queue);
    unlockMutex(&queue->mutex);
}

// The message is copied into the next free slot and published alone under its own lock.
void psmThreadSafeQueuePush(PSMThreadQueue *queue, ParsedServerMessage *message) {
    *psmQueueSlot(queue) = *message;
    psmQueueFilled(queue);
    psmQueuePublish(queue);
}

// Caller holds the mutex.
static u32 _psmQueuePeekHeld(PSMThreadQueue *queue, ParsedServerMessage **first) {
    *first = &queue->items[queue->head];
    // Only the contiguous run is returned: with head 65530 and count 10, this gives 6. The 4
    // messages at index 0 come from the next peek, after a release.
    u32 toEnd = RECV_QUEUE_CAPACITY - queue->head;
    return (u32)queue->count < toEnd ? (u32)queue->count : toEnd;
}

u32 psmQueuePeek(PSMThreadQueue *queue, ParsedServerMessage **first) {
    lockMutex(&queue->mutex);
    u32 n = _psmQueuePeekHeld(queue, first);
    unlockMutex(&queue->mutex);
    return n;
}

u32 psmQueueWaitPeek(PSMThreadQueue *queue, std::chrono::steady_clock::time_point until,
                     ParsedServerMessage **first) {
    // The predicate covers spurious wakeups. On timeout with the ring still empty, count is 0 and
    // so is the result.
    std::unique_lock<std::mutex> lock(queue->mutex.m);
    queue->notEmpty.cv.wait_until(lock, until, [queue] { return queue->count > 0; });
    return _psmQueuePeekHeld(queue, first);
}

void psmQueueRelease(PSMThreadQueue *queue, u32 n) {
    if (n == 0) return;
    lockMutex(&queue->mutex);
    // Releasing more than is published is a fatal error rather than a wrap of `count` below zero.
    if (n > (u32)queue->count) fatal("psmQueueRelease: %u of %d", n, queue->count);
    queue->head = (queue->head + n) & RECV_QUEUE_INDEX_MASK;
    queue->count -= (i32)n;
    signalCond(&queue->notFull);
    unlockMutex(&queue->mutex);
}

ParsedServerMessage *psmThreadSafeNonblockingQueuePop(PSMThreadQueue *queue, ParsedServerMessage *out) {
    ParsedServerMessage *slot = nullptr;
    // The single pop is the many-pop with a limit of one; the slot is returned only when a message
    // was taken.
    return psmThreadSafeNonblockingQueuePopMany(queue, out, 1, &slot) ? slot : nullptr;
}

u32 psmThreadSafeNonblockingQueuePopMany(PSMThreadQueue *queue, ParsedServerMessage *out, u32 max,
                                         ParsedServerMessage **firstSlot) {
    u32 taken = 0;
    lockMutex(&queue->mutex);
    for (; taken < max && queue->count > 0; taken++) {
        // *firstSlot is left untouched when nothing is taken.
        if (taken == 0 && firstSlot) *firstSlot = &queue->items[queue->head];
        out[taken] = queue->items[queue->head];
        queue->head = (queue->head + 1) & RECV_QUEUE_INDEX_MASK;
        queue->count -= 1;
    }
    // One signal covers all the slots freed under this hold of the mutex.
    if (taken) signalCond(&queue->notFull);
    unlockMutex(&queue->mutex);
    return taken;
}

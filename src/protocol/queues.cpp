#include "protocol/queues.h"

#include <cstring>
#include <new>

OutgoingMessageQueue *newOutgoingMessageQueue(Arena *arena) {
    void *memory = arenaAllocZero(arena, sizeof(OutgoingMessageQueue));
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
    return queue;
}

// Caller holds the mutex and has waited for room.
static void _outgoingMessageQueueAppend(OutgoingMessageQueue *queue, const OutgoingMessage *message) {
    queue->items[queue->tail] = *message;
    queue->tail = (queue->tail + 1) & SEND_QUEUE_INDEX_MASK;
    queue->count += 1;
    signalCond(&queue->notEmpty);
}

void outgoingMessageQueuePush(OutgoingMessageQueue *queue, OutgoingMessage *message) {
    lockMutex(&queue->mutex);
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
    u8 *buffer = (u8 *)arenaAllocZero(&queue->arena, message->length ? message->length : 1);
    memcpy(buffer, payload, message->length);
    message->external = buffer;
    _outgoingMessageQueueAppend(queue, message);
    unlockMutex(&queue->mutex);
}

void outgoingMessageQueuePop(OutgoingMessageQueue *queue, OutgoingMessage *out) {
    lockMutex(&queue->mutex);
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

void psmThreadSafeQueuePush(PSMThreadQueue *queue, ParsedServerMessage *message) {
    lockMutex(&queue->mutex);
    while (queue->count == (i32)RECV_QUEUE_CAPACITY)
        waitForCondSignal(&queue->notFull, &queue->mutex);
    queue->items[queue->tail] = *message;
    queue->tail = (queue->tail + 1) & RECV_QUEUE_INDEX_MASK;
    queue->count += 1;
    signalCond(&queue->notEmpty);
    unlockMutex(&queue->mutex);
}

// Caller holds the mutex; the queue is not empty.
static void _psmQueueTake(PSMThreadQueue *queue, ParsedServerMessage *out) {
    *out = queue->items[queue->head];
    queue->head = (queue->head + 1) & RECV_QUEUE_INDEX_MASK;
    queue->count -= 1;
    // Emptied: the next burst starts from the first slot, whose pages are in use already.
    if (queue->count == 0) queue->head = queue->tail = 0;
}

ParsedServerMessage *psmThreadSafeNonblockingQueuePop(PSMThreadQueue *queue, ParsedServerMessage *out) {
    ParsedServerMessage *slot = nullptr;
    lockMutex(&queue->mutex);
    if (queue->count > 0) {
        slot = &queue->items[queue->head];
        _psmQueueTake(queue, out);
        signalCond(&queue->notFull);
    }
    unlockMutex(&queue->mutex);
    return slot;
}

u32 psmThreadSafeNonblockingQueuePopMany(PSMThreadQueue *queue, ParsedServerMessage *out, u32 max) {
    u32 taken = 0;
    lockMutex(&queue->mutex);
    for (; taken < max && queue->count > 0; taken++)
        _psmQueueTake(queue, &out[taken]);
    if (taken) signalCond(&queue->notFull);
    unlockMutex(&queue->mutex);
    return taken;
}

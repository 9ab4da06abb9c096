// The two bounded queues between the GUI thread and the network threads. Producers block while a
// queue is full; each queue has its own mutex and no code holds two queue mutexes at once.
#pragma once

#include "net/net.h"
#include "protocol/wire.h"

#include <chrono>

// Capacities are powers of two: ring indices wrap with a mask.
constexpr u32 SEND_QUEUE_CAPACITY = 16;
constexpr u32 SEND_QUEUE_INDEX_MASK = SEND_QUEUE_CAPACITY - 1;
// Room for what a world's opening brings while the GUI thread draws a frame (a world of 50,000
// things and more), so that the receive thread reads on meanwhile. Its slots are touched when the
// queue is made: the GUI thread applies while messages arrive, so the queue seldom runs empty
// during a burst and its place in the ring moves on through every slot; a first touch of each in
// the first world opened cost more than decoding that world.
constexpr u32 RECV_QUEUE_CAPACITY = 65536;
constexpr u32 RECV_QUEUE_INDEX_MASK = RECV_QUEUE_CAPACITY - 1;

struct OutgoingMessageQueue {
    Arena arena; // external payloads of queued messages; reset when a pop finds the queue empty
    OutgoingMessage items[SEND_QUEUE_CAPACITY];
    u32 head; // next slot to pop
    u32 tail; // next slot to fill
    i32 count;
    Mutex mutex;
    Cond notEmpty;
    Cond notFull;
};

// One producer (the receive thread) decodes straight into free slots and publishes them in
// batches; one consumer (the GUI thread) applies published messages where they lie and then gives
// their slots back. A slot is the producer's until published and the consumer's until released.
struct PSMThreadQueue {
    Arena arena;                // holds `items` alone
    ParsedServerMessage *items; // RECV_QUEUE_CAPACITY slots
    u32 head;                   // oldest published message
    u32 tail;                   // first slot after the published ones
    i32 count;                  // published and not yet released
    Mutex mutex;
    Cond notEmpty;
    Cond notFull;
    // The producer's own, read and written without the mutex: slots filled after `tail` and not yet
    // published, and how many more it may fill before it must look for room again.
    u32 filled;
    u32 room;
};

// Both live for the whole run, taken zeroed from `arena`.
OutgoingMessageQueue *newOutgoingMessageQueue(Arena *arena);
PSMThreadQueue *newPSMThreadQueue(Arena *arena);

void outgoingMessageQueuePush(OutgoingMessageQueue *queue, OutgoingMessage *message);
// Queues `message` with a copy of its `length` payload bytes in the queue's arena as `external`.
// The buffer is taken only once there is room and the message is queued under the same hold of
// the mutex, so an emptying pop can never reclaim a buffer whose message is not queued yet.
void outgoingMessageQueuePushExternal(OutgoingMessageQueue *queue, OutgoingMessage *message,
                                      const u8 *payload);
void outgoingMessageQueuePop(OutgoingMessageQueue *queue, OutgoingMessage *out);

// Receive thread. The slot to decode the next message into; waits while the queue is full (after
// publishing what is filled). It stays the producer's until psmQueueFilled counts it in.
ParsedServerMessage *psmQueueSlot(PSMThreadQueue *queue);
// The slot psmQueueSlot gave holds a message now (one not counted in is simply given out again).
void psmQueueFilled(PSMThreadQueue *queue);
// Filled slots become the GUI thread's, in order, under one hold of the mutex.
void psmQueuePublish(PSMThreadQueue *queue);
// A copy in, published at once.
void psmThreadSafeQueuePush(PSMThreadQueue *queue, ParsedServerMessage *message);

// GUI thread. The oldest published messages where they lie: *first and how many follow it in order
// (up to the ring's end), 0 when none. They stay in place until psmQueueRelease gives back that many.
u32 psmQueuePeek(PSMThreadQueue *queue, ParsedServerMessage **first);
// The same, waiting for one until `until` when there is none.
u32 psmQueueWaitPeek(PSMThreadQueue *queue, std::chrono::steady_clock::time_point until,
                     ParsedServerMessage **first);
// The oldest `n` peeked messages are done with: their slots may be filled again.
void psmQueueRelease(PSMThreadQueue *queue, u32 n);
// Copies the oldest message into *out and returns the slot it came from, or null at once when the
// queue is empty.
ParsedServerMessage *psmThreadSafeNonblockingQueuePop(PSMThreadQueue *queue, ParsedServerMessage *out);
// Copies up to `max` of the oldest messages, in order, into out[0..] under one hold of the mutex
// and returns how many; 0 at once when the queue is empty. *firstSlot (when given) is the slot the
// first one came from.
u32 psmThreadSafeNonblockingQueuePopMany(PSMThreadQueue *queue, ParsedServerMessage *out, u32 max,
                                         ParsedServerMessage **firstSlot = nullptr);

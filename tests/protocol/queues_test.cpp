#include "protocol/queues.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

class QueueTest : public ::testing::Test {
  protected:
    Arena arena;
    OutgoingMessageQueue *outgoing;
    PSMThreadQueue *incoming;
    void SetUp() override {
        arenaInitSized(&arena, 16 << 20);
        outgoing = newOutgoingMessageQueue(&arena);
        incoming = newPSMThreadQueue(&arena);
    }
    static OutgoingMessage message(u16 length) {
        OutgoingMessage m;
        memset(&m, 0, sizeof(m));
        m.isTcp = true;
        m.length = length;
        return m;
    }
    u64 arenaPosition() {
        lockMutex(&outgoing->mutex);
        u64 p = outgoing->arena.position;
        unlockMutex(&outgoing->mutex);
        return p;
    }
};

TEST_F(QueueTest, NewQueuesStartEmpty) {
    EXPECT_EQ(outgoing->count, 0);
    EXPECT_EQ(outgoing->head, 0u);
    EXPECT_EQ(incoming->count, 0);
    EXPECT_NE(outgoing->arena.base, nullptr);
}

TEST_F(QueueTest, MessagesComeOutInOrderAcrossTheRingsWrap) {
    for (u16 round = 0; round < 3; round++) {
        for (u16 i = 0; i < 11; i++) {
            OutgoingMessage m = message((u16)(round * 100 + i));
            outgoingMessageQueuePush(outgoing, &m);
            ParsedServerMessage p = {};
            p.kind = round * 100u + i;
            psmThreadSafeQueuePush(incoming, &p);
        }
        for (u16 i = 0; i < 11; i++) {
            OutgoingMessage m;
            outgoingMessageQueuePop(outgoing, &m);
            EXPECT_EQ(m.length, round * 100 + i);
            ParsedServerMessage p;
            ASSERT_NE(psmThreadSafeNonblockingQueuePop(incoming, &p), nullptr);
            EXPECT_EQ(p.kind, round * 100u + i);
        }
    }
    EXPECT_EQ(outgoing->count, 0);
    EXPECT_EQ(incoming->count, 0);
}

// A Login's password goes through the queue: once popped, no slot keeps its bytes.
TEST_F(QueueTest, APoppedMessageLeavesNothingOfItsPayloadInTheQueue) {
    OutgoingMessage m = message(12);
    memcpy(m.inlinePayload, "hunter2-hunt", 12);
    outgoingMessageQueuePush(outgoing, &m);
    OutgoingMessage out;
    outgoingMessageQueuePop(outgoing, &out);
    EXPECT_EQ(memcmp(out.inlinePayload, "hunter2-hunt", 12), 0);
    const u8 *bytes = (const u8 *)outgoing->items;
    std::string all(bytes, bytes + sizeof(outgoing->items));
    EXPECT_EQ(all.find("hunter2"), std::string::npos);
}

TEST_F(QueueTest, PopFromAnEmptyReceiveQueueReturnsNullAtOnce) {
    ParsedServerMessage p;
    p.kind = 5;
    EXPECT_EQ(psmThreadSafeNonblockingQueuePop(incoming, &p), nullptr);
    EXPECT_EQ(p.kind, 5u); // untouched
    ParsedServerMessage one = {};
    one.kind = 9;
    psmThreadSafeQueuePush(incoming, &one);
    ParsedServerMessage *slot = psmThreadSafeNonblockingQueuePop(incoming, &p);
    EXPECT_EQ(slot, &incoming->items[0]);
    EXPECT_EQ(p.kind, 9u);
    EXPECT_EQ(psmThreadSafeNonblockingQueuePop(incoming, &p), nullptr);
}

// A push into a full queue waits for a pop, on both queues.
TEST_F(QueueTest, PushIntoAFullQueueBlocksUntilAPop) {
    for (u16 i = 0; i < SEND_QUEUE_CAPACITY; i++) {
        OutgoingMessage m = message(i);
        outgoingMessageQueuePush(outgoing, &m);
    }
    for (u32 i = 0; i < RECV_QUEUE_CAPACITY; i++) {
        ParsedServerMessage p = {};
        p.kind = i;
        psmThreadSafeQueuePush(incoming, &p);
    }
    std::atomic<int> started{0}, finished{0};
    std::thread pushers([&] {
        started = 1;
        OutgoingMessage m = message(SEND_QUEUE_CAPACITY);
        outgoingMessageQueuePush(outgoing, &m);
        finished = 1;
        started = 2;
        ParsedServerMessage p = {};
        p.kind = RECV_QUEUE_CAPACITY;
        psmThreadSafeQueuePush(incoming, &p);
        finished = 2;
    });
    while (started < 1)
        std::this_thread::yield();
    // Give a push that wrongly went through every chance to show it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(finished, 0);
    EXPECT_EQ(outgoing->count, (i32)SEND_QUEUE_CAPACITY);

    OutgoingMessage first;
    outgoingMessageQueuePop(outgoing, &first);
    EXPECT_EQ(first.length, 0);
    while (started < 2)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(incoming->count, (i32)RECV_QUEUE_CAPACITY);

    ParsedServerMessage p;
    ASSERT_NE(psmThreadSafeNonblockingQueuePop(incoming, &p), nullptr);
    EXPECT_EQ(p.kind, 0u);
    pushers.join();
    EXPECT_EQ(finished, 2);
    for (u16 i = 1; i <= SEND_QUEUE_CAPACITY; i++) {
        OutgoingMessage m;
        outgoingMessageQueuePop(outgoing, &m);
        EXPECT_EQ(m.length, i);
    }
    for (u32 i = 1; i <= RECV_QUEUE_CAPACITY; i++) {
        ASSERT_NE(psmThreadSafeNonblockingQueuePop(incoming, &p), nullptr);
        ASSERT_EQ(p.kind, i);
    }
    EXPECT_EQ(psmThreadSafeNonblockingQueuePop(incoming, &p), nullptr);
}

TEST_F(QueueTest, ExternalPayloadIsCopiedIntoTheQueuesArena) {
    std::vector<u8> payload(700);
    for (size_t i = 0; i < payload.size(); i++)
        payload[i] = (u8)(i * 3);
    OutgoingMessage m = message(700);
    outgoingMessageQueuePushExternal(outgoing, &m, payload.data());
    payload.assign(payload.size(), 0); // the caller's buffer may go away
    OutgoingMessage out;
    outgoingMessageQueuePop(outgoing, &out);
    ASSERT_NE(out.external, nullptr);
    EXPECT_GE((u8 *)out.external, outgoing->arena.base);
    EXPECT_LT((u8 *)out.external, outgoing->arena.base + outgoing->arena.position);
    for (u32 i = 0; i < 700; i++)
        ASSERT_EQ(out.external[i], (u8)(i * 3)) << i;
}

TEST_F(QueueTest, ArenaIsResetOnceThePopperFindsTheQueueEmpty) {
    std::vector<u8> payload(600, 0xAA);
    OutgoingMessage m = message(600);
    outgoingMessageQueuePushExternal(outgoing, &m, payload.data());
    OutgoingMessage out;
    outgoingMessageQueuePop(outgoing, &out);
    // Popped but perhaps still being sent: the arena is kept.
    EXPECT_GT(arenaPosition(), 0u);
    EXPECT_EQ(out.external[599], 0xAA);

    std::thread popper([&] {
        OutgoingMessage next;
        outgoingMessageQueuePop(outgoing, &next);
    });
    while (arenaPosition() != 0)
        std::this_thread::yield();
    OutgoingMessage wake = message(1);
    outgoingMessageQueuePush(outgoing, &wake);
    popper.join();
}

// A producer waiting for room must not hold a buffer that an emptying pop reclaims: the buffer is
// taken only after the wait, so a queued payload always lies in the used part of the arena.
TEST_F(QueueTest, ExternalPushWaitingForRoomTakesItsBufferAfterTheReset) {
    std::vector<u8> first(600, 0x11);
    for (u16 i = 0; i < SEND_QUEUE_CAPACITY; i++) {
        OutgoingMessage m = message(600);
        outgoingMessageQueuePushExternal(outgoing, &m, first.data());
    }
    std::vector<u8> late(900, 0x77);
    std::atomic<bool> started{false};
    std::thread producer([&] {
        started = true;
        OutgoingMessage m = message(900);
        outgoingMessageQueuePushExternal(outgoing, &m, late.data());
    });
    while (!started)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // let it reach the wait
    // Drain the whole queue and reset in one hold of the mutex, as a popper that finds it empty does,
    // before the waiting producer can run.
    lockMutex(&outgoing->mutex);
    EXPECT_EQ(outgoing->count, (i32)SEND_QUEUE_CAPACITY);
    outgoing->head = outgoing->tail;
    outgoing->count = 0;
    arenaClear(&outgoing->arena);
    signalCond(&outgoing->notFull);
    unlockMutex(&outgoing->mutex);
    producer.join();

    OutgoingMessage out;
    outgoingMessageQueuePop(outgoing, &out);
    ASSERT_EQ(out.length, 900);
    EXPECT_GE(out.external, outgoing->arena.base);
    EXPECT_LE(out.external + 900, outgoing->arena.base + outgoing->arena.position);
    for (u32 i = 0; i < 900; i++)
        ASSERT_EQ(out.external[i], 0x77) << i;
}

// The receive thread decodes into the queue's own slots and the GUI thread applies them where they
// lie: nothing filled is seen before it is published, a slot not counted in is given out again,
// a peeked message keeps its slot until released, and an emptied queue starts again at its first.
TEST_F(QueueTest, SlotsAreSeenOncePublishedAndFilledAgainOnlyOnceReleased) {
    auto fill = [&](u32 kind) {
        psmQueueSlot(incoming)->kind = kind;
        psmQueueFilled(incoming);
    };
    ParsedServerMessage *first = nullptr;
    fill(1);
    ParsedServerMessage *refused = psmQueueSlot(incoming);
    refused->kind = 99; // never counted in, as a payload the decoder refused
    EXPECT_EQ(psmQueueSlot(incoming), refused);
    fill(2);
    EXPECT_EQ(psmQueuePeek(incoming, &first), 0u) << "filled, not yet published";
    psmQueuePublish(incoming);
    ASSERT_EQ(psmQueuePeek(incoming, &first), 2u);
    EXPECT_EQ(first, &incoming->items[0]);
    EXPECT_EQ(first[0].kind, 1u);
    EXPECT_EQ(first[1].kind, 2u);

    ParsedServerMessage *next = psmQueueSlot(incoming);
    EXPECT_TRUE(next < first || next > first + 1) << "a peeked slot is not given out";
    next->kind = 3;
    psmQueueFilled(incoming);
    psmQueuePublish(incoming);
    psmQueueRelease(incoming, 1);
    ASSERT_EQ(psmQueuePeek(incoming, &first), 2u);
    EXPECT_EQ(first[0].kind, 2u);
    EXPECT_EQ(first[1].kind, 3u);
    psmQueueRelease(incoming, 2);
    EXPECT_EQ(psmQueuePeek(incoming, &first), 0u);
    EXPECT_EQ(psmQueueSlot(incoming), &incoming->items[0])
        << "an emptied queue starts again at its first slot";
}

// A peek gives the messages up to the ring's end; the rest follow from its first slot, in order.
TEST_F(QueueTest, PeeksFollowTheRingAroundItsEnd) {
    for (u32 i = 0; i < RECV_QUEUE_CAPACITY - 1; i++) {
        psmQueueSlot(incoming)->kind = i;
        psmQueueFilled(incoming);
    }
    psmQueuePublish(incoming);
    psmQueueRelease(incoming, RECV_QUEUE_CAPACITY - 2); // one left, in the ring's last slot but one
    for (u32 i = 0; i < 3; i++) {
        psmQueueSlot(incoming)->kind = 1000000 + i;
        psmQueueFilled(incoming);
    }
    psmQueuePublish(incoming);
    std::vector<u32> kinds;
    ParsedServerMessage *first = nullptr;
    for (u32 n; (n = psmQueuePeek(incoming, &first)) > 0;) {
        for (u32 i = 0; i < n; i++)
            kinds.push_back(first[i].kind);
        psmQueueRelease(incoming, n);
    }
    EXPECT_EQ(kinds, (std::vector<u32>{RECV_QUEUE_CAPACITY - 2, 1000000, 1000001, 1000002}));
}

// A full queue whose messages the GUI thread is applying in place: the receive thread waits, and
// writes nothing into their slots, until some are released.
TEST_F(QueueTest, AFullQueueWaitsForReleasedSlotsNotJustPeekedOnes) {
    for (u32 i = 0; i < RECV_QUEUE_CAPACITY; i++) {
        psmQueueSlot(incoming)->kind = i;
        psmQueueFilled(incoming);
    }
    psmQueuePublish(incoming);
    ParsedServerMessage *first = nullptr;
    ASSERT_EQ(psmQueuePeek(incoming, &first), RECV_QUEUE_CAPACITY);
    std::atomic<bool> started{false}, finished{false};
    std::thread producer([&] {
        started = true;
        ParsedServerMessage *slot = psmQueueSlot(incoming);
        slot->kind = 777;
        psmQueueFilled(incoming);
        psmQueuePublish(incoming);
        finished = true;
    });
    while (!started)
        std::this_thread::yield();
    // Give a producer that wrongly went on every chance to show it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(finished);
    for (u32 i = 0; i < RECV_QUEUE_CAPACITY; i++)
        ASSERT_EQ(first[i].kind, i);
    psmQueueRelease(incoming, 1);
    producer.join();
    ASSERT_EQ(psmQueuePeek(incoming, &first), RECV_QUEUE_CAPACITY - 1);
    EXPECT_EQ(first[0].kind, 1u);
    psmQueueRelease(incoming, RECV_QUEUE_CAPACITY - 1);
    ASSERT_EQ(psmQueuePeek(incoming, &first), 1u);
    EXPECT_EQ(first[0].kind, 777u);
}

} // namespace

/*
 * Tests the base layer: power-of-two alignment, checked multiplication, and an arena that reserves
 * a fixed range and commits in rounded steps as position grows. Scratch arenas come from blocks
 * kept on the thread context and reused last in, first out. It also covers the per-thread context
 * slot, sleeping, UTC time fields, the LAN address, and a mutex with a condition variable.
 */
#include "base/base.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

TEST(AlignForward, RoundsUpToPowerOfTwo) {
    struct Case {
        u64 value, alignment, expected;
    } cases[] = {{13, 8, 16}, {16, 8, 16}, {0, 8, 0}, {1, 1, 1}, {0x4001, 0x4000, 0x8000}};
    for (const Case &c : cases)
        EXPECT_EQ(alignForward(c.value, c.alignment), c.expected) << c.value;
}

TEST(AlignForwardDeathTest, NonPowerOfTwoIsFatal) {
    EXPECT_DEATH(alignForward(5, 6), "power of two");
}

TEST(U64SafeMulDeathTest, OverflowIsFatal) {
    // 2^31 times 2^32 is 2^63 and fits; 2^32 squared is 2^64 and does not fit in u64.
    EXPECT_EQ(u64SafeMul(1ull << 31, 1ull << 32), 1ull << 63);
    EXPECT_DEATH(u64SafeMul(1ull << 32, 1ull << 32), "overflows");
}

TEST(Arena, AllocationsAreEightByteAlignedAndCommitFollowsTheRequest) {
    Arena a;
    arenaInit(&a);
    EXPECT_EQ(a.reserveSize, ARENA_RESERVE_SIZE);
    EXPECT_EQ(a.commitSize, 0u);
    u8 *p1 = (u8 *)arenaAlloc(&a, 1);
    u8 *p2 = (u8 *)arenaAlloc(&a, 1);
    // Each one-byte request takes 8 bytes, so two give position 16, and the first request commits
    // one 0x4000 step.
    EXPECT_EQ(p2 - p1, 8);
    EXPECT_EQ(a.position, 16u);
    EXPECT_EQ(a.commitSize, 0x4000u);

    Arena b;
    arenaInit(&b);
    arenaAlloc(&b, 20000);
    // 20000 bytes round up to two 0x4000 steps, 0x8000.
    EXPECT_EQ(b.commitSize, 0x8000u);
    // The next request grows by its own rounded size, not by the shortfall.
    u8 *big = (u8 *)arenaAlloc(&b, 20000);
    // Position 20000 plus 20000 needs 40000; the 20000 rounded to 0x8000 is added, giving 0x10000,
    // rather than 0xC000 from rounding the 7232-byte shortfall.
    EXPECT_EQ(b.commitSize, 0x10000u);
    big[19999] = 1; // committed memory is writable
}

TEST(Arena, DeallocAndClear) {
    Arena a;
    arenaInit(&a);
    arenaAlloc(&a, 24);
    arenaDealloc(&a, 8);
    EXPECT_EQ(a.position, 16u);
    // Deallocating more than the position stops at 0 instead of wrapping.
    arenaDealloc(&a, 1000);
    EXPECT_EQ(a.position, 0u);
    arenaAlloc(&a, 100);
    u64 committed = a.commitSize;
    arenaClear(&a);
    EXPECT_EQ(a.position, 0u);
    // Clearing resets the position but keeps the committed memory.
    EXPECT_EQ(a.commitSize, committed);
}

TEST(Arena, AllocZeroClearsReusedMemory) {
    Arena a;
    arenaInit(&a);
    u8 *p = (u8 *)arenaAlloc(&a, 32);
    memset(p, 0xAB, 32);
    arenaClear(&a);
    u8 *q = (u8 *)arenaAllocZero(&a, 32);
    // After clearing, the same address comes back, so the zeroing is what removes the 0xAB bytes.
    ASSERT_EQ(p, q);
    for (int i = 0; i < 32; i++)
        EXPECT_EQ(q[i], 0);
}

TEST(ArenaDeathTest, ExhaustionStopsWithAMessage) {
    Arena a;
    arenaInitSized(&a, 0x4000);
    arenaAlloc(&a, 0x3000);
    // 0x3000 plus 0x2000 exceeds the 0x4000 reserve.
    EXPECT_DEATH(arenaAlloc(&a, 0x2000), "arena exhausted");
    // The 2^80-byte element product overflows before any size check.
    EXPECT_DEATH(arenaAllocArraySized(&a, 1ull << 40, 1ull << 40), "overflows");
}

class ScratchTest : public ::testing::Test {
  protected:
    ThreadContext ctx{};
    void SetUp() override { tctxInit(&ctx); }
    // The fixture's ctx is a member, so the thread's slot is cleared before it goes away.
    void TearDown() override { osThreadContextSet(nullptr); }
};

TEST_F(ScratchTest, ReturnedBlockIsReusedLastInFirstOut) {
    Arena s1 = scratchGet();
    u8 *block = s1.base;
    EXPECT_EQ(s1.reserveSize, SCRATCH_BLOCK_SIZE);
    EXPECT_EQ(s1.commitSize, SCRATCH_BLOCK_SIZE);
    // A scratch block is fully committed up front and marked static.
    EXPECT_TRUE(s1.isStatic);
    scratchReturn(s1);
    Arena s2 = scratchGet();
    EXPECT_EQ(s2.base, block);
    // Getting a block again after returning it reuses it and makes no new one.
    EXPECT_EQ(ctx.scratchBlockCount, 1u);

    // Nested scratches get their own blocks; both come back for reuse.
    Arena s3 = scratchGet();
    EXPECT_NE(s3.base, s2.base);
    EXPECT_EQ(ctx.scratchBlockCount, 2u);
    scratchReturn(s3);
    scratchReturn(s2);
    // Returned last in, first out: s2 went back last, so it comes out first, then s3, and the
    // count stays 2.
    EXPECT_EQ(scratchGet().base, s2.base);
    EXPECT_EQ(scratchGet().base, s3.base);
    EXPECT_EQ(ctx.scratchBlockCount, 2u);
}

TEST_F(ScratchTest, ScratchIsStaticAndFullyUsable) {
    Arena s = scratchGet();
    u8 *p = (u8 *)arenaAlloc(&s, SCRATCH_BLOCK_SIZE);
    p[SCRATCH_BLOCK_SIZE - 1] = 7;
    // A static scratch arena does not grow, so one more byte past its block is fatal.
    EXPECT_DEATH(arenaAlloc(&s, 8), "arena exhausted");
    scratchReturn(s);
}

TEST(ThreadContext, EachThreadHasItsOwnSlot) {
    ThreadContext main{};
    tctxInit(&main);
    ThreadContext *seen = &main;
    std::thread t([&] { seen = osThreadContextGet(); });
    t.join();
    // The new thread sees an empty slot, while this thread keeps its own context.
    EXPECT_EQ(seen, nullptr);
    EXPECT_EQ(osThreadContextGet(), &main);
    osThreadContextSet(nullptr);
}

TEST(Os, SleepUsesWholeMilliseconds) {
    auto t0 = std::chrono::steady_clock::now();
    osSleepMicroseconds(999);
    auto t1 = std::chrono::steady_clock::now();
    osSleepMicroseconds(20000);
    auto t2 = std::chrono::steady_clock::now();
    // A sub-millisecond request returns within 5 ms, while a 20 ms request waits at least 20.
    EXPECT_LT(t1 - t0, std::chrono::milliseconds(5));
    EXPECT_GE(t2 - t1, std::chrono::milliseconds(20));
}

TEST(Os, HumanTimeOfTheEpochInUtc) {
    // With TZ set to UTC, local conversion of time 0 gives the epoch's fields.
    setenv("TZ", "UTC", 1);
    tzset();
    HumanTime t = osHumanTimeFromMicroseconds(0);
    EXPECT_EQ(t.year, 1970);
    EXPECT_EQ(t.month, 1);
    EXPECT_EQ(t.monthIndex, 0);
    EXPECT_EQ(t.day, 1);
    EXPECT_EQ(t.hour, 0);
    HumanTime u = osHumanTimeFromMicroseconds(86400ull * 1000000ull + 999999ull);
    EXPECT_EQ(u.day, 2);
    // One day plus 999999 microseconds is day 2, and the fraction of a second is dropped.
    EXPECT_EQ(u.second, 0);
}

TEST(Os, LanAddressIsNeverLoopback) {
    u32 addr = osLanIPAddress();
    // The first octet sits in the high byte, so 127 there would mean loopback.
    EXPECT_NE(addr >> 24, 127u);
}

TEST(Locks, ConditionWakesAWaiter) {
    Mutex m;
    Cond c;
    bool ready = false;
    std::thread t([&] {
        lockMutex(&m);
        ready = true;
        signalCond(&c);
        unlockMutex(&m);
    });
    lockMutex(&m);
    // The loop covers a signal sent before the wait begins and wakeups without the flag set.
    while (!ready)
        waitForCondSignal(&c, &m);
    unlockMutex(&m);
    t.join();
    EXPECT_TRUE(ready);
}

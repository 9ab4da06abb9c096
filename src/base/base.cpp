/*
 * Supplies the Linux/POSIX platform layer and the memory arenas built on it. An arena reserves a
 * large span of address space with no access, then arenaAlloc bumps a position through it and
 * makes pages readable and writable in ARENA_COMMIT_STEP chunks as the position passes the
 * committed end. A thread that wants scratch memory must first call tctxInit, which gives it an
 * arena and stores its context in a thread_local slot. scratchGet carves fixed-size blocks from
 * that arena, and scratchReturn links them onto a free list for reuse. Size arithmetic that could
 * overflow ends in fatal rather than wrapping.
 */
#include "base/base.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netdb.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

Arena permanent_arena;

static thread_local ThreadContext *tls_thread_context = nullptr;

void fatal(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    fprintf(stderr, "fatal: ");
    vfprintf(stderr, fmt, args);
    fprintf(stderr, "\n");
    va_end(args);
    // stdout is flushed too, so output buffered before the failure is not lost when abort ends the
    // process.
    fflush(stdout);
    fflush(stderr);
    abort();
}

void osInit() {
    // Linux sleeps already have sub-millisecond resolution and the context slot is a thread_local.
    tls_thread_context = nullptr;
}

ThreadContext *osThreadContextGet() {
    return tls_thread_context;
}
void osThreadContextSet(ThreadContext *ctx) {
    tls_thread_context = ctx;
}

void *osMemoryReserve(u64 size) {
    // PROT_NONE with MAP_NORESERVE takes address space only; no page is usable until
    // osMemoryCommit opens it.
    void *p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) fatal("could not reserve %llu bytes of address space", (unsigned long long)size);
    return p;
}

bool osUserConfigFolder(char *out, u32 capacity) {
    const char *xdg = getenv("XDG_CONFIG_HOME");
    const char *home = getenv("HOME");
    out[0] = 0;
    // Only absolute paths are accepted; with neither variable usable, out stays empty and the
    // result is false.
    if (xdg && xdg[0] == '/')
        snprintf(out, capacity, "%s/hexwarden", xdg);
    else if (home && home[0] == '/')
        snprintf(out, capacity, "%s/.config/hexwarden", home);
    return out[0] != 0;
}

void osMemoryRelease(void *ptr, u64 size) {
    munmap(ptr, size);
}

void *osMemoryCommit(void *ptr, u64 size) {
    if (mprotect(ptr, size, PROT_READ | PROT_WRITE) != 0)
        fatal("could not commit %llu bytes of memory", (unsigned long long)size);
    return ptr;
}

void osSleepMicroseconds(u32 us) {
    // The wait is whole milliseconds: anything under 1000 microseconds returns at once, and 2500
    // sleeps 2 ms.
    u32 ms = us / 1000;
    if (ms == 0) return;
    struct timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = (long)(ms % 1000) * 1000000L;
    // An interrupted nanosleep writes the time still left into ts, so the loop sleeps only the
    // remainder.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

bool osInitNetwork() {
    // BSD sockets need no start-up; a peer that closes must not kill us with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    return true;
}

u32 osLanIPAddress() {
    char host[256] = {0};
    if (gethostname(host, sizeof(host) - 1) != 0) return 0;
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    struct addrinfo *results = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &results) != 0) return 0;
    u32 chosen = 0;
    for (struct addrinfo *ai = results; ai; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET) continue;
        u32 addr = ntohl(((struct sockaddr_in *)ai->ai_addr)->sin_addr.s_addr);
        if ((addr >> 24) != 127) {
            chosen = addr;
            break;
        }
    }
    freeaddrinfo(results);
    return chosen;
}

HumanTime osHumanTimeFromMicroseconds(u64 us) {
    time_t seconds = (time_t)(us / 1000000ull);
    struct tm tmv;
    memset(&tmv, 0, sizeof(tmv));
    // Broken down in the local time zone; month counts from 1 and monthIndex from 0.
    localtime_r(&seconds, &tmv);
    HumanTime t;
    t.year = (u16)(tmv.tm_year + 1900);
    t.month = (u8)(tmv.tm_mon + 1);
    t.monthIndex = (u8)tmv.tm_mon;
    t.day = (u8)tmv.tm_mday;
    t.hour = (u8)tmv.tm_hour;
    t.minute = (u8)tmv.tm_min;
    t.second = (u8)tmv.tm_sec;
    return t;
}

u64 osNowMicroseconds() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    // Wall-clock time, so it follows any change to the system clock.
    return (u64)ts.tv_sec * 1000000ull + (u64)ts.tv_nsec / 1000ull;
}

u64 alignForward(u64 value, u64 alignment) {
    if (alignment == 0 || (alignment & (alignment - 1)) != 0)
        fatal("alignForward: alignment %llu is not a power of two", (unsigned long long)alignment);
    u64 mask = alignment - 1;
    if (value > UINT64_MAX - mask) fatal("alignForward: %llu overflows", (unsigned long long)value);
    // Adding the mask then clearing the low bits rounds up: 13 with alignment 8 gives (13 + 7) &
    // ~7 = 16.
    return (value + mask) & ~mask;
}

u64 u64SafeMul(u64 a, u64 b) {
    u64 r;
    if (__builtin_mul_overflow(a, b, &r))
        fatal("u64SafeMul: %llu * %llu overflows", (unsigned long long)a, (unsigned long long)b);
    return r;
}

void arenaInitSized(Arena *arena, u64 reserveSize) {
    memset(arena, 0, sizeof(*arena));
    u64 size = alignForward(reserveSize, ARENA_COMMIT_STEP);
    arena->base = (u8 *)osMemoryReserve(size);
    arena->reserveSize = size;
}

void arenaRelease(Arena *arena) {
    if (arena->base) osMemoryRelease(arena->base, arena->reserveSize);
    memset(arena, 0, sizeof(*arena));
}

void arenaInit(Arena *arena) {
    arenaInitSized(arena, ARENA_RESERVE_SIZE);
}

void *arenaAlloc(Arena *arena, u64 size) {
    u64 aligned = alignForward(size, ARENA_ALIGNMENT);
    // Written as a subtraction so that position plus size cannot wrap past UINT64_MAX before being
    // compared.
    if (aligned > arena->reserveSize || arena->position > arena->reserveSize - aligned) {
        fatal("arena exhausted: %llu bytes requested at %llu of %llu%s", (unsigned long long)size,
              (unsigned long long)arena->position, (unsigned long long)arena->reserveSize,
              arena->isStatic ? " (scratch)" : "");
    }
    if (arena->position + aligned > arena->commitSize) {
        // Scratch arenas are fully committed blocks, so reaching here means the block is full.
        if (arena->isStatic || arena->commitSize >= arena->reserveSize)
            fatal("arena exhausted: cannot grow past %llu bytes", (unsigned long long)arena->commitSize);
        // Growth follows the size of this request (position <= commitSize, so it always suffices);
        // near the end of the reservation it is cut to what is left.
        u64 grow = alignForward(aligned, ARENA_COMMIT_STEP);
        if (grow > arena->reserveSize - arena->commitSize) grow = arena->reserveSize - arena->commitSize;
        osMemoryCommit(arena->base + arena->commitSize, grow);
        arena->commitSize += grow;
    }
    void *result = arena->base + arena->position;
    arena->position += aligned;
    return result;
}

void *arenaAllocZero(Arena *arena, u64 size) {
    void *p = arenaAlloc(arena, size);
    memset(p, 0, size);
    return p;
}

void *arenaAllocArraySized(Arena *arena, u64 count, u64 elementSize) {
    // The checked product keeps a huge count from wrapping into a small allocation.
    return arenaAlloc(arena, u64SafeMul(count, elementSize));
}

void arenaDealloc(Arena *arena, u64 size) {
    // Clamped at zero, so a size larger than what is in use empties the arena; committed pages
    // stay committed.
    arena->position -= size < arena->position ? size : arena->position;
}

void arenaClear(Arena *arena) {
    arena->position = 0;
}

void tctxInit(ThreadContext *ctx) {
    arenaInit(&ctx->arena);
    ctx->scratchBlockCount = 0;
    ctx->freeScratchBlocks = nullptr;
    osThreadContextSet(ctx);
}

Arena scratchGet() {
    ThreadContext *ctx = osThreadContextGet();
    // tctxInit must have run on this thread before any scratch is taken.
    if (!ctx) fatal("scratchGet: this thread has no context");
    u8 *block;
    if (ctx->freeScratchBlocks) {
        block = (u8 *)ctx->freeScratchBlocks;
        void *next;
        // A free block's first pointer-sized bytes hold the next free block.
        memcpy(&next, block, sizeof(next));
        ctx->freeScratchBlocks = next;
    } else {
        block = (u8 *)arenaAlloc(&ctx->arena, SCRATCH_BLOCK_SIZE);
        ctx->scratchBlockCount++;
    }
    Arena a;
    a.base = block;
    a.reserveSize = SCRATCH_BLOCK_SIZE;
    a.commitSize = SCRATCH_BLOCK_SIZE;
    a.position = 0;
    // Marks the arena as unable to grow, so arenaAlloc stops at SCRATCH_BLOCK_SIZE instead of
    // committing past the block.
    a.isStatic = 1;
    return a;
}

void scratchReturn(Arena scratch) {
    ThreadContext *ctx = osThreadContextGet();
    if (!ctx) fatal("scratchReturn: this thread has no context");
    void *head = ctx->freeScratchBlocks;
    // The block goes back to its own thread's list, not to the arena; its first bytes are
    // overwritten by the link.
    memcpy(scratch.base, &head, sizeof(head));
    ctx->freeScratchBlocks = scratch.base;
}

bool spawnThread(ThreadFn fn, void *arg) {
    try {
        // A thread that cannot start throws std::system_error, caught here as false; the detached
        // thread cannot be joined.
        std::thread(fn, arg).detach();
        return true;
    } catch (...) {
        return false;
    }
}

void lockMutex(Mutex *mutex) {
    mutex->m.lock();
}
void unlockMutex(Mutex *mutex) {
    mutex->m.unlock();
}
void signalCond(Cond *cond) {
    cond->cv.notify_one();
}
void waitForCondSignal(Cond *cond, Mutex *mutex) {
    // adopt_lock takes over the mutex the caller already holds, and release leaves it locked on
    // return so the caller still owns it.
    std::unique_lock<std::mutex> lock(mutex->m, std::adopt_lock);
    // Wakeups can be spurious, so callers must recheck their condition after this returns.
    cond->cv.wait(lock);
    lock.release();
}

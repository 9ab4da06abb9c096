// Foundation: fixed-width types, platform services, arenas, thread context, threads and locks.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t i8;
typedef int16_t i16;
typedef int32_t i32;
typedef int64_t i64;
typedef float f32;
typedef double f64;

#define ARRAY_COUNT(a) (sizeof(a) / sizeof((a)[0]))

// Programming errors and exhausted limits: one line on standard error, then abort.
[[noreturn]] void fatal(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

constexpr u64 ARENA_RESERVE_SIZE = 0x40000000ull;
constexpr u64 ARENA_COMMIT_STEP = 0x4000ull;
constexpr u64 SCRATCH_BLOCK_SIZE = 0x10000ull;
constexpr u64 ARENA_ALIGNMENT = 8;

struct Arena {
    u8 *base;
    u64 reserveSize;
    u64 position;
    u64 commitSize;
    u8 isStatic;
};

struct ThreadContext {
    Arena arena;
    u32 scratchBlockCount;
    void *freeScratchBlocks;
};

struct HumanTime {
    u16 year;
    u8 month;
    u8 monthIndex;
    u8 day;
    u8 hour;
    u8 minute;
    u8 second;
};

extern Arena permanent_arena;

// Operating-system services.
void osInit();
ThreadContext *osThreadContextGet();
void osThreadContextSet(ThreadContext *ctx);
void *osMemoryReserve(u64 size);
void *osMemoryCommit(void *ptr, u64 size);
void osMemoryRelease(void *ptr, u64 size);
// The user's Hexwarden configuration folder: $XDG_CONFIG_HOME/hexwarden, else ~/.config/hexwarden.
// False (and `out` empty) when neither names an absolute folder.
bool osUserConfigFolder(char *out, u32 capacity);
void osSleepMicroseconds(u32 us);
bool osInitNetwork();
u32 osLanIPAddress();
HumanTime osHumanTimeFromMicroseconds(u64 us);
u64 osNowMicroseconds();

// Arena.
u64 alignForward(u64 value, u64 alignment);
u64 u64SafeMul(u64 a, u64 b);
void arenaInit(Arena *arena);
// An arena of at most `reserveSize` bytes (rounded up to the commit step); for small stores and tests.
void arenaInitSized(Arena *arena, u64 reserveSize);
void *arenaAlloc(Arena *arena, u64 size);
void *arenaAllocZero(Arena *arena, u64 size);
void *arenaAllocArraySized(Arena *arena, u64 count, u64 elementSize);
void arenaDealloc(Arena *arena, u64 size);
void arenaClear(Arena *arena);
// Gives the arena's whole reservation back to the system; the arena is empty and unusable after.
void arenaRelease(Arena *arena);

#define arenaPushArray(arena, T, count) ((T *)arenaAllocArraySized((arena), (count), sizeof(T)))
#define arenaPushArrayZero(arena, T, count) ((T *)arenaAllocZero((arena), u64SafeMul((count), sizeof(T))))

// Thread context and scratch blocks.
void tctxInit(ThreadContext *ctx);
Arena scratchGet();
void scratchReturn(Arena scratch);

// Threads and locks. The records are usable as soon as they are constructed.
typedef void (*ThreadFn)(void *arg);
bool spawnThread(ThreadFn fn, void *arg);

struct Mutex {
    std::mutex m;
};
struct Cond {
    std::condition_variable cv;
};
void lockMutex(Mutex *mutex);
void unlockMutex(Mutex *mutex);
void signalCond(Cond *cond);
void waitForCondSignal(Cond *cond, Mutex *mutex);

// Texts of any length as linked 64-byte chunks from one shared, locked pool.
#pragma once

#include "base/strings.h"

constexpr u32 STRING_CHUNK_BYTES = 56;

struct StringChunk {
    StringChunk *next;
    u8 bytes[STRING_CHUNK_BYTES];
};
static_assert(sizeof(StringChunk) == 64, "a chunk is 64 bytes");

struct StringChunkList {
    StringChunk *first;
    StringChunk *last;
    u64 chunkCount;
    u64 length;
};

struct StringChunkPool {
    Arena arena;
    StringChunk *freeList;
    Mutex mutex;
};

void stringChunkPoolInit(StringChunkPool *pool);
StringChunkList stringChunkListInit(StringChunkPool *pool);
StringChunkList allocStringChunkList(StringChunkPool *pool, String text);
void releaseStringChunkList(StringChunkPool *pool, StringChunkList *list);
void stringChunkListAppend(StringChunkPool *pool, StringChunkList *list, String text);
String stringChunkToString(Arena *arena, StringChunkList list);
String stringChunkToStringWithPadding(Arena *arena, StringChunkList list, u32 extra);
// Exactly the list's bytes into a buffer made for them (fatal when it is smaller).
void stringChunkCopyToBuffer(StringChunkList list, u8 *buffer, u32 bufferSize);
// As much of the text as fits `capacity` bytes, cut at a character boundary; returns the bytes
// copied. For received texts shown from a fixed buffer: any length arrives, none is fatal.
u32 stringChunkCopyCut(StringChunkList list, u8 *buffer, u32 capacity);
bool stringChunkListEqString(StringChunkList list, String text);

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
void stringChunkCopyToBuffer(StringChunkList list, u8 *buffer, u32 bufferSize);
bool stringChunkListEqString(StringChunkList list, String text);

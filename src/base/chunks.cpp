/*
 * Stores texts of any length as linked chunks of 56 bytes, taken from a pool that reuses freed
 * chunks before carving new ones from its arena. Every chunk but a list's last is full, so the
 * write offset is the length modulo 56 and readers copy 56 bytes per chunk. Only the pool's free
 * list and arena are behind its mutex; a list's own fields are changed without it, so one list
 * must not be changed from two threads at once.
 */
#include "base/chunks.h"

#include <cstring>

void stringChunkPoolInit(StringChunkPool *pool) {
    arenaInit(&pool->arena);
    pool->freeList = nullptr;
}

// Caller holds the pool's mutex.
static StringChunk *_takeChunkLocked(StringChunkPool *pool) {
    // Freed chunks come back first, and their bytes still hold old text, so callers write before
    // they read.
    StringChunk *c;
    if (pool->freeList) {
        c = pool->freeList;
        pool->freeList = c->next;
    } else {
        c = (StringChunk *)arenaAlloc(&pool->arena, sizeof(StringChunk));
    }
    c->next = nullptr;
    return c;
}

// Caller holds the pool's mutex.
static void _appendInNewChunksLocked(StringChunkPool *pool, StringChunkList *list, const u8 *bytes, u64 n) {
    // Splits the bytes over fresh chunks of at most 56: 130 bytes take three, holding 56, 56 and
    // 18. With n of 0 no chunk is taken.
    u64 done = 0;
    while (done < n) {
        StringChunk *c = _takeChunkLocked(pool);
        u64 piece = n - done < STRING_CHUNK_BYTES ? n - done : STRING_CHUNK_BYTES;
        memcpy(c->bytes, bytes + done, piece);
        if (list->last)
            list->last->next = c;
        else
            list->first = c;
        list->last = c;
        list->chunkCount++;
        list->length += piece;
        done += piece;
    }
}

StringChunkList stringChunkListInit(StringChunkPool *pool) {
    StringChunkList list = {};
    lockMutex(&pool->mutex);
    StringChunk *c = _takeChunkLocked(pool);
    unlockMutex(&pool->mutex);
    memset(c->bytes, 0, sizeof(c->bytes));
    list.first = list.last = c;
    list.chunkCount = 1;
    return list;
}

StringChunkList allocStringChunkList(StringChunkPool *pool, String text) {
    StringChunkList list = {};
    lockMutex(&pool->mutex);
    // An empty text gives a list with no chunk at all; appending still works on it, since its room
    // is then 0.
    _appendInNewChunksLocked(pool, &list, text.data, text.length);
    unlockMutex(&pool->mutex);
    return list;
}

void releaseStringChunkList(StringChunkPool *pool, StringChunkList *list) {
    lockMutex(&pool->mutex);
    // Chunks go back to the free list with their bytes unchanged, and the list is zeroed
    // afterwards so its pointers no longer reach them.
    StringChunk *c = list->first;
    while (c) {
        StringChunk *next = c->next;
        c->next = pool->freeList;
        pool->freeList = c;
        c = next;
    }
    unlockMutex(&pool->mutex);
    memset(list, 0, sizeof(*list));
}

void stringChunkListAppend(StringChunkPool *pool, StringChunkList *list, String text) {
    u64 n = text.length;
    // Room left in the last chunk. Length 50 in one chunk, appending 10: room is 6, so 6 bytes
    // finish that chunk and the other 4 go into a new one.
    u64 room = STRING_CHUNK_BYTES * list->chunkCount - list->length;
    // This path takes no lock, since it touches only the list.
    if (n < room) {
        memcpy(list->last->bytes + list->length % STRING_CHUNK_BYTES, text.data, n);
        list->length += n;
        return;
    }
    if (room > 0) {
        memcpy(list->last->bytes + list->length % STRING_CHUNK_BYTES, text.data, room);
        list->length += room;
    }
    if (n > room) {
        lockMutex(&pool->mutex);
        _appendInNewChunksLocked(pool, list, text.data + room, n - room);
        unlockMutex(&pool->mutex);
    }
}

// The first `n` bytes of the text (n <= its length).
static void _copyOut(StringChunkList list, u8 *out, u64 n) {
    u64 i = 0;
    for (StringChunk *c = list.first; c && i < n; c = c->next) {
        u64 piece = n - i < STRING_CHUNK_BYTES ? n - i : STRING_CHUNK_BYTES;
        memcpy(out + i, c->bytes, piece);
        i += piece;
    }
}

String stringChunkToStringWithPadding(Arena *arena, StringChunkList list, u32 extra) {
    // Capacity is length + extra + 1, zero-filled, so the string is terminated and has `extra`
    // spare bytes: 10 bytes with extra 5 give capacity 16. The check keeps that sum inside u32.
    if (list.length > UINT32_MAX - 1 - (u64)extra)
        fatal("text of %llu bytes is too long", (unsigned long long)list.length);
    String s;
    s.length = (u32)list.length;
    s.capacity = s.length + extra + 1;
    s.data = (u8 *)arenaAllocZero(arena, s.capacity);
    _copyOut(list, s.data, list.length);
    return s;
}

String stringChunkToString(Arena *arena, StringChunkList list) {
    return stringChunkToStringWithPadding(arena, list, 0);
}

void stringChunkCopyToBuffer(StringChunkList list, u8 *buffer, u32 bufferSize) {
    if (bufferSize < list.length)
        fatal("stringChunkCopyToBuffer: %llu bytes do not fit %u", (unsigned long long)list.length,
              bufferSize);
    _copyOut(list, buffer, list.length);
}

u32 stringChunkCopyCut(StringChunkList list, u8 *buffer, u32 capacity) {
    if (list.length <= capacity) {
        _copyOut(list, buffer, list.length);
        return (u32)list.length;
    }
    _copyOut(list, buffer, capacity);
    // Capacity 8 with a three-byte character starting at byte 7: the whole prefix is 7 bytes, and
    // byte 7 is then cleared.
    u32 n = utf8WholePrefix(buffer, capacity);
    // No half character is left behind the cut for a reader that looks for the terminator.
    memset(buffer + n, 0, capacity - n);
    return n;
}

bool stringChunkListEqString(StringChunkList list, String text) {
    if (list.length != text.length) return false;
    u64 i = 0;
    for (StringChunk *c = list.first; c && i < list.length; c = c->next) {
        u64 piece = list.length - i < STRING_CHUNK_BYTES ? list.length - i : STRING_CHUNK_BYTES;
        if (memcmp(c->bytes, text.data + i, piece) != 0) return false;
        i += piece;
    }
    return true;
}

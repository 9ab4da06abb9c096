// What the fuzz targets share: one chunk pool for the whole run and a count of the chunks taken
// from it, so a target can tell that a refused input left none behind.
#pragma once

#include "base/chunks.h"

inline StringChunkPool *fuzzPool() {
    static StringChunkPool *pool = [] {
        StringChunkPool *p = new StringChunkPool();
        stringChunkPoolInit(p);
        return p;
    }();
    return pool;
}

inline u64 chunksInUse(StringChunkPool *pool) {
    u64 free = 0;
    for (StringChunk *c = pool->freeList; c; c = c->next)
        free++;
    return pool->arena.position / sizeof(StringChunk) - free;
}

// Byte and text helpers shared by the tests.
#pragma once

#include "base/chunks.h"

#include <cctype>
#include <string>
#include <vector>

// Bytes from hex digits; anything else (spaces, '|') separates fields for the reader's eye.
inline std::vector<u8> hexBytes(const char *text) {
    std::vector<u8> out;
    int high = -1;
    for (const char *p = text; *p; p++) {
        if (!isxdigit((unsigned char)*p)) continue;
        int v = isdigit((unsigned char)*p) ? *p - '0' : tolower((unsigned char)*p) - 'a' + 10;
        if (high < 0)
            high = v;
        else {
            out.push_back((u8)(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

// Bytes from values, one byte each.
inline std::vector<u8> hex(std::initializer_list<int> values) {
    std::vector<u8> out;
    for (int v : values)
        out.push_back((u8)v);
    return out;
}

inline std::vector<u8> concat(std::initializer_list<std::vector<u8>> parts) {
    std::vector<u8> out;
    for (const std::vector<u8> &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline String viewOf(const std::string &t) {
    return String{(u32)t.size(), (u32)t.size(), (u8 *)t.data()};
}

inline std::string textOf(const StringChunkList &l) {
    std::string s(l.length, '\0');
    if (l.length) stringChunkCopyToBuffer(l, (u8 *)s.data(), (u32)s.size());
    return s;
}

// Chunks taken from the pool and not given back: every chunk carved from its arena minus the
// free list.
inline u64 chunksInUse(StringChunkPool *pool) {
    u64 carved = pool->arena.position / sizeof(StringChunk);
    u64 free = 0;
    for (StringChunk *c = pool->freeList; c; c = c->next)
        free++;
    return carved - free;
}

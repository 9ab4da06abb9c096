// Account passwords: only Argon2id hashes are ever kept.
#pragma once

#include "base/base.h"

#include <sodium.h>

#include <cstdlib>
#include <new>
#include <vector>

// Storage that is wiped before it goes back to the heap: for buffers that may hold a password,
// a vector that grows must not leave copies behind in freed blocks.
template <typename T> struct WipingAllocator {
    typedef T value_type;
    WipingAllocator() = default;
    template <typename U> WipingAllocator(const WipingAllocator<U> &) {}
    T *allocate(size_t n) {
        void *p = malloc(n * sizeof(T));
        if (!p) throw std::bad_alloc();
        return (T *)p;
    }
    void deallocate(T *p, size_t n) {
        sodium_memzero(p, n * sizeof(T));
        free(p);
    }
    template <typename U> bool operator==(const WipingAllocator<U> &) const { return true; }
    template <typename U> bool operator!=(const WipingAllocator<U> &) const { return false; }
};
typedef std::vector<u8, WipingAllocator<u8>> SecretBytes;

constexpr u32 PASSWORD_HASH_BYTES = crypto_pwhash_STRBYTES;

bool passwordsInit();
// Writes a zero-terminated Argon2id hash string into `out`; false when the library refuses
// (out of memory, absurd length).
bool passwordHash(const u8 *password, u32 length, char out[PASSWORD_HASH_BYTES]);
bool passwordVerify(const char *hash, const u8 *password, u32 length);

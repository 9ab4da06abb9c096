// Account passwords: only Argon2id hashes are ever kept.
#pragma once

#include "base/base.h"

#include <sodium.h>

constexpr u32 PASSWORD_HASH_BYTES = crypto_pwhash_STRBYTES;

bool passwordsInit();
// Writes a zero-terminated Argon2id hash string into `out`; false when the library refuses
// (out of memory, absurd length).
bool passwordHash(const u8 *password, u32 length, char out[PASSWORD_HASH_BYTES]);
bool passwordVerify(const char *hash, const u8 *password, u32 length);

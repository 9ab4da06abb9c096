/*
 * Thin wrappers over libsodium. passwordsInit must succeed before any hashing. Hashes use the
 * interactive limits, and verifying reads the limits back from the stored string.
 */
#include "server/passwords.h"

bool passwordsInit() {
    return sodium_init() >= 0;
}

bool passwordHash(const u8 *password, u32 length, char out[PASSWORD_HASH_BYTES]) {
    return crypto_pwhash_str(out, (const char *)password, length, crypto_pwhash_OPSLIMIT_INTERACTIVE,
                             crypto_pwhash_MEMLIMIT_INTERACTIVE) == 0;
}

bool passwordVerify(const char *hash, const u8 *password, u32 length) {
    return crypto_pwhash_str_verify(hash, (const char *)password, length) == 0;
}

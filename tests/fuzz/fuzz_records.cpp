// Arbitrary bytes into the thing and link readers, every data version, with and without the
// password. A record that reads must write back to exactly the bytes it was read from, and every
// chunk a read takes must come back: a failed read leaves none behind.
#include "world/serialize.h"

#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

static void check(bool ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "fuzz_records: %s\n", what);
        abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, size_t size) {
    if (size < 1) return 0;
    // The first byte chooses how to read the rest.
    u32 version = data[0] & 3;
    bool withPassword = (data[0] >> 2) & 1;
    bool asLink = (data[0] >> 3) & 1;
    const u8 *payload = data + 1;
    u64 length = size - 1;

    StringChunkPool *pool = fuzzPool();
    u64 before = chunksInUse(pool);
    SerDelizeContext r = serDelizeReader(payload, length, version, pool);
    std::vector<u8> out(length + 1);
    SerDelizeContext w = serDelizeWriter(out.data(), out.size(), version);

    if (asLink) {
        Link link = {};
        u64 n = linkSerDelizeV(&r, &link);
        check((n == 0) == r.failed, "link result and failure flag disagree");
        if (n) {
            check(n == LINK_RECORD_BYTES, "link of the wrong size");
            check(linkSerDelizeV(&w, &link) == n && memcmp(out.data(), payload, n) == 0,
                  "link does not round-trip");
        }
    } else {
        Thing thing = {};
        u64 n = thingSerDelizeV(&r, &thing, withPassword);
        check((n == 0) == r.failed, "thing result and failure flag disagree");
        check(n <= length && r.position <= length, "thing read past its payload");
        if (n) {
            check(thingSerDelizeV(&w, &thing, withPassword) == n && memcmp(out.data(), payload, n) == 0,
                  "thing does not round-trip");
            releaseStringChunkList(pool, &thing.name);
            releaseStringChunkList(pool, &thing.description);
            releaseStringChunkList(pool, &thing.notes);
        } else {
            check(!thing.name.first && !thing.description.first && !thing.notes.first,
                  "failed read left texts in the record");
        }
    }
    check(chunksInUse(pool) == before, "chunks leaked");
    return 0;
}

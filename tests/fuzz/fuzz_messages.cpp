// Arbitrary bytes into the message and command decoders, in every data version and one beyond. A
// payload that decodes must encode back to exactly its own bytes, and no text chunk may outlive a
// refused payload.
#include "protocol/wire.h"

#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// Aborting turns a failed property into a crash the fuzzer keeps as a finding, with the reason on
// stderr.
static void check(bool ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "fuzz_messages: %s\n", what);
        abort();
    }
}

// Frees all three texts, because a decoded thing may carry any of them and the final leak check
// counts every chunk.
static void releaseTexts(StringChunkPool *pool, Thing *thing) {
    releaseStringChunkList(pool, &thing->name);
    releaseStringChunkList(pool, &thing->description);
    releaseStringChunkList(pool, &thing->notes);
}

// Picks the encoder that matches the decoded kind. announced is the version value the account
// messages carry; it is passed back in so the re-encoded bytes can match the input. A kind with no
// case here aborts, since its round trip could not be checked.
static u32 reencodeMessage(u8 *out, u32 capacity, u32 version, const ParsedServerMessage *m, u32 announced) {
    switch (m->kind) {
    case MESSAGE_TYPE_CHARACTER_ID:
        return wireEncodeCharacterId(out, capacity, m->ref);
    case MESSAGE_TYPE_BAD_PW:
        return wireEncodeBadPw(out, capacity);
    case MESSAGE_TYPE_NEW_ACCOUNT_CREATED:
    case MESSAGE_TYPE_ACCOUNT_ID:
        // Both account kinds share one encoder, which the kind argument tells apart.
        return wireEncodeAccount(out, capacity, m->kind, m->ref, announced);
    case MESSAGE_TYPE_UPSERT_THING:
        return wireEncodeUpsertThing(out, capacity, version, &m->thing);
    case MESSAGE_TYPE_UPSERT_LINK:
        return wireEncodeUpsertLink(out, capacity, version, &m->link);
    case MESSAGE_TYPE_NOT_IN_WORLD:
        return wireEncodeNotInWorld(out, capacity);
    case MESSAGE_TYPE_ACK:
        return wireEncodeAck(out, capacity, m->ackCommand);
    case MESSAGE_TYPE_DROP_THING:
        return wireEncodeDropThing(out, capacity, m->ref);
    case MESSAGE_TYPE_DROP_LINK:
        // A decoded Drop Link carries only its ref, which sits in m->link.ref.
        return wireEncodeDropLink(out, capacity, m->link.ref);
    }
    check(false, "a message of no known kind decoded");
    return 0;
}

// The command counterpart of reencodeMessage. Only the thing and link encoders take the version.
static u32 reencodeCommand(u8 *out, u32 capacity, u32 version, const WireCommand *c) {
    switch (c->kind) {
    case COMMAND_TYPE_LOGIN:
        return wireEncodeLogin(out, capacity, c->login.udpPort, c->login.lanAddress, c->login.name,
                               c->login.password);
    case COMMAND_TYPE_CREATE_THING:
        return wireEncodeCreateThing(out, capacity, version, &c->thing);
    case COMMAND_TYPE_UPDATE_THING:
        return wireEncodeUpdateThing(out, capacity, version, &c->thing);
    case COMMAND_TYPE_DELETE_THING:
        return wireEncodeDeleteThing(out, capacity, c->ref);
    case COMMAND_TYPE_CREATE_LINK:
        return wireEncodeCreateLink(out, capacity, version, &c->link);
    case COMMAND_TYPE_UPDATE_LINK:
        return wireEncodeUpdateLink(out, capacity, version, &c->link);
    case COMMAND_TYPE_DELETE_LINK:
        return wireEncodeDeleteLink(out, capacity, c->linkRef);
    case COMMAND_TYPE_CREATE_WORLD:
        return wireEncodeCreateWorld(out, capacity, &c->createWorld);
    case COMMAND_TYPE_GET_WORLD:
        return wireEncodeGetWorld(out, capacity, c->ref);
    case COMMAND_TYPE_JOIN_WORLD:
        return wireEncodeJoinWorld(out, capacity, c->ref);
    case COMMAND_TYPE_ACCEPT_REQUEST:
        return wireEncodeAcceptRequest(out, capacity, c->linkRef);
    }
    check(false, "a command of no known kind decoded");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, size_t size) {
    // size is at least 1 here, so size - 1 cannot wrap. It is the payload length after the
    // selector byte.
    if (size < 1 || size - 1 > MAX_PAYLOAD_LEN) return 0;
    // The first byte chooses the version (0 to 4, 4 being unreadable) and the direction.
    u32 version = (data[0] & 7) % (DATA_VERSION_MAX + 2);
    bool asCommand = (data[0] >> 3) & 1;
    // A copy of exactly the payload, so reading a byte past it is caught.
    std::vector<u8> payload(data + 1, data + size);
    u32 length = (u32)payload.size();

    StringChunkPool *pool = fuzzPool();
    // The pool's count before this input. It must be the same at the end.
    u64 before = chunksInUse(pool);
    // There are 16 spare bytes, so a re-encoding longer than the input can still be written and
    // then fails the length comparison.
    std::vector<u8> out(length + 16);

    if (asCommand) {
        WireCommand c;
        WireStatus status = wireDecodeCommand(payload.data(), length, version, pool, &c);
        check(status < WIRE_STATUS_COUNT, "status out of range");
        if (status == WIRE_OK) {
            u32 n = reencodeCommand(out.data(), (u32)out.size(), version, &c);
            // The sizes and the bytes must both match, so a decoder that accepts two spellings of
            // the same command would abort here.
            check(n == length && memcmp(out.data(), payload.data(), n) == 0, "command does not round-trip");
            // Released only after the comparison, because the encoder reads these texts.
            releaseTexts(pool, &c.thing);
        } else {
            // A refused decode must leave no text attached. The first chunk pointer of each list
            // shows this.
            check(c.thing.name.first == nullptr && c.thing.description.first == nullptr &&
                      c.thing.notes.first == nullptr,
                  "refused command keeps text");
        }
    } else {
        ParsedServerMessage m;
        u32 announced = 0;
        WireStatus status = wireDecodeMessage(payload.data(), length, version, pool, &m, &announced);
        check(status < WIRE_STATUS_COUNT, "status out of range");
        if (status == WIRE_OK) {
            u32 n = reencodeMessage(out.data(), (u32)out.size(), version, &m, announced);
            check(n == length && memcmp(out.data(), payload.data(), n) == 0, "message does not round-trip");
            releaseTexts(pool, &m.thing);
        } else {
            check(m.thing.name.first == nullptr && m.thing.description.first == nullptr &&
                      m.thing.notes.first == nullptr,
                  "refused message keeps text");
        }
    }
    // Catches chunks that a decode or refusal allocated but left unreleased.
    check(chunksInUse(pool) == before, "text chunks leaked");
    return 0;
}

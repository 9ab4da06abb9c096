/*
 * Encodes and decodes the payloads of client commands and server messages, and maps their kind and
 * status numbers to log text. Every payload starts with a one-byte kind. Fixed layouts are written
 * and read with little-endian field calls, while things, links and Create World go through
 * SerDelize routines that use one context for both directions, so encoder and decoder share one
 * field order. Each encoder returns the bytes written, or 0 when the payload does not fit its
 * capacity (capped at MAX_PAYLOAD_LEN) or a value is out of range. Each decoder zeroes its output,
 * dispatches on the kind byte, requires the exact length, range-checks enumerations and, on
 * failure, wipes all but the kind.
 */
#include "protocol/wire.h"

#include "world/terrain.h"

#include <cstring>

// The table is indexed by command kind through commandTypeName, so its order must follow the kind
// numbering.
const char *const COMMAND_TYPE_STRINGS[COMMAND_TYPE_COUNT] = {
    "Invalid",     "Login",       "Create Thing", "Update Thing", "Delete Thing", "Create Link",
    "Update Link", "Delete Link", "Create World", "Get World",    "Join World",   "Accept Request",
};

const char *const MESSAGE_STRINGS[MESSAGE_TYPE_COUNT] = {
    "Invalid",      "CharacterId", "BadPw",        "NewAccountCreated",   "AccountId",
    "Upsert Thing", "Upsert Link", "Not in World", "Ack for CommandType", "Drop Thing",
    "Drop Link",
};

// The table is indexed by WireStatus value, in the same order as the statuses.
const char *const WIRE_STATUS_STRINGS[WIRE_STATUS_COUNT] = {
    "ok",
    "empty payload",
    "unknown kind",
    "payload too short",
    "payload too long",
    "value out of range",
    "unsupported data version",
    "does not fit",
};

const char *commandTypeName(u32 kind) {
    // A kind at or past the count, such as a byte from a malformed payload, gives "Unknown"
    // instead of a read past the table.
    return kind < COMMAND_TYPE_COUNT ? COMMAND_TYPE_STRINGS[kind] : "Unknown";
}
const char *messageTypeName(u32 kind) {
    return kind < MESSAGE_TYPE_COUNT ? MESSAGE_STRINGS[kind] : "Unknown";
}

// ---- encoding

// A payload never exceeds what its 16-bit frame length can say.
static u32 _wireRoom(u32 capacity) {
    // The cap applies even when the caller's buffer is larger.
    return capacity < MAX_PAYLOAD_LEN ? capacity : MAX_PAYLOAD_LEN;
}

static u32 _wireEncodeKindOnly(u8 *out, u32 capacity, u32 kind) {
    if (_wireRoom(capacity) < WIRE_KIND_ONLY_LEN) return 0;
    out[0] = (u8)kind;
    return WIRE_KIND_ONLY_LEN;
}

// The layout is the kind byte, then the id at offset 1 and the generation at offset 5, each four
// bytes little-endian.
static u32 _wireEncodeRef(u8 *out, u32 capacity, u32 kind, u32 id, u32 generation) {
    if (_wireRoom(capacity) < WIRE_REF_PAYLOAD_LEN) return 0;
    out[0] = (u8)kind;
    writeU32ToBufferLE(out + 1, id);
    writeU32ToBufferLE(out + 5, generation);
    return WIRE_REF_PAYLOAD_LEN;
}

static u32 _wireEncodeThing(u8 *out, u32 capacity, u32 kind, u32 version, const Thing *thing) {
    u32 room = _wireRoom(capacity);
    // Only the kind byte is checked up front; the serializer sets `failed` if the rest of the
    // thing overruns `room`.
    if (room < 1 || version > DATA_VERSION_MAX) return 0;
    out[0] = (u8)kind;
    Thing copy = *thing; // the serializer takes a mutable record for both directions
    SerDelizeContext ctx = serDelizeWriter(out, room, version);
    // The position starts at 1 to skip the kind byte, which is written directly.
    ctx.position = 1;
    thingSerDelizeV(&ctx, &copy, false);
    // The final position counts the kind byte too, so it is the payload length.
    return ctx.failed ? 0 : (u32)ctx.position;
}

static u32 _wireEncodeLink(u8 *out, u32 capacity, u32 kind, u32 version, const Link *link) {
    u32 room = _wireRoom(capacity);
    // A link has a fixed length, so the whole size is checked before anything is written.
    if (room < WIRE_LINK_PAYLOAD_LEN) return 0;
    out[0] = (u8)kind;
    Link copy = *link;
    SerDelizeContext ctx = serDelizeWriter(out, room, version);
    ctx.position = 1;
    linkSerDelizeV(&ctx, &copy);
    return ctx.failed ? 0 : (u32)ctx.position;
}

// A text as a u64 length and its bytes. Read, it points into the payload.
static void _wireTextSerDelizeV(SerDelizeContext *ctx, String *text) {
    u64 length = text->length;
    u64SerDelizeV(ctx, &length);
    if (ctx->failed) return;
    // Comparing with the bytes left, rather than summing position and length, keeps a huge length
    // from wrapping. For example, size 100, position 90 and length 20 fail.
    if (length > ctx->size - ctx->position) {
        ctx->failed = true;
        return;
    }
    if (ctx->writing) {
        if (length) memcpy(ctx->buffer + ctx->position, text->data, length);
    } else {
        *text = String{(u32)length, (u32)length, ctx->buffer + ctx->position};
    }
    ctx->position += length;
}

// An enumeration value carried in one byte.
static void _wireByteSerDelizeV(SerDelizeContext *ctx, u32 *value) {
    // When writing, a value above 255 marks the context failed instead of going out truncated, so
    // the encoder returns 0. When reading, the byte is widened back into the u32.
    if (ctx->writing && *value > 0xFF) ctx->failed = true;
    u8 b = (u8)*value;
    u8SerDelizeV(ctx, &b);
    *value = b;
}

// The Create World fields after the command byte, in order, for both directions.
static void _wireCreateWorldSerDelizeV(SerDelizeContext *ctx, WireCreateWorld *w) {
    // The position is set here, so both directions start after the kind byte without the caller
    // doing it.
    ctx->position = 1;
    _wireTextSerDelizeV(ctx, &w->worldName);
    _wireByteSerDelizeV(ctx, &w->climate);
    _wireByteSerDelizeV(ctx, &w->habitation);
    _wireByteSerDelizeV(ctx, &w->terrain);
    xyzSerDelizeV(ctx, &w->domainCoord);
    xyzSerDelizeV(ctx, &w->adventureCoord);
    vec2SerDelizeV(ctx, &w->townPos);
    vec2SerDelizeV(ctx, &w->dungeonPos);
    _wireTextSerDelizeV(ctx, &w->townName);
    _wireTextSerDelizeV(ctx, &w->dungeonName);
    worldScalesSerDelizeV(ctx, &w->scales);
}

u32 wireEncodeLogin(u8 *out, u32 capacity, u16 udpPort, u32 lanAddress, String name, String password) {
    // The name's length travels in the single byte at offset 7.
    if (name.length > WIRE_LOGIN_NAME_MAX) return 0;
    // The sum is taken in 64 bits, so two long texts cannot wrap past the room check.
    u64 total = (u64)WIRE_LOGIN_HEADER_LEN + name.length + password.length;
    if (total > _wireRoom(capacity)) return 0;
    out[0] = COMMAND_TYPE_LOGIN;
    // Port and address go complemented.
    writeU16ToBufferLE(out + 1, (u16)~udpPort);
    writeI32ToBufferLE(out + 3, (i32)~lanAddress);
    out[7] = (u8)name.length;
    if (name.length) memcpy(out + WIRE_LOGIN_HEADER_LEN, name.data, name.length);
    // The password has no length field: the decoder takes everything after the name as the
    // password.
    if (password.length) memcpy(out + WIRE_LOGIN_HEADER_LEN + name.length, password.data, password.length);
    return (u32)total;
}

u32 wireEncodeCreateThing(u8 *out, u32 capacity, u32 version, const Thing *thing) {
    return _wireEncodeThing(out, capacity, COMMAND_TYPE_CREATE_THING, version, thing);
}
u32 wireEncodeUpdateThing(u8 *out, u32 capacity, u32 version, const Thing *thing) {
    return _wireEncodeThing(out, capacity, COMMAND_TYPE_UPDATE_THING, version, thing);
}
u32 wireEncodeDeleteThing(u8 *out, u32 capacity, ThingRef thing) {
    return _wireEncodeRef(out, capacity, COMMAND_TYPE_DELETE_THING, thing.id, thing.generation);
}
u32 wireEncodeCreateLink(u8 *out, u32 capacity, u32 version, const Link *link) {
    return _wireEncodeLink(out, capacity, COMMAND_TYPE_CREATE_LINK, version, link);
}
u32 wireEncodeUpdateLink(u8 *out, u32 capacity, u32 version, const Link *link) {
    return _wireEncodeLink(out, capacity, COMMAND_TYPE_UPDATE_LINK, version, link);
}
u32 wireEncodeDeleteLink(u8 *out, u32 capacity, LinkRef link) {
    return _wireEncodeRef(out, capacity, COMMAND_TYPE_DELETE_LINK, link.id, link.generation);
}

u32 wireEncodeCreateWorld(u8 *out, u32 capacity, const WireCreateWorld *world) {
    u32 room = _wireRoom(capacity);
    if (room < 1) return 0;
    out[0] = COMMAND_TYPE_CREATE_WORLD;
    WireCreateWorld w = *world;
    // Create World is always written in DATA_VERSION_MAX, whatever data version the session uses;
    // its decoder reads it the same way.
    SerDelizeContext ctx = serDelizeWriter(out, room, DATA_VERSION_MAX);
    _wireCreateWorldSerDelizeV(&ctx, &w);
    return ctx.failed ? 0 : (u32)ctx.position;
}

u32 wireEncodeGetWorld(u8 *out, u32 capacity, ThingRef world) {
    return _wireEncodeRef(out, capacity, COMMAND_TYPE_GET_WORLD, world.id, world.generation);
}
u32 wireEncodeJoinWorld(u8 *out, u32 capacity, ThingRef world) {
    return _wireEncodeRef(out, capacity, COMMAND_TYPE_JOIN_WORLD, world.id, world.generation);
}
u32 wireEncodeAcceptRequest(u8 *out, u32 capacity, LinkRef request) {
    return _wireEncodeRef(out, capacity, COMMAND_TYPE_ACCEPT_REQUEST, request.id, request.generation);
}

u32 wireEncodeCharacterId(u8 *out, u32 capacity, ThingRef character) {
    return _wireEncodeRef(out, capacity, MESSAGE_TYPE_CHARACTER_ID, character.id, character.generation);
}
u32 wireEncodeBadPw(u8 *out, u32 capacity) {
    return _wireEncodeKindOnly(out, capacity, MESSAGE_TYPE_BAD_PW);
}

u32 wireEncodeAccount(u8 *out, u32 capacity, u32 kind, ThingRef account, u32 dataVersion) {
    // Only the two account kinds share this layout; any other kind gets 0.
    if (kind != MESSAGE_TYPE_NEW_ACCOUNT_CREATED && kind != MESSAGE_TYPE_ACCOUNT_ID) return 0;
    if (_wireRoom(capacity) < WIRE_ACCOUNT_MESSAGE_LEN) return 0;
    out[0] = (u8)kind;
    // These two carry the reference generation first.
    writeU32ToBufferLE(out + 1, account.generation);
    writeU32ToBufferLE(out + 5, account.id);
    // The data version goes at offset 9; wireDecodeMessage reads it from there into *dataVersion.
    writeU32ToBufferLE(out + 9, dataVersion);
    return WIRE_ACCOUNT_MESSAGE_LEN;
}

u32 wireEncodeUpsertThing(u8 *out, u32 capacity, u32 version, const Thing *thing) {
    return _wireEncodeThing(out, capacity, MESSAGE_TYPE_UPSERT_THING, version, thing);
}
u32 wireEncodeUpsertLink(u8 *out, u32 capacity, u32 version, const Link *link) {
    return _wireEncodeLink(out, capacity, MESSAGE_TYPE_UPSERT_LINK, version, link);
}
u32 wireEncodeNotInWorld(u8 *out, u32 capacity) {
    return _wireEncodeKindOnly(out, capacity, MESSAGE_TYPE_NOT_IN_WORLD);
}

u32 wireEncodeAck(u8 *out, u32 capacity, u32 command) {
    // A command kind at or past the count is refused here, matching the decoder's range check.
    if (command >= COMMAND_TYPE_COUNT || _wireRoom(capacity) < WIRE_ACK_MESSAGE_LEN) return 0;
    out[0] = MESSAGE_TYPE_ACK;
    out[1] = (u8)command;
    return WIRE_ACK_MESSAGE_LEN;
}

u32 wireEncodeDropThing(u8 *out, u32 capacity, ThingRef thing) {
    return _wireEncodeRef(out, capacity, MESSAGE_TYPE_DROP_THING, thing.id, thing.generation);
}
u32 wireEncodeDropLink(u8 *out, u32 capacity, LinkRef link) {
    return _wireEncodeRef(out, capacity, MESSAGE_TYPE_DROP_LINK, link.id, link.generation);
}

// ---- decoding

static WireStatus _wireExactLength(u32 length, u32 expected) {
    // Any difference in length is an error; the two statuses tell a short payload from one with
    // trailing bytes.
    if (length < expected) return WIRE_TOO_SHORT;
    if (length > expected) return WIRE_TOO_LONG;
    return WIRE_OK;
}

// A failed decode leaves only the kind, so that no caller can act on half-read fields.
template <typename Parsed> static WireStatus _wireKeepOnlyKindOnFailure(Parsed *out, WireStatus status) {
    if (status != WIRE_OK) {
        // The kind survives the wipe, so the log line can still name the message.
        u32 kind = out->kind;
        memset((void *)out, 0, sizeof(*out));
        out->kind = kind;
    }
    return status;
}

// A thing record that fills the payload from offset 1 exactly.
static WireStatus _wireDecodeThing(const u8 *payload, u32 length, u32 version, StringChunkPool *pool,
                                   Thing *thing) {
    if (version > DATA_VERSION_MAX) return WIRE_BAD_VERSION;
    SerDelizeContext ctx = serDelizeReader(payload, length, version, pool);
    ctx.position = 1;
    thingSerDelizeV(&ctx, thing, false);
    if (ctx.failed) return WIRE_TOO_SHORT; // the serializer took no chunks
    WireStatus status = WIRE_OK;
    // Trailing bytes or a type past THING_TYPE_COUNT reject the thing. Any texts already taken
    // from the pool are then given back, so a rejected thing holds no chunks.
    if (ctx.position != length)
        status = WIRE_TOO_LONG;
    else if (thing->type >= THING_TYPE_COUNT)
        status = WIRE_BAD_VALUE;
    if (status != WIRE_OK && pool) thingReleaseTexts(pool, thing);
    return status;
}

static WireStatus _wireDecodeLink(const u8 *payload, u32 length, u32 version, Link *link) {
    // The length is checked before the serializer runs, so it reads only a complete fixed layout.
    WireStatus status = _wireExactLength(length, WIRE_LINK_PAYLOAD_LEN);
    if (status != WIRE_OK) return status;
    SerDelizeContext ctx = serDelizeReader(payload, length, version, nullptr);
    ctx.position = 1;
    linkSerDelizeV(&ctx, link);
    if (ctx.failed) return WIRE_TOO_SHORT;
    // A type past LINK_TYPE_COUNT is rejected after a full read.
    return link->type < LINK_TYPE_COUNT ? WIRE_OK : WIRE_BAD_VALUE;
}

static WireStatus _wireDecodeRef(const u8 *payload, u32 length, u32 *id, u32 *generation) {
    WireStatus status = _wireExactLength(length, WIRE_REF_PAYLOAD_LEN);
    if (status != WIRE_OK) return status;
    *id = readU32FromBufferLE(payload + 1);
    *generation = readU32FromBufferLE(payload + 5);
    return WIRE_OK;
}

WireStatus wireDecodeMessage(const u8 *payload, u32 length, u32 version, StringChunkPool *pool,
                             ParsedServerMessage *out, u32 *dataVersion) {
    // Zeroing first means the fields a kind does not use read as zero.
    memset((void *)out, 0, sizeof(*out));
    if (length < 1) return WIRE_EMPTY;
    out->kind = payload[0];
    WireStatus status;
    switch (out->kind) {
    case MESSAGE_TYPE_CHARACTER_ID:
    case MESSAGE_TYPE_DROP_THING:
        status = _wireDecodeRef(payload, length, &out->ref.id, &out->ref.generation);
        break;
    case MESSAGE_TYPE_BAD_PW:
    case MESSAGE_TYPE_NOT_IN_WORLD:
        status = _wireExactLength(length, WIRE_KIND_ONLY_LEN);
        break;
    case MESSAGE_TYPE_NEW_ACCOUNT_CREATED:
    case MESSAGE_TYPE_ACCOUNT_ID:
        status = _wireExactLength(length, WIRE_ACCOUNT_MESSAGE_LEN);
        if (status != WIRE_OK) break;
        // The generation is read before the id, mirroring wireEncodeAccount.
        out->ref.generation = readU32FromBufferLE(payload + 1);
        out->ref.id = readU32FromBufferLE(payload + 5);
        // Callers that do not track the data version pass null.
        if (dataVersion) *dataVersion = readU32FromBufferLE(payload + 9);
        break;
    case MESSAGE_TYPE_UPSERT_THING:
        status = _wireDecodeThing(payload, length, version, pool, &out->thing);
        break;
    case MESSAGE_TYPE_UPSERT_LINK:
        status = _wireDecodeLink(payload, length, version, &out->link);
        break;
    case MESSAGE_TYPE_ACK:
        status = _wireExactLength(length, WIRE_ACK_MESSAGE_LEN);
        // An Ack naming a command kind past the table is rejected, so ackCommand is always a valid
        // index on success.
        if (status == WIRE_OK && payload[1] >= COMMAND_TYPE_COUNT) status = WIRE_BAD_VALUE;
        if (status == WIRE_OK) out->ackCommand = payload[1];
        break;
    case MESSAGE_TYPE_DROP_LINK:
        // Drop Link puts its reference in link.ref, not in ref, unlike Drop Thing.
        status = _wireDecodeRef(payload, length, &out->link.ref.id, &out->link.ref.generation);
        break;
    default:
        status = WIRE_UNKNOWN_KIND;
        break;
    }
    return _wireKeepOnlyKindOnFailure(out, status);
}

// A text as a view into the payload.
static WireStatus _wireDecodeLogin(const u8 *payload, u32 length, WireLogin *login) {
    if (length < WIRE_LOGIN_HEADER_LEN) return WIRE_TOO_SHORT;
    u32 nameLength = payload[7];
    // The name must fit in what follows the header. For example, a payload of
    // WIRE_LOGIN_HEADER_LEN + 3 bytes with a name length of 5 is too short.
    if (WIRE_LOGIN_HEADER_LEN + nameLength > length) return WIRE_TOO_SHORT;
    login->udpPort = (u16)~readU16FromBufferLE(payload + 1);
    login->lanAddress = ~(u32)readI32FromBufferLE(payload + 3);
    // The const is cast away because String holds a mutable pointer; name and password are views
    // into the payload.
    u8 *bytes = (u8 *)payload;
    login->name = String{nameLength, nameLength, bytes + WIRE_LOGIN_HEADER_LEN};
    // The password is whatever remains after the name and may be empty, so no trailing-bytes check
    // applies.
    u32 passwordLength = length - WIRE_LOGIN_HEADER_LEN - nameLength;
    login->password = String{passwordLength, passwordLength, bytes + WIRE_LOGIN_HEADER_LEN + nameLength};
    return WIRE_OK;
}

static WireStatus _wireDecodeCreateWorld(const u8 *payload, u32 length, WireCreateWorld *w) {
    // With no pool, the texts come back as views into the payload.
    SerDelizeContext ctx = serDelizeReader(payload, length, DATA_VERSION_MAX, nullptr);
    _wireCreateWorldSerDelizeV(&ctx, w);
    if (ctx.failed) return WIRE_TOO_SHORT;
    if (ctx.position != length) return WIRE_TOO_LONG;
    // Enumerations are checked only after the length is known to be exact.
    if (w->climate >= CLIMATE_COUNT || w->habitation >= HABITATION_COUNT || w->terrain >= TERRAIN_COUNT)
        return WIRE_BAD_VALUE;
    return WIRE_OK;
}

WireStatus wireDecodeCommand(const u8 *payload, u32 length, u32 version, StringChunkPool *pool,
                             WireCommand *out) {
    // The output is zeroed as in wireDecodeMessage, so fields a kind does not use stay zero.
    memset((void *)out, 0, sizeof(*out));
    if (length < 1) return WIRE_EMPTY;
    out->kind = payload[0];
    WireStatus status;
    switch (out->kind) {
    case COMMAND_TYPE_LOGIN:
        status = _wireDecodeLogin(payload, length, &out->login);
        break;
    case COMMAND_TYPE_CREATE_THING:
    case COMMAND_TYPE_UPDATE_THING:
        status = _wireDecodeThing(payload, length, version, pool, &out->thing);
        break;
    case COMMAND_TYPE_DELETE_THING:
    case COMMAND_TYPE_GET_WORLD:
    case COMMAND_TYPE_JOIN_WORLD:
        status = _wireDecodeRef(payload, length, &out->ref.id, &out->ref.generation);
        break;
    case COMMAND_TYPE_CREATE_LINK:
    case COMMAND_TYPE_UPDATE_LINK:
        status = _wireDecodeLink(payload, length, version, &out->link);
        break;
    case COMMAND_TYPE_DELETE_LINK:
    case COMMAND_TYPE_ACCEPT_REQUEST:
        // Link references go to linkRef, while thing references above go to ref.
        status = _wireDecodeRef(payload, length, &out->linkRef.id, &out->linkRef.generation);
        break;
    case COMMAND_TYPE_CREATE_WORLD:
        status = _wireDecodeCreateWorld(payload, length, &out->createWorld);
        break;
    default:
        status = WIRE_UNKNOWN_KIND;
        break;
    }
    return _wireKeepOnlyKindOnFailure(out, status);
}

/*
 * Turns things, links and their parts into little-endian bytes and back, through a cursor that
 * claims room with _take, so each field is either transferred whole or the cursor is marked
 * failed. Each primitive ...SerDelizeV function moves one value in the direction the cursor's
 * `writing` flag sets. The composite ones call the primitives in a fixed field order and use
 * _total to report 0 once any part has failed. A text travels as a u64 length followed by its raw
 * bytes, and reading one builds a chunk list from the cursor's pool. The unchecked write and read
 * helpers do the byte shuffling and also serve the unversioned ...Serialize writers.
 */
#include "world/serialize.h"

#include <cstring>

// The least significant byte comes first. Each writer returns its byte count, so a caller can
// advance an offset by the result.
u64 writeU64ToBufferLE(u8 *out, u64 value) {
    for (u32 i = 0; i < 8; i++)
        out[i] = (u8)(value >> (8 * i));
    return 8;
}

// For example, 0x11223344 is stored as the bytes 44 33 22 11.
u64 writeU32ToBufferLE(u8 *out, u32 value) {
    for (u32 i = 0; i < 4; i++)
        out[i] = (u8)(value >> (8 * i));
    return 4;
}

u64 writeI32ToBufferLE(u8 *out, i32 value) {
    // The cast keeps the two's-complement bits, so -1 is written as FF FF FF FF and
    // readI32FromBufferLE gives -1 back.
    return writeU32ToBufferLE(out, (u32)value);
}

u64 writeU16ToBufferLE(u8 *out, u16 value) {
    out[0] = (u8)value;
    out[1] = (u8)(value >> 8);
    return 2;
}

u64 writeF32ToBufferLE(u8 *out, f32 value) {
    u32 bits;
    // memcpy moves the float's bit pattern unchanged, without a type-punning cast.
    memcpy(&bits, &value, 4);
    return writeU32ToBufferLE(out, bits);
}

u64 readU64FromBufferLE(const u8 *bytes) {
    u64 value = 0;
    for (u32 i = 0; i < 8; i++)
        value |= (u64)bytes[i] << (8 * i);
    return value;
}

u32 readU32FromBufferLE(const u8 *bytes) {
    // Building the value from shifts gives the same result whatever the host's byte order.
    return (u32)bytes[0] | (u32)bytes[1] << 8 | (u32)bytes[2] << 16 | (u32)bytes[3] << 24;
}

i32 readI32FromBufferLE(const u8 *bytes) {
    return (i32)readU32FromBufferLE(bytes);
}

u16 readU16FromBufferLE(const u8 *bytes) {
    return (u16)(bytes[0] | bytes[1] << 8);
}

f32 readF32FromBufferLE(const u8 *bytes) {
    u32 bits = readU32FromBufferLE(bytes);
    f32 value;
    memcpy(&value, &bits, 4);
    return value;
}

static u64 _writeChunkBytes(u8 *out, StringChunkList list) {
    // The caller has made room for all of it; a text past 4 GiB never fits a payload.
    stringChunkCopyToBuffer(list, out, list.length > UINT32_MAX ? 0 : (u32)list.length);
    return list.length;
}

u64 xyzSerialize(u8 *out, Xyz xyz) {
    writeI32ToBufferLE(out, xyz.x);
    writeI32ToBufferLE(out + 4, xyz.y);
    writeI32ToBufferLE(out + 8, xyz.z);
    return 12;
}

u64 vec2Serialize(u8 *out, Vec2 v) {
    writeF32ToBufferLE(out, v.x);
    writeF32ToBufferLE(out + 4, v.y);
    return 8;
}

// Writes 8 + length bytes, so a 5-byte text takes 13, in the same layout that
// stringChunkListSerDelizeV reads.
u64 stringChunkSerialize(u8 *out, StringChunkList list) {
    writeU64ToBufferLE(out, list.length);
    return 8 + _writeChunkBytes(out + 8, list);
}

SerDelizeContext serDelizeReader(const u8 *payload, u64 size, u32 version, StringChunkPool *pool) {
    SerDelizeContext ctx = {};
    ctx.version = version;
    ctx.buffer = const_cast<u8 *>(payload); // a reader never writes through it
    ctx.pool = pool;
    ctx.writing = false;
    ctx.size = size;
    return ctx;
}

SerDelizeContext serDelizeWriter(u8 *buffer, u64 size, u32 version) {
    SerDelizeContext ctx = {};
    ctx.version = version;
    ctx.buffer = buffer;
    ctx.writing = true;
    ctx.size = size;
    return ctx;
}

static u64 _remaining(const SerDelizeContext *ctx) {
    // Clamped to 0, so a position at or past size never wraps around to a huge count.
    return ctx->position < ctx->size ? ctx->size - ctx->position : 0;
}

// The next n bytes of the buffer, claimed by advancing the cursor; null (and the cursor failed)
// when they do not fit.
static u8 *_take(SerDelizeContext *ctx, u64 n) {
    if (ctx->failed) return nullptr;
    // Comparing n with what is left, rather than adding n to the position, keeps a huge n (such as
    // a length read from a payload) from overflowing.
    if (!ctx->buffer || n > _remaining(ctx)) {
        ctx->failed = true;
        return nullptr;
    }
    u8 *p = ctx->buffer + ctx->position;
    ctx->position += n;
    return p;
}

u64 u8SerDelizeV(SerDelizeContext *ctx, u8 *value) {
    u8 *p = _take(ctx, 1);
    if (!p) return 0;
    // Writing copies *value into the claimed byte and reading copies it out. A failed claim leaves
    // *value untouched.
    if (ctx->writing)
        *p = *value;
    else
        *value = *p;
    return 1;
}

u64 u16SerDelizeV(SerDelizeContext *ctx, u16 *value) {
    u8 *p = _take(ctx, 2);
    if (!p) return 0;
    if (ctx->writing)
        writeU16ToBufferLE(p, *value);
    else
        *value = readU16FromBufferLE(p);
    return 2;
}

u64 u32SerDelizeV(SerDelizeContext *ctx, u32 *value) {
    u8 *p = _take(ctx, 4);
    if (!p) return 0;
    if (ctx->writing)
        writeU32ToBufferLE(p, *value);
    else
        *value = readU32FromBufferLE(p);
    return 4;
}

u64 u64SerDelizeV(SerDelizeContext *ctx, u64 *value) {
    u8 *p = _take(ctx, 8);
    if (!p) return 0;
    if (ctx->writing)
        writeU64ToBufferLE(p, *value);
    else
        *value = readU64FromBufferLE(p);
    return 8;
}

u64 i32SerDelizeV(SerDelizeContext *ctx, i32 *value) {
    u8 *p = _take(ctx, 4);
    if (!p) return 0;
    if (ctx->writing)
        writeI32ToBufferLE(p, *value);
    else
        *value = readI32FromBufferLE(p);
    return 4;
}

u64 f32SerDelizeV(SerDelizeContext *ctx, f32 *value) {
    u8 *p = _take(ctx, 4);
    if (!p) return 0;
    if (ctx->writing)
        writeF32ToBufferLE(p, *value);
    else
        *value = readF32FromBufferLE(p);
    return 4;
}

// Composite transfers add up their parts; any failed part makes the whole 0.
static u64 _total(const SerDelizeContext *ctx, u64 bytes) {
    return ctx->failed ? 0 : bytes;
}

u64 thingRefSerDelizeV(SerDelizeContext *ctx, ThingRef *ref) {
    // After a failed first part, the second part transfers nothing too, so n is partial and _total
    // turns it into 0.
    u64 n = u32SerDelizeV(ctx, &ref->id);
    n += u32SerDelizeV(ctx, &ref->generation);
    return _total(ctx, n);
}

u64 linkRefSerDelizeV(SerDelizeContext *ctx, LinkRef *ref) {
    u64 n = u32SerDelizeV(ctx, &ref->id);
    n += u32SerDelizeV(ctx, &ref->generation);
    return _total(ctx, n);
}

u64 xyzSerDelizeV(SerDelizeContext *ctx, Xyz *xyz) {
    u64 n = i32SerDelizeV(ctx, &xyz->x);
    n += i32SerDelizeV(ctx, &xyz->y);
    n += i32SerDelizeV(ctx, &xyz->z);
    return _total(ctx, n);
}

u64 vec2SerDelizeV(SerDelizeContext *ctx, Vec2 *v) {
    u64 n = f32SerDelizeV(ctx, &v->x);
    n += f32SerDelizeV(ctx, &v->y);
    return _total(ctx, n);
}

u64 worldScalesSerDelizeV(SerDelizeContext *ctx, WorldScales *scales) {
    // Takes 4 + 1 + 1 + 1 = 7 bytes, the size given on WorldScales.
    u64 n = f32SerDelizeV(ctx, &scales->detailHexSize);
    n += u8SerDelizeV(ctx, &scales->detailPerAdventure);
    n += u8SerDelizeV(ctx, &scales->adventurePerDomain);
    n += u8SerDelizeV(ctx, &scales->domainPerCampaign);
    return _total(ctx, n);
}

// The in-memory value is 32 bits wide; only its low byte travels.
static u64 _enumByteSerDelizeV(SerDelizeContext *ctx, u32 *value) {
    // Seeded from *value so that writing sends the low byte: 0x1FF is written as 0xFF and read
    // back as 255.
    u8 byte = (u8)*value;
    u64 n = u8SerDelizeV(ctx, &byte);
    // Only a successful read updates *value, so a failed read leaves it as it was.
    if (n && !ctx->writing) *value = byte;
    return n;
}

u64 thingTypeSerDelizeV(SerDelizeContext *ctx, ThingType *type) {
    u32 value = *type;
    u64 n = _enumByteSerDelizeV(ctx, &value);
    *type = (ThingType)value;
    return n;
}

u64 linkTypeSerDelizeV(SerDelizeContext *ctx, LinkType *type) {
    u32 value = *type;
    u64 n = _enumByteSerDelizeV(ctx, &value);
    *type = (LinkType)value;
    return n;
}

u64 thingStateUnionSerDelizeV(SerDelizeContext *ctx, u32 *state) {
    return _enumByteSerDelizeV(ctx, state);
}

u64 lineShapeSerDelizeV(SerDelizeContext *ctx, u32 *shape) {
    // Older payloads have no byte here. The cursor is not touched, so reading leaves *shape as it
    // was.
    if (ctx->version < 2) return 0;
    return _enumByteSerDelizeV(ctx, shape);
}

u64 stringChunkListSerDelizeV(SerDelizeContext *ctx, StringChunkList *list) {
    u64 length = list->length;
    // When reading, the local length is replaced by the payload's.
    if (!u64SerDelizeV(ctx, &length)) return 0;
    if (ctx->writing) {
        // Room for every text byte is claimed before anything is copied, so a text that does not
        // fit writes none of its bytes.
        u8 *p = _take(ctx, length);
        if (!p) return 0;
        _writeChunkBytes(p, *list);
        return 8 + length;
    }
    // An empty text keeps the caller's list, which for a zeroed record is the empty list.
    if (length == 0) return 8;
    // Checked before taking any chunk, so a hostile length cannot allocate past the payload.
    if (length > _remaining(ctx) || length > UINT32_MAX) {
        ctx->failed = true;
        return 0;
    }
    if (!ctx->pool)
        fatal("stringChunkListSerDelizeV: reading a text of %llu bytes without a pool",
              (unsigned long long)length);
    u8 *p = _take(ctx, length);
    // The String points at the payload bytes, with capacity equal to length, and is appended to a
    // fresh list from the pool.
    String text = {(u32)length, (u32)length, p};
    StringChunkList read = stringChunkListInit(ctx->pool);
    stringChunkListAppend(ctx->pool, &read, text);
    *list = read;
    return 8 + length;
}

u64 thingSerDelizeV(SerDelizeContext *ctx, Thing *thing, bool withPassword) {
    // Returning early keeps `start` from being taken on a cursor that has already failed.
    if (ctx->failed) return 0;
    u64 start = ctx->position;
    thingRefSerDelizeV(ctx, &thing->ref);
    u64SerDelizeV(ctx, &thing->extraB);
    u64SerDelizeV(ctx, &thing->extraA);
    thingRefSerDelizeV(ctx, &thing->owner);
    u64SerDelizeV(ctx, &thing->startedAt);
    u64SerDelizeV(ctx, &thing->time);
    thingTypeSerDelizeV(ctx, &thing->type);
    lineShapeSerDelizeV(ctx, &thing->roadShape);
    lineShapeSerDelizeV(ctx, &thing->riverShape);
    // Version 0 records have no opaque field.
    if (ctx->version != 0) u16SerDelizeV(ctx, &thing->opaque);
    // When reading, thing->type was filled just above, so this branch and the Account test below
    // follow the payload's type byte.
    if (thing->type == THING_TYPE_WORLD)
        worldScalesSerDelizeV(ctx, &thing->scales);
    else
        thingStateUnionSerDelizeV(ctx, &thing->state);
    u32SerDelizeV(ctx, &thing->quantity);
    thingRefSerDelizeV(ctx, &thing->parent);
    thingRefSerDelizeV(ctx, &thing->world);
    thingRefSerDelizeV(ctx, &thing->place);
    xyzSerDelizeV(ctx, &thing->hexCoord);
    vec2SerDelizeV(ctx, &thing->worldPos);

    // Texts are read into copies and handed to the record only once the whole record has been
    // read, so a record cut short leaves no chunks behind.
    StringChunkList name = thing->name;
    StringChunkList description = thing->description;
    StringChunkList notes = thing->notes;
    bool withDescription = thing->type != THING_TYPE_ACCOUNT || withPassword;
    stringChunkListSerDelizeV(ctx, &name);
    if (withDescription) stringChunkListSerDelizeV(ctx, &description);
    // Notes are present only from version 3.
    if (ctx->version > 2) stringChunkListSerDelizeV(ctx, &notes);

    if (!ctx->writing) {
        if (ctx->failed) {
            // A list whose first chunk differs from the record's was built by this call, so only
            // those lists are released.
            StringChunkList *read[] = {&name, &description, &notes};
            const StringChunkList *before[] = {&thing->name, &thing->description, &thing->notes};
            for (u32 i = 0; i < ARRAY_COUNT(read); i++) {
                if (read[i]->first != before[i]->first) releaseStringChunkList(ctx->pool, read[i]);
            }
            return 0;
        }
        thing->name = name;
        // An Account read without its password ends up with an empty description, not with
        // whatever the record held before.
        thing->description = withDescription ? description : StringChunkList{};
        thing->notes = notes;
    }
    // Gives the bytes consumed. For example, a version 3 record that is not a World and has three
    // empty texts takes 126 bytes.
    return _total(ctx, ctx->position - start);
}

u64 linkSerDelizeV(SerDelizeContext *ctx, Link *link) {
    // Takes 1 + 1 + 8 + 8 + 8 = 26 bytes; no field depends on the version.
    u64 n = u8SerDelizeV(ctx, &link->opaque);
    n += linkTypeSerDelizeV(ctx, &link->type);
    n += linkRefSerDelizeV(ctx, &link->ref);
    n += thingRefSerDelizeV(ctx, &link->from);
    n += thingRefSerDelizeV(ctx, &link->to);
    return _total(ctx, n);
}

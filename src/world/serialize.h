// The byte format of things and links (data versions 0 to 3) and its little-endian primitives.
// Each ...SerDelizeV function serves both directions, steered by the cursor's `writing` flag, so
// that writer and reader can never disagree on the field order.
#pragma once

#include "world/things.h"

constexpr u32 DATA_VERSION_MAX = 3;
constexpr u64 LINK_RECORD_BYTES = 26;
// A thing record without text bytes, by version (a World adds 6, an Account without its
// description takes 8 fewer).
constexpr u64 THING_RECORD_BASE_BYTES[DATA_VERSION_MAX + 1] = {114, 116, 118, 126};

// The cursor. A transfer that would go past `size` (the payload when reading, the buffer's room
// when writing) transfers nothing, sets `failed` and returns 0; once failed, every later transfer
// on the cursor does nothing and returns 0.
struct SerDelizeContext {
    u32 version;           // data version written or read
    u64 position;          // offset in `buffer` of the next byte
    u8 *buffer;            // never written through when reading
    StringChunkPool *pool; // chunks for texts that are read; may be null if no text is read
    bool writing;          // true: record -> buffer; false: buffer -> record
    u64 size;              // bytes of `buffer` that may be transferred
    bool failed;           // a transfer did not fit
};

SerDelizeContext serDelizeReader(const u8 *payload, u64 size, u32 version, StringChunkPool *pool);
SerDelizeContext serDelizeWriter(u8 *buffer, u64 size, u32 version);

// Each returns the number of bytes transferred (0 on failure).
u64 u8SerDelizeV(SerDelizeContext *ctx, u8 *value);
u64 u16SerDelizeV(SerDelizeContext *ctx, u16 *value);
u64 u32SerDelizeV(SerDelizeContext *ctx, u32 *value);
u64 u64SerDelizeV(SerDelizeContext *ctx, u64 *value);
u64 i32SerDelizeV(SerDelizeContext *ctx, i32 *value);
u64 f32SerDelizeV(SerDelizeContext *ctx, f32 *value);

u64 thingRefSerDelizeV(SerDelizeContext *ctx, ThingRef *ref);
u64 linkRefSerDelizeV(SerDelizeContext *ctx, LinkRef *ref);
u64 xyzSerDelizeV(SerDelizeContext *ctx, Xyz *xyz);
u64 vec2SerDelizeV(SerDelizeContext *ctx, Vec2 *v);
u64 worldScalesSerDelizeV(SerDelizeContext *ctx, WorldScales *scales);

// One-byte enumerations: reading zero-extends the byte, writing keeps the low 8 bits.
u64 thingTypeSerDelizeV(SerDelizeContext *ctx, ThingType *type);
u64 linkTypeSerDelizeV(SerDelizeContext *ctx, LinkType *type);
u64 thingStateUnionSerDelizeV(SerDelizeContext *ctx, u32 *state);
// Present from version 2: earlier versions transfer nothing, return 0 and do not fail.
u64 lineShapeSerDelizeV(SerDelizeContext *ctx, u32 *shape);

// A u64 length n, then n bytes. Reading a non-empty text builds a new list of ceil(n / 56) chunks
// from the cursor's pool (a programming error without a pool) and overwrites *list; an empty text
// leaves *list as it is. A length beyond the payload fails before anything is allocated.
u64 stringChunkListSerDelizeV(SerDelizeContext *ctx, StringChunkList *list);

// A thing record in the cursor's version. An Account's description (its password) is transferred
// only with `withPassword`; reading an Account without it leaves the description empty. Read into
// a zeroed record: on failure no text chunks stay allocated, the record's texts are left as they
// were and the other fields are undefined. Returns the record's size, 0 on failure.
u64 thingSerDelizeV(SerDelizeContext *ctx, Thing *thing, bool withPassword);
// A link record: LINK_RECORD_BYTES in every version, 0 on failure.
u64 linkSerDelizeV(SerDelizeContext *ctx, Link *link);

// Unchecked primitives: the caller guarantees the room.
u64 writeU64ToBufferLE(u8 *out, u64 value);
u64 writeU32ToBufferLE(u8 *out, u32 value);
u64 writeI32ToBufferLE(u8 *out, i32 value);
u64 writeU16ToBufferLE(u8 *out, u16 value);
u64 writeF32ToBufferLE(u8 *out, f32 value);
u64 readU64FromBufferLE(const u8 *bytes);
u32 readU32FromBufferLE(const u8 *bytes);
i32 readI32FromBufferLE(const u8 *bytes);
u16 readU16FromBufferLE(const u8 *bytes);
f32 readF32FromBufferLE(const u8 *bytes);

// Unversioned unchecked writers (the Create World command): return the bytes written.
u64 xyzSerialize(u8 *out, Xyz xyz);
u64 vec2Serialize(u8 *out, Vec2 v);
u64 stringChunkSerialize(u8 *out, StringChunkList list);

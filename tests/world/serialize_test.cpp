/*
 * Checks the versioned little-endian record format for Things and Links. One SerDelize function
 * per type both writes and reads, depending on whether its context came from serDelizeWriter or
 * serDelizeReader. The context carries the target version, a position counting the bytes moved and
 * a failed flag; a reader also takes the string chunk pool that texts are allocated from. The
 * tests pin exact bytes per version, the fields each version adds and round trips of several
 * types. They also check that truncated or lying input fails with a return of 0 and no chunks left
 * taken.
 */
#include "world/serialize.h"

#include "world_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

class SerializeTest : public ::testing::Test {
  protected:
    StringChunkPool pool;
    void SetUp() override { stringChunkPoolInit(&pool); }

    StringChunkList text(const std::string &t) { return allocStringChunkList(&pool, viewOf(t)); }

    // Gives the three text lists back to the pool. Tests call it on each Thing they fill so
    // chunksInUse returns to its starting count.
    void releaseTexts(Thing *t) {
        releaseStringChunkList(&pool, &t->name);
        releaseStringChunkList(&pool, &t->description);
        releaseStringChunkList(&pool, &t->notes);
    }

    // A Character with every field set to a distinct value.
    Thing character() {
        Thing t = {};
        // Multi-byte values use a different byte in each position, such as 0x01020304, so the byte
        // tests show both the order and the width of each field.
        t.ref = {0x01020304, 5};
        t.extraB = 0x1112131415161718ull;
        t.extraA = 2;
        t.owner = {9, 1};
        t.startedAt = 0x0A0B0C0D0E0F1011ull;
        t.time = 1000;
        t.type = THING_TYPE_CHARACTER;
        t.roadShape = 3;
        t.riverShape = 12;
        t.opaque = 0xBEEF;
        t.state = CHARACTER_STATE_ACTIVE;
        t.quantity = 42;
        t.parent = {7, 1};
        t.world = {3, 1};
        t.place = {8, 2};
        t.hexCoord = {1, -2, 1};
        t.worldPos = {1.5f, -0.25f};
        t.name = text("Bob");
        t.description = text("Hi");
        t.notes = text("N");
        return t;
    }

    // Writes into a 4096-byte buffer and trims it to the returned count. That count must equal the
    // cursor's position and come with no failure.
    std::vector<u8> write(Thing *t, u32 version, bool withPassword = false) {
        std::vector<u8> buf(4096);
        SerDelizeContext ctx = serDelizeWriter(buf.data(), buf.size(), version);
        u64 n = thingSerDelizeV(&ctx, t, withPassword);
        EXPECT_FALSE(ctx.failed);
        EXPECT_EQ(n, ctx.position);
        buf.resize(n);
        return buf;
    }

    // Reads from an exactly sized heap copy, so a read past the end is caught by the sanitizers.
    u64 read(const std::vector<u8> &bytes, u32 version, Thing *out, bool withPassword = false,
             bool *failed = nullptr) {
        std::unique_ptr<u8[]> exact(new u8[bytes.size()]);
        // An empty vector's data() may be null, and memcpy needs a valid pointer even for zero
        // bytes.
        if (!bytes.empty()) memcpy(exact.get(), bytes.data(), bytes.size());
        SerDelizeContext ctx = serDelizeReader(exact.get(), bytes.size(), version, &pool);
        u64 n = thingSerDelizeV(&ctx, out, withPassword);
        // The failure flag is reported only to callers that ask for it.
        if (failed) *failed = ctx.failed;
        return n;
    }
};

// The populated Character, field by field.
const std::vector<u8> CHARACTER_HEAD = hexBytes("04 03 02 01 05 00 00 00 | 18 17 16 15 14 13 12 11 |"
                                                "02 00 00 00 00 00 00 00 | 09 00 00 00 01 00 00 00 |"
                                                "11 10 0F 0E 0D 0C 0B 0A | E8 03 00 00 00 00 00 00 | 04");
// The head is 49 bytes: ref as id and generation u32s, extraB and extraA as u64s, owner as two
// u32s, startedAt and time as u64s, then type as one byte. Each shape takes one byte, and opaque
// is a u16.
const std::vector<u8> CHARACTER_SHAPES = hexBytes("03 0C");
const std::vector<u8> CHARACTER_OPAQUE = hexBytes("EF BE");
// The body holds state as one byte, quantity as a u32, and parent, world and place as u32 pairs.
// Then come hexCoord as three i32s, worldPos as two f32s, and name and description each as a u64
// length followed by that many bytes. That is 49 fixed bytes before the name's length.
const std::vector<u8> CHARACTER_BODY =
    hexBytes("04 | 2A 00 00 00 | 07 00 00 00 01 00 00 00 |"
             "03 00 00 00 01 00 00 00 | 08 00 00 00 02 00 00 00 |"
             "01 00 00 00 FE FF FF FF 01 00 00 00 | 00 00 C0 3F 00 00 80 BE |"
             "03 00 00 00 00 00 00 00 42 6F 62 | 02 00 00 00 00 00 00 00 48 69");
// Notes use the same u64-length form, 8 + 1 bytes for "N".
const std::vector<u8> CHARACTER_NOTES = hexBytes("01 00 00 00 00 00 00 00 4E");

// Version 1 adds opaque after the head, version 2 puts the shape bytes before opaque, and version
// 3 appends notes. The size is the base record plus 3 text bytes for "Bob", 2 for "Hi", and 1 for
// "N" in version 3 only.
TEST_F(SerializeTest, CharacterBytesInEachVersion) {
    struct Case {
        u32 version;
        std::vector<u8> bytes;
    } cases[] = {
        {0, concat({CHARACTER_HEAD, CHARACTER_BODY})},
        {1, concat({CHARACTER_HEAD, CHARACTER_OPAQUE, CHARACTER_BODY})},
        {2, concat({CHARACTER_HEAD, CHARACTER_SHAPES, CHARACTER_OPAQUE, CHARACTER_BODY})},
        {3, concat({CHARACTER_HEAD, CHARACTER_SHAPES, CHARACTER_OPAQUE, CHARACTER_BODY, CHARACTER_NOTES})},
    };
    Thing t = character();
    for (const Case &c : cases) {
        std::vector<u8> bytes = write(&t, c.version);
        EXPECT_EQ(bytes, c.bytes) << "version " << c.version;
        EXPECT_EQ(bytes.size(), THING_RECORD_BASE_BYTES[c.version] + 3 + 2 + (c.version == 3 ? 1 : 0));
    }
    releaseTexts(&t);
}

TEST_F(SerializeTest, EmptyCharacterSizes) {
    Thing t = {};
    t.type = THING_TYPE_CHARACTER;
    // Empty texts still cost their 8-byte lengths: 49 + 49 + 2·8 = 114 in version 0. Opaque adds
    // 2, the shapes add 2, and the empty notes length adds 8, reaching 126.
    u64 expected[] = {114, 116, 118, 126};
    for (u32 v = 0; v <= 3; v++)
        EXPECT_EQ(write(&t, v).size(), expected[v]) << "version " << v;
}

TEST_F(SerializeTest, WorldCarriesItsScalesInsteadOfState) {
    Thing t = {};
    t.type = THING_TYPE_WORLD;
    t.scales = NEW_WORLD_SCALES;
    std::vector<u8> bytes = write(&t, 3);
    // For a world, the state byte's place holds seven scale bytes instead: a 4-byte f32 size and
    // three one-byte factors, so the record is 6 bytes longer.
    ASSERT_EQ(bytes.size(), 126u + 6);
    // Offset 53 is where state sits in version 3 (49 head + 2 shapes + 2 opaque). 00 00 DC 44 is
    // 1760.0f, as the vec2 check further down also shows.
    EXPECT_EQ(std::vector<u8>(bytes.begin() + 53, bytes.begin() + 60), hexBytes("00 00 DC 44 06 06 06"));
    EXPECT_EQ(bytes[60], 0u); // quantity follows at once

    Thing back = {};
    ASSERT_EQ(read(bytes, 3, &back), bytes.size());
    EXPECT_EQ(back.scales.detailHexSize, 1760.0f);
    EXPECT_EQ(back.scales.detailPerAdventure, 6);
    EXPECT_EQ(back.scales.adventurePerDomain, 6);
    EXPECT_EQ(back.scales.domainPerCampaign, 6);
}

TEST_F(SerializeTest, AccountDescriptionTravelsOnlyWithPassword) {
    Thing t = {};
    t.type = THING_TYPE_ACCOUNT;
    t.name = text("ann");
    t.description = text("secret");

    // Without the password flag the description's length and bytes are left out altogether: 126 -
    // 8 + 3 for "ann" = 121.
    std::vector<u8> without = write(&t, 3, false);
    EXPECT_EQ(without.size(), 118u + 3);
    EXPECT_EQ(std::string(without.begin(), without.end()).find("secret"), std::string::npos);

    std::vector<u8> with = write(&t, 3, true);
    // With the flag the normal layout returns, plus 3 name bytes and 6 description bytes.
    EXPECT_EQ(with.size(), 126u + 3 + 6);

    // Read without the flag: the description ends up empty even where the record had one.
    Thing back = {};
    back.description = text("stale");
    // The read replaces the description's list, so a copy of the old one is kept here to release
    // its chunks afterwards.
    StringChunkList stale = back.description;
    ASSERT_EQ(read(without, 3, &back), without.size());
    EXPECT_EQ(textOf(back.name), "ann");
    EXPECT_EQ(back.description.length, 0u);
    EXPECT_EQ(back.description.first, nullptr);
    releaseStringChunkList(&pool, &stale);
    releaseTexts(&back);

    Thing withBack = {};
    ASSERT_EQ(read(with, 3, &withBack, true), with.size());
    EXPECT_EQ(textOf(withBack.description), "secret");
    releaseTexts(&withBack);
    releaseTexts(&t);
}

TEST_F(SerializeTest, TextOf57BytesTakesTwoChunks) {
    std::string t57(57, 'q');
    StringChunkList list = text(t57);
    u8 buf[100];
    SerDelizeContext w = serDelizeWriter(buf, sizeof(buf), 3);
    // 8 length bytes plus 57 text bytes; 0x39 is 57.
    ASSERT_EQ(stringChunkListSerDelizeV(&w, &list), 65u);
    EXPECT_EQ(std::vector<u8>(buf, buf + 8), hexBytes("39 00 00 00 00 00 00 00"));
    EXPECT_EQ(std::string(buf + 8, buf + 65), t57);
    EXPECT_EQ(stringChunkSerialize(buf, list), 65u);

    StringChunkList back = {};
    SerDelizeContext r = serDelizeReader(buf, 65, 3, &pool);
    ASSERT_EQ(stringChunkListSerDelizeV(&r, &back), 65u);
    // A chunk holds 56 bytes, so 57 bytes need two.
    EXPECT_EQ(back.chunkCount, 2u);
    EXPECT_EQ(textOf(back), t57);
    releaseStringChunkList(&pool, &back);
    releaseStringChunkList(&pool, &list);
}

TEST_F(SerializeTest, ChunkCountIsLengthOver56RoundedUp) {
    for (u32 n : {1u, 55u, 56u, 57u, 112u, 113u, 500u}) {
        std::string t(n, 'a');
        StringChunkList list = text(t);
        std::vector<u8> buf(8 + n);
        stringChunkSerialize(buf.data(), list);
        StringChunkList back = {};
        SerDelizeContext r = serDelizeReader(buf.data(), buf.size(), 0, &pool);
        ASSERT_EQ(stringChunkListSerDelizeV(&r, &back), 8u + n);
        // The ceiling of n / 56: 56 gives 1, 57 gives 2, 113 gives 3 and 500 gives 9.
        EXPECT_EQ(back.chunkCount, (n + 55) / 56) << n;
        EXPECT_EQ(textOf(back), t);
        releaseStringChunkList(&pool, &back);
        releaseStringChunkList(&pool, &list);
    }
}

TEST_F(SerializeTest, EmptyTextLeavesTheListAlone) {
    u8 zeros[8] = {};
    StringChunkList list = {};
    // A zero length consumes its 8 bytes and allocates nothing, so this reader gets no pool.
    SerDelizeContext r = serDelizeReader(zeros, 8, 3, nullptr); // no pool needed for empty texts
    EXPECT_EQ(stringChunkListSerDelizeV(&r, &list), 8u);
    EXPECT_EQ(list.first, nullptr);
    EXPECT_EQ(chunksInUse(&pool), 0u);
}

TEST_F(SerializeTest, OneByteFieldsKeepTheLowByte) {
    Thing t = {};
    t.type = THING_TYPE_HEX;
    t.state = 300;
    t.roadShape = 0x1FF;
    std::vector<u8> bytes = write(&t, 3);
    // State 300 keeps its low byte, 300 - 256 = 44, at offset 53, and the first shape byte at 49
    // keeps 0xFF of 0x1FF.
    EXPECT_EQ(bytes[53], 44);
    EXPECT_EQ(bytes[49], 0xFF);

    // Reading zero-extends into the 32-bit field.
    Thing back = {};
    // Preset high bits would survive if reading set only the low byte.
    back.state = 0xFFFFFF00u;
    ASSERT_EQ(read(bytes, 3, &back), bytes.size());
    EXPECT_EQ(back.state, 44u);
    EXPECT_EQ(back.roadShape, 0xFFu);
}

TEST_F(SerializeTest, LinkIs26BytesInEveryVersion) {
    Link l = {7, LINK_TYPE_PERSON_IN_SESSION, {0x10, 1}, {4, 2}, {0x0A0B0C0D, 3}};
    // One byte of opaque and one of type, then ref, from and to as id and generation u32 pairs: 2
    // + 3·8 = 26, with no field that depends on the version.
    std::vector<u8> expected = hexBytes("07 05 | 10 00 00 00 01 00 00 00 | 04 00 00 00 02 00 00 00 |"
                                        "0D 0C 0B 0A 03 00 00 00");
    for (u32 v = 0; v <= 3; v++) {
        u8 buf[LINK_RECORD_BYTES];
        SerDelizeContext w = serDelizeWriter(buf, sizeof(buf), v);
        ASSERT_EQ(linkSerDelizeV(&w, &l), 26u);
        EXPECT_EQ(std::vector<u8>(buf, buf + 26), expected);

        Link back = {};
        SerDelizeContext r = serDelizeReader(buf, sizeof(buf), v, nullptr);
        ASSERT_EQ(linkSerDelizeV(&r, &back), 26u);
        EXPECT_EQ(back.opaque, l.opaque);
        EXPECT_EQ(back.type, l.type);
        EXPECT_TRUE(linkRefsEq(back.ref, l.ref));
        EXPECT_TRUE(thingRefsEq(back.from, l.from));
        EXPECT_TRUE(thingRefsEq(back.to, l.to));
    }
}

TEST_F(SerializeTest, PrimitivesAreLittleEndian) {
    u8 b[8];
    EXPECT_EQ(writeU16ToBufferLE(b, 0x1234), 2u);
    EXPECT_EQ(std::vector<u8>(b, b + 2), hexBytes("34 12"));
    EXPECT_EQ(readU16FromBufferLE(b), 0x1234);
    EXPECT_EQ(writeI32ToBufferLE(b, -2), 4u);
    EXPECT_EQ(std::vector<u8>(b, b + 4), hexBytes("FE FF FF FF"));
    EXPECT_EQ(readI32FromBufferLE(b), -2);
    EXPECT_EQ(writeU64ToBufferLE(b, 0x0102030405060708ull), 8u);
    EXPECT_EQ(std::vector<u8>(b, b + 8), hexBytes("08 07 06 05 04 03 02 01"));
    EXPECT_EQ(readU64FromBufferLE(b), 0x0102030405060708ull);
    EXPECT_EQ(writeF32ToBufferLE(b, -0.25f), 4u);
    EXPECT_EQ(std::vector<u8>(b, b + 4), hexBytes("00 00 80 BE"));
    EXPECT_EQ(readF32FromBufferLE(b), -0.25f);

    u8 c[12];
    EXPECT_EQ(xyzSerialize(c, {1, -1, 0}), 12u);
    // Each component is a 4-byte i32, with -1 in two's complement as FF FF FF FF.
    EXPECT_EQ(std::vector<u8>(c, c + 12), hexBytes("01 00 00 00 FF FF FF FF 00 00 00 00"));
    EXPECT_EQ(vec2Serialize(c, {1760.0f, 1.5f}), 8u);
    EXPECT_EQ(std::vector<u8>(c, c + 8), hexBytes("00 00 DC 44 00 00 C0 3F"));
}

TEST_F(SerializeTest, LineShapesAbsentBeforeVersion2) {
    u8 buf[1] = {9};
    u32 shape = 5;
    SerDelizeContext r = serDelizeReader(buf, 1, 1, nullptr);
    // Before version 2 a shape takes no bytes: nothing is read, the target keeps 5, and the cursor
    // neither moves nor fails.
    EXPECT_EQ(lineShapeSerDelizeV(&r, &shape), 0u);
    EXPECT_EQ(shape, 5u);
    EXPECT_FALSE(r.failed);
    EXPECT_EQ(r.position, 0u);
}

// Every type, every version, every field populated: what is read back is what was written, as
// far as the version carries it; fields the version lacks stay zero.
TEST_F(SerializeTest, PopulatedThingsRoundTripInEveryVersion) {
    ThingType types[] = {THING_TYPE_WORLD,   THING_TYPE_CHARACTER,     THING_TYPE_HEX,
                         THING_TYPE_ACCOUNT, THING_TYPE_SESSION_EVENT, THING_TYPE_LEDGER_ENTRY};
    for (ThingType type : types) {
        for (u32 v = 0; v <= 3; v++) {
            for (bool withPassword : {false, true}) {
                Thing t = character();
                t.type = type;
                if (type == THING_TYPE_WORLD) t.scales = {1234.5f, 3, 4, 5};
                std::vector<u8> bytes = write(&t, v, withPassword);
                Thing back = {};
                ASSERT_EQ(read(bytes, v, &back, withPassword), bytes.size());

                Thing expect = t;
                // back starts zeroed, so fields a version lacks are expected back as zero.
                if (v < 2) expect.roadShape = expect.riverShape = 0;
                if (v < 1) expect.opaque = 0;
                // An account's description travels only with the password flag.
                bool hasDescription = type != THING_TYPE_ACCOUNT || withPassword;
                SCOPED_TRACE(testing::Message()
                             << "type " << type << " version " << v << " pw " << withPassword);
                EXPECT_EQ(back.ref.id, expect.ref.id);
                EXPECT_EQ(back.ref.generation, expect.ref.generation);
                EXPECT_EQ(back.extraA, expect.extraA);
                EXPECT_EQ(back.extraB, expect.extraB);
                EXPECT_EQ(back.owner.id, expect.owner.id);
                EXPECT_EQ(back.startedAt, expect.startedAt);
                EXPECT_EQ(back.time, expect.time);
                EXPECT_EQ(back.type, expect.type);
                EXPECT_EQ(back.roadShape, expect.roadShape);
                EXPECT_EQ(back.riverShape, expect.riverShape);
                EXPECT_EQ(back.opaque, expect.opaque);
                // A world's scales take the state's place, so the 7 bytes the record carries are
                // compared instead of state.
                if (type == THING_TYPE_WORLD)
                    EXPECT_EQ(memcmp(&back.scales, &expect.scales, 7), 0);
                else
                    EXPECT_EQ(back.state, expect.state);
                EXPECT_EQ(back.quantity, expect.quantity);
                EXPECT_TRUE(thingRefsEq(back.parent, expect.parent));
                EXPECT_TRUE(thingRefsEq(back.world, expect.world));
                EXPECT_TRUE(thingRefsEq(back.place, expect.place));
                EXPECT_TRUE(xyzEq(back.hexCoord, expect.hexCoord));
                EXPECT_TRUE(vec2Eq(back.worldPos, expect.worldPos));
                EXPECT_EQ(textOf(back.name), "Bob");
                EXPECT_EQ(textOf(back.description), hasDescription ? "Hi" : "");
                EXPECT_EQ(textOf(back.notes), v >= 3 ? "N" : "");
                releaseTexts(&back);
                releaseTexts(&t);
            }
        }
    }
    // Every text read back and every one written was released, so the pool is back at zero.
    EXPECT_EQ(chunksInUse(&pool), 0u);
}

// Every proper prefix of a valid record is refused cleanly: nothing read past the end, no chunks
// left taken, the record's texts untouched.
TEST_F(SerializeTest, EveryPrefixOfAThingIsRefused) {
    for (ThingType type : {THING_TYPE_CHARACTER, THING_TYPE_WORLD, THING_TYPE_ACCOUNT}) {
        for (u32 v = 0; v <= 3; v++) {
            Thing t = character();
            t.type = type;
            // The comma expression frees the short name first. The new 130-byte name spans three
            // chunks, so a read failing partway through it would show chunks still taken.
            t.name = (releaseStringChunkList(&pool, &t.name), text(std::string(130, 'n')));
            std::vector<u8> bytes = write(&t, v);
            releaseTexts(&t);
            u64 before = chunksInUse(&pool);
            // n runs from 0 up to one short of the full size, cutting inside every field and every
            // text.
            for (size_t n = 0; n < bytes.size(); n++) {
                Thing back = {};
                bool failed = false;
                std::vector<u8> prefix(bytes.begin(), bytes.begin() + n);
                // The exact-size copy made by read makes any access past byte n a sanitizer error.
                EXPECT_EQ(read(prefix, v, &back, false, &failed), 0u) << "prefix " << n;
                EXPECT_TRUE(failed);
                EXPECT_EQ(back.name.first, nullptr);
                EXPECT_EQ(back.description.first, nullptr);
                EXPECT_EQ(back.notes.first, nullptr);
                EXPECT_EQ(chunksInUse(&pool), before) << "prefix " << n;
            }
        }
    }
}

TEST_F(SerializeTest, LinkPrefixesAreRefused) {
    Link l = {1, LINK_TYPE_ACCOUNT_IN_WORLD, {1, 1}, {2, 1}, {3, 1}};
    u8 buf[26];
    SerDelizeContext w = serDelizeWriter(buf, 26, 3);
    ASSERT_EQ(linkSerDelizeV(&w, &l), 26u);
    for (u64 n = 0; n < 26; n++) {
        // For n = 0 this is a valid empty allocation.
        std::unique_ptr<u8[]> exact(new u8[n]);
        memcpy(exact.get(), buf, n);
        Link back = {};
        SerDelizeContext r = serDelizeReader(exact.get(), n, 3, nullptr);
        EXPECT_EQ(linkSerDelizeV(&r, &back), 0u) << n;
        EXPECT_TRUE(r.failed);
    }
}

// Text lengths that point past the payload fail before any chunk is taken, even when huge.
TEST_F(SerializeTest, TextLengthsPastThePayloadAreRefused) {
    Thing t = character();
    std::vector<u8> good = write(&t, 3);
    releaseTexts(&t);
    // 49 head + 2 shapes + 2 opaque + 49 fixed body bytes = 102.
    const size_t nameLengthAt = 102;
    // 3 + 8 + 2 + 8 + 1 = 22 bytes follow the name's length field, so a length one larger runs one
    // byte past the end.
    const u64 afterNameLength = good.size() - nameLengthAt - 8; // "Bob" and the two texts after it
    ASSERT_EQ(readU64FromBufferLE(good.data() + nameLengthAt), 3u);

    // The larger values include some that exceed 32 bits and some that wrap a u64 when added to
    // the position.
    for (u64 length : {afterNameLength + 1, (u64)1 << 32, (u64)UINT32_MAX, UINT64_MAX, UINT64_MAX - 5}) {
        std::vector<u8> bad = good;
        writeU64ToBufferLE(bad.data() + nameLengthAt, length);
        Thing back = {};
        bool failed = false;
        // An unchanged arena position shows the length was refused before any chunk memory was
        // carved out.
        u64 arenaBefore = pool.arena.position;
        EXPECT_EQ(read(bad, 3, &back, false, &failed), 0u) << length;
        EXPECT_TRUE(failed);
        EXPECT_EQ(pool.arena.position, arenaBefore) << length;
        EXPECT_EQ(chunksInUse(&pool), 0u);
    }

    // The last text running one byte past the end: the earlier texts are given back.
    std::vector<u8> bad = good;
    // The notes length sits 9 bytes from the end, before the single "N". Claiming 2 bytes makes it
    // run one past the end after name and description were already allocated.
    writeU64ToBufferLE(bad.data() + bad.size() - 9, 2);
    Thing back = {};
    EXPECT_EQ(read(bad, 3, &back), 0u);
    EXPECT_EQ(chunksInUse(&pool), 0u);
}

TEST_F(SerializeTest, WriterStopsAtTheEndOfItsBuffer) {
    Thing t = character();
    std::vector<u8> full = write(&t, 3);
    // Room 53 stops right at the state byte; full.size() - 1 drops only the last text byte.
    for (size_t room : {(size_t)0, (size_t)10, (size_t)53, full.size() - 1}) {
        // 16 guard bytes of 0xAA beyond the room catch any write past it.
        std::vector<u8> buf(room + 16, 0xAA);
        SerDelizeContext w = serDelizeWriter(buf.data(), room, 3);
        EXPECT_EQ(thingSerDelizeV(&w, &t, false), 0u) << room;
        EXPECT_TRUE(w.failed);
        for (size_t i = room; i < buf.size(); i++)
            ASSERT_EQ(buf[i], 0xAA) << "room " << room << " byte " << i;
    }
    // A failed cursor transfers nothing more.
    u8 b[8];
    SerDelizeContext w = serDelizeWriter(b, 1, 3);
    u32 x = 1;
    // A u32 does not fit in the 1-byte buffer, so the cursor fails. The u8 after it would fit but
    // still moves nothing, and the position stays 0.
    EXPECT_EQ(u32SerDelizeV(&w, &x), 0u);
    u8 y = 1;
    EXPECT_EQ(u8SerDelizeV(&w, &y), 0u);
    EXPECT_EQ(w.position, 0u);
    releaseTexts(&t);
}

TEST_F(SerializeTest, ConsecutiveRecordsShareOneCursor) {
    Thing a = character();
    Link l = {0, LINK_TYPE_EVENT_IN_SESSION, {5, 1}, {6, 1}, {7, 1}};
    std::vector<u8> buf(512);
    SerDelizeContext w = serDelizeWriter(buf.data(), buf.size(), 2);
    u64 n1 = thingSerDelizeV(&w, &a, false);
    u64 n2 = linkSerDelizeV(&w, &l);
    ASSERT_GT(n1, 0u);
    ASSERT_EQ(n2, 26u);

    // The reader is limited to the two records' total; both come back in order, leaving the cursor
    // at their sum.
    SerDelizeContext r = serDelizeReader(buf.data(), n1 + n2, 2, &pool);
    Thing b = {};
    Link m = {};
    EXPECT_EQ(thingSerDelizeV(&r, &b, false), n1);
    EXPECT_EQ(linkSerDelizeV(&r, &m), 26u);
    EXPECT_EQ(r.position, n1 + n2);
    EXPECT_TRUE(linkRefsEq(m.ref, l.ref));
    releaseTexts(&a);
    releaseTexts(&b);
}

} // namespace

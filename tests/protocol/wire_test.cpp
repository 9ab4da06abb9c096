/*
 * Tests the wire codec against hand-built byte strings. Each encoder writes one command or server
 * message into a caller's buffer and returns its byte count, or 0 when it refuses. The decoders
 * read a payload in a given protocol version into a WireCommand or ParsedServerMessage, take any
 * text chunks from the fixture's StringChunkPool, and return a WireStatus. Expected bytes are
 * assembled with hex, text and lengthText, with integers written low byte first. Tests that decode
 * Things end by checking chunksInUse, so every decoded record must be released and no failed
 * decode may leave chunks allocated.
 */
#include "protocol/wire.h"
#include "world/terrain.h"
#include "world/world_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

typedef std::vector<u8> Bytes;

// Raw bytes of the string with no length in front, as Login's name and password and a Thing's text
// appear on the wire.
Bytes text(const std::string &s) {
    Bytes b;
    for (char c : s)
        b.push_back((u8)c);
    return b;
}

// A u64 length and the bytes.
Bytes lengthText(const std::string &s) {
    // Only the lowest byte of the u64 carries the size, so this holds for strings under 256 bytes:
    // "Eldor" gives 5 followed by seven zero bytes.
    Bytes b = hex({(int)s.size(), 0, 0, 0, 0, 0, 0, 0});
    Bytes t = text(s);
    b.insert(b.end(), t.begin(), t.end());
    return b;
}

// Copies a decoded String view into an owned std::string so the test can compare it with ==.
std::string str(String s) {
    return std::string((const char *)s.data, s.length);
}

// Each test starts with a freshly initialised pool, so chunk counts never carry over between
// tests.
class WireTest : public ::testing::Test {
  protected:
    StringChunkPool pool;
    void SetUp() override { stringChunkPoolInit(&pool); }

    // Chunks handed out and not given back.
    u64 chunksInUse() {
        u64 free = 0;
        for (StringChunk *c = pool.freeList; c; c = c->next)
            free++;
        // Every chunk is carved from the arena in turn, so the arena position divided by the chunk
        // size counts all chunks ever handed out; subtracting those on the free list leaves the
        // ones still held, e.g. 5 carved and 2 free gives 3.
        return pool.arena.position / sizeof(StringChunk) - free;
    }
    StringChunkList chunks(const std::string &s) { return allocStringChunkList(&pool, viewOf(s)); }
    std::string chunkText(StringChunkList l) {
        // Sized to the list's length first, because stringChunkCopyToBuffer writes into the
        // existing storage.
        std::string s(l.length, '\0');
        stringChunkCopyToBuffer(l, (u8 *)s.data(), (u32)s.size());
        return s;
    }
    // Gives back all three text lists of a Thing, the step each test needs before chunksInUse can
    // return to its earlier count.
    void release(Thing *t) {
        releaseStringChunkList(&pool, &t->name);
        releaseStringChunkList(&pool, &t->description);
        releaseStringChunkList(&pool, &t->notes);
    }
    Thing character() {
        // The id 7 and generation 2 in ref give the recognisable bytes 7,0,0,0,2,0,0,0 that later
        // tests look for; time has eight different bytes, so any byte-order slip shows up.
        Thing t = {};
        t.type = THING_TYPE_CHARACTER;
        t.ref = {7, 2};
        t.state = CHARACTER_STATE_IDLE;
        t.owner = {3, 1};
        t.parent = {40, 1};
        t.world = {5, 1};
        t.time = 0x0102030405060708ull;
        t.worldPos = {12.5f, -3.0f};
        return t;
    }
    WireStatus decodeMessage(const Bytes &b, ParsedServerMessage *m, u32 version = 3,
                             u32 *announced = nullptr) {
        // Version 3 is the default; a null announced is passed straight through when the caller
        // does not ask for it.
        return wireDecodeMessage(b.data(), (u32)b.size(), version, &pool, m, announced);
    }
    WireStatus decodeCommand(const Bytes &b, WireCommand *c, u32 version = 3) {
        return wireDecodeCommand(b.data(), (u32)b.size(), version, &pool, c);
    }
};

// ---- commands, byte for byte

TEST_F(WireTest, LoginCarriesComplementedPortAndAddressThenNameAndPassword) {
    std::string name = "abc", password = "wxyz";
    u8 out[64];
    u32 n = wireEncodeLogin(out, sizeof(out), 0x1234, 0xC0A8010A, viewOf(name), viewOf(password));
    // Port 0x1234 complemented is 0xEDCB and is written low byte first as CB ED; the address is
    // complemented the same way into four bytes. Then comes a one-byte name length of 3, then the
    // name, then the password with no length, which runs to the end: 1+2+4+1+3+4 gives the 15
    // bytes.
    Bytes expected = concat({hex({1, 0xCB, 0xED, 0xF5, 0xFE, 0x57, 0x3F, 3}), text("abc"), text("wxyz")});
    ASSERT_EQ(n, 15u);
    EXPECT_EQ(Bytes(out, out + n), expected);

    WireCommand c;
    ASSERT_EQ(decodeCommand(expected, &c), WIRE_OK);
    EXPECT_EQ(c.kind, (u32)COMMAND_TYPE_LOGIN);
    EXPECT_EQ(c.login.udpPort, 0x1234);
    EXPECT_EQ(c.login.lanAddress, 0xC0A8010Au);
    EXPECT_EQ(str(c.login.name), "abc");
    EXPECT_EQ(str(c.login.password), "wxyz");
}

TEST_F(WireTest, LoginRefusesWhatItCannotCarry) {
    std::string longName(256, 'n'), name255(255, 'n'), password(10, 'p');
    u8 out[600];
    // The name's length goes in one byte, so a 256-byte name is refused instead of being written
    // with a wrong length.
    EXPECT_EQ(wireEncodeLogin(out, sizeof(out), 1, 1, viewOf(longName), viewOf(password)), 0u);
    EXPECT_EQ(wireEncodeLogin(out, sizeof(out), 1, 1, viewOf(name255), viewOf(password)), 8u + 255 + 10);
    // 8+255+10 is 273 bytes; a buffer one byte smaller gets 0 and no partial write.
    EXPECT_EQ(wireEncodeLogin(out, 8 + 255 + 9, 1, 1, viewOf(name255), viewOf(password)), 0u);
}

TEST_F(WireTest, ReferenceCommandsWriteIdThenGeneration) {
    struct Case {
        const char *name;
        u32 (*encode)(u8 *, u32, u32, u32);
        u8 kind;
    } cases[] = {
        {"Delete Thing",
         [](u8 *o, u32 c, u32 i, u32 g) {
             return wireEncodeDeleteThing(o, c, ThingRef{i, g});
         },
         4},
        {"Delete Link",
         [](u8 *o, u32 c, u32 i, u32 g) {
             return wireEncodeDeleteLink(o, c, LinkRef{i, g});
         },
         7},
        {"Get World",
         [](u8 *o, u32 c, u32 i, u32 g) {
             return wireEncodeGetWorld(o, c, ThingRef{i, g});
         },
         9},
        {"Join World",
         [](u8 *o, u32 c, u32 i, u32 g) {
             return wireEncodeJoinWorld(o, c, ThingRef{i, g});
         },
         10},
        {"Accept Request",
         [](u8 *o, u32 c, u32 i, u32 g) {
             return wireEncodeAcceptRequest(o, c, LinkRef{i, g});
         },
         11},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        u8 out[16];
        // The kind byte, then id and generation as four bytes each, gives 9 bytes.
        ASSERT_EQ(k.encode(out, sizeof(out), 7, 2), 9u);
        Bytes expected = hex({k.kind, 7, 0, 0, 0, 2, 0, 0, 0});
        EXPECT_EQ(Bytes(out, out + 9), expected);
        EXPECT_EQ(k.encode(out, 8, 7, 2), 0u); // no room

        WireCommand c;
        ASSERT_EQ(decodeCommand(expected, &c), WIRE_OK);
        // Thing kinds decode into ref and link kinds into linkRef; ORing the two lets one check
        // cover both cases, and the next check confirms that only kinds 7 and 11 fill the link
        // field.
        u32 id = c.ref.id | c.linkRef.id, generation = c.ref.generation | c.linkRef.generation;
        EXPECT_EQ(id, 7u);
        EXPECT_EQ(generation, 2u);
        bool isLink = k.kind == 7 || k.kind == 11;
        EXPECT_EQ(c.linkRef.id, isLink ? 7u : 0u);
    }
}

TEST_F(WireTest, CreateLinkIsKindAndTheLinkRecord) {
    Link l = {};
    l.type = LINK_TYPE_PERSON_IN_SESSION;
    l.from = {3, 1};
    l.to = {9, 1};
    u8 out[64];
    // 27 bytes: the kind byte, two leading record bytes (the second carries the link type), then
    // ref, from and to as 4-byte id and generation pairs; the unset ref appears as eight zero
    // bytes.
    ASSERT_EQ(wireEncodeCreateLink(out, sizeof(out), 3, &l), 27u);
    Bytes expected = hex({5, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0});
    EXPECT_EQ(Bytes(out, out + 27), expected);

    WireCommand c;
    ASSERT_EQ(decodeCommand(expected, &c), WIRE_OK);
    EXPECT_EQ(c.link.type, LINK_TYPE_PERSON_IN_SESSION);
    EXPECT_EQ(c.link.from.id, 3u);
    EXPECT_EQ(c.link.to.id, 9u);
    ASSERT_EQ(wireEncodeUpdateLink(out, sizeof(out), 3, &l), 27u);
    // Update Link writes the same record, so only the kind byte differs.
    EXPECT_EQ(out[0], COMMAND_TYPE_UPDATE_LINK);
}

TEST_F(WireTest, CreateWorldOf89Bytes) {
    std::string world = "Eldor", town = "Brin", dungeon = "Crypt";
    WireCreateWorld w = {};
    w.worldName = viewOf(world);
    w.climate = CLIMATE_ARID;
    w.habitation = HABITATION_WILDERNESS;
    w.terrain = TERRAIN_MARSH;
    w.domainCoord = {1, -1, 0};
    w.adventureCoord = {0, 2, -2};
    w.townPos = {10.0f, -5.5f};
    w.dungeonPos = {0.5f, 100.0f};
    w.townName = viewOf(town);
    w.dungeonName = viewOf(dungeon);
    w.scales = NEW_WORLD_SCALES;
    // 1 kind + 13 world name + 3 single bytes for climate, habitation and terrain + 12 + 12 for
    // the two coordinate triples as 32-bit integers (-1 is FF FF FF FF) + 8 + 8 for the two
    // positions as IEEE floats (10.0f is 00 00 20 41) + 12 town + 13 dungeon + 4 for the 1760.0f
    // hex size + 3 scale bytes gives 89.
    Bytes expected = concat(
        {hex({8}), lengthText("Eldor"), hex({2, 1, 7}), hex({1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}),
         hex({0, 0, 0, 0, 2, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}), hex({0, 0, 0x20, 0x41, 0, 0, 0xB0, 0xC0}),
         hex({0, 0, 0, 0x3F, 0, 0, 0xC8, 0x42}), lengthText("Brin"), lengthText("Crypt"),
         hex({0, 0, 0xDC, 0x44, 6, 6, 6})});
    ASSERT_EQ(expected.size(), 89u);
    u8 out[128];
    ASSERT_EQ(wireEncodeCreateWorld(out, sizeof(out), &w), 89u);
    EXPECT_EQ(Bytes(out, out + 89), expected);
    // One byte short of room gives 0, not a truncated command.
    EXPECT_EQ(wireEncodeCreateWorld(out, 88, &w), 0u);

    WireCommand c;
    ASSERT_EQ(decodeCommand(expected, &c), WIRE_OK);
    const WireCreateWorld &d = c.createWorld;
    EXPECT_EQ(str(d.worldName), "Eldor");
    EXPECT_EQ(str(d.townName), "Brin");
    EXPECT_EQ(str(d.dungeonName), "Crypt");
    EXPECT_EQ(d.climate, (u32)CLIMATE_ARID);
    EXPECT_EQ(d.habitation, (u32)HABITATION_WILDERNESS);
    EXPECT_EQ(d.terrain, (u32)TERRAIN_MARSH);
    EXPECT_TRUE(xyzEq(d.domainCoord, w.domainCoord));
    EXPECT_TRUE(xyzEq(d.adventureCoord, w.adventureCoord));
    EXPECT_TRUE(vec2Eq(d.townPos, w.townPos));
    EXPECT_TRUE(vec2Eq(d.dungeonPos, w.dungeonPos));
    EXPECT_EQ(d.scales.detailHexSize, 1760.0f);
    EXPECT_EQ(d.scales.domainPerCampaign, 6);
}

TEST_F(WireTest, ThingCommandsCarryTheRecordInTheGivenVersion) {
    Thing t = character();
    t.name = chunks("Aldric");
    struct Case {
        u32 version;
        u32 length;
    } cases[] = {{0, 1 + 114 + 6}, {1, 1 + 116 + 6}, {2, 1 + 118 + 6}, {3, 1 + 126 + 6}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        u8 out[512];
        ASSERT_EQ(wireEncodeCreateThing(out, sizeof(out), c.version, &t), c.length);
        EXPECT_EQ(out[0], COMMAND_TYPE_CREATE_THING);
        EXPECT_EQ(Bytes(out + 1, out + 9), hex({7, 0, 0, 0, 2, 0, 0, 0})); // the record starts with ref
        // The type sits 48 bytes into the record in every version tested here.
        EXPECT_EQ(out[1 + 48], THING_TYPE_CHARACTER);
        ASSERT_EQ(wireEncodeUpdateThing(out, sizeof(out), c.version, &t), c.length);
        EXPECT_EQ(out[0], COMMAND_TYPE_UPDATE_THING);

        WireCommand d;
        ASSERT_EQ(decodeCommand(Bytes(out, out + c.length), &d, c.version), WIRE_OK);
        EXPECT_EQ(d.kind, (u32)COMMAND_TYPE_UPDATE_THING);
        EXPECT_EQ(d.thing.ref.id, 7u);
        EXPECT_EQ(d.thing.time, t.time);
        EXPECT_EQ(chunkText(d.thing.name), "Aldric");
        // A decoded Thing holds chunks of its own that must be given back, which the chunksInUse
        // check after the loop confirms.
        release(&d.thing);
        EXPECT_EQ(wireEncodeCreateThing(out, c.length - 1, c.version, &t), 0u);
    }
    u8 out[512];
    EXPECT_EQ(wireEncodeCreateThing(out, sizeof(out), 4, &t), 0u); // no such version
    release(&t);
    EXPECT_EQ(chunksInUse(), 0u);
}

TEST_F(WireTest, AnAccountNeverCarriesItsPassword) {
    Thing account = {};
    account.type = THING_TYPE_ACCOUNT;
    account.ref = {11, 1};
    account.name = chunks("gm");
    account.description = chunks("hunter2");
    u8 out[512];
    u32 n = wireEncodeUpsertThing(out, sizeof(out), 3, &account);
    // One u64 length short of a version-3 record plus the name's two bytes, so neither the
    // description's text nor its length is written.
    EXPECT_EQ(n, 1u + 126 - 8 + 2);
    EXPECT_EQ(std::string((char *)out, n).find("hunter2"), std::string::npos);
    release(&account);
}

TEST_F(WireTest, PayloadsNeverOutgrowTheFrameLength) {
    Thing t = character();
    std::string huge(70000, 'x');
    t.description = chunks(huge);
    std::vector<u8> out(80000);
    // The buffer has room for the 70000-byte text, so the 0 comes from the payload being longer
    // than a frame may be, not from a lack of buffer space.
    EXPECT_EQ(wireEncodeCreateThing(out.data(), (u32)out.size(), 3, &t), 0u);
    release(&t);
}

// ---- messages

TEST_F(WireTest, EveryMessageKindRoundTrips) {
    u8 out[512];
    ParsedServerMessage m;
    u32 announced = 0;

    ASSERT_EQ(wireEncodeCharacterId(out, sizeof(out), ThingRef{7, 2}), 9u);
    EXPECT_EQ(Bytes(out, out + 9), hex({1, 7, 0, 0, 0, 2, 0, 0, 0}));
    ASSERT_EQ(decodeMessage(Bytes(out, out + 9), &m), WIRE_OK);
    EXPECT_EQ(m.kind, (u32)MESSAGE_TYPE_CHARACTER_ID);
    EXPECT_EQ(m.ref.id, 7u);
    EXPECT_EQ(m.ref.generation, 2u);

    ASSERT_EQ(wireEncodeBadPw(out, sizeof(out)), 1u);
    ASSERT_EQ(decodeMessage(Bytes(out, out + 1), &m), WIRE_OK);
    EXPECT_EQ(m.kind, (u32)MESSAGE_TYPE_BAD_PW);

    for (u32 kind : {MESSAGE_TYPE_NEW_ACCOUNT_CREATED, MESSAGE_TYPE_ACCOUNT_ID}) {
        // 13 bytes: the kind, the reference and a u32 announced value; these decode even with
        // version 0, and the announced value comes back through the pointer.
        ASSERT_EQ(wireEncodeAccount(out, sizeof(out), kind, ThingRef{7, 2}, 3), 13u);
        ASSERT_EQ(decodeMessage(Bytes(out, out + 13), &m, 0, &announced), WIRE_OK);
        EXPECT_EQ(m.kind, kind);
        EXPECT_EQ(m.ref.id, 7u);
        EXPECT_EQ(m.ref.generation, 2u);
        EXPECT_EQ(announced, 3u);
    }
    // Only the two account kinds may be written with this encoder; any other kind is refused.
    EXPECT_EQ(wireEncodeAccount(out, sizeof(out), MESSAGE_TYPE_BAD_PW, ThingRef{7, 2}, 3), 0u);

    Thing t = character();
    t.name = chunks("Mira");
    t.notes = chunks(std::string(57, 'n'));
    u32 n = wireEncodeUpsertThing(out, sizeof(out), 3, &t);
    ASSERT_GT(n, 0u);
    ASSERT_EQ(decodeMessage(Bytes(out, out + n), &m), WIRE_OK);
    EXPECT_EQ(m.kind, (u32)MESSAGE_TYPE_UPSERT_THING);
    EXPECT_EQ(m.thing.ref.id, 7u);
    EXPECT_EQ(m.thing.state, (u32)CHARACTER_STATE_IDLE);
    EXPECT_EQ(chunkText(m.thing.name), "Mira");
    // 57 bytes of notes need two chunks, so a chunk holds fewer than 57 bytes and a text may span
    // several chunks.
    EXPECT_EQ(m.thing.notes.chunkCount, 2u);
    release(&m.thing);
    release(&t);

    Link l = {0, LINK_TYPE_ACCOUNT_IN_WORLD, {21, 1}, {3, 1}, {5, 1}};
    ASSERT_EQ(wireEncodeUpsertLink(out, sizeof(out), 3, &l), 27u);
    ASSERT_EQ(decodeMessage(Bytes(out, out + 27), &m), WIRE_OK);
    EXPECT_EQ(m.link.type, LINK_TYPE_ACCOUNT_IN_WORLD);
    EXPECT_EQ(m.link.ref.id, 21u);
    EXPECT_EQ(m.link.to.id, 5u);

    ASSERT_EQ(wireEncodeNotInWorld(out, sizeof(out)), 1u);
    ASSERT_EQ(decodeMessage(Bytes(out, out + 1), &m), WIRE_OK);
    EXPECT_EQ(m.kind, (u32)MESSAGE_TYPE_NOT_IN_WORLD);

    ASSERT_EQ(wireEncodeAck(out, sizeof(out), COMMAND_TYPE_CREATE_THING), 2u);
    // The Ack kind byte followed by the command's kind as one byte.
    EXPECT_EQ(Bytes(out, out + 2), hex({8, 2}));
    ASSERT_EQ(decodeMessage(Bytes(out, out + 2), &m), WIRE_OK);
    EXPECT_EQ(m.ackCommand, (u32)COMMAND_TYPE_CREATE_THING);
    // COMMAND_TYPE_COUNT names no command, so it cannot be acknowledged.
    EXPECT_EQ(wireEncodeAck(out, sizeof(out), COMMAND_TYPE_COUNT), 0u);

    ASSERT_EQ(wireEncodeDropThing(out, sizeof(out), ThingRef{7, 2}), 9u);
    ASSERT_EQ(decodeMessage(Bytes(out, out + 9), &m), WIRE_OK);
    EXPECT_EQ(m.kind, (u32)MESSAGE_TYPE_DROP_THING);
    EXPECT_EQ(m.ref.id, 7u);

    ASSERT_EQ(wireEncodeDropLink(out, sizeof(out), LinkRef{21, 3}), 9u);
    ASSERT_EQ(decodeMessage(Bytes(out, out + 9), &m), WIRE_OK);
    EXPECT_EQ(m.link.ref.id, 21u);
    EXPECT_EQ(m.link.ref.generation, 3u);
    EXPECT_EQ(m.ref.id, 0u); // a dropped link's reference is not a thing's

    EXPECT_EQ(chunksInUse(), 0u);
}

TEST_F(WireTest, AccountMessageCarriesGenerationFirst) {
    ParsedServerMessage m;
    u32 announced = 0;
    // On the wire the generation comes before the id here, unlike the other references.
    Bytes b = hex({4, 2, 0, 0, 0, 7, 0, 0, 0, 3, 0, 0, 0});
    ASSERT_EQ(decodeMessage(b, &m, 0, &announced), WIRE_OK);
    EXPECT_EQ(m.ref.id, 7u);
    EXPECT_EQ(m.ref.generation, 2u);
    EXPECT_EQ(announced, 3u);
}

TEST_F(WireTest, MalformedMessagesAreRefusedWithTheirReason) {
    Bytes link = concat({hex({6, 0, 1}), Bytes(24, 0)});
    struct Case {
        const char *name;
        Bytes payload;
        WireStatus status;
    } cases[] = {
        {"empty", {}, WIRE_EMPTY},
        {"kind Invalid", hex({0}), WIRE_UNKNOWN_KIND},
        {"kind 11", hex({11, 1, 2}), WIRE_UNKNOWN_KIND},
        {"kind 255", hex({255}), WIRE_UNKNOWN_KIND},
        {"CharacterId short", hex({1, 7, 0, 0, 0, 2, 0, 0}), WIRE_TOO_SHORT},
        {"CharacterId long", hex({1, 7, 0, 0, 0, 2, 0, 0, 0, 0}), WIRE_TOO_LONG},
        {"BadPw long", hex({2, 0}), WIRE_TOO_LONG},
        {"AccountId short", hex({4, 2, 0, 0, 0, 7, 0, 0, 0, 3, 0, 0}), WIRE_TOO_SHORT},
        {"NewAccountCreated long", hex({3, 2, 0, 0, 0, 7, 0, 0, 0, 3, 0, 0, 0, 0}), WIRE_TOO_LONG},
        {"kind byte alone", hex({1}), WIRE_TOO_SHORT},
        {"Upsert Link short", concat({hex({6, 0, 1}), Bytes(23, 0)}), WIRE_TOO_SHORT},
        {"Upsert Link long", concat({link, hex({0})}), WIRE_TOO_LONG},
        {"Upsert Link unknown type", concat({hex({6, 0, 7}), Bytes(24, 0)}), WIRE_BAD_VALUE},
        {"Not in World long", hex({7, 7}), WIRE_TOO_LONG},
        {"Ack short", hex({8}), WIRE_TOO_SHORT},
        {"Ack long", hex({8, 2, 3}), WIRE_TOO_LONG},
        {"Ack of no command", hex({8, 12}), WIRE_BAD_VALUE},
        {"Drop Thing short", hex({9, 1}), WIRE_TOO_SHORT},
        {"Drop Link long", hex({10, 1, 0, 0, 0, 1, 0, 0, 0, 9}), WIRE_TOO_LONG},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ParsedServerMessage m;
        m.kind = 99;
        m.ref = {5, 5};
        u32 announced = 42;
        EXPECT_EQ(decodeMessage(c.payload, &m, 3, &announced), c.status);
        // On each failure the decoder still leaves kind as the first byte (0 when empty) and
        // zeroes ref, while announced keeps its 42, so it is written only on success.
        EXPECT_EQ(m.kind, c.payload.empty() ? 0u : (u32)c.payload[0]);
        EXPECT_EQ(m.ref.id, 0u);
        EXPECT_EQ(announced, 42u);
    }
}

TEST_F(WireTest, AThingRecordCutShortOrOverlongLeavesNoChunksBehind) {
    Thing t = character();
    t.name = chunks(std::string(60, 'a'));
    t.description = chunks(std::string(130, 'd'));
    t.notes = chunks("notes");
    u8 out[1024];
    u32 n = wireEncodeUpsertThing(out, sizeof(out), 3, &t);
    ASSERT_GT(n, 0u);
    release(&t);
    u64 before = chunksInUse();
    ParsedServerMessage m;
    // Every length short of the full record fails as too short, with no name list left attached
    // and, checked below, no chunks kept from the part already read.
    for (u32 cut = 1; cut < n; cut++) {
        EXPECT_EQ(wireDecodeMessage(out, cut, 3, &pool, &m, nullptr), WIRE_TOO_SHORT) << cut;
        EXPECT_EQ(m.thing.name.first, nullptr);
    }
    // Adds a single trailing byte so the same record arrives one byte too long.
    out[n] = 0;
    EXPECT_EQ(wireDecodeMessage(out, n + 1, 3, &pool, &m, nullptr), WIRE_TOO_LONG);
    EXPECT_EQ(m.thing.name.first, nullptr);
    EXPECT_EQ(chunksInUse(), before);

    // A text length that runs past the payload, and one that would wrap a 64-bit offset.
    for (u64 length : {200ull, 0xFFFFFFFFFFFFFFF0ull}) {
        // The name's u64 length follows the kind byte and the first 102 bytes of a version-3
        // record.
        u32 nameAt = 1 + 102;
        writeU64ToBufferLE(out + nameAt, length);
        // 200 runs past the payload, and the huge value would wrap when added to an offset; both
        // must be caught as too short before any text is copied.
        EXPECT_EQ(wireDecodeMessage(out, n, 3, &pool, &m, nullptr), WIRE_TOO_SHORT);
    }
    EXPECT_EQ(chunksInUse(), before);
}

TEST_F(WireTest, UnknownThingTypeOrUnreadableVersionIsRefused) {
    Thing t = character();
    t.name = chunks("Mira");
    u8 out[512];
    u32 n = wireEncodeUpsertThing(out, sizeof(out), 3, &t);
    release(&t);
    ParsedServerMessage m;
    EXPECT_EQ(wireDecodeMessage(out, n, 4, &pool, &m, nullptr), WIRE_BAD_VERSION);
    // THING_TYPE_COUNT is one past the last type, the smallest value that must be refused.
    out[1 + 48] = THING_TYPE_COUNT;
    EXPECT_EQ(wireDecodeMessage(out, n, 3, &pool, &m, nullptr), WIRE_BAD_VALUE);
    EXPECT_EQ(m.thing.name.first, nullptr);
    EXPECT_EQ(chunksInUse(), 0u);
}

TEST_F(WireTest, MalformedCommandsAreRefusedWithTheirReason) {
    std::string world = "W", town = "T", dungeon = "D";
    WireCreateWorld w = {};
    w.worldName = viewOf(world);
    w.townName = viewOf(town);
    w.dungeonName = viewOf(dungeon);
    w.scales = NEW_WORLD_SCALES;
    u8 createWorld[128];
    u32 worldLength = wireEncodeCreateWorld(createWorld, sizeof(createWorld), &w);
    // With one-letter names each text field is 4 bytes shorter than in the 89-byte case, 11 bytes
    // in all, giving 78.
    ASSERT_EQ(worldLength, 78u);
    Bytes goodWorld(createWorld, createWorld + worldLength);
    Bytes badClimate = goodWorld;
    // Climate follows the kind byte, the 8-byte name length and the one-byte name "W"; terrain
    // lies two bytes further on.
    badClimate[1 + 9] = CLIMATE_COUNT;
    Bytes badTerrain = goodWorld;
    badTerrain[1 + 9 + 2] = TERRAIN_COUNT;

    struct Case {
        const char *name;
        Bytes payload;
        WireStatus status;
    } cases[] = {
        {"empty", {}, WIRE_EMPTY},
        {"kind Invalid", hex({0, 1}), WIRE_UNKNOWN_KIND},
        {"kind 12", hex({12}), WIRE_UNKNOWN_KIND},
        {"Login without its header", hex({1, 0, 0, 0, 0, 0, 0}), WIRE_TOO_SHORT},
        {"Login name past the end", concat({hex({1, 0, 0, 0, 0, 0, 0, 5}), text("abcd")}), WIRE_TOO_SHORT},
        {"Delete Thing long", hex({4, 7, 0, 0, 0, 2, 0, 0, 0, 0}), WIRE_TOO_LONG},
        {"Get World short", hex({9, 7, 0, 0, 0}), WIRE_TOO_SHORT},
        {"Accept Request short", hex({11}), WIRE_TOO_SHORT},
        {"Create Link short", concat({hex({5, 0, 5}), Bytes(23, 0)}), WIRE_TOO_SHORT},
        {"Update Link unknown type", concat({hex({6, 0, 9}), Bytes(24, 0)}), WIRE_BAD_VALUE},
        {"Create World long", concat({goodWorld, hex({0})}), WIRE_TOO_LONG},
        {"Create World unknown climate", badClimate, WIRE_BAD_VALUE},
        {"Create World unknown terrain", badTerrain, WIRE_BAD_VALUE},
        {"Create Thing kind alone", hex({2}), WIRE_TOO_SHORT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WireCommand cmd;
        EXPECT_EQ(decodeCommand(c.payload, &cmd), c.status);
        EXPECT_EQ(cmd.ref.id, 0u);
        // A refused command leaves ref zeroed and no name pointing into the payload.
        EXPECT_EQ(cmd.login.name.data, nullptr);
    }
    for (u32 cut = 1; cut < worldLength; cut++) {
        WireCommand cmd;
        // Every cut of the 78-byte command, down to the kind byte alone, must report too short,
        // whichever field it stops in.
        EXPECT_EQ(wireDecodeCommand(createWorld, cut, 3, &pool, &cmd), WIRE_TOO_SHORT) << cut;
    }
}

TEST_F(WireTest, KindNamesForLogLines) {
    EXPECT_STREQ(messageTypeName(MESSAGE_TYPE_ACK), "Ack for CommandType");
    EXPECT_STREQ(messageTypeName(MESSAGE_TYPE_DROP_LINK), "Drop Link");
    // Message kinds stop at 10 and command kinds at 11, so 11 and 12 are the first values that
    // fall back to "Unknown".
    EXPECT_STREQ(messageTypeName(11), "Unknown");
    EXPECT_STREQ(commandTypeName(COMMAND_TYPE_ACCEPT_REQUEST), "Accept Request");
    EXPECT_STREQ(commandTypeName(12), "Unknown");
}

} // namespace

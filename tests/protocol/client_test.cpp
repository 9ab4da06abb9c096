/*
 * Tests the client's protocol layer in three parts: command builders that encode commands onto
 * network_send_queue, the incoming handler that decodes server payloads into ParsedServerMessage
 * records on network_recv_queue and logs a line for each, and the network threads run against
 * loopback servers. The ClientTest fixture wires a MultiClient, a data version, a string chunk
 * pool, a quit flag and a frame counter into the global net_env, and builds fresh queues before
 * each test. Incoming payloads go in through handleInRead, and handleIncomingDone closes the read;
 * the tests expect queued messages and log lines to appear only then. Thread tests swap
 * sleepMicroseconds for recordSleep to watch the reconnect schedule. To stop a thread, a test sets
 * quit and then wakes the thread, with a command or by closing its socket.
 */
#include "net/loopback.h"
#include "protocol/protocol.h"
#include "world/world_test_util.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdarg>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace {

typedef std::vector<u8> Bytes;

// Initializes a thread context only when the calling thread has none. The one static context is
// shared by every test that runs on the main thread and is never torn down.
ThreadContext *mainContext() {
    static ThreadContext context = {};
    if (!osThreadContextGet()) tctxInit(&context);
    return &context;
}

// The records the application would own, wired into net_env and fresh queues.
class ClientTest : public ::testing::Test {
  protected:
    // Sized to sixteen mebibytes in SetUp; both queues are carved from it.
    Arena arena;
    MultiClient client;
    // Starts at 3, the version the encoders in these tests write. Tests that need another version
    // store it before building or handling.
    std::atomic<u32> dataVersion{3};
    StringChunkPool pool;
    std::atomic<u8> quit{0};
    // Read when an incoming log line is made, so 77 is the leading number of the lines checked
    // below unless a test stores another frame.
    std::atomic<u64> frame{77};

    void SetUp() override {
        mainContext();
        arenaInitSized(&arena, 16 << 20);
        stringChunkPoolInit(&pool);
        // Marked ready so the builders accept commands. No test here sends on socket 42; each
        // queued command must simply carry it.
        client.tcp.ready = true;
        client.tcp.socket = 42;
        // Port 7777 is what the first test finds in every queued command's address.
        client.tcp.serverAddress = LoopbackServer::loopback(7777);
        client.udp = {};
        client.udp.localPort = 0x1234;
        // No datagram socket: the builder and handler tests only look at the queues and the log.
        client.udp.socket = -1;
        // Fields are given by position. The thread tests later replace netClient and
        // sleepMicroseconds on this same global.
        net_env = NetEnv{&client, &dataVersion, &pool, &quit, &frame, nullptr, 1};
        // The queues are fresh for each test, so counts start at zero and nothing queued in one
        // test reaches the next.
        network_send_queue = newOutgoingMessageQueue(&arena);
        network_recv_queue = newPSMThreadQueue(&arena);
    }

    OutgoingMessage popCommand() {
        // Flags an empty queue as a failure before popping.
        EXPECT_GT(network_send_queue->count, 0);
        OutgoingMessage m;
        outgoingMessageQueuePop(network_send_queue, &m);
        return m;
    }
    static Bytes payloadOf(const OutgoingMessage &m) {
        // Payloads of up to UDP_MAX_MESSAGE_LEN bytes live inside the message, and longer ones
        // live behind external. The length picks the source, the same rule the size test expects
        // the builder to keep.
        const u8 *p = m.length <= UDP_MAX_MESSAGE_LEN ? m.inlinePayload : m.external;
        return Bytes(p, p + m.length);
    }
    // One payload in a read of its own.
    void handle(const Bytes &payload) {
        // Ends the read right after its one payload, so that payload's message and log line come
        // out at once.
        handleInRead(payload);
        handleIncomingDone();
    }
    // One payload of a read that goes on.
    void handleInRead(const Bytes &payload) {
        // The handler gets its own copy, so the caller's bytes stay as given. The copy's size is
        // the read length, and the fixture's connection is the source.
        Bytes copy = payload;
        handleIncomingMessage(copy.data(), (i32)copy.size(), &client.tcp.serverAddress, client.tcp.socket);
    }
    // Pops every parsed message the handler has released so far, in queue order. Returns empty
    // when nothing reached the queue.
    std::vector<ParsedServerMessage> drained() {
        std::vector<ParsedServerMessage> all;
        ParsedServerMessage m;
        while (psmThreadSafeNonblockingQueuePop(network_recv_queue, &m))
            all.push_back(m);
        return all;
    }
    u64 chunksInUse() {
        u64 free = 0;
        for (StringChunk *c = pool.freeList; c; c = c->next)
            free++;
        // Every chunk the pool handed out was carved from its arena, so position over chunk size
        // counts all of them, and taking away the free list leaves those still held. For example,
        // 10 chunks carved with 4 on the free list gives 6 in use.
        return pool.arena.position / sizeof(StringChunk) - free;
    }
    Thing characterNamed(const std::string &name) {
        // Builds a Character in world (5,1) whose name comes from the fixture's pool. The caller
        // releases the name with releaseStringChunkList.
        Thing t = {};
        t.type = THING_TYPE_CHARACTER;
        t.world = {5, 1};
        t.name = allocStringChunkList(&pool, viewOf(name));
        return t;
    }
};

// ---- command builders

TEST_F(ClientTest, ReferenceCommandsAreQueuedByteExactAndAddressedToTheConnection) {
    Thing thing = {};
    // Id 7, generation 2. Each expected payload is the command kind byte followed by 7 and then 2,
    // each as a little-endian 32-bit value.
    thing.ref = {7, 2};
    struct Case {
        const char *name;
        bool (*build)(Thing *);
        Bytes expected;
    } cases[] = {
        {"Delete Thing", [](Thing *t) { return sendCommandDeleteThing(t); },
         hex({4, 7, 0, 0, 0, 2, 0, 0, 0})},
        {"Get World", [](Thing *t) { return sendCommandGetWorld(t->ref); }, hex({9, 7, 0, 0, 0, 2, 0, 0, 0})},
        {"Join World", [](Thing *t) { return sendCommandJoinWorld(t->ref); },
         hex({10, 7, 0, 0, 0, 2, 0, 0, 0})},
        {"Accept Request",
         [](Thing *t) {
             // Carries the same id and generation as a LinkRef, so its bytes line up with the
             // Thing reference cases.
             return sendCommandAcceptRequest(LinkRef{t->ref.id, t->ref.generation});
         },
         hex({11, 7, 0, 0, 0, 2, 0, 0, 0})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Built first and checked, so each case pops only the command it made.
        ASSERT_TRUE(c.build(&thing));
        OutgoingMessage m = popCommand();
        EXPECT_TRUE(m.isTcp);
        // Socket 42 and port 7777 are the fixture's connection. At 9 bytes the payload stays
        // inline, so external must be null.
        EXPECT_EQ(m.socket, 42);
        EXPECT_EQ(m.address.sin_port, htons(7777));
        EXPECT_EQ(m.external, nullptr);
        EXPECT_EQ(payloadOf(m), c.expected);
    }
}

TEST_F(ClientTest, LoginAnnouncesOurUdpPortAndLanAddress) {
    // 15 bytes: the kind, two port bytes, four address bytes, then bytes 7 to 10, then the 4
    // password bytes from 11 on. Of bytes 7 to 10, only byte 7 is checked.
    std::string name = "abc", password = "wxyz";
    ASSERT_TRUE(sendCommandLogin(viewOf(name), viewOf(password)));
    Bytes p = payloadOf(popCommand());
    ASSERT_EQ(p.size(), 15u);
    EXPECT_EQ(p[0], 1);
    // The fixture's UDP port 0x1234 comes out complemented and low byte first: ~0x1234 is 0xEDCB,
    // so 0xCB comes before 0xED.
    EXPECT_EQ(p[1], 0xCB);
    EXPECT_EQ(p[2], 0xED);
    // The LAN address is complemented the same way and expected low byte first.
    u32 lan = ~osLanIPAddress();
    EXPECT_EQ(Bytes(p.begin() + 3, p.begin() + 7), hex({(int)(lan & 0xFF), (int)((lan >> 8) & 0xFF),
                                                        (int)((lan >> 16) & 0xFF), (int)(lan >> 24)}));
    EXPECT_EQ(p[7], 3);
    EXPECT_EQ(std::string(p.begin() + 11, p.end()), "wxyz");
}

TEST_F(ClientTest, CreateLinkIsWrittenInlineInTheCurrentVersion) {
    // Built at the fixture's data version 3. It comes to 27 bytes, the same length as the version
    // 3 Upsert Link messages below.
    Link l = {0, LINK_TYPE_PERSON_IN_SESSION, {0, 0}, {3, 1}, {9, 1}};
    ASSERT_TRUE(sendCommandCreateLink(&l));
    Bytes p = payloadOf(popCommand());
    EXPECT_EQ(p, hex({5, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0}));
}

TEST_F(ClientTest, ThingCommandsOver508BytesGoThroughTheQueuesArena) {
    // 1 + 126 bytes of a version 3 Character with empty texts, plus the name's bytes.
    struct Case {
        u32 nameLength;
        u16 payloadLength;
        bool external;
    } cases[] = {{381, 508, false}, {382, 509, true}, {5000, 5127, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.payloadLength);
        Thing t = characterNamed(std::string(c.nameLength, 'n'));
        // Captured to see whether the builder logged the longer-than-UDP line.
        testing::internal::CaptureStdout();
        ASSERT_TRUE(sendCommandCreateThing(&t));
        // Flushed so the captured text holds everything the builder printed.
        fflush(stdout);
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(log.find("longer message than UDP_MAX_MESSAGE_LEN") != std::string::npos, c.external)
            << log;
        OutgoingMessage m = popCommand();
        EXPECT_EQ(m.length, c.payloadLength);
        EXPECT_EQ(m.external != nullptr, c.external);
        u8 expected[8192];
        // Encodes the same Thing on its own at version 3, in a buffer big enough for the 5127-byte
        // case, so the queued bytes can be compared whole.
        ASSERT_EQ(wireEncodeCreateThing(expected, sizeof(expected), 3, &t), c.payloadLength);
        EXPECT_EQ(payloadOf(m), Bytes(expected, expected + c.payloadLength));
        // Returns the name's chunks before the next case builds a longer one.
        releaseStringChunkList(&pool, &t.name);
    }
}

TEST_F(ClientTest, ThingCommandsUseTheAnnouncedVersion) {
    Thing t = characterNamed("");
    // An empty-named Character takes 114 bytes after the kind at version 0, 12 fewer than the 126
    // of version 3. The length therefore shows which version the builder read from dataVersion.
    dataVersion = 0;
    ASSERT_TRUE(sendCommandUpdateThing(&t));
    OutgoingMessage m = popCommand();
    EXPECT_EQ(m.length, 1 + 114);
    EXPECT_EQ(m.inlinePayload[0], COMMAND_TYPE_UPDATE_THING);
}

TEST_F(ClientTest, CommandsKeepTheSocketTheyWereBuiltFor) {
    ThingRef world = {5, 1};
    ASSERT_TRUE(sendCommandGetWorld(world));
    // The socket is taken from client.tcp when a command is built. The first command keeps 42
    // after the field becomes 43, and the queue hands them back first in, first out.
    client.tcp.socket = 43; // a reconnect happened
    ASSERT_TRUE(sendCommandGetWorld(world));
    EXPECT_EQ(popCommand().socket, 42);
    EXPECT_EQ(popCommand().socket, 43);
}

TEST_F(ClientTest, CommandsThatCannotBeBuiltAreRefusedAndNothingIsQueued) {
    Thing huge = characterNamed(std::string(65534, 'x'));
    std::string longName(300, 'n'), password = "p";
    // commands_not_sent is global and outlives each test, so only its growth is checked.
    u32 before = commands_not_sent.count;
    testing::internal::CaptureStdout();
    // Neither refused command reaches the queue. The counter rises once for each, and lastKind
    // holds the later one, Login.
    EXPECT_FALSE(sendCommandCreateThing(&huge));
    EXPECT_FALSE(sendCommandLogin(viewOf(longName), viewOf(password)));
    fflush(stdout);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(network_send_queue->count, 0);
    EXPECT_NE(log.find("not sent: a Create Thing command (it could not be built)"), std::string::npos) << log;
    EXPECT_NE(log.find("not sent: a Login command (it could not be built)"), std::string::npos) << log;
    EXPECT_EQ(commands_not_sent.count, before + 2);
    EXPECT_EQ(commands_not_sent.lastKind, (u32)COMMAND_TYPE_LOGIN);
    releaseStringChunkList(&pool, &huge.name);
}

// A command made while the connection is down would go to a closed socket and vanish.
TEST_F(ClientTest, CommandsWithoutAConnectionAreRefusedAndCounted) {
    // With the connection marked down, the builder refuses before encoding anything.
    client.tcp.ready = false;
    u32 before = commands_not_sent.count;
    EXPECT_FALSE(sendCommandGetWorld(ThingRef{5, 1}));
    EXPECT_EQ(network_send_queue->count, 0);
    EXPECT_EQ(commands_not_sent.count, before + 1);
    // The reason for the last refusal is kept as text next to the count.
    EXPECT_STREQ(commands_not_sent.lastReason, "not connected");
}

TEST_F(ClientTest, CreateWorldIsQueuedWhole) {
    std::string world = "Eldor", town = "Brin", dungeon = "Crypt";
    WireCreateWorld w = {};
    w.worldName = viewOf(world);
    w.townName = viewOf(town);
    w.dungeonName = viewOf(dungeon);
    w.scales = NEW_WORLD_SCALES;
    // 89 bytes for names of 5, 4 and 5 characters plus NEW_WORLD_SCALES. That is under
    // UDP_MAX_MESSAGE_LEN, so the kind is read from the inline payload.
    ASSERT_TRUE(sendCommandCreateWorld(&w));
    OutgoingMessage m = popCommand();
    EXPECT_EQ(m.length, 89);
    EXPECT_EQ(m.inlinePayload[0], COMMAND_TYPE_CREATE_WORLD);
}

// ---- incoming messages

TEST_F(ClientTest, AccountMessageSetsTheVersionBeforeTheNextRecordIsRead) {
    // Version 0 at the start, so the second payload can only be parsed if the first one changes
    // the version.
    dataVersion = 0;
    Thing t = characterNamed("Mira");
    t.ref = {12, 1};
    u8 upsert[512];
    // The encoded bytes hold their own copy of the name, so the pool's text is released at once.
    u32 n = wireEncodeUpsertThing(upsert, sizeof(upsert), 3, &t);
    releaseStringChunkList(&pool, &t.name);

    testing::internal::CaptureStdout();
    // Account Id: kind 4, then generation 2, id 7 and data version 3, each as a little-endian
    // 32-bit value. The log reads account_id=(2,7), and the parsed ref has id 7 and generation 2.
    handle(hex({4, 2, 0, 0, 0, 7, 0, 0, 0, 3, 0, 0, 0}));
    handle(Bytes(upsert, upsert + n)); // only readable in version 3
    fflush(stdout);
    std::string log = testing::internal::GetCapturedStdout();

    // The data version was stored while the first message was handled, before the second was
    // decoded, so the version 3 upsert parsed.
    EXPECT_EQ(dataVersion.load(), 3u);
    std::vector<ParsedServerMessage> got = drained();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].kind, (u32)MESSAGE_TYPE_ACCOUNT_ID);
    EXPECT_EQ(got[0].ref.id, 7u);
    EXPECT_EQ(got[0].ref.generation, 2u);
    EXPECT_EQ(got[1].kind, (u32)MESSAGE_TYPE_UPSERT_THING);
    EXPECT_EQ(got[1].thing.ref.id, 12u);
    // The parsed name lives in the fixture's pool and is released below.
    EXPECT_TRUE(stringChunkListEqString(got[1].thing.name, viewOf("Mira")));
    EXPECT_NE(log.find("77 incoming msg: len=13, message=AccountId account_id=(2,7) data_version=3\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("message=Upsert Thing id=(1,12) type=Character\n"), std::string::npos) << log;
    releaseStringChunkList(&pool, &got[1].thing.name);
}

TEST_F(ClientTest, EachWellFormedKindIsQueuedWithItsLogLine) {
    Link l = {0, LINK_TYPE_ACCOUNT_IN_WORLD, {21, 1}, {3, 1}, {5, 1}};
    u8 link[32];
    // 27 bytes at version 3, the same length as the Create Link command.
    ASSERT_EQ(wireEncodeUpsertLink(link, sizeof(link), 3, &l), 27u);
    struct Case {
        Bytes payload;
        const char *log;
    } cases[] = {
        {hex({1, 7, 0, 0, 0, 2, 0, 0, 0}), "message=CharacterId character_id=(2,7) \n"},
        {hex({2}), "message=BadPw \n"},
        {hex({3, 1, 0, 0, 0, 9, 0, 0, 0, 3, 0, 0, 0}),
         "message=NewAccountCreated account_id=(1,9) data_version=3\n"},
        {Bytes(link, link + 27), "message=Upsert Link id=(1,21) type=Account in World \n"},
        {hex({7}), "message=Not in World \n"},
        {hex({8, 2}), "message=Ack for CommandType CommandType = Create Thing\n"},
        {hex({8, 1}), "CommandType = Login\n"}, // the GUI thread decides what an Ack means
        {hex({9, 7, 0, 0, 0, 2, 0, 0, 0}), "message=Drop Thing character_id=(2,7) \n"},
        {hex({10, 21, 0, 0, 0, 1, 0, 0, 0}), "message=Drop Link \n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.log);
        testing::internal::CaptureStdout();
        handle(c.payload);
        fflush(stdout);
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find(c.log), std::string::npos) << log;
        std::vector<ParsedServerMessage> got = drained();
        ASSERT_EQ(got.size(), 1u);
        // For each well-formed payload, the parsed kind equals its first byte.
        EXPECT_EQ(got[0].kind, (u32)c.payload[0]);
    }
}

// The lines of the kinds a world's opening brings by the thousand read as printf prints them, at
// the ends of every number's range too.
TEST_F(ClientTest, UpsertLogLinesReadAsPrintfWouldPrintThem) {
    struct Case {
        u64 frame;
        u32 generation, id;
    } cases[] = {
        {0, 1, 1},
        {77, 0, 0},
        {18446744073709551615ull, 4294967295u, 2147483648u}, // %d shows these two negative
        {1234567890123ull, 2147483647u, 16383},
    };
    for (const Case &c : cases) {
        // Stored before handling, so both lines of this case carry it.
        frame = c.frame;
        Thing t = {};
        t.type = THING_TYPE_HEX;
        t.ref = {c.id, c.generation};
        u8 upsert[256];
        u32 n = wireEncodeUpsertThing(upsert, sizeof(upsert), 3, &t);
        Link l = {0, LINK_TYPE_KNOWS_OF, {c.id, c.generation}, {3, 1}, {5, 1}};
        u8 link[32];
        u32 k = wireEncodeUpsertLink(link, sizeof(link), 3, &l);
        ASSERT_GT(n, 0u);
        ASSERT_GT(k, 0u);
        char thingLine[256], linkLine[256];
        // %d takes the u32 fields as int, so 4294967295 prints -1 and 2147483648 prints
        // -2147483648, and the handler's line must match.
        snprintf(thingLine, sizeof(thingLine), "%llu incoming msg: len=%d, message=%s id=(%d,%d) type=%s\n",
                 (unsigned long long)c.frame, (int)n, "Upsert Thing", (int)c.generation, (int)c.id, "Hex");
        snprintf(linkLine, sizeof(linkLine), "%llu incoming msg: len=%d, message=%s id=(%d,%d) type=%s \n",
                 (unsigned long long)c.frame, (int)k, "Upsert Link", (int)c.generation, (int)c.id,
                 "Knows Of");
        testing::internal::CaptureStdout();
        handle(Bytes(upsert, upsert + n));
        handle(Bytes(link, link + k));
        fflush(stdout);
        // Compared whole: both lines, in order, and nothing else on stdout.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(thingLine) + linkLine);
        EXPECT_EQ(drained().size(), 2u);
    }
}

// What printf makes of a format, for the lines the log is expected to hold.
__attribute__((format(printf, 1, 2))) std::string printed(const char *format, ...) {
    // vsnprintf cuts off text past 511 characters and always ends the buffer with a zero.
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    return text;
}

// Every kind's line, refused ones too, with every name a line can carry (the longest among them)
// and numbers at the ends of their ranges, reads as printf prints it; the frame moves on between
// the messages of one read and each line carries its own.
TEST_F(ClientTest, EveryLineOfAReadReadsAsPrintfWouldPrintIt) {
    struct Line {
        Bytes payload;
        std::string rest; // after "message=Kind "
    };
    std::vector<Line> lines;
    u8 buffer[256];
    // Picked by type % 4. Ids and generations of 0, 2147483648 and 4294967295 make %d print zero,
    // the least int and -1.
    const ThingRef refs[] = {{1, 0}, {2147483648u, 4294967295u}, {4294967295u, 2147483647u}, {9, 10}};
    // Starts at 1, so type 0 is never encoded.
    for (u32 type = 1; type < THING_TYPE_COUNT; type++) {
        Thing t = {};
        t.type = (ThingType)type;
        t.ref = refs[type % 4];
        u32 n = wireEncodeUpsertThing(buffer, sizeof(buffer), 3, &t);
        ASSERT_GT(n, 0u) << THING_TYPE_STRINGS[type];
        lines.push_back({Bytes(buffer, buffer + n), printed("id=(%d,%d) type=%s", (int)t.ref.generation,
                                                            (int)t.ref.id, THING_TYPE_STRINGS[type])});
    }
    for (u32 type = 1; type < LINK_TYPE_COUNT; type++) {
        Link l = {0, (LinkType)type, {refs[type % 4].id, refs[type % 4].generation}, {3, 1}, {5, 1}};
        u32 n = wireEncodeUpsertLink(buffer, sizeof(buffer), 3, &l);
        ASSERT_GT(n, 0u) << LINK_TYPE_STRINGS[type];
        lines.push_back({Bytes(buffer, buffer + n), printed("id=(%d,%d) type=%s ", (int)l.ref.generation,
                                                            (int)l.ref.id, LINK_TYPE_STRINGS[type])});
    }
    // One Ack for every command kind from 1, so each command name appears in a line.
    for (u32 command = 1; command < COMMAND_TYPE_COUNT; command++) {
        u32 n = wireEncodeAck(buffer, sizeof(buffer), command);
        lines.push_back(
            {Bytes(buffer, buffer + n), printed("CommandType = %s", COMMAND_TYPE_STRINGS[command])});
    }
    // Each ref goes into both a Character Id and a Drop Thing message, and the two log the same
    // character_id form.
    for (const ThingRef &ref : refs) {
        u32 n = wireEncodeCharacterId(buffer, sizeof(buffer), ref);
        lines.push_back(
            {Bytes(buffer, buffer + n), printed("character_id=(%d,%d) ", (int)ref.generation, (int)ref.id)});
        n = wireEncodeDropThing(buffer, sizeof(buffer), ref);
        lines.push_back(
            {Bytes(buffer, buffer + n), printed("character_id=(%d,%d) ", (int)ref.generation, (int)ref.id)});
    }
    u32 n = wireEncodeAccount(buffer, sizeof(buffer), MESSAGE_TYPE_ACCOUNT_ID, refs[1], 3);
    lines.push_back({Bytes(buffer, buffer + n),
                     printed("account_id=(%d,%d) data_version=3", (int)refs[1].generation, (int)refs[1].id)});
    n = wireEncodeAccount(buffer, sizeof(buffer), MESSAGE_TYPE_NEW_ACCOUNT_CREATED, refs[2], 3);
    lines.push_back({Bytes(buffer, buffer + n),
                     printed("account_id=(%d,%d) data_version=3", (int)refs[2].generation, (int)refs[2].id)});
    // Drop Link, Bad Password and Not in World add nothing after "message=Kind ", so their rest is
    // empty.
    n = wireEncodeDropLink(buffer, sizeof(buffer), LinkRef{4294967295u, 1});
    lines.push_back({Bytes(buffer, buffer + n), ""});
    lines.push_back({hex({2}), ""});
    lines.push_back({hex({7}), ""});
    // Refused payloads: their rest is the reason they were dropped, and for kind 0 it starts with
    // NOT IMPLEMENTED.
    lines.push_back({hex({0}), "NOT IMPLEMENTED dropped: unknown kind"});
    lines.push_back({hex({255}), "dropped: unknown kind"});
    lines.push_back({hex({8, 99}), "dropped: value out of range"});
    lines.push_back({hex({1, 7, 0}), "dropped: payload too short"});
    lines.push_back({hex({7, 0}), "dropped: payload too long"});

    // Seven frames cycled by index, from one and two digits up to the largest u64, so neighbouring
    // messages of the one read carry different frames.
    const u64 frames[] = {0, 9, 10, 99, 100, 18446744073709551615ull, 1234567890123ull};
    std::string expected;
    testing::internal::CaptureStdout();
    for (size_t i = 0; i < lines.size(); i++) {
        // Stored before each payload is handled: a line must carry the frame current when its
        // message came in, even though the lines are written later.
        frame = frames[i % (sizeof(frames) / sizeof(frames[0]))];
        const Bytes &payload = lines[i].payload;
        expected += printed("%llu incoming msg: len=%d, message=%s ", (unsigned long long)frame.load(),
                            (int)payload.size(), messageTypeName(payload[0])) +
                    lines[i].rest + "\n";
        // All payloads share one read, which handleIncomingDone closes once after the loop.
        handleInRead(payload);
    }
    handleIncomingDone();
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
    // Upsert Thing messages hold text from the pool; it goes back so later tests see the pool as
    // before.
    for (ParsedServerMessage &m : drained())
        if (m.kind == MESSAGE_TYPE_UPSERT_THING) thingReleaseTexts(&pool, &m.thing);
}

// A world's opening brings the replica's records by the thousand: every message still has its own
// line, in the order it came, and a read's lines are written together once the read is done, as
// its messages reach the GUI thread together.
TEST_F(ClientTest, EveryMessageOfAReadHasItsLineWrittenWhenTheReadIsDone) {
    Thing t = {};
    t.type = THING_TYPE_HEX;
    t.ref = {5, 1};
    u8 thing[256];
    u32 n = wireEncodeUpsertThing(thing, sizeof(thing), 3, &t);
    Link l = {0, LINK_TYPE_KNOWS_OF, {21, 1}, {3, 1}, {5, 1}};
    u8 link[32];
    u32 k = wireEncodeUpsertLink(link, sizeof(link), 3, &l);
    ASSERT_GT(n, 0u);
    ASSERT_GT(k, 0u);
    // Four payloads used across the cases: an Upsert Thing, an Upsert Link, a Drop Thing and an
    // Ack of Create Thing.
    const Bytes T(thing, thing + n), L(link, link + k), DT = hex({9, 7, 0, 0, 0, 2, 0, 0, 0}),
                                                        ACK = hex({8, 2});
    const std::string thingLine = "9 incoming msg: len=" + std::to_string(n) +
                                  ", message=Upsert Thing id=(1,5) type=Hex\n",
                      linkLine = "9 incoming msg: len=" + std::to_string(k) +
                                 ", message=Upsert Link id=(1,21) type=Knows Of \n",
                      dropLine = "9 incoming msg: len=9, message=Drop Thing character_id=(2,7) \n",
                      ackLine =
                          "9 incoming msg: len=2, message=Ack for CommandType CommandType = Create Thing\n";
    // Repeats a line count times to build the expected log of the 2000-record case.
    auto times = [](const std::string &text, u32 count) {
        std::string out;
        for (u32 i = 0; i < count; i++)
            out += text;
        return out;
    };
    struct Case {
        const char *name;
        std::vector<Bytes> read;
        std::string log;
    } cases[] = {
        {"one record", {T}, thingLine},
        {"kinds mixed, in the order they came",
         {T, L, ACK, DT, T},
         thingLine + linkLine + ackLine + dropLine + thingLine},
        // More than the log's buffer holds between writes: whole lines, none lost.
        {"a world's opening", std::vector<Bytes>(2000, T), times(thingLine, 2000)},
    };
    // Fixed at 9, the leading number of every expected line.
    frame = 9;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        for (const Bytes &payload : c.read)
            handleInRead(payload);
        EXPECT_TRUE(drained().empty()) << "nothing reaches the GUI thread before its read is done";
        handleIncomingDone();
        fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.log);
        std::vector<u32> kinds, sent;
        for (const ParsedServerMessage &m : drained())
            kinds.push_back(m.kind);
        for (const Bytes &payload : c.read)
            sent.push_back(payload[0]);
        // The kinds that reached the queue match the payloads' first bytes in the order they were
        // handled.
        EXPECT_EQ(kinds, sent);
    }
}

TEST_F(ClientTest, BadPayloadsAreLoggedAndDroppedWithoutLeakingText) {
    // A 100-byte name and a 100-byte description give an upsert that carries text. Cutting its
    // last byte or adding one tests whether refused records hand their text back.
    Thing t = characterNamed(std::string(100, 'a'));
    t.description = allocStringChunkList(&pool, viewOf(std::string(100, 'd')));
    t.ref = {3, 1};
    u8 upsert[512];
    u32 n = wireEncodeUpsertThing(upsert, sizeof(upsert), 3, &t);
    releaseStringChunkList(&pool, &t.name);
    releaseStringChunkList(&pool, &t.description);
    Bytes overlong(upsert, upsert + n);
    overlong.push_back(0);
    // Measured after the test's own texts are released, so any difference comes from the handler.
    u64 before = chunksInUse();

    struct Case {
        Bytes payload;
        const char *log;
    } cases[] = {
        {hex({0}), "message=Invalid NOT IMPLEMENTED dropped: unknown kind\n"},
        {hex({11, 1}), "message=Unknown dropped: unknown kind\n"},
        {hex({200}), "message=Unknown dropped: unknown kind\n"},
        {hex({1, 7, 0}), "message=CharacterId dropped: payload too short\n"},
        {hex({4, 2, 0, 0, 0, 7, 0, 0, 0, 3, 0, 0}), "message=AccountId dropped: payload too short\n"},
        {Bytes(upsert, upsert + n - 1), "message=Upsert Thing dropped: payload too short\n"},
        {overlong, "message=Upsert Thing dropped: payload too long\n"},
        {hex({8, 99}), "message=Ack for CommandType dropped: value out of range\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.log);
        testing::internal::CaptureStdout();
        handle(c.payload);
        fflush(stdout);
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find(c.log), std::string::npos) << log;
        // Nothing is queued for any refused payload.
        EXPECT_EQ(network_recv_queue->count, 0);
        EXPECT_EQ(dataVersion.load(), 3u);
    }
    // Every chunk a refused upsert took from the pool has gone back.
    EXPECT_EQ(chunksInUse(), before);
}

TEST_F(ClientTest, EmptyOrFailedReadsAreReported) {
    // A length of 0 and a length of -1 both take the same refusal.
    for (i32 length : {0, -1}) {
        testing::internal::CaptureStdout();
        u8 nothing[1] = {5};
        handleIncomingMessage(nothing, length, &client.tcp.serverAddress, 9);
        handleIncomingDone();
        fflush(stdout);
        std::string log = testing::internal::GetCapturedStdout();
        // The socket passed in, 9 rather than the fixture's 42, is the one named in the line.
        EXPECT_EQ(log, "len<=0 messages not supported. len=" + std::to_string(length) + " socket=9\n");
        EXPECT_EQ(network_recv_queue->count, 0);
    }
}

// ---- the network threads against a real peer

std::mutex sleeps_mutex;
// Every delay the thread asked to wait, in order. Guarded by sleeps_mutex because the receive
// thread appends while the test thread reads.
std::vector<u32> sleeps;
// Runs on the thread that waits, right after its delay is recorded.
std::function<void(size_t)> on_sleep; // called with the number of sleeps so far

// Takes the place of the real wait: it records the delay and returns at once, so a minute of
// schedule costs no time.
void recordSleep(u32 us) {
    size_t n;
    {
        std::lock_guard<std::mutex> lock(sleeps_mutex);
        sleeps.push_back(us);
        n = sleeps.size();
    }
    // Called outside the lock, so the hook may start or stop servers while sleepCount stays
    // usable.
    if (on_sleep) on_sleep(n);
}

size_t sleepCount() {
    std::lock_guard<std::mutex> lock(sleeps_mutex);
    return sleeps.size();
}

TEST(ReconnectDelayTest, GrowsByHalfUpToAMinute) {
    // Each delay is half again the one before, with the fraction dropped: 11390625 × 1.5 =
    // 17085937.5 gives 17085937. 57665035 × 1.5 = 86497552.5 is over the cap, so it becomes
    // 60000000 and stays there.
    std::vector<u32> expected = {1000000,  1500000,  2250000,  3375000,  5062500,  7593750, 11390625,
                                 17085937, 25628905, 38443357, 57665035, 60000000, 60000000};
    u32 delay = RECONNECT_DELAY_FIRST;
    for (size_t i = 0; i < expected.size(); i++) {
        EXPECT_EQ(delay, expected[i]) << i;
        delay = reconnectDelayNext(delay);
    }
}

// An Ack sent on the server's side of a connection reaches the receive queue.
static void expectAnAckGetsThrough(int peer) {
    writeAll(peer, std::string("\x00\x02\x08\x02", 4));
    ParsedServerMessage m;
    // Spins until the receive thread has queued the Ack.
    while (!psmThreadSafeNonblockingQueuePop(network_recv_queue, &m))
        std::this_thread::yield();
    EXPECT_EQ(m.ackCommand, (u32)COMMAND_TYPE_CREATE_THING);
}

TEST_F(ClientTest, ReceiveThreadReconnectsOnTheGrowingScheduleAndStartsOverAfterSuccess) {
    std::unique_ptr<LoopbackServer> server = std::make_unique<LoopbackServer>();
    u16 port = server->port;
    MultiClient real = netCreateMultiClient(port, "127.0.0.1");
    ASSERT_TRUE(real.tcp.ready);
    real.tcp.want = NET_WANT_KEEP; // logged in: a lost connection is made again
    net_env.netClient = &real;
    // The receive thread's waits go to recordSleep, so the test can count them and act on them.
    net_env.sleepMicroseconds = recordSleep;
    sleeps.clear();
    // Accepts the first connection, so the receive thread starts on a live link before the server
    // goes away.
    int peer = server->acceptOne();

    std::unique_ptr<LoopbackServer> back;
    std::atomic<bool> backUp{false};
    // Runs on the receive thread. The 14th wait, the third at the 60-second cap, brings a server
    // back on the same port, and the 15th stops the thread.
    on_sleep = [&](size_t n) {
        if (n == 14) { // the 14th wait is followed by an attempt that finds the server again
            back = std::make_unique<LoopbackServer>(port);
            backUp = true;
        }
        if (n == 15) {
            quit = 1;
            back.reset(); // the attempt after this wait fails and the thread sees the quit flag
        }
    };
    std::thread receiver([&] { receiveNetworkUpdates(&real); });

    // The server goes away.
    server.reset();
    close(peer);
    // Waits until the hook has a server listening again.
    while (!backUp)
        std::this_thread::yield();
    ASSERT_GE(back->listener, 0);
    int again = back->acceptOne();
    ASSERT_GE(again, 0);
    // The new connection works: a message gets through.
    expectAnAckGetsThrough(again);
    // The connection that got through came after 14 waits, and there has been no wait since.
    EXPECT_EQ(sleepCount(), 14u);
    close(again); // and is lost again
    receiver.join();
    on_sleep = nullptr;

    // The 15th wait is back at the first delay: a connection that succeeds starts the schedule
    // over.
    std::vector<u32> expected = {1000000,  1500000,  2250000,  3375000,  5062500,
                                 7593750,  11390625, 17085937, 25628905, 38443357,
                                 57665035, 60000000, 60000000, 60000000, 1000000};
    EXPECT_EQ(sleeps, expected);
    EXPECT_FALSE(real.tcp.ready);
    // The datagram socket opened by netCreateMultiClient is closed by the test.
    close(real.udp.socket);
}

// A kept connection that is lost is made again to the next server of the list: the one that went
// away is likely gone for a while, and another serves the same worlds.
TEST_F(ClientTest, ALostConnectionIsMadeAgainToTheNextServer) {
    std::unique_ptr<LoopbackServer> first = std::make_unique<LoopbackServer>();
    LoopbackServer second;
    // Two loopback servers in a comma-separated list, tried from index 0.
    std::string list =
        "127.0.0.1:" + std::to_string(first->port) + ",127.0.0.1:" + std::to_string(second.port);
    MultiClient real = netPrepareMultiClient(7777, list.c_str());
    ASSERT_TRUE(netReconnectTCPClient(&real));
    EXPECT_EQ(real.tcp.serverIndex, 0u);
    real.tcp.want = NET_WANT_KEEP;
    net_env.netClient = &real;
    net_env.sleepMicroseconds = recordSleep;
    sleeps.clear();
    int peer = first->acceptOne();
    ASSERT_GE(peer, 0);
    std::thread receiver([&] { receiveNetworkUpdates(&real); });

    first.reset();
    close(peer);
    // The reconnect lands on the second server, so its accept returns.
    int again = second.acceptOne();
    ASSERT_GE(again, 0);
    expectAnAckGetsThrough(again);
    EXPECT_EQ(real.tcp.serverIndex, 1u);
    // The quit flag is set before the connection closes, so the receive thread stops instead of
    // reconnecting.
    quit = 1;
    close(again);
    receiver.join();
    EXPECT_EQ(sleeps.size(), 1u); // one wait of the usual schedule, then the next server
    close(real.udp.socket);
}

TEST_F(ClientTest, SendThreadFramesTcpMessagesAndSendsDatagramsUnframed) {
    LoopbackServer server;
    MultiClient real = netCreateMultiClient(server.port, "127.0.0.1");
    ASSERT_TRUE(real.tcp.ready);
    net_env.netClient = &real;
    int peer = server.acceptOne();
    // A datagram socket bound to a loopback port the system picks; getsockname reads that port
    // back into udpEnd.
    int serverUdp = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in udpEnd = LoopbackServer::loopback(0);
    ASSERT_EQ(bind(serverUdp, (sockaddr *)&udpEnd, sizeof(udpEnd)), 0);
    socklen_t len = sizeof(udpEnd);
    getsockname(serverUdp, (sockaddr *)&udpEnd, &len);

    testing::internal::CaptureStdout();
    // Started after stdout is captured, so its log lines are caught.
    std::thread sender([&] { sendNetworkUpdates(&real); });
    ASSERT_TRUE(sendCommandGetWorld(ThingRef{7, 2}));
    Thing big = characterNamed(std::string(1000, 'b'));
    // 1 + 126 + 1000 = 1127 bytes, over UDP_MAX_MESSAGE_LEN, so the sender must read it from
    // external.
    ASSERT_TRUE(sendCommandCreateThing(&big));
    OutgoingMessage datagram;
    memset(&datagram, 0, sizeof(datagram));
    datagram.isTcp = false;
    datagram.length = 3;
    memcpy(datagram.inlinePayload, "udp", 3);
    datagram.address = udpEnd;
    // Pushed straight onto the queue as a non-TCP message. The sender must deliver it to its
    // address as 3 bytes with no length header.
    outgoingMessageQueuePush(network_send_queue, &datagram);

    std::string first, second;
    // Each TCP command arrives as one length-prefixed frame, in the order it was queued.
    ASSERT_TRUE(readFrame(peer, &first));
    ASSERT_TRUE(readFrame(peer, &second));
    char buffer[16];
    ASSERT_EQ(recv(serverUdp, buffer, sizeof(buffer), 0), 3);
    EXPECT_EQ(std::string(buffer, 3), "udp");

    // The thread looks at the quit flag between messages.
    quit = 1;
    ASSERT_TRUE(sendCommandGetWorld(ThingRef{1, 1}));
    sender.join();
    fflush(stdout);
    std::string log = testing::internal::GetCapturedStdout();

    EXPECT_EQ(first, std::string("\x09\x07\x00\x00\x00\x02\x00\x00\x00", 9));
    // 1 + 126 + 1000 bytes, like the arena-held case of the size test.
    EXPECT_EQ(second.size(), 1u + 126 + 1000);
    EXPECT_EQ(second[0], COMMAND_TYPE_CREATE_THING);
    EXPECT_NE(log.find("sending 9 bytes on socket " + std::to_string(real.tcp.socket.load()) + "\n"),
              std::string::npos)
        << log;
    releaseStringChunkList(&pool, &big.name);
    close(peer);
    close(serverUdp);
    close(real.tcp.socket);
    close(real.udp.socket);
}

// ---- start-up

// A login's connection is tried once: a server that is not there leaves the client unconnected,
// with the reason for the login box, and nothing tried again until the user asks.
TEST_F(ClientTest, AConnectionForALoginIsTriedOnceAndTheFailureIsKept) {
    u16 port;
    {
        // The server exists only in this scope, so the port is known but nothing listens on it
        // afterwards.
        LoopbackServer gone;
        port = gone.port;
    }
    MultiClient target = netPrepareMultiClient(port, "127.0.0.1");
    // Preparing opens the datagram side only; the TCP connection waits for a request.
    ASSERT_TRUE(target.udp.ready);
    EXPECT_FALSE(target.tcp.ready);
    net_env.netClient = &target;
    net_env.sleepMicroseconds = recordSleep;
    sleeps.clear();
    std::thread receiver([&] { receiveNetworkUpdates(&target); });
    // Asks for one attempt. want returns to NET_WANT_NONE once the attempt is over.
    netConnectRequest(&target.tcp);
    while (target.tcp.want.load() != NET_WANT_NONE)
        std::this_thread::yield();
    EXPECT_EQ(target.tcp.failure.load(), (u32)NET_FAILURE_UNREACHABLE);
    EXPECT_STREQ(netFailureText(target.tcp.failure.load()), "Cannot reach the server.");
    EXPECT_FALSE(target.tcp.ready);
    EXPECT_EQ(target.tcp.connections.load(), 0u);

    // The server comes; nothing connects to it before the next request, which does at once.
    LoopbackServer server(port);
    ASSERT_GE(server.listener, 0);
    netConnectRequest(&target.tcp);
    // Right after the next request, the kept failure from the earlier attempt no longer shows.
    EXPECT_EQ(target.tcp.failure.load(), (u32)NET_FAILURE_NONE);
    int peer = server.acceptOne();
    ASSERT_GE(peer, 0);
    while (!target.tcp.ready.load())
        std::this_thread::yield();
    // One connection made, counting only attempts that succeeded.
    EXPECT_EQ(target.tcp.connections.load(), 1u);
    // That connection ends: unconnected again, and the login box is told why.
    close(peer);
    while (target.tcp.want.load() != NET_WANT_NONE)
        std::this_thread::yield();
    // The lost connection leaves its own reason, different from the unreachable one.
    EXPECT_EQ(target.tcp.failure.load(), (u32)NET_FAILURE_CLOSED);
    quit = 1;
    receiver.join();
    EXPECT_EQ(sleepCount(), 0u) << "a login's connection never waits on the reconnect schedule";
    EXPECT_EQ(target.tcp.connections.load(), 1u);
    close(target.udp.socket);
}

// In a child process: the threads it starts are never joined.
TEST_F(ClientTest, StartupConnectsAndRunsBothThreads) {
    // The threadsafe style runs the child by starting the test binary again for this test, instead
    // of forking a process that already has threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each failing step exits with its own code, 2 to 5, so a failed expectation names the step.
    // The Join World frame must match the kind-10 layout of the first test.
    EXPECT_EXIT(
        {
            LoopbackServer server;
            MultiClient target;
            NetEnv env = net_env;
            env.netClient = &target;
            if (netStartup(&arena, &env, "127.0.0.1", server.port) != 0) exit(2);
            if (target.tcp.ready || !target.udp.ready) exit(3);
            netConnectRequest(&target.tcp);
            int peer = server.acceptOne();
            while (!target.tcp.ready.load())
                std::this_thread::yield();
            writeAll(peer, std::string("\x00\x02\x08\x09", 4));
            ParsedServerMessage m;
            while (!psmThreadSafeNonblockingQueuePop(network_recv_queue, &m))
                std::this_thread::yield();
            if (m.ackCommand != COMMAND_TYPE_GET_WORLD) exit(4);
            sendCommandJoinWorld(ThingRef{5, 1});
            std::string joinFrame;
            if (!readFrame(peer, &joinFrame) ||
                joinFrame != std::string("\x0A\x05\x00\x00\x00\x01\x00\x00\x00", 9))
                exit(5);
            exit(0);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace

// ---- TLS: one session, two threads

namespace {

// A TLS peer on loopback with a fresh self-signed certificate: the client trusts loopback.
struct TlsPeer {
    // Made in the member initializer, so the context exists before the constructor loads the
    // certificate into it.
    SSL_CTX *context = SSL_CTX_new(TLS_server_method());
    SSL *ssl = nullptr;

    TlsPeer() {
        // P-256 key; the certificate has serial 1, is valid from now for 3600 seconds, names
        // itself as issuer and is signed by its own key with SHA-256.
        EVP_PKEY *key = EVP_EC_gen("P-256");
        X509 *certificate = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
        X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
        X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
        X509_set_issuer_name(certificate, X509_get_subject_name(certificate));
        X509_set_pubkey(certificate, key);
        X509_sign(certificate, key, EVP_sha256());
        // The context keeps its own references to the certificate and key, which is why the local
        // ones are freed right after.
        SSL_CTX_use_certificate(context, certificate);
        SSL_CTX_use_PrivateKey(context, key);
        X509_free(certificate);
        EVP_PKEY_free(key);
    }
    ~TlsPeer() {
        if (ssl) SSL_free(ssl);
        SSL_CTX_free(context);
    }
    // Runs the server half of the handshake on the accepted socket and blocks until it ends.
    // Returns true only when it succeeds.
    bool accept(int fd) {
        ssl = SSL_new(context);
        SSL_set_fd(ssl, fd);
        return SSL_accept(ssl) == 1;
    }
    bool readFrame(std::string *payload) {
        u8 header[FRAME_LENGTH_BYTES];
        // The length header has to come back whole from one SSL_read.
        if (SSL_read(ssl, header, sizeof(header)) != (int)sizeof(header)) return false;
        // Sizes the payload from the header, then fills it across as many reads as it takes. Any
        // read that returns 0 or less fails the frame.
        payload->assign(frameLengthRead(header), '\0');
        for (size_t got = 0; got < payload->size();) {
            int r = SSL_read(ssl, payload->data() + got, (int)(payload->size() - got));
            if (r <= 0) return false;
            got += (size_t)r;
        }
        return true;
    }
};

} // namespace

// The receive thread reads and the send thread writes the one TLS session at once: every command
// and every message gets through whole, in order (and ThreadSanitizer sees the session's lock).
TEST_F(ClientTest, OverTlsTheReceiveAndSendThreadsShareOneSession) {
    LoopbackServer server;
    MultiClient real = netPrepareMultiClient(server.port, "127.0.0.1");
    // Client TLS state for loopback at the server's port, attached to the MultiClient below.
    TlsClient tls;
    ASSERT_TRUE(tlsClientInit(&tls, "127.0.0.1", server.port));
    real.tls = &tls;
    net_env.netClient = &real;
    TlsPeer peer;
    int fd = -1;
    bool accepted = false;
    // Both ends of the handshake must run at once: the acceptor takes the connection and answers
    // the handshake while this thread connects.
    std::thread acceptor([&] {
        fd = server.acceptOne();
        accepted = fd >= 0 && peer.accept(fd);
    });
    ASSERT_TRUE(netReconnectTCPClient(&real, &quit));
    acceptor.join();
    ASSERT_TRUE(accepted);
    EXPECT_EQ(tls.prompt.load(), (u32)TLS_PROMPT_NONE) << "loopback: not asked";

    // 300 commands one way and 300 Acks the other, so each thread uses the session while the other
    // does.
    const u32 each = 300;
    testing::internal::CaptureStdout();
    std::thread receiver([&] { receiveNetworkUpdates(&real); });
    std::thread sender([&] { sendNetworkUpdates(&real); });
    // Kept from here on, so a dropped session during the exchange would be made again rather than
    // left closed.
    real.tcp.want = NET_WANT_KEEP;
    // Writes Acks while the send thread writes commands, so reads and writes on the one session
    // overlap.
    std::thread peerWriter([&] {
        for (u32 i = 0; i < each; i++)
            SSL_write(peer.ssl, "\x00\x02\x08\x02", 4); // an Ack of a Create Thing
    });
    for (u32 i = 0; i < each; i++)
        ASSERT_TRUE(sendCommandGetWorld(ThingRef{i + 1, 2}));
    std::vector<std::string> commands(each);
    for (u32 i = 0; i < each; i++)
        ASSERT_TRUE(peer.readFrame(&commands[i])) << i;
    peerWriter.join();
    u32 acks = 0;
    while (acks < each) {
        ParsedServerMessage m;
        if (!psmThreadSafeNonblockingQueuePop(network_recv_queue, &m)) {
            std::this_thread::yield();
            continue;
        }
        EXPECT_EQ(m.ackCommand, (u32)COMMAND_TYPE_CREATE_THING);
        acks++;
    }
    for (u32 i = 0; i < each; i++)
        EXPECT_EQ((u8)commands[i][1], (u8)(i + 1)) << "in order";
    quit = 1;
    ASSERT_TRUE(sendCommandGetWorld(ThingRef{1, 1})); // wakes the send thread to see the flag
    sender.join();
    // Ends the receive thread's blocking read. The thread then sees the quit flag and returns.
    shutdown(fd, SHUT_RDWR);
    receiver.join();
    // Drops the captured log; this test checks the traffic, not the lines.
    testing::internal::GetCapturedStdout();
    close(fd);
    if (real.udp.socket >= 0) close(real.udp.socket);
    // The client's TLS context set up by tlsClientInit is freed here.
    SSL_CTX_free(tls.context);
}

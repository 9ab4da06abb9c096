// What the server's integration tests share: the real server binary run on a free loopback port
// with a temporary database, and a protocol client built on the shared codec.
#pragma once

#include "net/tls_stream.h"
#include "protocol/wire.h"

#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

// A temporary folder removed with everything in it.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    std::string file(const char *name) const { return path + "/" + name; }
};

// Whether the integration tests run over TLS (HW_SERVER_TLS=1) or plain TCP: the same tests, run
// both ways where the transport matters.
bool harnessTls();

// Whether the integration tests keep the world in PostgreSQL, on the scratch cluster whose socket
// folder HW_PG_SOCKET names (tests/server/pg_cluster.sh), or in an SQLite file.
bool harnessPostgres();

// A test's own database: a new PostgreSQL database, dropped at the end, or a file in `dir`.
struct TestDatabase {
    std::string location; // what --db takes
    std::string name;     // PostgreSQL's, else empty
    explicit TestDatabase(const TempDir &dir);
    ~TestDatabase();
    // SQL on the PostgreSQL database behind the servers' backs (as another server or the host
    // would); false for a file.
    bool run(const std::string &sql) const;
    TestDatabase(const TestDatabase &) = delete;
    TestDatabase &operator=(const TestDatabase &) = delete;
};

struct ServerProcess {
    pid_t pid = -1;
    bool plaintext = !harnessTls();    // started with --plaintext
    std::string address = "127.0.0.1"; // listened on (a loopback address of its own: --listen)
    u16 port = 0;
    int outFd = -1;
    std::thread reader;
    std::mutex logMutex;
    std::string log;
    // When set, the server may write no file past this size (a full disk, to it).
    u64 fileSizeLimit = 0;

    ~ServerProcess();
    // Starts the binary with `--db dbPath --port 0` (plus `extra`) and waits, at most 20 s, for its
    // "listening on" line. False if it exits or never says where it listens.
    bool start(const std::string &dbPath, const std::vector<std::string> &extra = {});
    // The same with exactly these arguments.
    bool startWith(const std::vector<std::string> &args);
    // SIGTERM and wait (at most 20 s, then SIGKILL). Returns the exit status, or -1.
    int stop();
    void kill9();
    bool running();
    std::string logText();
    // Waits, at most `seconds`, for `text` to appear in the log.
    bool waitForLog(const char *text, double seconds = 10.0);
};

// Runs the binary with these arguments to its end (at most 20 s) and returns its exit status;
// its standard input is `input` when given, else empty.
int runServerBinary(const std::vector<std::string> &args, std::string *output,
                    const std::string *input = nullptr);

// A text of the client's own, for the records it sends.
inline StringChunkList poolText(StringChunkPool *pool, const std::string &s) {
    String view = {(u32)s.size(), (u32)s.size(), (u8 *)s.data()};
    return allocStringChunkList(pool, view);
}

struct Msg {
    std::vector<u8> raw;
    ParsedServerMessage m;
};

struct TestClient {
    int fd = -1;
    bool tls = harnessTls();
    TlsStream stream; // under TLS
    StringChunkPool pool;
    ThingRef account = {};

    TestClient();
    ~TestClient();
    // From a loopback address of its own (127.x.y.z) when `from` is given, to a server listening on `to`.
    bool connect(u16 port, const char *from = nullptr, const char *to = "127.0.0.1");
    void close();
    // Bytes of the stream: inside TLS when `tls` (a raw byte then reaches the decoder as it would
    // from a client of ours), else straight on the socket.
    bool sendRaw(const void *bytes, size_t n);
    // One read of the stream, as recv.
    ssize_t recvSome(void *out, size_t n);
    bool sendPayload(const u8 *payload, u32 length);
    bool sendPayload(const std::vector<u8> &payload) {
        return sendPayload(payload.data(), (u32)payload.size());
    }
    // One message, waiting at most 10 s. False on hang-up, a malformed message or the time limit.
    bool recv(Msg *out);
    // Everything the server sent before the answer to a barrier command (a Get World of a world
    // that does not exist, answered with Not in World); commands are answered in order.
    std::vector<Msg> sync();
    // True when the server closes the connection within 10 s (whatever it sends before).
    bool waitClosed();

    // Logs in and returns every answer: a refusal alone, or everything up to the barrier (the
    // barrier works only once logged in). `account` is set on success.
    std::vector<Msg> login(const std::string &name, const std::string &password);
    StringChunkList text(const std::string &s) { return poolText(&pool, s); }
};

// Payload builders over the shared codec.
std::vector<u8> loginPayload(const std::string &name, const std::string &password);
std::vector<u8> createThingPayload(const Thing *thing);
std::vector<u8> updateThingPayload(const Thing *thing);
std::vector<u8> deleteThingPayload(ThingRef ref);
std::vector<u8> createLinkPayload(const Link *link);
std::vector<u8> updateLinkPayload(const Link *link);
std::vector<u8> deleteLinkPayload(LinkRef ref);
std::vector<u8> getWorldPayload(ThingRef world);
std::vector<u8> joinWorldPayload(ThingRef world);
std::vector<u8> acceptRequestPayload(LinkRef request);

// What both kinds of client (TestClient, and the in-process one of rules_fixture.h) do the same
// way over their own sendPayload and recv.
//
// Everything received before the answer to a barrier command (a Get World of a world that does
// not exist, answered with Not in World); commands are answered in order.
template <class Client> std::vector<Msg> syncThrough(Client *c) {
    std::vector<Msg> msgs;
    if (!c->sendPayload(getWorldPayload(ThingRef{0x7FFFFFFFu, 9}))) return msgs;
    // Bounded: a reply stream longer than this is a fault in itself.
    for (u32 i = 0; i < 200000; i++) {
        Msg m;
        if (!c->recv(&m)) break;
        if (m.m.kind == MESSAGE_TYPE_NOT_IN_WORLD) break;
        msgs.push_back(std::move(m));
    }
    return msgs;
}
// Logs in and returns every answer: a refusal alone, or everything up to the barrier (the barrier
// works only once logged in). `account` is set on success.
template <class Client>
std::vector<Msg> loginThrough(Client *c, const std::string &name, const std::string &password) {
    std::vector<Msg> msgs;
    if (!c->sendPayload(loginPayload(name, password))) return msgs;
    // Before a login succeeds the barrier of sync() is ignored, so the first answer is read alone.
    Msg first;
    if (!c->recv(&first)) return msgs;
    u32 kind = first.m.kind;
    msgs.push_back(std::move(first));
    if (kind != MESSAGE_TYPE_NEW_ACCOUNT_CREATED && kind != MESSAGE_TYPE_ACCOUNT_ID) return msgs;
    c->account = msgs[0].m.ref;
    std::vector<Msg> rest = c->sync();
    for (Msg &m : rest)
        msgs.push_back(std::move(m));
    return msgs;
}
// Whether a login's answers begin with the account, new or existing.
inline bool isLoginAnswer(const std::vector<Msg> &answers) {
    return !answers.empty() && (answers[0].m.kind == MESSAGE_TYPE_NEW_ACCOUNT_CREATED ||
                                answers[0].m.kind == MESSAGE_TYPE_ACCOUNT_ID);
}

// The Create World command of the wizard, with names and positions a test may change.
struct WorldSpec {
    std::string name = "Greyhawk";
    u32 climate = 3;
    u32 habitation = 2;
    u32 terrain = 9;
    Xyz domainCoord = {1, -1, 0};
    Xyz adventureCoord = {-2, 1, 1};
    Vec2 townPos = {300.0f, -120.0f};
    Vec2 dungeonPos = {-500.0f, 250.0f};
    std::string townName = "Hommlet";
    std::string dungeonName = "Moathouse";
    WorldScales scales = NEW_WORLD_SCALES;
};
std::vector<u8> createWorldPayload(const WorldSpec &spec);

// The messages of one kind, in order. They point into `msgs`, which must outlive them.
std::vector<const Msg *> ofKind(const std::vector<Msg> &msgs, u32 kind);
std::vector<const Msg *> thingsOfType(const std::vector<Msg> &msgs, ThingType type);
const Msg *findThing(const std::vector<Msg> &msgs, ThingRef ref);
const Msg *findLink(const std::vector<Msg> &msgs, LinkType type);
std::string textOf(StringChunkList list);
// The Upsert Thing payload of a record, as the server must send it.
std::vector<u8> upsertBytes(const Thing *thing);
// The "Person in Session" link that puts a character in a session's party.
Link personInSession(ThingRef character, ThingRef session);

// A world made by `gm`, joined and accepted for `player`, with both subscribed (Get World). The
// client is a TestClient or an in-process one (rules_fixture.h): both send payloads and sync.
struct WorldFixture {
    ThingRef world, campaign, domain, adventure, town, dungeon;
};

template <class Client> bool makeWorld(Client *gm, WorldFixture *out, const WorldSpec &spec = WorldSpec()) {
    if (!gm->sendPayload(createWorldPayload(spec))) return false;
    std::vector<Msg> msgs = gm->sync();
    std::vector<const Msg *> worlds = thingsOfType(msgs, THING_TYPE_WORLD);
    std::vector<const Msg *> hexes = thingsOfType(msgs, THING_TYPE_HEX);
    std::vector<const Msg *> places = thingsOfType(msgs, THING_TYPE_POINT_OF_INTEREST);
    if (worlds.size() != 1 || hexes.size() != 3 || places.size() != 2) return false;
    out->world = worlds[0]->m.thing.ref;
    out->campaign = hexes[0]->m.thing.ref;
    out->domain = hexes[1]->m.thing.ref;
    out->adventure = hexes[2]->m.thing.ref;
    out->town = places[0]->m.thing.ref;
    out->dungeon = places[1]->m.thing.ref;
    if (!gm->sendPayload(getWorldPayload(out->world))) return false;
    gm->sync();
    return true;
}

template <class Client> bool joinAndAccept(Client *gm, Client *player, ThingRef world) {
    if (!player->sendPayload(joinWorldPayload(world))) return false;
    std::vector<Msg> msgs = player->sync();
    const Msg *request = findLink(msgs, LINK_TYPE_ACCOUNT_WANTS_TO_JOIN_WORLD);
    if (!request) return false;
    gm->sync();
    if (!gm->sendPayload(acceptRequestPayload(request->m.link.ref))) return false;
    gm->sync();
    player->sync();
    if (!player->sendPayload(getWorldPayload(world))) return false;
    return !player->sync().empty();
}

#include <gtest/gtest.h>

// A fresh server on a fresh database for each test.
class ServerTest : public ::testing::Test {
  protected:
    TempDir dir;
    TestDatabase database{dir};
    ServerProcess server;
    std::string dbPath() const { return database.location; }
    void SetUp() override { ASSERT_TRUE(server.start(dbPath())) << server.logText(); }
    // Whatever the test did, the server still stops cleanly, and no sanitizer spoke up.
    void TearDown() override {
        if (server.running()) {
            EXPECT_EQ(server.stop(), 0) << server.logText();
        }
        EXPECT_EQ(server.logText().find("Sanitizer"), std::string::npos) << server.logText();
        EXPECT_EQ(server.logText().find("runtime error"), std::string::npos) << server.logText();
    }
    // A connected, logged-in client.
    void connectAs(TestClient *c, const std::string &name, const std::string &password = "secret") {
        ASSERT_TRUE(c->connect(server.port));
        ASSERT_TRUE(isLoginAnswer(c->login(name, password))) << server.logText();
    }
};

// A world with its game master and two players, each subscribed, on a fixture with connectAs: the
// server process (MembersTest) or the rules in-process (rules_fixture.h).
template <class Fixture, class Client> class WorldMembers : public Fixture {
  protected:
    Client gm, alice, bob;
    WorldFixture w;
    void SetUp() override {
        Fixture::SetUp();
        if (this->HasFatalFailure()) return;
        this->connectAs(&gm, "gm");
        this->connectAs(&alice, "alice");
        this->connectAs(&bob, "bob");
        ASSERT_TRUE(makeWorld(&gm, &w));
        ASSERT_TRUE(joinAndAccept(&gm, &alice, w.world));
        ASSERT_TRUE(joinAndAccept(&gm, &bob, w.world));
        syncAll();
    }
    void syncAll() {
        for (Client *c : {&gm, &alice, &bob})
            c->sync();
    }
    // A record of the world under `parent`, named by the game master, not sent yet.
    Thing worldThing(ThingType type, ThingRef parent, const char *name) {
        Thing t = {};
        t.type = type;
        t.parent = parent;
        t.world = w.world;
        t.name = gm.text(name);
        return t;
    }
};

class MembersTest : public WorldMembers<ServerTest, TestClient> {};

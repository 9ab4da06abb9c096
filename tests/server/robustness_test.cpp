// Bad bytes on the wire: torn and empty frames, truncated and random payloads, clients that stop
// reading, too many clients. None of it may crash the server or reach the database.
#include "harness.h"

#include <random>
#include <unistd.h>

namespace {

class RobustnessTest : public ServerTest {
  protected:
    TestClient gm;
    WorldFixture w;
    void SetUp() override {
        ServerTest::SetUp();
        connectAs(&gm, "gm");
        ASSERT_TRUE(makeWorld(&gm, &w));
    }
    std::vector<std::vector<u8>> contents(TestClient *c) {
        std::vector<std::vector<u8>> raw;
        EXPECT_TRUE(c->sendPayload(getWorldPayload(w.world)));
        for (const Msg &m : c->sync())
            raw.push_back(m.raw);
        return raw;
    }
    // The server is alive and serves a new connection.
    void expectServing() {
        ASSERT_TRUE(server.running()) << server.logText();
        TestClient probe;
        ASSERT_TRUE(probe.connect(server.port));
        std::vector<Msg> answers = probe.login("probe", "pw");
        ASSERT_FALSE(answers.empty());
        EXPECT_NE(answers[0].m.kind, (u32)MESSAGE_TYPE_BAD_PW);
    }
};

} // namespace

TEST_F(RobustnessTest, TornFramesAndBackToBackFramesAreReadWhole) {
    std::vector<u8> get = getWorldPayload(ThingRef{0x7FFFFFF0u, 1});
    std::vector<u8> frame = {0, (u8)get.size()};
    frame.insert(frame.end(), get.begin(), get.end());
    // One byte at a time, with pauses between the pieces.
    for (u8 b : frame) {
        ASSERT_TRUE(gm.sendRaw(&b, 1));
        usleep(2000);
    }
    Msg answer;
    ASSERT_TRUE(gm.recv(&answer));
    EXPECT_EQ(answer.m.kind, (u32)MESSAGE_TYPE_NOT_IN_WORLD);
    // Three frames in one write: three answers in order.
    std::vector<u8> three;
    for (int i = 0; i < 3; i++)
        three.insert(three.end(), frame.begin(), frame.end());
    ASSERT_TRUE(gm.sendRaw(three.data(), three.size()));
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(gm.recv(&answer));
        EXPECT_EQ(answer.m.kind, (u32)MESSAGE_TYPE_NOT_IN_WORLD);
    }
    EXPECT_TRUE(gm.sync().empty());
}

TEST_F(RobustnessTest, EmptyFrameOrHangUpMidFrameEndsOnlyThatConnection) {
    TestClient other;
    connectAs(&other, "other");
    TestClient empty;
    connectAs(&empty, "empty");
    u8 zero[2] = {0, 0};
    ASSERT_TRUE(empty.sendRaw(zero, 2));
    EXPECT_TRUE(empty.waitClosed());

    TestClient cut;
    ASSERT_TRUE(cut.connect(server.port));
    u8 promise[5] = {0xFF, 0xFF, 1, 2, 3}; // 65535 bytes announced, 3 sent
    ASSERT_TRUE(cut.sendRaw(promise, sizeof(promise)));
    cut.close();

    EXPECT_TRUE(other.sync().empty());
    expectServing();
}

TEST_F(RobustnessTest, EveryTruncationOfAValidCommandChangesNothing) {
    TestClient player;
    connectAs(&player, "player");
    ASSERT_TRUE(player.sendPayload(joinWorldPayload(w.world)));
    Link request = findLink(player.sync(), LINK_TYPE_ACCOUNT_WANTS_TO_JOIN_WORLD)->m.link;
    gm.sync();
    std::vector<std::vector<u8>> before = contents(&gm);
    ASSERT_FALSE(before.empty());

    Thing poi = {};
    poi.type = THING_TYPE_POINT_OF_INTEREST;
    poi.parent = w.adventure;
    poi.world = w.world;
    poi.name = gm.text("Tower of Inverness");
    poi.description = gm.text("An old tower on a hill.");
    poi.notes = gm.text("Haunted.");
    Thing update = poi;
    update.ref = w.town;
    Link party = {};
    party.type = LINK_TYPE_PERSON_IN_SESSION;
    party.from = w.town;
    party.to = w.dungeon;
    std::vector<std::vector<u8>> valid = {
        createThingPayload(&poi),  updateThingPayload(&update),       deleteThingPayload(w.town),
        createLinkPayload(&party), createWorldPayload(WorldSpec()),   getWorldPayload(w.world),
        joinWorldPayload(w.world), acceptRequestPayload(request.ref), loginPayload("gm", "secret"),
    };
    u32 frames = 0;
    for (const std::vector<u8> &payload : valid) {
        ASSERT_GT(payload.size(), 1u);
        for (size_t n = 1; n < payload.size(); n++) {
            ASSERT_TRUE(gm.sendPayload(payload.data(), (u32)n));
            frames++;
        }
        // A refused Update Thing puts the stored record back; a second Login is refused: neither
        // is a change.
        for (const Msg &m : gm.sync()) {
            bool harmless = m.m.kind == MESSAGE_TYPE_BAD_PW ||
                            (m.m.kind == MESSAGE_TYPE_UPSERT_THING && thingRefsEq(m.m.thing.ref, w.town));
            EXPECT_TRUE(harmless) << "answer of kind " << m.m.kind << " to a truncated command "
                                  << (u32)payload[0];
        }
    }
    EXPECT_GT(frames, 400u);
    EXPECT_EQ(contents(&gm), before);
    EXPECT_TRUE(player.sync().empty());
    expectServing();
}

TEST_F(RobustnessTest, RandomBytesAreSurvived) {
    std::vector<std::vector<u8>> before = contents(&gm);
    std::mt19937 rng(20261215);
    // Random payloads from a logged-in connection, their kinds mostly real ones.
    TestClient noisy;
    connectAs(&noisy, "noisy");
    for (int i = 0; i < 400; i++) {
        std::vector<u8> payload(1 + rng() % 300);
        for (u8 &b : payload)
            b = (u8)rng();
        payload[0] = (u8)(rng() % 14);
        // Not Login, and not Get World, whose Not in World would end sync() early.
        if (payload[0] == COMMAND_TYPE_LOGIN || payload[0] == COMMAND_TYPE_GET_WORLD) payload[0] = 12;
        ASSERT_TRUE(noisy.sendPayload(payload));
    }
    noisy.sync();
    // Raw garbage, framing included, on fresh connections.
    for (int c = 0; c < 20; c++) {
        TestClient junk;
        ASSERT_TRUE(junk.connect(server.port));
        std::vector<u8> bytes(1 + rng() % 2000);
        for (u8 &b : bytes)
            b = (u8)rng();
        junk.sendRaw(bytes.data(), bytes.size());
    }
    EXPECT_EQ(contents(&gm), before);
    expectServing();
}

TEST_F(RobustnessTest, ClientThatStopsReadingIsClosedAndOthersAreServed) {
    // Dropped after a second of taking nothing, rather than the default half minute.
    ASSERT_EQ(server.stop(), 0);
    ASSERT_TRUE(server.start(dbPath(), {"--write-timeout", "1"})) << server.logText();
    connectAs(&gm, "gm");
    // A world whose contents weigh about half a megabyte.
    for (int i = 0; i < 60; i++) {
        Thing poi = {};
        poi.type = THING_TYPE_POINT_OF_INTEREST;
        poi.parent = w.adventure;
        poi.world = w.world;
        poi.description = gm.text(std::string(8000, 'a' + i % 26));
        ASSERT_TRUE(gm.sendPayload(createThingPayload(&poi)));
    }
    gm.sync();
    TestClient sleeper;
    connectAs(&sleeper, "gm");
    // Asks and asks, never reads: the answers fill the socket, then the server stops taking its
    // commands, then it is dropped.
    std::vector<u8> ask = getWorldPayload(w.world);
    for (int i = 0; i < 400; i++)
        if (!sleeper.sendPayload(ask)) break;
    EXPECT_TRUE(server.waitForLog("closed: it stopped taking its output"));
    // Everyone else carries on.
    std::vector<std::vector<u8>> now = contents(&gm);
    EXPECT_GT(now.size(), 60u);
    expectServing();
}

TEST_F(RobustnessTest, ConnectionsBeyondTheLimitAreRefused) {
    // A small cap, filled with clients that have all logged in: none of them may be pushed out.
    ASSERT_EQ(server.stop(), 0);
    ASSERT_TRUE(server.start(dbPath(), {"--max-connections", "8"})) << server.logText();
    connectAs(&gm, "gm");
    std::vector<std::unique_ptr<TestClient>> many;
    for (int i = 0; i < 7; i++) {
        many.push_back(std::make_unique<TestClient>());
        connectAs(many.back().get(), "user" + std::to_string(i));
    }
    TestClient extra;
    ASSERT_TRUE(extra.connect(server.port)); // the kernel accepts, the server closes it
    EXPECT_TRUE(extra.waitClosed());
    EXPECT_TRUE(server.waitForLog("connection refused: already 8 connections"));
    EXPECT_TRUE(many.back()->sync().empty());
    // Room again once the server has seen one hang up.
    many.pop_back();
    EXPECT_TRUE(server.waitForLog("closed: hang-up"));
    expectServing();
}

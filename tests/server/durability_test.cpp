// What the server acknowledged survives a kill -9; a clean stop is clean.
#include "harness.h"

#include <set>

TEST_F(ServerTest, AcknowledgedChangesSurviveSigkill) {
    TestClient gm;
    connectAs(&gm, "gm", "pw");
    ThingRef account = gm.account;
    WorldFixture w;
    ASSERT_TRUE(makeWorld(&gm, &w));

    Thing poi = {};
    poi.type = THING_TYPE_POINT_OF_INTEREST;
    poi.parent = w.adventure;
    poi.world = w.world;
    poi.name = gm.text("Keep on the Borderlands");
    ASSERT_TRUE(gm.sendPayload(createThingPayload(&poi)));
    // Wait for the Ack itself, then kill at once.
    Msg m;
    ThingRef made = {};
    do {
        ASSERT_TRUE(gm.recv(&m));
        if (m.m.kind == MESSAGE_TYPE_UPSERT_THING) made = m.m.thing.ref;
    } while (m.m.kind != MESSAGE_TYPE_ACK);
    server.kill9();

    ASSERT_TRUE(server.start(dbPath())) << server.logText();
    TestClient again;
    ASSERT_TRUE(again.connect(server.port));
    std::vector<Msg> answers = again.login("gm", "pw");
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(answers[0].m.kind, (u32)MESSAGE_TYPE_ACCOUNT_ID);
    EXPECT_TRUE(thingRefsEq(answers[0].m.ref, account));
    EXPECT_NE(findThing(answers, w.world), nullptr);
    ASSERT_TRUE(again.sendPayload(getWorldPayload(w.world)));
    std::vector<Msg> contents = again.sync();
    const Msg *keep = findThing(contents, made);
    ASSERT_NE(keep, nullptr);
    EXPECT_EQ(textOf(keep->m.thing.name), "Keep on the Borderlands");

    // Identifiers handed out before the crash are not handed out again.
    std::set<u32> used;
    for (const Msg &c : contents)
        if (c.m.kind == MESSAGE_TYPE_UPSERT_THING) used.insert(c.m.thing.ref.id);
    ASSERT_TRUE(again.sendPayload(createThingPayload(&poi)));
    std::vector<Msg> second = again.sync();
    std::vector<const Msg *> fresh = thingsOfType(second, THING_TYPE_POINT_OF_INTEREST);
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(used.count(fresh[0]->m.thing.ref.id), 0u);
    EXPECT_GT(fresh[0]->m.thing.ref.id, made.id);
}

TEST_F(ServerTest, SigtermStopsCleanlyWithClientsConnected) {
    TestClient a, b;
    connectAs(&a, "a");
    ASSERT_TRUE(b.connect(server.port)); // not logged in
    EXPECT_EQ(server.stop(), 0);
    EXPECT_NE(server.logText().find("stopped"), std::string::npos);
    EXPECT_TRUE(a.waitClosed());
    EXPECT_TRUE(b.waitClosed());
    // And the database opens again.
    ASSERT_TRUE(server.start(dbPath()));
    TestClient c;
    ASSERT_TRUE(c.connect(server.port));
    EXPECT_EQ(c.login("a", "secret")[0].m.kind, (u32)MESSAGE_TYPE_ACCOUNT_ID);
}

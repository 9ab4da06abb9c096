// Joining a world, accepting players, and who sees what: a world's contents only for members,
// live changes only for connections that asked for the world.
#include "rules_fixture.h"

static u32 countKind(const std::vector<Msg> &msgs, u32 kind) {
    return (u32)ofKind(msgs, kind).size();
}

// Get World from a connection that may not see the world: Not in World and nothing else.
static void expectNotInWorld(LocalClient *c, ThingRef world) {
    ASSERT_TRUE(c->sendPayload(getWorldPayload(world)));
    Msg answer;
    ASSERT_TRUE(c->recv(&answer));
    EXPECT_EQ(answer.m.kind, (u32)MESSAGE_TYPE_NOT_IN_WORLD);
    EXPECT_TRUE(c->sync().empty());
}

TEST_F(RulesTest, JoinAcceptAndGetWorldBeforeAndAfter) {
    LocalClient gm, player;
    connectAs(&gm, "gm");
    connectAs(&player, "player");
    WorldFixture w;
    ASSERT_TRUE(makeWorld(&gm, &w));
    player.sync(); // the new world's upsert

    expectNotInWorld(&player, w.world);

    ASSERT_TRUE(player.sendPayload(joinWorldPayload(w.world)));
    std::vector<Msg> asked = player.sync();
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0].m.kind, (u32)MESSAGE_TYPE_UPSERT_THING);
    EXPECT_TRUE(thingRefsEq(asked[0].m.thing.ref, player.account));
    ASSERT_EQ(asked[1].m.kind, (u32)MESSAGE_TYPE_UPSERT_LINK);
    Link request = asked[1].m.link;
    EXPECT_EQ(request.type, LINK_TYPE_ACCOUNT_WANTS_TO_JOIN_WORLD);
    EXPECT_TRUE(thingRefsEq(request.from, player.account));
    EXPECT_TRUE(thingRefsEq(request.to, w.world));
    EXPECT_EQ(asked[2].m.kind, (u32)MESSAGE_TYPE_ACK);
    EXPECT_EQ(asked[2].m.ackCommand, (u32)COMMAND_TYPE_JOIN_WORLD);
    // The game master, subscribed, sees who asks.
    std::vector<Msg> gmSaw = gm.sync();
    ASSERT_EQ(gmSaw.size(), 2u);
    EXPECT_EQ(textOf(gmSaw[0].m.thing.name), "player");
    EXPECT_EQ(gmSaw[1].raw, asked[1].raw);

    // Asking again stores nothing new: the same request comes back, without an Ack.
    ASSERT_TRUE(player.sendPayload(joinWorldPayload(w.world)));
    std::vector<Msg> again = player.sync();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].raw, asked[1].raw);
    EXPECT_TRUE(gm.sync().empty());

    // Still not a member; and only the game master accepts.
    expectNotInWorld(&player, w.world);
    ASSERT_TRUE(player.sendPayload(acceptRequestPayload(request.ref)));
    EXPECT_TRUE(player.sync().empty());
    EXPECT_TRUE(gm.sync().empty());

    ASSERT_TRUE(gm.sendPayload(acceptRequestPayload(request.ref)));
    std::vector<Msg> accepted = gm.sync();
    ASSERT_EQ(accepted.size(), 3u);
    EXPECT_EQ(accepted[0].m.kind, (u32)MESSAGE_TYPE_DROP_LINK);
    EXPECT_TRUE(linkRefsEq(accepted[0].m.link.ref, request.ref));
    ASSERT_EQ(accepted[1].m.kind, (u32)MESSAGE_TYPE_UPSERT_LINK);
    Link membership = accepted[1].m.link;
    EXPECT_EQ(membership.type, LINK_TYPE_ACCOUNT_IN_WORLD);
    EXPECT_TRUE(thingRefsEq(membership.from, player.account));
    EXPECT_FALSE(linkRefsEq(membership.ref, request.ref));
    EXPECT_EQ(accepted[2].m.ackCommand, (u32)COMMAND_TYPE_ACCEPT_REQUEST);
    std::vector<Msg> told = player.sync();
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0].raw, accepted[0].raw);
    EXPECT_EQ(told[1].raw, accepted[1].raw);

    // A second world of the game master's stays out of the first one's contents.
    WorldFixture second;
    WorldSpec spec;
    spec.name = "Elsewhere";
    ASSERT_TRUE(makeWorld(&gm, &second, spec));
    player.sync();

    ASSERT_TRUE(player.sendPayload(getWorldPayload(w.world)));
    std::vector<Msg> contents = player.sync();
    ThingRef mine[] = {w.world, w.campaign, w.domain,   w.adventure,
                       w.town,  w.dungeon,  gm.account, player.account};
    for (ThingRef r : mine)
        EXPECT_NE(findThing(contents, r), nullptr) << r.id;
    EXPECT_EQ(countKind(contents, MESSAGE_TYPE_UPSERT_THING), 8u);
    std::vector<const Msg *> links = ofKind(contents, MESSAGE_TYPE_UPSERT_LINK);
    ASSERT_EQ(links.size(), 2u);
    for (const Msg *l : links) {
        EXPECT_EQ(l->m.link.type, LINK_TYPE_ACCOUNT_IN_WORLD);
        EXPECT_TRUE(thingRefsEq(l->m.link.to, w.world));
    }
    // Accounts go out without passwords.
    for (const Msg *a : thingsOfType(contents, THING_TYPE_ACCOUNT))
        EXPECT_EQ(a->m.thing.description.length, 0u);

    // The member now asks again: nothing changes, the membership comes back.
    ASSERT_TRUE(player.sendPayload(joinWorldPayload(w.world)));
    std::vector<Msg> member = player.sync();
    ASSERT_EQ(member.size(), 1u);
    EXPECT_TRUE(linkRefsEq(member[0].m.link.ref, membership.ref));
}

TEST_F(RulesTest, GetWorldOfMissingWorldOrThingIsNotInWorld) {
    LocalClient gm;
    connectAs(&gm, "gm");
    WorldFixture w;
    ASSERT_TRUE(makeWorld(&gm, &w));
    expectNotInWorld(&gm, ThingRef{w.world.id, 2}); // right id, wrong generation
    expectNotInWorld(&gm, w.town);                  // a thing, but no world
    expectNotInWorld(&gm, gm.account);
}

TEST_F(RulesTest, LiveUpdatesReachExactlyTheSubscribedConnections) {
    LocalClient gm, gmIdle, player, playerIdle, stranger;
    connectAs(&gm, "gm");
    connectAs(&gmIdle, "gm"); // the game master again, never opens the world
    connectAs(&player, "player");
    connectAs(&playerIdle, "player");
    connectAs(&stranger, "stranger");
    WorldFixture w;
    ASSERT_TRUE(makeWorld(&gm, &w));
    ASSERT_TRUE(joinAndAccept(&gm, &player, w.world));
    LocalClient *all[] = {&gm, &gmIdle, &player, &playerIdle, &stranger};
    for (LocalClient *c : all)
        c->sync();

    struct Expect {
        const char *what;
        bool gm, gmIdle, player, playerIdle, stranger;
    };
    // The sender's answers come first: once it has them, the change has gone out to everyone.
    auto check = [&](const Expect &e, u32 kind, LocalClient *sender) {
        bool want[] = {e.gm, e.gmIdle, e.player, e.playerIdle, e.stranger};
        std::vector<Msg> got[5];
        for (int i = 0; i < 5; i++)
            if (all[i] == sender) got[i] = sender->sync();
        for (int i = 0; i < 5; i++)
            if (all[i] != sender) got[i] = all[i]->sync();
        for (int i = 0; i < 5; i++)
            EXPECT_EQ(countKind(got[i], kind) > 0, want[i]) << e.what << " at connection " << i;
    };

    Thing poi = {};
    poi.type = THING_TYPE_POINT_OF_INTEREST;
    poi.parent = w.adventure;
    poi.world = w.world;
    poi.name = gm.text("Inn of the Welcome Wench");
    ASSERT_TRUE(gm.sendPayload(createThingPayload(&poi)));
    check({"created place", true, false, true, false, false}, MESSAGE_TYPE_UPSERT_THING, &gm);

    Thing rename = {};
    ASSERT_TRUE(gm.sendPayload(getWorldPayload(w.world)));
    for (const Msg &m : gm.sync())
        if (m.m.kind == MESSAGE_TYPE_UPSERT_THING && textOf(m.m.thing.name) == "Inn of the Welcome Wench")
            rename = m.m.thing;
    ASSERT_NE(rename.ref.id, 0u);
    rename.name = gm.text("Green Dragon");
    ASSERT_TRUE(gm.sendPayload(updateThingPayload(&rename)));
    check({"updated place", true, false, true, false, false}, MESSAGE_TYPE_UPSERT_THING, &gm);

    ASSERT_TRUE(gm.sendPayload(deleteThingPayload(rename.ref)));
    check({"deleted place", true, false, true, false, false}, MESSAGE_TYPE_DROP_THING, &gm);

    // A new world goes to everyone logged in; what is inside it only to its maker.
    ASSERT_TRUE(stranger.sendPayload(createWorldPayload(WorldSpec())));
    check({"new world", true, true, true, true, true}, MESSAGE_TYPE_UPSERT_THING, &stranger);

    // Renaming a world is news for everyone, since everyone lists it.
    Thing world = {};
    ASSERT_TRUE(gm.sendPayload(getWorldPayload(w.world)));
    world = findThing(gm.sync(), w.world)->m.thing;
    world.name = gm.text("Oerth");
    ASSERT_TRUE(gm.sendPayload(updateThingPayload(&world)));
    check({"renamed world", true, true, true, true, true}, MESSAGE_TYPE_UPSERT_THING, &gm);
}

// Each world keeps its own list of who hears of it: a world opened twice is heard of once, and a
// connection that has gone is heard by nobody, while one that came after it is.
TEST_F(RulesTest, AChangeReachesEachSubscriberOnceAndNoClosedConnection) {
    LocalClient gm, twice, gone, later;
    connectAs(&gm, "gm");
    connectAs(&twice, "player");
    connectAs(&gone, "player");
    WorldFixture w;
    ASSERT_TRUE(makeWorld(&gm, &w));
    ASSERT_TRUE(joinAndAccept(&gm, &twice, w.world));
    for (LocalClient *c : {&twice, &gone}) {
        ASSERT_TRUE(c->sendPayload(getWorldPayload(w.world)));
        c->sync();
    }
    serverConnectionRemove(server.core.get(), &gone.conn);
    connectAs(&later, "player");
    ASSERT_TRUE(later.sendPayload(getWorldPayload(w.world)));
    later.sync();
    ASSERT_TRUE(gm.sendPayload(getWorldPayload(w.world)));
    Thing town = findThing(gm.sync(), w.town)->m.thing;
    town.name = gm.text("Hommlet");
    ASSERT_TRUE(gm.sendPayload(updateThingPayload(&town)));

    struct Expect {
        LocalClient *client;
        const char *what;
        u32 upserts;
    };
    const Expect expects[] = {
        {&gm, "the game master", 1}, {&twice, "a world opened twice", 1}, {&later, "a later connection", 1}};
    for (const Expect &e : expects)
        EXPECT_EQ(countKind(e.client->sync(), MESSAGE_TYPE_UPSERT_THING), e.upserts) << e.what;
    EXPECT_TRUE(gone.received.empty()) << "a closed connection was sent a change";
}

TEST_F(RulesTest, AcceptanceReachesEveryConnectionOfTheAcceptedAccount) {
    LocalClient gm, player, playerIdle, stranger;
    connectAs(&gm, "gm");
    connectAs(&player, "player");
    connectAs(&playerIdle, "player");
    connectAs(&stranger, "stranger");
    WorldFixture w;
    ASSERT_TRUE(makeWorld(&gm, &w));
    ASSERT_TRUE(player.sendPayload(joinWorldPayload(w.world)));
    Link request = findLink(player.sync(), LINK_TYPE_ACCOUNT_WANTS_TO_JOIN_WORLD)->m.link;
    for (LocalClient *c : {&gm, &playerIdle, &stranger})
        c->sync();

    ASSERT_TRUE(gm.sendPayload(acceptRequestPayload(request.ref)));
    gm.sync();
    for (LocalClient *c : {&player, &playerIdle}) {
        std::vector<Msg> got = c->sync();
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].m.kind, (u32)MESSAGE_TYPE_DROP_LINK);
        EXPECT_EQ(got[1].m.link.type, LINK_TYPE_ACCOUNT_IN_WORLD);
    }
    EXPECT_TRUE(stranger.sync().empty());
    // Accepting the same request twice does nothing: it is gone.
    ASSERT_TRUE(gm.sendPayload(acceptRequestPayload(request.ref)));
    EXPECT_TRUE(gm.sync().empty());
}

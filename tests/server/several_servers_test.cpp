// Two servers on one PostgreSQL database, each on a loopback address of its own: what is
// committed through one reaches the other's subscribers, in the world's commit order, under the
// same rules; a server killed mid-load loses nothing it acknowledged. Run by the pg. tests.
#include "harness.h"

#include <libpq-fe.h>

#include <functional>
#include <map>
#include <set>
#include <tuple>

namespace {

class SeveralServersTest : public ::testing::Test {
  protected:
    TempDir dir;
    TestDatabase database{dir};
    ServerProcess first, second;
    void SetUp() override {
        if (!harnessPostgres()) GTEST_SKIP() << "needs the scratch PostgreSQL cluster (HW_PG_SOCKET)";
        first.address = "127.0.0.2";
        second.address = "127.0.0.3";
        for (ServerProcess *s : {&first, &second})
            ASSERT_TRUE(s->start(database.location, {"--max-things-per-member", "6"})) << s->logText();
    }
    void TearDown() override {
        for (ServerProcess *s : {&first, &second}) {
            if (s->running()) {
                EXPECT_EQ(s->stop(), 0) << s->logText();
            }
            EXPECT_EQ(s->logText().find("Sanitizer"), std::string::npos) << s->logText();
            EXPECT_EQ(s->logText().find("runtime error"), std::string::npos) << s->logText();
        }
    }
    void connectAs(TestClient *c, ServerProcess *s, const std::string &name) {
        ASSERT_TRUE(c->connect(s->port, nullptr, s->address.c_str()));
        std::vector<Msg> answers = c->login(name, "secret");
        ASSERT_FALSE(answers.empty());
        ASSERT_TRUE(answers[0].m.kind == MESSAGE_TYPE_NEW_ACCOUNT_CREATED ||
                    answers[0].m.kind == MESSAGE_TYPE_ACCOUNT_ID);
    }
    // The game master's new world, joined by the players (each logged in on either server).
    void makeWorldWith(TestClient *gm, std::initializer_list<TestClient *> players, WorldFixture *w) {
        ASSERT_TRUE(makeWorld(gm, w));
        for (TestClient *p : players)
            ASSERT_TRUE(joinAndAccept(gm, p, w->world));
    }
    // The world as stored, loaded by the game master newly logged in on the second server.
    std::vector<Msg> loadAfresh(ThingRef world) {
        TestClient late;
        connectAs(&late, &second, "gm");
        EXPECT_TRUE(late.sendPayload(getWorldPayload(world)));
        return late.sync();
    }
    // Another server's turn, as a connection of the test's own: it holds the world's lock and has
    // done `sql`, not yet committed.
    PGconn *holdWorld(ThingRef world, const std::string &sql) {
        PGconn *other = PQconnectdb(database.location.c_str());
        const std::string id = std::to_string(world.id);
        PGresult *held = PQexec(
            other,
            ("BEGIN; SELECT seq FROM world_changes WHERE world_id = " + id + " FOR NO KEY UPDATE; " + sql +
             "; WITH n AS (UPDATE world_changes SET seq = seq + 1 WHERE world_id = " + id +
             " RETURNING world_id, seq) SELECT pg_notify('hexwarden_changes', world_id || ' ' || seq) FROM n")
                .c_str());
        EXPECT_EQ(PQresultStatus(held), PGRES_TUPLES_OK) << PQerrorMessage(other);
        EXPECT_EQ(PQntuples(held), 1) << "the world has its number";
        PQclear(held);
        return other;
    }
    // Commits what holdWorld began once a server's turn waits for the lock: the barrier that puts
    // the other turn's commit between that turn's first reading and its lock.
    void commitWhenWaitedFor(PGconn *other) {
        bool waiting = false;
        for (int i = 0; i < 100000 && !waiting; i++) {
            PGresult *r =
                PQexec(other, "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'");
            waiting = PQresultStatus(r) == PGRES_TUPLES_OK && atoi(PQgetvalue(r, 0, 0)) > 0;
            PQclear(r);
        }
        EXPECT_TRUE(waiting) << first.logText();
        PQclear(PQexec(other, "COMMIT"));
        PQfinish(other);
    }
    // Both servers' changes kept: the hero under `parent` and renamed "hero, renamed".
    static void expectMovedAndRenamed(const std::vector<Msg> &stored, ThingRef hero, ThingRef parent,
                                      const char *lost) {
        const Msg *now = findThing(stored, hero);
        ASSERT_NE(now, nullptr);
        EXPECT_TRUE(thingRefsEq(now->m.thing.parent, parent)) << lost;
        EXPECT_EQ(textOf(now->m.thing.name), "hero, renamed");
    }
    Thing character(TestClient *c, const WorldFixture &w, const char *name) {
        Thing t = {};
        t.type = THING_TYPE_CHARACTER;
        t.parent = w.town;
        t.world = w.world;
        t.name = c->text(name);
        return t;
    }
    Thing place(TestClient *gm, ThingRef world, ThingRef parent, const std::string &name) {
        Thing t = {};
        t.type = THING_TYPE_POINT_OF_INTEREST;
        t.parent = parent;
        t.world = world;
        t.name = gm->text(name);
        t.notes = gm->text("secret " + name);
        return t;
    }
};

// Messages until `done` holds of them (each waited for at most 10 s).
std::vector<Msg> receiveUntil(TestClient *c, const std::function<bool(const std::vector<Msg> &)> &done) {
    std::vector<Msg> msgs;
    while (!done(msgs)) {
        Msg m;
        if (!c->recv(&m)) break;
        msgs.push_back(std::move(m));
    }
    return msgs;
}

bool hasNamed(const std::vector<Msg> &msgs, const std::string &name) {
    for (const Msg &m : msgs)
        if (m.m.kind == MESSAGE_TYPE_UPSERT_THING && textOf(m.m.thing.name) == name) return true;
    return false;
}

// The places in the order they first arrive: their ids, and their names then.
std::vector<std::pair<u32, std::string>> firstArrivals(const std::vector<Msg> &msgs) {
    std::vector<std::pair<u32, std::string>> order;
    std::set<u32> seen;
    for (const Msg &m : msgs)
        if (m.m.kind == MESSAGE_TYPE_UPSERT_THING && m.m.thing.type == THING_TYPE_POINT_OF_INTEREST &&
            seen.insert(m.m.thing.ref.id).second)
            order.push_back({m.m.thing.ref.id, textOf(m.m.thing.name)});
    return order;
}

const Msg *lastOf(const std::vector<Msg> &msgs, ThingRef ref) {
    const Msg *last = nullptr;
    for (const Msg &m : msgs)
        if (m.m.kind == MESSAGE_TYPE_UPSERT_THING && thingRefsEq(m.m.thing.ref, ref)) last = &m;
    return last;
}

} // namespace

// The game master, logged in on both servers, paints places and renames one place from both at
// once; a player on each server watches. Both players see every place in one order (the world's
// commit order, whichever server committed), never a note, and end on the same last name as the
// game master: a change delivered ahead of one committed before it would leave a stale name.
TEST_F(SeveralServersTest, ChangesReachTheOtherServersSubscribersInCommitOrderWithNotesWithheld) {
    TestClient gmFirst, gmSecond, alice, bob;
    connectAs(&gmFirst, &first, "gm");
    connectAs(&gmSecond, &second, "gm");
    connectAs(&alice, &second, "alice");
    connectAs(&bob, &first, "bob");
    WorldFixture w;
    makeWorldWith(&gmFirst, {&alice, &bob}, &w);
    ASSERT_TRUE(gmSecond.sendPayload(getWorldPayload(w.world)));
    gmSecond.sync();
    Thing crossing = place(&gmFirst, w.world, w.adventure, "crossing");
    ASSERT_TRUE(gmFirst.sendPayload(createThingPayload(&crossing)));
    std::vector<Msg> made = gmFirst.sync();
    ASSERT_FALSE(made.empty());
    crossing = made[0].m.thing;
    // Everyone has seen the crossing: what came before it is out of the way.
    for (TestClient *c : {&gmSecond, &alice, &bob})
        receiveUntil(c, [](const std::vector<Msg> &m) { return hasNamed(m, "crossing"); });

    const u32 each = 40;
    TestClient *gms[2] = {&gmFirst, &gmSecond};
    const char *prefix[2] = {"a", "b"};
    for (u32 i = 0; i < each; i++) {
        for (u32 g = 0; g < 2; g++) {
            Thing p = place(gms[g], w.world, w.adventure, prefix[g] + std::to_string(i));
            ASSERT_TRUE(gms[g]->sendPayload(createThingPayload(&p)));
            Thing renamed = crossing;
            renamed.name = gms[g]->text(std::string("crossing ") + prefix[g] + std::to_string(i));
            ASSERT_TRUE(gms[g]->sendPayload(updateThingPayload(&renamed)));
        }
    }
    for (u32 g = 0; g < 2; g++) {
        Thing done = place(gms[g], w.world, w.adventure, std::string("done ") + prefix[g]);
        ASSERT_TRUE(gms[g]->sendPayload(createThingPayload(&done)));
    }
    auto bothDone = [](const std::vector<Msg> &m) { return hasNamed(m, "done a") && hasNamed(m, "done b"); };
    std::vector<Msg> seen[4];
    TestClient *watchers[4] = {&alice, &bob, &gmFirst, &gmSecond};
    for (u32 i = 0; i < 4; i++)
        seen[i] = receiveUntil(watchers[i], bothDone);

    std::vector<std::pair<u32, std::string>> order = firstArrivals(seen[0]), other = firstArrivals(seen[1]);
    // Every new place and the crossing, each first seen at its own commit.
    ASSERT_EQ(order.size(), 2 * each + 3);
    ASSERT_EQ(other.size(), order.size());
    for (size_t i = 0; i < order.size(); i++)
        EXPECT_EQ(other[i].first, order[i].first) << i;
    for (u32 g = 0; g < 2; g++) {
        // Each game master's places in the order it sent them.
        u32 next = 0;
        for (const auto &[id, name] : order)
            if (name.rfind(prefix[g], 0) == 0 && name.find(' ') == std::string::npos) {
                EXPECT_EQ(name, prefix[g] + std::to_string(next++));
            }
        EXPECT_EQ(next, each);
    }
    for (u32 i = 0; i < 2; i++)
        for (const Msg &m : seen[i])
            if (m.m.kind == MESSAGE_TYPE_UPSERT_THING) {
                EXPECT_EQ(m.m.thing.notes.length, 0u) << textOf(m.m.thing.name);
            }
    // The game master gets its notes from the other server's commits too.
    for (const Msg &m : seen[2])
        if (m.m.kind == MESSAGE_TYPE_UPSERT_THING && textOf(m.m.thing.name) == "b7") {
            EXPECT_EQ(textOf(m.m.thing.notes), "secret b7");
        }

    // Every watcher ends on the name stored last, which a new subscriber loads.
    std::vector<Msg> contents = loadAfresh(w.world);
    const Msg *stored = findThing(contents, crossing.ref);
    ASSERT_NE(stored, nullptr);
    for (u32 i = 0; i < 4; i++) {
        const Msg *last = lastOf(seen[i], crossing.ref);
        ASSERT_NE(last, nullptr) << i;
        EXPECT_EQ(textOf(last->m.thing.name), textOf(stored->m.thing.name)) << i;
    }
}

// A server killed while its game master paints: every place it acknowledged is stored and reached
// the player on the other server, and the game master, connecting to the other server as a
// client with both addresses does, finds them all. (The harness client stands for the client's
// address list here; the client's own moving on is tested with its network layer.)
TEST_F(SeveralServersTest, AKilledServerLosesNothingItAcknowledged) {
    TestClient gm, player;
    connectAs(&gm, &first, "gm");
    connectAs(&player, &second, "player");
    WorldFixture w;
    makeWorldWith(&gm, {&player}, &w);
    player.sync();

    // The load goes on until the kill: each Ack brings another create, and a burst goes out just
    // before it, so the server dies with work in hand however fast it acknowledges.
    u32 sent = 0;
    auto sendOne = [&] {
        Thing p = place(&gm, w.world, w.adventure, "p" + std::to_string(sent++));
        return gm.sendPayload(createThingPayload(&p));
    };
    for (u32 i = 0; i < 16; i++)
        ASSERT_TRUE(sendOne());
    // Acknowledged: a place whose Upsert was followed by its Ack.
    std::set<u32> acked;
    u32 lastMade = 0;
    bool killed = false;
    Msg m;
    while (gm.recv(&m)) {
        if (m.m.kind == MESSAGE_TYPE_UPSERT_THING) lastMade = m.m.thing.ref.id;
        if (m.m.kind != MESSAGE_TYPE_ACK || !lastMade) continue;
        acked.insert(lastMade);
        if (killed) continue;
        if (acked.size() < 50) {
            ASSERT_TRUE(sendOne());
            continue;
        }
        for (u32 i = 0; i < 16; i++)
            ASSERT_TRUE(sendOne());
        first.kill9();
        killed = true;
    }
    ASSERT_GE(acked.size(), 50u);
    ASSERT_LT(acked.size(), sent) << "the server was killed after the load, not during it";

    std::vector<Msg> watched = receiveUntil(&player, [&](const std::vector<Msg> &msgs) {
        std::set<u32> have;
        for (const Msg &x : msgs)
            if (x.m.kind == MESSAGE_TYPE_UPSERT_THING) have.insert(x.m.thing.ref.id);
        return std::includes(have.begin(), have.end(), acked.begin(), acked.end());
    });
    for (u32 id : acked)
        EXPECT_NE(findThing(watched, ThingRef{id, 1}), nullptr) << id;

    TestClient again;
    connectAs(&again, &second, "gm");
    ASSERT_TRUE(again.sendPayload(getWorldPayload(w.world)));
    std::vector<Msg> contents = again.sync();
    for (u32 id : acked)
        EXPECT_NE(findThing(contents, ThingRef{id, 1}), nullptr) << id;
}

// Two connections of one member, one on each server, each asking for more characters than the
// member may own: together they get exactly the quota, however their turns interleave.
TEST_F(SeveralServersTest, AQuotaHoldsWhenTwoServersRaceForIt) {
    TestClient gm, alice, aliceToo;
    connectAs(&gm, &first, "gm");
    connectAs(&alice, &first, "alice");
    connectAs(&aliceToo, &second, "alice");
    WorldFixture w;
    makeWorldWith(&gm, {&alice}, &w);
    for (TestClient *c : {&alice, &aliceToo}) {
        for (u32 i = 0; i < 10; i++) {
            Thing t = {};
            t.type = THING_TYPE_CHARACTER;
            t.parent = w.town;
            t.world = w.world;
            t.name = c->text("hero " + std::to_string(i));
            ASSERT_TRUE(c->sendPayload(createThingPayload(&t)));
        }
    }
    size_t acks = 0;
    for (TestClient *c : {&alice, &aliceToo})
        acks += ofKind(c->sync(), MESSAGE_TYPE_ACK).size();
    EXPECT_EQ(acks, 6u);
}

// Failed logins on one server slow the same guesses on the other: the address and the account it
// guessed at are counted in the database.
TEST_F(SeveralServersTest, FailedLoginsOnOneServerSlowTheGuesserOnTheOther) {
    TestClient owner;
    connectAs(&owner, &first, "victim");
    TestClient guesser;
    ASSERT_TRUE(guesser.connect(first.port, "127.0.0.9", first.address.c_str()));
    for (u32 i = 0; i < 3; i++) {
        std::vector<Msg> answers = guesser.login("victim", "wrong " + std::to_string(i));
        ASSERT_EQ(answers.size(), 1u);
        ASSERT_EQ(answers[0].m.kind, MESSAGE_TYPE_BAD_PW);
    }
    EXPECT_EQ(first.logText().find("waits"), std::string::npos) << "the free tries were all on the first";
    TestClient elsewhere;
    ASSERT_TRUE(elsewhere.connect(second.port, "127.0.0.9", second.address.c_str()));
    ASSERT_TRUE(elsewhere.sendPayload(loginPayload("victim", "wrong again")));
    EXPECT_TRUE(second.waitForLog("login from 127.0.0.9 waits")) << second.logText();
}

// Each server keeps the records its commands read; a command must still act on what the other
// server committed since. The player's character is kept by the first server (made and renamed
// there); the game master moves it through the second, and the player, on the first, renames it
// at once: the stored character has both the move and the new name. The same for a membership:
// the first server has seen that a player is no member; the second lets her in, and her next
// command on the first is a member's.
TEST_F(SeveralServersTest, ACommandActsOnWhatTheOtherServerCommittedNotOnWhatItKept) {
    TestClient gm, gmThere, bob, alice;
    const std::tuple<TestClient *, ServerProcess *, const char *> logins[] = {
        {&gm, &first, "gm"}, {&gmThere, &second, "gm"}, {&bob, &first, "bob"}, {&alice, &first, "alice"}};
    for (auto [client, server, name] : logins)
        connectAs(client, server, name);
    WorldFixture w;
    makeWorldWith(&gm, {&bob}, &w);
    auto acked = [](const std::vector<Msg> &msgs) { return !ofKind(msgs, MESSAGE_TYPE_ACK).empty(); };

    Thing hero = character(&bob, w, "hero");
    ASSERT_TRUE(bob.sendPayload(createThingPayload(&hero)));
    std::vector<Msg> made = bob.sync();
    ASSERT_TRUE(acked(made));
    hero = made[0].m.thing;
    hero.name = bob.text("hero, kept");
    ASSERT_TRUE(bob.sendPayload(updateThingPayload(&hero)));
    ASSERT_TRUE(acked(bob.sync()));

    Thing moved = hero;
    moved.parent = w.dungeon;
    ASSERT_TRUE(gmThere.sendPayload(updateThingPayload(&moved)));
    ASSERT_TRUE(acked(gmThere.sync()));
    Thing renamed = hero; // the player's copy may not have the move yet; only its name is his to change
    renamed.name = bob.text("hero, renamed");
    ASSERT_TRUE(bob.sendPayload(updateThingPayload(&renamed)));
    ASSERT_TRUE(acked(bob.sync()));

    Thing early = character(&alice, w, "too early");
    ASSERT_TRUE(alice.sendPayload(createThingPayload(&early)));
    ASSERT_FALSE(acked(alice.sync())) << "not a member yet";
    ASSERT_TRUE(joinAndAccept(&gmThere, &alice, w.world));
    Thing late = character(&alice, w, "in time");
    ASSERT_TRUE(alice.sendPayload(createThingPayload(&late)));
    EXPECT_TRUE(acked(alice.sync())) << first.logText();

    // What the other server's game master loads, as stored.
    ASSERT_TRUE(gmThere.sendPayload(getWorldPayload(w.world)));
    expectMovedAndRenamed(gmThere.sync(), hero.ref, w.dungeon, "the move was undone by a kept record");
}

// A server that missed a world's changes (gone from the log by the time it read it) gives everyone
// logged in the World as it is now, as the changes missed would have: renamed, or new.
TEST_F(SeveralServersTest, MissedWorldChangesStillReachEveryoneLoggedIn) {
    TestClient gm, carol;
    connectAs(&gm, &first, "gm");
    WorldFixture w;
    ASSERT_TRUE(makeWorld(&gm, &w));
    connectAs(&carol, &first, "carol");
    const std::string world = std::to_string(w.world.id), made = std::to_string(w.world.id + 1000);
    struct Case {
        const char *what;
        std::string id, change, name;
    } cases[] = {
        {"renamed", world, "UPDATE things SET name = 'Renamed'::bytea WHERE id = " + world, "Renamed"},
        {"new", made,
         "CREATE TEMP TABLE made AS SELECT * FROM things WHERE id = " + world + ";" +
             "UPDATE made SET id = " + made + ", world_id = " + made + ", name = 'Newfound'::bytea;" +
             "INSERT INTO things SELECT * FROM made",
         "Newfound"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Numbered and announced, its log rows pruned already.
        ASSERT_TRUE(database.run(
            c.change + ";WITH n AS (INSERT INTO world_changes VALUES (" + c.id +
            ", 5) ON CONFLICT (world_id) DO UPDATE SET seq = world_changes.seq + 5 RETURNING world_id, seq)"
            " SELECT pg_notify('hexwarden_changes', world_id || ' ' || seq) FROM n"));
        std::vector<Msg> heard =
            receiveUntil(&carol, [&](const std::vector<Msg> &m) { return hasNamed(m, c.name); });
        EXPECT_TRUE(hasNamed(heard, c.name)) << first.logText();
    }
}

// Two servers that each hold one world and want the other's would wait for each other: a turn that
// holds a later world never waits for an earlier one without a bound. Another server (here a
// connection of the test's own) holds the earlier world; one turn renames the later world's town
// and then the earlier's: the first is done, the second refused without holding the turn, and
// done once the other lets go.
TEST_F(SeveralServersTest, AWorldHeldByAnotherServerIsNotWaitedForOutOfOrder) {
    TestClient gm;
    connectAs(&gm, &first, "gm");
    WorldFixture earlier, later;
    ASSERT_TRUE(makeWorld(&gm, &earlier));
    ASSERT_TRUE(makeWorld(&gm, &later));
    ASSERT_LT(earlier.world.id, later.world.id);
    // The towns as stored, renamed: a frame each.
    std::map<u32, Thing> towns;
    for (const WorldFixture *w : {&earlier, &later}) {
        ASSERT_TRUE(gm.sendPayload(getWorldPayload(w->world)));
        std::vector<Msg> loaded = gm.sync();
        const Msg *town = findThing(loaded, w->town);
        ASSERT_NE(town, nullptr);
        towns[w->world.id] = town->m.thing;
    }
    auto rename = [&](const WorldFixture &w, const char *name) {
        Thing town = towns[w.world.id];
        town.name = gm.text(name);
        town.notes = town.description = StringChunkList{};
        std::vector<u8> payload = updateThingPayload(&town), frame(FRAME_LENGTH_BYTES);
        frameLengthWrite(frame.data(), (u16)payload.size());
        frame.insert(frame.end(), payload.begin(), payload.end());
        return frame;
    };
    PGconn *other = PQconnectdb(database.location.c_str());
    PGresult *held = PQexec(other, ("BEGIN; SELECT seq FROM world_changes WHERE world_id = " +
                                    std::to_string(earlier.world.id) + " FOR UPDATE")
                                       .c_str());
    ASSERT_EQ(PQresultStatus(held), PGRES_TUPLES_OK) << PQerrorMessage(other);
    PQclear(held);
    // Both in one write: one turn.
    std::vector<u8> both = rename(later, "later");
    std::vector<u8> then = rename(earlier, "earlier");
    both.insert(both.end(), then.begin(), then.end());
    ASSERT_TRUE(gm.sendRaw(both.data(), both.size()));
    std::vector<Msg> answers = gm.sync();
    EXPECT_EQ(ofKind(answers, MESSAGE_TYPE_ACK).size(), 1u);
    EXPECT_TRUE(hasNamed(answers, "later"));
    PQclear(PQexec(other, "COMMIT"));
    PQfinish(other);
    std::vector<u8> last = rename(earlier, "earlier at last");
    ASSERT_TRUE(gm.sendRaw(last.data(), last.size()));
    EXPECT_EQ(ofKind(gm.sync(), MESSAGE_TYPE_ACK).size(), 1u) << first.logText();
}

// A record read before its world's lock may predate another server's commit that the lock waited
// for: the command acts on what that commit left. A connection of the test's own holds the world
// as another server's turn would, moving a character the first server does not keep; the player's
// rename there waits on it, and must not put the character back.
TEST_F(SeveralServersTest, ACommandThatWaitedForTheWorldKeepsWhatTheOtherServerCommitted) {
    TestClient gm, bob, bobThere;
    const std::tuple<TestClient *, ServerProcess *, const char *> logins[] = {
        {&gm, &first, "gm"}, {&bob, &first, "bob"}, {&bobThere, &second, "bob"}};
    for (auto [client, server, name] : logins)
        connectAs(client, server, name);
    WorldFixture w;
    makeWorldWith(&gm, {&bob}, &w);
    Thing hero = character(&bobThere, w, "hero");
    ASSERT_TRUE(bobThere.sendPayload(createThingPayload(&hero)));
    std::vector<Msg> made = bobThere.sync();
    ASSERT_FALSE(ofKind(made, MESSAGE_TYPE_ACK).empty());
    for (const Msg &m : made)
        if (m.m.kind == MESSAGE_TYPE_UPSERT_THING && textOf(m.m.thing.name) == "hero") hero = m.m.thing;
    ASSERT_EQ(hero.type, THING_TYPE_CHARACTER);

    PGconn *other = holdWorld(w.world, "UPDATE things SET parent_id = " + std::to_string(w.dungeon.id) +
                                           ", parent_generation = " + std::to_string(w.dungeon.generation) +
                                           " WHERE id = " + std::to_string(hero.ref.id));
    Thing renamed = hero;
    renamed.name = bob.text("hero, renamed");
    ASSERT_TRUE(bob.sendPayload(updateThingPayload(&renamed)));
    commitWhenWaitedFor(other);
    ASSERT_FALSE(ofKind(bob.sync(), MESSAGE_TYPE_ACK).empty()) << first.logText();

    // The change is not in the log: the first server's subscribers were let go. Read it afresh.
    expectMovedAndRenamed(loadAfresh(w.world), hero.ref, w.dungeon, "the move was lost");
}

// A join request taken by another server while this one's Accept Request waited for the world is
// not accepted a second time.
TEST_F(SeveralServersTest, ARequestTakenByTheOtherServerMeanwhileIsNotAcceptedAgain) {
    TestClient gm, carol;
    connectAs(&gm, &first, "gm");
    connectAs(&carol, &second, "carol");
    WorldFixture w;
    ASSERT_TRUE(makeWorld(&gm, &w));
    carol.sync();
    ASSERT_TRUE(carol.sendPayload(joinWorldPayload(w.world)));
    std::vector<Msg> asked = carol.sync();
    std::vector<const Msg *> requests = ofKind(asked, MESSAGE_TYPE_UPSERT_LINK);
    ASSERT_EQ(requests.size(), 1u);
    const Link request = requests[0]->m.link;
    ASSERT_EQ(request.type, LINK_TYPE_ACCOUNT_WANTS_TO_JOIN_WORLD);

    PGconn *other = holdWorld(w.world, "DELETE FROM links WHERE id = " + std::to_string(request.ref.id));
    ASSERT_TRUE(gm.sendPayload(acceptRequestPayload(request.ref)));
    commitWhenWaitedFor(other);
    EXPECT_TRUE(ofKind(gm.sync(), MESSAGE_TYPE_ACK).empty()) << first.logText();
    EXPECT_TRUE(first.waitForLog("refused: no such join request")) << first.logText();
    std::vector<Msg> stored = loadAfresh(w.world);
    for (const Msg *m : ofKind(stored, MESSAGE_TYPE_UPSERT_LINK))
        EXPECT_FALSE(m->m.link.type == LINK_TYPE_ACCOUNT_IN_WORLD &&
                     thingRefsEq(m->m.link.from, carol.account))
            << "a membership was made from a request no longer there";
}

// A session ended by another server while this one's Create Link waited for the world gets no
// party: the session is read again under the lock, as the world is. The session was made on the
// second server, so the first reads it from the database, before the lock.
TEST_F(SeveralServersTest, ASessionEndedByTheOtherServerMeanwhileGetsNoParty) {
    TestClient gm, gmThere, bob;
    connectAs(&gm, &first, "gm");
    connectAs(&gmThere, &second, "gm");
    connectAs(&bob, &first, "bob");
    WorldFixture w;
    makeWorldWith(&gm, {&bob}, &w);
    auto made = [&](TestClient *c, const Thing &t) {
        EXPECT_TRUE(c->sendPayload(createThingPayload(&t)));
        for (const Msg &m : c->sync())
            if (m.m.kind == MESSAGE_TYPE_UPSERT_THING && m.m.thing.type == t.type) return m.m.thing;
        return Thing{};
    };
    Thing hero = made(&bob, character(&bob, w, "hero"));
    Thing evening = {};
    evening.type = THING_TYPE_SESSION;
    evening.world = w.world;
    evening = made(&gmThere, evening);
    ASSERT_EQ(hero.type, THING_TYPE_CHARACTER);
    ASSERT_EQ(evening.type, THING_TYPE_SESSION);
    bob.sync();

    PGconn *other = holdWorld(w.world, "DELETE FROM things WHERE id = " + std::to_string(evening.ref.id));
    Link party = personInSession(hero.ref, evening.ref);
    ASSERT_TRUE(gm.sendPayload(createLinkPayload(&party)));
    commitWhenWaitedFor(other);
    EXPECT_TRUE(ofKind(gm.sync(), MESSAGE_TYPE_ACK).empty()) << first.logText();
    EXPECT_TRUE(first.waitForLog("refused: no such session")) << first.logText();
    EXPECT_EQ(findLink(loadAfresh(w.world), LINK_TYPE_PERSON_IN_SESSION), nullptr)
        << "a party was formed for a session no longer there";
}

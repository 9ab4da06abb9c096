// What the server acknowledged survives a kill -9; a clean stop is clean.
#include "harness.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <sys/stat.h>

namespace {

// A named point of interest of the world, under `parent`.
Thing placeIn(TestClient *c, const WorldFixture &w, const char *name, ThingRef parent) {
    Thing t = {};
    t.type = THING_TYPE_POINT_OF_INTEREST;
    t.parent = parent;
    t.world = w.world;
    t.name = c->text(name);
    return t;
}

} // namespace

TEST_F(ServerTest, AcknowledgedChangesSurviveSigkill) {
    TestClient gm;
    connectAs(&gm, "gm", "pw");
    ThingRef account = gm.account;
    WorldFixture w;
    ASSERT_TRUE(makeWorld(&gm, &w));

    Thing poi = placeIn(&gm, w, "Keep on the Borderlands", w.adventure);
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

// Commands that arrive together are committed together; one refused among them undoes only
// itself, and every acknowledged one survives a kill -9.
TEST_F(ServerTest, CommandsArrivingTogetherKeepTheirOwnOutcomes) {
    TestClient gm;
    connectAs(&gm, "gm", "pw");
    WorldFixture w;
    ASSERT_TRUE(makeWorld(&gm, &w));
    // One write: the third is refused (a point of interest cannot sit on the world itself).
    const char *names[] = {"Ford", "Mill", "Nowhere", "Tower", "Bridge"};
    std::vector<u8> frames;
    for (const char *name : names) {
        Thing t = placeIn(&gm, w, name, strcmp(name, "Nowhere") == 0 ? w.world : w.adventure);
        std::vector<u8> p = createThingPayload(&t);
        u8 header[FRAME_LENGTH_BYTES];
        frameLengthWrite(header, (u16)p.size());
        frames.insert(frames.end(), header, header + FRAME_LENGTH_BYTES);
        frames.insert(frames.end(), p.begin(), p.end());
    }
    ASSERT_TRUE(gm.sendRaw(frames.data(), frames.size()));
    std::vector<Msg> answers = gm.sync();
    EXPECT_EQ(ofKind(answers, MESSAGE_TYPE_ACK).size(), 4u);
    EXPECT_EQ(thingsOfType(answers, THING_TYPE_POINT_OF_INTEREST).size(), 4u);
    server.kill9();

    ASSERT_TRUE(server.start(dbPath())) << server.logText();
    TestClient again;
    connectAs(&again, "gm", "pw");
    ASSERT_TRUE(again.sendPayload(getWorldPayload(w.world)));
    std::vector<std::string> kept;
    std::vector<Msg> contents = again.sync();
    for (const Msg *m : thingsOfType(contents, THING_TYPE_POINT_OF_INTEREST))
        if (std::find(std::begin(names), std::end(names), textOf(m->m.thing.name)) != std::end(names))
            kept.push_back(textOf(m->m.thing.name));
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string>{"Bridge", "Ford", "Mill", "Tower"}));
}

// A commit the disk refuses takes its turn's answers with it: no Ack, nothing kept, and the
// connection closed so that its client starts again from what is stored. The server goes on.
TEST_F(ServerTest, AFailedCommitSendsNothingOfItsTurn) {
    TestClient gm;
    connectAs(&gm, "gm", "pw");
    WorldFixture w;
    ASSERT_TRUE(makeWorld(&gm, &w));
    Thing poi = placeIn(&gm, w, "Archive", w.adventure);
    ASSERT_TRUE(gm.sendPayload(createThingPayload(&poi)));
    std::vector<Msg> answers = gm.sync();
    std::vector<const Msg *> made = thingsOfType(answers, THING_TYPE_POINT_OF_INTEREST);
    ASSERT_EQ(made.size(), 1u);
    poi = made[0]->m.thing;
    gm.close();
    ASSERT_EQ(server.stop(), 0);

    // Room for the database and its shared-memory file, little for the log of changes.
    struct stat st = {};
    ASSERT_EQ(stat(dbPath().c_str(), &st), 0);
    server.fileSizeLimit = std::max<u64>((u64)st.st_size, 32768) + 16384;
    ASSERT_TRUE(server.start(dbPath())) << server.logText();
    TestClient writer, watcher;
    connectAs(&writer, "gm", "pw");
    // Another subscriber hears each change as the turn makes it, and must hear none of the failed one.
    connectAs(&watcher, "gm", "pw");
    ASSERT_TRUE(watcher.sendPayload(getWorldPayload(w.world)));
    watcher.sync();
    std::string lastAcked;
    bool closed = false;
    for (u32 i = 0; i < 200 && !closed; i++) {
        std::string text(8000, (char)('a' + i % 26));
        text += std::to_string(i);
        poi.name = writer.text("Archive");
        poi.description = writer.text(text);
        ASSERT_TRUE(writer.sendPayload(updateThingPayload(&poi)));
        Msg m;
        for (;;) {
            if (!writer.recv(&m)) {
                closed = true;
                break;
            }
            if (m.m.kind == MESSAGE_TYPE_ACK) {
                lastAcked = text;
                break;
            }
        }
    }
    ASSERT_TRUE(closed) << "the disk never filled";
    ASSERT_FALSE(lastAcked.empty());
    EXPECT_TRUE(server.waitForLog("a database error undid the changes it was to be told of"));
    std::string heard;
    for (Msg m; watcher.recv(&m);)
        if (m.m.kind == MESSAGE_TYPE_UPSERT_THING && thingRefsEq(m.m.thing.ref, poi.ref))
            heard = textOf(m.m.thing.description);
    EXPECT_EQ(heard, lastAcked) << "the watcher heard a change that was not kept, or missed one that was";
    // Still serving what needs no writing.
    TestClient reader;
    connectAs(&reader, "gm", "pw");

    ASSERT_EQ(server.stop(), 0);
    server.fileSizeLimit = 0;
    ASSERT_TRUE(server.start(dbPath())) << server.logText();
    TestClient again;
    connectAs(&again, "gm", "pw");
    ASSERT_TRUE(again.sendPayload(getWorldPayload(w.world)));
    std::vector<Msg> contents = again.sync();
    const Msg *kept = findThing(contents, poi.ref);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(textOf(kept->m.thing.description), lastAcked);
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

// What the game master saw acknowledged of a session's log is what everyone finds after a restart:
// a deleted event stays gone, a retimed one keeps its new time, a re-described one its new text.
TEST_F(ServerTest, SessionLogEditsSurviveARestart) {
    TestClient gm;
    connectAs(&gm, "gm", "pw");
    WorldFixture w;
    ASSERT_TRUE(makeWorld(&gm, &w));
    auto created = [&](const Thing &t) {
        EXPECT_TRUE(gm.sendPayload(createThingPayload(&t)));
        std::vector<Msg> answers = gm.sync();
        std::vector<const Msg *> things = ofKind(answers, MESSAGE_TYPE_UPSERT_THING);
        return things.empty() ? Thing{} : things[0]->m.thing;
    };
    auto acknowledged = [&](const Thing &t) {
        EXPECT_TRUE(gm.sendPayload(updateThingPayload(&t)));
        std::vector<Msg> answers = gm.sync();
        std::vector<const Msg *> acks = ofKind(answers, MESSAGE_TYPE_ACK);
        return !acks.empty() && acks[0]->m.ackCommand == COMMAND_TYPE_UPDATE_THING;
    };
    Thing session = {};
    session.type = THING_TYPE_SESSION;
    session.state = SESSION_STATE_STARTED;
    session.world = w.world;
    Thing started = created(session);
    ASSERT_EQ(started.type, THING_TYPE_SESSION);

    const u64 hour = 3600000000ull;
    Thing events[3];
    for (u32 i = 0; i < 3; i++) {
        Thing e = {};
        e.type = THING_TYPE_SESSION_EVENT;
        e.state = SESSION_EVENT_TYPE_STAYED;
        e.parent = started.ref;
        e.world = w.world;
        e.time = started.startedAt + (i + 1) * hour;
        e.description = gm.text("stayed a while");
        events[i] = created(e);
        ASSERT_EQ(events[i].type, THING_TYPE_SESSION_EVENT);
    }
    ASSERT_TRUE(gm.sendPayload(deleteThingPayload(events[2].ref)));
    std::vector<Msg> dropped = gm.sync();
    ASSERT_EQ(ofKind(dropped, MESSAGE_TYPE_DROP_THING).size(), 1u);
    Thing retimed = events[0];
    retimed.time += hour / 2;
    retimed.description = gm.text("stayed a while");
    ASSERT_TRUE(acknowledged(retimed));
    Thing described = events[1];
    described.description = gm.text("camped by the ford");
    ASSERT_TRUE(acknowledged(described));
    server.kill9();

    ASSERT_TRUE(server.start(dbPath())) << server.logText();
    TestClient again;
    connectAs(&again, "gm", "pw");
    ASSERT_TRUE(again.sendPayload(getWorldPayload(w.world)));
    std::vector<Msg> contents = again.sync();
    EXPECT_EQ(findThing(contents, events[2].ref), nullptr);
    const Msg *first = findThing(contents, events[0].ref);
    const Msg *second = findThing(contents, events[1].ref);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->m.thing.time, started.startedAt + hour + hour / 2);
    EXPECT_EQ(textOf(second->m.thing.description), "camped by the ford");
    EXPECT_EQ(second->m.thing.time, started.startedAt + 2 * hour);
    // Each remaining event is still in its session; the deleted one's link went with it.
    u32 links = 0;
    for (const Msg *m : ofKind(contents, MESSAGE_TYPE_UPSERT_LINK)) {
        if (m->m.link.type != LINK_TYPE_EVENT_IN_SESSION) continue;
        EXPECT_TRUE(thingRefsEq(m->m.link.to, started.ref));
        EXPECT_FALSE(thingRefsEq(m->m.link.from, events[2].ref));
        links++;
    }
    EXPECT_EQ(links, 2u);
}

// Changes that several connections hear within one turn reach each of them once, all in one order,
// each ahead of its sender's Ack; what the game master alone may read reaches only the game master,
// even when the same change goes out without it to the others in that turn.
TEST_F(ServerTest, ChangesOfOneTurnReachEachSubscriberOnceInOneOrder) {
    TestClient gms[3], player;
    for (TestClient &c : gms)
        connectAs(&c, "gm");
    connectAs(&player, "player");
    WorldFixture w;
    ASSERT_TRUE(makeWorld(&gms[0], &w));
    ASSERT_TRUE(joinAndAccept(&gms[0], &player, w.world));
    for (TestClient *c : {&gms[1], &gms[2]}) {
        ASSERT_TRUE(c->sendPayload(getWorldPayload(w.world)));
        c->sync();
    }
    std::vector<Msg> seen = gms[0].sync();
    ASSERT_TRUE(gms[0].sendPayload(getWorldPayload(w.world)));
    seen = gms[0].sync();
    Thing town = findThing(seen, w.town)->m.thing, dungeon = findThing(seen, w.dungeon)->m.thing;
    town.notes = gms[0].text("the miller is a spy");
    ASSERT_TRUE(gms[0].sendPayload(updateThingPayload(&town)));
    ASSERT_EQ(ofKind(gms[0].sync(), MESSAGE_TYPE_ACK).size(), 1u);
    for (TestClient *c : {&gms[1], &gms[2], &player})
        c->sync();

    // One change from each game-master connection, sent together.
    town.name = gms[0].text("Hommlet");
    dungeon.name = gms[1].text("Moathouse");
    Thing again = town;
    again.name = gms[2].text("Nulb");
    ASSERT_TRUE(gms[0].sendPayload(updateThingPayload(&town)));
    ASSERT_TRUE(gms[1].sendPayload(updateThingPayload(&dungeon)));
    ASSERT_TRUE(gms[2].sendPayload(updateThingPayload(&again)));

    std::vector<std::string> firstOrder;
    for (TestClient *c : {&gms[0], &gms[1], &gms[2], &player}) {
        bool isGm = c != &player;
        // Everything until all three changes (and, for a sender, its Ack) are in, then whatever
        // else came before a barrier: a change heard twice would be there.
        std::vector<Msg> got;
        for (u32 upserts = 0, acks = 0; upserts < 3 || (isGm && acks == 0);) {
            Msg m;
            ASSERT_TRUE(c->recv(&m)) << server.logText();
            upserts += m.m.kind == MESSAGE_TYPE_UPSERT_THING;
            acks += m.m.kind == MESSAGE_TYPE_ACK;
            got.push_back(std::move(m));
        }
        for (Msg &m : c->sync())
            got.push_back(std::move(m));
        std::vector<std::string> order;
        size_t ackAt = got.size();
        for (size_t i = 0; i < got.size(); i++) {
            if (got[i].m.kind == MESSAGE_TYPE_ACK) {
                EXPECT_EQ(ackAt, got.size()) << "a second Ack";
                ackAt = i;
            }
            if (got[i].m.kind != MESSAGE_TYPE_UPSERT_THING) continue;
            const Thing &t = got[i].m.thing;
            order.push_back(textOf(t.name));
            if (thingRefsEq(t.ref, w.town)) {
                EXPECT_EQ(textOf(t.notes), isGm ? "the miller is a spy" : "") << textOf(t.name);
            }
        }
        if (firstOrder.empty()) firstOrder = order;
        EXPECT_EQ(order, firstOrder) << "a subscriber heard the turn in another order";
        if (!isGm) {
            EXPECT_EQ(ackAt, got.size()) << "an Ack for a command the player never sent";
            continue;
        }
        // Its own change comes before its Ack.
        std::string own = c == &gms[0] ? "Hommlet" : c == &gms[1] ? "Moathouse" : "Nulb";
        auto mine = std::find(order.begin(), order.end(), own);
        ASSERT_NE(mine, order.end()) << own;
        size_t upserts = 0, ownAt = got.size();
        for (size_t i = 0; i < got.size() && ownAt == got.size(); i++)
            if (got[i].m.kind == MESSAGE_TYPE_UPSERT_THING && upserts++ == (size_t)(mine - order.begin()))
                ownAt = i;
        EXPECT_LT(ownAt, ackAt) << own << ": its Ack came before its own change";
    }
    std::vector<std::string> sorted = firstOrder;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_TRUE(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end()) << "a change heard twice";
    EXPECT_EQ(firstOrder.size(), 3u);
}

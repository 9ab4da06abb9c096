// Play sessions on the server: a world keeps one calendar, and ending a session moves its party
// to where its log ends.
#include "rules_fixture.h"
#include "server/store.h"
#include "world/geometry.h"

#include <memory>

namespace {

constexpr u64 SECOND = 1000000ull;
constexpr u64 HOUR = 3600 * SECOND;
// Game dates far from the test's own clock, so that a start taken from the clock shows.
constexpr u64 EPOCH = 1500000000ull * SECOND;

// The world of RulesMembersTest with three characters in the town: Tenser (Alice's), Mordenkainen
// (Bob's) and Robilar (the game master's).
class SessionTest : public RulesMembersTest {
  protected:
    Vec2 dungeonPos = {};
    Thing tenser = {}, mordenkainen = {}, robilar = {};
    void SetUp() override {
        RulesMembersTest::SetUp();
        if (HasFatalFailure()) return;
        tenser = create(&alice, character("Tenser"));
        mordenkainen = create(&bob, character("Mordenkainen"));
        robilar = create(&gm, character("Robilar"));
        dungeonPos = stored(w.dungeon).worldPos;
    }
    Thing character(const char *name) { return worldThing(THING_TYPE_CHARACTER, w.town, name); }
    // Create Thing; the thing as its maker got it back (type 0 if refused), once everyone has
    // read what it caused.
    Thing create(LocalClient *c, const Thing &t) {
        EXPECT_TRUE(c->sendPayload(createThingPayload(&t)));
        std::vector<Msg> answers = c->sync();
        syncAll();
        std::vector<const Msg *> made = ofKind(answers, MESSAGE_TYPE_UPSERT_THING);
        return made.empty() ? Thing{} : made[0]->m.thing;
    }
    // A started session of `world` as the client's "Start" sends it, with the game master's own
    // start when `startedAt` is not 0.
    Thing startSession(ThingRef world, u64 startedAt) {
        Thing t = {};
        t.type = THING_TYPE_SESSION;
        t.state = SESSION_STATE_STARTED;
        t.world = world;
        t.extraA = 2;
        t.startedAt = startedAt;
        return create(&gm, t);
    }
    Thing logEvent(const Thing &session, u32 kind, ThingRef place, Vec2 pos, u64 time,
                   ThingRef owner = NULL_THING_REF) {
        Thing t = {};
        t.type = THING_TYPE_SESSION_EVENT;
        t.state = kind;
        t.parent = session.ref;
        t.world = session.world;
        t.owner = owner;
        t.place = place;
        t.worldPos = pos;
        t.time = time;
        t.startedAt = time;
        return create(&gm, t);
    }
    void join(const Thing &member, const Thing &session) {
        Link party = personInSession(member.ref, session.ref);
        ASSERT_TRUE(gm.sendPayload(createLinkPayload(&party)));
        ASSERT_EQ(ofKind(gm.sync(), MESSAGE_TYPE_UPSERT_LINK).size(), 1u);
        syncAll();
    }
    // Update Thing; the sender's answers (others' are left to read).
    std::vector<Msg> update(LocalClient *c, const Thing &t) {
        EXPECT_TRUE(c->sendPayload(updateThingPayload(&t)));
        return c->sync();
    }
    // The client's "End": the session's end `time` and the state "replaying".
    Thing ended(Thing session, u64 time) {
        session.state = SESSION_STATE_REPLAYING;
        session.time = time;
        return session;
    }
    // The stored record as the game master gets it now.
    Thing stored(ThingRef ref) {
        std::vector<Msg> now = contents();
        const Msg *m = findThing(now, ref);
        return m ? m->m.thing : Thing{};
    }
    std::vector<Msg> contents() {
        EXPECT_TRUE(gm.sendPayload(getWorldPayload(w.world)));
        return gm.sync();
    }
    std::vector<u8> storedBytes(ThingRef ref) {
        Thing t = stored(ref);
        return upsertBytes(&t);
    }
};

// ---------------------------------------------------------------------------------------------
// The calendar

enum Ending : u32 { END_WITH_TIME, END_SHORT_FORM, STILL_RUNNING };

// A first session started on EPOCH by the game master, with events at these times (in the order
// made), ended or not, then a second session: where does it start?
struct CalendarCase {
    const char *what;
    std::vector<u64> events;
    Ending ending;
    u64 endTime;
    u64 retimeFirstEvent; // after the end; 0: left alone
    u64 ownStart;         // the second session's own start; 0: none
    bool inAnotherWorld;  // the second session is the first of another world
    u64 expected;         // 0: now, by the server's clock
};

const CalendarCase CALENDAR[] = {
    {"ended a second after its last event",
     {EPOCH + HOUR, EPOCH + 3 * HOUR, EPOCH + 2 * HOUR},
     END_WITH_TIME,
     EPOCH + 3 * HOUR + SECOND,
     0,
     0,
     false,
     EPOCH + 3 * HOUR + SECOND},
    {"ended by the state alone, with no end time",
     {EPOCH + 5 * HOUR, EPOCH + HOUR},
     END_SHORT_FORM,
     0,
     0,
     0,
     false,
     EPOCH + 5 * HOUR},
    {"an event retimed after the end",
     {EPOCH + HOUR, EPOCH + 2 * HOUR},
     END_WITH_TIME,
     EPOCH + 2 * HOUR + SECOND,
     EPOCH + 9 * HOUR,
     0,
     false,
     EPOCH + 9 * HOUR},
    {"ended with an empty log and no end time", {}, END_SHORT_FORM, 0, 0, 0, false, EPOCH},
    {"still running", {EPOCH + 4 * HOUR}, STILL_RUNNING, 0, 0, 0, false, 0},
    {"the game master's own date",
     {EPOCH + HOUR},
     END_WITH_TIME,
     EPOCH + HOUR + SECOND,
     0,
     EPOCH - 24 * HOUR,
     false,
     EPOCH - 24 * HOUR},
    {"ended in another world", {EPOCH + HOUR}, END_WITH_TIME, EPOCH + HOUR + SECOND, 0, 0, true, 0},
};

TEST_F(SessionTest, NewSessionStartsWhereTheWorldsCalendarStands) {
    u32 n = 0;
    for (const CalendarCase &k : CALENDAR) {
        // Each case in a world of its own.
        WorldSpec spec;
        spec.name = "Calendar " + std::to_string(n++);
        WorldFixture here, other;
        ASSERT_TRUE(makeWorld(&gm, &here, spec)) << k.what;
        spec.name += " elsewhere";
        ASSERT_TRUE(makeWorld(&gm, &other, spec)) << k.what;
        Thing first = startSession(here.world, EPOCH);
        ASSERT_EQ(first.startedAt, EPOCH) << k.what; // a first session may be given its date
        std::vector<Thing> events;
        for (u64 t : k.events)
            events.push_back(logEvent(first, SESSION_EVENT_TYPE_STAYED, here.town, Vec2{}, t));
        if (k.ending == END_WITH_TIME) {
            ASSERT_EQ(update(&gm, ended(first, k.endTime)).size(), 2u) << k.what;
        } else if (k.ending == END_SHORT_FORM) {
            Thing shortForm = {};
            shortForm.ref = first.ref;
            shortForm.state = SESSION_STATE_REPLAYING;
            ASSERT_EQ(update(&gm, shortForm).size(), 2u) << k.what;
        }
        if (k.retimeFirstEvent) {
            Thing retimed = events[0];
            retimed.time = k.retimeFirstEvent;
            ASSERT_EQ(update(&gm, retimed).size(), 2u) << k.what;
        }
        u64 before = osNowMicroseconds();
        Thing second = startSession(k.inAnotherWorld ? other.world : here.world, k.ownStart);
        u64 after = osNowMicroseconds();
        ASSERT_EQ(second.type, THING_TYPE_SESSION) << k.what;
        if (k.expected) {
            EXPECT_EQ(second.startedAt, k.expected) << k.what;
        } else {
            EXPECT_GE(second.startedAt, before) << k.what;
            EXPECT_LE(second.startedAt, after) << k.what;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Ending a session

TEST_F(SessionTest, EndingMovesEveryPartyMemberToTheLastEventAndNobodyElse) {
    Thing session = startSession(w.world, EPOCH);
    join(tenser, session);
    join(mordenkainen, session);
    Vec2 townPos = stored(w.town).worldPos;
    logEvent(session, SESSION_EVENT_TYPE_FORMED, w.town, townPos, EPOCH);
    logEvent(session, SESSION_EVENT_TYPE_TRAVELLED, w.dungeon, dungeonPos, EPOCH + 5 * HOUR);
    // Made last, but earlier in the game: the log ends in the dungeon.
    logEvent(session, SESSION_EVENT_TYPE_STAYED, w.town, townPos, EPOCH + HOUR);

    std::vector<Msg> answers = update(&gm, ended(session, EPOCH + 5 * HOUR + SECOND));
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[0].m.thing.state, (u32)SESSION_STATE_REPLAYING);
    EXPECT_EQ(answers[3].m.ackCommand, (u32)COMMAND_TYPE_UPDATE_THING);
    EXPECT_TRUE(server.logged("ended, 2 characters moved or dead"));
    for (const Thing &member : {tenser, mordenkainen}) {
        Thing expected = member;
        expected.parent = w.dungeon;
        expected.worldPos = dungeonPos;
        const Msg *sent = findThing(answers, member.ref);
        ASSERT_NE(sent, nullptr) << textOf(member.name);
        EXPECT_EQ(sent->raw, upsertBytes(&expected)) << textOf(member.name);
        EXPECT_EQ(upsertBytes(&expected), storedBytes(member.ref));
    }
    // Every subscriber hears of the session and both moves.
    std::vector<Msg> seen = bob.sync();
    ASSERT_EQ(seen.size(), 3u);
    for (u32 i = 0; i < 3; i++)
        EXPECT_EQ(seen[i].raw, answers[i].raw);
    EXPECT_EQ(upsertBytes(&robilar), storedBytes(robilar.ref));

    // The character sheet's "Location:" now reads the dungeon's name.
    std::vector<Msg> now = contents();
    std::unique_ptr<ThingTable> table{new ThingTable()};
    thingTableInit(table.get(), &gm.pool);
    for (const Msg *m : ofKind(now, MESSAGE_TYPE_UPSERT_THING))
        thingAdd(table.get(), &m->m.thing);
    Arena scratch;
    arenaInitSized(&scratch, 1 << 16);
    String location = locationTextFromCharacter(&scratch, table.get(), thingGet(table.get(), tenser.ref));
    EXPECT_EQ(std::string((const char *)location.data, location.length), "Moathouse");

    // Only the end moves them: a later edit of the ended session leaves a moved character be.
    Thing back = stored(tenser.ref);
    back.parent = w.town;
    ASSERT_EQ(update(&gm, back).size(), 2u);
    Thing renamed = stored(session.ref);
    renamed.description = gm.text("a night in the moathouse");
    EXPECT_EQ(update(&gm, renamed).size(), 2u);
    EXPECT_TRUE(thingRefsEq(stored(tenser.ref).parent, w.town));
}

// Where the party goes, by the session's log: the event with the latest time, of equal times the
// one made last; its place when a character can be there (a hex or a point of interest), and its
// position always.
struct LastEventCase {
    const char *what;
    struct Event {
        ThingRef WorldFixture::*place; // null: no place
        Vec2 pos;
        u64 time;
    };
    std::vector<Event> log;
    ThingRef WorldFixture::*parent; // null: the parent is kept
    Vec2 pos;
    bool moves;
};

const LastEventCase LAST_EVENT[] = {
    {"the latest time, though made first",
     {{&WorldFixture::dungeon, {7, 7}, EPOCH + 5 * HOUR}, {&WorldFixture::town, {1, 1}, EPOCH + HOUR}},
     &WorldFixture::dungeon,
     {7, 7},
     true},
    {"of equal times, the one made last",
     {{&WorldFixture::dungeon, {7, 7}, EPOCH + HOUR}, {&WorldFixture::town, {1, 1}, EPOCH + HOUR}},
     &WorldFixture::town,
     {1, 1},
     true},
    {"a hex",
     {{&WorldFixture::adventure, {40, -30}, EPOCH + HOUR}},
     &WorldFixture::adventure,
     {40, -30},
     true},
    {"no place", {{nullptr, {12, 5}, EPOCH + HOUR}}, nullptr, {12, 5}, true},
    {"the world, no place for a character",
     {{&WorldFixture::world, {-8, 3}, EPOCH + HOUR}},
     nullptr,
     {-8, 3},
     true},
    {"an empty log", {}, nullptr, {}, false},
};

TEST_F(SessionTest, TheLastEventOfTheLogDecidesWhereThePartyGoes) {
    for (const LastEventCase &k : LAST_EVENT) {
        Thing before = stored(tenser.ref);
        Thing session = startSession(w.world, 0);
        join(tenser, session);
        for (const LastEventCase::Event &e : k.log)
            logEvent(session, SESSION_EVENT_TYPE_TRAVELLED, e.place ? w.*e.place : NULL_THING_REF, e.pos,
                     e.time);
        std::vector<Msg> answers = update(&gm, ended(session, EPOCH + 6 * HOUR));
        syncAll();
        EXPECT_EQ(answers.size(), k.moves ? 3u : 2u) << k.what;
        Thing after = stored(tenser.ref);
        EXPECT_TRUE(thingRefsEq(after.parent, k.parent ? w.*k.parent : before.parent)) << k.what;
        Vec2 pos = k.moves ? k.pos : before.worldPos;
        EXPECT_EQ(after.worldPos.x, pos.x) << k.what;
        EXPECT_EQ(after.worldPos.y, pos.y) << k.what;
    }
}

TEST_F(SessionTest, WhoDiedInTheSessionIsMarkedDead) {
    Thing session = startSession(w.world, EPOCH);
    Thing otherSession = startSession(w.world, EPOCH);
    join(tenser, session);
    join(mordenkainen, session);
    logEvent(session, SESSION_EVENT_TYPE_TRAVELLED, w.dungeon, dungeonPos, EPOCH + HOUR);
    logEvent(session, SESSION_EVENT_TYPE_DIED, w.dungeon, dungeonPos, EPOCH + 2 * HOUR, mordenkainen.ref);
    // A death recorded in the session kills whoever it names, in the party or not; one recorded
    // in a session still running kills nobody yet.
    logEvent(session, SESSION_EVENT_TYPE_DIED, w.dungeon, dungeonPos, EPOCH + 2 * HOUR, robilar.ref);
    logEvent(otherSession, SESSION_EVENT_TYPE_DIED, w.town, Vec2{}, EPOCH + HOUR, tenser.ref);

    std::vector<Msg> answers = update(&gm, ended(session, EPOCH + 2 * HOUR + SECOND));
    ASSERT_EQ(answers.size(), 5u);
    struct Expect {
        const Thing *who;
        u32 state;
        ThingRef parent;
    };
    for (const Expect &e :
         {Expect{&tenser, tenser.state, w.dungeon}, Expect{&mordenkainen, CHARACTER_STATE_DEAD, w.dungeon},
          Expect{&robilar, CHARACTER_STATE_DEAD, w.town}}) {
        Thing now = stored(e.who->ref);
        EXPECT_STREQ(ENUM_STRING(CHARACTER_STATE_STRINGS, now.state), CHARACTER_STATE_STRINGS[e.state])
            << textOf(e.who->name);
        EXPECT_TRUE(thingRefsEq(now.parent, e.parent)) << textOf(e.who->name);
        const Msg *sent = findThing(answers, e.who->ref);
        ASSERT_NE(sent, nullptr) << textOf(e.who->name);
        EXPECT_EQ(sent->raw, upsertBytes(&now)) << textOf(e.who->name);
    }
}

TEST_F(SessionTest, PlayersNeitherEndSessionsNorMoveCharacters) {
    Thing session = startSession(w.world, EPOCH);
    join(tenser, session);
    logEvent(session, SESSION_EVENT_TYPE_TRAVELLED, w.dungeon, dungeonPos, EPOCH + HOUR);
    std::vector<u8> storedSession = upsertBytes(&session);

    Thing shortForm = {};
    shortForm.ref = session.ref;
    shortForm.state = SESSION_STATE_REPLAYING;
    struct Case {
        const char *what;
        LocalClient *who;
        Thing record;
    };
    for (const Case &k : {Case{"End by a player in the party", &alice, ended(session, EPOCH + 2 * HOUR)},
                          Case{"End by a player outside it", &bob, ended(session, EPOCH + 2 * HOUR)},
                          Case{"the state alone, by a player", &alice, shortForm}}) {
        std::vector<Msg> answers = update(k.who, k.record);
        // Refused: the sender gets the stored session back, nobody else hears of anything.
        ASSERT_EQ(answers.size(), 1u) << k.what;
        EXPECT_EQ(answers[0].raw, storedSession) << k.what;
        for (LocalClient *c : {&gm, &alice, &bob})
            EXPECT_TRUE(c->sync().empty()) << k.what;
    }
    // A player's own character keeps its place whatever its owner sends; the travel is refused.
    Thing moved = tenser;
    moved.parent = w.dungeon;
    moved.worldPos = dungeonPos;
    std::vector<Msg> kept = update(&alice, moved);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].raw, upsertBytes(&tenser));
    syncAll();
    Thing travel = {};
    travel.type = THING_TYPE_SESSION_EVENT;
    travel.state = SESSION_EVENT_TYPE_TRAVELLED;
    travel.parent = session.ref;
    travel.world = w.world;
    travel.place = w.dungeon;
    travel.time = EPOCH + 2 * HOUR;
    ASSERT_TRUE(alice.sendPayload(createThingPayload(&travel)));
    EXPECT_TRUE(alice.sync().empty());

    EXPECT_EQ(storedBytes(session.ref), storedSession);
    EXPECT_EQ(storedBytes(tenser.ref), upsertBytes(&tenser));
    // The game master's End does what the players' could not.
    ASSERT_EQ(update(&gm, ended(session, EPOCH + HOUR + SECOND)).size(), 3u);
    EXPECT_TRUE(thingRefsEq(stored(tenser.ref).parent, w.dungeon));
}

// The calendar's query on its own: which sessions and events count, and times past 2^63 (kept in
// SQLite's signed integers) still compare as the unsigned values they are.
TEST(SessionCalendarStore, LatestTimeOfEndedSessionsAndTheirEvents) {
    TempDir dir;
    TestDatabase database(dir);
    Store store = {};
    ASSERT_TRUE(storeOpen(&store, database.location.c_str()));
    const ThingRef world = {1, 1}, elsewhere = {2, 1}, empty = {3, 1};
    const u64 late = (1ull << 63) + 7;
    struct Row {
        u32 id;
        ThingType type;
        u32 state;
        ThingRef world;
        u32 parent;
        u64 startedAt, time;
    } rows[] = {
        {10, THING_TYPE_SESSION, SESSION_STATE_REPLAYING, world, 0, EPOCH, EPOCH + HOUR},
        {11, THING_TYPE_SESSION_EVENT, SESSION_EVENT_TYPE_STAYED, world, 10, 0, late},
        {12, THING_TYPE_SESSION_EVENT, SESSION_EVENT_TYPE_STAYED, world, 10, 0, EPOCH + 2 * HOUR},
        {20, THING_TYPE_SESSION, SESSION_STATE_COMPLETE, world, 0, EPOCH, EPOCH + 3 * HOUR},
        // Running sessions, other worlds' sessions and things that are no session do not count.
        {30, THING_TYPE_SESSION, SESSION_STATE_STARTED, world, 0, UINT64_MAX, UINT64_MAX},
        {31, THING_TYPE_SESSION_EVENT, SESSION_EVENT_TYPE_STAYED, world, 30, 0, UINT64_MAX},
        {40, THING_TYPE_SESSION, SESSION_STATE_REPLAYING, elsewhere, 0, EPOCH, UINT64_MAX - 1},
        {50, THING_TYPE_CHARACTER, SESSION_STATE_REPLAYING, world, 0, UINT64_MAX, UINT64_MAX},
    };
    ASSERT_TRUE(storeBegin(&store));
    for (const Row &r : rows) {
        Thing t = {};
        t.ref = ThingRef{r.id, 1};
        t.type = r.type;
        t.state = r.state;
        t.world = r.world;
        t.parent = r.parent ? ThingRef{r.parent, 1} : NULL_THING_REF;
        t.startedAt = r.startedAt;
        t.time = r.time;
        ASSERT_TRUE(storeThingPut(&store, &t));
    }
    ASSERT_TRUE(storeCommit(&store));
    struct Case {
        ThingRef world;
        u64 latest;
    };
    for (const Case &k : {Case{world, late}, Case{elsewhere, UINT64_MAX - 1}, Case{empty, 0}}) {
        u64 latest = 1;
        ASSERT_TRUE(storeLatestSessionTime(&store, k.world, &latest));
        EXPECT_EQ(latest, k.latest) << k.world.id;
    }
    storeClose(&store);
}

} // namespace

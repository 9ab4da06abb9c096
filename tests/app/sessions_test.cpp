// Play sessions driven through whole frames: times shown, the party formed and started, the log
// kept by the game master (stay, kill, end, delete, retime, re-describe), the player's read-only
// window, the path on the map, the time editor and the limits of the lists.
#include "map_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "app/preferences.h"
#include "app/sessions.h"

#include <sys/stat.h>

namespace {

// HOUR lets expected times be written as MARCH_14 plus a count of hours, so each one maps straight
// onto the label it should produce in UTC.
const u64 HOUR = MICROSECONDS_PER_HOUR;
// 2024-03-14 00:00 UTC.
const u64 MARCH_14 = 1710374400ull * MICROSECONDS_PER_SECOND;
// Every session that sessionThing and runSession make carries this ref, and addEvent parents and
// links each event to it. Each test therefore has one session unless it overwrites the ref.
const ThingRef SESSION = {800, 1};

// tzset makes the new TZ take effect at once, so the next formatted time uses the zone just set.
void setZone(const char *zone) {
    setenv("TZ", zone, 1);
    tzset();
}

// The scratch arena is static and is sized to 1 MiB only when its base is still null. The
// formatted bytes are copied into a std::string so the result is independent of the arena.
std::string pretty(u64 time, u32 flags) {
    static Arena scratch{};
    if (!scratch.base) arenaInitSized(&scratch, 1 << 20);
    String s = prettyTime(&scratch, time, flags);
    return std::string((const char *)s.data, s.length);
}

// Builds the server's replica by hand in state.things: places, characters, a session and its
// events. It then drives whole frames and reads back draw calls and queued wire commands.
class SessionsTest : public MapScreenTest {
  protected:
    // openWorld sets these. sessionThing, and so runSession, reads town's position, so openWorld
    // must run before them.
    ThingRef town = {}, dungeon = {};

    // Tests that loop over cases call SetUp again to start each case from a fresh state in UTC.
    void SetUp() override {
        MapScreenTest::SetUp();
        setZone("UTC");
    }

    // A point of interest parented to the adventure and placed at an offset from the adventure's
    // world position. The offsets of -3000 and 3000 put the town and the dungeon on opposite
    // sides.
    ThingRef addPlace(u32 id, const char *name, Vec2 offset) {
        Thing t = worldThing(ThingRef{id, 1}, THING_TYPE_POINT_OF_INTEREST, adventure, 0, name);
        t.worldPos = vec2Add(thingGet(state.things, adventure)->worldPos, offset);
        return thingAdd(state.things, &t);
    }
    // The character copies its place's world position, so the party pin, the path and the location
    // text all come out at that place.
    ThingRef addCharacter(u32 id, ThingRef owner, const char *name, ThingRef at) {
        Thing t = worldThing(ThingRef{id, 1}, THING_TYPE_CHARACTER, at, CHARACTER_STATE_IDLE, name);
        t.owner = owner;
        t.worldPos = thingGet(state.things, at)->worldPos;
        return thingAdd(state.things, &t);
    }
    // A world at the Adventure level with a town and a dungeon, opened by `account`.
    void openWorld(ThingRef account) {
        // Places are added only after the level is shown, because addPlace reads the adventure
        // thing's position.
        open(account);
        buildNest();
        show(MAP_LEVEL_ADVENTURE);
        town = addPlace(700, "Townsend", Vec2{-3000, 0});
        dungeon = addPlace(701, "Deepdelve", Vec2{3000, 0});
    }
    // Builds the session but does not add it. Callers either add it straight to the replica or
    // send it as a server upsert. startedAt is MARCH_14, so the start reads "Mar 14, 12am" in UTC.
    Thing sessionThing(u32 sessionState) {
        Thing s = {};
        s.type = THING_TYPE_SESSION;
        s.ref = SESSION;
        s.world = WORLD;
        s.owner = GM;
        s.state = sessionState;
        s.startedAt = MARCH_14;
        s.worldPos = thingGet(state.things, town)->worldPos;
        return s;
    }
    // A running session as the server leaves it: the session, its party links and its events.
    void runSession(std::initializer_list<ThingRef> party) {
        // The session goes into the replica before its Person in Session links are made.
        Thing s = sessionThing(SESSION_STATE_STARTED);
        thingAdd(state.things, &s);
        for (ThingRef member : party)
            addLink(LINK_TYPE_PERSON_IN_SESSION, member, SESSION);
    }
    // The kind goes in state, and time and startedAt both take the event's time. The Event in
    // Session link is what makes the event part of the session's log. The caller chooses the id,
    // so tests can later name an event as ThingRef{id, 1}.
    ThingRef addEvent(u32 id, u32 kind, u64 time, ThingRef place, const char *text) {
        Thing e = worldThing(ThingRef{id, 1}, THING_TYPE_SESSION_EVENT, SESSION, kind);
        e.time = time;
        e.startedAt = time;
        e.place = place;
        e.worldPos = thingGet(state.things, place)->worldPos;
        e.description = allocStringChunkList(&state.chunkPool, stringFromCString(text));
        ThingRef ref = thingAdd(state.things, &e);
        addLink(LINK_TYPE_EVENT_IN_SESSION, ref, SESSION);
        return ref;
    }
    // The window placed wide enough for the longest location text.
    void openManager() {
        // The window is opened by setting its fields directly rather than through a click, and two
        // frames are run before any test reads the draw calls.
        ScrollWindow *w = &state.view.sessionManagerWindow;
        w->open = 1;
        w->title = "Session Manager";
        w->x = 200;
        w->y = 100;
        w->width = 640;
        w->height = 560;
        frames(2);
    }
    // True when textCall finds a text draw call matching `text` exactly.
    bool drawn(const std::string &text) { return textCall(text) != nullptr; }
    // Opens the time editor from the row whose time reads `label` and presses its time line, 24
    // pixels in; returns where it was pressed.
    Vector2 pressTimeLine(const std::string &label) {
        // In the game master's log the time label is a button. The pointer is moved in one frame
        // and the button pressed in the next, so the hover is seen before the press. The button
        // stays held, and callers release it to commit.
        clickAt(textAt(label));
        EXPECT_TRUE(state.view.editTimeWindow.open);
        frames(1);
        const ScrollWindow &w = state.view.editTimeWindow;
        Vector2 at = {w.x + 40, w.y + (w.height - 52) / 2 + 40 + 6};
        scriptSetMouse(at.x, at.y);
        frame();
        scriptSetLeftButton(true);
        frame();
        return at;
    }
    void clickAt(Vector2 at) { click(at.x, at.y); }
    // Aims 4 pixels inside the text's first point so a click lands on the text. When the text is
    // missing the failure is recorded and the zero vector is returned.
    Vector2 textAt(const std::string &text) {
        const ScriptDrawCall *c = textCall(text);
        EXPECT_TRUE(c) << text;
        return c ? Vector2{c->points[0].x + 4, c->points[0].y + 4} : Vector2{};
    }
    // The delete cross on the row whose time reads `label`.
    Vector2 crossOf(const std::string &label) {
        // The cross sits a fixed 18 pixels from the window's left edge, at the height of the row
        // carrying the label.
        Vector2 at = textAt(label);
        return Vector2{state.view.sessionManagerWindow.x + 18, at.y + 4};
    }
    // The one command queued since the last call.
    WireCommand only() {
        // If the count is wrong the test fails and an empty command is returned, so the following
        // field checks fail instead of reading past the vector.
        std::vector<WireCommand> c = commands();
        EXPECT_EQ(c.size(), 1u);
        return c.empty() ? WireCommand{} : c[0];
    }
    void receiveThing(const Thing &t) {
        // The description is emptied so the message holds no chunk list, even when `t` is a copy
        // of a replica thing whose list it would otherwise share.
        ParsedServerMessage m{};
        m.kind = MESSAGE_TYPE_UPSERT_THING;
        m.thing = t;
        m.thing.description = StringChunkList{};
        receive(m);
    }
};

// ---------------------------------------------------------------------------------------------
// Showing a time

TEST(PrettyTime, ShowsTwelveHourTimesAndTheDatedFormInTheLocalZone) {
    // This is a plain TEST, so the fixture's SetUp does not run and the zone must be set here
    // before any label is formatted.
    setZone("UTC");
    struct Case {
        u64 time;
        u32 flags;
        const char *shown;
    };
    // Midnight reads "12am" and noon "12pm". Minutes appear only when nonzero ("3pm" against
    // "9:05pm"). The dated form drops the minutes, so 9:59 shows "Mar 14, 9am". One microsecond
    // before MARCH_14 already falls on the previous day at 11pm.
    for (Case k :
         {Case{MARCH_14, 0, "12am"}, Case{MARCH_14 + HOUR / 2, 0, "12:30am"},
          Case{MARCH_14 + 12 * HOUR, 0, "12pm"}, Case{MARCH_14 + 15 * HOUR, 0, "3pm"},
          Case{MARCH_14 + 21 * HOUR + 5 * 60 * MICROSECONDS_PER_SECOND, 0, "9:05pm"},
          Case{MARCH_14 + 9 * HOUR + 59 * 60 * MICROSECONDS_PER_SECOND, PRETTY_TIME_DATE, "Mar 14, 9am"},
          Case{MARCH_14 - 1, PRETTY_TIME_DATE, "Mar 13, 11pm"}}) {
        SCOPED_TRACE(k.shown);
        EXPECT_EQ(pretty(k.time, k.flags), k.shown);
    }
    // Five hours west of UTC the same instant is the evening before.
    setZone("EST5");
    // EST5 is a POSIX zone string with a fixed five-hour offset and no daylight rule, so the
    // result does not depend on the date.
    EXPECT_EQ(pretty(MARCH_14, PRETTY_TIME_DATE), "Mar 13, 7pm");
    // UTC is restored because the zone is process-wide and the next plain test would otherwise
    // inherit it.
    setZone("UTC");
}

// ---------------------------------------------------------------------------------------------
// Forming and starting

TEST_F(SessionsTest, APartyAtTwoPlacesStartsAtTheFirstMembersPlaceUnderMultipleLocations) {
    // The two members sit in slots 2 and 5, leaving empty slots before and between them, and they
    // stand at different places.
    openWorld(GM);
    ThingRef tenser = addCharacter(900, PLAYER, "Tenser", town);
    ThingRef robilar = addCharacter(901, GM, "Robilar", dungeon);
    state.view.partyMembers[2] = tenser;
    state.view.partyMembers[5] = robilar;
    openManager();
    EXPECT_TRUE(drawn("Tenser"));
    EXPECT_TRUE(drawn("Robilar"));
    EXPECT_TRUE(drawn("Location: "));
    EXPECT_TRUE(drawn("[multiple locations]"));
    EXPECT_FALSE(drawn("Stay awhile")); // nothing runs yet

    // The start takes the first filled slot's place. Slot 2's character is at the town, so the
    // command's worldPos is the town's. With two members, extraA is 2.
    clickAt(textAt("Start"));
    WireCommand start = only();
    EXPECT_EQ(start.kind, (u32)COMMAND_TYPE_CREATE_THING);
    EXPECT_EQ(start.thing.type, THING_TYPE_SESSION);
    EXPECT_EQ(start.thing.state, (u32)SESSION_STATE_STARTED);
    EXPECT_EQ(start.thing.extraA, 2u);
    EXPECT_TRUE(thingRefsEq(start.thing.owner, GM));
    EXPECT_TRUE(vec2Eq(start.thing.worldPos, thingGet(state.things, town)->worldPos));
    EXPECT_EQ(text(start.thing.description), "party formed at [multiple locations]");
    // The session is pending from the Create command until the server's upsert arrives.
    EXPECT_TRUE(state.view.sessionPending);

    // The server's upsert: one Person in Session link per member, and the start is taken over.
    receiveThing(sessionThing(SESSION_STATE_STARTED));
    // One frame after the upsert, the links go out in slot order: slot 2's member first, then slot
    // 5's.
    frame();
    std::vector<WireCommand> links = commands();
    ASSERT_EQ(links.size(), 2u);
    for (const WireCommand &c : links) {
        EXPECT_EQ(c.kind, (u32)COMMAND_TYPE_CREATE_LINK);
        EXPECT_EQ(c.link.type, LINK_TYPE_PERSON_IN_SESSION);
        EXPECT_TRUE(thingRefsEq(c.link.to, SESSION));
    }
    EXPECT_TRUE(thingRefsEq(links[0].link.from, tenser));
    EXPECT_TRUE(thingRefsEq(links[1].link.from, robilar));
    EXPECT_EQ(state.view.sessionStartedAt, MARCH_14);
    EXPECT_TRUE(thingRefsEq(state.view.currentSession, SESSION));
    // Until its links arrive the running session's party is what the links say: nobody yet.
    EXPECT_TRUE(thingRefsEq(state.view.partyMembers[2], NULL_THING_REF));
    // The pin starts at the session's own worldPos, which sessionThing set to the town.
    EXPECT_TRUE(vec2Eq(state.view.partyPin.world, thingGet(state.things, town)->worldPos));
}

TEST_F(SessionsTest, StartIsOfferedOnlyToTheGameMasterWithAParty) {
    struct Case {
        ThingRef account;
        bool member;
        bool offered;
    };
    // Only the game master with at least one member gets Start. The game master with an empty
    // party and a player with a member do not.
    for (Case k : {Case{GM, false, false}, Case{GM, true, true}, Case{PLAYER, true, false}}) {
        SCOPED_TRACE(k.account.id);
        // Each case resets the fixture so the previous case's party and window do not carry over.
        SetUp();
        openWorld(k.account);
        ThingRef tenser = addCharacter(900, PLAYER, "Tenser", town);
        if (k.member) state.view.partyMembers[0] = tenser;
        openManager();
        EXPECT_EQ(drawn("Start"), k.offered);
    }
}

// ---------------------------------------------------------------------------------------------
// The game master's log

TEST_F(SessionsTest, EndStampsTheSessionOneSecondAfterTheLatestEventAndClearsTheBlock) {
    openWorld(GM);
    ThingRef tenser = addCharacter(900, PLAYER, "Tenser", town);
    runSession({tenser});
    // The later event is added first, so the pin follows the latest time and not the order of
    // adding: it lands at the dungeon, where 11:30am happened.
    addEvent(1001, SESSION_EVENT_TYPE_TRAVELLED, MARCH_14 + 11 * HOUR + HOUR / 2, dungeon,
             "moved to Deepdelve");
    addEvent(1000, SESSION_EVENT_TYPE_STAYED, MARCH_14 + 10 * HOUR, town, "stayed a while");
    openManager();
    EXPECT_TRUE(vec2Eq(state.view.partyPin.world, thingGet(state.things, dungeon)->worldPos));
    // The path runs from the start through the events: town to dungeon.
    u32 pathLines = 0;
    // Path segments are picked out by their thickness and colour. Start at the town, then the
    // dungeon event, makes exactly one segment, because the 10am stay is also at the town.
    for (const ScriptDrawCall &c : scriptDrawCalls())
        if (c.kind == SCRIPT_DRAW_LINE && c.thickness == 1 && ColorIsEqual(c.color, Color{140, 34, 19, 200}))
            pathLines++;
    EXPECT_EQ(pathLines, 1u);

    clickAt(textAt("End"));
    // The frame after the End command is what clears the running-session block checked below.
    WireCommand end = only();
    frame();
    EXPECT_EQ(end.kind, (u32)COMMAND_TYPE_UPDATE_THING);
    EXPECT_TRUE(thingRefsEq(end.thing.ref, SESSION));
    EXPECT_EQ(end.thing.state, (u32)SESSION_STATE_REPLAYING);
    // The end time is the latest event, 11:30am, plus one second.
    EXPECT_EQ(end.thing.time, MARCH_14 + 11 * HOUR + HOUR / 2 + MICROSECONDS_PER_SECOND);
    EXPECT_EQ(state.view.sessionStartedAt, 0u);
    EXPECT_EQ(state.view.sessionEvents[0].time, 0u);
    EXPECT_TRUE(thingRefsEq(state.view.partyMembers[0], NULL_THING_REF));
    EXPECT_TRUE(vec2Eq(state.view.partyPin.world, Vec2{0, 0}));
    EXPECT_FALSE(state.view.sessionManagerWindow.open)
        << "the game master's window goes as the players' does";
}

TEST_F(SessionsTest, StayAndKillFollowTheLatestEventAndDeletingItStepsBack) {
    openWorld(GM);
    ThingRef tenser = addCharacter(900, PLAYER, "Tenser", town);
    runSession({tenser});
    ThingRef early =
        addEvent(1000, SESSION_EVENT_TYPE_TRAVELLED, MARCH_14 + 7 * HOUR, town, "moved to Townsend");
    ThingRef latest =
        addEvent(1001, SESSION_EVENT_TYPE_TRAVELLED, MARCH_14 + 9 * HOUR, dungeon, "moved to Deepdelve");
    openManager();

    // The stay is placed one hour after the latest event and at its place: 9am at the dungeon
    // gives 10am at the dungeon.
    clickAt(textAt("Stay awhile"));
    WireCommand stay = only();
    EXPECT_EQ(stay.thing.type, THING_TYPE_SESSION_EVENT);
    EXPECT_EQ(stay.thing.state, (u32)SESSION_EVENT_TYPE_STAYED);
    EXPECT_EQ(stay.thing.time, MARCH_14 + 10 * HOUR);
    EXPECT_TRUE(thingRefsEq(stay.thing.parent, SESSION));
    EXPECT_TRUE(thingRefsEq(stay.thing.place, dungeon));
    EXPECT_TRUE(vec2Eq(stay.thing.worldPos, thingGet(state.things, dungeon)->worldPos));
    EXPECT_EQ(text(stay.thing.description), "stayed a while");

    // The death is one second after the latest event (9am plus 1 s), owned by the party's member,
    // and its text is built from that member's name.
    clickAt(textAt("Kill"));
    WireCommand kill = only();
    EXPECT_EQ(kill.thing.state, (u32)SESSION_EVENT_TYPE_DIED);
    EXPECT_TRUE(thingRefsEq(kill.thing.owner, tenser));
    EXPECT_EQ(kill.thing.time, MARCH_14 + 9 * HOUR + MICROSECONDS_PER_SECOND);
    EXPECT_EQ(text(kill.thing.description), "Tenser died");

    // Rows show the dated form, so the 9am event is found by "Mar 14, 9am".
    clickAt(crossOf("Mar 14, 9am"));
    WireCommand del = only();
    EXPECT_EQ(del.kind, (u32)COMMAND_TYPE_DELETE_THING);
    EXPECT_TRUE(thingRefsEq(del.ref, latest));
    // Deletion counts only once the server's drop arrives. The command alone leaves the row in
    // place.
    ParsedServerMessage drop{};
    drop.kind = MESSAGE_TYPE_DROP_THING;
    drop.ref = latest;
    receive(drop);
    frames(2);
    EXPECT_FALSE(drawn("Mar 14, 9am"));
    EXPECT_TRUE(thingRefsEq(state.view.sessionEvents[0].event, early));
    EXPECT_EQ(state.view.sessionEvents[1].time, 0u); // not shown twice
    // With the 9am event gone, the 7am one at the town is the latest, so the next stay lands at
    // 8am at the town.
    clickAt(textAt("Stay awhile"));
    WireCommand next = only();
    EXPECT_EQ(next.thing.time, MARCH_14 + 8 * HOUR);
    EXPECT_TRUE(thingRefsEq(next.thing.place, town));
}

TEST_F(SessionsTest, AStayedTextIsSentOnceAndAgainOnlyAfterItsAcknowledgement) {
    openWorld(GM);
    runSession({addCharacter(900, PLAYER, "Tenser", town)});
    ThingRef stayed = addEvent(1000, SESSION_EVENT_TYPE_STAYED, MARCH_14 + 7 * HOUR, town, "stayed");
    openManager();
    // Filling the field from the event's text on opening must not count as an edit.
    EXPECT_TRUE(commands().empty()); // filling the field changes nothing
    SessionEventEntry *entry = &state.view.sessionEvents[0];
    ASSERT_TRUE(entry->descriptionEdit.text.data);
    Vector2 at = textAt("stayed");
    // Clicking 60 pixels right of the text's start lands inside the field and activates it. END
    // then puts the cursor after the last character.
    clickAt(Vector2{at.x + 60, at.y});
    ASSERT_TRUE(entry->descriptionEdit.active);
    scriptPressKey(KEY_END, 0);
    frame();
    scriptReleaseKey(KEY_END);
    frame();
    // The first keystroke sends the whole text at once and marks the entry dirty.
    type("x");
    WireCommand first = only();
    EXPECT_EQ(first.kind, (u32)COMMAND_TYPE_UPDATE_THING);
    EXPECT_TRUE(thingRefsEq(first.thing.ref, stayed));
    EXPECT_EQ(text(first.thing.description), "stayedx");
    EXPECT_TRUE(entry->dirty);
    // While that update is unacknowledged, later keystrokes are held back.
    type("y");
    EXPECT_TRUE(commands().empty());
    // After the acknowledgement, two frames send one update carrying everything typed so far:
    // "stayedxy", not just "y".
    ack(COMMAND_TYPE_UPDATE_THING);
    frames(2);
    WireCommand second = only();
    EXPECT_EQ(text(second.thing.description), "stayedxy");
}

// Showing the log writes nothing back, whatever its texts hold: long, beyond ASCII, with a NUL. The
// field holds the whole text, so an edit sends it whole with what was typed.
TEST_F(SessionsTest, OpeningScrollingAndClosingTheLogSendNothing) {
    struct Case {
        const char *name;
        std::string text;
        // The number of bytes one backspace removes from the end: one for ASCII and two for the
        // two-byte sequence.
        u32 lastCharacterBytes;
    };
    std::string accents;
    // 3000 copies of a two-byte sequence give 6,000 bytes.
    for (u32 i = 0; i < 3000; i++)
        accents += "\xC3\xA9";
    const Case cases[] = {
        {"512 bytes", std::string(512, 'a'), 1},
        {"8,192 bytes", std::string(8192, 'b'), 1},
        {"6,000 bytes of two-byte letters", accents, 2},
        {"a NUL inside", std::string("abc\0tail", 8), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // TearDown and SetUp rebuild the fixture for each case, so each text goes into a fresh
        // pool.
        TearDown();
        SetUp();
        openWorld(GM);
        runSession({addCharacter(900, PLAYER, "Tenser", town)});
        // The event is made with an empty text, and then its list is swapped for one built from an
        // explicit length. That way the NUL case keeps its tail, which stringFromCString would cut
        // at the NUL.
        ThingRef stayed = addEvent(1000, SESSION_EVENT_TYPE_STAYED, MARCH_14 + 7 * HOUR, town, "");
        Thing *event = thingGet(state.things, stayed);
        releaseStringChunkList(&state.chunkPool, &event->description);
        event->description = allocStringChunkList(
            &state.chunkPool, String{(u32)c.text.size(), (u32)c.text.size(), (u8 *)c.text.data()});
        openManager();
        scriptSetMouse(400, 300);
        // The wheel scroll and the closing and reopening of the window are the three passes that
        // must send nothing.
        scriptSetWheel(0, -3);
        frames(2);
        state.view.sessionManagerWindow.open = 0;
        frames(2);
        openManager();
        EXPECT_TRUE(commands().empty());
        EXPECT_TRUE(text(event->description) == c.text) << "the replica's text is untouched";

        SessionEventEntry *entry = &state.view.sessionEvents[0];
        entry->descriptionEdit.active = 1;
        scriptPressKey(KEY_END, 0);
        frame();
        scriptReleaseKey(KEY_END);
        frame();
        // The backspace is sent at once as one update and then acknowledged, so the "z" typed next
        // can go out on its own.
        tapKey(KEY_BACKSPACE);
        EXPECT_EQ(commands().size(), 1u);
        ack(COMMAND_TYPE_UPDATE_THING);
        type("z");
        frames(2);
        WireCommand edit = only();
        // For example, for the two-byte case the field ends up with 5,998 bytes plus "z", sent
        // whole.
        std::string expected = c.text.substr(0, c.text.size() - c.lastCharacterBytes) + "z";
        EXPECT_TRUE(text(edit.thing.description) == expected) << "the edit sends the whole text as typed";
    }
}

// A server restart costs nothing: the client logs in again as before, reopens the world with its
// windows, keeps what was typed and sends again what was sent but never acknowledged.
TEST_F(SessionsTest, ALostConnectionLogsInAgainAndReopensTheWorldAsItWas) {
    // The name and password fields are filled directly with four bytes each, so the automatic
    // login has credentials to send.
    for (TextEdit *e : {&state.nameEdit, &state.passwordEdit}) {
        e->text = stringAlloc(&permanent_arena, 64);
        e->text.length = 4;
    }
    memcpy(state.nameEdit.text.data, "gwen", 4);
    memcpy(state.passwordEdit.text.data, "pw42", 4);
    openWorld(GM);
    runSession({addCharacter(900, PLAYER, "Tenser", town)});
    ThingRef stayed = addEvent(1000, SESSION_EVENT_TYPE_STAYED, MARCH_14 + 7 * HOUR, town, "stayed");
    openManager();
    SessionEventEntry *entry = &state.view.sessionEvents[0];
    entry->descriptionEdit.active = 1;
    tapKey(KEY_END);
    // "a" goes out at once, and "b" is held until the acknowledgement, which never comes before
    // the connection drops.
    type("ab");
    ASSERT_EQ(commands().size(), 1u); // "stayeda" went out; "b" waits for its acknowledgement

    // Clearing ready stands for the lost connection, and the client drops back to the login
    // screen.
    state.netClient.tcp.ready = false;
    frames(2);
    EXPECT_EQ(state.screen, SCREEN_LOGIN);
    // Raising the connection count and setting ready again stands for the reconnect.
    state.netClient.tcp.connections = 2;
    state.netClient.tcp.ready = true;
    frames(2);
    std::vector<std::vector<u8>> login = sent();
    ASSERT_EQ(login.size(), 1u) << "one Login, sent without a word from the user";
    EXPECT_EQ(login[0][0], COMMAND_TYPE_LOGIN);
    // After the first eight bytes, the Login payload is the name followed directly by the
    // password.
    EXPECT_EQ(std::string(login[0].begin() + 8, login[0].end()), "gwenpw42");

    // Once the account id is back, the client asks for the world again and then resends the
    // unacknowledged update, now holding everything typed.
    receive(account(MESSAGE_TYPE_ACCOUNT_ID, GM));
    frames(2);
    EXPECT_EQ(state.screen, SCREEN_WORLD);
    EXPECT_TRUE(state.view.sessionManagerWindow.open) << "the windows stay as they were";
    std::vector<WireCommand> again = commands();
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0].kind, (u32)COMMAND_TYPE_GET_WORLD);
    EXPECT_EQ(again[1].kind, (u32)COMMAND_TYPE_UPDATE_THING);
    EXPECT_TRUE(thingRefsEq(again[1].thing.ref, stayed));
    EXPECT_EQ(text(again[1].thing.description), "stayedab") << "the typed text is kept and sent whole";

    // A refused password leaves the user on the login box, with nothing resumed later.
    state.netClient.tcp.ready = false;
    frames(1);
    state.netClient.tcp.connections = 3;
    state.netClient.tcp.ready = true;
    frames(2);
    // This sent() call drains the second automatic Login, so the empty check after the refusal
    // sees only what follows it.
    sent();
    ParsedServerMessage refused{};
    refused.kind = MESSAGE_TYPE_BAD_PW;
    receive(refused);
    frames(2);
    EXPECT_TRUE(drawn("Bad Login Details!"));
    EXPECT_TRUE(sent().empty());
}

// ---------------------------------------------------------------------------------------------
// The Move Speed this machine remembers

TEST_F(SessionsTest, TheMoveSpeedStartsAtTheLastOneUsedInThatWorldOfThatServerOnThisMachine) {
    // mkdtemp makes a private folder, and XDG_CONFIG_HOME points the preferences file there.
    char folder[] = "/tmp/hw_prefs_XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    setenv("XDG_CONFIG_HOME", folder, 1);
    snprintf(state.serverName, sizeof(state.serverName), "192.0.2.7:7777");
    openWorld(GM);
    runSession({addCharacter(900, PLAYER, "Tenser", town)});
    openManager();
    // Zero means no speed has been stored for this server and world.
    EXPECT_EQ(state.view.moveSpeed, 0) << "nothing remembered yet";
    state.view.moveSpeed = 24; // as the slider leaves it
    // The frames after the slider change are what write the speed to the file.
    frames(2);
    // The next session of the world, after the client started afresh.
    sessionBlockClear(&state.view);
    frames(2);
    EXPECT_EQ(state.view.moveSpeed, 24);
    // Another world, or the same world's reference on another server, knows nothing of it.
    const struct {
        const char *server;
        ThingRef world;
        u8 speed;
    } cases[] = {{"192.0.2.7:7777", WORLD, 24},
                 {"192.0.2.7:7777", ThingRef{WORLD.id + 1, 1}, 0},
                 {"192.0.2.8:7777", WORLD, 0}};
    // The stored speed is keyed by both the server name and the world ref, so changing either one
    // gives 0.
    for (const auto &c : cases)
        EXPECT_EQ(prefsMoveSpeed(c.server, c.world), c.speed) << c.server;
    // A damaged file is read for what it holds and does not stop the client.
    std::string path = std::string(folder) + "/hexwarden/move_speeds";
    FILE *f = fopen(path.c_str(), "a");
    // One line that does not parse and one more line are appended. The lookup must still return
    // 24.
    fputs("garbage\n7 1 999 192.0.2.7:7777\n", f);
    fclose(f);
    EXPECT_EQ(prefsMoveSpeed("192.0.2.7:7777", WORLD), 24);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The file is readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The environment and the server name are reset so later tests do not read or write this
    // folder.
    unsetenv("XDG_CONFIG_HOME");
    state.serverName[0] = 0;
}

// ---------------------------------------------------------------------------------------------
// Ended sessions

TEST_F(SessionsTest, EndedSessionsAreListedNewestFirstAndOpenTheirLogReadOnlyForEveryone) {
    // Both the game master and a player must see the same list and the same read-only log.
    for (ThingRef account : {GM, PLAYER}) {
        SCOPED_TRACE(account.id);
        SetUp();
        openWorld(account);
        addCharacter(900, PLAYER, "Tenser", town);
        // Two ended sessions, linked out of date order, and their events.
        Thing first = sessionThing(SESSION_STATE_REPLAYING);
        // The first session starts at MARCH_14 and ends at +30 hours, so its log's title reads
        // "Mar 14, 12am to Mar 15, 6am".
        first.time = MARCH_14 + 30 * HOUR;
        first.description =
            allocStringChunkList(&state.chunkPool, stringFromCString("party formed at Townsend"));
        thingAdd(state.things, &first);
        // addEvent links to SESSION, so both events belong to the first session.
        addEvent(1000, SESSION_EVENT_TYPE_STAYED, MARCH_14 + 20 * HOUR, town, "stayed a while");
        addEvent(1001, SESSION_EVENT_TYPE_TRAVELLED, MARCH_14 + 4 * HOUR, dungeon, "to Deepdelve");
        Thing second = sessionThing(SESSION_STATE_REPLAYING);
        second.ref = ThingRef{801, 1};
        // The second session starts at +48 hours ("Mar 16, 12am") and is added after the first.
        // The listing has to sort them, not keep the order they were added in.
        second.startedAt = MARCH_14 + 48 * HOUR;
        second.description =
            allocStringChunkList(&state.chunkPool, stringFromCString("party formed at Deepdelve"));
        thingAdd(state.things, &second);
        frames(2);
        // Here the manager is opened through its Session button, so the width is set only
        // afterwards.
        clickAt(textAt("Session"));
        state.view.sessionManagerWindow.width = 640; // wide enough for whole descriptions
        frames(2);
        ASSERT_TRUE(drawn("Past Sessions:"));
        EXPECT_LT(textAt("Mar 16, 12am").y, textAt("Mar 14, 12am").y) << "newest first";
        EXPECT_TRUE(drawn("party formed at Deepdelve"));

        // Clicking a past session's start opens its log in a separate window.
        clickAt(textAt("Mar 14, 12am"));
        frames(2);
        ASSERT_TRUE(state.view.pastSessionWindow.open);
        EXPECT_TRUE(drawn("Session Log"));
        EXPECT_TRUE(drawn("Mar 14, 12am to Mar 15, 6am"));
        EXPECT_LT(textAt("to Deepdelve").y, textAt("stayed a while").y) << "in time order";
        // Nothing in it edits: a click on a time opens no editor and sends nothing.
        clickAt(textAt("Mar 14, 8pm"));
        frames(1);
        EXPECT_FALSE(state.view.editTimeWindow.open);
        EXPECT_TRUE(commands().empty());
    }
}

TEST_F(SessionsTest, ALongLocationOrEventTextIsCutAndShownWholeUnderThePointer) {
    openWorld(GM);
    std::string longName = "Tenser";
    // Twenty repeats make the name far wider than the window's location text allows.
    for (int i = 0; i < 20; i++)
        longName += " the Far-Travelled";
    ThingRef hero = addCharacter(900, PLAYER, longName.c_str(), town);
    runSession({hero});
    std::string text = "stayed a while";
    for (int i = 0; i < 30; i++)
        text += " by the fire";
    addEvent(1000, SESSION_EVENT_TYPE_TRAVELLED, MARCH_14 + 10 * HOUR, town, text.c_str());
    openManager();
    // The row is cut, so the whole text never appears as one draw call.
    EXPECT_FALSE(drawn(text)) << "cut to the window";
    const ScriptDrawCall *cut = nullptr;
    for (const ScriptDrawCall &c : scriptDrawCalls())
        if (c.kind == SCRIPT_DRAW_TEXT && c.text.rfind("stayed a while by", 0) == 0) cut = &c;
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->text.substr(cut->text.size() - 3), "...") << "ends with an ellipsis";
    Vector2 at = {cut->points[0].x + 8, cut->points[0].y + 4};
    scriptSetMouse(at.x, at.y);
    frames(2);
    // Wrapped over several lines: every "fire" of the text is drawn, besides the cut row's.
    u32 fires = 0;
    for (const ScriptDrawCall &c : scriptDrawCalls())
        for (size_t found = c.kind == SCRIPT_DRAW_TEXT ? c.text.find("fire") : std::string::npos;
             found != std::string::npos; found = c.text.find("fire", found + 1))
            fires++;
    // The full text holds 30 "fire"s, so a count above 30 needs every one of them from the hover
    // plus at least one from the cut row.
    EXPECT_GT(fires, 30u) << "the whole text shows under the pointer";
}

// ---------------------------------------------------------------------------------------------
// The player's window

TEST_F(SessionsTest, APlayerInTheSessionSeesTheLogReadOnly) {
    openWorld(PLAYER);
    ThingRef tenser = addCharacter(900, PLAYER, "Tenser", town);
    frames(2);
    // Even before any session runs, the Session button is shown to a party member's account.
    EXPECT_TRUE(drawn("Session")) << "with no session running, a member finds the past ones there";
    runSession({tenser});
    addEvent(1000, SESSION_EVENT_TYPE_STAYED, MARCH_14 + 10 * HOUR, town, "stayed a while");
    frames(2);
    clickAt(textAt("Session"));
    frames(1);
    EXPECT_TRUE(drawn("Session Manager"));
    EXPECT_TRUE(drawn("Tenser"));
    EXPECT_TRUE(drawn("Mar 14, 10am"));
    EXPECT_TRUE(drawn("stayed a while"));
    // Each game master control is absent from the player's window.
    for (const char *control : {"Stay awhile", "Move Speed: ", "End", "Kill", "Add", "Remove"})
        EXPECT_FALSE(drawn(control)) << control;
    // No delete crosses where the rows begin (the window's own cross sits at its right).
    const ScrollWindow &w = state.view.sessionManagerWindow;
    u32 crossStrokes = 0;
    for (const ScriptDrawCall &c : scriptDrawCalls())
        if (c.kind == SCRIPT_DRAW_LINE && c.thickness == 3 && std::fabs(c.points[0].x - (w.x + 8)) < 0.5f &&
            c.points[0].y > w.y + 40)
            crossStrokes++;
    EXPECT_EQ(crossStrokes, 0u);
    // A retime by the game master reaches the player's log.
    Thing moved = *thingGet(state.things, ThingRef{1000, 1});
    // Five hours later moves the 10am stay to 3pm. The test receives it as a server upsert.
    moved.time += 5 * HOUR;
    moved.description = StringChunkList{};
    receiveThing(moved);
    frames(2);
    EXPECT_TRUE(drawn("Mar 14, 3pm"));
    // The times are not buttons: a click on one opens no editor.
    clickAt(textAt("Mar 14, 3pm"));
    EXPECT_FALSE(state.view.editTimeWindow.open);
    EXPECT_TRUE(commands().empty());
}

// ---------------------------------------------------------------------------------------------
// The time editor

TEST_F(SessionsTest, SixPixelsOfTheTimeLineAreAnHourAndTheMarkerPutsTheFirstTimeBack) {
    openWorld(GM);
    runSession({addCharacter(900, PLAYER, "Tenser", town)});
    ThingRef event = addEvent(1000, SESSION_EVENT_TYPE_TRAVELLED, MARCH_14 + 10 * HOUR, dungeon, "moved");
    openManager();
    Vector2 row = textAt("Mar 14, 10am");
    Vector2 line = pressTimeLine("Mar 14, 10am");
    const ScrollWindow &w = state.view.editTimeWindow;
    // Right under the row it retimes, which stays in sight.
    EXPECT_GT(w.y, row.y + 10);
    EXPECT_LT(w.y, row.y + SESSION_EVENT_ROW_HEIGHT + 10);
    f32 lineX = line.x, lineY = line.y;
    // Three pixels is half an hour, so the preview shows 10:30am.
    scriptSetMouse(lineX + 3, lineY);
    frames(2);
    EXPECT_TRUE(drawn("Mar 14, 10:30am")) << "the editor shows the time it will set, to the minute";
    // Six pixels is a whole hour, and the release commits 11am.
    scriptSetMouse(lineX + 6, lineY);
    frames(2);
    EXPECT_TRUE(commands().empty()) << "nothing goes out while the line is dragged";
    scriptSetLeftButton(false);
    frames(2);
    WireCommand retimed = only();
    EXPECT_EQ(retimed.kind, (u32)COMMAND_TYPE_UPDATE_THING);
    EXPECT_TRUE(thingRefsEq(retimed.thing.ref, event));
    EXPECT_EQ(retimed.thing.time, MARCH_14 + 11 * HOUR);
    EXPECT_TRUE(drawn("Mar 14, 11am"));

    // The marker sits across the middle of the line.
    click(w.x + 16 + (w.width - 32) / 2 + 2, lineY);
    frames(1);
    WireCommand reset = only();
    EXPECT_EQ(reset.thing.time, MARCH_14 + 10 * HOUR);
    EXPECT_TRUE(drawn("Mar 14, 10am"));
}

TEST_F(SessionsTest, TheGameMasterMovesTheSessionsStartWithTheTimeEditorAndPlayersReadIt) {
    for (ThingRef account : {GM, PLAYER}) {
        SCOPED_TRACE(account.id);
        SetUp();
        openWorld(account);
        runSession({addCharacter(900, PLAYER, "Tenser", town)});
        openManager();
        // The start shows as "since" followed by the time for both accounts.
        EXPECT_TRUE(drawn("since"));
        if (account.id == PLAYER.id) {
            clickAt(textAt("Mar 14, 12am"));
            frames(1);
            EXPECT_FALSE(state.view.editTimeWindow.open) << "a player's start is plain text";
            continue;
        }
        Vector2 line = pressTimeLine("Mar 14, 12am");
        // Twelve pixels is two hours, so the start moves from 12am to 2am.
        scriptSetMouse(line.x + 12, line.y);
        frames(2);
        EXPECT_TRUE(commands().empty()) << "nothing goes out while the line is dragged";
        scriptSetLeftButton(false);
        frames(2);
        WireCommand moved = only();
        EXPECT_EQ(moved.kind, (u32)COMMAND_TYPE_UPDATE_THING);
        EXPECT_TRUE(thingRefsEq(moved.thing.ref, SESSION));
        EXPECT_EQ(moved.thing.startedAt, MARCH_14 + 2 * HOUR);
        EXPECT_TRUE(drawn("Mar 14, 2am"));
    }
}

TEST_F(SessionsTest, AQuickDragThatLetsGoInTheFrameItMovesSetsWhereThePointerLetGo) {
    openWorld(GM);
    runSession({addCharacter(900, PLAYER, "Tenser", town)});
    ThingRef event = addEvent(1000, SESSION_EVENT_TYPE_TRAVELLED, MARCH_14 + 10 * HOUR, dungeon, "moved");
    openManager();
    Vector2 line = pressTimeLine("Mar 14, 10am");
    f32 lineX = line.x, lineY = line.y;
    // Off the line and let go, all before the next frame.
    scriptSetMouse(lineX + 12, lineY + 40);
    scriptSetLeftButton(false);
    frames(2);
    WireCommand retimed = only();
    EXPECT_TRUE(thingRefsEq(retimed.thing.ref, event));
    EXPECT_EQ(retimed.thing.time, MARCH_14 + 12 * HOUR);
}

// ---------------------------------------------------------------------------------------------
// The log's order

TEST_F(SessionsTest, TheLogIsInTimeOrderWhateverOrderItsEventsAreLinkedIn) {
    struct Case {
        const char *name;
        std::vector<u32> hours; // of the events, in the order their links are made
    };
    // The cases cover links made in rising, falling, shuffled and nearly sorted order, plus a tie
    // at 2 hours.
    for (const Case &k : {Case{"rising", {1, 2, 3, 4, 5}}, Case{"falling", {5, 4, 3, 2, 1}},
                          Case{"shuffled", {3, 1, 5, 2, 4}}, Case{"rising but the last", {1, 2, 4, 5, 3}},
                          Case{"with a tie", {1, 2, 2, 4, 3}}}) {
        SCOPED_TRACE(k.name);
        SetUp();
        openWorld(GM);
        runSession({addCharacter(900, PLAYER, "Tenser", town)});
        for (u32 i = 0; i < k.hours.size(); i++)
            addEvent(1000 + i, SESSION_EVENT_TYPE_STAYED, MARCH_14 + k.hours[i] * HOUR, town, "stayed");
        openManager();
        std::vector<u32> sorted = k.hours;
        std::sort(sorted.begin(), sorted.end());
        for (u32 i = 0; i < sorted.size(); i++)
            EXPECT_EQ(state.view.sessionEvents[i].time, MARCH_14 + sorted[i] * HOUR) << i;
        // The entry after the last event has time zero, which marks the end of the list.
        EXPECT_EQ(state.view.sessionEvents[sorted.size()].time, 0u);
    }
}

// ---------------------------------------------------------------------------------------------
// Limits

TEST_F(SessionsTest, TheLogHoldsAtMost256EventsAndThePartyEightAndOnlyVisibleRowsAreMade) {
    openWorld(GM);
    // Ten characters are made and linked, which is more than the party can hold.
    for (u32 i = 0; i < 10; i++) {
        char name[16];
        snprintf(name, sizeof(name), "Hero %u", i);
        addCharacter(900 + i, PLAYER, name, town);
    }
    Thing s = sessionThing(SESSION_STATE_STARTED);
    thingAdd(state.things, &s);
    for (u32 i = 0; i < 10; i++)
        addLink(LINK_TYPE_PERSON_IN_SESSION, ThingRef{900 + i, 1}, SESSION);
    // 300 events, each one hour after the previous, which is more than the log holds.
    for (u32 i = 0; i < 300; i++)
        addEvent(2000 + i, SESSION_EVENT_TYPE_STAYED, MARCH_14 + (i + 1) * HOUR, town, "stayed a while");
    openManager();
    u32 members = 0;
    for (ThingRef m : state.view.partyMembers)
        members += !thingRefsEq(m, NULL_THING_REF);
    // Every slot of the party fills, but no more than PARTY_MEMBERS_MAX members.
    EXPECT_EQ(members, PARTY_MEMBERS_MAX);
    u32 events = 0;
    for (const SessionEventEntry &e : state.view.sessionEvents)
        events += e.time != 0;
    EXPECT_EQ(events, SESSION_EVENTS_MAX);
    // The sorted log keeps the first 256 it found, in time order.
    for (u32 i = 1; i < SESSION_EVENTS_MAX; i++)
        EXPECT_LE(state.view.sessionEvents[i - 1].time, state.view.sessionEvents[i].time);
    u32 rows = 0;
    for (const ScriptDrawCall &c : scriptDrawCalls())
        rows += c.kind == SCRIPT_DRAW_TEXT && c.text == "stayed a while";
    // Only rows in view are made: at least one and fewer than 20, out of 256.
    EXPECT_GT(rows, 0u);
    EXPECT_LT(rows, 20u);
    // The frame must stay within the GUI's node budget even with a full log.
    EXPECT_LT(_gui_state.nodeCount, GUI_MAX_NODES);
    // Scrolled to the end, the last rows show and the frame still holds.
    state.view.sessionManagerWindow.scrollOffset = SESSION_EVENT_ROW_HEIGHT * 250;
    frames(2);
    EXPECT_TRUE(drawn("Stay awhile"));
}

} // namespace

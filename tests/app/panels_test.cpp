// The panels over the map driven through whole frames: the button row, joining a world, new
// places, the Personae panel, character creation, a full frame's node budget and a change of
// account on one client.
#include "map_fixture.h"

#include "app/panels.h"

namespace {

// An account that is neither the game master nor the player; it sends the join requests and sees
// the world from outside.
const ThingRef OUTSIDER = {42, 1};

class PanelsTest : public MapScreenTest {
  protected:
    // The settlement type goes into the place's state field; the default position of (100, 100) is
    // what the creation test later reads back as the character's worldPos.x.
    ThingRef addPlace(u32 id, u32 settlement, const char *name, Vec2 pos = Vec2{100, 100}) {
        Thing t = worldThing(ThingRef{id, 1}, THING_TYPE_POINT_OF_INTEREST, adventure, settlement, name);
        t.worldPos = pos;
        return thingAdd(state.things, &t);
    }
    // The character has no parent; its owner decides whose it is, since a player is shown only
    // their own characters, and characterState is stored in its state field.
    ThingRef addCharacter(u32 id, ThingRef owner, u32 characterState, const char *name) {
        Thing t = worldThing(ThingRef{id, 1}, THING_TYPE_CHARACTER, NULL_THING_REF, characterState, name);
        t.owner = owner;
        return thingAdd(state.things, &t);
    }
    // An account carries only a type, a ref and a name; the join-request row is written from that
    // name, as in "- Bob wishes to play".
    void addAccount(ThingRef ref, const char *name) {
        Thing t = {};
        t.type = THING_TYPE_ACCOUNT;
        t.ref = ref;
        t.name = allocStringChunkList(&state.chunkPool, stringFromCString(name));
        thingAdd(state.things, &t);
    }
    // A wants-to-join link from the account to WORLD; its LinkRef is what Accept sends back, so
    // the id passed here is the one the test expects in the command.
    LinkRef addRequest(u32 id, ThingRef from) {
        Link l = {};
        l.type = LINK_TYPE_ACCOUNT_WANTS_TO_JOIN_WORLD;
        l.ref = LinkRef{id, 1};
        l.from = from;
        l.to = WORLD;
        return linkAdd(state.links, &l);
    }
    bool drawn(const char *text) { return textCall(text) != nullptr; }
    // Gives -1 when the text was not drawn, so a position compared against a missing label fails
    // the expectation instead of dereferencing null.
    f32 xOf(const char *text) {
        const ScriptDrawCall *c = textCall(text);
        return c ? c->points[0].x : -1;
    }
};

// ---------------------------------------------------------------------------------------------
// The button row

TEST_F(PanelsTest, TheEnvelopeShowsOnlyWithRequestsAndShiftsTheRowBy50) {
    open(GM);
    buildNest();
    show(MAP_LEVEL_CAMPAIGN);
    // Two frames so the row is laid out before its first x is taken.
    frames(2);
    f32 without = xOf("Personae");
    // Reads out whatever opening the world sent, so the commands() call further down holds only
    // the Accept.
    sent();
    addAccount(OUTSIDER, "Bob");
    addRequest(70, OUTSIDER);
    frames(1);
    // With a request present the envelope is drawn in the row, and every button after it moves
    // right by 50.
    EXPECT_EQ(xOf("Personae"), without + 50);
    // The envelope toggles the requests; accepting sends the request's own link.
    const ScriptDrawCall *seal = nullptr;
    // The seal is the only circle of radius 4; if more were drawn, the last one found is clicked.
    for (const ScriptDrawCall &c : scriptDrawCalls())
        if (c.kind == SCRIPT_DRAW_CIRCLE && c.radius == 4) seal = &c;
    ASSERT_TRUE(seal);
    click(seal->points[0].x, seal->points[0].y);
    frames(1);
    ASSERT_TRUE(drawn("- Bob wishes to play"));
    ScrollWindow *w = &state.view.joinRequestsWindow;
    (void)w;
    clickText("Accept");
    std::vector<WireCommand> c = commands();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].kind, (u32)COMMAND_TYPE_ACCEPT_REQUEST);
    // The accept names the request by its own link, id 70, and nothing else.
    EXPECT_TRUE(linkRefsEq(c[0].linkRef, LinkRef{70, 1}));
    // The row stays until the server drops the link; then the envelope and the window go.
    frames(1);
    EXPECT_TRUE(drawn("- Bob wishes to play"));
    // Dropping the link here is what the server's removal does to the table; the envelope and
    // window must follow from that alone.
    linkRemove(state.links, LinkRef{70, 1});
    frames(2);
    EXPECT_FALSE(drawn("- Bob wishes to play"));
    // The window closes by itself once no request is left, and the row shifts back to the first x.
    EXPECT_FALSE(state.view.joinRequestsWindow.open);
    EXPECT_EQ(xOf("Personae"), without);
}

TEST_F(PanelsTest, AddIsOfferedOnlyAtTheAdventureLevelAndOnlyToTheGameMaster) {
    struct Case {
        ThingRef account;
        u32 level;
        bool offered;
    };
    // Only the game master at the adventure level gets Add; the player case checks that the level
    // alone is not enough.
    for (Case k : {Case{GM, MAP_LEVEL_WORLD, false}, Case{GM, MAP_LEVEL_CAMPAIGN, false},
                   Case{GM, MAP_LEVEL_DOMAIN, false}, Case{GM, MAP_LEVEL_ADVENTURE, true},
                   Case{PLAYER, MAP_LEVEL_ADVENTURE, false}}) {
        // The level names the failing case in the output.
        SCOPED_TRACE(k.level);
        // Each case starts from a freshly set-up fixture, so a world opened by the previous case
        // cannot leak into the next.
        SetUp();
        open(k.account);
        buildNest();
        // The character belongs to PLAYER so the player case sees the map and not the welcome
        // scroll, which would hide the row.
        addCharacter(900, PLAYER, CHARACTER_STATE_IDLE, "Tenser");
        show(k.level);
        frames(2);
        EXPECT_EQ(drawn("Add"), k.offered);
        EXPECT_TRUE(drawn("Back"));
        EXPECT_TRUE(drawn("Places"));
        // A player with a character finds Session too: the world's past sessions are theirs to read.
        EXPECT_TRUE(drawn("Session"));
    }
}

TEST_F(PanelsTest, APlayerWithoutACharacterHasNoPersonaeButtonButOneWithACharacterHas) {
    open(PLAYER);
    buildNest();
    show(MAP_LEVEL_CAMPAIGN);
    // Owned by the game master, so for the player it does not count as having a character.
    addCharacter(900, GM, CHARACTER_STATE_IDLE, "Robilar"); // not theirs
    frames(2);
    EXPECT_TRUE(drawn("Welcome, new player."));
    EXPECT_FALSE(drawn("Personae"));
    // Even a pending character is enough to leave the welcome scroll and get Personae.
    addCharacter(901, PLAYER, CHARACTER_STATE_PENDING, "Tenser");
    frames(2);
    EXPECT_FALSE(drawn("Welcome, new player."));
    EXPECT_TRUE(drawn("Personae"));
}

TEST_F(PanelsTest, BackLeavesForTheWorldListWithTheViewCleared) {
    open(GM);
    buildNest();
    show(MAP_LEVEL_ADVENTURE);
    // Opened first so the test can check that Back closes it along with leaving.
    state.view.personaePanel.open = 1;
    frames(2);
    clickText("Back");
    EXPECT_EQ(state.screen, SCREEN_LIST_WORLDS);
    EXPECT_FALSE(state.view.personaePanel.open);
}

// ---------------------------------------------------------------------------------------------
// Joining

TEST_F(PanelsTest, AnOutsiderAsksToJoinAndTheNoticeWaitsForTheServer) {
    open(OUTSIDER);
    // Not being in the world is what turns the map into the outsider's notice.
    state.view.inWorld = 0;
    frames(2);
    EXPECT_TRUE(drawn("You are not in this world."));
    ASSERT_TRUE(drawn("Request to Join"));
    EXPECT_FALSE(drawn("Personae"));
    clickText("Request to Join");
    std::vector<WireCommand> c = commands();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].kind, (u32)COMMAND_TYPE_JOIN_WORLD);
    EXPECT_TRUE(thingRefsEq(c[0].ref, WORLD));
    // Nothing changes until the server acknowledges.
    frames(1);
    EXPECT_TRUE(drawn("Request to Join"));
    // Only the acknowledgement swaps the button for the pending notice; the click alone changes
    // nothing drawn.
    ack(COMMAND_TYPE_JOIN_WORLD);
    frames(1);
    EXPECT_FALSE(drawn("Request to Join"));
    EXPECT_TRUE(drawn("Your request is pending..."));
}

// ---------------------------------------------------------------------------------------------
// New places

TEST_F(PanelsTest, APlaceIsAddedByClickNameTabAndTypeAndCancelHidesTheTypeWindow) {
    open(GM);
    buildNest();
    show(MAP_LEVEL_ADVENTURE);
    frames(2);
    clickText("Add");
    ASSERT_TRUE(state.view.addingPointOfInterest);
    frames(1);
    EXPECT_TRUE(drawn("Cancel"));
    // The click on a hex fixes the spot and brings up the name field.
    clickHex(Xyz{1, -1, 0});
    frames(1);
    ASSERT_TRUE(drawn("Name:"));
    // A zero position means no spot is pending, which is what Cancel must restore.
    Vec2 spot = state.view.pendingPoiPosition;
    EXPECT_FALSE(spot.x == 0 && spot.y == 0);

    // Cancel clears the adding flag and the spot together, and the type window goes with them.
    clickText("Cancel");
    frames(1);
    EXPECT_FALSE(drawn("Point of Interest Type:"));
    EXPECT_TRUE(drawn("Add"));
    EXPECT_FALSE(state.view.addingPointOfInterest);
    EXPECT_TRUE(state.view.pendingPoiPosition.x == 0 && state.view.pendingPoiPosition.y == 0);

    clickText("Add");
    frames(1);
    clickHex(Xyz{1, -1, 0});
    frames(1);
    // The click on Cancel took the focus from the field: a click gives it back.
    const ScriptDrawCall *label = textCall("Name:");
    ASSERT_TRUE(label);
    // A point 150 to the right of and 10 below the label lies inside the entry, which takes the
    // focus again.
    click(label->points[0].x + 150, label->points[0].y + 10);
    type("b");
    // A one-byte name is not enough to go on.
    EXPECT_FALSE(drawn("(TAB to accept)"));
    type("ree");
    EXPECT_TRUE(drawn("(TAB to accept)"));
    tapKey(KEY_TAB);
    ASSERT_TRUE(drawn("Town"));
    // Accepting the name sends nothing; the place goes out only once its type is chosen.
    EXPECT_TRUE(commands().empty());
    clickText("Hamlet");
    std::vector<WireCommand> c = commands();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].kind, (u32)COMMAND_TYPE_CREATE_THING);
    const Thing &t = c[0].thing;
    EXPECT_EQ(t.type, THING_TYPE_POINT_OF_INTEREST);
    // The chosen type travels in the thing's state field, with parent, world and owner filled from
    // the view.
    EXPECT_EQ(t.state, (u32)SETTLEMENT_TYPE_HAMLET);
    EXPECT_TRUE(thingRefsEq(t.parent, adventure));
    EXPECT_TRUE(thingRefsEq(t.world, WORLD));
    EXPECT_TRUE(thingRefsEq(t.owner, GM));
    EXPECT_EQ(text(t.name), "bree");
    EXPECT_FALSE(state.view.addingPointOfInterest);
    // The name is emptied after sending, so the next place starts blank.
    EXPECT_EQ(state.view.newPoiName.text.length, 0u);
}

// ---------------------------------------------------------------------------------------------
// Personae

TEST_F(PanelsTest, GrantAndBanishSendOnlyTheReferenceAndTheState) {
    open(GM);
    buildNest();
    show(MAP_LEVEL_CAMPAIGN);
    addCharacter(900, PLAYER, CHARACTER_STATE_PENDING, "Ten");
    addCharacter(901, PLAYER, CHARACTER_STATE_IDLE, "Oti");
    state.view.personaePanel.open = 1;
    frames(2);
    // Rows read as the quoted name, a dash and the state's text.
    EXPECT_TRUE(drawn("\"Ten\" - Pending"));
    EXPECT_TRUE(drawn("\"Oti\" - Idle"));
    struct Case {
        const char *button;
        u32 state;
    };
    // Both buttons act on "Ten" because its row still shows Pending, the local state being left
    // for the server to change.
    for (Case k : {Case{"Grant", CHARACTER_STATE_IDLE}, Case{"Banish", CHARACTER_STATE_REJECTED}}) {
        clickText(k.button);
        std::vector<WireCommand> c = commands();
        ASSERT_EQ(c.size(), 1u) << k.button;
        // Compared byte for byte with a zeroed Thing holding only ref and state, so any other
        // field set, including the name, fails.
        Thing expected = {};
        expected.ref = ThingRef{900, 1};
        expected.state = k.state;
        EXPECT_EQ(memcmp(&c[0].thing, &expected, sizeof(Thing)), 0) << k.button;
    }
    // The row keeps its state until the server's upsert.
    EXPECT_TRUE(drawn("\"Ten\" - Pending"));
    // A player sees no Grant, and only their own characters.
    state.accountId = PLAYER;
    frames(2);
    EXPECT_FALSE(drawn("Grant"));
}

TEST_F(PanelsTest, PersonaeScrollsByWholeRowsAndStopsAtTheTop) {
    open(GM);
    buildNest();
    show(MAP_LEVEL_CAMPAIGN);
    // Twelve rows named a to l, more than the panel shows at once.
    for (u32 i = 0; i < 12; i++)
        addCharacter(900 + i, PLAYER, CHARACTER_STATE_IDLE, std::string(1, (char)('a' + i)).c_str());
    state.view.personaePanel.open = 1;
    frames(2);
    const ScriptDrawCall *first = textCall("\"a\" - Idle");
    ASSERT_TRUE(first);
    f32 firstY = first->points[0].y;
    // An offset of 80 for two rows makes each row 40 high, so "c" lands on the y where "a" was.
    wheelAt(Vector2{first->points[0].x, firstY}, 0.2f); // two rows down
    // The wheel is reset so the next frame does not scroll a second time.
    scriptSetWheel(0, 0);
    frames(1);
    EXPECT_EQ(state.view.personaePanel.scrollOffset, 80);
    EXPECT_FALSE(drawn("\"a\" - Idle"));
    ASSERT_TRUE(drawn("\"c\" - Idle"));
    EXPECT_EQ(textCall("\"c\" - Idle")->points[0].y, firstY);
    // Far down: an empty panel; back up: never above the top.
    for (int i = 0; i < 8; i++) {
        scriptSetWheel(0, 1); // a turn lasts one frame
        frames(1);
    }
    frames(1);
    EXPECT_FALSE(drawn("\"l\" - Idle"));
    // Thirty turns up are many more than the eight taken down, so the offset must be held at 0
    // rather than going negative.
    for (int i = 0; i < 30; i++) {
        scriptSetWheel(0, -1);
        frames(1);
    }
    frames(1);
    EXPECT_EQ(state.view.personaePanel.scrollOffset, 0);
    EXPECT_TRUE(drawn("\"a\" - Idle"));
}

TEST_F(PanelsTest, SheetSlotsFlipTheCharactersSlotOrTakeTheFirstFree) {
    // A fresh view with no frames drawn: the sheets are toggled by calling the function directly.
    state.view = WorldView{};
    ThingRef a = {900, 1}, b = {901, 1};
    personaeToggleSheet(a);
    EXPECT_TRUE(thingRefsEq(state.view.characterSheets[0].character, a));
    EXPECT_TRUE(state.view.characterSheets[0].window.open);
    personaeToggleSheet(a); // its sheet closes
    EXPECT_FALSE(state.view.characterSheets[0].window.open);
    personaeToggleSheet(b);
    EXPECT_TRUE(thingRefsEq(state.view.characterSheets[1].character, b));
    // A slot freed by its cross (character cleared) is taken first, so b can be open twice.
    state.view.characterSheets[0] = CharacterSheetSlot{};
    personaeToggleSheet(b);
    EXPECT_TRUE(thingRefsEq(state.view.characterSheets[0].character, b));
    EXPECT_TRUE(state.view.characterSheets[1].window.open);
    // With all eight holding others, nothing happens.
    for (u32 i = 0; i < CHARACTER_SHEET_SLOTS; i++)
        state.view.characterSheets[i] = CharacterSheetSlot{{}, ThingRef{1000 + i, 1}, 0, 0, {}, {}};
    personaeToggleSheet(a);
    for (const CharacterSheetSlot &s : state.view.characterSheets)
        EXPECT_FALSE(thingRefsEq(s.character, a));
}

TEST_F(PanelsTest, ChoosingAPartyMemberTakesOnlyIdleCharactersOnce) {
    open(GM);
    buildNest();
    show(MAP_LEVEL_CAMPAIGN);
    // Each name is the first letter of its state; only the last, "i", is idle.
    const char *names[] = {"p", "r", "a", "b", "d", "i"};
    u32 states[] = {CHARACTER_STATE_PENDING, CHARACTER_STATE_REJECTED, CHARACTER_STATE_ACTIVE,
                    CHARACTER_STATE_BUSY,    CHARACTER_STATE_DEAD,     CHARACTER_STATE_IDLE};
    for (u32 i = 0; i < 6; i++)
        addCharacter(900 + i, PLAYER, states[i], names[i]);
    WorldView *v = &state.view;
    v->personaePanel.open = 1;
    frames(1);
    // Set after the first frame so every one of the six rows is drawn inside the panel and can be
    // clicked.
    v->personaePanel.height = 700; // every row in sight
    v->choosingPartyMember = 1;
    frames(2);
    EXPECT_TRUE(drawn("(choose one)"));
    // The five non-idle rows in turn: each click must leave the choice open and take no member.
    for (u32 i = 0; i < 5; i++) {
        std::string row = "\"" + std::string(names[i]) + "\" - " + CHARACTER_STATE_STRINGS[states[i]];
        clickText(row.c_str());
        EXPECT_TRUE(v->choosingPartyMember) << row;
        EXPECT_TRUE(thingRefsEq(v->partyMembers[0], NULL_THING_REF)) << row;
        // Nor did the click open a sheet.
        EXPECT_TRUE(thingRefsEq(v->characterSheets[0].character, NULL_THING_REF)) << row;
    }
    clickText("\"i\" - Idle");
    EXPECT_TRUE(thingRefsEq(v->partyMembers[0], ThingRef{905, 1}));
    EXPECT_FALSE(v->choosingPartyMember);
    // A successful choice ends choosing and closes the panel.
    EXPECT_FALSE(v->personaePanel.open);
    // Already a member: a second choice changes nothing.
    Thing *idle = thingGet(state.things, ThingRef{905, 1});
    v->choosingPartyMember = 1;
    // Choosing a character already in the party returns false and leaves the next slot empty.
    EXPECT_FALSE(personaeChoosePartyMember(idle));
    EXPECT_TRUE(thingRefsEq(v->partyMembers[1], NULL_THING_REF));
}

// ---------------------------------------------------------------------------------------------
// Character creation

class CreationTest : public PanelsTest {
  protected:
    // A player with no character at the campaign level, with a town, an "Other" place and a
    // nameless village to start from.
    void SetUp() override {
        PanelsTest::SetUp();
        open(PLAYER);
        buildNest();
        show(MAP_LEVEL_CAMPAIGN);
        addPlace(800, SETTLEMENT_TYPE_TOWN, "Hommlet");
        addPlace(801, SETTLEMENT_TYPE_OTHER, "Moathouse");
        addPlace(802, SETTLEMENT_TYPE_VILLAGE, "");
        frames(2);
    }
    // Relies on the name field holding the focus at first and Tab moving it on to the description.
    void nameAndDescribe() {
        type("tenser");
        tapKey(KEY_TAB);
        type("wizard");
        tapKey(KEY_TAB);
    }
};

TEST_F(CreationTest, TheWelcomeScrollReplacesTheWorldOnlyForAPlayerWithoutACharacter) {
    EXPECT_TRUE(drawn("Welcome, new player."));
    EXPECT_FALSE(drawn("Back"));
    // Neither the zoom panel nor the button row is drawn behind the scroll.
    EXPECT_FALSE(drawn("Current Zoom Level") || drawn("Places"));
    // No close button: the welcome scroll cannot be left.
    for (const ScriptDrawCall &c : scriptDrawCalls())
        EXPECT_FALSE(c.kind == SCRIPT_DRAW_LINE && c.color.r == 140 && c.color.g == 34);
    // For the game master the same view shows the map and the row again.
    state.accountId = GM;
    frames(1);
    EXPECT_FALSE(drawn("Welcome, new player."));
    EXPECT_TRUE(drawn("Back"));
}

TEST_F(CreationTest, StepsAdvanceOnLeavingAFieldAndFallBackWhenOneIsEmptied) {
    // Tab on an empty name leaves the step at 0 and also takes the focus from the field.
    tapKey(KEY_TAB); // an empty name goes nowhere
    EXPECT_EQ(state.view.newCharacterStep, 0u);
    EXPECT_FALSE(drawn("Description:"));
    // Tab left the field: a click brings the focus back.
    click(xOf("Name:") + 150, textCall("Name:")->points[0].y + 10);
    type("tenser");
    EXPECT_TRUE(drawn("(TAB to accept)"));
    tapKey(KEY_TAB);
    EXPECT_EQ(state.view.newCharacterStep, 1u);
    EXPECT_TRUE(drawn("Description:"));
    EXPECT_FALSE(drawn("Choose your starting location:"));
    type("wizard");
    tapKey(KEY_TAB);
    EXPECT_EQ(state.view.newCharacterStep, 2u);
    // A player is not offered the "Other" place; a nameless place is still listed.
    EXPECT_TRUE(drawn("Hommlet"));
    EXPECT_FALSE(drawn("Moathouse"));
    EXPECT_TRUE(drawn("Village"));
    // Emptying the name hides the description and the list.
    const ScriptDrawCall *name = textCall("tenser");
    ASSERT_TRUE(name);
    // Clicks inside the drawn name; eight backspaces remove all six letters, the extra two landing
    // on an empty field.
    click(name->points[0].x + 40, name->points[0].y + 4);
    for (int i = 0; i < 8; i++)
        tapKey(KEY_BACKSPACE);
    // An emptied name drops the step back to 0 at once, and nothing has been sent on the way.
    EXPECT_EQ(state.view.newCharacterStep, 0u);
    EXPECT_FALSE(drawn("Description:"));
    EXPECT_FALSE(drawn("Hommlet"));
    EXPECT_TRUE(commands().empty());
}

TEST_F(CreationTest, ThePickedPlaceSendsOneCharacterAndItsArrivalEndsTheFlow) {
    nameAndDescribe();
    // Reads out what was sent before, so commands() below holds only the new character.
    sent();
    clickText("Hommlet");
    std::vector<WireCommand> c = commands();
    ASSERT_EQ(c.size(), 1u);
    const Thing &t = c[0].thing;
    EXPECT_EQ(c[0].kind, (u32)COMMAND_TYPE_CREATE_THING);
    EXPECT_EQ(t.type, THING_TYPE_CHARACTER);
    // State and ref are left empty for the server to fill; the position comes from the picked
    // place, whose x is 100.
    EXPECT_EQ(t.state, (u32)CHARACTER_STATE_NULL);
    EXPECT_TRUE(thingRefsEq(t.parent, ThingRef{800, 1}));
    EXPECT_TRUE(thingRefsEq(t.world, WORLD));
    EXPECT_TRUE(thingRefsEq(t.owner, PLAYER));
    EXPECT_TRUE(thingRefsEq(t.ref, NULL_THING_REF));
    EXPECT_EQ(t.worldPos.x, 100);
    EXPECT_EQ(text(t.name), "tenser");
    EXPECT_EQ(text(t.description), "wizard");
    // Step 3 waits for the acknowledgement, which moves it to 4; a second click in between sends
    // nothing.
    EXPECT_EQ(state.view.newCharacterStep, 3u);
    // The welcome scroll stays until the character arrives, and sends nothing more.
    frames(1);
    EXPECT_TRUE(drawn("Welcome, new player."));
    clickText("Hommlet");
    EXPECT_TRUE(commands().empty());

    ack(COMMAND_TYPE_CREATE_THING);
    frames(1);
    EXPECT_EQ(state.view.newCharacterStep, 4u);
    ParsedServerMessage arrival{};
    arrival.kind = MESSAGE_TYPE_UPSERT_THING;
    arrival.thing.type = THING_TYPE_CHARACTER;
    arrival.thing.ref = ThingRef{950, 1};
    arrival.thing.world = WORLD;
    arrival.thing.owner = PLAYER;
    arrival.thing.state = CHARACTER_STATE_PENDING;
    arrival.thing.name = allocStringChunkList(&state.chunkPool, stringFromCString("tenser"));
    // While the scroll is open, as it is on the welcome path.
    state.view.newCharacterScroll.open = 1;
    receive(arrival);
    frames(2);
    EXPECT_FALSE(drawn("Welcome, new player."));
    EXPECT_TRUE(drawn("Back"));
    EXPECT_EQ(state.view.newCharacterName.text.length, 0u);
    EXPECT_EQ(state.view.newCharacterDescription.text.length, 0u);
    // The first byte is zeroed as well as the length, so the old text cannot be read from the
    // buffer.
    EXPECT_EQ(state.view.newCharacterDescription.text.data[0], 0);
}

TEST_F(CreationTest, BegetOpensAClosableScrollThatOffersOtherPlacesToTheGameMaster) {
    state.accountId = GM;
    // Closed first so Beget's own opening of the scroll is what is tested.
    state.view.newCharacterScroll.open = 0; // the welcome path had held it open
    state.view.personaePanel.open = 1;
    frames(2);
    clickText("Beget");
    frames(1);
    ASSERT_TRUE(drawn("Create a new character:"));
    nameAndDescribe();
    // Unlike the player, the game master is offered the "Other" place.
    EXPECT_TRUE(drawn("Moathouse"));
    // Its cross closes it, resets the step, and keeps the texts.
    ScrollWindow *scroll = &state.view.newCharacterScroll;
    // The cross sits 29 in from the scroll's right edge and 9 down; the click lands 10 inside it.
    click(scroll->x + scroll->width - 29 + 10, scroll->y + 9 + 10);
    EXPECT_FALSE(state.view.newCharacterScroll.open);
    EXPECT_EQ(state.view.newCharacterStep, 0u);
    // "wizard" keeps its six bytes after the cross closes the scroll.
    EXPECT_EQ(state.view.newCharacterDescription.text.length, 6u);
    // Beget again empties the name only.
    clickText("Beget");
    EXPECT_TRUE(state.view.newCharacterScroll.open);
    // Beget empties the name but leaves the description as it was.
    EXPECT_EQ(state.view.newCharacterName.text.length, 0u);
    EXPECT_EQ(state.view.newCharacterDescription.text.length, 6u);
}

// ---------------------------------------------------------------------------------------------
// Full lists

TEST_F(PanelsTest, FullListsWithEveryPanelOpenStayWithinTheNodesAndLaterWidgetsStillWork) {
    open(GM);
    buildNest();
    show(MAP_LEVEL_ADVENTURE);
    // Each list is filled to MAP_LIST_MAX: characters, places and join requests together.
    for (u32 i = 0; i < MAP_LIST_MAX; i++) {
        addCharacter(2000 + i, PLAYER, CHARACTER_STATE_PENDING, "S");
        addPlace(3000 + i, SETTLEMENT_TYPE_TOWN, "W", Vec2{(f32)i, 5});
        addRequest(100 + i, OUTSIDER);
    }
    addAccount(OUTSIDER, "Bob");
    WorldView *v = &state.view;
    v->personaePanel.open = 1;
    v->joinRequestsWindow.open = 1;
    v->placesPanel.open = 1;
    v->sessionManagerWindow.open = 1;
    v->newCharacterScroll.open = 1;
    v->newCharacterStep = NEW_CHARACTER_STEP_LOCATION;
    v->addingPointOfInterest = 1;
    v->pendingPoiPosition = Vec2{10, 10};
    frames(2);
    // The creation scroll needs a name and a description to stay at the location step.
    memcpy(v->newCharacterName.text.data, "x", 1);
    v->newCharacterName.text.length = 1;
    v->newCharacterName.active = 0;
    memcpy(v->newCharacterDescription.text.data, "y", 1);
    v->newCharacterDescription.text.length = 1;
    v->newCharacterDescription.active = 0;
    // Set again because the frames just drawn, with an empty name, may have moved the step back.
    v->newCharacterStep = NEW_CHARACTER_STEP_LOCATION;
    memcpy(v->newPoiName.text.data, "ab", 2);
    v->newPoiName.text.length = 2;
    v->newPoiName.active = 0;
    frames(2);
    EXPECT_TRUE(drawn("W"));
    EXPECT_TRUE(drawn("\"S\" - Pending"));
    EXPECT_TRUE(drawn("- Bob wishes to play"));
    EXPECT_TRUE(drawn("Hamlet")); // the place's type list
    // With every panel open and every list full, the frame's nodes stay under the GUI limit.
    EXPECT_LT(_gui_state.lastFrameNodeCount, GUI_MAX_NODES);

    // The join window's cross, made after the long lists, still closes it (moved clear of the
    // other windows first).
    ScrollWindow *w = &v->joinRequestsWindow;
    // Moved to the right edge of the 1024-wide window and down to y 300, so no other window lies
    // over its cross.
    w->x = 724;
    w->y = 300;
    w->width = 300;
    frames(1);
    click(w->x + w->width - 29 + 10, w->y + 9 + 10);
    EXPECT_FALSE(w->open);
    // And the zoom panel, drawn last, still zooms out.
    f32 px = 1024 - 150;
    click(px + 24, 88);
    EXPECT_TRUE(v->zooming);
    // The zoom-out click sets a zoom towards the world level.
    EXPECT_EQ(v->zoomTargetLevel, (u32)MAP_LEVEL_WORLD);
}

// ---------------------------------------------------------------------------------------------
// Another account on the same client

TEST_F(PanelsTest, AnotherAccountLoggingInFindsNothingOfThePreviousOne) {
    open(GM);
    buildNest();
    show(MAP_LEVEL_CAMPAIGN);
    Thing secret = {};
    secret.type = THING_TYPE_CHARACTER;
    secret.ref = ThingRef{900, 1};
    secret.world = WORLD;
    secret.owner = GM;
    secret.notes = allocStringChunkList(&state.chunkPool, stringFromCString("the ogre is the king's son"));
    // Kept so the chunk's bytes can be inspected after the tables are reset.
    StringChunk *notesChunk = secret.notes.first;
    thingAdd(state.things, &secret);
    addRequest(70, OUTSIDER);
    state.view.personaePanel.open = 1;
    frames(2);

    // The connection drops and someone else logs in on it.
    state.netClient.tcp.connections = 2;
    frames(1);
    // A different account id arriving over the new connection is what empties the client.
    receive(account(MESSAGE_TYPE_ACCOUNT_ID, PLAYER));
    frames(1);
    // Every slot in both tables is emptied, not just the ones this test filled.
    for (u32 i = 0; i < THING_TABLE_SLOTS; i++)
        ASSERT_EQ(thingByIndex(state.things, i)->type, THING_TYPE_NULL) << i;
    for (u32 i = 0; i < LINK_TABLE_SLOTS; i++)
        ASSERT_EQ(linkByIndex(state.links, i)->type, LINK_TYPE_NULL) << i;
    // The notes' bytes are wiped, not only handed back to the pool.
    for (u8 byte : notesChunk->bytes)
        ASSERT_EQ(byte, 0);
    EXPECT_FALSE(state.view.personaePanel.open);
    EXPECT_TRUE(thingRefsEq(state.currentWorld, NULL_THING_REF));
    EXPECT_EQ(state.screen, SCREEN_LIST_WORLDS);
    // No text on the list screen may still show the old world's name.
    for (const std::string &t : textsDrawn())
        EXPECT_EQ(t.find("Hexland"), std::string::npos) << t;

    // The same account logging in again keeps what it had.
    Thing w = world(WORLD.id, GM, "Hexland");
    thingAdd(state.things, &w);
    receive(account(MESSAGE_TYPE_ACCOUNT_ID, PLAYER));
    frames(1);
    EXPECT_EQ(thingGet(state.things, WORLD)->type, THING_TYPE_WORLD);
}

} // namespace

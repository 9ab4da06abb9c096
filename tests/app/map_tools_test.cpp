// The game master's map tools driven through whole frames: pan at every level, the brush stroke,
// and undo and redo answered by a stand-in server, including a change overwritten by someone else.
#include "map_fixture.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "app/map_tools.h"

// Found by the standard containers' comparisons, which look beside Xyz.
static bool operator==(Xyz a, Xyz b) {
    // Compares all three coordinates; the vector comparisons of coordinates in these tests, and
    // each comparison of a hexCoord with an Xyz literal, go through it.
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

namespace {

// Helpers that drive the map by scripted input, one frame at a time, and answer the commands the
// app sends so its replica moves on as the server's agreement would move it. The tests use the
// campaign, domain, adventure and detail refs of the base fixture and the refs serve hands out.
class MapToolsTest : public MapScreenTest {
  protected:
    // Reference id for the next created thing: the first create answered in a test becomes {5000,
    // 1}, which the overwrite test checks, and each later create takes the next id.
    u32 nextRef = 5000;

    // Answers the commands sent as the server would: a created thing gets the next reference, a
    // change comes back to everyone, a deleted thing is dropped. Returns what was sent.
    std::vector<WireCommand> serve() {
        // The commands are answered in the order commands() returns them, so new refs are handed
        // out in that order too.
        std::vector<WireCommand> sentNow = commands();
        for (WireCommand &c : sentNow) {
            ParsedServerMessage m{};
            if (c.kind == COMMAND_TYPE_DELETE_THING) {
                m.kind = MESSAGE_TYPE_DROP_THING;
                m.ref = c.ref;
            } else {
                m.kind = MESSAGE_TYPE_UPSERT_THING;
                // c is a reference into sentNow, so the ref given here is also in the returned
                // vector, and tests compare later deletes against these refs. Only creates get a
                // new ref; any other command's thing comes back as it was sent.
                if (c.kind == COMMAND_TYPE_CREATE_THING) c.thing.ref = ThingRef{nextRef++, 1};
                m.thing = c.thing;
            }
            receive(m);
        }
        // One frame after all answers, so the app runs once with every message in before the
        // caller checks the screen or the replica.
        frame();
        return sentNow;
    }

    // Someone else's change of a thing, as the server tells it.
    void othersUpsert(Thing t) {
        ParsedServerMessage m{};
        m.kind = MESSAGE_TYPE_UPSERT_THING;
        m.thing = t;
        m.thing.name = {};
        m.thing.description = {};
        m.thing.notes = {};
        receive(m);
        frame();
    }

    // Ctrl+Z undoes and Ctrl+Shift+Z redoes. The modifiers go down a frame before Z so they are
    // held when Z is first seen; Shift is released in both cases, which for undo lets go of a key
    // never pressed.
    void undoKeys(bool redo) {
        scriptPressKey(KEY_LEFT_CONTROL, 0);
        if (redo) scriptPressKey(KEY_LEFT_SHIFT, 0);
        frame();
        scriptPressKey(KEY_Z, 0);
        frame();
        scriptReleaseKey(KEY_Z);
        scriptReleaseKey(KEY_LEFT_SHIFT);
        scriptReleaseKey(KEY_LEFT_CONTROL);
        frame();
    }

    // Holds the left button from the first cell through the others and lets go.
    void stroke(std::vector<Xyz> cells) {
        // cells must hold at least one cell. The pointer reaches the first cell a frame before the
        // press so the press begins there, and each later cell gets its own frame so every hex
        // passed through is entered.
        scriptSetMouse(pixelOf(cells[0]).x, pixelOf(cells[0]).y);
        frame();
        scriptSetLeftButton(true);
        frame();
        for (size_t i = 1; i < cells.size(); i++) {
            scriptSetMouse(pixelOf(cells[i]).x, pixelOf(cells[i]).y);
            frame();
        }
        scriptSetLeftButton(false);
        // Two frames after letting go give the app time to act on the release before the caller
        // checks what was sent.
        frames(2);
    }

    // The Campaign level with the brush loaded with Civilization by one painted hex.
    void campaignBrush() {
        // Clicking the empty {-1, 0, 1} opens the picker and choosing Civilization paints it;
        // serve answers the one create, which also stays in the undo history, as the name-field
        // test's count of 1 shows.
        open(GM);
        buildNest();
        show(MAP_LEVEL_CAMPAIGN);
        frame();
        clickHex(Xyz{-1, 0, 1});
        clickText("Civilization");
        // A failed ASSERT in this void helper returns only from the helper, so the calling test
        // carries on after it.
        ASSERT_EQ(serve().size(), 1u);
    }

    // Pulls each command's hexCoord in order, so a stroke's commands can be compared as a list of
    // coordinates.
    static std::vector<Xyz> coords(const std::vector<WireCommand> &c) {
        std::vector<Xyz> out;
        for (const WireCommand &k : c)
            out.push_back(k.thing.hexCoord);
        return out;
    }
    // Finds a hex in the replica under the campaign at the given coordinates, or nullptr. The walk
    // starts from index 0 and stops when thingTableNextOfType returns 0. z is not compared: every
    // coordinate in this file has z = -x - y, so x and y pick one hex.
    const Thing *hexAt(Xyz at) {
        for (u32 i = thingTableNextOfType(state.things, THING_TYPE_HEX, 0); i;
             i = thingTableNextOfType(state.things, THING_TYPE_HEX, i)) {
            const Thing *t = thingByIndex(state.things, i);
            if (thingRefsEq(t->parent, campaign) && t->hexCoord.x == at.x && t->hexCoord.y == at.y) return t;
        }
        return nullptr;
    }
};

// Pans each level, World through Adventure, by right drag, middle drag, right arrow and up arrow,
// from zero each time. Drags move the map with the pointer; the right arrow held three frames
// moves it 36 left and the up arrow 36 down.
TEST_F(MapToolsTest, RightOrMiddleDragAndArrowKeysMoveTheMapAtEveryLevel) {
    open(GM);
    buildNest();
    struct Case {
        const char *how;
        i32 button; // -1: an arrow key instead
        i32 key;
        Vector2 drag;
        Vector2 moved; // where the map goes
    } cases[] = {
        {"right drag", MOUSE_BUTTON_RIGHT, 0, {60, -45}, {60, -45}},
        {"middle drag", MOUSE_BUTTON_MIDDLE, 0, {-30, 20}, {-30, 20}},
        {"right arrow", -1, KEY_RIGHT, {}, {-36, 0}},
        {"up arrow", -1, KEY_UP, {}, {0, 36}},
    };
    // Counts through the levels as numbers, so every value from MAP_LEVEL_WORLD to
    // MAP_LEVEL_ADVENTURE is taken as a level.
    for (u32 level = MAP_LEVEL_WORLD; level <= MAP_LEVEL_ADVENTURE; level++)
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << c.how << " at level " << level);
            show(level);
            // Resetting the tools zeroes the pans, so each case's expected pan is absolute rather
            // than added to the last case at the same level.
            state.view.tools = MapTools{};
            scriptSetMouse(300, 300);
            frame();
            if (c.button >= 0) {
                scriptSetButton(c.button, true);
                frame();
                // The drag passes a midpoint on its own frame, so the pan is taken over two moves;
                // the total must still equal the whole drag.
                scriptSetMouse(300 + c.drag.x / 2, 300 + c.drag.y / 2);
                frame();
                scriptSetMouse(300 + c.drag.x, 300 + c.drag.y);
                frame();
                scriptSetButton(c.button, false);
                frame();
            } else {
                scriptPressKey(c.key, 0);
                frames(3);
                scriptReleaseKey(c.key);
                frame();
            }
            // The map's centre moved by as much: the hex drawn there now is the centre one.
            frame();
            Vec2 pan = state.view.tools.pan[level];
            EXPECT_FLOAT_EQ(pan.x, c.moved.x);
            EXPECT_FLOAT_EQ(pan.y, c.moved.y);
            bool outlineThere = false;
            // A hex outline is matched by radius 50 and a first point at MIDDLE plus the pan; for
            // the right drag that is MIDDLE + (60, -45).
            for (const ScriptDrawCall &d : scriptDrawCalls())
                if (d.kind == SCRIPT_DRAW_POLY_LINES && d.radius == 50 &&
                    std::fabs(d.points[0].x - (MIDDLE.x + c.moved.x)) < 0.01f &&
                    std::fabs(d.points[0].y - (MIDDLE.y + c.moved.y)) < 0.01f)
                    outlineThere = true;
            EXPECT_TRUE(outlineThere) << "the centre hex is drawn where the map was moved to";
        }
    // No pan at any level sends anything.
    EXPECT_TRUE(sent().empty());
}

// pixelOf gives where a hex is drawn with no pan; the click adds the Campaign pan of (70, -40) and
// must still land on {0, 1, -1}, opening the picker for that empty hex. The Domain pan of (500,
// 500) shows each level keeps a pan of its own.
TEST_F(MapToolsTest, AClickLandsOnTheHexDrawnUnderItAfterAPan) {
    open(GM);
    buildNest();
    show(MAP_LEVEL_CAMPAIGN);
    state.view.tools.pan[MAP_LEVEL_CAMPAIGN] = Vec2{70, -40};
    state.view.tools.pan[MAP_LEVEL_DOMAIN] = Vec2{500, 500}; // another level's pan changes nothing here
    frame();
    Vector2 at = pixelOf(Xyz{0, 1, -1});
    click(at.x + 70, at.y - 40);
    EXPECT_TRUE(state.view.paintMode);
    EXPECT_TRUE(state.view.campaignSel == (Xyz{0, 1, -1}));
}

// campaignBrush leaves one change in the history; clicking the nest's domain hex, already painted,
// opens its editor rather than the picker. While the name field takes keys the left arrow pans
// nothing and Ctrl+Z undoes nothing, so the pan stays 0, nothing is sent and the count stays 1.
TEST_F(MapToolsTest, KeysTypedIntoTheHexNameNeitherPanNorUndo) {
    campaignBrush();
    clickHex(Xyz{1, 0, -1});
    ASSERT_TRUE(state.view.editMode);
    type("ab");
    scriptPressKey(KEY_LEFT, 0);
    frames(3);
    scriptReleaseKey(KEY_LEFT);
    undoKeys(false);
    EXPECT_FLOAT_EQ(state.view.tools.pan[MAP_LEVEL_CAMPAIGN].x, 0);
    EXPECT_TRUE(commands().empty());
    EXPECT_EQ(state.view.tools.undoCount, 1u);
}

TEST_F(MapToolsTest, ABrushStrokePaintsEachEmptyHexEnteredOnceWithOneCommandEach) {
    campaignBrush();
    // Through an empty hex, over the painted domain hex, back into the first one and on.
    stroke({Xyz{0, 1, -1}, Xyz{0, 0, 0}, Xyz{1, 0, -1}, Xyz{0, 0, 0}, Xyz{-1, 1, 0}});
    // Five cells give three creates: {0, 0, 0} is entered twice and painted once, and {1, 0, -1},
    // the nest's domain hex, is already painted and passed over. The creates come in the order the
    // hexes were entered.
    std::vector<WireCommand> c = serve();
    ASSERT_EQ(c.size(), 3u);
    EXPECT_TRUE((coords(c) == std::vector<Xyz>{Xyz{0, 1, -1}, Xyz{0, 0, 0}, Xyz{-1, 1, 0}}));
    for (const WireCommand &k : c) {
        EXPECT_EQ(k.kind, (u32)COMMAND_TYPE_CREATE_THING);
        EXPECT_EQ(k.thing.state, (u32)HABITATION_CIVILIZATION);
        EXPECT_EQ(k.thing.quantity, 36u * 1760);
        EXPECT_TRUE(thingRefsEq(k.thing.parent, campaign));
    }
    // After a stroke the release opens no picker, so neither its flag nor its Wilderness choice is
    // shown.
    EXPECT_FALSE(state.view.paintMode) << "letting go after a stroke opens no picker";
    EXPECT_FALSE(textCall("Wilderness")) << "the picker's other value";

    // A click without leaving the hex still asks for a value; a press that starts on a painted
    // hex paints nothing.
    clickHex(Xyz{1, -1, 0});
    EXPECT_TRUE(state.view.paintMode);
    EXPECT_TRUE(textCall("Civilization"));
    // The picker is shut by hand so the next stroke starts with none open.
    state.view.paintMode = 0;
    // The press lands on the painted domain hex; though the stroke then enters the empty {1, -1,
    // 0}, nothing is painted.
    stroke({Xyz{1, 0, -1}, Xyz{1, -1, 0}});
    EXPECT_TRUE(commands().empty());
}

TEST_F(MapToolsTest, TheEmptyHexUnderThePointerShowsTheBrushOnlyToTheGameMaster) {
    // The preview is looked for in the Civilization colour, compared on red, green and blue, with
    // any alpha above zero.
    Color civilization = mapColorFromRgba(INHABITATION_COLORS[HABITATION_CIVILIZATION]);
    // Runs the same scene for the game master and for a player, setting up and tearing down the
    // fixture around each pass. The brush is loaded as game master both times and only then is the
    // account switched, so only the account differs.
    for (bool gameMaster : {true, false}) {
        SCOPED_TRACE(gameMaster);
        SetUp();
        campaignBrush();
        if (!gameMaster) state.accountId = PLAYER;
        Vector2 at = pixelOf(Xyz{0, 1, -1});
        scriptSetMouse(at.x, at.y);
        frame();
        bool preview = false;
        // The preview is a filled polygon whose first point is the hovered hex's centre.
        for (const ScriptDrawCall &d : scriptDrawCalls())
            if (d.kind == SCRIPT_DRAW_POLY && std::fabs(d.points[0].x - at.x) < 0.01f &&
                std::fabs(d.points[0].y - at.y) < 0.01f && d.color.r == civilization.r &&
                d.color.g == civilization.g && d.color.b == civilization.b && d.color.a > 0)
                preview = true;
        EXPECT_EQ(preview, gameMaster);
        stroke({Xyz{0, 1, -1}, Xyz{0, 0, 0}});
        // Both cells are empty, so the game master's stroke sends two creates and the player's
        // none.
        EXPECT_EQ(commands().size(), gameMaster ? 2u : 0u);
        TearDown();
    }
    // A last SetUp leaves a fixture for the TearDown the framework runs after the body.
    SetUp();
}

// Brushes a row of three, undoes twice, redoes once, undoes again, then checks that a new stroke
// leaves nothing to redo.
TEST_F(MapToolsTest, UndoTwoAndRedoOneOfABrushedRowReachTheServerAsInverseCommands) {
    campaignBrush();
    stroke({Xyz{0, 1, -1}, Xyz{0, 0, 0}, Xyz{-1, 1, 0}});
    std::vector<WireCommand> painted = serve();
    ASSERT_EQ(painted.size(), 3u);

    // Each Ctrl+Z undoes one change, newest first: the stroke's third hex {-1, 1, 0}, then its
    // second {0, 0, 0}. The refs compared are those serve gave these creates.
    undoKeys(false);
    undoKeys(false);
    std::vector<WireCommand> undone = serve();
    ASSERT_EQ(undone.size(), 2u);
    EXPECT_EQ(undone[0].kind, (u32)COMMAND_TYPE_DELETE_THING);
    EXPECT_TRUE(thingRefsEq(undone[0].ref, painted[2].thing.ref)) << "the newest change goes first";
    EXPECT_TRUE(thingRefsEq(undone[1].ref, painted[1].thing.ref));
    // serve answered the deletes with drops, so the replica no longer holds {0, 0, 0} but still
    // holds the stroke's first hex.
    EXPECT_FALSE(hexAt(Xyz{0, 0, 0}));
    EXPECT_TRUE(hexAt(Xyz{0, 1, -1}));

    // Redo sends a create for {0, 0, 0} with the same habitation; serve gives it a new ref, not
    // the one it was deleted under.
    undoKeys(true);
    std::vector<WireCommand> redone = serve();
    ASSERT_EQ(redone.size(), 1u);
    EXPECT_EQ(redone[0].kind, (u32)COMMAND_TYPE_CREATE_THING);
    EXPECT_TRUE(redone[0].thing.hexCoord == (Xyz{0, 0, 0}));
    EXPECT_EQ(redone[0].thing.state, (u32)HABITATION_CIVILIZATION);
    ASSERT_TRUE(hexAt(Xyz{0, 0, 0}));

    // The hex brought back undoes again under its new reference; a new change forgets the redo.
    undoKeys(false);
    std::vector<WireCommand> again = serve();
    ASSERT_EQ(again.size(), 1u);
    // The delete names the ref the redo came back with, so the history follows the new ref.
    EXPECT_TRUE(thingRefsEq(again[0].ref, redone[0].thing.ref));
    // A new change after the undo; the redo that follows it sends nothing.
    stroke({Xyz{1, -1, 0}, Xyz{0, -1, 1}});
    serve();
    undoKeys(true);
    EXPECT_TRUE(commands().empty());
}

// The newer of two changes is changed or dropped by someone else, and undo must skip it with a
// notice rather than overwrite it, then still undo the older one.
TEST_F(MapToolsTest, AChangeOverwrittenByAnotherIsSkippedWithANoticeAndTheNextOneUndone) {
    open(GM);
    buildNest();
    show(MAP_LEVEL_ADVENTURE);
    frame();
    // Two changes of the game master's: a lake painted, then the detail hex's hill made a lake.
    clickHex(Xyz{0, 1, -1});
    clickText("Lake");
    // The new lake is the first create served in this test, so its ref is {5000, 1}.
    std::vector<WireCommand> lake = serve();
    ASSERT_EQ(lake.size(), 1u);
    // {1, -1, 0} is the detail hex at this level, so this change edits an existing thing rather
    // than creating one.
    clickHex(Xyz{1, -1, 0});
    clickText("Lake");
    ASSERT_EQ(serve().size(), 1u);

    struct Case {
        const char *what;
        bool deleted; // else changed again
    } cases[] = {{"changed", false}, {"gone", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.deleted) {
            ParsedServerMessage m{};
            m.kind = MESSAGE_TYPE_DROP_THING;
            m.ref = detail;
            receive(m);
            frame();
        } else {
            // othersUpsert answers as the server would for another account's edit, so the detail
            // hex no longer holds the state the game master's change left.
            Thing other = *thingGet(state.things, detail);
            other.state = DETAIL_FEATURE_HILL + 1;
            othersUpsert(other);
        }
        // Standard output is captured around the undo so the printed notice can be searched.
        testing::internal::CaptureStdout();
        undoKeys(false);
        std::string said = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(commands().empty()) << "never forced";
        EXPECT_NE(said.find("Skipped"), std::string::npos) << said;
        bool shown = false;
        for (const std::string &t : textsDrawn())
            shown = shown || t.rfind("Skipped", 0) == 0;
        EXPECT_TRUE(shown);
        // The gone case is last, and its detail hex is no longer in the replica, so the steps
        // below are not run for it.
        if (c.deleted) break;
        // Skipped changes leave the history: put the edit back for the next case.
        Thing lakeAgain = *thingGet(state.things, detail);
        lakeAgain.state = DETAIL_FEATURE_LAKE;
        othersUpsert(lakeAgain);
        // The game master sets it to Hill; this new change is the one the gone case finds dropped.
        clickHex(Xyz{1, -1, 0});
        clickText("Hill");
        ASSERT_EQ(serve().size(), 1u);
    }
    // The lake painted first is still the game master's and undoes.
    undoKeys(false);
    // commands() rather than serve(): only what was sent is checked, and the ref is the one serve
    // gave the lake.
    std::vector<WireCommand> c = commands();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].kind, (u32)COMMAND_TYPE_DELETE_THING);
    EXPECT_TRUE(thingRefsEq(c[0].ref, ThingRef{5000, 1}));
}

// Records 103 changes by hand and checks that undo and redo reach only the newest 100.
TEST_F(MapToolsTest, TheHistoryKeepsTheLatestHundredChanges) {
    open(GM);
    buildNest();
    show(MAP_LEVEL_ADVENTURE);
    frame();
    // 103 edits of the detail hex, state 0 to 103, the replica at the last.
    Thing t = *thingGet(state.things, detail);
    // Record i takes the state from i to i + 1, so the newest goes from 102 to 103.
    for (u32 i = 0; i < 103; i++) {
        Thing before = t, after = t;
        before.state = i;
        after.state = i + 1;
        mapToolsRecord(&before, &after);
    }
    // The replica is set to the state after the last change, so the first undo finds the thing as
    // that change left it.
    thingGet(state.things, detail)->state = 103;
    std::vector<u32> sentStates;
    // mapToolsUndo returns false once the history is empty; serve answers each undo so the replica
    // holds the state the next one starts from. The 100 undos send 102, 101 and on down to 3, so
    // the three oldest, 0 to 1, 1 to 2 and 2 to 3, made room.
    while (mapToolsUndo())
        for (const WireCommand &c : serve())
            sentStates.push_back(c.thing.state);
    ASSERT_EQ(sentStates.size(), 100u);
    EXPECT_EQ(sentStates.front(), 102u);
    EXPECT_EQ(sentStates.back(), 3u) << "the oldest changes made room";
    u32 redone = 0;
    while (mapToolsRedo())
        redone += (u32)serve().size();
    // Redo walks the same 100 back up and leaves the thing at 103.
    EXPECT_EQ(redone, 100u);
    EXPECT_EQ(thingGet(state.things, detail)->state, 103u);
}

// A player's recorded change is not kept, and a player's Ctrl+Z sends nothing even after a change
// recorded while the account was the game master's.
TEST_F(MapToolsTest, APlayersChangesAndKeysUndoNothing) {
    open(PLAYER);
    buildNest();
    show(MAP_LEVEL_ADVENTURE);
    frame();
    Thing t = *thingGet(state.things, detail);
    mapToolsRecord(&NULL_THING, &t);
    EXPECT_EQ(state.view.tools.undoCount, 0u);
    state.accountId = GM;
    mapToolsRecord(&NULL_THING, &t);
    state.accountId = PLAYER;
    undoKeys(false);
    EXPECT_TRUE(commands().empty());
}

} // namespace

namespace {

// Adds helpers that place things, map world offsets to the Adventure screen and find draws near a
// point.
class MapLabelsTest : public MapToolsTest {
  protected:
    // A point of interest of the given settlement type under the adventure hex, at that hex's
    // world position plus offset. The ref returned is the one thingAdd gives back, which later
    // tests use to find the place.
    ThingRef addPlace(u32 id, u32 type, const char *name, Vec2 offset) {
        Thing t = worldThing(ThingRef{id, 1}, THING_TYPE_POINT_OF_INTEREST, adventure, type, name);
        t.worldPos = vec2Add(thingGet(state.things, adventure)->worldPos, offset);
        return thingAdd(state.things, &t);
    }
    // The player's character, without which the player sees only the welcome scroll.
    void addOwnCharacter(ThingRef at = {}) {
        // An empty ThingRef, id 0, puts the character at the adventure hex.
        Thing mine = worldThing(ThingRef{710, 1}, THING_TYPE_CHARACTER, at.id ? at : adventure, 0, "Me");
        mine.owner = PLAYER;
        thingAdd(state.things, &mine);
    }
    // Maps a world offset from the adventure hex to the screen, taking that hex to be drawn at
    // MIDDLE with no pan. World y grows up and screen y down, hence the minus. With ppy about
    // 0.0492, an offset of (-3000, 0) lands about 147.6 px left of MIDDLE.
    static Vector2 pixelAt(Vec2 offset) {
        f32 ppy = (f32)(SQRT3 * 50) / 1760;
        return Vector2{MIDDLE.x + offset.x * ppy, MIDDLE.y - offset.y * ppy};
    }
    // reach bounds each axis on its own, so the area searched is a square around the point; only a
    // draw's first point is compared.
    static bool drawnNear(ScriptDrawKind kind, Vector2 at, f32 reach) {
        for (const ScriptDrawCall &d : scriptDrawCalls())
            if (d.kind == kind && std::fabs(d.points[0].x - at.x) <= reach &&
                std::fabs(d.points[0].y - at.y) <= reach)
                return true;
        return false;
    }
    // What a text covers under the scripted metric.
    static Rectangle textRect(const ScriptDrawCall &d) {
        f32 n = (f32)d.text.size();
        return Rectangle{d.points[0].x, d.points[0].y, n * d.fontSize / 2 + (n - 1) * d.spacing, d.fontSize};
    }
    // A rectangle whose centre lies within 2 px across and 8 px up or down of the point, used to
    // find a town's house mark.
    static bool rectNear(Vector2 at) {
        for (const ScriptDrawCall &d : scriptDrawCalls())
            if (d.kind == SCRIPT_DRAW_RECT && std::fabs(d.rect.x + d.rect.width / 2 - at.x) < 2 &&
                std::fabs(d.rect.y + d.rect.height / 2 - at.y) < 8)
                return true;
        return false;
    }
};

// Each kind of settlement gets its own mark at the place's position, with its name to the right at
// the mark's height. The player sees the map only because addOwnCharacter gives them a character.
TEST_F(MapLabelsTest, AtTheAdventureLevelEachPlaceIsNamedBesideAMarkOfItsKind) {
    open(PLAYER);
    buildNest();
    addOwnCharacter();
    struct Case {
        u32 type;
        const char *name;
        Vec2 offset;
        bool house; // a town's mark
        bool triangle;
        bool cross;
    } cases[] = {
        {SETTLEMENT_TYPE_TOWN, "Brin", {-3000, 0}, true, true, false},
        {SETTLEMENT_TYPE_RUINED_TOMB, "Deepdelve", {0, 3000}, false, true, false},
        {SETTLEMENT_TYPE_OTHER, "Oddstone", {2500, -2500}, false, false, true},
    };
    u32 id = 700;
    for (const Case &c : cases)
        addPlace(id++, c.type, c.name, c.offset);
    show(MAP_LEVEL_ADVENTURE);
    // The pointer rests in a corner, away from the places.
    scriptSetMouse(5, 700);
    frames(2);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Vector2 mark = pixelAt(c.offset);
        const ScriptDrawCall *name = textCall(c.name);
        ASSERT_TRUE(name);
        // The label's vertical middle, its top plus half the font size, must lie within 2 px of
        // the mark.
        f32 middle = name->points[0].y + name->fontSize / 2;
        EXPECT_GT(name->points[0].x, mark.x) << "beside the mark, on its right";
        EXPECT_LT(name->points[0].x, mark.x + 30);
        EXPECT_NEAR(middle, mark.y, 2);
        EXPECT_EQ(rectNear(Vector2{mark.x, mark.y}), c.house);
        EXPECT_EQ(drawnNear(SCRIPT_DRAW_TRIANGLE, mark, 15), c.triangle);
        // The other kind's cross is looked for as a line starting about 10 px left of and above
        // the mark.
        EXPECT_EQ(drawnNear(SCRIPT_DRAW_LINE, Vector2{mark.x - 10, mark.y - 10}, 1), c.cross);
    }

    // One level up the marks stay but the names do not; a named hex shows its name.
    thingGet(state.things, adventure)->name =
        allocStringChunkList(&state.chunkPool, stringFromCString("Fernwood"));
    show(MAP_LEVEL_DOMAIN);
    frames(2);
    for (const Case &c : cases)
        EXPECT_FALSE(textCall(c.name)) << c.name;
    const ScriptDrawCall *hex = textCall("Fernwood");
    ASSERT_TRUE(hex);
    // At the Domain level the adventure hex is drawn at {0, 1, -1}; its name sits to the right of
    // that hex's centre.
    EXPECT_GT(hex->points[0].x, pixelOf(Xyz{0, 1, -1}).x);
}

// Brindlemoor sits at the adventure hex's centre and Ashby about 9.8 px right and 7.4 px below it,
// so Ashby's label on the right would run into Brindlemoor's; it goes left instead, and the two
// text rectangles must not meet.
TEST_F(MapLabelsTest, APlaceNameInTheWayOfAnEarlierOneMovesAndNeitherOverlaps) {
    open(GM);
    buildNest();
    addPlace(700, SETTLEMENT_TYPE_TOWN, "Brindlemoor", Vec2{0, 0});
    addPlace(701, SETTLEMENT_TYPE_TOWN, "Ashby", Vec2{200, -150}); // just right of and below it
    show(MAP_LEVEL_ADVENTURE);
    scriptSetMouse(5, 700);
    frames(2);
    const ScriptDrawCall *first = textCall("Brindlemoor");
    const ScriptDrawCall *second = textCall("Ashby");
    ASSERT_TRUE(first && second);
    EXPECT_GT(first->points[0].x, MIDDLE.x) << "the earlier label keeps the right";
    EXPECT_LT(second->points[0].x, pixelAt(Vec2{200, -150}).x) << "the later one moves to the left";
    Rectangle ra = textRect(*first), rb = textRect(*second);
    // Two rectangles meet only when their ranges cross on both axes.
    EXPECT_FALSE(ra.x < rb.x + rb.width && rb.x < ra.x + ra.width && ra.y < rb.y + rb.height &&
                 rb.y < ra.y + ra.height);
}

} // namespace

namespace {

// Each erase test starts as game master with the nest and a town named Brin under the adventure
// hex, whose ref is kept in place.
class EraseTest : public MapLabelsTest {
  protected:
    ThingRef place = {};
    void SetUp() override {
        // The base SetUp runs first so the fixture exists before the nest and the place are added.
        MapLabelsTest::SetUp();
        open(GM);
        buildNest();
        place = addPlace(700, SETTLEMENT_TYPE_TOWN, "Brin", Vec2{-3000, 0});
    }
    // The erase cross beside the domain hex edited at the Campaign level.
    void crossOnDomainHex() {
        show(MAP_LEVEL_CAMPAIGN);
        frame();
        clickHex(Xyz{1, 0, -1});
        ASSERT_TRUE(state.view.editMode);
        Vector2 at = pixelOf(Xyz{1, 0, -1});
        // The erase cross is clicked 55 px right of and 50 px above the edited hex's centre.
        click(at.x + 55, at.y - 50);
    }
};

// Erasing the domain hex first asks, counting what lies under it: the adventure and detail hexes
// and the town. After the game master's word four deletes go out, each thing before the one
// holding it.
TEST_F(EraseTest, ErasingAHexSaysWhatLiesInsideAndDeletesItInnermostFirst) {
    crossOnDomainHex();
    EXPECT_TRUE(textCall("Erase this hex?"));
    EXPECT_TRUE(textCall("2 hexes and 1 place lie inside it."));
    EXPECT_TRUE(commands().empty()) << "nothing goes before the game master's word";
    clickText("Erase it");
    std::vector<WireCommand> c = commands();
    ASSERT_EQ(c.size(), 4u);
    std::vector<u32> order;
    for (const WireCommand &k : c) {
        EXPECT_EQ(k.kind, (u32)COMMAND_TYPE_DELETE_THING);
        order.push_back(k.ref.id);
    }
    // The adventure hex after the detail hex and the place under it; the domain hex last.
    auto at = [&](ThingRef r) { return std::find(order.begin(), order.end(), r.id) - order.begin(); };
    EXPECT_LT(at(detail), at(adventure));
    EXPECT_LT(at(place), at(adventure));
    // Detail and place take positions 0 and 1 in either order; adventure must be 2 and domain 3.
    EXPECT_EQ(at(adventure), 2);
    EXPECT_EQ(at(domain), 3);
    frame();
    // One frame after the choice the question is gone.
    EXPECT_FALSE(textCall("Erase this hex?"));
}

// Keep closes the question and sends nothing. A player, even with edit mode forced on and a
// character at the place, gets no question from a click where the cross would be.
TEST_F(EraseTest, KeepErasesNothingAndAPlayerGetsNoCross) {
    crossOnDomainHex();
    clickText("Keep");
    frame();
    EXPECT_FALSE(textCall("Erase this hex?"));
    EXPECT_TRUE(commands().empty());

    state.accountId = PLAYER;
    addOwnCharacter(place);
    state.view.editMode = 1; // as if it were left on
    Vector2 at = pixelOf(Xyz{1, 0, -1});
    click(at.x + 55, at.y - 50);
    EXPECT_FALSE(textCall("Erase this hex?"));
    EXPECT_TRUE(commands().empty());
}

// A place erased from its sheet asks the same question with nothing under it and sends one delete;
// undo recreates it with its name, settlement type and parent.
TEST_F(EraseTest, APlaceIsErasedFromItsSheetAndTheEraseUndoes) {
    show(MAP_LEVEL_ADVENTURE);
    // The sheet is opened by setting its window and place directly.
    state.view.poiSheet.window.open = 1;
    state.view.poiSheet.poi = place;
    frame();
    clickText("Erase");
    EXPECT_TRUE(textCall("Erase this place?"));

    EXPECT_TRUE(textCall("0 hexes and 0 places lie inside it."));
    clickText("Erase it");
    std::vector<WireCommand> c = serve();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_TRUE(thingRefsEq(c[0].ref, place));

    undoKeys(false);
    // commands() shows only what the undo sent, before any answer.
    c = commands();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].kind, (u32)COMMAND_TYPE_CREATE_THING);
    EXPECT_EQ(text(c[0].thing.name), "Brin");
    EXPECT_EQ(c[0].thing.state, (u32)SETTLEMENT_TYPE_TOWN);
    EXPECT_TRUE(thingRefsEq(c[0].thing.parent, adventure));
}

} // namespace

namespace {

// Points the platform's picture folder at a folder of this test's own, so exports land where the
// tests can find and remove them.
class ExportTest : public MapLabelsTest {
  protected:
    std::string folder;
    void SetUp() override {
        MapLabelsTest::SetUp();
        // The process id in the name keeps the folders of test runs going at once apart.
        folder = testing::TempDir() + "hexwarden-export-" + std::to_string(getpid());
        // The final 1 overwrites any value already set.
        setenv("XDG_PICTURES_DIR", folder.c_str(), 1);
    }
    void TearDown() override {
        // The variable is dropped and the folder removed with all its files before the base
        // teardown.
        unsetenv("XDG_PICTURES_DIR");
        std::filesystem::remove_all(folder);
        MapLabelsTest::TearDown();
    }
    // The fills of whole hexes drawn into the picture at `radius`.
    static std::vector<ScriptDrawCall> hexFills(f32 radius) {
        std::vector<ScriptDrawCall> out;
        for (const ScriptDrawCall &d : scriptOffscreen().draws)
            if (d.kind == SCRIPT_DRAW_POLY && d.sides == 6 && d.radius == radius) out.push_back(d);
        return out;
    }
    // True when any text draw in the list has exactly this text.
    static bool drawnIn(const std::vector<ScriptDrawCall> &draws, const std::string &text) {
        for (const ScriptDrawCall &d : draws)
            if (d.kind == SCRIPT_DRAW_TEXT && d.text == text) return true;
        return false;
    }
};

// Exports the Campaign level three times: at 2x, at 1x, then at 2x again, which takes a -2 suffix
// because the first 2x file now exists. Each picture holds the three painted hexes at 50 times the
// scale, inside its bounds, with the scale bar and labels.
TEST_F(ExportTest, TheWholePaintedLevelIsDrawnOffScreenAtTheChosenScaleAndTheFileNamed) {
    open(GM);
    buildNest();
    // Two more domain hexes far apart on the Campaign level, one named, and the pointer on one.
    addHex(610, campaign, MAP_LEVEL_CAMPAIGN, Xyz{-2, 0, 2}, HABITATION_CIVILIZATION, "Oakvale");
    addHex(611, campaign, MAP_LEVEL_CAMPAIGN, Xyz{2, -2, 0}, HABITATION_CIVILIZATION);
    show(MAP_LEVEL_CAMPAIGN);
    scriptSetMouse(pixelOf(Xyz{-2, 0, 2}).x, pixelOf(Xyz{-2, 0, 2}).y);
    frame();
    // The screen's own draw count before any export, for comparison after each one.
    u32 screenDraws = (u32)scriptDrawCalls().size();
    struct Case {
        const char *button;
        u32 scale;
        const char *file;
    } cases[] = {{"2x", 2, "Hexland-Campaign-2x.png"},
                 {"1x", 1, "Hexland-Campaign-1x.png"},
                 {"2x", 2, "Hexland-Campaign-2x-2.png"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        testing::internal::CaptureStdout();
        clickText(c.button);
        std::string said = testing::internal::GetCapturedStdout();
        const ScriptOffscreenRecord &o = scriptOffscreen();
        EXPECT_EQ(o.path, folder + "/Hexwarden/" + c.file);
        EXPECT_NE(said.find("exported map to " + o.path), std::string::npos) << said;
        // The scripted platform writes nothing: stand in for the file so the next name moves on.
        FILE *f = fopen(o.path.c_str(), "w");
        if (f) fclose(f);
        std::vector<ScriptDrawCall> fills = hexFills(50.0f * (f32)c.scale);
        // Three fills: the nest's domain hex and the two added, with no extra fill for the hovered
        // one.
        ASSERT_EQ(fills.size(), 3u) << "every painted hex, none hovered or raised";
        // The hexes keep their layout, scaled, and all lie inside the picture.
        for (const ScriptDrawCall &d : fills) {
            EXPECT_GE(d.points[0].x - d.radius, 0);
            EXPECT_GE(d.points[0].y - d.radius, 0);
            EXPECT_LE(d.points[0].x + d.radius, (f32)o.width);
            EXPECT_LE(d.points[0].y + d.radius, (f32)o.height);
        }
        Vector2 a = pixelOf(Xyz{-2, 0, 2}), b = pixelOf(Xyz{2, -2, 0});
        f32 leftmost = 1e9f, rightmost = -1e9f;
        for (const ScriptDrawCall &d : fills) {
            leftmost = std::min(leftmost, d.points[0].x);
            rightmost = std::max(rightmost, d.points[0].x);
        }
        // The distance between the outermost centres is the screen distance times the scale,
        // within 1 px.
        EXPECT_NEAR(rightmost - leftmost, (b.x - a.x) * (f32)c.scale, 1.0f);
        EXPECT_TRUE(drawnIn(o.draws, "36 mi")) << "the scale bar";
        EXPECT_TRUE(drawnIn(o.draws, "Oakvale")) << "the labels";
        frame();
        // The notice drawn on the next frame names the file and the folder.
        EXPECT_TRUE(textCall(std::string("Exported ") + c.file + " to " + folder + "/Hexwarden"));
        // At least half as many draws as before the export.
        EXPECT_GE(scriptDrawCalls().size(), screenDraws / 2) << "the screen's own map is still drawn";
    }
    EXPECT_TRUE(sent().empty());
}

// A level of more hexes than a frame's lists hold is drawn whole: the lists keep what is near the
// window, and the picture is of everything painted.
TEST_F(ExportTest, ALevelOfMoreHexesThanAListIsExportedWhole) {
    open(GM);
    buildNest();
    // q takes 25 values and r 24, 600 cells; skipping {1, 0}, where the nest's domain hex already
    // is, adds 599, so 600 are painted, more than MAP_LIST_MAX.
    u32 id = 1000, painted = 1; // the nest's domain hex
    for (i32 q = -12; q <= 12; q++)
        for (i32 r = -12; r <= 11; r++)
            if (!(q == 1 && r == 0)) {
                addHex(id++, campaign, MAP_LEVEL_CAMPAIGN, Xyz{q, r, -q - r}, HABITATION_CIVILIZATION);
                painted++;
            }
    ASSERT_GT(painted, MAP_LIST_MAX);
    show(MAP_LEVEL_CAMPAIGN);
    frame();
    clickText("1x");
    // Every painted hex is filled in the picture, though a frame's lists hold fewer.
    EXPECT_EQ(hexFills(50.0f).size(), painted);
    frame();
    EXPECT_TRUE(textCall("Exported Hexland-Campaign-1x.png to " + folder + "/Hexwarden"));
}

// Measured from every hex, a level wider than a picture is refused, not cut to what is near.
TEST_F(ExportTest, ALevelTooLargeForAPictureIsRefusedNotCut) {
    open(GM);
    buildNest();
    u32 id = 1000;
    for (i32 q = -12; q <= 12; q++)
        for (i32 r = -12; r <= 11; r++)
            if (!(q == 1 && r == 0))
                addHex(id++, campaign, MAP_LEVEL_CAMPAIGN, Xyz{q, r, -q - r}, HABITATION_CIVILIZATION);
    // The same grid plus one hex at q = 200 makes the level too wide at 1x; no offscreen picture
    // is made, so its path stays empty, and the refusal is shown on the next frame.
    addHex(id++, campaign, MAP_LEVEL_CAMPAIGN, Xyz{200, 0, -200}, HABITATION_CIVILIZATION);
    show(MAP_LEVEL_CAMPAIGN);
    frame();
    clickText("1x");
    EXPECT_TRUE(scriptOffscreen().path.empty());
    frame();
    EXPECT_TRUE(textCall("Not exported: the map is too large at 1x"));
}

// A player's export at 4x: one offscreen picture, a grid of hex outlines at radius 200, four times
// the screen's 50, the town's name and a scale bar of 1 mi.
TEST_F(ExportTest, APlayerExportsWhatTheyCanSee) {
    open(PLAYER);
    buildNest();
    addOwnCharacter();
    addPlace(700, SETTLEMENT_TYPE_TOWN, "Brin", Vec2{-3000, 0});
    show(MAP_LEVEL_ADVENTURE);
    frame();
    clickText("4x");
    const ScriptOffscreenRecord &o = scriptOffscreen();
    EXPECT_EQ(o.count, 1u);
    EXPECT_EQ(o.path, folder + "/Hexwarden/Hexland-Adventure-4x.png");
    u32 outlines = 0;
    for (const ScriptDrawCall &d : o.draws)
        outlines += d.kind == SCRIPT_DRAW_POLY_LINES && d.radius == 200;
    EXPECT_GT(outlines, 0u) << "the grid at four times the screen's hexes";
    EXPECT_TRUE(drawnIn(o.draws, "Brin"));
    EXPECT_TRUE(drawnIn(o.draws, "1 mi"));
}

} // namespace

namespace {

// Undoing the four deletes one at a time brings back one thing per undo, outermost first, each
// under the ref its parent got when it came back.
TEST_F(EraseTest, UndoingAnEraseBringsEachThingBackUnderItsParentsNewReference) {
    crossOnDomainHex();
    clickText("Erase it");
    ASSERT_EQ(serve().size(), 4u);
    // Brought back outermost first, each under the reference its parent came back with.
    std::map<u32, ThingRef> renamed = {{campaign.id, campaign}};
    std::map<u32, u32> parentOf = {{domain.id, campaign.id},
                                   {adventure.id, domain.id},
                                   {detail.id, adventure.id},
                                   {place.id, adventure.id}};
    std::vector<u32> erased = {domain.id, adventure.id, place.id, detail.id};
    for (u32 k = 0; k < 4; k++) {
        undoKeys(false);
        std::vector<WireCommand> c = serve();
        ASSERT_EQ(c.size(), 1u) << k;
        EXPECT_EQ(c[0].kind, (u32)COMMAND_TYPE_CREATE_THING);
        // Which erased thing this is: the one whose parent is back and that is not back itself.
        u32 which = 0;
        // A candidate must not be back yet, must have its parent back, must name that parent's new
        // ref, and must be of the right type: a point of interest for the place, a hex otherwise.
        // Detail and place share a parent and differ only by type.
        for (u32 id : erased)
            if (!renamed.count(id) && renamed.count(parentOf[id]) &&
                thingRefsEq(c[0].thing.parent, renamed[parentOf[id]]) &&
                c[0].thing.type == (id == place.id ? THING_TYPE_POINT_OF_INTEREST : THING_TYPE_HEX))
                which = id;
        ASSERT_NE(which, 0u) << "came back under a parent that is gone: " << c[0].thing.parent.id;
        // The new ref is the one later children must name as their parent.
        renamed[which] = c[0].thing.ref;
    }
    // The campaign and the four erased things.
    EXPECT_EQ(renamed.size(), 5u);
}

} // namespace

// A change that could not go out is said over the map, once, and the world is asked for again so
// that the replica loses what it changed ahead of the server.
TEST_F(MapToolsTest, ACommandNotSentIsSaidAndTheWorldIsAskedForAgain) {
    open(GM);
    buildNest();
    frame();
    // Called and dropped so what setup sent does not count in the check below.
    sent();
    // Raising the count by one reports one more failed command, an Update Thing with the reason
    // not connected.
    commands_not_sent =
        CommandsNotSent{commands_not_sent.count + 1, COMMAND_TYPE_UPDATE_THING, "not connected"};
    frame();
    std::vector<std::vector<u8>> out = sent();
    ASSERT_EQ(out.size(), 1u);
    // The first byte of the one message sent is its command type, here a request for the whole
    // world.
    EXPECT_EQ(out[0][0], COMMAND_TYPE_GET_WORLD);
    EXPECT_NE(textCall("Not sent: Update Thing (not connected)"), nullptr);
    // A further frame sends nothing: one failure brings one request.
    frame();
    EXPECT_TRUE(sent().empty());
}

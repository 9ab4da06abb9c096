// The map screen driven through whole frames: zooms, the wheel, painting and editing by the game
// master (and not by a player), the party's travel events and the hover texts.
#include "map_fixture.h"

#include "map/line_shapes.h"

#include <algorithm>
#include <vector>

namespace {

// Both cases run in one body. Each pass rebuilds the fixture with SetUp and ends with TearDown, so
// the hex added for the one-hex case cannot show up in the two-hex case.
TEST_F(MapScreenTest, ASingleCampaignHexIsEnteredByItselfButTwoStayAtTheWorldLevel) {
    for (u32 hexes : {1u, 2u}) {
        SCOPED_TRACE(hexes);
        SetUp();
        open(GM);
        ThingRef first = addHex(601, WORLD, MAP_LEVEL_WORLD, Xyz{0, 0, 0}, CLIMATE_ARID);
        if (hexes == 2) addHex(602, WORLD, MAP_LEVEL_WORLD, Xyz{1, 0, -1}, CLIMATE_POLAR);
        // Thirty frames leave room for the zoom to start and run to its end, so the level checked
        // below is the one reached and not one still in motion.
        frames(30);
        if (hexes == 1) {
            EXPECT_EQ(state.view.mapLevel, (u32)MAP_LEVEL_CAMPAIGN);
            // deepestLevel records how far the map has gone, here one step below the world.
            EXPECT_EQ(state.view.deepestLevel, 1u);
            EXPECT_TRUE(thingRefsEq(state.view.campaignHex, first));
            EXPECT_TRUE(textCall("Campaign (0,0)")); // the zoom panel
        } else {
            EXPECT_EQ(state.view.mapLevel, (u32)MAP_LEVEL_WORLD);
            EXPECT_FALSE(state.view.zooming);
            // Without a zoom there is no panel, so the plain word "World" is not drawn anywhere.
            EXPECT_FALSE(textCall("World")); // no zoom panel before any zoom
        }
        TearDown();
    }
    SetUp(); // TearDown runs once more after the body
}

// With a single world-level hex, the first frame starts a zoom into it. The rest of the test
// counts frames from the recorded start of that zoom.
TEST_F(MapScreenTest, AZoomTakesTwentyFiveFramesIgnoresInputAndItsLastFrameDrawsNothing) {
    open(GM);
    addHex(601, WORLD, MAP_LEVEL_WORLD, Xyz{0, 0, 0}, CLIMATE_ARID);
    frame(); // the zoom starts
    ASSERT_TRUE(state.view.zooming);
    // The start frame is the reference for the frame arithmetic below. With a start S, the level
    // must still be 0 on frame S+ZOOM_FRAMES-1 and must be 1 on frame S+ZOOM_FRAMES.
    u64 start = state.animationStartFrame;
    // Clicks on an empty hex and wheel turns during the zoom change nothing.
    clickHex(Xyz{1, 0, -1});
    wheelAt(pixelOf(Xyz{0, 0, 0}), 1);
    wheelAt(pixelOf(Xyz{0, 0, 0}), -1);
    // paintMode staying off shows the click was dropped. zoomTargetLevel staying at 1 shows both
    // wheel turns were dropped, even the outward turn that would aim higher.
    EXPECT_FALSE(state.view.paintMode);
    EXPECT_EQ(state.view.zoomTargetLevel, 1u);
    // This stops one frame short of the end, so the level can be checked while the zoom is still
    // running.
    while (state.frameNumber + 1 < start + ZOOM_FRAMES)
        frame();
    EXPECT_EQ(state.view.mapLevel, 0u);
    frame();
    EXPECT_EQ(state.frameNumber, start + ZOOM_FRAMES);
    EXPECT_EQ(state.view.mapLevel, 1u);
    EXPECT_FALSE(state.view.zooming);
    // Every draw call of the frame that ends the zoom must be a clear. A single drawn shape makes
    // this false.
    auto onlyCleared = [] {
        for (const ScriptDrawCall &c : scriptDrawCalls())
            if (c.kind != SCRIPT_DRAW_CLEAR) return false;
        return true;
    };
    EXPECT_TRUE(onlyCleared());
    // The frame after the zoom draws the map again.
    frame();
    EXPECT_FALSE(onlyCleared());
}

// A positive turn steps out and a negative turn steps in. Stepping in needs a hex under the
// pointer: Campaign with -1 over the domain hex at (1,0,-1) aims at Domain, while the same turn
// over the empty (-1,0,1) does nothing. World cannot go out, and Adventure cannot go in.
TEST_F(MapScreenTest, TheWheelGoesNoHigherThanTheWorldAndNoDeeperThanAdventure) {
    open(GM);
    buildNest();
    struct Case {
        u32 level;
        f32 turn;
        Xyz over;
        bool zooms;
        u32 target;
    } cases[] = {
        {MAP_LEVEL_WORLD, 1, Xyz{0, 0, 0}, false, 0},
        {MAP_LEVEL_ADVENTURE, -1, Xyz{1, -1, 0}, false, 0},
        {MAP_LEVEL_ADVENTURE, 1, Xyz{1, -1, 0}, true, MAP_LEVEL_DOMAIN},
        {MAP_LEVEL_CAMPAIGN, -1, Xyz{1, 0, -1}, true, MAP_LEVEL_DOMAIN},
        {MAP_LEVEL_CAMPAIGN, -1, Xyz{-1, 0, 1}, false, 0}, // over an empty hex
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.level << " " << c.turn);
        show(c.level);
        // Both are reset so that a zoom started by an earlier case does not keep blocking the
        // wheel in this case.
        state.view.zooming = 0;
        state.animationStartFrame = 0;
        wheelAt(pixelOf(c.over), c.turn);
        EXPECT_EQ(state.view.zooming, c.zooms);
        if (c.zooms) {
            EXPECT_EQ(state.view.zoomTargetLevel, c.target);
        }
    }
}

TEST_F(MapScreenTest, ReenteringAHexKeepsWhatLayInsideAndADifferentHexForgetsIt) {
    open(GM);
    ThingRef a = addHex(601, WORLD, MAP_LEVEL_WORLD, Xyz{0, 0, 0}, CLIMATE_ARID);
    ThingRef b = addHex(602, WORLD, MAP_LEVEL_WORLD, Xyz{1, 0, -1}, CLIMATE_POLAR);
    // With two world hexes there is no automatic zoom, so the map is still at the world level when
    // the wheel is turned.
    frame();
    wheelAt(pixelOf(Xyz{0, 0, 0}), -1);
    frames(ZOOM_FRAMES);
    ASSERT_EQ(state.view.mapLevel, 1u);
    ASSERT_TRUE(thingRefsEq(state.view.campaignHex, a));
    // A selection and a domain ref are planted as markers. Ref 777 need not exist; only whether it
    // survives the round trip is checked.
    state.view.campaignSel = Xyz{1, -1, 0};
    state.view.domainHex = ThingRef{777, 1};

    // Turns the wheel out at the centre and back in over `over`, letting each zoom run its full
    // length.
    auto outAndIn = [&](Xyz over) {
        wheelAt(MIDDLE, 1);
        frames(ZOOM_FRAMES);
        EXPECT_EQ(state.view.mapLevel, 0u);
        wheelAt(pixelOf(over), -1);
        frames(ZOOM_FRAMES);
        EXPECT_EQ(state.view.mapLevel, 1u);
    };
    // Going back into the same hex keeps both markers: campaignSel.x stays 1 and domainHex stays
    // 777.
    outAndIn(Xyz{0, 0, 0});
    EXPECT_EQ(state.view.campaignSel.x, 1);
    EXPECT_TRUE(thingRefsEq(state.view.domainHex, ThingRef{777, 1}));
    // Going into the other hex clears both markers and makes that hex the campaign hex.
    outAndIn(Xyz{1, 0, -1});
    EXPECT_TRUE(thingRefsEq(state.view.campaignHex, b));
    EXPECT_EQ(state.view.campaignSel.x, 0);
    EXPECT_TRUE(thingRefsEq(state.view.domainHex, NULL_THING_REF));
    EXPECT_EQ(state.view.worldSel.x, 1); // the entered hex is the one selected a level up
}

// At the Domain level the paint picker runs in two steps. The elevation is held on the view, and
// nothing is sent until the flora is chosen.
TEST_F(MapScreenTest, PaintingADomainHexAsksTheElevationThenTheFloraAndWaitsForTheServer) {
    open(GM);
    buildNest();
    show(MAP_LEVEL_DOMAIN);
    frame();
    // buildNest put its only Domain-level hex at (0,1,-1), so (-1,1,0) is an empty cell and the
    // click paints.
    clickHex(Xyz{-1, 1, 0});
    ASSERT_TRUE(state.view.paintMode);
    // The first step lists only elevations. "Forest" must not appear until an elevation is held.
    EXPECT_TRUE(textCall("Hills"));
    EXPECT_FALSE(textCall("Forest"));
    clickText("Hills");
    EXPECT_EQ(state.view.pendingElevation, (u32)ELEVATION_HILLS);
    // Choosing only the elevation sends nothing.
    EXPECT_TRUE(sent().empty());
    frame();
    // After a frame the elevation list has been replaced by the flora list.
    EXPECT_FALSE(textCall("Mountains"));
    clickText("Forest");

    std::vector<WireCommand> c = commands();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].kind, (u32)COMMAND_TYPE_CREATE_THING);
    const Thing &hex = c[0].thing;
    EXPECT_EQ(hex.type, THING_TYPE_HEX);
    // Hills plus Forest arrive as a single combined terrain value.
    EXPECT_EQ(hex.state, (u32)TERRAIN_FORESTED_HILLS);
    // The size is the Domain scale of the default world scales: 6 miles at 1760 yards a mile, or
    // 10560 yards.
    EXPECT_EQ(hex.quantity, 6u * 1760);
    EXPECT_TRUE(thingRefsEq(hex.parent, domain));
    EXPECT_TRUE(thingRefsEq(hex.world, WORLD));
    EXPECT_TRUE(thingRefsEq(hex.owner, GM));
    EXPECT_EQ(hex.hexCoord.x, -1);
    EXPECT_EQ(hex.hexCoord.y, 1);
    // The position is derived from the parent domain's centre plus the axial offset of (-1,1) at a
    // hex size of 10560 yards. The 0.5 tolerance absorbs float rounding.
    Vec2 expected = vec2Add(thingGet(state.things, domain)->worldPos, xyFromHex(&hex.hexCoord, 6 * 1760));
    EXPECT_NEAR(hex.worldPos.x, expected.x, 0.5);
    EXPECT_NEAR(hex.worldPos.y, expected.y, 0.5);
    EXPECT_FALSE(state.view.paintMode);
    // Sending the hex ends painting and clears the held elevation, so the next paint starts again
    // at the elevation step.
    EXPECT_EQ(state.view.pendingElevation, 0u);

    // Nothing is on the map until the server sends it back.
    MapFrame map = {};
    FrameContext ctx = {};
    ctx.frameArena = &arena;
    mapFrameBegin(&map, &ctx, thingGet(state.things, WORLD));
    // Before the reply only the adventure hex is listed at this level, because the painted hex was
    // sent and not stored locally.
    EXPECT_EQ(map.lists->hexCount, 1u);
    ParsedServerMessage upsert{};
    upsert.kind = MESSAGE_TYPE_UPSERT_THING;
    upsert.thing = hex;
    // The server's reply carries its own ref, here 900. Once received and framed, the listing
    // grows to two.
    upsert.thing.ref = ThingRef{900, 1};
    receive(upsert);
    frame();
    mapFrameBegin(&map, &ctx, thingGet(state.things, WORLD));
    EXPECT_EQ(map.lists->hexCount, 2u);
}

// Each case clicks an empty cell at its level and goes through its labels. A null label stands for
// the road shape, which is a drawn button and not a text. The cases check the value, size and
// parent sent.
TEST_F(MapScreenTest, PaintingAtTheOtherLevelsSendsTheLevelsValueSizeAndParent) {
    open(GM);
    buildNest();
    struct Case {
        u32 level;
        Xyz empty;
        std::vector<const char *> labels;
        u32 state;
        u32 road;
        u32 quantity;
        ThingRef parent;
    };
    Case cases[] = {
        {MAP_LEVEL_WORLD, Xyz{1, 0, -1}, {"Polar"}, CLIMATE_POLAR, 0, 216u * 1760, WORLD},
        {MAP_LEVEL_CAMPAIGN,
         Xyz{0, 1, -1},
         {"Civilization"},
         HABITATION_CIVILIZATION,
         0,
         36u * 1760,
         campaign},
        {MAP_LEVEL_ADVENTURE, Xyz{0, 1, -1}, {"Lake"}, DETAIL_FEATURE_LAKE, 0, 1760, adventure},
        {MAP_LEVEL_ADVENTURE, Xyz{0, 1, -1}, {"Road", nullptr}, 0, 1, 1760, adventure},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.labels[0]);
        show(k.level);
        frame();
        clickHex(k.empty);
        ASSERT_TRUE(state.view.paintMode);
        for (const char *label : k.labels) {
            if (label) {
                clickText(label);
            } else {
                // A point 10 pixels inside the first road shape's button. The resulting command
                // has roadShape 1 and state 0.
                click(16 + 10, 118 + 10); // the first road shape
            }
        }
        std::vector<WireCommand> c = commands();
        ASSERT_EQ(c.size(), 1u);
        EXPECT_EQ(c[0].kind, (u32)COMMAND_TYPE_CREATE_THING);
        EXPECT_EQ(c[0].thing.state, k.state);
        EXPECT_EQ(c[0].thing.roadShape, k.road);
        EXPECT_EQ(c[0].thing.quantity, k.quantity);
        EXPECT_TRUE(thingRefsEq(c[0].thing.parent, k.parent));
        EXPECT_EQ(c[0].thing.hexCoord.y, k.empty.y);
        EXPECT_FALSE(state.view.paintMode);
        // lineKind returns to 0 after the send, so the next click does not keep drawing a road.
        EXPECT_EQ(state.view.lineKind, 0u);
    }
}

// As a player, on every level, the test clicks each of the four cells buildNest uses, whether
// filled or empty. No mode opens, no picker label is drawn and nothing is sent.
TEST_F(MapScreenTest, APlayersClickNeitherPaintsNorEdits) {
    open(PLAYER);
    buildNest();
    for (u32 level = 0; level <= MAP_LEVEL_ADVENTURE; level++) {
        SCOPED_TRACE(level);
        show(level);
        frame();
        for (Xyz at : {Xyz{1, 0, -1}, Xyz{0, 1, -1}, Xyz{1, -1, 0}, Xyz{0, 0, 0}}) {
            clickHex(at);
            EXPECT_FALSE(state.view.paintMode);
            EXPECT_FALSE(state.view.editMode);
            for (const char *picker : {"Polar", "Civilization", "Hills", "Road", "Lake"})
                EXPECT_FALSE(textCall(picker)) << picker;
        }
    }
    EXPECT_TRUE(sent().empty());
}

TEST_F(MapScreenTest, EditingADetailHexAndNamingADomainHexSendCopies) {
    open(GM);
    buildNest();
    show(MAP_LEVEL_ADVENTURE);
    frame();
    // (1,-1,0) holds the detail hex, so a game master's click edits it instead of painting.
    clickHex(Xyz{1, -1, 0});
    ASSERT_TRUE(state.view.editMode);
    clickText("Lake");
    std::vector<WireCommand> c = commands();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].kind, (u32)COMMAND_TYPE_UPDATE_THING);
    EXPECT_TRUE(thingRefsEq(c[0].thing.ref, detail));
    EXPECT_EQ(c[0].thing.state, (u32)DETAIL_FEATURE_LAKE);
    // The local record keeps the hill until the server's upsert arrives. The command carries a
    // changed copy.
    EXPECT_EQ(thingGet(state.things, detail)->state, (u32)DETAIL_FEATURE_HILL); // until the upsert
    EXPECT_FALSE(state.view.editMode);

    // A domain hex at the Campaign level is named; a player would get neither.
    show(MAP_LEVEL_CAMPAIGN);
    frame();
    clickHex(Xyz{1, 0, -1});
    ASSERT_TRUE(state.view.editMode);
    type("oakvale");
    // The trailing underscore is the field's cursor.
    EXPECT_TRUE(textCall("Name: oakvale_"));
    tapKey(KEY_ENTER);
    c = commands();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].kind, (u32)COMMAND_TYPE_UPDATE_THING);
    EXPECT_TRUE(thingRefsEq(c[0].thing.ref, domain));
    EXPECT_EQ(text(c[0].thing.name), "oakvale");
    // As with the value edit, the local name stays empty and only the copy sent carries "oakvale".
    EXPECT_EQ(thingGet(state.things, domain)->name.length, 0u);
    // Naming a hex must not write into the new-world wizard's town name.
    EXPECT_EQ(state.newWorld.townName.length, 0u);
    EXPECT_FALSE(state.view.editMode);
}

// The name typed for a hex belongs to that hex: the wizard's town name never shows in it, and a
// name half-typed for one hex is not offered for the next.
TEST_F(MapScreenTest, AHexNameIsTypedForItsOwnHexOnly) {
    // The wizard's town name is seeded with "Brin", so the test can check that this text never
    // leaks into a hex name.
    state.newWorld.townName = stringAlloc(&permanent_arena, NAME_FIELD_CAPACITY);
    memcpy(state.newWorld.townName.data, "Brin", 4);
    state.newWorld.townName.length = 4;
    open(GM);
    buildNest();
    // A second domain hex at (0,1,-1) gives a hex whose field must start empty.
    addHex(605, campaign, MAP_LEVEL_CAMPAIGN, Xyz{0, 1, -1}, HABITATION_CIVILIZATION);
    show(MAP_LEVEL_CAMPAIGN);
    frame();
    clickHex(Xyz{1, 0, -1});
    ASSERT_TRUE(state.view.editMode);
    // The field opens empty, not with the wizard's "Brin".
    EXPECT_TRUE(textCall("Name: _"));
    type("oak");
    tapKey(KEY_ESCAPE);
    EXPECT_FALSE(state.view.editMode) << "Escape leaves the editor";
    // Reopening the same hex shows what was typed before Escape.
    clickHex(Xyz{1, 0, -1});
    EXPECT_TRUE(textCall("Name: oak_")) << "and keeps what was typed for that hex";
    // A different hex does not inherit the half-typed "oak".
    clickHex(Xyz{0, 1, -1});
    ASSERT_TRUE(state.view.editMode);
    EXPECT_TRUE(textCall("Name: _"));
    EXPECT_TRUE(commands().empty());
    EXPECT_EQ(std::string((const char *)state.newWorld.townName.data, state.newWorld.townName.length),
              "Brin");
}

// Sets up the Adventure level with the party pin at the adventure hex's centre and a place 3000
// yards west of it. The latest session event sits in slot 3.
class PartyMoveTest : public MapScreenTest {
  protected:
    ThingRef place = {};
    ThingRef session = {800, 1};
    // Times are in microseconds; a day is 86400000000 of them.
    const u64 start = 1700000000000000ull;

    void SetUp() override {
        MapScreenTest::SetUp();
        open(GM);
        buildNest();
        show(MAP_LEVEL_ADVENTURE);
        Thing poi = {};
        poi.type = THING_TYPE_POINT_OF_INTEREST;
        poi.ref = ThingRef{700, 1};
        poi.world = WORLD;
        poi.parent = adventure;
        poi.worldPos = vec2Add(thingGet(state.things, adventure)->worldPos, Vec2{-3000, 0});
        poi.name = allocStringChunkList(&state.chunkPool, stringFromCString("Townsend"));
        place = thingAdd(state.things, &poi);
        // A move speed of 8 is the speed used for the travel-time check.
        state.view.moveSpeed = 8;
        state.view.currentSession = session;
        state.view.partyPin.world = thingGet(state.things, adventure)->worldPos;
        // The leg starts 24 miles west of the adventure hex's centre.
        state.view.sessionEvents[3].time = start;
        state.view.sessionEvents[3].position = vec2Add(state.view.partyPin.world, Vec2{-24 * 1760, 0});
        // Slot 5 is ten microseconds older than slot 3, so slot 3 is the latest event and the one
        // the travel time is measured from.
        state.view.sessionEvents[5].time = start - 10;
    }

    // Drags the pin (drawn at the map centre) by `yards` and returns the event sent.
    Thing drag(Vec2 yards) {
        // Pixels per yard at this level: a one-mile detail hex spans SQRT3 times 50 pixels across
        // 1760 yards, about 0.049. For example, 3000 yards comes to about 148 pixels.
        f32 ppy = (f32)(SQRT3 * 50) / 1760;
        // The pin is grabbed 10 pixels above the centre, and the drop keeps that same offset.
        scriptSetMouse(MIDDLE.x, MIDDLE.y - 10);
        frame();
        scriptSetLeftButton(true);
        frame();
        // Screen y grows downward, so a move north in yards lowers the pixel y.
        scriptSetMouse(MIDDLE.x + yards.x * ppy, MIDDLE.y - 10 - yards.y * ppy);
        frames(2);
        scriptSetLeftButton(false);
        frames(2);
        std::vector<WireCommand> c = commands();
        EXPECT_EQ(c.size(), 1u);
        // An empty Thing is returned when nothing was sent, so the callers' checks fail instead of
        // indexing an empty vector.
        return c.empty() ? Thing{} : c[0].thing;
    }
};

TEST_F(PartyMoveTest, ADropNearAPlaceSnapsToItAndNamesIt) {
    // This drop lands 200 yards east of the place, well inside the 264 yards within which a drop
    // snaps to it.
    Thing event = drag(Vec2{-3000 + 200, 0});
    EXPECT_EQ(event.type, THING_TYPE_SESSION_EVENT);
    EXPECT_EQ(event.state, (u32)SESSION_EVENT_TYPE_TRAVELLED);
    EXPECT_TRUE(thingRefsEq(event.place, place));
    EXPECT_TRUE(thingRefsEq(event.parent, session));
    EXPECT_TRUE(vec2Eq(event.worldPos, thingGet(state.things, place)->worldPos));
    std::string said = text(event.description);
    // "travelled to Townsend (" is 23 characters; the text ends with the journey's length in
    // parentheses.
    EXPECT_EQ(said.substr(0, 23), "travelled to Townsend (") << said;
    EXPECT_EQ(said.back(), ')');
}

TEST_F(PartyMoveTest, ADropElsewhereNamesThePositionAndTheSmallestHexHoldingIt) {
    // The detail hex's offset from the adventure centre at a one-mile size. Since the pin starts
    // at that centre, dragging by this offset drops the pin on the detail hex's cell.
    Vec2 onDetail = xyFromHex(&thingGet(state.things, detail)->hexCoord, 1760);
    Thing event = drag(onDetail);
    EXPECT_TRUE(thingRefsEq(event.place, detail));
    char expected[64];
    prettyPos(expected, sizeof(expected), event.worldPos);
    // 13 is the length of "travelled to ", which is followed by the formatted position.
    EXPECT_EQ(text(event.description).substr(0, 13 + strlen(expected)),
              std::string("travelled to ") + expected);

    // Beyond 264 yards of the place, on an empty cell: the adventure hex.
    event = drag(Vec2{-3000 + 300, 0});
    EXPECT_TRUE(thingRefsEq(event.place, adventure));
}

TEST_F(PartyMoveTest, TwentyFourMilesAtSpeedEightTakeOneDayFromTheLatestEvent) {
    // A half-yard drag leaves the pin almost in place, so the leg is the 24 miles from slot 3's
    // position to the adventure centre.
    Thing event = drag(Vec2{0, 0.5f});
    f64 days = (f64)(event.time - start) / 86400000000.0;
    EXPECT_NEAR(days, 1.0, 1e-3);
    std::string said = text(event.description);
    // " (1 day)" is 8 characters, taken from the end of the text.
    EXPECT_EQ(said.substr(said.size() - 8), " (1 day)") << "the entry says how long the journey took";
    // With a speed of 0, a second drag must send nothing. The stdout capture checks that the
    // reason is printed as well as drawn.
    state.view.moveSpeed = 0;
    testing::internal::CaptureStdout();
    scriptSetMouse(MIDDLE.x, MIDDLE.y - 10);
    frame();
    scriptSetLeftButton(true);
    frame();
    scriptSetMouse(MIDDLE.x + 40, MIDDLE.y);
    frames(2);
    scriptSetLeftButton(false);
    frames(2);
    EXPECT_TRUE(sent().empty()); // no travel without a speed
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Set a Move Speed to travel"), std::string::npos);
    EXPECT_TRUE(textCall("Set a Move Speed to travel")) << "the drop says why it did nothing";
}

TEST_F(MapScreenTest, HoverTextsNameTheThingOrItsHexValue) {
    open(GM);
    struct Case {
        u32 level;
        u32 value;
        const char *name;
        bool worldKnown;
        const char *expected;
    } cases[] = {
        {MAP_LEVEL_WORLD, CLIMATE_TEMPERATE, nullptr, true, "Temperate"},
        {MAP_LEVEL_WORLD, CLIMATE_TEMPERATE, "Northmarch", true, "Northmarch"},
        {MAP_LEVEL_CAMPAIGN, HABITATION_CIVILIZATION, nullptr, true, "Civilization"},
        {MAP_LEVEL_DOMAIN, TERRAIN_FORESTED_HILLS, nullptr, true, "Forested Hills"},
        {MAP_LEVEL_ADVENTURE, DETAIL_FEATURE_LAKE, nullptr, true, "Lake"},
        {MAP_LEVEL_WORLD, CLIMATE_TEMPERATE, nullptr, false, "Wilderness"},
        {MAP_LEVEL_WORLD, 77, nullptr, true, "?"},
    };
    u32 id = 610;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        // In the case where the world is not known, the hex stores the value 1 in place of the
        // climate value, and its world is then pointed at ref 999, which is not in the table. The
        // text expected for that case is "Wilderness".
        ThingRef ref = addHex(id++, WORLD, c.level, Xyz{0, 0, 0},
                              c.value == CLIMATE_TEMPERATE && !c.worldKnown ? 1 : c.value, c.name);
        Thing *hex = thingGet(state.things, ref);
        if (!c.worldKnown) hex->world = ThingRef{999, 1};
        String hint = hintThingNameOrHexType(hex, &arena);
        EXPECT_EQ(std::string((const char *)hint.data, hint.length), c.expected);
        if (!c.name) {
            // A text built from a hex value has room for one byte past its length; for example,
            // "Lake" has length 4 and capacity 5.
            EXPECT_EQ(hint.capacity, hint.length + 1);
        }
    }
}

// Passes when no frame crashes or asserts, with no further checks. The three scale sets are the
// defaults, all zeros and a NaN first scale.
TEST_F(MapScreenTest, BadRecordsNeverStopTheScreen) {
    WorldScales none = {0, 0, 0, 0};
    for (WorldScales scales : {NEW_WORLD_SCALES, none, WorldScales{NAN, 6, 6, 6}}) {
        SetUp();
        open(GM, scales);
        buildNest();
        // This adds a value of 99 at two levels and a hex whose parent ref 4242 is not in the
        // table.
        addHex(620, WORLD, MAP_LEVEL_WORLD, Xyz{1, 0, -1}, 99);
        addHex(621, ThingRef{4242, 1}, MAP_LEVEL_DOMAIN, Xyz{1, 0, -1}, 99);
        addHex(622, adventure, MAP_LEVEL_ADVENTURE, Xyz{0, 1, -1}, 99);
        for (u32 level = 0; level <= MAP_LEVEL_ADVENTURE; level++) {
            show(level);
            // Paint mode is forced on while the pointer hovers each cell, including empty cells
            // and the bad hexes.
            state.view.paintMode = 1;
            for (Xyz at : {Xyz{1, 0, -1}, Xyz{0, 1, -1}, Xyz{0, 0, 0}}) {
                scriptSetMouse(pixelOf(at).x, pixelOf(at).y);
                frame();
            }
            wheelAt(pixelOf(Xyz{1, 0, -1}), -1);
            frames(ZOOM_FRAMES + 1);
        }
        // The campaign hex is removed while the view still names it, and the frames after that
        // must cope.
        thingRemove(state.things, campaign);
        show(MAP_LEVEL_CAMPAIGN);
        frames(3);
        TearDown();
    }
    SetUp();
}

TEST_F(MapScreenTest, NoMoreThan512HexesOrPlacesAreListed) {
    open(GM);
    u32 id = 1000;
    // A 41 by 41 square of hexes, 1681 in all, each followed by a place. Ids alternate between the
    // hex and its place.
    for (i32 q = -20; q <= 20; q++)
        for (i32 r = -20; r <= 20; r++) {
            addHex(id++, WORLD, MAP_LEVEL_WORLD, Xyz{q, r, -q - r}, CLIMATE_ARID);
            Thing poi = {};
            poi.type = THING_TYPE_POINT_OF_INTEREST;
            poi.ref = ThingRef{id++, 1};
            poi.world = WORLD;
            thingAdd(state.things, &poi);
        }
    MapFrame map = {};
    FrameContext ctx = {};
    ctx.frameArena = &arena;
    // A point of interest being added puts one more mark on the map beyond the places.
    state.view.addingPointOfInterest = 1;
    state.view.pendingPoiPosition = Vec2{5, 5};
    mapFrameBegin(&map, &ctx, thingGet(state.things, WORLD));
    EXPECT_EQ(map.lists->hexCount, MAP_LIST_MAX);
    EXPECT_EQ(map.lists->placeCount, MAP_LIST_MAX);
    EXPECT_EQ(map.lists->markCount, MAP_LIST_MAX + 1); // and the place being added
    frames(3);
}

// The lists take what the window shows, however many hexes the level holds and wherever the map
// was moved to; only more than a list holds in view is said to be left out.
TEST_F(MapScreenTest, WhatIsInViewIsListedHoweverManyTheLevelHoldsAndOnlyMoreThanAListInViewIsSaid) {
    // Each case builds a fresh world, then checks which hexes the Campaign-level listing holds and
    // how many in view it reports as left out.
    struct Case {
        const char *name;
        i32 panTo;      // the far campaign hex the map is moved onto; -1: none
        u32 stacked;    // more domain hexes on the cells of the hex zoomed into
        u32 leftOut;    // in view and not listed
        bool ownListed; // the seven domain hexes of the hex zoomed into
    };
    // The third case holds 7 own hexes plus 600 stacked ones in view, so 607 - 512 = 95 are left
    // out.
    const Case cases[] = {
        {"zoomed in, the far hexes out of view", -1, 0, 0, true},
        {"moved onto the farthest hex", 19, 0, 0, false},
        {"more than a list in view", -1, 600, 7 + 600 - MAP_LIST_MAX, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        open(GM);
        // Twenty campaign hexes far to the east, each with its 37 domain hexes, come first in the
        // table; the hex zoomed into and its own seven come last.
        u32 id = 1000;
        std::vector<ThingRef> farHexes;
        std::vector<std::vector<ThingRef>> farChildren;
        for (i32 f = 0; f < 20; f++) {
            // The far hexes run east from (8,-4,-4). At Campaign size they lie outside the window
            // until the map is moved.
            farHexes.push_back(addHex(id++, WORLD, MAP_LEVEL_WORLD, Xyz{8 + f, -4, -4 - f}, CLIMATE_ARID));
            farChildren.emplace_back();
            // Coordinates in -3..3 with |q-r| <= 3 give 37 cells per far hex.
            for (i32 q = -3; q <= 3; q++)
                for (i32 r = -3; r <= 3; r++)
                    if (std::abs(q - r) <= 3)
                        farChildren.back().push_back(addHex(id++, farHexes.back(), MAP_LEVEL_CAMPAIGN,
                                                            Xyz{q, r, -q - r}, HABITATION_WILDERNESS));
        }
        buildNest();
        // The domain hex from buildNest plus six more make up the seven own hexes.
        std::vector<ThingRef> own = {domain};
        for (Xyz c :
             {Xyz{0, 0, 0}, Xyz{1, 1, -2}, Xyz{-1, -1, 2}, Xyz{0, 1, -1}, Xyz{0, -1, 1}, Xyz{-1, 0, 1}})
            own.push_back(addHex(id++, campaign, MAP_LEVEL_CAMPAIGN, c, HABITATION_CIVILIZATION));
        // Every stacked hex shares the cell (0,0,0).
        for (u32 i = 0; i < k.stacked; i++)
            addHex(id++, campaign, MAP_LEVEL_CAMPAIGN, Xyz{0, 0, 0}, HABITATION_CIVILIZATION);
        show(MAP_LEVEL_CAMPAIGN);
        std::vector<ThingRef> wanted = own;
        if (k.panTo >= 0) {
            // The map moved by as many pixels as the far hex lies from the one zoomed into.
            u32 scale =
                scaleFromWorldScalesAtLevel(thingGet(state.things, WORLD)->scales, MAP_LEVEL_CAMPAIGN);
            // Pixels per yard at the Campaign level: one hex's pixel width less the gap, spread
            // over the level's scale.
            f32 pixelsPerYard = (f32)((SQRT3 * HEX_PIXEL_SIZE - HEX_GAP) / scale);
            Vec2 d = vec2Subtract(thingGet(state.things, farHexes[k.panTo])->worldPos,
                                  thingGet(state.things, campaign)->worldPos);
            // The pan is the negated offset in x and the unnegated offset in y, because screen y
            // grows downward. This puts the far hex at the centre.
            state.view.tools.pan[MAP_LEVEL_CAMPAIGN] = Vec2{-d.x * pixelsPerYard, d.y * pixelsPerYard};
            wanted = farChildren[k.panTo];
        }
        MapFrame map = {};
        FrameContext ctx = {};
        ctx.frameArena = &arena;
        ctx.screen.width = 1024;
        ctx.screen.height = 768;
        mapFrameBegin(&map, &ctx, thingGet(state.things, WORLD));
        EXPECT_EQ(map.lists->hexesLeftOut, k.leftOut);
        // In the stacked case the own seven need not all be listed, so only the first two cases
        // check their entries.
        if (k.ownListed || k.panTo >= 0)
            for (ThingRef ref : wanted) {
                bool listed = false;
                for (u32 i = 0; i < map.lists->hexCount; i++)
                    listed =
                        listed || thingRefsEq(thingByIndex(state.things, map.lists->hexSlots[i])->ref, ref);
                EXPECT_TRUE(listed) << "hex " << ref.id << " in view";
            }
        frames(2);
        char said[128];
        snprintf(said, sizeof(said), "%u hexes and 0 places in view are not shown: a map lists 512 of each",
                 k.leftOut);
        EXPECT_EQ(textCall(said) != nullptr, k.leftOut > 0);
        if (k.leftOut == 0) {
            // Things the client had no room for are said all the same.
            state.thingsRefused = 3;
            frames(1);
            EXPECT_TRUE(textCall("3 things of this world did not fit in this client and are not shown"));
            state.thingsRefused = 0;
        }
        TearDown();
        // SetUp prepares the next case; the TearDown after the body balances the last one.
        SetUp();
    }
}

TEST_F(MapScreenTest, TheZoomPanelNamesItsStopsAndZoomsOutToOne) {
    open(GM);
    buildNest();
    show(MAP_LEVEL_DOMAIN);
    // With the deepest level at Domain, the slider offers three stops, 0 to 2.
    state.view.deepestLevel = MAP_LEVEL_DOMAIN;
    frame();
    EXPECT_TRUE(textCall("Domain (1,0)"));
    // Stop 1 of 0 to 2 lies half way along the slider.
    f32 x = 1024 - 150 + 24 + 46;
    scriptSetMouse(x, 88);
    frame();
    EXPECT_TRUE(textCall("Current Zoom Level"));
    EXPECT_TRUE(textCall("Campaign (0,0)"));
    // Hovering the slider marks the pointer as over the UI, so the click below goes to the panel
    // and not to the map.
    EXPECT_TRUE(state.view.mouseOverUi);
    click(x, 88);
    EXPECT_TRUE(state.view.zooming);
    // Zooming out to stop 1 targets the campaign hex from the view's nest.
    EXPECT_TRUE(thingRefsEq(state.view.zoomTargetHex, campaign));
    frames(ZOOM_FRAMES);
    EXPECT_EQ(state.view.mapLevel, 1u);
    // The deepest level stays 2 after zooming out, so the panel keeps its deeper stop.
    EXPECT_EQ(state.view.deepestLevel, 2u);
    EXPECT_TRUE(sent().empty()); // the click did not reach the map beneath
    EXPECT_FALSE(state.view.paintMode);
}

} // namespace

static bool samePixel(Vector2 a, Vector2 b) {
    // Two points match when they are within 0.05 pixels of each other on both axes.
    return std::fabs(a.x - b.x) < 0.05f && std::fabs(a.y - b.y) < 0.05f;
}

// Lakes drawn last frame in the cell centred at `at`.
static u32 lakesAt(Vector2 at) {
    u32 n = 0;
    // Counts polygons drawn in the river colour with radius 50 whose first point is the cell
    // centre.
    for (const ScriptDrawCall &c : scriptDrawCalls())
        n += c.kind == SCRIPT_DRAW_POLY && ColorIsEqual(c.color, RIVER_DRAW_COLOR) && c.radius == 50 &&
             samePixel(c.points[0], at);
    return n;
}

class MapUpdateTest : public MapScreenTest {
  protected:
    // The server's upsert of a new lake at `coord` of the Adventure level, inside `parent`.
    ParsedServerMessage lakeArrives(ThingRef ref, ThingRef parent, Xyz coord) {
        ParsedServerMessage upsert{};
        upsert.kind = MESSAGE_TYPE_UPSERT_THING;
        // The position is derived from the parent's record, so the parent must already be in the
        // table.
        upsert.thing = worldThing(ref, THING_TYPE_HEX, parent, DETAIL_FEATURE_LAKE);
        upsert.thing.hexCoord = coord;
        upsert.thing.quantity = 1760;
        upsert.thing.worldPos = worldPosFromThing(state.things, &upsert.thing);
        return upsert;
    }
};

// The map keeps its hexes in a layer between frames; what the server sends about another client's
// change still shows on the very next frame.
TEST_F(MapUpdateTest, AnotherClientsChangeShowsOnTheNextFrame) {
    open(GM);
    buildNest();
    show(MAP_LEVEL_ADVENTURE);
    // The pointer is parked in a corner, away from the cells the test checks.
    scriptSetMouse(1000, 760);
    frames(3);
    const Xyz empty = {0, 1, -1};
    const Xyz detailAt = thingGet(state.things, detail)->hexCoord;
    // Counts river-coloured lines with either end on the cell centre. The north-south river on the
    // detail hex accounts for two of them.
    auto riverStrokesThrough = [](Xyz coord) {
        u32 n = 0;
        for (const ScriptDrawCall &c : scriptDrawCalls())
            n += c.kind == SCRIPT_DRAW_LINE && ColorIsEqual(c.color, RIVER_DRAW_COLOR) &&
                 (samePixel(c.points[0], pixelOf(coord)) || samePixel(c.points[1], pixelOf(coord)));
        return n;
    };
    ASSERT_EQ(lakesAt(pixelOf(empty)), 0u);

    ParsedServerMessage upsert = lakeArrives(ThingRef{905, 1}, adventure, empty);
    receive(upsert);
    frame();
    EXPECT_EQ(lakesAt(pixelOf(empty)), 1u) << "a hex added";

    // Resends the detail hex's own record with a river added, so the change is a change to a
    // stored hex rather than a new hex.
    upsert.thing = *thingGet(state.things, detail);
    upsert.thing.riverShape = LINE_SHAPE_N_S;
    receive(upsert);
    frame();
    EXPECT_EQ(riverStrokesThrough(detailAt), 2u) << "a river drawn on a hex";

    receive(account(MESSAGE_TYPE_DROP_THING, ThingRef{905, 1}));
    frame();
    EXPECT_EQ(lakesAt(pixelOf(empty)), 0u) << "a hex dropped";
}

// A level with more hexes and places than a list keeps its pick of the nearest between frames; what
// the server adds or drops, and a move of the view to another hex, still show on the very next frame.
TEST_F(MapUpdateTest, InAWorldBiggerThanAListAnotherClientsChangeShowsOnTheNextFrame) {
    open(GM);
    buildNest();
    // Around the hex looked into, beyond its edge, more detail hexes than a list holds; far away
    // another adventure hex, all of whose detail hexes are lakes, and more places than a list holds.
    u32 id = 10000;
    // A 14-ring hexagon holds 631 cells; those within 3 of the centre are skipped, leaving 594
    // hill hexes around the hex looked into.
    for (i32 q = -14; q <= 14; q++)
        for (i32 r = std::max(-14, -q - 14); r <= std::min(14, -q + 14); r++)
            if (std::max({std::abs(q), std::abs(r), std::abs(q + r)}) > 3)
                addHex(id++, adventure, MAP_LEVEL_ADVENTURE, Xyz{q, r, -q - r}, DETAIL_FEATURE_HILL);
    ThingRef farDomain = addHex(id++, campaign, MAP_LEVEL_CAMPAIGN, Xyz{-2, 2, 0}, HABITATION_WILDERNESS);
    ThingRef farAdventure = addHex(id++, farDomain, MAP_LEVEL_DOMAIN, Xyz{0, 0, 0}, TERRAIN_FOREST);
    // The far adventure hex gets all 37 cells within 3 of its centre, each of them a lake.
    for (i32 q = -3; q <= 3; q++)
        for (i32 r = std::max(-3, -q - 3); r <= std::min(3, -q + 3); r++)
            addHex(id++, farAdventure, MAP_LEVEL_ADVENTURE, Xyz{q, r, -q - r}, DETAIL_FEATURE_LAKE);
    Vec2 far = thingGet(state.things, farAdventure)->worldPos;
    // Places are set one yard apart eastward from the far centre, eight more than a list holds.
    for (u32 i = 0; i < MAP_LIST_MAX + 8; i++) {
        Thing place =
            worldThing(ThingRef{id++, 1}, THING_TYPE_POINT_OF_INTEREST, farAdventure, SETTLEMENT_TYPE_TOWN);
        place.worldPos = Vec2{far.x + (f32)i, far.y};
        thingAdd(state.things, &place);
    }
    show(MAP_LEVEL_ADVENTURE);
    scriptSetMouse(1000, 760);
    frames(3);
    const Xyz empty = {0, 1, -1};
    ASSERT_EQ(lakesAt(pixelOf(empty)), 0u);
    // (0,0,0) inside the near adventure hex has no hex, so no lake is drawn there until the view
    // moves.
    ASSERT_EQ(lakesAt(pixelOf(Xyz{0, 0, 0})), 0u);

    ParsedServerMessage upsert = lakeArrives(ThingRef{905, 1}, adventure, empty);
    receive(upsert);
    frame();
    EXPECT_EQ(lakesAt(pixelOf(empty)), 1u) << "a hex added";

    // Place 906 is set on the detail hex's position, so it lies among the nearest places.
    upsert.thing =
        worldThing(ThingRef{906, 1}, THING_TYPE_POINT_OF_INTEREST, detail, SETTLEMENT_TYPE_TOWN, "Mill");
    upsert.thing.worldPos = thingGet(state.things, detail)->worldPos;
    receive(upsert);
    frame();
    EXPECT_TRUE(textCall("Mill")) << "a place added";

    receive(account(MESSAGE_TYPE_DROP_THING, ThingRef{905, 1}));
    receive(account(MESSAGE_TYPE_DROP_THING, ThingRef{906, 1}));
    frame();
    EXPECT_EQ(lakesAt(pixelOf(empty)), 0u) << "a hex dropped";
    EXPECT_FALSE(textCall("Mill")) << "a place dropped";

    // The far hex looked into: its own hexes are the nearest now.
    state.view.adventureHex = farAdventure;
    state.view.domainHex = farDomain;
    state.view.campaignSel = Xyz{-2, 2, 0};
    state.view.domainSel = Xyz{0, 0, 0};
    frame();
    // The far adventure hex's own centre cell holds a lake, so one is drawn at (0,0,0) once the
    // view has moved.
    EXPECT_EQ(lakesAt(pixelOf(Xyz{0, 0, 0})), 1u) << "the view moved";
}

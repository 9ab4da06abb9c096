/*
 * Checks the hex map frame by frame: each test fills MapTest's params and thing table, places
 * hexes with addHex at a row and column (optionally nudged in yards), calls draw() and reads the
 * recorded draw calls and the result struct. The tests cover which cells are visited, which hex
 * fills a cell, glyphs, roads and rivers, hover, click, wheel and selection, marks, the scale bar
 * and pins, and bad values that must still leave a drawable frame. MapLayerTest keeps the map in a
 * layer, checks that each frame's visible draws match a direct draw of the same inputs, and counts
 * how often the layer is rebuilt.
 */
#include <functional>

#include "map/map_fixture.h"

// ---- The grid and matching cells to things.

TEST_F(MapTest, TheWholeRectangleIsCoveredAndOnlyCellsTouchingItAreVisited) {
    // Once at the origin and once panned hundreds of thousands of yards away; the same bounds must
    // hold for both.
    for (Vec2 pan : {Vec2{0, 0}, Vec2{-400000, 250000}}) {
        params.panOffset = pan;
        draw();
        std::vector<ScriptDrawCall> cells;
        // Grid outlines are told apart by their radius, the layout's 50.
        for (const ScriptDrawCall &c : drawsOf(SCRIPT_DRAW_POLY_LINES))
            if (c.radius == 50) cells.push_back(c);
        // About (1024 / 73.5) x (768 / 84.6) cells; the cost follows the window, not the pan.
        EXPECT_GT(cells.size(), 150u);
        EXPECT_LT(cells.size(), 230u);
        bool corners[4] = {};
        for (const ScriptDrawCall &c : cells) {
            Vector2 p = c.points[0];
            // Every visited cell centre lies within one step plus one radius of the 1024 by 768
            // window.
            EXPECT_GT(p.x, -colStep - 50);
            EXPECT_LT(p.x, 1024 + colStep + 50);
            EXPECT_GT(p.y, -rowStep - 50);
            EXPECT_LT(p.y, 768 + rowStep + 50);
            Vector2 corner[4] = {{0, 0}, {1024, 0}, {0, 768}, {1024, 768}};
            for (int k = 0; k < 4; k++)
                corners[k] |= std::fabs(p.x - corner[k].x) < 45 && std::fabs(p.y - corner[k].y) < 45;
        }
        for (bool covered : corners)
            EXPECT_TRUE(covered);
    }
}

TEST_F(MapTest, AThingIsMatchedWithinAQuarterHexButNotAThird) {
    // A palette of four entries, used to tell fills apart.
    params.palette = TEST_PALETTE;
    params.paletteCount = 4;
    struct Case {
        f32 dx, dy;
        bool matched;
    } cases[] = {{0, 0, true},      {0.24f, 0, true},  {0, -0.24f, true},    {0.24f, 0.24f, true},
                 {0.34f, 0, false}, {0, 0.34f, false}, {-0.34f, 0.1f, false}};
    for (const Case &c : cases) {
        // Each case starts from an empty table with no slots listed.
        thingTableInit(table.get(), nullptr);
        slotCount = 0;
        // The nudge is in hexes, scaled by 1760 yards: 0.24 puts the hex about 422 yards off the
        // cell's centre, and 0.34 about 598.
        addHex(5, 0, 1, 2, Vec2{c.dx * 1760, c.dy * 1760});
        draw();
        // Fills at the cell's centre with the 50 radius: one when the hex is matched, none
        // otherwise.
        std::vector<ScriptDrawCall> fills = polysAt(cellPixel(0, 1), 50);
        ASSERT_EQ(fills.size(), c.matched ? 1u : 0u) << c.dx << "," << c.dy;
        if (c.matched) {
            EXPECT_TRUE(colorEq(fills[0].color, Color{40, 50, 60, 255}));
        }
    }
}

TEST_F(MapTest, OfHexesWithinReachOfOneCellTheFirstHandedInFillsItWhereverTheyLie) {
    params.palette = TEST_PALETTE;
    params.paletteCount = 4;
    // The cell at the centre sits on a corner of the one-hex squares the world is counted in, so
    // the hexes around it lie in four different squares; one more lies too far out to be counted.
    params.centreWorld = Vec2{1760 * 10, -1760 * 3};
    struct Case {
        std::vector<Vec2> nudges; // in hexes, handed in this order with values 1, 2, 3...
        u32 filledBy;             // 0: no fill
    };
    // A position that no cell near the window can reach.
    const Vec2 FAR = {1e30f, -1e30f};
    for (const Case &k : {Case{{{0.2f, 0.2f}, {-0.2f, -0.2f}}, 1}, Case{{{-0.2f, -0.2f}, {0.2f, 0.2f}}, 1},
                          Case{{{0.3f, 0}, {-0.2f, 0.2f}, {0.2f, -0.2f}}, 2}, Case{{FAR, {0.1f, -0.1f}}, 2},
                          Case{{{0.1f, 0.1f}, FAR}, 1}, Case{{FAR, {0.3f, 0.3f}}, 0}}) {
        thingTableInit(table.get(), nullptr);
        slotCount = 0;
        // Hex i goes into slot 5 + i with value 1 + i, all at cell (0, 0).
        for (u32 i = 0; i < k.nudges.size(); i++) {
            Vec2 n = k.nudges[i];
            Thing *t = addHex(5 + i, 0, 0, 1 + i, Vec2{n.x * 1760, n.y * 1760});
            // FAR replaces the stored position outright instead of being added as a nudge.
            if (n.x == FAR.x) t->worldPos = FAR;
        }
        draw();
        // The order handed in decides: (0.2, 0.2) then (-0.2, -0.2) and the reverse both give
        // value 1; a hex 0.3 out is passed over for the next one; FAR hexes are skipped; when none
        // is close enough, the cell stays unfilled.
        std::vector<ScriptDrawCall> fills = polysAt(cellPixel(0, 0), 50);
        ASSERT_EQ(fills.size(), k.filledBy ? 1u : 0u) << k.filledBy;
        if (k.filledBy) {
            // The expected colour is the palette entry at the winning value.
            Rgba want = TEST_PALETTE[k.filledBy];
            EXPECT_TRUE(colorEq(fills[0].color, Color{want.r, want.g, want.b, want.a})) << k.filledBy;
        }
    }
}

TEST_F(MapTest, WorldPositionsAreReadAsStoredAbsolutePositions) {
    // A large centre checks that the stored position is read as absolute, not as relative to zero.
    params.centreWorld = Vec2{50000, -20000};
    params.palette = TEST_PALETTE;
    params.paletteCount = 4;
    addHex(7, 1, 2, 3); // stored at centreWorld + the cell's offset
    draw();
    // One fill at cell (1, 2), where addHex put value 3.
    EXPECT_EQ(polysAt(cellPixel(1, 2), 50).size(), 1u);
}

TEST_F(MapTest, PaletteIndexFunctionAndLakesChooseTheFill) {
    params.palette = TEST_PALETTE;
    params.paletteCount = 4;
    // The index function ignores the thing and returns whatever u32 the context points at.
    params.paletteIndexOf = [](const void *context, ThingRef) { return *(const u32 *)context; };
    u32 index = 1;
    params.paletteContext = &index;
    addHex(5, 0, 0, 3);
    draw();
    ASSERT_EQ(polysAt(cellPixel(0, 0), 50).size(), 1u);
    // Index 1 gives this colour, though the hex's value is 3.
    EXPECT_TRUE(colorEq(polysAt(cellPixel(0, 0), 50)[0].color, Color{10, 20, 30, 255}));

    // With no palette, only the lake rule is left to fill the cell.
    params.palette = nullptr;
    table->slots[5].state = DETAIL_FEATURE_LAKE;
    draw();
    EXPECT_EQ(polysAt(cellPixel(0, 0), 50).size(), 0u) << "a lake is filled only with showDetail";
    params.showDetail = 1;
    draw();
    ASSERT_EQ(polysAt(cellPixel(0, 0), 50).size(), 1u);
    EXPECT_TRUE(colorEq(polysAt(cellPixel(0, 0), 50)[0].color, MAP_RIVER_COLOR));
}

// ---- Glyphs, roads and rivers on the map.

TEST_F(MapTest, TerrainAndDetailGlyphsAreDrawnOnlyWhenAsked) {
    // One hex at cell (0, 0); each case sets its value and the two switches, then counts the black
    // lines drawn.
    Thing *hex = addHex(5, 0, 0, 0);
    struct Case {
        u32 value;
        u8 terrain, detail;
        u32 blackLines;
    } cases[] = {
        {TERRAIN_BARREN_HILLS, 0, 0, 0},
        {TERRAIN_BARREN_HILLS, 1, 0, 7},
        {TERRAIN_CANYON, 1, 0, 2},
        {TERRAIN_GRASSY_PLAIN, 1, 0, 0},
        {DETAIL_FEATURE_HILL, 0, 1, 7},
        {DETAIL_FEATURE_HILL, 0, 0, 0},
        {DETAIL_FEATURE_LAKE, 0, 1, 0},
        // Value 1 is "Ocean/Lake" as a terrain (no glyph) and "Canyon" as a detail feature.
        {DETAIL_FEATURE_CANYON, 1, 1, 2},
    };
    for (const Case &c : cases) {
        hex->state = c.value;
        params.showTerrain = c.terrain;
        params.showDetail = c.detail;
        scriptSetMouse(5, 5); // away from the hex
        draw();
        // Hills give 7 strokes and a canyon 2, while a grassy plain and a lake give none; with the
        // matching switch off, nothing is drawn.
        EXPECT_EQ(countDraws(SCRIPT_DRAW_LINE, BLACK), c.blackLines)
            << c.value << (int)c.terrain << (int)c.detail;
    }
}

TEST_F(MapTest, RoadsAreDrawnBeforeRiversInEveryCellWithAThing) {
    Thing *hex = addHex(5, 0, 0, 0);
    hex->roadShape = LINE_SHAPE_N_S;
    hex->riverShape = LINE_SHAPE_NE_SW;
    scriptSetMouse(5, 5);
    draw();
    std::vector<ScriptDrawCall> lines = drawsOf(SCRIPT_DRAW_LINE);
    ASSERT_EQ(lines.size(), 4u + 3u); // road, river, scale bar
    // The two road strokes come first, in the road colour at thickness 4, then the two river
    // strokes.
    for (int i = 0; i < 2; i++) {
        EXPECT_TRUE(colorEq(lines[i].color, V_DARK_PARCHMENT_COLOR));
        EXPECT_TRUE(colorEq(lines[2 + i].color, MAP_RIVER_COLOR));
        EXPECT_FLOAT_EQ(lines[i].thickness, 4);
    }
}

// ---- Hover, click, selection and the wheel.

TEST_F(MapTest, TheHoveredHexIsEnlargedWithItsHintAndReadout) {
    // A hex with value 2 at cell (0, 1).
    addHex(5, 0, 1, 2);
    // Hint text built in the frame's arena: 8 bytes allocated, 6 used.
    params.hintText = [](const Thing *, Arena *arena) {
        String s = stringAlloc(arena, 8);
        memcpy(s.data, "Fields", 6);
        s.length = 6;
        return s;
    };
    Vector2 at = cellPixel(0, 1);
    scriptSetMouse(at.x, at.y);
    draw();
    // The hovered cell is redrawn at 1.12 times the radius, 56 pixels, in the parchment colour.
    std::vector<ScriptDrawCall> grown = polysAt(at, 50 * 1.12f);
    ASSERT_EQ(grown.size(), 1u);
    EXPECT_TRUE(colorEq(grown[0].color, PARCHMENT_COLOR));
    // The hovered hex comes back as the focus thing.
    EXPECT_TRUE(thingRefsEq(result.focusThing, ThingRef{5, 1}));
    const ScriptDrawCall *hint = textDraw("Fields");
    ASSERT_NE(hint, nullptr);
    // Text 60 wide in a scroll padded 16 either side, centred on the hex.
    EXPECT_NEAR(hint->points[0].x, at.x - 46 + 16, 0.01);
    // Readout for the hovered cell, placed at the window's bottom right, with its top 40 above the
    // bottom edge.
    const ScriptDrawCall *readout = textDraw("(1, 0)");
    ASSERT_NE(readout, nullptr);
    EXPECT_TRUE(colorEq(readout->color, DARK_PARCHMENT_COLOR));
    EXPECT_NEAR(readout->points[0].x + 65, 1024 - 5, 0.01); // 6 characters, spacing 1
    EXPECT_NEAR(readout->points[0].y, 768 - 40, 0.01);

    // With hover disabled, neither the enlarged cell nor the readout is drawn.
    params.hoverDisabled = 1;
    draw();
    EXPECT_TRUE(polysAt(at, 50 * 1.12f).empty());
    EXPECT_EQ(textDraw("(1, 0)"), nullptr);
}

TEST_F(MapTest, ClickingSelectsAHexUnlessConfinedOutsideTheParent) {
    // Sentinel cube whose components sum to zero, like those the clicks write; an unchanged x of 9
    // shows that nothing was selected.
    Xyz selected{9, 9, -18};
    params.selectedHex = &selected;
    params.selectOnClick = 1;
    Vector2 outside = cellPixel(-4, 0); // above the parent hex (half height about 257)
    // First with confinement on, then off.
    for (u8 confine : {1, 0}) {
        params.confineToParent = confine;
        selected = Xyz{9, 9, -18};
        clickAt(outside);
        if (confine) {
            EXPECT_FALSE(result.clicked);
            EXPECT_EQ(selected.x, 9);
        } else {
            EXPECT_TRUE(result.clicked);
            // Unconfined, the click at row -4, column 0 writes the cube (0, 4, -4).
            EXPECT_EQ(selected.x, 0);
            EXPECT_EQ(selected.y, 4);
            EXPECT_EQ(selected.z, -4);
        }
    }
    params.confineToParent = 1;
    // Inside the parent, the click still selects even with confinement on.
    clickAt(cellPixel(1, 1));
    EXPECT_TRUE(result.clicked);
    // Expected cube from xyzHexCubeFromRowCol for row 1, column 1; only y is compared.
    Xyz expected;
    xyzHexCubeFromRowCol(&expected, 1, 1);
    EXPECT_EQ(selected.y, expected.y);
}

TEST_F(MapTest, TheRaisedSelectedHexReportsItsThing) {
    params.palette = TEST_PALETTE;
    params.paletteCount = 4;
    params.raiseSelected = 1;
    params.showTerrain = 1;
    addHex(5, 1, 1, 3);
    Xyz selected;
    // Selects the cell where the hex with value 3 lies.
    xyzHexCubeFromRowCol(&selected, 1, 1);
    params.selectedHex = &selected;
    // Pointer away so no hover enlargement is drawn.
    scriptSetMouse(5, 5);
    draw();
    EXPECT_EQ(result.selectedValue, 3u);
    EXPECT_TRUE(thingRefsEq(result.focusThing, ThingRef{5, 1}));
    // The raised cell is drawn at radius 65 in the palette colour for value 3.
    std::vector<ScriptDrawCall> raised = polysAt(cellPixel(1, 1), 65);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_TRUE(colorEq(raised[0].color, Color{70, 80, 90, 255}));
    u32 shadowLayers = 0;
    for (const ScriptDrawCall &c : drawsOf(SCRIPT_DRAW_POLY))
        shadowLayers += c.radius > 65 && c.color.r == 59 && c.color.g == 208 && c.color.b == 216;
    EXPECT_EQ(shadowLayers, 10u);

    // No thing there: still drawn, coloured through the index function.
    params.paletteIndexOf = [](const void *, ThingRef) { return 1u; };
    // Moves the selection to a cell with no hex.
    xyzHexCubeFromRowCol(&selected, -2, 3);
    draw();
    EXPECT_EQ(result.selectedValue, 0u);
    raised = polysAt(cellPixel(-2, 3), 65);
    ASSERT_EQ(raised.size(), 1u);
    // Index 1's colour, the same one the palette test above expects.
    EXPECT_TRUE(colorEq(raised[0].color, Color{10, 20, 30, 255}));
}

TEST_F(MapTest, TheWheelReportsUpAnywhereButAThingOnlyOverOne) {
    addHex(5, 0, 0, 1);
    struct Case {
        i32 row, col;
        f32 wheel;
        u8 up;
        u32 thingId;
    } cases[] = {{2, 2, 1, 1, 0}, {2, 2, -1, 0, 0}, {0, 0, 1, 1, 5}, {0, 0, -1, 0, 5}, {0, 0, 0, 0, 0}};
    // A positive wheel sets wheelUp, while a negative or zero one does not; the thing id is 5 only
    // when the wheel moves over the hex's cell, and 0 when the wheel is still.
    for (const Case &c : cases) {
        Vector2 at = cellPixel(c.row, c.col);
        scriptSetMouse(at.x, at.y);
        scriptSetWheel(0, c.wheel);
        draw();
        EXPECT_EQ(result.wheelUp, c.up);
        EXPECT_EQ(result.wheelThing.id, c.thingId);
    }
}

// ---- Readouts, marks, the scale bar and pins.

TEST_F(MapTest, ThePointerPositionReadoutGivesTheWorldPositionAndItsMarkClicks) {
    params.showPointerPosition = 1;
    // The centre is one hex east of the origin.
    params.centreWorld = Vec2{1760, 0};
    Vector2 at = {cx + e, cy}; // one hex height east: 1760 yards
    scriptSetMouse(at.x, at.y);
    draw();
    // 1760 for the centre plus 1760 for the hex's width east of it.
    EXPECT_NEAR(result.mouseWorld.x, 3520, 0.5);
    EXPECT_NEAR(result.mouseWorld.y, 0, 0.5);
    // Printed in hexes: 3520 / 1760 = 2.
    EXPECT_NE(textDraw("(2.00, 0.00)"), nullptr);
    // The pointer mark is an X of two lines.
    EXPECT_EQ(countDraws(SCRIPT_DRAW_LINE, MAP_MARK_COLOR), 2u);
    // Pressing on it reports the mark as clicked.
    scriptSetLeftButton(true);
    draw();
    EXPECT_TRUE(result.markClicked);
}

TEST_F(MapTest, MarksAreDrawnAtTheirOffsetsWithTheirHints) {
    // The point of interest the first mark refers to.
    Thing poi{};
    poi.type = THING_TYPE_POINT_OF_INTEREST;
    poi.ref = ThingRef{40, 1};
    thingAdd(table.get(), &poi);
    // The second mark has no thing and sits half a hex west.
    MapMark marks[2] = {{ThingRef{40, 1}, Vec2{1760, 1760}}, {NULL_THING_REF, Vec2{-880, 0}}};
    params.marks = marks;
    params.markCount = 2;
    params.hintText = [](const Thing *, Arena *) { return stringFromCString("Keep"); };
    // Pixels per yard; screen y grows downward, so a positive world y moves up.
    f32 p = e / 1760;
    // The first mark's pixel, hovered so that its hint is drawn.
    Vector2 first = {cx + 1760 * p, cy - 1760 * p};
    scriptSetMouse(first.x, first.y);
    draw();
    std::vector<ScriptDrawCall> xs;
    for (const ScriptDrawCall &c : drawsOf(SCRIPT_DRAW_LINE))
        if (colorEq(c.color, MAP_MARK_COLOR)) xs.push_back(c);
    // Two marks, two lines each.
    ASSERT_EQ(xs.size(), 4u);
    // Each X's first line starts 10 left of and 10 above its centre.
    EXPECT_TRUE(near(xs[0].points[0], Vector2{first.x - 10, first.y - 10}, 0.01f));
    EXPECT_TRUE(near(xs[2].points[0], Vector2{cx - 880 * p - 10, cy - 10}, 0.01f));
    const ScriptDrawCall *hint = textDraw("Keep");
    ASSERT_NE(hint, nullptr);
    EXPECT_NEAR(hint->points[0].y + 20 + 8, first.y - 20, 0.01); // bottom 20 pixels above
}

TEST_F(MapTest, TheScaleLabelFollowsTheHexSizeAndTheGlobalSetting) {
    struct Case {
        u32 size;
        const char *label;
    } cases[] = {{1760, "1 mi"}, {10560, "6 mi"}, {1000, "1000 yd"}, {2640, "2 mi"}, {0, "1 yd"}};
    for (const Case &c : cases) {
        params.hexWorldSize = c.size;
        draw();
        const ScriptDrawCall *label = textDraw(c.label);
        ASSERT_NE(label, nullptr) << c.label;
        EXPECT_TRUE(colorEq(label->color, MAP_SCALE_COLOR));
        EXPECT_NEAR(label->points[0].y, 758 - e - 20, 0.01);
        // The bar is three lines in the scale colour.
        EXPECT_EQ(countDraws(SCRIPT_DRAW_LINE, MAP_SCALE_COLOR), 3u);
    }
    // A hidden scale draws neither its lines nor its label.
    params.hideMapScale = 1;
    draw();
    EXPECT_EQ(countDraws(SCRIPT_DRAW_LINE, MAP_SCALE_COLOR), 0u);
    EXPECT_EQ(countDraws(SCRIPT_DRAW_TEXT, MAP_SCALE_COLOR), 0u);
}

TEST_F(MapTest, TheTrackedPinIsDrawnOnlyForCharactersAndPlaces) {
    Thing t{};
    t.ref = ThingRef{30, 1};
    // One hex east of the origin.
    t.worldPos = Vec2{1760, 0};
    for (ThingType type : {THING_TYPE_CHARACTER, THING_TYPE_POINT_OF_INTEREST, THING_TYPE_HEX}) {
        t.type = type;
        // The same ref is added again on each pass with a new type.
        thingAdd(table.get(), &t);
        params.trackedThing = t.ref;
        draw();
        u32 pins = countDraws(SCRIPT_DRAW_CIRCLE, Color{84, 247, 255, 255});
        // The pin circle is drawn for characters and points of interest, not for hexes.
        EXPECT_EQ(pins, type == THING_TYPE_HEX ? 0u : 1u);
    }
}

class PartyPinTest : public MapTest {
  protected:
    PartyPin pin{};
    void SetUp() override {
        MapTest::SetUp();
        // The party is at (3000, 1200) yards.
        pin.world = Vec2{3000, 1200};
        params.partyPin = &pin;
    }
    // Where the pin's point should be: its world position times pixels per yard, measured from the
    // centre, with y flipped.
    Vector2 pinPixel() const {
        f32 p = e / 1760;
        return Vector2{cx + 3000 * p, cy - 1200 * p};
    }
    // Press on the pin's head, move by `by` over two frames, release.
    void dragBy(Vector2 by) {
        // The head is 12 pixels above the pin's point.
        Vector2 head = {pinPixel().x, pinPixel().y - 12};
        scriptSetMouse(head.x, head.y);
        // One frame hovering before the press, then one with the button down.
        draw();
        scriptSetLeftButton(true);
        draw();
        // Moved in two steps while held.
        scriptSetMouse(head.x + by.x / 2, head.y + by.y / 2);
        draw();
        scriptSetMouse(head.x + by.x, head.y + by.y);
        draw();
        // No drop is reported while the button is held.
        EXPECT_EQ(result.pinDrop.x, 0);
        scriptSetLeftButton(false);
        draw();
    }
};

TEST_F(PartyPinTest, ReleasedWithoutMovingItDropsAtItsOwnWorldPosition) {
    dragBy(Vector2{0, 0});
    // Released where it was pressed, the pin drops at its own world position.
    EXPECT_NEAR(result.pinDrop.x, 3000, 0.5);
    EXPECT_NEAR(result.pinDrop.y, 1200, 0.5);
    // The pin's pixel is back at its own point.
    EXPECT_TRUE(near(Vector2{pin.pixel.x, pin.pixel.y}, pinPixel(), 0.01f));
}

TEST_F(PartyPinTest, DraggedItFollowsTheMouseAndDropsWhereReleased) {
    f32 p = e / 1760;
    // One hex's worth of pixels east, 1760 yards.
    dragBy(Vector2{p * 1760, 0});
    EXPECT_NEAR(result.pinDrop.x, 3000 + 1760, 1);
    EXPECT_NEAR(result.pinDrop.y, 1200, 1);
    draw();
    EXPECT_EQ(result.pinDrop.x, 0) << "one drop per release";
    EXPECT_TRUE(near(Vector2{pin.pixel.x, pin.pixel.y}, pinPixel(), 0.01f)) << "back where the party is";
}

TEST_F(PartyPinTest, NoPinAtTheOriginAndAGlowWhenHighlighted) {
    params.highlightPartyPin = 1;
    draw();
    // Highlighting adds one glow rectangle in this colour.
    EXPECT_EQ(countDraws(SCRIPT_DRAW_RECT, Color{59, 208, 216, 12}), 1u);
    // At the origin the pin is not drawn at all.
    pin.world = Vec2{0, 0};
    draw();
    EXPECT_EQ(countDraws(SCRIPT_DRAW_RECT, Color{59, 208, 216, 12}), 0u);
    EXPECT_EQ(countDraws(SCRIPT_DRAW_CIRCLE, MAP_MARK_COLOR), 0u);
}

// ---- Bad data never breaks a frame.

TEST_F(MapTest, BadValuesAreDrawnSafely) {
    struct Case {
        const char *name;
        std::function<void(MapTest &)> setUp;
        std::function<void(MapTest &)> check;
    };
    // Count of radius-50 fills at cell (0, 0), where each case's hex lies.
    auto cellFills = [](MapTest &t) { return t.polysAt(t.cellPixel(0, 0), 50).size(); };
    // The grid is still drawn and a finite, positive scale is reported.
    auto gridDrawn = [](MapTest &t) {
        EXPECT_GT(drawsOf(SCRIPT_DRAW_POLY_LINES).size(), 150u);
        EXPECT_TRUE(std::isfinite(t.result.pixelsPerYard) && t.result.pixelsPerYard > 0);
    };
    // Each case has a name, a change applied after the defaults, and what the frame must then
    // show.
    std::vector<Case> cases = {
        {"value outside the palette", [](MapTest &t) { t.table->slots[5].state = 200; },
         [&](MapTest &t) { EXPECT_EQ(cellFills(t), 0u); }},
        {"index function outside the palette",
         [](MapTest &t) { t.params.paletteIndexOf = [](const void *, ThingRef) { return 0xFFFFFFFFu; }; },
         [&](MapTest &t) { EXPECT_EQ(cellFills(t), 0u); }},
        {"road and river shapes outside 1 to 15",
         [](MapTest &t) {
             // Per the case name, shapes run from 1 to 15; 16 and the all-ones value draw nothing,
             // leaving the three scale-bar lines.
             t.table->slots[5].roadShape = 16;
             t.table->slots[5].riverShape = 0xFFFFFFFF;
         },
         [](MapTest &) { EXPECT_EQ(drawsOf(SCRIPT_DRAW_LINE).size(), 3u); }},
        {"terrain outside its table", [](MapTest &t) { t.table->slots[5].state = 99; },
         [](MapTest &) { EXPECT_EQ(countDraws(SCRIPT_DRAW_LINE, BLACK), 0u); }},
        {"NaN position of a thing",
         [](MapTest &t) {
             // A NaN position matches no cell.
             t.table->slots[5].worldPos = Vec2{NAN, 0};
         },
         [&](MapTest &t) { EXPECT_EQ(cellFills(t), 0u); }},
        {"infinite position of a thing",
         [](MapTest &t) {
             // An infinite position likewise matches no cell.
             t.table->slots[5].worldPos = Vec2{INFINITY, -INFINITY};
         },
         [&](MapTest &t) { EXPECT_EQ(cellFills(t), 0u); }},
        {"hex world size 0", [](MapTest &t) { t.params.hexWorldSize = 0; }, gridDrawn},
        {"NaN centre",
         [](MapTest &t) {
             t.params.centreWorld = Vec2{NAN, NAN};
         },
         gridDrawn},
        {"infinite pan",
         [](MapTest &t) {
             t.params.panOffset = Vec2{INFINITY, NAN};
         },
         gridDrawn},
        {"huge pan",
         [](MapTest &t) {
             t.params.panOffset = Vec2{3e38f, -3e38f};
         },
         gridDrawn},
        {"NaN children across", [](MapTest &t) { t.params.childrenAcross = NAN; }, gridDrawn},
        {"negative children across", [](MapTest &t) { t.params.childrenAcross = -3; }, gridDrawn},
        {"tiny children across", [](MapTest &t) { t.params.childrenAcross = 1e-30f; }, gridDrawn},
        {"NaN radius", [](MapTest &t) { t.params.hexLayout.radius = NAN; },
         [](MapTest &) { EXPECT_TRUE(drawsOf(SCRIPT_DRAW_POLY_LINES).empty()); }},
        {"zero radius", [](MapTest &t) { t.params.hexLayout.radius = 0; },
         [](MapTest &) { EXPECT_TRUE(drawsOf(SCRIPT_DRAW_POLY_LINES).empty()); }},
        {"tiny radius", [](MapTest &t) { t.params.hexLayout.radius = 1e-3f; },
         [](MapTest &) { EXPECT_TRUE(drawsOf(SCRIPT_DRAW_POLY_LINES).empty()); }},
        {"gap as wide as the hex", [](MapTest &t) { t.params.hexLayout.gap = 50; },
         [](MapTest &) { EXPECT_TRUE(drawsOf(SCRIPT_DRAW_POLY_LINES).empty()); }},
        {"slot numbers outside the table or empty",
         [](MapTest &t) {
             // One past the table, the largest u32, and slot 77, which holds nothing.
             t.slots[0] = THING_TABLE_SLOTS;
             t.slots[1] = 0xFFFFFFFF;
             t.slots[2] = 77;
             t.slotCount = 3;
         },
         [&](MapTest &t) { EXPECT_EQ(cellFills(t), 0u); }},
        {"more hexes than the limit",
         [](MapTest &t) {
             // Entries are written up to 8 past the limit, with a count far beyond that.
             for (u32 i = 0; i < HEX_MAP_MAX_THINGS + 8; i++)
                 t.slots[i] = 100;
             t.slotCount = 1u << 30;
         },
         gridDrawn},
        {"NaN mark offset",
         [](MapTest &t) {
             // Static, so the pointer stored in params still points at a live mark when draw reads
             // it after the lambda returns.
             static MapMark mark = {NULL_THING_REF, Vec2{NAN, 3}};
             t.params.marks = &mark;
             t.params.markCount = 1;
         },
         [](MapTest &) { EXPECT_EQ(countDraws(SCRIPT_DRAW_LINE, MAP_MARK_COLOR), 0u); }},
        {"NaN party position",
         [](MapTest &t) {
             // Static for the same reason as the mark above.
             static PartyPin pin;
             pin = PartyPin{Vec2{NAN, 1}, {}, {}};
             t.params.partyPin = &pin;
         },
         [](MapTest &) { EXPECT_EQ(countDraws(SCRIPT_DRAW_CIRCLE, MAP_MARK_COLOR), 0u); }},
        {"infinite tracked position",
         [](MapTest &t) {
             Thing c{};
             c.type = THING_TYPE_CHARACTER;
             c.ref = ThingRef{31, 1};
             c.worldPos = Vec2{INFINITY, 0};
             thingAdd(t.table.get(), &c);
             // A tracked character at an infinite position draws no pin.
             t.params.trackedThing = c.ref;
         },
         [](MapTest &) {
             EXPECT_EQ(countDraws(SCRIPT_DRAW_CIRCLE, Color{84, 247, 255, 255}), 0u);
         }},
        {"no thing table", [](MapTest &t) { t.params.things = nullptr; },
         [&](MapTest &t) { EXPECT_EQ(cellFills(t), 0u); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        thingTableInit(table.get(), nullptr);
        slotCount = 0;
        // Params are reset to defaults and refilled, so nothing from the previous case carries
        // over.
        params = HexMapParams{};
        params.hexWorldSize = 1760;
        params.hexLayout = HexLayout{50, 2, {}};
        params.textStyle = style;
        params.things = table.get();
        params.palette = TEST_PALETTE;
        params.paletteCount = 4;
        params.showTerrain = 1;
        params.drawParentHex = 1;
        // The hex every case starts from: slot 5, cell (0, 0), value 1, no road.
        Thing *hex = addHex(5, 0, 0, 1);
        hex->roadShape = 0;
        scriptSetMouse(5, 5);
        // The case's change comes after the defaults, then one frame, then its check.
        c.setUp(*this);
        draw();
        c.check(*this);
    }
}

// The map kept in its layer: every frame records what a direct draw of the same inputs records, and
// the layer is drawn again exactly when something it shows changed.
class MapLayerTest : public MapTest {
  public:
    // Chunk pool that holds the names.
    StringChunkPool pool{};
    MapMark marks[1] = {};

    void SetUp() override {
        MapTest::SetUp();
        stringChunkPoolInit(&pool);
        // Names of the table's things come from this pool.
        table->pool = &pool;
        // Hexes at three cells: one with a road, a lake with a river, and one with a name.
        addHex(11, 0, 0, 2)->roadShape = LINE_SHAPE_N_S;
        addHex(12, 0, 1, DETAIL_FEATURE_LAKE)->riverShape = LINE_SHAPE_NE_SW;
        rename(addHex(13, 1, 0, 3), "Oakvale");
        Thing place{};
        place.type = THING_TYPE_POINT_OF_INTEREST;
        place.ref = ThingRef{40, 1};
        place.name = allocStringChunkList(&pool, stringFromCString("Mill"));
        thingAdd(table.get(), &place);
        // A mark tied to the place, at an offset from the centre.
        marks[0] = MapMark{place.ref, Vec2{900, -400}};
        params.marks = marks;
        params.markCount = 1;
        params.palette = TEST_PALETTE;
        params.paletteCount = 4;
        params.showDetail = 1;
        params.showTerrain = 1;
        params.showHexNames = 1;
        params.showPlaceLabels = 1;
        params.drawParentHex = 1;
        params.parentColor = Color{9, 9, 9, 255};
        // Pointer over hex 12's cell.
        scriptSetMouse(cellPixel(0, 1).x, cellPixel(0, 1).y);
    }

    void rename(Thing *t, const char *name) {
        // The old chunks go back to the pool before the new name is taken.
        releaseStringChunkList(&pool, &t->name);
        t->name = allocStringChunkList(&pool, stringFromCString(name));
    }

    // Whether any pixel the call may touch lies in the window: the layer reaches past the window,
    // and what it holds out of sight is not shown.
    static bool inWindow(const ScriptDrawCall &c) {
        // Margin for the radius and thickness plus one; the default box is a square around the
        // first point.
        f32 reach = c.radius + c.thickness + 1;
        Rectangle box = {c.points[0].x - reach, c.points[0].y - reach, 2 * reach, 2 * reach};
        if (c.kind == SCRIPT_DRAW_CLEAR) return true;
        if (c.kind == SCRIPT_DRAW_RECT || c.kind == SCRIPT_DRAW_RECT_LINES)
            box = {c.rect.x - reach, c.rect.y - reach, c.rect.width + 2 * reach, c.rect.height + 2 * reach};
        // The text box is estimated generously: each character fontSize + spacing wide, and 4 font
        // sizes tall.
        if (c.kind == SCRIPT_DRAW_TEXT)
            box = {c.points[0].x, c.points[0].y, (f32)c.text.size() * (c.fontSize + c.spacing),
                   4 * c.fontSize};
        // Lines and triangles use the box around all their points.
        if (c.kind == SCRIPT_DRAW_LINE || c.kind == SCRIPT_DRAW_TRIANGLE) {
            u32 n = c.kind == SCRIPT_DRAW_LINE ? 2 : 3;
            f32 left = c.points[0].x, top = c.points[0].y, right = left, bottom = top;
            for (u32 i = 1; i < n; i++) {
                left = std::min(left, c.points[i].x);
                top = std::min(top, c.points[i].y);
                right = std::max(right, c.points[i].x);
                bottom = std::max(bottom, c.points[i].y);
            }
            box = {left - reach, top - reach, right - left + 2 * reach, bottom - top + 2 * reach};
        }
        const ScriptWindowRecord &w = scriptWindow();
        // Kept when the box overlaps the window's width and height.
        return box.x < (f32)w.width && box.y < (f32)w.height && box.x + box.width > 0 &&
               box.y + box.height > 0;
    }

    static std::vector<std::string> described() {
        std::vector<std::string> out;
        for (const ScriptDrawCall &c : scriptDrawCalls()) {
            // Calls out of sight are dropped.
            if (!inWindow(c)) continue;
            char line[256];
            // Only the rectangle's corner goes in, along with kind, points, radius, sides,
            // rotation, thickness, colour and text; two lists match only if these agree call by
            // call, in order.
            snprintf(line, sizeof(line),
                     "%u (%.2f %.2f) (%.2f %.2f) (%.2f %.2f) %.2f %d %.2f %.2f %u.%u.%u.%u %s", c.kind,
                     c.points[0].x, c.points[0].y, c.points[1].x, c.points[1].y, c.rect.x, c.rect.y, c.radius,
                     c.sides, c.rotation, c.thickness, c.color.r, c.color.g, c.color.b, c.color.a,
                     c.text.c_str());
            out.push_back(line);
        }
        return out;
    }

    std::vector<std::string> drawnWith(bool layer) {
        // Draws with or without the layer and returns the visible calls.
        params.keepInLayer = layer;
        draw();
        return described();
    }
};

TEST_F(MapLayerTest, EachFrameShowsWhatADirectDrawShowsAndRedrawsTheLayerOnlyForAChange) {
    struct Case {
        const char *what;
        std::function<void(MapLayerTest &)> change;
        bool redrawn;
    };
    // Pointer moves and pans that stay within the layer keep it; changes to hex data, names,
    // marks, the zoom or the look, a pan past the layer's edge or by part of a pixel, and a lost
    // layer rebuild it.
    const Case cases[] = {
        {"nothing", [](MapLayerTest &) {}, false},
        {"the pointer moves",
         [](MapLayerTest &t) { scriptSetMouse(t.cellPixel(1, 0).x, t.cellPixel(1, 0).y); }, false},
        {"a hex's value", [](MapLayerTest &t) { t.table->slots[11].state = 1; }, true},
        {"a road", [](MapLayerTest &t) { t.table->slots[12].roadShape = LINE_SHAPE_SE_NW; }, true},
        {"a river", [](MapLayerTest &t) { t.table->slots[11].riverShape = LINE_SHAPE_N_NE; }, true},
        {"a hex's name", [](MapLayerTest &t) { t.rename(&t.table->slots[13], "Oakdale"); }, true},
        {"a hex added", [](MapLayerTest &t) { t.addHex(14, -1, -1, 1); }, true},
        {"a hex dropped",
         [](MapLayerTest &t) {
             thingRemove(t.table.get(), ThingRef{11, 1});
         },
         true},
        {"a hex moved", [](MapLayerTest &t) { t.table->slots[12].worldPos.x += 1760; }, true},
        {"a place's name", [](MapLayerTest &t) { t.rename(&t.table->slots[40], "Old Mill"); }, true},
        {"a place moved", [](MapLayerTest &t) { t.marks[0].offset.y += 100; }, true},
        {"a small pan", [](MapLayerTest &t) { t.params.panOffset.x += 3; }, false},
        {"a pan right and down",
         [](MapLayerTest &t) {
             t.params.panOffset = Vec2{10, 90};
         },
         false},
        {"a pan past the layer's edge", [](MapLayerTest &t) { t.params.panOffset.x += 300; }, true},
        {"a pan by part of a pixel", [](MapLayerTest &t) { t.params.panOffset.y += 0.5f; }, true},
        {"the zoom", [](MapLayerTest &t) { t.params.hexLayout.radius = 60; }, true},
        {"the level's look", [](MapLayerTest &t) { t.params.showTerrain = 0; }, true},
        {"the layer lost", [](MapLayerTest &) { scriptDropLayers(); }, true},
    };
    // Changes are not undone, so each case starts from whatever the earlier ones left.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A layered frame first, so the build count is taken with the layer already current.
        drawnWith(true);
        u32 builds = scriptLayer(PLAT_LAYER_MAP).builds;
        c.change(*this);
        std::vector<std::string> layered = drawnWith(true);
        EXPECT_EQ(scriptLayer(PLAT_LAYER_MAP).builds - builds, c.redrawn ? 1u : 0u);
        // The same inputs drawn directly give the same visible calls.
        EXPECT_EQ(layered, drawnWith(false));
    }
    // The layer was shown, not merely kept: its hexes are in the frame's record.
    drawnWith(true);
    // The layer was shown in the last frame.
    EXPECT_GT(scriptLayer(PLAT_LAYER_MAP).shown, 0u);
    u32 filled = 0;
    for (const ScriptDrawCall &c : drawsOf(SCRIPT_DRAW_POLY))
        filled += c.radius == params.hexLayout.radius;
    EXPECT_GE(filled, 2u);
}

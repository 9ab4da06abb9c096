/*
 * Checks the line shapes, the road and river picker, the terrain pickers and the relief glyphs by
 * drawing frames on the scripted platform and reading back the recorded draw calls. Mouse and
 * button state are set with script calls before a frame, so a click is three frames: move, press,
 * release. A picker's return value is read after the release frame. Buttons are found by the
 * corner of their rect draw, and labels by the opaque rect holding their text origin.
 */
#include "map/map_fixture.h"

// ---- Line shapes.

TEST_F(MapTest, LineShapesJoinTwoSideMidpointsThroughTheCentre) {
    // For radius 40 a side midpoint lies d/2 from the centre. North is (0, -d/2), and the
    // north-east one, 60 degrees round, is (d/2 sin 60, -d/2 cos 60) = (30, -d/4).
    const f32 d = (f32)(SQRT3 * 40.0);
    struct Case {
        u32 shape;
        Vector2 first, second; // offsets of the two side midpoints
    } cases[] = {
        {LINE_SHAPE_N_S, {0, -0.5f * d}, {0, 0.5f * d}},
        {LINE_SHAPE_NE_SW, {30, -0.25f * d}, {-30, 0.25f * d}},
        {LINE_SHAPE_N_NE, {0, -0.5f * d}, {30, -0.25f * d}},
        {LINE_SHAPE_SW_NW, {-30, 0.25f * d}, {-30, -0.25f * d}},
    };
    for (const Case &c : cases) {
        scriptClearDrawCalls();
        // Each shape is two segments: the first from its first midpoint into the centre, the
        // second from the centre out to its second midpoint.
        drawLineShape(Vec2{100, 200}, 40, c.shape, 4, RED);
        std::vector<ScriptDrawCall> lines = drawsOf(SCRIPT_DRAW_LINE);
        ASSERT_EQ(lines.size(), 2u) << c.shape;
        EXPECT_TRUE(near(lines[0].points[0], Vector2{100 + c.first.x, 200 + c.first.y}));
        EXPECT_TRUE(near(lines[0].points[1], Vector2{100, 200}));
        EXPECT_TRUE(near(lines[1].points[0], Vector2{100, 200}));
        EXPECT_TRUE(near(lines[1].points[1], Vector2{100 + c.second.x, 200 + c.second.y}));
        EXPECT_FLOAT_EQ(lines[0].thickness, 4);
        EXPECT_TRUE(colorEq(lines[1].color, RED));
    }
    // 0, 16 and the all-ones value each draw nothing.
    for (u32 shape : {0u, 16u, 0xFFFFFFFFu}) {
        scriptClearDrawCalls();
        drawLineShape(Vec2{100, 200}, 40, shape, 4, RED);
        EXPECT_TRUE(scriptDrawCalls().empty()) << shape;
    }
}

// ---- The road and river picker.

class LinePickerTest : public MapTest {
  public:
    // Picker state kept across frames: the chosen road or river kind, the hover flag the picker
    // writes, and the shape returned on the latest frame.
    u32 lineKind = 0;
    u8 mouseOver = 0;
    u32 chosen = 0;
    void drawPicker() {
        frame([&] { chosen = drawRoadAndRiverPicker(&lineKind, &mouseOver, style); });
    }
    // Buttons are matched by the exact top-left corner of a rect draw.
    static bool buttonAt(u32 x, u32 y) {
        for (const ScriptDrawCall &c : drawsOf(SCRIPT_DRAW_RECT))
            if (c.rect.x == (f32)x && c.rect.y == (f32)y) return true;
        return false;
    }
    void click(Vector2 at) {
        scriptSetMouse(at.x, at.y);
        drawPicker();
        scriptSetLeftButton(true);
        drawPicker();
        scriptSetLeftButton(false);
        drawPicker();
    }
};

TEST_F(LinePickerTest, ShapesAppearOnlyOnceRoadOrRiverIsChosen) {
    // The mouse is parked away from every button, so the hover flag stays 0.
    scriptSetMouse(900, 700);
    drawPicker();
    // Road sits at (10, 70) and river at (130, 70); no shape button at (16, 118) exists until a
    // kind is chosen.
    EXPECT_TRUE(buttonAt(10, 70));
    EXPECT_TRUE(buttonAt(130, 70));
    EXPECT_FALSE(buttonAt(16, 118));
    EXPECT_FALSE(mouseOver);

    click(Vector2{30, 85});
    EXPECT_EQ(lineKind, (u32)LINE_KIND_ROAD);
    EXPECT_TRUE(mouseOver);
    click(Vector2{150, 85});
    EXPECT_EQ(lineKind, (u32)LINE_KIND_RIVER);

    scriptSetMouse(900, 700);
    drawPicker();
    // Odd shapes go in the column at x 16, even ones at x 76, rows 60 apart from y 118. For
    // example, shape 14 is at x 76, row 13/2 = 6, so y = 118 + 360 = 478.
    for (u32 s = 1; s <= 15; s++)
        EXPECT_TRUE(buttonAt(s % 2 ? 16 : 76, 118 + 60 * ((s - 1) / 2))) << s;
    EXPECT_TRUE(buttonAt(76, 478)); // shape 14
    EXPECT_TRUE(buttonAt(16, 538)); // shape 15
    // Only "River" is drawn selected (its shadow); no shape button is, whatever the hex holds.
    for (const ScriptDrawCall &c : drawsOf(SCRIPT_DRAW_RECT)) {
        // The selection shadow has this colour with alpha under 255; any such rect must lie above
        // y 110, in the road and river row, not in the shape grid.
        if (c.color.r == 59 && c.color.g == 208 && c.color.b == 216 && c.color.a < 255) {
            EXPECT_LT(c.rect.y, 110);
        }
    }
}

TEST_F(LinePickerTest, AClickedShapeIsReturnedAndTheMouseOverItIsReported) {
    lineKind = LINE_KIND_ROAD;
    // (90, 490) lies inside shape 14's button, whose corner is (76, 478).
    click(Vector2{90, 490}); // shape 14
    EXPECT_EQ(chosen, 14u);
    EXPECT_TRUE(mouseOver);
    // A frame with no click returns 0, so a shape is reported only on the click's frame.
    drawPicker();
    EXPECT_EQ(chosen, 0u);
}

// ---- Pickers.

// Labels drawn this frame, in order, with the top of the button each lies in.
static std::vector<std::pair<std::string, f32>> buttonLabels() {
    // This drawsOf hides the fixture's one and skips translucent rects, so a shadow never claims a
    // label.
    auto drawsOf = [](ScriptDrawKind kind) {
        std::vector<ScriptDrawCall> out;
        for (const ScriptDrawCall &c : scriptDrawCalls())
            if (c.kind == kind && c.color.a == 255) out.push_back(c); // not the selection's shadow
        return out;
    };
    std::vector<std::pair<std::string, f32>> out;
    std::vector<ScriptDrawCall> rects = drawsOf(SCRIPT_DRAW_RECT);
    for (const ScriptDrawCall &t : drawsOf(SCRIPT_DRAW_TEXT)) {
        for (const ScriptDrawCall &r : rects) {
            // The test is half-open on both axes; the first containing rect wins.
            if (t.points[0].y >= r.rect.y && t.points[0].y < r.rect.y + r.rect.height &&
                t.points[0].x >= r.rect.x && t.points[0].x < r.rect.x + r.rect.width) {
                out.push_back({t.text, r.rect.y});
                break;
            }
        }
    }
    return out;
}

TEST_F(MapTest, FloraPickerShowsOnlyTheFlorasOfTheElevation) {
    u32 chosen = 1;
    // chosen starts at 1 so that a returned 0 is seen.
    frame([&] { chosen = drawFloraPicker(Vec2{16, 80}, ELEVATION_MOUNTAINS, 0, style); });
    std::vector<std::pair<std::string, f32>> expected = {{"Bare Rock", 88}, {"Forest", 144}, {"Scrub", 200}};
    EXPECT_EQ(buttonLabels(), expected);
    EXPECT_EQ(chosen, 0u);

    frame([&] { chosen = drawFloraPicker(Vec2{16, 80}, ELEVATION_NULL, 0, style); });
    // With no elevation the picker draws no buttons.
    EXPECT_TRUE(drawsOf(SCRIPT_DRAW_RECT).empty());
    EXPECT_EQ(chosen, 0u);
}

TEST_F(MapTest, ElevationPickerLeavesAGapWhereUnderwaterIsLeftOut) {
    // With the last flag true, Underwater is left out, but Flat still starts at 148, the spot it
    // takes when Underwater fills 88.
    frame([&] { drawElevationPicker(Vec2{16, 80}, ELEVATION_HILLS, style, true); });
    std::vector<std::pair<std::string, f32>> expected = {{"Flat", 148}, {"Hills", 208}, {"Mountains", 268}};
    EXPECT_EQ(buttonLabels(), expected);
    frame([&] { drawElevationPicker(Vec2{16, 80}, 0, style, false); });
    EXPECT_EQ(buttonLabels().front(), (std::pair<std::string, f32>{"Underwater", 88}));
}

TEST_F(MapTest, PickersPlaceTheirButtonsAndTheLaterClickWins) {
    struct Case {
        const char *name;
        // Each picker is wrapped so that the loop runs them alike; the wrapper passes the hover
        // flag through.
        std::function<u32(u8 *)> pick;
        Vector2 clickAt;
        u32 value;
        std::vector<std::pair<std::string, f32>> labels;
    };
    std::vector<Case> cases = {
        {"climate",
         [&](u8 *m) {
             return drawClimatePicker(Vec2{16, 80}, 0, style, m);
         },
         {30, 150},
         2,
         {{"Tropical", 80}, {"Arid", 140}, {"Temperate", 200}, {"Continental", 260}, {"Polar", 320}}},
        {"habitation",
         [&](u8 *m) {
             return drawHabitationPicker(Vec2{100, 300}, 1, style, m);
         },
         {105, 300},
         1,
         {{"Wilderness", 292}, {"Civilization", 292}}},
        {"detail",
         [&](u8 *m) {
             return drawDetailFeaturePicker(Vec2{260, 72}, 0, style, m);
         },
         {265, 80},
         1,
         {{"Canyon", 72}, {"Lake", 72}, {"Hill", 72}, {"Mountain Peak", 72}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        u8 over = 0;
        u32 chosen = 0;
        // The mouse is on a button before the first frame, so that frame already reports hover;
        // press and release then yield the value.
        scriptSetMouse(c.clickAt.x, c.clickAt.y);
        frame([&] { chosen = c.pick(&over); });
        EXPECT_EQ(buttonLabels(), c.labels);
        EXPECT_TRUE(over);
        scriptSetLeftButton(true);
        frame([&] { chosen = c.pick(&over); });
        scriptSetLeftButton(false);
        frame([&] { chosen = c.pick(&over); });
        EXPECT_EQ(chosen, c.value);
    }
}

TEST_F(MapTest, HabitationAndDetailButtonsFollowEachOtherEightPixelsApart) {
    // nullptr is passed for the hover flag.
    frame([&] { drawDetailFeaturePicker(Vec2{260, 72}, 0, style, nullptr); });
    std::vector<ScriptDrawCall> rects;
    // Only the buttons on the row at y 72 are kept.
    for (const ScriptDrawCall &r : drawsOf(SCRIPT_DRAW_RECT))
        if (r.rect.y == 72) rects.push_back(r);
    ASSERT_EQ(rects.size(), 4u);
    for (size_t i = 1; i < rects.size(); i++)
        EXPECT_FLOAT_EQ(rects[i].rect.x, rects[i - 1].rect.x + rects[i - 1].rect.width + 8);
    // "Lake" is a plain button with the river colour in its swatch.
    EXPECT_GE(countDraws(SCRIPT_DRAW_RECT, MAP_RIVER_COLOR), 1u);
}

// ---- Glyphs.

TEST_F(MapTest, GlyphsAreDrawnOnlyForReliefAndScaledIntoTheHex) {
    // lines is the number of line draws expected for that glyph.
    struct Case {
        bool detail;
        u32 value;
        u32 lines;
    } cases[] = {
        {false, TERRAIN_GRASSY_PLAIN, 0},
        {false, TERRAIN_OCEAN_LAKE, 0},
        {false, TERRAIN_CANYON, 2},
        {false, TERRAIN_FORESTED_HILLS, 7},
        {false, TERRAIN_MOUNTAIN_FOREST, 2},
        {false, 0, 0},
        {false, 999, 0},
        {true, DETAIL_FEATURE_LAKE, 0},
        {true, DETAIL_FEATURE_CANYON, 2},
        {true, DETAIL_FEATURE_HILL, 7},
        {true, DETAIL_FEATURE_MOUNTAIN_PEAK, 2},
        {true, 5, 0},
    };
    for (const Case &c : cases) {
        scriptClearDrawCalls();
        if (c.detail) {
            drawDetailIndicator(c.value, Vec2{100, 100}, 100, 64);
        } else {
            drawTerrainIndicator(c.value, Vec2{100, 100}, 100, 64);
        }
        EXPECT_EQ(drawsOf(SCRIPT_DRAW_LINE).size(), c.lines) << c.detail << " " << c.value;
    }
    // The canyon's V: from (2, 2) in a 32-unit box scaled to 0.7 x 64, starting 0.3 x 100 left of
    // the centre and 0.4 x 64 above it.
    scriptClearDrawCalls();
    drawTerrainIndicator(TERRAIN_CANYON, Vec2{100, 100}, 100, 64);
    std::vector<ScriptDrawCall> v = drawsOf(SCRIPT_DRAW_LINE);
    // s = 0.7 x 64 / 32 = 1.4 per box unit. The start is x = 100 - 0.3 x 100 = 70 and y = 100 -
    // 0.4 x 64 = 74.4, so box (2, 2) maps to (72.8, 77.2) and box (16, 31) to (92.4, 117.4).
    f32 s = 0.7f * 64 / 32;
    EXPECT_TRUE(near(v[0].points[0], Vector2{70 + 2 * s, 74.4f + 2 * s}, 0.001f));
    EXPECT_TRUE(near(v[0].points[1], Vector2{70 + 16 * s, 74.4f + 31 * s}, 0.001f));
    EXPECT_FLOAT_EQ(v[0].thickness, 2);
    EXPECT_TRUE(colorEq(v[0].color, BLACK));
}

// Map widgets: hexagon hit tests and placement, hexes that click, pins and X marks.
#include "gui_fixture.h"

#include <cmath>

// ---------------------------------------------------------------------------------------------
// Geometry.

TEST(GuiHex, PointInHexFollowsTheFlatToppedOutline) {
    // Radius 20 around (100, 100): corners at x = 80 and 120, flat sides at y = 100 -+ 17.32.
    HexLayout layout{20, 0, Vector2{100, 100}};
    // One probe point and whether the hexagon of radius 20 centred at (100, 100) should contain
    // it.
    struct Case {
        f32 x, y;
        bool inside;
    };
    // The slanted sides decide the off-axis cases. The upper-right side runs from (110, 82.68) to
    // (120, 100), so at y = 86 it lies near x = 111.9, which puts (111, 86) inside and (117, 86)
    // outside. By the same slope, (119, 83) and (81, 117) fall outside the sides next to their
    // corners.
    const Case cases[] = {
        {100, 100, true},     {100, 82.8f, true}, // just inside the top side
        {100, 117.2f, true},                      // just inside the bottom side
        {100, 82.5f, false},                      // just beyond the top side
        {119.9f, 100, true},                      // near the right corner
        {120.2f, 100, false},                     // beyond the right corner on the axis
        {79.8f, 100, false},  {111, 86, true},    // inside the upper-right slanted side
        {117, 86, false},                         // outside it, though inside the bounding box
        {119, 83, false},     {81, 117, false},
    };
    // All probes share one test, so streaming the coordinates names the failing one.
    for (const Case &c : cases) {
        EXPECT_EQ(guiPointInHex(Vector2{c.x, c.y}, &layout), c.inside) << c.x << "," << c.y;
    }
}

TEST(GuiHex, CornersAreFlatToppedFromTheUpperLeftClockwise) {
    Vector2 corners[6];
    _guiHexCorners(Vector2{0, 0}, 10, corners);
    // Half the flat-to-flat height for radius 10, that is 10 * sqrt(3) / 2.
    const f32 h = 8.660254f;
    // With y growing downward the order is upper-left, upper-right, right corner, lower-right,
    // lower-left, left corner, so corners 0 and 1 form the flat top edge.
    const Vector2 expected[6] = {{-5, -h}, {5, -h}, {10, 0}, {5, h}, {-5, h}, {-10, 0}};
    for (int i = 0; i < 6; i++) {
        EXPECT_NEAR(corners[i].x, expected[i].x, 1e-5) << i;
        EXPECT_NEAR(corners[i].y, expected[i].y, 1e-5) << i;
    }
}

TEST(GuiHex, AxialToPointPlacesHexesEdgeToEdge) {
    HexLayout layout{20, 0, Vector2{0, 0}};
    Xyz zero{0, 0, 0};
    // The axial origin lands exactly on the origin point, with no rounding.
    Vector2 p = guiHexAxialToPoint(Vector2{0, 0}, &zero, &layout);
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 0);
    // The same hex moves with its origin, so the first argument acts as a plain offset.
    Vector2 moved = guiHexAxialToPoint(Vector2{300, 200}, &zero, &layout);
    EXPECT_EQ(moved.x, 300);
    EXPECT_EQ(moved.y, 200);

    // Every neighbour's centre lies one flat-to-flat width away, and the midpoint between the two
    // centres is on both outlines (inside neither by more than a hair).
    const Xyz neighbours[] = {{1, 0, -1}, {1, 1, -2}, {0, 1, -1}, {0, -1, 1}, {-1, 0, 1}, {-1, -1, 2}};
    // Adjacent flat-topped hexes of radius 20 touch along a side, so their centres lie 2 * 17.32 =
    // 34.64 apart.
    const f32 across = 20 * 1.7320508f;
    // Each of the six axial directions is checked by its straight-line distance from the origin
    // hex.
    for (Xyz n : neighbours) {
        Vector2 c = guiHexAxialToPoint(Vector2{0, 0}, &n, &layout);
        EXPECT_NEAR(std::hypot(c.x, c.y), across, 1e-3) << n.x << "," << n.y;
    }

    // A gap pulls neighbours closer together.
    HexLayout gapped{20, 4, Vector2{0, 0}};
    Xyz right{2, 0, -2};
    // With gap 4 the horizontal step per axial x is 0.75 * (40 - 4) = 27, so two steps give 54;
    // without the gap a step would be 0.75 * 40 = 30.
    EXPECT_NEAR(guiHexAxialToPoint(Vector2{0, 0}, &right, &gapped).x, 2 * 0.75f * (40 - 4), 1e-4);
}

// ---------------------------------------------------------------------------------------------
// Hexes that click.

TEST_F(GuiTest, HexDrawsFillAndOutlineOnlyWhenAsked) {
    // The fill flag, the border thickness, and how many filled polygons and outlines one call
    // should record.
    struct Case {
        u8 filled;
        f32 thickness;
        size_t polys;
        size_t outlines;
    };
    // The outline appears only for a positive thickness and the fill only when filled, each
    // independent of the other; the last case draws nothing at all.
    const Case cases[] = {{1, 2, 1, 1}, {1, 0, 1, 0}, {0, 3, 0, 1}, {0, 0, 0, 0}};
    for (const Case &c : cases) {
        // Recorded draws pile up across calls, so each case starts from an empty list.
        scriptClearDrawCalls();
        WidgetStyle ws{};
        ws.filled = c.filled;
        ws.borderThickness = c.thickness;
        ws.color = GREEN;
        ws.borderColor = BROWN;
        // Called without a frame around it, so only the recorded draws are checked.
        guiDrawHex(Vector2{40, 50}, 25, &ws);
        std::vector<ScriptDrawCall> polys = drawsOf(SCRIPT_DRAW_POLY);
        std::vector<ScriptDrawCall> outlines = drawsOf(SCRIPT_DRAW_POLY_LINES);
        ASSERT_EQ(polys.size(), c.polys);
        ASSERT_EQ(outlines.size(), c.outlines);
        for (const ScriptDrawCall &call : polys) {
            // The fill is a regular six-sided polygon of the given radius with no rotation.
            EXPECT_EQ(call.sides, 6);
            EXPECT_EQ(call.radius, 25);
            EXPECT_EQ(call.rotation, 0);
            EXPECT_TRUE(colorEq(call.color, GREEN));
        }
        for (const ScriptDrawCall &call : outlines) {
            // The outline uses the style's thickness and border colour.
            EXPECT_EQ(call.thickness, c.thickness);
            EXPECT_TRUE(colorEq(call.color, BROWN));
        }
    }
}

TEST_F(GuiTest, HexPressReleasedOverANeighbourClicksTheNeighbour) {
    HexLayout layout{20, 0, Vector2{0, 0}};
    Xyz hexes[2] = {{0, 0, 0}, {1, 0, -1}};
    Vector2 centres[2];
    // Centres of the origin hex and of its right-hand neighbour, placed around (100, 100).
    for (int i = 0; i < 2; i++)
        centres[i] = guiHexAxialToPoint(Vector2{100, 100}, &hexes[i], &layout);
    UIInteraction results[2]{};
    auto body = [&] {
        WidgetStyle ws{}; // neither filled nor outlined: still interactive
        for (int i = 0; i < 2; i++)
            results[i] = guiDrawHex(centres[i], 20, &ws);
    };
    // Hovering the first hex without the button moves the shared hex state to 1.
    scriptSetMouse(centres[0].x, centres[0].y);
    frame(body);
    EXPECT_TRUE(results[0].hovered);
    EXPECT_FALSE(results[1].hovered);
    EXPECT_EQ(_gui_hex_state, 1);
    // Pressing over a hex moves the state to 2.
    scriptSetLeftButton(true);
    frame(body);
    EXPECT_EQ(_gui_hex_state, 2);
    // Moving onto the neighbour while the button is held clicks neither hex.
    scriptSetMouse(centres[1].x, centres[1].y);
    frame(body);
    EXPECT_FALSE(results[0].clicked || results[1].clicked);
    // Releasing over the neighbour clicks it rather than the hex the press began on, and the state
    // resets to 0.
    scriptSetLeftButton(false);
    frame(body);
    EXPECT_FALSE(results[0].clicked);
    EXPECT_TRUE(results[1].clicked);
    EXPECT_TRUE(results[1].hovered);
    EXPECT_EQ(_gui_hex_state, 0);
    // The click is reported for one frame only.
    frame(body);
    EXPECT_FALSE(results[1].clicked);
    // The unfilled default style never records a polygon, yet the hexes above were still hovered
    // and clicked.
    EXPECT_TRUE(drawsOf(SCRIPT_DRAW_POLY).empty());
}

TEST_F(GuiTest, HexStateIsLeftAloneWhileTheMouseIsOffEveryHex) {
    Vector2 centre{100, 100};
    UIInteraction r{};
    auto body = [&] {
        WidgetStyle ws{};
        r = guiDrawHex(centre, 20, &ws);
    };
    // The press over the hex sets the state to 2.
    scriptSetMouse(100, 100);
    scriptSetLeftButton(true);
    frame(body);
    // The button is released far from the hex.
    scriptSetMouse(500, 500);
    scriptSetLeftButton(false);
    frame(body);
    EXPECT_FALSE(r.clicked);
    EXPECT_EQ(_gui_hex_state, 2) << "a release off the map leaves the press pending";
}

// ---------------------------------------------------------------------------------------------
// Pins.

static void expectPinShape(const std::vector<ScriptDrawCall> &calls, Vector2 tip, Color color) {
    // Two shadow shapes in half-bright colour come first: a 3-wide line and a radius-7 circle. The
    // needle and the head follow on top: a 2-wide line and a radius-6 circle.
    ASSERT_EQ(calls.size(), 4u);
    // Each channel is halved and truncated while alpha is kept, so {200, 100, 51} gives {100, 50,
    // 25}.
    const Color dark{(u8)(color.r / 2), (u8)(color.g / 2), (u8)(color.b / 2), color.a};
    EXPECT_EQ(calls[0].kind, SCRIPT_DRAW_LINE);
    EXPECT_EQ(calls[0].thickness, 3);
    // The shadow needle runs 7 pixels up from the tip.
    EXPECT_EQ(calls[0].points[0].y, tip.y - 7);
    EXPECT_EQ(calls[0].points[1].y, tip.y);
    EXPECT_TRUE(colorEq(calls[0].color, dark));
    EXPECT_EQ(calls[1].kind, SCRIPT_DRAW_CIRCLE);
    EXPECT_EQ(calls[1].radius, 7);
    // The head centre sits 12 pixels above the tip and is compared after truncation to whole
    // pixels.
    EXPECT_EQ(calls[1].points[0].x, (i32)tip.x);
    EXPECT_EQ(calls[1].points[0].y, (i32)(tip.y - 12));
    EXPECT_TRUE(colorEq(calls[1].color, dark));
    EXPECT_EQ(calls[2].kind, SCRIPT_DRAW_LINE);
    EXPECT_EQ(calls[2].thickness, 2);
    EXPECT_EQ(calls[3].kind, SCRIPT_DRAW_CIRCLE);
    EXPECT_EQ(calls[3].radius, 6);
    EXPECT_TRUE(colorEq(calls[3].color, color));
}

TEST_F(GuiTest, DrawnPinInsideItsBoundsHasHeadAndNeedle) {
    IntRect bounds{0, 0, 100, 100};
    const Color color{200, 100, 51, 255};
    guiDrawMapPin(Vector2{50, 60}, &bounds, color);
    expectPinShape(scriptDrawCalls(), Vector2{50, 60}, color);
    // The needle colour matches 0.9 times each channel, truncated: 51 * 0.9 = 45.9 gives 45.
    EXPECT_TRUE(colorEq(scriptDrawCalls()[2].color, Color{180, 90, 45, 255}));
}

TEST_F(GuiTest, PinOutsideItsBoundsIsNotDrawnAndSaysSo) {
    IntRect bounds{0, 0, 100, 100};
    testing::internal::CaptureStdout();
    // The head, 12 pixels above the tip, decides: here the tip is inside but the head is not.
    guiDrawMapPin(Vector2{50, 5}, &bounds, RED);
    // This tip lies 50 pixels past the right edge.
    guiDrawMapPin(Vector2{150, 50}, &bounds, RED);
    // Each rejected pin writes one line to standard output.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "OUT OF BOUNDS PIN TODO\nOUT OF BOUNDS PIN TODO\n");
    // A rejected pin records no draw call.
    EXPECT_TRUE(scriptDrawCalls().empty());
}

TEST_F(GuiTest, DrawnPinClicksOnAnyRelease) {
    IntRect bounds{0, 0, 500, 500};
    UIInteraction r{};
    auto body = [&] { r = guiDrawMapPin(Vector2{50, 60}, &bounds, RED); };
    scriptSetMouse(400, 400); // nowhere near the pin
    scriptSetLeftButton(true);
    frame(body);
    // The press itself is not a click.
    EXPECT_FALSE(r.clicked);
    scriptSetLeftButton(false);
    frame(body);
    // The release clicks even though the mouse never came near the pin.
    EXPECT_TRUE(r.clicked);
    // The click lasts one frame.
    frame(body);
    EXPECT_FALSE(r.clicked);
}

TEST_F(GuiTest, PinNodeStaysBeneathWindowsWhichTakeItsClicks) {
    IntRect bounds{0, 0, 500, 500};
    UIid pinId = id("pin");
    UIInteraction pin{};
    auto body = [&] {
        // The window spans (40, 40) to (140, 140), which contains both the mouse and the whole
        // pin.
        rootNode("window", UI_NODE_WINDOW | UI_NODE_CLICKABLE | UI_NODE_DRAW_BACKGROUND | UI_NODE_PERSISTENT,
                 {40, 40, 100, 100});
        pin = guiMapPin(&pinId, Vector2{50, 60}, &bounds, RED);
    };
    scriptSetMouse(50, 50);
    frame(body);
    // The pin node sits one level below the window.
    EXPECT_EQ(pin.node->z, -1);
    // The node box comes from the tip (50, 60). Its x is 50 - 7 and its y is 60 - 19. It is 14
    // wide, the diameter of the radius-7 head, and 19 tall, from the head's top (12 + 7 above the
    // tip) down to the tip.
    EXPECT_EQ(pin.node->rect.x, 43);
    EXPECT_EQ(pin.node->rect.y, 41);
    EXPECT_EQ(pin.node->rect.width, 14);
    EXPECT_EQ(pin.node->rect.height, 19);
    // The pin, created later, is drawn first.
    const std::vector<ScriptDrawCall> &calls = scriptDrawCalls();
    // The clear comes first, then the four pin shapes, and the window's background rectangle last.
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[1].kind, SCRIPT_DRAW_LINE);
    EXPECT_EQ(calls[5].kind, SCRIPT_DRAW_RECT);
    // Where the pin and the window overlap, the window is the hot node.
    EXPECT_TRUE(guiUIidEq(_gui_state.hot, id("window")));
    scriptSetLeftButton(true);
    frame(body);
    // The press goes to the window, not to the pin beneath it.
    EXPECT_TRUE(guiUIidEq(_gui_state.active, id("window")));
}

TEST_F(GuiTest, PressedPinDragsAndFallsBackBeneathTheNextFrame) {
    IntRect bounds{0, 0, 500, 500};
    UIid pinId = id("pin");
    UIInteraction pin{};
    auto body = [&] { pin = guiMapPin(&pinId, Vector2{50, 60}, &bounds, BLUE); };
    // The point (50, 50) lies inside the pin box that starts at (43, 41) and measures 14 by 19.
    scriptSetMouse(50, 50);
    frame(body);
    scriptSetLeftButton(true);
    frame(body);
    EXPECT_EQ(pin.node->z, -1) << "the only window is already the highest";
    // The mouse is dragged 30 right and 40 down while the button is held.
    scriptSetMouse(80, 90);
    frame(body);
    EXPECT_EQ(pin.node->z, -1);
    EXPECT_TRUE(pin.flags & UI_DRAGGING);
    EXPECT_TRUE(pin.flags & UI_PRESSED);
    // The drag delta is measured from the press position: 80 - 50.
    EXPECT_EQ(guiGetMouseDragDelta().x, 30);
    // Drawn as a node: the pin's tip is the node's (x + 7, y + 19).
    std::vector<ScriptDrawCall> circles = drawsOf(SCRIPT_DRAW_CIRCLE);
    // The shadow head and the head itself.
    ASSERT_EQ(circles.size(), 2u);
    // The head is still drawn from the tip passed in, at (50, 60 - 12); the drag does not move
    // what is drawn.
    EXPECT_EQ(circles[1].points[0].x, 50);
    EXPECT_EQ(circles[1].points[0].y, 48);
    EXPECT_TRUE(colorEq(circles[1].color, BLUE));
}

TEST_F(GuiTest, PinNodeOutsideItsBoundsIsNotDrawn) {
    // The bounds start at (100, 100) and are 50 by 50, so the tip (50, 60) lies outside them.
    IntRect bounds{100, 100, 50, 50};
    UIid pinId = id("pin");
    testing::internal::CaptureStdout();
    frame([&] { guiMapPin(&pinId, Vector2{50, 60}, &bounds, RED); });
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "OUT OF BOUNDS PIN TODO\n");
    EXPECT_EQ(scriptDrawCalls().size(), 1u); // the clear only
}

// ---------------------------------------------------------------------------------------------
// X marks.

TEST_F(GuiTest, XSpotHoverCoversTwelvePixelsAroundTheCentre) {
    // A probe point and the expected hover for an X centred at (100.7, 100.2).
    struct Case {
        f32 x, y;
        bool hovered;
    };
    // The hover box reaches from 88 to just under 113 on each axis. The centre is truncated to
    // (100, 100) and the box spans 12 pixels either side, 25 in all.
    const Case cases[] = {
        {100, 100, true},    {88, 88, true},    {112.9f, 112.9f, true},
        {87.9f, 100, false}, {113, 100, false}, {100, 113, false},
    };
    for (const Case &c : cases) {
        scriptSetMouse(c.x, c.y);
        frame([&] {
            WidgetStyle ws{};
            ws.color = RED;
            UIInteraction r = guiDrawXSpot(Vector2{100.7f, 100.2f}, &ws);
            EXPECT_EQ((bool)r.hovered, c.hovered) << c.x << "," << c.y;
            EXPECT_EQ(ws.testPoint.x, c.x) << "the mouse is written into the caller's style";
        });
    }
}

TEST_F(GuiTest, XSpotClicksOnThePressFrameAndTestsAGivenPoint) {
    UIInteraction r{};
    WidgetStyle kept{};
    auto body = [&] {
        WidgetStyle ws{};
        r = guiDrawXSpot(Vector2{100, 100}, &ws);
    };
    scriptSetMouse(100, 100);
    // Hovering alone does not click.
    frame(body);
    EXPECT_FALSE(r.clicked);
    scriptSetLeftButton(true);
    frame(body);
    // Unlike the pin, the X clicks on the frame the button goes down.
    EXPECT_TRUE(r.clicked);
    frame(body);
    // Holding the button does not click again.
    EXPECT_FALSE(r.clicked);

    // A reused style keeps testing the point it was given, wherever the mouse goes.
    kept.testPoint = Vector2{300, 300};
    scriptSetMouse(100, 100);
    frame([&] { r = guiDrawXSpot(Vector2{100, 100}, &kept); });
    // This style already holds a point, so the X at (100, 100) tests (300, 300) and misses, even
    // though the mouse is over its centre.
    EXPECT_FALSE(r.hovered);
    frame([&] { r = guiDrawXSpot(Vector2{300, 300}, &kept); });
    // Drawn at (300, 300), the X counts as hovered while the mouse is still at (100, 100).
    EXPECT_TRUE(r.hovered);
}

TEST_F(GuiTest, XSpotDrawsTwoCrossingStrokesAndReturnsItsBounds) {
    WidgetStyle ws{};
    ws.color = PURPLE;
    IntRect b = _guiJustDrawXSpot(Vector2{40.9f, 30.5f}, &ws);
    // The bounds start at the truncated centre (40, 30) minus 12 and are 25 pixels each way.
    EXPECT_EQ(b.x, 28u);
    EXPECT_EQ(b.y, 18u);
    EXPECT_EQ(b.width, 25u);
    EXPECT_EQ(b.height, 25u);
    std::vector<ScriptDrawCall> lines = drawsOf(SCRIPT_DRAW_LINE);
    ASSERT_EQ(lines.size(), 2u);
    // The strokes span 10 pixels either side of the exact centre: 40.9 - 10 = 30.9 and 30.5 + 10 =
    // 40.5.
    EXPECT_NEAR(lines[0].points[0].x, 30.9f, 1e-4);
    EXPECT_NEAR(lines[0].points[1].y, 40.5f, 1e-4);
    // The second stroke starts on the right, at 40.9 + 10, so it crosses the first.
    EXPECT_NEAR(lines[1].points[0].x, 50.9f, 1e-4);
    EXPECT_TRUE(colorEq(lines[1].color, PURPLE));
}

TEST_F(GuiTest, XSpotAtTheScreenEdgeKeepsItsOnScreenBounds) {
    struct Case {
        Vector2 centre, mouse;
        bool hovered;
    };
    // At centre (5, 5) the box would start at -7. It is cut at 0 but still ends at 17, so (17, 17)
    // hovers and (18, 5) does not. The same cut at y = 0 lets (190, 0) hover the X at (200, 3).
    const Case cases[] = {
        {{5, 5}, {1, 1}, true},     {{5, 5}, {17, 17}, true},   {{5, 5}, {18, 5}, false},
        {{5, 200}, {0, 210}, true}, {{200, 3}, {190, 0}, true},
    };
    for (const Case &c : cases) {
        scriptSetMouse(c.mouse.x, c.mouse.y);
        frame([&] {
            WidgetStyle ws{};
            EXPECT_EQ((bool)guiDrawXSpot(c.centre, &ws).hovered, c.hovered)
                << c.centre.x << "," << c.centre.y;
        });
    }
    WidgetStyle ws{};
    IntRect b = _guiJustDrawXSpot(Vector2{5, 200}, &ws);
    // The start 5 - 12 = -7 is cut to 0 and the width loses those 7 pixels, giving 25 - 7 = 18;
    // the height is untouched.
    EXPECT_EQ(b.x, 0u);
    EXPECT_EQ(b.width, 18u);
    EXPECT_EQ(b.height, 25u);
}

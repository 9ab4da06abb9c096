/*
 * Drives the scroll window through scripted GUI frames and checks its position, size, open state
 * and recorded draw calls. The fixture can place a known rectangle, draw one frame, or press, move
 * and release the scripted mouse over several frames. The cases cover first placement from
 * defaults, opening beside another window, moving and resizing within the minimum and screen
 * limits, the close button, the hover flag and the envelope notification.
 */
#include "gui/gui_fixture.h"
#include "map/scroll_window.h"

class ScrollWindowTest : public GuiTest {
  protected:
    ScreenDimensions screen{768, 1024};
    TextStyle big{};
    ScrollWindow window{};

    void SetUp() override {
        GuiTest::SetUp();
        big = TextStyle{BLACK, 32, 0, &testFonts[0]};
    }

    void draw(ScrollWindowInit init = {}) {
        frame([&] {
            window.open = 1;
            // initAndDrawScrollWindow writes the defaults it picks back into its init, as the
            // first test shows. A fresh copy each frame therefore leaves the caller's init
            // unchanged across repeated draws.
            ScrollWindowInit copy = init;
            initAndDrawScrollWindow(&window, &copy, screen, big);
        });
    }

    // Presses at `from`, moves to `to` over a few frames, releases.
    void drag(Vector2 from, Vector2 to, ScrollWindowInit init = {}) {
        // The press, the half-way move and the final position are each drawn as their own frame.
        // The repeated draws keep the button held, then released, for more than one frame before
        // the checks.
        scriptSetMouse(from.x, from.y);
        draw(init);
        scriptSetLeftButton(true);
        draw(init);
        scriptSetMouse((from.x + to.x) / 2, (from.y + to.y) / 2);
        draw(init);
        scriptSetMouse(to.x, to.y);
        draw(init);
        draw(init);
        scriptSetLeftButton(false);
        draw(init);
        draw(init);
    }

    void place(f32 x, f32 y, f32 w, f32 h, f32 minW = 120, f32 minH = 40) {
        // Every field is reset first so nothing from an earlier drag or case carries over. The
        // position and size are written to their drag-start fields as well, so both sets agree.
        window = ScrollWindow{};
        window.x = window.dragStartX = x;
        window.y = window.dragStartY = y;
        window.width = window.dragStartWidth = w;
        window.height = window.dragStartHeight = h;
        window.minWidth = minW;
        window.minHeight = minH;
        window.title = "Panel";
    }
};

TEST_F(ScrollWindowTest, FirstPlacementCentresTheDefaultsAndKeepsThemAfterwards) {
    ScrollWindowInit init{};
    init.title = "Panel";
    frame([&] {
        window.open = 1;
        initAndDrawScrollWindow(&window, &init, screen, big);
    });
    // On the 1024 x 768 screen, the minimum width is a sixth of the width (1024 / 6) and 128 is a
    // sixth of the height.
    EXPECT_FLOAT_EQ(init.width, 256);
    EXPECT_FLOAT_EQ(init.height, 384);
    EXPECT_NEAR(init.minWidth, 1024.0 / 6, 1e-3);
    EXPECT_FLOAT_EQ(init.minHeight, 128);
    // The window is centred: (1024 - 256) / 2 = 384 and (768 - 384) / 2 = 192.
    EXPECT_FLOAT_EQ(window.x, 384);
    EXPECT_FLOAT_EQ(window.y, 192);
    EXPECT_STREQ(window.title, "Panel");

    // Once the window is placed, a later init asking for width 500 is ignored and the width stays
    // 256.
    ScrollWindowInit other{};
    other.width = 500;
    draw(other);
    EXPECT_FLOAT_EQ(window.width, 256);
}

TEST_F(ScrollWindowTest, AWindowOpenedFromAListComesUpBesideItNotOverIt) {
    // Screen 1024 x 768; the opened window is 300 x 400.
    struct Case {
        const char *name;
        Rectangle list;
        f32 x, y;
    };
    // Each expectation keeps a gap of 8 from the list. The right edge 10 + 400 = 410 gives x 418,
    // and on the left 600 - 8 - 300 = 292. A list at 200..900 leaves 200 on the left and 124 on
    // the right, too little for 300 either way, so the window goes to the wider side's screen
    // edge, x 0. A list at y 600 would push the 400-tall window past 768, so y becomes 768 - 400 =
    // 368.
    const Case cases[] = {
        {"room on the right", {10, 60, 400, 300}, 418, 60},
        {"only room on the left", {600, 100, 400, 300}, 292, 100},
        {"no room either side: the wider side's edge", {200, 0, 700, 300}, 0, 0},
        {"too low: moved up to stay on screen", {10, 600, 200, 100}, 218, 368},
    };
    for (const Case &c : cases) {
        ScrollWindow list{};
        list.x = c.list.x, list.y = c.list.y, list.width = c.list.width, list.height = c.list.height;
        window = ScrollWindow{};
        scrollWindowOpenBeside(&window, &list);
        ScrollWindowInit init{};
        init.title = "Sheet";
        init.width = 300;
        init.height = 400;
        draw(init);
        EXPECT_FLOAT_EQ(window.x, c.x) << c.name;
        EXPECT_FLOAT_EQ(window.y, c.y) << c.name;
        // Moved by the user and opened again from the list, it stays where it was put.
        window.open = 0;
        window.x = 5;
        scrollWindowOpenBeside(&window, &list);
        draw(init);
        EXPECT_FLOAT_EQ(window.x, 5) << c.name;
    }
}

TEST_F(ScrollWindowTest, AWindowWithOnlyOneZeroDimensionIsNotPlacedAgain) {
    for (int which = 0; which < 2; which++) {
        window = ScrollWindow{};
        (which ? window.height : window.width) = 50;
        window.x = 7;
        window.title = "Panel";
        // Only one of width and height is nonzero, yet the window is not placed again: x stays 7
        // and the set dimension stays 50.
        draw();
        EXPECT_FLOAT_EQ(window.x, 7);
        EXPECT_FLOAT_EQ(which ? window.height : window.width, 50);
    }
}

TEST_F(ScrollWindowTest, DraggingKeepsTheMinimumOnScreen) {
    place(400, 200, 300, 200);
    // The grab at (550, 300) is inside the 400..700 by 200..400 window. Flung far left, x stops at
    // -180, which leaves 300 - 180 = 120, the minimum width, on screen.
    drag(Vector2{550, 300}, Vector2{-2000, 300});
    EXPECT_FLOAT_EQ(window.x, -180);
    EXPECT_FLOAT_EQ(window.y, 200);
    // (-100, 300) lies inside the moved window. Dragging far down-right stops it at 1024 - 120 and
    // 768 - 40, keeping the minimum width and height visible.
    drag(Vector2{-100, 300}, Vector2{3000, 5000});
    EXPECT_FLOAT_EQ(window.x, 1024 - 120);
    EXPECT_FLOAT_EQ(window.y, 768 - 40);
}

TEST_F(ScrollWindowTest, ResizeClampsToTheMinimumAndToTheScreen) {
    place(400, 200, 300, 200);
    // Top edge pulled far down: the height stops at the minimum, the bottom edge stays put.
    drag(Vector2{550, 200}, Vector2{550, 1000});
    // The bottom edge stays at 200 + 200 = 400, so y = 400 - 40 = 360.
    EXPECT_FLOAT_EQ(window.height, 40);
    EXPECT_FLOAT_EQ(window.y, 360);

    place(100, 100, 300, 200);
    // Bottom-right corner pulled far out: at most screen - font size tall, screen - 2 x font size wide.
    drag(Vector2{399, 299}, Vector2{3000, 3000});
    // With the 32-point style the limits are 768 - 32 = 736 and 1024 - 2 x 32 = 960. x stays 100
    // because only the right and bottom edges moved.
    EXPECT_FLOAT_EQ(window.height, 736);
    EXPECT_FLOAT_EQ(window.width, 960);
    EXPECT_FLOAT_EQ(window.x, 100);

    place(400, 200, 300, 200);
    // Left edge pulled right past the minimum: the right edge stays put.
    drag(Vector2{400, 300}, Vector2{1000, 300});
    // The right edge 400 + 300 = 700 stays, so x = 700 - 120 = 580.
    EXPECT_FLOAT_EQ(window.width, 120);
    EXPECT_FLOAT_EQ(window.x, 580);
}

TEST_F(ScrollWindowTest, CloseButtonClosesUnlessHidden) {
    place(100, 100, 300, 200);
    ScrollWindowInit hidden{};
    hidden.hideCloseButton = 1;
    // The mouse is pressed and released on one spot with the close button hidden, and the window
    // stays open.
    drag(Vector2{100 + 300 - 29 + 10, 100 + 9 + 10}, Vector2{100 + 300 - 29 + 10, 100 + 9 + 10}, hidden);
    EXPECT_EQ(window.open, 1);
    bool sawX = false;
    frame([&] {
        window.open = 1;
        initAndDrawScrollWindow(&window, &hidden, screen, big);
    });
    for (const ScriptDrawCall &c : scriptDrawCalls())
        if (c.kind == SCRIPT_DRAW_LINE && c.color.r == 140) sawX = true;
    // A further frame with the button hidden must record no line in the colour this check looks
    // for.
    EXPECT_FALSE(sawX);

    u8 closedAt = 2;
    scriptSetMouse(100 + 300 - 29 + 10, 100 + 9 + 10);
    // Frame 0 draws with the button up and reopens the window afterwards. The button is held on
    // frames 1 and 2 and released on frame 3, and by the end the visible close button has closed
    // the window.
    for (int f = 0; f < 4; f++) {
        scriptSetLeftButton(f == 1 || f == 2);
        frame([&] {
            ScrollWindowInit init{};
            initAndDrawScrollWindow(&window, &init, screen, big);
            if (!window.open && closedAt == 2) closedAt = (u8)f;
        });
        if (f == 0) window.open = 1;
    }
    EXPECT_EQ(window.open, 0);
}

TEST_F(ScrollWindowTest, MouseOverFlagIsSetNeverCleared) {
    place(100, 100, 300, 200);
    u8 over = 0;
    ScrollWindowInit init{};
    init.mouseOverFlag = &over;
    scriptSetMouse(200, 200);
    // Two frames over the window set the flag to 1. Moving far outside leaves it at 1.
    draw(init);
    draw(init);
    EXPECT_EQ(over, 1);
    scriptSetMouse(900, 700);
    draw(init);
    EXPECT_EQ(over, 1);
}

TEST_F(ScrollWindowTest, EnvelopeReportsOnePressInsideIt) {
    // The GUI's "released" query is true on the frame the button goes down, so the envelope
    // reacts once per press, on that frame.
    auto notif = [&](Vector2 mouse) {
        bool clicked = false;
        frame([&] { clicked = drawMessageNotif(Vector2{50.7f, 60.2f}, mouse); });
        return clicked;
    };
    Vector2 inside{60, 70}, outside{100, 70};
    scriptSetMouse(inside.x, inside.y);
    EXPECT_FALSE(notif(inside));
    scriptSetLeftButton(true);
    EXPECT_TRUE(notif(inside));
    EXPECT_FALSE(notif(inside));
    scriptSetLeftButton(false);
    EXPECT_FALSE(notif(inside));

    scriptSetMouse(outside.x, outside.y);
    scriptSetLeftButton(true);
    // A press outside the envelope reports nothing, either on the press frame or after release.
    EXPECT_FALSE(notif(outside));
    scriptSetLeftButton(false);
    EXPECT_FALSE(notif(outside));

    // The glow is drawn only while hovered; the seal sits at the flap.
    scriptSetMouse(inside.x, inside.y);
    notif(inside);
    bool seal = false;
    for (const ScriptDrawCall &c : scriptDrawCalls())
        if (c.kind == SCRIPT_DRAW_CIRCLE && c.points[0].x == 68 && c.points[0].y == 71) seal = true;
    EXPECT_TRUE(seal);
}

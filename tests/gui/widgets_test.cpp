// Widgets through whole frames: drop-down lists, windows, sliders, the wheel detector, text and
// link nodes, and the node-less buttons with their shared press state and the simple text input.
// With the scripted metric a character of the 20-pixel test style is 10 pixels wide.
#include "gui_fixture.h"

#include <string>

namespace {

// Hover text colour that the text-button and node-less button tests expect, written out as a
// literal colour.
const Color BRIGHT_CYAN = {84, 247, 255, 255};

// Filled rectangles of exactly this colour from the current frame's record, kept in drawing order
// so index 0 is the first drawn; the result is empty when none match.
std::vector<ScriptDrawCall> rectsOf(Color color) {
    std::vector<ScriptDrawCall> out;
    for (const ScriptDrawCall &call : scriptDrawCalls())
        if (call.kind == SCRIPT_DRAW_RECT && colorEq(call.color, color)) out.push_back(call);
    return out;
}

// Returns the first text draw whose string equals `text` exactly, or null when the frame drew no
// such text, which is why callers check for null before reading its points or colour.
const ScriptDrawCall *textDraw(const std::string &text) {
    for (const ScriptDrawCall &call : scriptDrawCalls())
        if (call.kind == SCRIPT_DRAW_TEXT && call.text == text) return &call;
    return nullptr;
}

} // namespace

// Base fixture for every widget test here: each test starts one frame in, so a press set in the
// test body counts as fresh.
class WidgetTest : public GuiTest {
  protected:
    void SetUp() override {
        GuiTest::SetUp();
        frame(); // a press is never fresh on frame 0
    }

    // Press at a point in one frame and release there in the next, running `body` in both.
    template <class F> void click(f32 x, f32 y, F &&body) {
        scriptSetMouse(x, y);
        scriptSetLeftButton(true);
        // The body runs on both frames so the widget exists when the release is seen; whatever it
        // stores afterwards comes from the release frame, which is where tests read `clicked`.
        frame(body);
        scriptSetLeftButton(false);
        frame(body);
    }
};

// ---------------------------------------------------------------------------------------------
// Drop-down list.

class DropdownTest : public WidgetTest {
  protected:
    // Entry labels; item nodes are looked up by these strings.
    const char *labels[3] = {"Alive", "Dead", "Missing"};
    // Index the drop-down reads and writes; tests set it directly to check out-of-range handling.
    u32 selected = 0;
    // Interaction from the most recent frame built by run or itemsShown.
    UIInteraction main{};
    UINode *panel = nullptr;

    // Builds one frame: a window panel at (100, 100), raised to z 4, holding the drop-down at
    // offset (10, 10), so the main node sits at (110, 110).
    void run() {
        frame([&] {
            panel = rootNode("panel", UI_NODE_WINDOW, {100, 100, 300, 300});
            // The panel's z is set so the item nodes can be checked to sit one above it, at 5.
            panel->z = 4;
            main = guiDropdown(panel, &selected, 3, labels, style, Vector2{10, 10});
        });
    }

    // Same press-then-release pattern as WidgetTest::click, but each frame goes through run so the
    // panel and drop-down are rebuilt identically.
    void clickAt(f32 x, f32 y) {
        scriptSetMouse(x, y);
        scriptSetLeftButton(true);
        run();
        scriptSetLeftButton(false);
        run();
    }

    // Item nodes of this frame (looked up while the frame's nodes still exist).
    u32 itemsShown() {
        // Each call builds a frame of its own, so a loop of calls advances the frames the list
        // must stay open across.
        u32 n = 0;
        frame([&] {
            panel = rootNode("panel", UI_NODE_WINDOW, {100, 100, 300, 300});
            panel->z = 4;
            main = guiDropdown(panel, &selected, 3, labels, style, Vector2{10, 10});
            for (u32 i = 0; i < 3; i++) {
                // Items are found by label and index i + 4 (i, plus the three entries, plus one);
                // a closed list has no such nodes, so the count stays 0.
                UINode *item = guiNodeGet(id(labels[i], (i32)i + 3 + 1));
                if (!item) continue;
                n++;
                EXPECT_EQ(item->z, 5) << "above the parent window";
                EXPECT_FLOAT_EQ(item->rect.x, 110);
                // Main node top 110 plus its height 24, then 22 per item: item 0 at 134, item 1 at
                // 156, item 2 at 178.
                EXPECT_FLOAT_EQ(item->rect.y, 100 + 10 + 20 + 2 + 2 + 22 * (f32)i);
            }
        });
        return n;
    }
};

TEST_F(DropdownTest, MainNodeShowsTheSelectionSizedToItsText) {
    run();
    EXPECT_FLOAT_EQ(main.node->rect.x, 110);
    EXPECT_FLOAT_EQ(main.node->rect.y, 110);
    // "Alive" is 5 characters of 10 pixels, 50 wide, plus 8; the height is the 20-pixel text plus
    // 4.
    EXPECT_FLOAT_EQ(main.node->rect.width, 50 + 8);
    EXPECT_FLOAT_EQ(main.node->rect.height, 20 + 4);
    EXPECT_NE(textDraw("Alive"), nullptr);
    EXPECT_EQ(itemsShown(), 0u);
}

TEST_F(DropdownTest, OpensOnAClickAndStaysOpenAcrossFrames) {
    // (120, 115) lies inside the main node, which spans x 110 to 168 and y 110 to 134.
    clickAt(120, 115);
    for (int f = 0; f < 4; f++)
        EXPECT_EQ(itemsShown(), 3u) << "frame " << f;
    clickAt(120, 115);
    EXPECT_EQ(itemsShown(), 0u) << "a second click closes it";
}

TEST_F(DropdownTest, ClickingAnItemSelectsItAndClosesTheList) {
    clickAt(120, 115);
    // y 161 falls in item 1's band, 156 to 178, so this picks index 1.
    clickAt(115, 134 + 22 + 5); // "Dead"
    EXPECT_EQ(selected, 1u);
    EXPECT_EQ(itemsShown(), 0u);
    // A fresh frame, so the main node's text is drawn from the new selection.
    run();
    EXPECT_NE(textDraw("Dead"), nullptr);
}

TEST_F(DropdownTest, ASelectionPastTheListIsShownAsUnknownAndReportedOnce) {
    // 7 is past the three labels.
    selected = 7;
    testing::internal::CaptureStdout();
    // Two frames run, yet the captured output must hold the message only once.
    run();
    run();
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log, "drop-down selection 7 is not among its 3 entries\n");
    EXPECT_NE(textDraw("?"), nullptr);
    EXPECT_EQ(selected, 7u) << "the record is left as it is";
}

// ---------------------------------------------------------------------------------------------
// Windows.

TEST_F(WidgetTest, AWindowPressedAnywhereComesToTheFrontAndStaysThere) {
    // Both z values are captured every frame, so each check compares the stacking of the latest
    // frame.
    i32 zA = 0, zB = 0;
    auto windows = [&] {
        zA = guiWindow("A", style, Rectangle{0, 0, 200, 200}, 0).node->z;
        zB = guiWindow("B", style, Rectangle{100, 100, 200, 200}, 0).node->z;
    };
    // Over the overlap, B (created later) is on top.
    scriptSetMouse(150, 150);
    frame(windows);
    // Hot goes to the topmost window under the pointer.
    EXPECT_STREQ(_gui_state.hot.label, "B");

    // (50, 60) is inside A and outside B, which begins at 100.
    click(50, 60, windows); // inside A, away from its edges
    // Checked one frame after the release, then again after three more frames.
    frame(windows);
    EXPECT_GT(zA, zB);
    for (int f = 0; f < 3; f++)
        frame(windows);
    EXPECT_GT(zA, zB) << "after the release too";
    // Back over the overlap, the raised A now takes the hot state.
    scriptSetMouse(150, 150);
    frame(windows);
    EXPECT_STREQ(_gui_state.hot.label, "A");

    // (250, 250) is inside B (100 to 300) and outside A (0 to 200).
    click(250, 250, windows); // B only
    frame(windows);
    EXPECT_GT(zB, zA);
}

TEST_F(WidgetTest, WindowHasATitleChildAndReportsItsResizeEdges) {
    UIInteraction w{};
    auto body = [&] { w = guiWindow("Notes", style, Rectangle{50, 50, 200, 100}, 0); };
    frame(body);
    EXPECT_NE(textDraw("Notes"), nullptr);
    // The title text starts 5 pixels in from the window's corner at (50, 50).
    EXPECT_FLOAT_EQ(textDraw("Notes")->points[0].x, 55);
    EXPECT_FLOAT_EQ(textDraw("Notes")->points[0].y, 55);

    // The window spans x 50 to 250 and y 50 to 150, so this is the last pixel inside both the
    // right and bottom edges.
    scriptSetMouse(249, 149); // bottom-right corner
    scriptSetLeftButton(true);
    frame(body);
    // The button stays down for a second frame, and the flags are read from that frame.
    frame(body);
    EXPECT_TRUE(w.flags & UI_RESIZE_BOTTOM);
    EXPECT_TRUE(w.flags & UI_RESIZE_RIGHT);
    EXPECT_FALSE(w.flags & UI_RESIZE_TOP);
}

TEST_F(WidgetTest, FloatingButtonIsARootThatRisesWhenPressed) {
    UIInteraction button{};
    i32 windowZ = 0;
    auto body = [&] {
        windowZ = guiWindow("W", style, Rectangle{0, 0, 300, 300}, 0).node->z;
        button = guiBtnI("Go", Vector2{20, 20}, style, 0);
    };
    frame(body);
    EXPECT_EQ(button.node->parent, nullptr);
    // "Go" is 2 characters, 20 wide, plus 16; the height is 20 plus 8.
    EXPECT_FLOAT_EQ(button.node->rect.width, 20 + 16);
    EXPECT_FLOAT_EQ(button.node->rect.height, 20 + 8);
    // (25, 25) lies on the button and on the window beneath it; the button takes the click.
    click(25, 25, body);
    EXPECT_TRUE(button.clicked);
    frame(body);
    // In the frame after the click, the button's z is above the window's.
    EXPECT_GT(button.node->z, windowZ);
}

// ---------------------------------------------------------------------------------------------
// Slider.

class SliderTest : public WidgetTest {
  protected:
    // Written by the slider while it is dragged; the range passed is 0 to 72.
    u8 value = 0;
    UIInteraction slider{};

    // Label "Speed: " is 70 pixels: the track starts at x 10 + 70 + 5 = 85 and is 110 wide.
    void run() {
        frame([&] {
            UINode *panel = rootNode("panel", 0, {0, 0, 400, 400});
            slider = guiSliderI(panel, &value, 0, 72, "Speed: ", style, Vector2{10, 10}, 0);
        });
    }
};

TEST_F(SliderTest, FillAndReadoutFollowTheValue) {
    // Fill width is value / 72 of the 110-pixel track: 72 gives 110, 36 gives 55, 0 gives 0.
    struct Case {
        u8 value;
        f32 fillWidth;
        const char *readout;
    } cases[] = {{72, 110, "72mi/d"}, {36, 55, "36mi/d"}, {0, 0, "0mi/d"}};
    for (const auto &c : cases) {
        value = c.value;
        run();
        std::vector<ScriptDrawCall> fill = rectsOf(DEFAULT_BLUE);
        // Exactly one blue fill is drawn, even at value 0, where it is 0 wide.
        ASSERT_EQ(fill.size(), 1u);
        EXPECT_FLOAT_EQ(fill[0].rect.x, 85);
        EXPECT_FLOAT_EQ(fill[0].rect.y, 19);
        EXPECT_FLOAT_EQ(fill[0].rect.width, c.fillWidth);
        const ScriptDrawCall *readout = textDraw(c.readout);
        ASSERT_NE(readout, nullptr) << c.readout;
        // The readout starts 3 pixels after the track's end at 195.
        EXPECT_FLOAT_EQ(readout->points[0].x, 85 + 110 + 3);
        std::vector<ScriptDrawCall> track = rectsOf(DARK_PARCHMENT_COLOR);
        ASSERT_EQ(track.size(), 1u);
        EXPECT_FLOAT_EQ(track[0].rect.width, 110);
        EXPECT_FLOAT_EQ(track[0].rect.height, 12);
    }
}

TEST_F(SliderTest, DraggingSetsTheValueFromTheMouseAndClampsOutsideTheTrack) {
    // Starts away from 3 so the press is seen to set it.
    value = 10;
    scriptSetMouse(90, 18);
    scriptSetLeftButton(true);
    run();
    // x 90 is 5 pixels into the track: 72 * 5 / 110 = 360 / 110, which integer division takes to
    // 3.
    EXPECT_EQ(value, 72 * 5 / 110);
    struct Case {
        f32 mouseX;
        u8 expected;
    } cases[] = {{40, 0}, {85 + 55, 36}, {85 + 110, 72}, {300, 72}, {84, 0}, {85 + 11, 7}};
    // 40 and 84 lie left of the track and give 0; 140 is its middle and gives 36; 195 and 300 give
    // 72; 96 is 11 pixels in, 72 * 11 / 110 = 7.2, stored as 7.
    for (const auto &c : cases) {
        scriptSetMouse(c.mouseX, 200); // far below the track: the press keeps it
        run();
        EXPECT_EQ(value, c.expected) << c.mouseX;
        EXPECT_TRUE(slider.flags & UI_DRAGGING);
    }
    // Releasing and then hovering at x 150, which would map to about 42, leaves the last dragged
    // value.
    scriptSetLeftButton(false);
    run();
    scriptSetMouse(150, 18);
    run();
    EXPECT_EQ(value, 7) << "hovering without a press changes nothing";
}

// ---------------------------------------------------------------------------------------------
// Wheel detector.

TEST_F(WidgetTest, ScrollDetectorReportsTheWheelWhereverTheMouseIs) {
    UIInteraction scroll{};
    UINode *panel = nullptr;
    auto body = [&] {
        // The panel's id index is 7; the detector's index is checked against it below.
        UIid pid = id("panel", 7);
        UINodeSpec spec{};
        spec.rect = Rectangle{100, 50, 300, 400};
        panel = guiNodeMake(&pid, UI_NODE_ABSOLUTE, &spec);
        scroll = guiScrollDetector(panel, 40.7f, 200);
    };
    // The pointer is far outside the panel (x 100 to 400, y 50 to 450), yet the wheel is still
    // reported.
    scriptSetMouse(900, 700);
    scriptSetWheel(0, -2);
    frame(body);
    EXPECT_TRUE(scroll.flags & UI_SCROLLED);
    EXPECT_TRUE(scroll.flags & UI_SCROLLED_DOWN);
    EXPECT_FLOAT_EQ(scroll.scroll, -2);
    EXPECT_STREQ(scroll.node->id.label, "scrolldetector");
    // The detector's index is the panel's 7 plus 40, while its top is offset by the full 40.7; its
    // width is 3 less than the panel's 300 and its height is the 200 passed in.
    EXPECT_EQ(scroll.node->id.index, 7 + 40);
    EXPECT_FLOAT_EQ(scroll.node->rect.x, 100);
    EXPECT_FLOAT_EQ(scroll.node->rect.y, 50 + 40.7f);
    EXPECT_FLOAT_EQ(scroll.node->rect.width, 297);
    EXPECT_FLOAT_EQ(scroll.node->rect.height, 200);
    EXPECT_TRUE(drawsOf(SCRIPT_DRAW_RECT).empty()) << "invisible";
    frame(body);
    EXPECT_FALSE(scroll.flags & UI_SCROLLED) << "the wheel moved for one frame";
}

// ---------------------------------------------------------------------------------------------
// Text, links and buttons made of nodes.

TEST_F(WidgetTest, TextButtonLooksTheSameWhateverTheCallersTextColour) {
    // The caller's red text colour must not reach the button.
    TextStyle red = style;
    red.color = RED;
    UIInteraction b{};
    auto body = [&] { b = guiTxtBtn(nullptr, "Save", red, Vector2{10, 10}); };
    // Pointer away from the button, for the idle colours.
    scriptSetMouse(500, 500);
    frame(body);
    // "Save" is 4 characters, 40 wide, plus 16; the height is 20 plus 8.
    EXPECT_FLOAT_EQ(b.node->rect.width, 40 + 16);
    EXPECT_FLOAT_EQ(b.node->rect.height, 20 + 8);
    EXPECT_TRUE(colorEq(b.node->textStyle.color, DEFAULT_BLUE));
    EXPECT_TRUE(colorEq(b.node->background, DEFAULT_GRAY));
    EXPECT_TRUE(colorEq(b.node->border, DARK_DEFAULT_GRAY));
    // (20, 20) lies inside the button, which spans x 10 to 66 and y 10 to 38.
    scriptSetMouse(20, 20);
    frame(body);
    EXPECT_TRUE(colorEq(b.node->textStyle.color, BRIGHT_CYAN));
    EXPECT_TRUE(colorEq(b.node->background, LIGHT_DEFAULT_GRAY));
    EXPECT_TRUE(colorEq(b.node->border, V_DARK_DEFAULT_GRAY));
    ASSERT_NE(textDraw("Save"), nullptr);
    EXPECT_TRUE(colorEq(textDraw("Save")->color, BRIGHT_CYAN));
}

TEST_F(WidgetTest, LinkIsFramedWhileHovered) {
    UIInteraction link{};
    auto body = [&] {
        // The link's position is relative to this panel, which puts its text at (120, 130).
        UINode *panel = rootNode("panel", 0, {100, 100, 300, 300});
        link = guiLink(panel, "Open", style, Vector2{20, 30});
    };
    // (10, 10) is outside the panel, so nothing is hovered and no outline is drawn.
    scriptSetMouse(10, 10);
    frame(body);
    EXPECT_TRUE(drawsOf(SCRIPT_DRAW_RECT_LINES).empty());
    scriptSetMouse(125, 135);
    frame(body);
    std::vector<ScriptDrawCall> frames = drawsOf(SCRIPT_DRAW_RECT_LINES);
    ASSERT_EQ(frames.size(), 1u);
    // The outline starts 8 left of and 4 above the text's corner, and is 16 wider and 8 taller
    // than the 40 by 20 text.
    EXPECT_FLOAT_EQ(frames[0].rect.x, 112);
    EXPECT_FLOAT_EQ(frames[0].rect.y, 126);
    EXPECT_FLOAT_EQ(frames[0].rect.width, 40 + 16);
    EXPECT_FLOAT_EQ(frames[0].rect.height, 20 + 8);
    EXPECT_FLOAT_EQ(frames[0].thickness, 3);
    // The same point that hovered the link also clicks it.
    click(125, 135, body);
    EXPECT_TRUE(link.clicked);
}

TEST_F(WidgetTest, CloseCrossDarkensWhileHovered) {
    UIInteraction x{};
    // With no parent, the position (200, 200) is absolute; the node comes out 20 by 20.
    auto body = [&] { x = guiXBtn(nullptr, "close", Vector2{200, 200}); };
    scriptSetMouse(0, 0);
    frame(body);
    EXPECT_FLOAT_EQ(x.node->rect.width, 20);
    EXPECT_FLOAT_EQ(x.node->rect.height, 20);
    EXPECT_TRUE(colorEq(x.node->border, Color{140, 34, 19, 200}));
    // (210, 210) is inside the cross's 20 by 20 box.
    scriptSetMouse(210, 210);
    frame(body);
    EXPECT_TRUE(colorEq(x.node->border, Color{91, 22, 12, 200}));
    std::vector<ScriptDrawCall> lines = drawsOf(SCRIPT_DRAW_LINE);
    // The cross is two lines drawn in the darkened border colour.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(colorEq(lines[0].color, Color{91, 22, 12, 200}));
}

TEST_F(WidgetTest, TextNodeIsSizedToItsTextWithoutPadding) {
    UIInteraction t{};
    frame([&] { t = guiTextI(nullptr, "Hello", style, Vector2{30, 40}, 3); });
    EXPECT_FLOAT_EQ(t.node->rect.x, 30);
    // "Hello" is 5 characters, 50 wide, and 20 tall, with no padding added; the last argument
    // becomes the id index.
    EXPECT_FLOAT_EQ(t.node->rect.width, 50);
    EXPECT_FLOAT_EQ(t.node->rect.height, 20);
    EXPECT_EQ(t.node->id.index, 3);
    EXPECT_FALSE(t.hovered);
}

// ---------------------------------------------------------------------------------------------
// Node-less buttons and their shared press state.

TEST_F(WidgetTest, APressThatEndsOnAnotherNodelessButtonClicksTheSecond) {
    WidgetStyle s{};
    s.textStyle = style;
    bool a = false, b = false;
    auto body = [&] {
        // Node-less buttons take a rectangle and return only whether they were clicked this frame.
        a = guiButton(IntRect{10, 10, 40, 100}, "A", &s);
        b = guiButton(IntRect{200, 10, 40, 100}, "B", &s);
    };
    scriptSetMouse(50, 30);
    scriptSetLeftButton(true);
    frame(body);
    // While the press over A is held, the shared press state reads 2; it is back at 0 once the
    // release has been handled.
    EXPECT_EQ(_gui_naive_state, 2);
    // The press moves onto B while still held.
    scriptSetMouse(250, 30);
    frame(body);
    scriptSetLeftButton(false);
    // The release over B clicks B, not A, where the press began.
    frame(body);
    EXPECT_FALSE(a);
    EXPECT_TRUE(b);
    EXPECT_EQ(_gui_naive_state, 0);
    frame(body);
    // The frame after the release reports no click, though the pointer is still on B.
    EXPECT_FALSE(b) << "one click per press";
}

TEST_F(WidgetTest, APressReleasedOutsideClicksTheNextNodelessWidgetEntered) {
    WidgetStyle s{};
    s.textStyle = style;
    RadioResult radio{};
    IntRect radioRect{200, 10, 40, 100};
    auto body = [&] {
        guiButton(IntRect{10, 10, 40, 100}, "A", &s);
        radio = guiRadioButton(false, &radioRect, "Road", &s);
    };
    scriptSetMouse(50, 30);
    scriptSetLeftButton(true);
    frame(body);
    // Released far from both widgets, so nothing is clicked there.
    scriptSetMouse(500, 500);
    scriptSetLeftButton(false);
    frame(body);
    EXPECT_FALSE(radio.clicked);
    // Merely entering the radio button afterwards, with no button held, reports its click.
    scriptSetMouse(250, 30);
    frame(body);
    EXPECT_TRUE(radio.clicked);
    EXPECT_TRUE(radio.mouseOver);
}

TEST_F(WidgetTest, NodelessButtonColoursFollowThePressState) {
    WidgetStyle s{};
    // Only the font size is set, with no font and default colours.
    s.textStyle.fontSize = 20;
    IntRect r{10, 10, 40, 100};
    auto body = [&] { guiButton(r, "Go", &s); };
    // Pointer off the button, over it, and over it with the button held; each row gives the fill,
    // border and text colours expected for that frame.
    struct Case {
        f32 x;
        bool down;
        Color fill;
        Color border;
        Color text;
    } cases[] = {
        {500, false, Color{109, 106, 102, 255}, DARK_DEFAULT_GRAY, DEFAULT_BLUE},
        {50, false, DEFAULT_GRAY, DARK_DEFAULT_GRAY, BRIGHT_CYAN},
        {50, true, LIGHT_DEFAULT_GRAY, V_DARK_DEFAULT_GRAY, BRIGHT_CYAN},
    };
    for (const auto &c : cases) {
        scriptSetMouse(c.x, 30);
        scriptSetLeftButton(c.down);
        frame(body);
        std::vector<ScriptDrawCall> fills = drawsOf(SCRIPT_DRAW_RECT);
        std::vector<ScriptDrawCall> borders = drawsOf(SCRIPT_DRAW_RECT_LINES);
        ASSERT_EQ(fills.size(), 1u);
        ASSERT_EQ(borders.size(), 1u);
        EXPECT_TRUE(colorEq(fills[0].color, c.fill)) << c.x << " " << c.down;
        EXPECT_TRUE(colorEq(borders[0].color, c.border));
        EXPECT_FLOAT_EQ(borders[0].thickness, 3);
        ASSERT_NE(textDraw("Go"), nullptr);
        EXPECT_TRUE(colorEq(textDraw("Go")->color, c.text));
    }
    // One more frame with the button released after the held case.
    scriptSetLeftButton(false);
    frame(body);
}

TEST_F(WidgetTest, NodelessButtonSizesItselfToItsLabel) {
    // "Done" is 4 x 10 + 3 x 1 (the button's spacing) = 43 wide
    struct Case {
        UIPadding padding;
        f32 width, height;
    } cases[] = {
        {{0, 0, 0, 0}, 43 + 36, 20 + 18},
        {{2, 3, 4, 5}, 43 + 9, 20 + 5},
    };
    // Zero padding adds 36 across and 18 down; padding {2, 3, 4, 5} adds 9 across and 5 down.
    for (const auto &c : cases) {
        WidgetStyle s{};
        s.textStyle = style;
        s.padding = c.padding;
        frame([&] { guiButton(IntRect{30, 40, 0, 0}, "Done", &s); });
        std::vector<ScriptDrawCall> borders = drawsOf(SCRIPT_DRAW_RECT_LINES);
        ASSERT_EQ(borders.size(), 1u);
        // The border starts at the given x of 30; the given 0 by 0 size is replaced by one sized
        // to the label.
        EXPECT_FLOAT_EQ(borders[0].rect.x, 30);
        EXPECT_FLOAT_EQ(borders[0].rect.width, c.width);
        EXPECT_FLOAT_EQ(borders[0].rect.height, c.height);
        const ScriptDrawCall *label = textDraw("Done");
        ASSERT_NE(label, nullptr);
        // The label is centred: with zero padding it starts at 30 + 36 / 2 = 48.
        EXPECT_FLOAT_EQ(label->points[0].x, 30 + (c.width - 43) / 2);
    }
}

TEST_F(WidgetTest, NodelessButtonWithoutAFontUsesTheDefaultFontAt32) {
    // No text style is set at all: no font and no size.
    WidgetStyle s{};
    frame([&] { guiButton(IntRect{0, 0, 0, 0}, "OK", &s); });
    const ScriptDrawCall *label = textDraw("OK");
    ASSERT_NE(label, nullptr);
    // Falls back to size 32 with spacing 1 and the platform's default font.
    EXPECT_FLOAT_EQ(label->fontSize, 32);
    EXPECT_FLOAT_EQ(label->spacing, 1);
    EXPECT_EQ(label->fontBaseSize, platGetFontDefault().baseSize);
    // At size 32 the scripted metric makes each character 16 wide, so "OK" measures 32 plus one
    // spacing of 1, and 36 is added around it.
    EXPECT_FLOAT_EQ(drawsOf(SCRIPT_DRAW_RECT_LINES)[0].rect.width, 32 + 1 + 36);
}

TEST_F(WidgetTest, ALabelThatDoesNotFitItsButtonIsReported) {
    WidgetStyle s{};
    s.textStyle = style;
    // A 10 by 10 rectangle is too small for either label.
    IntRect small{0, 0, 10, 10};
    testing::internal::CaptureStdout();
    frame([&] {
        guiButton(small, "Far too long", &s);
        guiRadioButton(false, &small, "Road", &s);
    });
    std::string log = testing::internal::GetCapturedStdout();
    // Each widget reports a line of its own; the radio button's line carries the 43-pixel width of
    // "Road".
    EXPECT_NE(log.find("tried to draw invalid button\n"), std::string::npos);
    EXPECT_NE(log.find("tried to draw invalid button, 43.000000 16\n"), std::string::npos) << log;
}

TEST_F(WidgetTest, RadioButtonWithASwatchSizesItselfAndGlowsWhenSelected) {
    WidgetStyle s{};
    s.textStyle = style;
    // Alpha 40 here, while the swatch below is drawn opaque.
    s.color = Color{10, 20, 30, 40};
    IntRect placement{100, 100, 0, 0};
    RadioResult r{};
    frame([&] { r = guiRadioButton(true, &placement, "Road", &s); });
    // label 4 x 10 + 3 x 1 spacing = 43 wide, 20 tall
    EXPECT_EQ(r.rect.height, 38u);
    // The width is the 43-pixel label plus 36 plus the 22-pixel swatch; the height is 20 plus 18.
    EXPECT_EQ(r.rect.width, (u32)(43 + 36 + 22));
    // The result's rect carries the computed size; the placement passed in keeps its 0.
    EXPECT_EQ(placement.width, 0u) << "the caller's placement is left alone";
    std::vector<ScriptDrawCall> glow;
    // Glow layers are picked out by the red and green of the blue colour alone, since their alpha
    // varies.
    for (const ScriptDrawCall &call : drawsOf(SCRIPT_DRAW_RECT))
        if (call.color.r == DEFAULT_BLUE.r && call.color.g == DEFAULT_BLUE.g) glow.push_back(call);
    // Ten layers, from 4 pixels outside the box down to 0.4 outside; the widest is fully
    // transparent and the innermost is above alpha 100.
    ASSERT_EQ(glow.size(), 10u);
    EXPECT_EQ(glow[0].color.a, 0) << "the widest layer is clear";
    EXPECT_FLOAT_EQ(glow[0].rect.x, 100 - 4);
    EXPECT_FLOAT_EQ(glow[9].rect.x, 100 - 0.4f);
    EXPECT_GT(glow[9].color.a, 100);
    std::vector<ScriptDrawCall> swatch = rectsOf(Color{10, 20, 30, 255});
    ASSERT_EQ(swatch.size(), 1u);
    // The swatch starts 8 pixels into the box at x 100 and is 22 wide.
    EXPECT_FLOAT_EQ(swatch[0].rect.x, 108);
    EXPECT_FLOAT_EQ(swatch[0].rect.width, 22);
    const ScriptDrawCall *label = textDraw("Road");
    ASSERT_NE(label, nullptr);
    // The label follows the 22-pixel swatch and 16 more; it sits 9 below the top, which centres
    // 20-pixel text in the 38-pixel height.
    EXPECT_FLOAT_EQ(label->points[0].x, 100 + 22 + 16);
    EXPECT_FLOAT_EQ(label->points[0].y, 100 + 9);

    // The same button, unselected, draws no glow layer.
    frame([&] { r = guiRadioButton(false, &placement, "Road", &s); });
    for (const ScriptDrawCall &call : drawsOf(SCRIPT_DRAW_RECT))
        EXPECT_FALSE(call.color.r == DEFAULT_BLUE.r && call.color.g == DEFAULT_BLUE.g) << "no glow";
}

TEST_F(WidgetTest, ImageRadioButtonDrawsItsGlyphScaledIntoTheBox) {
    WidgetStyle s{};
    s.textStyle = style;
    // One red line of thickness 2.5 from (0, 0) to (32, 16), in the shape's own units.
    ShapeLine line{Vec2{0, 0}, Vec2{32, 16}, 2.5f, RED};
    Shape shape{1, 1, &line};
    IntRect placement{0, 0, 60, 200};
    frame([&] { guiImgRadioButton(false, &placement, " ", &shape, &s); });
    std::vector<ScriptDrawCall> lines = drawsOf(SCRIPT_DRAW_LINE);
    ASSERT_EQ(lines.size(), 1u);
    // box side 60 - 16 = 44, scale 44 / 32
    EXPECT_FLOAT_EQ(lines[0].points[0].x, 8);
    EXPECT_FLOAT_EQ(lines[0].points[0].y, 8);
    // Scaled by 44 / 32 and offset by 8, (32, 16) lands at (52, 30); the thickness and colour pass
    // through unscaled.
    EXPECT_FLOAT_EQ(lines[0].points[1].x, 8 + 44);
    EXPECT_FLOAT_EQ(lines[0].points[1].y, 8 + 22);
    EXPECT_FLOAT_EQ(lines[0].thickness, 2.5f);
    EXPECT_TRUE(colorEq(lines[0].color, RED));
}

TEST_F(WidgetTest, DrawnLinkWritesItsDefaultsAndOutlinesWhileHovered) {
    WidgetStyle s{};
    s.textStyle = style;
    // An alpha-0 text colour is replaced by the default blue, as checked below.
    s.textStyle.color = Color{0, 0, 0, 0};
    s.minWidth = 100;
    s.padding = UIPadding{2, 2, 5, 5};
    LinkResult r{};
    scriptSetMouse(0, 0);
    frame([&] { r = guiDrawLink("World", Vector2{10, 20}, &s); });
    // The call writes its defaults back into the caller's style: border thickness 3, an opaque
    // black colour and blue text.
    EXPECT_FLOAT_EQ(s.borderThickness, 3);
    EXPECT_TRUE(colorEq(s.color, Color{0, 0, 0, 255}));
    EXPECT_TRUE(colorEq(s.textStyle.color, DEFAULT_BLUE));
    // The minimum width of 100 wins over the 50-pixel text; the height is 20 plus 2 above and 2
    // below.
    EXPECT_EQ(r.rect.width, 100u);
    EXPECT_EQ(r.rect.height, 24u);
    EXPECT_TRUE(drawsOf(SCRIPT_DRAW_RECT_LINES).empty());
    ASSERT_NE(textDraw("World"), nullptr);
    // The text sits 5 in from x 10 and 2 down from y 20.
    EXPECT_FLOAT_EQ(textDraw("World")->points[0].x, 15);
    EXPECT_FLOAT_EQ(textDraw("World")->points[0].y, 22);
    // (50, 30) is inside the link's 100 by 24 box at (10, 20); hovering there draws its one
    // outline.
    click(50, 30, [&] { r = guiDrawLink("World", Vector2{10, 20}, &s); });
    EXPECT_TRUE(r.clicked);
    EXPECT_EQ(drawsOf(SCRIPT_DRAW_RECT_LINES).size(), 1u);
}

TEST_F(WidgetTest, ScrollLabelFillsOutlinesAndWritesItsDefaults) {
    WidgetStyle s{};
    s.textStyle = style;
    // An alpha-0 text colour is again replaced, here by opaque black.
    s.textStyle.color = Color{0, 0, 0, 0};
    s.padding = UIPadding{8, 8, 16, 16};
    frame([&] { guiDrawScroll("Hint", Vector2{10, 10}, &s); });
    EXPECT_TRUE(colorEq(s.color, PARCHMENT_COLOR));
    EXPECT_TRUE(colorEq(s.borderColor, DARK_PARCHMENT_COLOR));
    EXPECT_TRUE(colorEq(s.textStyle.color, Color{0, 0, 0, 255}));
    std::vector<ScriptDrawCall> fill = rectsOf(PARCHMENT_COLOR);
    ASSERT_EQ(fill.size(), 1u);
    // "Hint" is 40 wide plus 16 on either side; the height is 20 plus 8 on either side, and the
    // text starts 16 in from x 10.
    EXPECT_FLOAT_EQ(fill[0].rect.width, 40 + 32);
    EXPECT_FLOAT_EQ(fill[0].rect.height, 20 + 16);
    EXPECT_FLOAT_EQ(textDraw("Hint")->points[0].x, 26);
}

// ---------------------------------------------------------------------------------------------
// Simple text input.

class SimpleTextTest : public WidgetTest {
  protected:
    // Eight bytes of storage; the String below has length 0 and capacity 8 over it.
    char buffer[8]{};
    String value{0, sizeof(buffer), (u8 *)buffer};
    WidgetStyle s{};
    UIInteraction result{};

    void SetUp() override {
        WidgetTest::SetUp();
        s.textStyle = style;
        s.textStyle.spacing = 1;
        // Focused by default so typed keys reach the value.
        s.focused = 1;
    }

    void run() {
        frame([&] { result = guiSimpleText(Vector2{10, 10}, "Name", &value, &s); });
    }

    // The key is released only after its frame, so the next press of the same key counts as new.
    void type(i32 key, i32 codepoint) {
        scriptPressKey(key, codepoint);
        run();
        scriptReleaseKey(key);
    }

    // The field's label and value come out as the frame's last text draw; the result is empty when
    // nothing was drawn.
    std::string shown() {
        std::vector<ScriptDrawCall> texts = drawsOf(SCRIPT_DRAW_TEXT);
        return texts.empty() ? std::string() : texts.back().text;
    }
};

TEST_F(SimpleTextTest, TypingBackspaceAndTheFocusMark) {
    type(KEY_A, 'a');
    type(KEY_B, 'b');
    EXPECT_EQ(std::string(buffer, value.length), "ab");
    // The label is followed by ": ", and a focused field ends with "_".
    EXPECT_EQ(shown(), "Name: ab_");
    type(KEY_BACKSPACE, 0);
    EXPECT_EQ(std::string(buffer, value.length), "a");
    // Backspace zeroes the removed byte, not only the length.
    EXPECT_EQ(buffer[1], 0);
    s.focused = 0;
    type(KEY_C, 'c');
    EXPECT_EQ(std::string(buffer, value.length), "a") << "unfocused input ignores keys";
    EXPECT_EQ(shown(), "Name: a");
}

TEST_F(SimpleTextTest, AFullValueRefusesFurtherCharactersAndKeepsWhatItHolds) {
    const char *letters = "abcdefghij";
    for (const char *p = letters; *p; p++)
        type(KEY_A + (*p - 'a'), *p);
    EXPECT_EQ(value.length, 7u) << "one byte of the eight stays free";
    EXPECT_EQ(std::string(buffer, value.length), "abcdefg");
    EXPECT_EQ(buffer[7], 0);
    EXPECT_EQ(shown(), "Name: abcdefg_");
    type(KEY_BACKSPACE, 0);
    type(KEY_BACKSPACE, 0);
    type(KEY_E, 0xE9);   // two bytes fit where six are taken
    type(KEY_A, 0x6F22); // three do not
    // Five letters remain and the two-byte UTF-8 é fills the seven usable bytes; the three-byte
    // character is refused whole, leaving no partial bytes behind.
    EXPECT_EQ(std::string(buffer, value.length), "abcde\xC3\xA9");
}

TEST_F(SimpleTextTest, BackspaceErasesAValueThatFillsItsWholeBuffer) {
    memcpy(buffer, "abcdefgh", 8);
    value.length = 8; // no byte left for a terminator
    // Backspace removes one byte and writes a zero at index 7.
    type(KEY_BACKSPACE, 0);
    EXPECT_EQ(std::string(buffer, value.length), "abcdefg");
    EXPECT_EQ(buffer[7], 0);
    // With seven bytes the value is full again, so 'x' is refused.
    type(KEY_X, 'x');
    EXPECT_EQ(std::string(buffer, value.length), "abcdefg") << "full again: nothing more is taken";
}

TEST_F(SimpleTextTest, CharactersBeyondAsciiAreKeptWhole) {
    type(KEY_E, 0xE9);
    type(KEY_A, 'a');
    // U+1F409 takes four bytes in UTF-8.
    type(KEY_D, 0x1F409);
    EXPECT_EQ(std::string(buffer, value.length), "\xC3\xA9"
                                                 "a\xF0\x9F\x90\x89");
    // Backspace removes all four bytes of the last character, not just one.
    type(KEY_BACKSPACE, 0);
    EXPECT_EQ(std::string(buffer, value.length), "\xC3\xA9"
                                                 "a");
}

TEST_F(SimpleTextTest, TabAcceptsAndEnterSubmits) {
    // Tab reports accepted without submitted, and Enter the reverse, each for the frame in which
    // the key was pressed.
    type(KEY_TAB, 0);
    EXPECT_TRUE(result.accepted);
    EXPECT_FALSE(result.submitted);
    type(KEY_ENTER, 0);
    EXPECT_TRUE(result.submitted);
    EXPECT_FALSE(result.accepted);
    // A frame with no key clears submitted.
    run();
    EXPECT_FALSE(result.submitted);
}

TEST_F(SimpleTextTest, MaskedValueShowsStars) {
    s.masked = 1;
    type(KEY_A, 'a');
    type(KEY_B, 'b');
    // Each character shows as '*', and the focus mark still follows.
    EXPECT_EQ(shown(), "Name: **_");
}

TEST_F(SimpleTextTest, ALineWiderThanMaxWidthIsCut) {
    char big[64] = "abcdefghijkl";
    // Twelve letters in a 64-byte buffer replace the 8-byte value for this test.
    value = String{12, sizeof(big), (u8 *)big};
    s.maxWidth = 100; // 9 characters and their spacing
    struct Case {
        bool focused;
        const char *expected;
    } cases[] = {{false, "Name: abcd"}, {true, "Name: abc_"}};
    // Unfocused, the line is cut to "Name: abcd"; focused, the "_" takes the place of the last
    // letter that fitted.
    for (const auto &c : cases) {
        s.focused = c.focused;
        run();
        EXPECT_EQ(shown(), c.expected);
    }
    s.maxWidth = 5;
    s.focused = 0;
    run();
    // Even a width of 5, below one 10-pixel character, keeps the first character.
    EXPECT_EQ(shown(), "N");
}

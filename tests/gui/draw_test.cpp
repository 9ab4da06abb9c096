// Drawing nodes (order of the parts, clipping by the parent, hot tracking, masked text) and the
// drawing primitives.
#include "gui_fixture.h"

// ---------------------------------------------------------------------------------------------
// One node.

TEST_F(GuiTest, NodeDrawsBackgroundBorderThenTextAtItsPadding) {
    // The body runs as the update of one whole frame, so the node is both made and drawn before
    // frame returns.
    frame([&] {
        UIid nodeId = id("Hi");
        UINodeSpec spec{};
        spec.rect = Rectangle{10, 20, 0, 0};
        spec.textStyle = TextStyle{RED, 20, 2, &testFonts[1]};
        // Read against the expectations below: 4 and 6 add to the height, 8 and 10 add to the
        // width, and the text starts 8 right of and 4 below the node's corner.
        spec.padding = UIPadding{4, 6, 8, 10};
        guiNodeMake(&nodeId,
                    UI_NODE_ABSOLUTE | UI_NODE_DRAW_BACKGROUND | UI_NODE_DRAW_BORDER | UI_NODE_DRAW_TEXT,
                    &spec);
    });
    const std::vector<ScriptDrawCall> &calls = scriptDrawCalls();
    // The frame's clear always comes first, then the node's parts in the fixed order background,
    // border, text.
    ASSERT_EQ(calls.size(), 4u); // clear, background, border, text
    EXPECT_EQ(calls[1].kind, SCRIPT_DRAW_RECT);
    EXPECT_TRUE(colorEq(calls[1].color, PARCHMENT_COLOR));
    // "Hi": 2 x 10 + 2 spacing = 22 wide, 20 tall, plus padding.
    EXPECT_EQ(calls[1].rect.width, 40);
    EXPECT_EQ(calls[1].rect.height, 30);
    EXPECT_EQ(calls[2].kind, SCRIPT_DRAW_RECT_LINES);
    EXPECT_EQ(calls[2].thickness, 3) << "a border thickness of 0 draws 3 pixels";
    EXPECT_TRUE(colorEq(calls[2].color, DARK_PARCHMENT_COLOR));
    EXPECT_EQ(calls[3].kind, SCRIPT_DRAW_TEXT);
    EXPECT_EQ(calls[3].text, "Hi");
    // The text starts at x = 10 + 8 and y = 20 + 4.
    EXPECT_EQ(calls[3].points[0].x, 18);
    EXPECT_EQ(calls[3].points[0].y, 24);
    EXPECT_EQ(calls[3].fontSize, 20);
    EXPECT_EQ(calls[3].spacing, 2);
    EXPECT_EQ(calls[3].fontBaseSize, 24);
    EXPECT_TRUE(colorEq(calls[3].color, RED));
}

TEST_F(GuiTest, NodeBorderThicknessAndColoursCanBeChangedAfterCreation) {
    frame([&] {
        // Fields set on the node after guiNodeMake, within the same frame, decide how it is drawn
        // in that frame.
        UINode *n = rootNode("n", UI_NODE_DRAW_BORDER | UI_NODE_DRAW_BACKGROUND, {0, 0, 10, 10});
        n->borderThickness = 1;
        n->border = BLUE;
        n->background = GREEN;
    });
    std::vector<ScriptDrawCall> lines = drawsOf(SCRIPT_DRAW_RECT_LINES);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].thickness, 1);
    EXPECT_TRUE(colorEq(lines[0].color, BLUE));
    EXPECT_TRUE(colorEq(drawsOf(SCRIPT_DRAW_RECT)[0].color, GREEN));
}

TEST_F(GuiTest, DrawnTextIsRecordedAsDisplayed) {
    UINode *n = nullptr;
    frame([&] {
        n = rootNode("shown", UI_NODE_DRAW_TEXT, {0, 0, 0, 0});
        n->textStyle = style;
    });
    // The node is still readable after the frame, and displayed holds the text exactly as it was
    // drawn.
    EXPECT_EQ(std::string((const char *)n->displayed.data, n->displayed.length), "shown");
}

// A newline does not split the label into separate draw calls.
TEST_F(GuiTest, MultiLineLabelIsDrawnWholeInOneCall) {
    frame([&] {
        UINode *n = rootNode("one\ntwo", UI_NODE_DRAW_TEXT, {0, 0, 0, 0});
        n->textStyle = style;
    });
    std::vector<ScriptDrawCall> texts = drawsOf(SCRIPT_DRAW_TEXT);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, "one\ntwo");
}

// Each one-byte character becomes one star; a multi-byte character produces nothing. An empty
// label still makes one text call, with empty text.
TEST_F(GuiTest, PasswordShowsOneStarPerOneByteCharacter) {
    struct Case {
        const char *label;
        const char *shown;
    };
    const Case cases[] = {
        {"secret", "******"},
        {"p\xc3\xa9n", "**"},                 // a two-byte character adds nothing
        {"\xe2\x82\xac\xf0\x9f\x98\x80", ""}, // three and four bytes
        {"", ""},
    };
    for (const Case &c : cases) {
        frame([&] {
            UINode *n = rootNode(c.label, UI_NODE_DRAW_TEXT | UI_NODE_PASSWORD, {0, 0, 100, 20});
            n->textStyle = style;
        });
        std::vector<ScriptDrawCall> texts = drawsOf(SCRIPT_DRAW_TEXT);
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0].text, c.shown) << c.label;
    }
}

// ---------------------------------------------------------------------------------------------
// Clipping by the parent.

TEST_F(GuiTest, AButtonPastTheRightEdgeOfAClippingParentIsCutThereAndStillWorks) {
    const u32 childFlags =
        UI_NODE_DRAW_TEXT | UI_NODE_DRAW_BACKGROUND | UI_NODE_DRAW_BORDER | UI_NODE_CLICKABLE;
    // x 95 lies inside the visible part of the child, which runs from 80 to the parent's edge at
    // 100.
    scriptSetMouse(95, 15);
    frame([&] {
        UINode *window = rootNode("window", UI_NODE_CLIP_CHILDREN, {0, 0, 100, 100});
        UIid childId = id("too wide");
        UINodeSpec spec{};
        spec.parent = window;
        // Width and height 0 size the box from its text. Starting at 80 in a 100-wide clipping
        // parent, it is cut to 20.
        spec.rect = Rectangle{80, 10, 0, 0};
        spec.textStyle = TextStyle{BLUE, 20, 1, &testFonts[2]};
        // With this padding the text lands at 80 + 5 = 85 and 10 + 3 = 13, matching the order seen
        // in the first test.
        spec.padding = UIPadding{3, 0, 5, 0};
        guiNodeMake(&childId, UI_NODE_RELATIVE | childFlags, &spec);
    });
    const std::vector<ScriptDrawCall> &calls = scriptDrawCalls();
    ASSERT_EQ(calls.size(), 4u); // clear, background, border, text
    EXPECT_EQ(calls[1].kind, SCRIPT_DRAW_RECT);
    EXPECT_EQ(calls[1].rect.x, 80);
    EXPECT_EQ(calls[1].rect.width, 20) << "the box ends at the parent's edge";
    EXPECT_EQ(calls[2].rect.width, 20);
    EXPECT_EQ(calls[3].kind, SCRIPT_DRAW_TEXT);
    EXPECT_EQ(calls[3].text, "t...") << "no room: the first character and the dots";
    EXPECT_EQ(calls[3].points[0].x, 85);
    EXPECT_EQ(calls[3].points[0].y, 13);
    EXPECT_EQ(calls[3].fontBaseSize, 18);
    EXPECT_EQ(calls[3].spacing, 1);
    EXPECT_TRUE(colorEq(calls[3].color, BLUE));
    EXPECT_TRUE(guiUIidEq(_gui_state.hot, id("too wide"))) << "the part inside can be clicked";
    // The second frame gives the child an explicit 60-pixel width reaching to 140. The mouse at
    // 105 is over that width but outside the parent.
    scriptSetMouse(105, 15);
    frame([&] {
        UINode *window = rootNode("window", UI_NODE_CLIP_CHILDREN, {0, 0, 100, 100});
        childNode(window, "too wide", childFlags, {80, 10, 60, 30});
    });
    EXPECT_TRUE(guiUIidIsNull(_gui_state.hot)) << "the part past the edge is not there";
}

// A label cut at the parent's right edge keeps as much as fits before "...", whole characters only.
TEST_F(GuiTest, ALabelPastTheRightEdgeKeepsWhatFitsBeforeAnEllipsis) {
    auto repeat = [](const char *c, u32 n) {
        std::string out;
        for (u32 i = 0; i < n; i++)
            out += c;
        return out;
    };
    struct Case {
        std::string label;
        std::string shown;
    };
    // 10 pixels a character: 210 pixels of room hold 18 characters and the dots.
    const Case cases[] = {
        {"Bartholomew the Great of Hexwarden", "Bartholomew the Gr..."},
        {"Bartholomew the Great", "Bartholomew the Great"}, // fits exactly: not cut
        {repeat("\xc3\xa9", 40), repeat("\xc3\xa9", 18) + "..."},
        {repeat("\xe2\x82\xac", 40), repeat("\xe2\x82\xac", 18) + "..."},
        {repeat("\xf0\x9f\x90\x89", 100), repeat("\xf0\x9f\x90\x89", 18) + "..."},
        {"first line is far too long\nshort", "first line is far ...\nshort"},
    };
    // The window is 220 wide and the label starts at x 10, leaving 210 pixels. At 10 pixels a
    // character, a 21-character label fits uncut. Longer labels keep 18 characters plus the three
    // dots, counted in characters rather than bytes, and each line is cut on its own.
    for (const Case &c : cases) {
        frame([&] {
            UINode *window = rootNode("window", UI_NODE_CLIP_CHILDREN, {0, 0, 220, 300});
            UIid labelId = id(c.label.c_str());
            UINodeSpec spec{};
            spec.parent = window;
            spec.rect = Rectangle{10, 10, 0, 0};
            spec.textStyle = style;
            guiNodeMake(&labelId, UI_NODE_RELATIVE | UI_NODE_DRAW_TEXT, &spec);
        });
        std::vector<ScriptDrawCall> texts = drawsOf(SCRIPT_DRAW_TEXT);
        ASSERT_EQ(texts.size(), 1u) << c.shown;
        EXPECT_EQ(texts[0].text, c.shown);
    }
}

TEST_F(GuiTest, ClippedChildrenInsideOrPastTheBottomAreDrawnWholeOrNotAtAll) {
    struct Case {
        const char *what;
        Rectangle rect;
        u32 parentFlags;
        bool drawn;
    };
    // The parent is 100 by 100. A child at 50 with size 50 ends exactly on the edges and is drawn.
    // A child at y 60 ends at 110, and unlike an overrun on the right it is dropped whole. A child
    // starting at x 100 has nothing left inside. A parent without the clip flag draws everything.
    const Case cases[] = {
        {"inside", {10, 10, 50, 50}, UI_NODE_CLIP_CHILDREN, true},
        {"touching the edges", {50, 50, 50, 50}, UI_NODE_CLIP_CHILDREN, true},
        {"past the bottom", {10, 60, 50, 50}, UI_NODE_CLIP_CHILDREN, false},
        {"past the right, cut at the edge", {60, 10, 50, 50}, UI_NODE_CLIP_CHILDREN, true},
        {"starting past the right edge", {100, 10, 50, 50}, UI_NODE_CLIP_CHILDREN, false},
        {"past the bottom, parent does not clip", {10, 60, 50, 50}, 0, true},
    };
    for (const Case &c : cases) {
        // The mouse sits 5 pixels inside the child's corner, so the child is hot exactly when it
        // is drawn.
        scriptSetMouse(c.rect.x + 5, c.rect.y + 5);
        frame([&] {
            UINode *window = rootNode("window", c.parentFlags, {0, 0, 100, 100});
            childNode(window, "child", UI_NODE_DRAW_BACKGROUND | UI_NODE_CLICKABLE, c.rect);
        });
        EXPECT_EQ(drawsOf(SCRIPT_DRAW_RECT).size(), c.drawn ? 1u : 0u) << c.what;
        EXPECT_EQ(guiUIidEq(_gui_state.hot, id("child")), c.drawn) << c.what;
    }
}

// ---------------------------------------------------------------------------------------------
// Hot tracking.

TEST_F(GuiTest, HotIsTheLastDrawnInteractiveNodeUnderTheMouse) {
    struct Case {
        u32 flags;
        bool interactive;
    };
    const Case cases[] = {
        {UI_NODE_CLICKABLE, true},  {UI_NODE_DRAGGABLE, true}, {UI_NODE_RESIZABLE, true},
        {UI_NODE_SCROLLABLE, true}, {UI_NODE_EDITABLE, true},  {UI_NODE_DRAW_BACKGROUND, false},
        {UI_NODE_WINDOW, false},
    };
    scriptSetMouse(25, 25);
    for (const Case &c : cases) {
        // "above" is made after "below", so it is drawn later and takes hot whenever its flags
        // make it interactive; otherwise hot falls to "below". "elsewhere" is clickable but far
        // from the mouse, so it is never hot.
        frame([&] {
            rootNode("below", UI_NODE_CLICKABLE, {0, 0, 50, 50});
            rootNode("above", c.flags, {20, 20, 50, 50});
            rootNode("elsewhere", UI_NODE_CLICKABLE, {200, 200, 50, 50});
        });
        EXPECT_TRUE(guiUIidEq(_gui_state.hot, id(c.interactive ? "above" : "below"))) << c.flags;
    }
}

// ---------------------------------------------------------------------------------------------
// Marks drawn by nodes.

TEST_F(GuiTest, XSpotNodeDrawsAnXAtItsCentreInTheBorderColour) {
    // The two lines are the rectangle's diagonals, from (100,200) to (120,220) and from the right
    // corner back across. With no border thickness set they are 3 pixels thick.
    frame([&] { rootNode("close", UI_NODE_X_SPOT, {100, 200, 20, 20})->border = MAROON; });
    std::vector<ScriptDrawCall> lines = drawsOf(SCRIPT_DRAW_LINE);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].points[0].x, 100);
    EXPECT_EQ(lines[0].points[0].y, 200);
    EXPECT_EQ(lines[0].points[1].x, 120);
    EXPECT_EQ(lines[0].points[1].y, 220);
    EXPECT_EQ(lines[1].points[0].x, 120);
    EXPECT_EQ(lines[1].points[1].y, 220);
    for (const ScriptDrawCall &l : lines) {
        EXPECT_EQ(l.thickness, 3);
        EXPECT_TRUE(colorEq(l.color, MAROON));
    }
}

// ---------------------------------------------------------------------------------------------
// Primitives.

TEST_F(GuiTest, DrawRectFillsAndOutlinesOnRequest) {
    struct Case {
        u8 filled;
        f32 thickness;
        u32 rects;
        u32 outlines;
    };
    // Filled with thickness 2 draws both parts. Thickness 0 drops the outline. Unfilled with
    // thickness 4 draws only the outline. A negative thickness with no fill draws nothing.
    const Case cases[] = {{1, 2, 1, 1}, {1, 0, 1, 0}, {0, 4, 0, 1}, {0, -1, 0, 0}};
    for (const Case &c : cases) {
        scriptClearDrawCalls();
        // IntRect is ordered x, y, height, width, so the drawn rectangle is 8 wide and 7 tall.
        IntRect r{5, 6, 7, 8};
        WidgetStyle ws{};
        ws.filled = c.filled;
        ws.borderThickness = c.thickness;
        ws.color = RED;
        ws.borderColor = BLUE;
        guiDrawRect(&r, &ws);
        std::vector<ScriptDrawCall> rects = drawsOf(SCRIPT_DRAW_RECT);
        std::vector<ScriptDrawCall> outlines = drawsOf(SCRIPT_DRAW_RECT_LINES);
        ASSERT_EQ(rects.size(), c.rects);
        ASSERT_EQ(outlines.size(), c.outlines);
        if (c.rects) {
            EXPECT_TRUE(colorEq(rects[0].color, RED));
            EXPECT_EQ(rects[0].rect.width, 8);
            EXPECT_EQ(rects[0].rect.height, 7);
        }
        if (c.outlines) {
            EXPECT_TRUE(colorEq(outlines[0].color, BLUE));
            EXPECT_EQ(outlines[0].thickness, c.thickness);
        }
    }
}

TEST_F(GuiTest, DrawTextTurnsZeroSpacingIntoOneInTheCallersStyle) {
    TextStyle s{GREEN, 20, 0, &testFonts[0]};
    Vector2 size = guiDrawText("abc", Vector2{3, 4}, &s);
    // A spacing of 0 is written back into the caller's style as 1. The negative spacing below is
    // left as given.
    EXPECT_EQ(s.spacing, 1);
    EXPECT_EQ(size.x, 32); // 3 x 10 + 2 x 1
    EXPECT_EQ(size.y, 20);
    std::vector<ScriptDrawCall> texts = drawsOf(SCRIPT_DRAW_TEXT);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].spacing, 1);
    EXPECT_EQ(texts[0].points[0].x, 3);

    TextStyle negative{GREEN, 20, -0.5f, &testFonts[0]};
    guiDrawText("x", Vector2{0, 0}, &negative);
    EXPECT_EQ(negative.spacing, -0.5f);
}

TEST_F(GuiTest, CentringText) {
    TextStyle s{BLACK, 20, 0, &testFonts[0]}; // "abcd" is 40 x 20
    scriptSetScreenSize(800, 600);
    // (800 - 40) / 2 = 380 and (600 - 20) / 2 = 290.
    Vector2 onScreen = guiCenterText("abcd", &s);
    EXPECT_EQ(onScreen.x, 380);
    EXPECT_EQ(onScreen.y, 290);
    IntRect box{100, 50, 40, 60}; // x, y, height, width
    // The box is 60 wide and 40 tall: 100 + (60 - 40) / 2 = 110 and 50 + (40 - 20) / 2 = 60.
    Vector2 inBox = guiCenterTextIn("abcd", &s, &box);
    EXPECT_EQ(inBox.x, 110);
    EXPECT_EQ(inBox.y, 60);
    Vector2 measured = guiMeasureText("abcd", &s);
    EXPECT_EQ(measured.x, 40);
    // Measuring and centring draw nothing.
    EXPECT_TRUE(drawsOf(SCRIPT_DRAW_TEXT).empty());
}

TEST_F(GuiTest, LinesAndCirclesGoStraightToTheWindow) {
    guiDrawLine(Vector2{1, 2}, Vector2{3, 4}, 5, RED);
    guiDrawCircle(Vector2{10.9f, -3.7f}, 6, BLUE);
    // Outside a frame no clear is recorded, so only these two calls appear.
    const std::vector<ScriptDrawCall> &calls = scriptDrawCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, SCRIPT_DRAW_LINE);
    EXPECT_EQ(calls[0].thickness, 5);
    EXPECT_EQ(calls[1].kind, SCRIPT_DRAW_CIRCLE);
    EXPECT_EQ(calls[1].points[0].x, 10); // truncated
    EXPECT_EQ(calls[1].points[0].y, -3);
    EXPECT_EQ(calls[1].radius, 6);
}

// Four steps over an 8-pixel spread grow the layers by 8, 6, 4 and 2, outermost first. The offset
// moves x by 2 and y by 3, so the first layer's x is 100 + 2 - 8 = 94. Alpha rises by 30 each
// layer, and the other colour channels are kept.
TEST_F(GuiTest, BoxShadowLayersGrowFainterOutwards) {
    IntRect r{100, 100, 20, 40};
    guiBoxShadow(&r, Color{10, 20, 30, 255}, 4, 8, Vector2{2, 3});
    std::vector<ScriptDrawCall> rects = drawsOf(SCRIPT_DRAW_RECT);
    ASSERT_EQ(rects.size(), 4u);
    const f32 grow[] = {8, 6, 4, 2};
    const u8 alpha[] = {0, 30, 60, 90};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(rects[i].rect.x, 102 - grow[i]) << i;
        EXPECT_EQ(rects[i].rect.y, 103 - grow[i]) << i;
        EXPECT_EQ(rects[i].rect.width, 40 + 2 * grow[i]) << i;
        EXPECT_EQ(rects[i].rect.height, 20 + 2 * grow[i]) << i;
        EXPECT_EQ(rects[i].color.a, alpha[i]) << i;
        EXPECT_EQ(rects[i].color.g, 20);
    }
}

// A single step gives only the outermost layer: alpha 0 and the full spread, so x = 0 - 4.
TEST_F(GuiTest, BoxShadowWithOneStepIsOneTransparentLayer) {
    IntRect r{0, 0, 10, 10};
    guiBoxShadow(&r, DEFAULT_BLUE, 1, 4, Vector2{0, 0});
    std::vector<ScriptDrawCall> rects = drawsOf(SCRIPT_DRAW_RECT);
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0].color.a, 0);
    EXPECT_EQ(rects[0].rect.x, -4);
}

TEST_F(GuiTest, ShadowLayerAlphaIsTheWholePartOfTheExactFraction) {
    // Ten steps is the glow of a selected radio button.
    struct Case {
        u32 steps;
        std::vector<u8> alphas;
    } cases[] = {
        {10, {0, 12, 24, 36, 48, 60, 72, 84, 96, 108}},
        {3, {0, 40, 80}},
    };
    // The expected alphas rise by 120 divided by the step count: 12 a layer for ten steps, 40 for
    // three. Rectangles and polygons must agree layer by layer.
    for (const Case &c : cases) {
        IntRect r{0, 0, 10, 10};
        scriptClearDrawCalls();
        guiBoxShadow(&r, DEFAULT_BLUE, c.steps, 4, Vector2{0, 0});
        guiShadowPoly(Vector2{50, 50}, 6, 20, 0, DEFAULT_BLUE, c.steps, 4);
        std::vector<ScriptDrawCall> rects = drawsOf(SCRIPT_DRAW_RECT);
        std::vector<ScriptDrawCall> polys = drawsOf(SCRIPT_DRAW_POLY);
        ASSERT_EQ(rects.size(), c.alphas.size());
        ASSERT_EQ(polys.size(), c.alphas.size());
        for (size_t i = 0; i < c.alphas.size(); i++) {
            EXPECT_EQ(rects[i].color.a, c.alphas[i]) << c.steps << " steps, layer " << i;
            EXPECT_EQ(polys[i].color.a, c.alphas[i]) << c.steps << " steps, layer " << i;
        }
    }
}

TEST_F(GuiTest, ShadowPolyGrowsTheRadius) {
    // Two steps over a spread of 10 draw radius 20 + 10 = 30 at alpha 0, then 20 + 5 = 25 at alpha
    // 60. Sides and centre are passed through unchanged.
    guiShadowPoly(Vector2{50, 60}, 6, 20, 0, BLACK, 2, 10);
    std::vector<ScriptDrawCall> polys = drawsOf(SCRIPT_DRAW_POLY);
    ASSERT_EQ(polys.size(), 2u);
    EXPECT_EQ(polys[0].radius, 30);
    EXPECT_EQ(polys[0].color.a, 0);
    EXPECT_EQ(polys[1].radius, 25);
    EXPECT_EQ(polys[1].color.a, 60);
    EXPECT_EQ(polys[1].sides, 6);
    EXPECT_EQ(polys[1].points[0].x, 50);
}

// Nodes: placement and sizing at creation, lookup by identity, interactions and mouse queries.
#include "gui_fixture.h"

// ---------------------------------------------------------------------------------------------
// Placement, measuring and padding.

TEST_F(GuiTest, NodeRectangleFromPlacementFlagsTextAndPadding) {
    // The scripted metric: "abcd" at size 20, spacing 0 is 40 x 20.
    struct Case {
        // Placement flags, the requested rectangle, padding and the resulting rectangle, plus a
        // label for failure messages.
        const char *what;
        u32 flags;
        Rectangle spec;
        UIPadding padding;
        Rectangle expected;
    };
    const UIPadding none{0, 0, 0, 0};
    const UIPadding pad{1, 2, 3, 4}; // top, bottom, left, right
    // Worked from pad (top 1, bottom 2, left 3, right 4), the width gains 3 + 4 = 7 and the height
    // 1 + 2 = 3, so 70 by 80 becomes 77 by 83. Relative nodes add the parent's (100, 200).
    // Measuring happens only when both the width and the height are zero. Without a placement flag
    // the position is dropped and the size is just the padding.
    const Case cases[] = {
        {"absolute as given plus padding", UI_NODE_ABSOLUTE, {5, 6, 70, 80}, pad, {5, 6, 77, 83}},
        {"relative to the parent", UI_NODE_RELATIVE, {5, 6, 70, 80}, none, {105, 206, 70, 80}},
        {"relative, measured", UI_NODE_RELATIVE | UI_NODE_DRAW_TEXT, {5, 6, 0, 0}, none, {105, 206, 40, 20}},
        {"measured plus padding",
         UI_NODE_RELATIVE | UI_NODE_DRAW_TEXT,
         {5, 6, 0, 0},
         pad,
         {105, 206, 47, 23}},
        {"width given: no measuring",
         UI_NODE_RELATIVE | UI_NODE_DRAW_TEXT,
         {5, 6, 70, 0},
         pad,
         {105, 206, 77, 3}},
        {"height given: no measuring",
         UI_NODE_RELATIVE | UI_NODE_DRAW_TEXT,
         {5, 6, 0, 9},
         none,
         {105, 206, 0, 9}},
        {"absolute with zero size is measured",
         UI_NODE_ABSOLUTE | UI_NODE_DRAW_TEXT,
         {5, 6, 0, 0},
         none,
         {5, 6, 40, 20}},
        {"no placement flag: only padding", UI_NODE_DRAW_BORDER, {5, 6, 70, 80}, pad, {0, 0, 7, 3}},
    };
    frame([&] {
        // The root at (100, 200) that the relative cases are offset from.
        UINode *parent = rootNode("parent", 0, {100, 200, 500, 500});
        for (const Case &c : cases) {
            // The label "abcd" is the measured text, which gives the scripted 40 by 20.
            UIid nodeId = id("abcd");
            UINodeSpec spec{};
            spec.parent = parent;
            spec.rect = c.spec;
            spec.padding = c.padding;
            spec.textStyle = style;
            UINode *n = guiNodeMake(&nodeId, c.flags, &spec);
            EXPECT_EQ(n->rect.x, c.expected.x) << c.what;
            EXPECT_EQ(n->rect.y, c.expected.y) << c.what;
            EXPECT_EQ(n->rect.width, c.expected.width) << c.what;
            EXPECT_EQ(n->rect.height, c.expected.height) << c.what;
        }
    });
}

TEST_F(GuiTest, NewNodeDefaultsAndChildList) {
    frame([&] {
        TextEdit edit{};
        UIid rootId = id("root");
        UINodeSpec spec{};
        spec.edit = &edit;
        UINode *root = guiNodeMake(&rootId, UI_NODE_ABSOLUTE, &spec);
        // Unset colours default to the parchment pair, and the border thickness defaults to zero.
        EXPECT_TRUE(colorEq(root->background, PARCHMENT_COLOR));
        EXPECT_TRUE(colorEq(root->border, DARK_PARCHMENT_COLOR));
        EXPECT_EQ(root->borderThickness, 0);
        EXPECT_EQ(root->edit, nullptr) << "only editable nodes keep the edit state";
        EXPECT_EQ(root->parent, nullptr);
        // Children are linked in creation order: the first becomes firstChild and the later ones
        // chain through nextSibling.
        UINode *a = childNode(root, "a", 0, {});
        UINode *b = childNode(root, "b", 0, {});
        UINode *c = childNode(root, "c", 0, {});
        EXPECT_EQ(root->firstChild, a);
        EXPECT_EQ(a->nextSibling, b);
        EXPECT_EQ(b->nextSibling, c);
        EXPECT_EQ(c->nextSibling, nullptr);
        EXPECT_EQ(c->parent, root);
        // The root plus its three children.
        EXPECT_EQ(_gui_state.nodeCount, 4u);
    });
}

TEST_F(GuiTest, EditTextIsMeasuredInsteadOfTheLabel) {
    // Eight characters of text in a 16-byte buffer.
    u8 buffer[16] = "abcdefgh";
    TextEdit edit{};
    edit.text = String{8, 16, buffer};
    frame([&] {
        UIid nodeId = id("ab");
        UINodeSpec spec{};
        spec.textStyle = style;
        spec.edit = &edit;
        UINode *n = guiNodeMake(&nodeId, UI_NODE_ABSOLUTE | UI_NODE_DRAW_TEXT | UI_NODE_EDITABLE, &spec);
        // The edit's eight characters are measured at the scripted 10 pixels each, not the
        // two-character label.
        EXPECT_EQ(n->rect.width, 80);
        // With UI_NODE_EDITABLE the node keeps the caller's edit state.
        EXPECT_EQ(n->edit, &edit);

        // An edit state without a buffer leaves the label as the text.
        TextEdit empty{};
        spec.edit = &empty;
        n = guiNodeMake(&nodeId, UI_NODE_ABSOLUTE | UI_NODE_DRAW_TEXT, &spec);
        // The label "ab" is measured again: 2 * 10.
        EXPECT_EQ(n->rect.width, 20);
    });
}

TEST_F(GuiTest, WrappingNodeHeightCountsLinesBetweenTwoAndMaxLines) {
    // Texts that fit the width: the line count is that of their own line breaks.
    struct Case {
        // The text, the line limit, and the expected line count.
        const char *text;
        u32 maxLines;
        u32 lines;
    };
    // A single line still counts as two, and maxLines caps the count, so a cap of 0 gives height
    // 0. Four lines fit under a cap of 8 but are counted as 3 under a cap of 3.
    const Case cases[] = {
        {"short", 8, 2}, {"short", 1, 1}, {"short", 0, 0}, {"a\nb\nc\nd", 8, 4}, {"a\nb\nc\nd", 3, 3},
    };
    frame([&] {
        for (const Case &c : cases) {
            UIid nodeId = id(c.text);
            UINodeSpec spec{};
            spec.rect = Rectangle{10, 10, 400, 0};
            spec.textStyle = style;
            spec.maxLines = c.maxLines;
            // Top and bottom are 4, left and right are 8.
            spec.padding = UIPadding{4, 4, 8, 8};
            UINode *n = guiNodeMake(&nodeId, UI_NODE_RELATIVE | UI_NODE_DRAW_TEXT | UI_NODE_WRAP_TEXT, &spec);
            // Padding included in the width, replaced in the height.
            EXPECT_EQ(n->rect.width, 416) << c.text;
            // Each counted line takes 22 pixels, so "short" with a cap of 8 is 44 tall; the 4 + 4
            // vertical padding is not added.
            EXPECT_EQ(n->rect.height, (f32)c.lines * 22) << c.text << " max " << c.maxLines;
            // For texts that already fit, the wrapped text keeps every character, line breaks
            // included.
            EXPECT_EQ(n->wrapped.length, (u32)strlen(c.text));
        }
    });
}

TEST_F(GuiTest, NodeTextRightLimitIsTheClippingParentWhenNarrower) {
    frame([&] {
        // Two parents of the same 100-pixel width; only one of them clips its children.
        UINode *clip = rootNode("clip", UI_NODE_CLIP_CHILDREN, {0, 0, 100, 100});
        UINode *plain = rootNode("plain", 0, {0, 0, 100, 100});
        struct Case {
            UINode *parent;
            Rectangle rect;
            f32 maxX;
        };
        // With left padding 5 and right padding 7, each node is 12 wider than asked. The limit is
        // the node's own right edge minus that padding, for example 10 + 50 = 60, unless a
        // clipping parent's edge at 100 is nearer.
        const Case cases[] = {
            {clip, {10, 0, 200, 10}, 100}, // parent edge is nearer
            {clip, {10, 0, 50, 10}, 60},   // own edge: the padding added at creation is taken off again
            {plain, {10, 0, 200, 10}, 210},
        };
        for (const Case &c : cases) {
            UIid nodeId = id("t");
            UINodeSpec spec{};
            spec.parent = c.parent;
            spec.rect = c.rect;
            spec.padding = UIPadding{0, 0, 5, 7};
            UINode *n = guiNodeMake(&nodeId, UI_NODE_RELATIVE, &spec);
            // Streaming the requested width names the failing case.
            EXPECT_EQ(_guiNodeMaxX(n), c.maxX) << c.rect.width;
        }
    });
}

TEST_F(GuiTest, NodeWithoutLabelOrTextIsAProgrammingError) {
    // A text node with a null identity and no edit state has nothing to draw, so it stops the
    // process with this message.
    EXPECT_DEATH(
        {
            UIid nodeId{};
            UINodeSpec spec{};
            guiNodeMake(&nodeId, UI_NODE_DRAW_TEXT, &spec);
        },
        "without a label");
}

TEST_F(GuiTest, NodesBeyondTheArrayAreDroppedWithOneLogLine) {
    testing::internal::CaptureStdout();
    // Two frames show that the overflow is logged once, not once per frame.
    for (int f = 0; f < 2; f++) {
        frame([&] {
            // These nodes fill every slot, so the next one has no room.
            for (u32 i = 0; i < GUI_MAX_NODES; i++)
                rootNode("n", 0, {0, 0, 1, 1});
            // The extra node is still returned, but it is neither counted nor findable by
            // identity.
            UINode *extra = rootNode("extra", UI_NODE_DRAW_BACKGROUND | UI_NODE_CLICKABLE, {0, 0, 5, 5});
            ASSERT_NE(extra, nullptr);
            EXPECT_EQ(_gui_state.nodeCount, GUI_MAX_NODES);
            EXPECT_EQ(guiNodeGet(id("extra")), nullptr);
            // Asking for the dropped node's interaction is allowed.
            guiInteractionFromNode(extra);
        });
        // The dropped node draws no rectangle despite its background flag; the nodes that fill the
        // array have no draw flags.
        EXPECT_TRUE(drawsOf(SCRIPT_DRAW_RECT).empty());
    }
    std::string out = testing::internal::GetCapturedStdout();
    // One line in total for both overflowing frames.
    EXPECT_EQ(out, "too many GUI nodes in one frame, the rest are not drawn\n");
}

// ---------------------------------------------------------------------------------------------
// Identity and lookup.

TEST_F(GuiTest, IdentityComparesLabelPointerIndexAndHex) {
    // Two arrays with equal contents at different addresses.
    static const char a[] = "x";
    static const char b[] = "x";
    const UIid base{a, Xyz{1, 2, 3}, 4};
    EXPECT_TRUE(guiUIidEq(base, UIid{a, Xyz{1, 2, 3}, 4}));
    // Labels compare by pointer, so equal text at another address makes a different identity.
    EXPECT_FALSE(guiUIidEq(base, UIid{b, Xyz{1, 2, 3}, 4}));
    EXPECT_FALSE(guiUIidEq(base, UIid{a, Xyz{1, 2, 3}, 5}));
    // The index and the hex coordinates both take part in the comparison.
    EXPECT_FALSE(guiUIidEq(base, UIid{a, Xyz{1, 2, 0}, 4}));
    EXPECT_TRUE(guiUIidIsNull(UIid{}));
    // A null label alone does not make an identity null.
    EXPECT_FALSE(guiUIidIsNull(UIid{nullptr, Xyz{0, 0, 0}, 1}));
}

TEST_F(GuiTest, NodeGetFindsTheFirstOfEqualIdsAndBothShareThePress) {
    UINode *first = nullptr;
    UINode *second = nullptr;
    UIInteraction a{}, b{};
    auto body = [&] {
        // Two nodes with one identity, placed in different spots.
        first = rootNode("twin", UI_NODE_CLICKABLE, {0, 0, 50, 50});
        second = rootNode("twin", UI_NODE_CLICKABLE, {100, 0, 50, 50});
        a = guiInteractionFromNode(first);
        b = guiInteractionFromNode(second);
    };
    frame([&] {
        body();
        // Lookup returns the first node made with the identity, and an unknown identity gives
        // null.
        EXPECT_EQ(guiNodeGet(id("twin")), first);
        EXPECT_EQ(guiNodeGet(id("other")), nullptr);
    });
    // The mouse is over the second twin only.
    scriptSetMouse(110, 10);
    scriptSetLeftButton(true);
    frame(body);
    // A second frame is needed so that the press recorded on the first shows as pressed.
    frame(body);
    // The first twin also reports the press, though the mouse never touched it, because both share
    // the identity the press was recorded for.
    EXPECT_TRUE(a.flags & UI_PRESSED);
    EXPECT_TRUE(b.flags & UI_PRESSED);
}

// ---------------------------------------------------------------------------------------------
// Interactions.

TEST_F(GuiTest, HoverFlagsDependOnTheKindOfNode) {
    struct Case {
        u32 flags;
        bool hot;
    };
    // Only clickable or draggable nodes become hot and hovered, but every kind reports the mouse
    // over it.
    const Case cases[] = {
        {UI_NODE_CLICKABLE, true},
        {UI_NODE_DRAGGABLE, true},
        {UI_NODE_SCROLLABLE, false},
        {UI_NODE_RESIZABLE, false},
        {0, false},
    };
    scriptSetMouse(10, 10);
    frame([&] {
        for (const Case &c : cases) {
            // The mouse at (10, 10) is inside this node and outside the next one at x = 60.
            UIInteraction inside = guiInteractionFromNode(rootNode("in", c.flags, {0, 0, 50, 50}));
            EXPECT_TRUE(inside.flags & UI_MOUSE_OVER) << c.flags;
            EXPECT_EQ((bool)(inside.flags & UI_HOT), c.hot) << c.flags;
            EXPECT_EQ((bool)inside.hovered, c.hot) << c.flags;
            UIInteraction outside = guiInteractionFromNode(rootNode("out", c.flags, {60, 0, 50, 50}));
            // Outside the node, neither flag is set for any kind.
            EXPECT_EQ(outside.flags & (UI_MOUSE_OVER | UI_HOT), 0u) << c.flags;
        }
    });
}

TEST_F(GuiTest, DraggingStartsOnThePressFramePressedOnTheNext) {
    std::vector<UIInteraction> log;
    auto body = [&] {
        log.push_back(
            guiInteractionFromNode(rootNode("pin", UI_NODE_CLICKABLE | UI_NODE_DRAGGABLE, {0, 0, 20, 20})));
    };
    scriptSetMouse(5, 5);
    frame(body);
    scriptSetLeftButton(true);
    // The press frame already reports dragging, but not pressed.
    frame(body);
    scriptSetMouse(300, 300); // dragged far outside: still the active node
    frame(body);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_FALSE(log[0].flags & UI_DRAGGING);
    EXPECT_TRUE(log[1].flags & UI_DRAGGING);
    EXPECT_FALSE(log[1].flags & UI_PRESSED);
    EXPECT_TRUE(log[2].flags & UI_DRAGGING);
    EXPECT_TRUE(log[2].flags & UI_PRESSED);
    // Held and dragged far away, the node is pressed and dragging without the mouse over it.
    EXPECT_FALSE(log[2].flags & UI_MOUSE_OVER);
}

TEST_F(GuiTest, ANodeCrossedWhileAnotherIsActiveDoesNotDrag) {
    UIInteraction over{};
    auto body = [&] {
        rootNode("held", UI_NODE_DRAGGABLE, {0, 0, 20, 20});
        over = guiInteractionFromNode(rootNode("crossed", UI_NODE_DRAGGABLE, {100, 0, 20, 20}));
    };
    scriptSetMouse(5, 5);
    frame(body);
    scriptSetLeftButton(true);
    // The press lands on "held", which becomes active.
    frame(body);
    scriptSetMouse(105, 5);
    // The mouse moves onto the second node with the button still down.
    frame(body);
    EXPECT_TRUE(over.hovered);
    // The second node hovers but does not drag, because the press belongs to the other node.
    EXPECT_FALSE(over.flags & UI_DRAGGING);
}

TEST_F(GuiTest, ScrollableNodeReportsTheWheelWhereverTheMouseIs) {
    struct Case {
        f32 wheel;
        u32 flags;
    };
    // The sign picks the direction, and a zero wheel sets no scroll flag.
    const Case cases[] = {
        {1.5f, UI_SCROLLED | UI_SCROLLED_UP},
        {-0.25f, UI_SCROLLED | UI_SCROLLED_DOWN},
        {0, 0},
    };
    const u32 scrollFlags = UI_SCROLLED | UI_SCROLLED_UP | UI_SCROLLED_DOWN;
    // The mouse is far outside the node, so scrolling does not depend on the mouse position.
    scriptSetMouse(900, 700);
    for (const Case &c : cases) {
        // Only the second wheel value is reported as the scroll.
        scriptSetWheel(0.3f, c.wheel);
        frame([&] {
            UIInteraction r = guiInteractionFromNode(rootNode("list", UI_NODE_SCROLLABLE, {0, 0, 50, 50}));
            EXPECT_EQ(r.flags & scrollFlags, c.flags) << c.wheel;
            // The wheel value passes through unscaled.
            EXPECT_EQ(r.scroll, c.wheel);
            UIInteraction plain = guiInteractionFromNode(rootNode("plain", 0, {0, 0, 50, 50}));
            // A node without UI_NODE_SCROLLABLE gets neither scroll flags nor a scroll value.
            EXPECT_EQ(plain.flags & scrollFlags, 0u);
            EXPECT_EQ(plain.scroll, 0);
        });
    }
}

// ---------------------------------------------------------------------------------------------
// Mouse queries.

TEST_F(GuiTest, MouseQueriesFollowTheFrameHistory) {
    scriptSetMouse(10, 20);
    frame([&] {
        EXPECT_FALSE(guiWasMouseDownLastFrame());
        EXPECT_FALSE(guiWasMouseUpLastFrame()); // nothing is known before frame 0
        EXPECT_TRUE(guiIsMouseLeftUp());
    });
    scriptSetMouse(15, 22);
    scriptSetLeftButton(true);
    frame([&] {
        EXPECT_TRUE(guiIsMouseLeftDown());
        EXPECT_TRUE(guiWasMouseUpLastFrame());
        EXPECT_TRUE(guiIsMouseLeftReleased()); // true on the frame the button went down
        Vector2 d = guiGetMouseDelta();
        // Movement since the previous frame: 15 - 10 and 22 - 20.
        EXPECT_EQ(d.x, 5);
        EXPECT_EQ(d.y, 2);
        EXPECT_EQ(guiGetMouseDragDelta().x, 0); // the press is recorded after the update
        EXPECT_EQ(guiGetMousePos().x, 15);
    });
    scriptSetMouse(40, 12);
    frame([&] {
        EXPECT_TRUE(guiWasMouseDownLastFrame());
        EXPECT_FALSE(guiIsMouseLeftReleased());
        Vector2 drag = guiGetMouseDragDelta();
        // Measured from the press position (15, 22): 40 - 15 = 25 and 12 - 22 = -10.
        EXPECT_EQ(drag.x, 25);
        EXPECT_EQ(drag.y, -10);
    });
    scriptSetLeftButton(false);
    frame([&] {
        EXPECT_TRUE(guiIsMouseLeftUp());
        // The button was down on the frame before the release.
        EXPECT_TRUE(guiWasMouseDownLastFrame());
    });
    // One frame after the release, the drag delta is back to zero.
    frame([&] { EXPECT_EQ(guiGetMouseDragDelta().x, 0); });
}

TEST_F(GuiTest, PointInIntRectUsesHeightThenWidthFieldOrder) {
    IntRect r{10, 20, 5, 100}; // x, y, height, width
    // The width 100 makes x span 10 to 110 and the height 5 makes y span 20 to 25, so (105, 22) is
    // inside.
    EXPECT_TRUE(guiPointInRect(Vector2{105, 22}, &r));
    // y = 26 lies past the 5-pixel height.
    EXPECT_FALSE(guiPointInRect(Vector2{12, 26}, &r));
    // x = 9 lies left of the rectangle.
    EXPECT_FALSE(guiPointInRect(Vector2{9, 22}, &r));
    Rectangle converted = guiRectangleFromIntRect(&r);
    // The conversion keeps width and height by meaning, not by field position.
    EXPECT_EQ(converted.width, 100);
    EXPECT_EQ(converted.height, 5);
}

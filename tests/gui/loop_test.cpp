// The frame loop: start-up, the order of one frame, presses and clicks, raising windows, resize
// zones and cursors, persistent node state, keyboard capture and the end of the loop.
#include "gui_fixture.h"

#include <cstring>

// ---------------------------------------------------------------------------------------------
// Start-up and empty frames.

TEST_F(GuiTest, StartOpensResizableWindowAndLoadsEmbeddedFontAtThreeSizes) {
    // No GUI call is made here, so every value checked below is what the fixture's set-up left
    // behind in the scripted window record and in the GUI state.
    const ScriptWindowRecord &w = scriptWindow();
    EXPECT_TRUE(w.open);
    EXPECT_EQ(w.width, 1024);
    EXPECT_EQ(w.height, 768);
    EXPECT_EQ(w.title, "Hexwarden");
    EXPECT_TRUE(w.stateFlags & FLAG_WINDOW_RESIZABLE);
    EXPECT_EQ(w.targetFps, 50);
    EXPECT_EQ(w.textLineSpacing, 2);
    // The embedded font is loaded three times, largest first, and testFonts keeps that same order:
    // index 0 is 32, index 1 is 24 and index 2 is 18.
    EXPECT_EQ(w.loadedFontSizes, (std::vector<i32>{32, 24, 18}));
    // Each load is handed the whole embedded buffer, so every recorded data size must equal the
    // embedded length.
    for (i32 size : w.loadedFontDataSizes)
        EXPECT_EQ(size, (i32)src_assets_GermaniaOne_Regular_ttf_len);
    EXPECT_EQ(testFonts[0].baseSize, 32);
    EXPECT_EQ(testFonts[1].baseSize, 24);
    EXPECT_EQ(testFonts[2].baseSize, 18);
    // The GUI state keeps its own copies of the line spacing, frame rate and title that the window
    // was opened with.
    EXPECT_EQ(_gui_state.textLineSpacing, 2);
    EXPECT_EQ(_gui_state.targetFps, 50);
    EXPECT_EQ(_gui_state.windowTitle, DEFAULT_WINDOW_TITLE);
}

TEST_F(GuiTest, EmbeddedFontIsATrueTypeFile) {
    // ASSERT rather than EXPECT, so a buffer of the wrong length ends the test before memcmp reads
    // its first four bytes.
    ASSERT_EQ(src_assets_GermaniaOne_Regular_ttf_len, 22888u);
    const unsigned char sfntVersion[4] = {0, 1, 0, 0};
    EXPECT_EQ(memcmp(src_assets_GermaniaOne_Regular_ttf, sfntVersion, 4), 0);
}

// The mouse is placed where no node exists, so the frame has nothing to hover and must leave the
// cursor at its default.
TEST_F(GuiTest, EmptyFrameClearsToParchmentDrawsNothingElseAndKeepsDefaultCursor) {
    scriptSetMouse(300, 300);
    // 99 is only a sentinel: seeing 0 afterwards proves the update really ran and received the
    // first frame's index.
    u64 seenFrame = 99;
    Arena *seenArena = nullptr;
    // The lambda captures nothing, so its results travel back through the user pointer, which
    // points at the pair built below.
    GuiUpdateFn update = [](void *user, u64 frameIndex, Arena *arena) -> bool {
        auto *out = (std::pair<u64 *, Arena **> *)user;
        *out->first = frameIndex;
        *out->second = arena;
        // Returning false means the update does not ask to quit, and the frame then reports false
        // as well.
        return false;
    };
    std::pair<u64 *, Arena **> out{&seenFrame, &seenArena};
    EXPECT_FALSE(guiLoopFrame(update, &out));
    EXPECT_EQ(seenFrame, 0u);
    EXPECT_EQ(seenArena, &_gui_state.frameArena);
    // With no nodes made, the only draw call of the frame is the clear.
    ASSERT_EQ(scriptDrawCalls().size(), 1u);
    EXPECT_EQ(scriptDrawCalls()[0].kind, SCRIPT_DRAW_CLEAR);
    EXPECT_TRUE(colorEq(scriptDrawCalls()[0].color, PARCHMENT_COLOR));
    EXPECT_EQ(scriptWindow().mouseCursor, MOUSE_CURSOR_DEFAULT);
    // frameIndex is advanced once the frame ends, so after the first frame it reads 1, and the
    // platform has seen exactly one end of frame.
    EXPECT_EQ(_gui_state.frameIndex, 1u);
    EXPECT_EQ(scriptWindow().framesEnded, 1u);
}

// Hot is worked out from the nodes made during a frame, after its update returns.
TEST_F(GuiTest, HotIsNullDuringUpdateAndFrameArenaIsClearedAfterTheFrame) {
    scriptSetMouse(10, 10);
    frame([&] { rootNode("button", UI_NODE_CLICKABLE, {0, 0, 50, 50}); });
    // After the first frame the button under the mouse is hot.
    EXPECT_TRUE(guiUIidEq(_gui_state.hot, id("button")));
    frame([&] {
        // Inside the next update hot is already reset, so update code cannot read hover from it;
        // the allocation checks that the frame arena is emptied at the end of the frame.
        EXPECT_TRUE(guiUIidIsNull(_gui_state.hot));
        arenaAlloc(&_gui_state.frameArena, 100);
    });
    // Both the 100 bytes allocated above and the node list are gone once the frame is over.
    EXPECT_EQ(_gui_state.frameArena.position, 0u);
    EXPECT_EQ(_gui_state.nodeCount, 0u);
}

// ---------------------------------------------------------------------------------------------
// Presses, clicks and the active node.

TEST_F(GuiTest, PressOverNothingKeepsActiveNullUntilTheMouseMovesOntoANode) {
    // One idle frame first, so the button goes down on frame index 1 and pressFrame records that
    // index.
    frame();
    scriptSetMouse(500, 500);
    scriptSetLeftButton(true);
    frame();
    // The press began over empty space: active stays null, yet the press is still recorded with a
    // body drag edge.
    EXPECT_TRUE(guiUIidIsNull(_gui_state.active));
    EXPECT_EQ(_gui_state.dragEdge, UI_DRAG_BODY);
    EXPECT_EQ(_gui_state.pressFrame, 1u);

    // Still holding, the mouse reaches a node: it becomes active.
    scriptSetMouse(20, 20);
    // Still the same press, one frame later, now over a clickable node.
    frame([&] { rootNode("late", UI_NODE_CLICKABLE, {0, 0, 50, 50}); });
    EXPECT_TRUE(guiUIidEq(_gui_state.active, id("late")));
    // The node takes active without restarting the press, so pressFrame keeps the frame where the
    // button first went down.
    EXPECT_EQ(_gui_state.pressFrame, 1u);
}

// The button is already down before the first frame, so there is no frame on which it was seen
// going down.
TEST_F(GuiTest, ButtonHeldAtStartUpIsNotAFreshPress) {
    scriptSetMouse(20, 20);
    scriptSetLeftButton(true);
    UIInteraction seen[3]{};
    auto body = [&](int i) {
        return [&, i] {
            // A persistent, draggable window, so any raise or drag caused by the held button would
            // show in its z or in the drag delta.
            UINode *w = rootNode("window",
                                 UI_NODE_CLICKABLE | UI_NODE_DRAGGABLE | UI_NODE_WINDOW | UI_NODE_PERSISTENT,
                                 {0, 0, 100, 100});
            seen[i] = guiInteractionFromNode(w);
        };
    };
    frame(body(0));
    // z as made on the first frame; all three frames are compared against it.
    const i32 openedAt = seen[0].node->z;
    // Active is taken from hot, but nothing of a press begins.
    EXPECT_TRUE(guiUIidEq(_gui_state.active, id("window")));
    // With no fresh press, no drag edge is chosen and pressFrame stays 0, even though active is
    // taken from hot.
    EXPECT_EQ(_gui_state.dragEdge, UI_DRAG_NONE);
    EXPECT_EQ(_gui_state.pressFrame, 0u);
    frame(body(1));
    scriptSetMouse(40, 30);
    frame(body(2));
    // Across the three frames, including the one where the mouse moves from (20, 20) to (40, 30),
    // the window is never reported pressed and never raised.
    for (const UIInteraction &r : seen) {
        EXPECT_FALSE(r.flags & UI_PRESSED);
        EXPECT_EQ(r.node->z, openedAt) << "a held button raised the window";
    }
    // Without a press there is no drag distance, so nothing held moves.
    Vector2 delta = guiGetMouseDragDelta();
    // The mouse moved by (20, 10), but with no press start the delta stays (0, 0).
    EXPECT_EQ(delta.x, 0);
    EXPECT_EQ(delta.y, 0);
}

// The same node is made each frame and its interaction is logged, so log[i] belongs to frame i.
TEST_F(GuiTest, ClickIsAPressOnOneFrameAndAReleaseOnALaterOneEvenOutsideTheNode) {
    std::vector<UIInteraction> log;
    auto body = [&] {
        UINode *b = rootNode("button", UI_NODE_CLICKABLE, {100, 100, 80, 30});
        log.push_back(guiInteractionFromNode(b));
    };
    scriptSetMouse(110, 110);
    frame(body); // 0: hover
    scriptSetLeftButton(true);
    frame(body); // 1: fresh press, nothing is active during the update yet
    frame(body); // 2: held
    scriptSetMouse(600, 600);
    scriptSetLeftButton(false);
    frame(body); // 3: released far away
    frame(body); // 4: idle

    ASSERT_EQ(log.size(), 5u);
    EXPECT_TRUE(log[0].hovered);
    EXPECT_FALSE(log[0].clicked);
    // On the press frame active is only set after the update, so the node is not yet pressed when
    // the interaction is read.
    EXPECT_FALSE(log[1].flags & UI_PRESSED);
    EXPECT_FALSE(log[1].clicked);
    EXPECT_TRUE(log[2].flags & UI_PRESSED);
    EXPECT_FALSE(log[2].clicked);
    // The click is reported on the release frame even though the mouse at (600, 600) is far
    // outside the 80 by 30 button.
    EXPECT_TRUE(log[3].clicked);
    EXPECT_FALSE(log[3].flags & UI_MOUSE_OVER);
    EXPECT_FALSE(log[4].clicked);
    // After the release, every piece of press state returns to rest: active null, pressFrame 0 and
    // no drag edge.
    EXPECT_TRUE(guiUIidIsNull(_gui_state.active));
    EXPECT_EQ(_gui_state.pressFrame, 0u);
    EXPECT_EQ(_gui_state.dragEdge, UI_DRAG_NONE);
}

// a spans x 0 to 50 and b spans x 100 to 150, so (10, 10) is over a only and (110, 10) is over b
// only.
TEST_F(GuiTest, ClickBelongsToThePressedNodeNotToTheOneUnderTheRelease) {
    // Pressed over A, released over B: only A clicks.
    UIInteraction a{}, b{};
    auto body = [&] {
        a = guiInteractionFromNode(rootNode("a", UI_NODE_CLICKABLE, {0, 0, 50, 50}));
        b = guiInteractionFromNode(rootNode("b", UI_NODE_CLICKABLE, {100, 0, 50, 50}));
    };
    scriptSetMouse(10, 10);
    frame(body);
    scriptSetLeftButton(true);
    frame(body);
    scriptSetMouse(110, 10);
    frame(body);
    // Moving onto b while the button is held does not hand active over to b.
    EXPECT_TRUE(guiUIidEq(_gui_state.active, id("a")));
    scriptSetLeftButton(false);
    frame(body);
    EXPECT_TRUE(a.clicked);
    EXPECT_FALSE(b.clicked);
}

// The mouse at (30, 30) lies inside both nodes: first covers 0 to 60 and second covers 20 to 80.
TEST_F(GuiTest, OverlappingRootsTheLaterDrawnTakesThePress) {
    // One case per z pair, naming the node that must win.
    struct Case {
        i32 firstZ;
        i32 secondZ;
        const char *winner;
    };
    const Case cases[] = {
        {0, 0, "second"}, // equal z: creation order
        {1, 0, "first"},  // higher z is drawn later
        {0, -1, "first"},
    };
    // Each case resets the fixture by hand so that no hot, active or z state carries over from the
    // previous case.
    for (const Case &c : cases) {
        TearDown();
        SetUp();
        scriptSetMouse(30, 30);
        auto body = [&] {
            rootNode("first", UI_NODE_CLICKABLE, {0, 0, 60, 60})->z = c.firstZ;
            rootNode("second", UI_NODE_CLICKABLE, {20, 20, 60, 60})->z = c.secondZ;
        };
        frame(body);
        // Hover is resolved before the press; the same node must then become active on the next
        // frame.
        EXPECT_TRUE(guiUIidEq(_gui_state.hot, id(c.winner))) << c.firstZ << " " << c.secondZ;
        scriptSetLeftButton(true);
        frame(body);
        EXPECT_TRUE(guiUIidEq(_gui_state.active, id(c.winner))) << c.firstZ << " " << c.secondZ;
    }
}

// Expected order, worked out: the z 0 nodes b, d and e come first in creation order, then c at z
// 1, then a at z 2.
TEST_F(GuiTest, RootsSortByZAndEqualZKeepsCreationOrder) {
    const char *labels[] = {"a", "b", "c", "d", "e"};
    const i32 zs[] = {2, 0, 1, 0, 0};
    frame([&] {
        for (int i = 0; i < 5; i++) {
            UINode *n = rootNode(labels[i], UI_NODE_DRAW_TEXT, {10.0f * i, 0, 10, 10});
            n->textStyle = style;
            n->z = zs[i];
        }
    });
    std::vector<std::string> order;
    // Each node draws its own label, so the order of text draws is the drawing order of the roots.
    for (const ScriptDrawCall &call : drawsOf(SCRIPT_DRAW_TEXT))
        order.push_back(call.text);
    EXPECT_EQ(order, (std::vector<std::string>{"b", "d", "e", "c", "a"}));
}

// Seven pointers with repeated and negative z values, sorted over the inclusive index range 0 to
// 6.
TEST_F(GuiTest, QuicksortOrdersByZ) {
    UINode nodes[7]{};
    const i32 zs[] = {5, -1, 3, 3, 0, 9, -4};
    UINode *ptrs[7];
    for (int i = 0; i < 7; i++) {
        nodes[i].z = zs[i];
        ptrs[i] = &nodes[i];
    }
    guiUINodePtrQuicksort(ptrs, 0, 6);
    // Only the order of z is checked, not the relative order of the two nodes with z 3.
    for (int i = 1; i < 7; i++)
        EXPECT_LE(ptrs[i - 1]->z, ptrs[i]->z);
    // Bounds 0 and -1 describe no elements; the call only has to return.
    guiUINodePtrQuicksort(ptrs, 0, -1); // empty range
}

// ---------------------------------------------------------------------------------------------
// Windows come to the front.

TEST_F(GuiTest, PressedWindowComesToTheFrontFromTheNextFrameAndStaysThere) {
    // Both windows are persistent, so a z raised on one frame is still there on the next.
    const u32 flags = UI_NODE_WINDOW | UI_NODE_PERSISTENT | UI_NODE_CLICKABLE | UI_NODE_DRAW_BACKGROUND;
    UINode *back = nullptr;
    UINode *front = nullptr;
    auto body = [&] {
        back = rootNode("back", flags, {0, 0, 100, 100});
        back->background = RED;
        front = rootNode("front", flags, {50, 50, 100, 100});
        front->background = BLUE;
    };
    // The last rectangle drawn is the window on top.
    auto lastBackground = [&] {
        std::vector<ScriptDrawCall> rects = drawsOf(SCRIPT_DRAW_RECT);
        return rects.back().color;
    };
    // back covers 0 to 100 and front covers 50 to 150, so (10, 10) hits back alone.
    scriptSetMouse(10, 10); // only over "back"
    frame(body);
    // Equal z: front was made later, so it is drawn over back.
    EXPECT_TRUE(colorEq(lastBackground(), BLUE));
    scriptSetLeftButton(true);
    frame(body);
    // Raised at the press, but this frame was already drawn in the old order.
    EXPECT_TRUE(colorEq(lastBackground(), BLUE));
    scriptSetLeftButton(false);
    frame(body);
    // From this frame on back is drawn last, and its z must now stay above front's.
    const i32 raised = back->z;
    EXPECT_GT(raised, front->z);
    EXPECT_TRUE(colorEq(lastBackground(), RED));
    frame(body);
    // The raise is not repeated: one more frame leaves z unchanged.
    EXPECT_EQ(back->z, raised);

    // In the overlap the raised window now takes the press.
    scriptSetMouse(75, 75);
    scriptSetLeftButton(true);
    frame(body);
    // (75, 75) is inside both windows; back now wins the press because it is drawn last.
    EXPECT_TRUE(guiUIidEq(_gui_state.active, id("back")));
}

// The sheet only exists while sheetOpen is set, so its first frame comes after the list has been
// raised several times.
TEST_F(GuiTest, AWindowOpenedLaterComesInFrontOfOnesRaisedBefore) {
    const u32 flags = UI_NODE_WINDOW | UI_NODE_PERSISTENT | UI_NODE_CLICKABLE;
    UINode *list = nullptr;
    UINode *sheet = nullptr;
    bool sheetOpen = false;
    auto body = [&] {
        list = rootNode("list", flags, {0, 0, 100, 100});
        sheet = sheetOpen ? rootNode("sheet", flags, {50, 50, 100, 100}) : nullptr;
    };
    scriptSetMouse(10, 10);
    // Each press and release pair lasts two frames, so the list is pressed three times.
    for (int i = 0; i < 3; i++) { // the list pressed again and again rises each time it is level
        scriptSetLeftButton(true);
        frame(body);
        scriptSetLeftButton(false);
        frame(body);
    }
    sheetOpen = true;
    frame(body);
    // The sheet is made for the first time on this frame and still ends up above the raised list.
    EXPECT_GT(sheet->z, list->z) << "opened from the list, it is not hidden behind it";
    scriptSetMouse(75, 75);
    frame(body);
    // In the overlap of list (0 to 100) and sheet (50 to 150), the sheet is hot.
    EXPECT_TRUE(guiUIidEq(_gui_state.hot, id("sheet")));
}

// Each case sets both z values on every frame and presses only the first window.
TEST_F(GuiTest, RaiseRulesForWindowZ) {
    struct Case {
        i32 pressedZ;
        i32 otherZ;
        i32 expected;
    };
    // Worked rules: behind or level means one above the highest, so 0 against 5 gives 6 and 4
    // against 4 gives 5; already above, as 7 against 2, keeps 7; -1 against -1 gives 0.
    const Case cases[] = {
        {0, 0, 1},            // z 0 always goes above the highest
        {0, 5, 6}, {3, 7, 8}, // behind another window
        {4, 4, 5},            // level with another: above it
        {7, 2, 7}, {-1, -1, 0},
    };
    for (const Case &c : cases) {
        TearDown();
        SetUp();
        UINode *pressed = nullptr;
        auto body = [&] {
            pressed = rootNode("pressed", UI_NODE_WINDOW | UI_NODE_CLICKABLE, {0, 0, 50, 50});
            pressed->z = c.pressedZ;
            // other is not clickable, so it can never take hover or the press away from pressed.
            rootNode("other", UI_NODE_WINDOW, {200, 200, 50, 50})->z = c.otherZ;
        };
        scriptSetMouse(10, 10);
        frame(body);
        scriptSetLeftButton(true);
        frame(body);
        // The new z is already visible right after the press frame.
        EXPECT_EQ(pressed->z, c.expected) << c.pressedZ << " vs " << c.otherZ;
    }
}

// Without UI_NODE_PERSISTENT the node's state is rebuilt every frame.
TEST_F(GuiTest, RaiseIsLostWithoutThePersistentFlag) {
    UINode *w = nullptr;
    auto body = [&] { w = rootNode("w", UI_NODE_WINDOW | UI_NODE_CLICKABLE, {0, 0, 50, 50}); };
    scriptSetMouse(10, 10);
    frame(body);
    scriptSetLeftButton(true);
    frame(body);
    // The press raises z from 0 to 1 on its own frame.
    EXPECT_EQ(w->z, 1);
    frame(body);
    // On the next frame the node is made again from scratch and z is back to 0.
    EXPECT_EQ(w->z, 0);
}

// ---------------------------------------------------------------------------------------------
// Persistent node state.

TEST_F(GuiTest, PersistentStateSurvivesOnlyWithTheFlagAndWhileTheNodeIsMadeEveryFrame) {
    // Both nodes get the same changes; only the flag differs.
    UINode *kept = nullptr;
    UINode *plain = nullptr;
    auto make = [&] {
        kept = rootNode("dropdown", UI_NODE_PERSISTENT, {0, 0, 10, 10});
        plain = rootNode("plain", 0, {0, 0, 10, 10});
    };
    frame([&] {
        make();
        kept->toggled = 1;
        kept->z = 4;
        plain->toggled = 1;
        plain->z = 4;
    });
    frame([&] {
        make();
        EXPECT_EQ(kept->toggled, 1);
        EXPECT_EQ(kept->z, 4);
        EXPECT_EQ(plain->toggled, 0);
        EXPECT_EQ(plain->z, 0);
    });
    // A frame that does not make the persistent node drops its stored state.
    frame(); // not made this frame: its state is gone
    frame([&] {
        make();
        // Made again after that gap, the node starts fresh with 0 for both toggled and z.
        EXPECT_EQ(kept->toggled, 0);
        EXPECT_EQ(kept->z, 0);
    });
}

// Two separate arrays with equal text; the assertion confirms they sit at different addresses, so
// the ids differ while the label text matches.
TEST_F(GuiTest, PersistentStateIsFoundByIdentityNotByLabelText) {
    static const char labelA[] = "same";
    static const char labelB[] = "same";
    ASSERT_NE((const void *)labelA, (const void *)labelB);
    frame([&] {
        rootNode(labelA, UI_NODE_PERSISTENT, {0, 0, 1, 1})->toggled = 1;
        // Same label pointer but a different second field, so this is a separate identity with its
        // own stored z.
        UIid other{labelA, Xyz{1, 2, 3}, 0};
        UINodeSpec spec{};
        guiNodeMake(&other, UI_NODE_PERSISTENT, &spec)->z = 9;
    });
    frame([&] {
        // labelB matches labelA's text but finds none of its state.
        EXPECT_EQ(rootNode(labelB, UI_NODE_PERSISTENT, {0, 0, 1, 1})->toggled, 0);
        EXPECT_EQ(rootNode(labelA, UI_NODE_PERSISTENT, {0, 0, 1, 1})->toggled, 1);
        UIid other{labelA, Xyz{1, 2, 3}, 0};
        UINodeSpec spec{};
        // The id that differs only in its second field gets back its own z of 9.
        EXPECT_EQ(guiNodeMake(&other, UI_NODE_PERSISTENT, &spec)->z, 9);
    });
}

// ---------------------------------------------------------------------------------------------
// Drawing roots and children.

TEST_F(GuiTest, GrandchildIsNeverDrawnNorHot) {
    // All three nodes draw a background, so the number of rectangles shows how many of them are
    // drawn.
    const u32 draw = UI_NODE_DRAW_BACKGROUND;
    auto body = [&] {
        UINode *root = rootNode("root", draw, {0, 0, 300, 300});
        root->background = RED;
        UINode *child = childNode(root, "child", draw | UI_NODE_CLICKABLE, {10, 10, 200, 200});
        child->background = GREEN;
        UINode *grandchild = childNode(child, "grandchild", draw | UI_NODE_CLICKABLE, {10, 10, 50, 50});
        grandchild->background = BLUE;
    };
    scriptSetMouse(30, 30);
    frame(body);
    std::vector<ScriptDrawCall> rects = drawsOf(SCRIPT_DRAW_RECT);
    // Only the root and its child produce rectangles; the grandchild is skipped.
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_TRUE(colorEq(rects[0].color, RED));
    EXPECT_TRUE(colorEq(rects[1].color, GREEN));
    // The mouse at (30, 30) lands in the child, not in the clickable grandchild inside it.
    EXPECT_TRUE(guiUIidEq(_gui_state.hot, id("child")));
}

// Both roots get a child here: A has a1 and a2, B has b1.
TEST_F(GuiTest, ChildrenDrawRightAfterTheirRootInCreationOrder) {
    frame([&] {
        UINode *a = rootNode("A", UI_NODE_DRAW_TEXT, {0, 0, 100, 100});
        UINode *b = rootNode("B", UI_NODE_DRAW_TEXT, {0, 0, 100, 100});
        // B is at z -1, so it and its children are drawn before A at z 0.
        b->z = -1;
        for (UINode *n : {a, b})
            n->textStyle = style;
        const char *labels[] = {"a1", "b1", "a2"};
        UINode *parents[] = {a, b, a};
        for (int i = 0; i < 3; i++) {
            UIid childId = id(labels[i]);
            UINodeSpec spec{};
            spec.parent = parents[i];
            spec.textStyle = style;
            // Children are made through guiNodeMake with a parent and UI_NODE_RELATIVE; their spec
            // gives no rectangle.
            guiNodeMake(&childId, UI_NODE_RELATIVE | UI_NODE_DRAW_TEXT, &spec);
        }
    });
    std::vector<std::string> order;
    for (const ScriptDrawCall &call : drawsOf(SCRIPT_DRAW_TEXT))
        order.push_back(call.text);
    // Each root is followed at once by its own children in creation order, whatever order the
    // children were made in across parents.
    EXPECT_EQ(order, (std::vector<std::string>{"B", "b1", "A", "a1", "a2"}));
}

// ---------------------------------------------------------------------------------------------
// Resize zones and cursor shapes.

TEST_F(GuiTest, ResizeZonesFollowTheirOrder) {
    // Node (100, 100, 200, 100): right edge at 300, bottom at 200.
    struct Case {
        f32 x, y;
        i32 edge;
    };
    // Worked bands: top and left reach from 99 to 103, bottom and right from 196 to 200 and 296 to
    // 300; corners reach from one pixel outside to seven inside, so (106, 106) is a corner even
    // though y 106 is past the top band.
    const Case cases[] = {
        {99, 99, UI_DRAG_TOP_LEFT},       {106, 106, UI_DRAG_TOP_LEFT},     {293, 99, UI_DRAG_TOP_RIGHT},
        {300, 106, UI_DRAG_TOP_RIGHT},    {99, 193, UI_DRAG_BOTTOM_LEFT},   {106, 200, UI_DRAG_BOTTOM_LEFT},
        {293, 193, UI_DRAG_BOTTOM_RIGHT}, {300, 200, UI_DRAG_BOTTOM_RIGHT}, {200, 196, UI_DRAG_BOTTOM},
        {200, 200, UI_DRAG_BOTTOM},       {200, 99, UI_DRAG_TOP},           {200, 103, UI_DRAG_TOP},
        {99, 150, UI_DRAG_LEFT},          {103, 150, UI_DRAG_LEFT},         {296, 150, UI_DRAG_RIGHT},
        {300, 150, UI_DRAG_RIGHT},        {200, 150, UI_DRAG_NONE},         {107, 107, UI_DRAG_NONE},
        {104, 150, UI_DRAG_NONE},         {200, 104, UI_DRAG_NONE},         {98, 150, UI_DRAG_NONE},
        {301, 150, UI_DRAG_NONE},
    };
    // The node is never made in a frame; the zone test reads only its rectangle and the mouse
    // position set below.
    UINode node{};
    node.rect = Rectangle{100, 100, 200, 100};
    for (const Case &c : cases) {
        // The mouse is written straight into the state, bypassing the platform script.
        _gui_state.mouse = Vector2{c.x, c.y};
        EXPECT_EQ(guiNodeResizingEdgesTests(&node), c.edge) << c.x << "," << c.y;
    }
}

TEST_F(GuiTest, HoverCursorShowsTheResizeZoneOfAResizableHotNode) {
    struct Case {
        f32 x, y;
        u32 flags;
        i32 cursor;
    };
    // Only resizable nodes change the cursor; the clickable-only case at a top edge point keeps
    // the default.
    const u32 resizable = UI_NODE_RESIZABLE | UI_NODE_DRAGGABLE;
    // Worked mapping: top and bottom give NS, left and right give EW, top-left and bottom-right
    // give NWSE, top-right and bottom-left give NESW; the middle and a point outside give the
    // default.
    const Case cases[] = {
        {150, 100, resizable, MOUSE_CURSOR_RESIZE_NS},   {150, 199, resizable, MOUSE_CURSOR_RESIZE_NS},
        {101, 150, resizable, MOUSE_CURSOR_RESIZE_EW},   {299, 150, resizable, MOUSE_CURSOR_RESIZE_EW},
        {101, 101, resizable, MOUSE_CURSOR_RESIZE_NWSE}, {299, 199, resizable, MOUSE_CURSOR_RESIZE_NWSE},
        {299, 101, resizable, MOUSE_CURSOR_RESIZE_NESW}, {101, 199, resizable, MOUSE_CURSOR_RESIZE_NESW},
        {200, 150, resizable, MOUSE_CURSOR_DEFAULT},     {150, 100, UI_NODE_CLICKABLE, MOUSE_CURSOR_DEFAULT},
        {500, 500, resizable, MOUSE_CURSOR_DEFAULT},
    };
    for (const Case &c : cases) {
        scriptSetMouse(c.x, c.y);
        // A single frame per case is enough for the hover cursor to be set.
        frame([&] { rootNode("win", c.flags, {100, 100, 200, 100}); });
        EXPECT_EQ(scriptWindow().mouseCursor, c.cursor) << c.x << "," << c.y;
    }
}

TEST_F(GuiTest, PressOnAResizeEdgeGrabsItAndKeepsTheCursorWhileHeld) {
    std::vector<UIInteraction> log;
    auto body = [&] {
        UINode *w =
            rootNode("win", UI_NODE_RESIZABLE | UI_NODE_DRAGGABLE | UI_NODE_CLICKABLE | UI_NODE_WINDOW,
                     {100, 100, 200, 100});
        log.push_back(guiInteractionFromNode(w));
    };
    // (101, 101) lies inside the top-left corner zone of the node at (100, 100).
    scriptSetMouse(101, 101);
    frame(body);
    scriptSetLeftButton(true);
    frame(body);
    EXPECT_EQ(_gui_state.dragEdge, UI_DRAG_TOP_LEFT);
    EXPECT_EQ(scriptWindow().mouseCursor, MOUSE_CURSOR_RESIZE_NWSE);
    // Far outside the node, the cursor must keep the grabbed edge's shape.
    scriptSetMouse(50, 40); // dragging away from the node
    frame(body);
    EXPECT_EQ(scriptWindow().mouseCursor, MOUSE_CURSOR_RESIZE_NWSE);
    const UIInteraction &held = log.back();
    // A corner grab reports the two resize flags of its edges and neither pressed nor dragging.
    EXPECT_EQ(held.flags & (UI_RESIZE_TOP | UI_RESIZE_LEFT | UI_RESIZE_BOTTOM | UI_RESIZE_RIGHT),
              (u32)(UI_RESIZE_TOP | UI_RESIZE_LEFT));
    EXPECT_FALSE(held.flags & UI_PRESSED);
    EXPECT_FALSE(held.flags & UI_DRAGGING);
    Vector2 delta = guiGetMouseDragDelta();
    // Worked delta: from the press at (101, 101) to (50, 40) is (-51, -61).
    EXPECT_EQ(delta.x, -51);
    EXPECT_EQ(delta.y, -61);
    scriptSetLeftButton(false);
    frame(body);
    // Releasing the button resets the cursor to its default.
    EXPECT_EQ(scriptWindow().mouseCursor, MOUSE_CURSOR_DEFAULT);
}

TEST_F(GuiTest, PressInTheBodyOfAResizableNodeDragsIt) {
    std::vector<UIInteraction> log;
    auto body = [&] {
        UINode *w = rootNode("win", UI_NODE_RESIZABLE | UI_NODE_DRAGGABLE, {100, 100, 200, 100});
        log.push_back(guiInteractionFromNode(w));
    };
    // (200, 150) is the middle of the node, outside every resize zone.
    scriptSetMouse(200, 150);
    frame(body);
    scriptSetLeftButton(true);
    frame(body);
    // A press in the body records a body drag, which leaves the cursor at its default.
    EXPECT_EQ(_gui_state.dragEdge, UI_DRAG_BODY);
    EXPECT_EQ(scriptWindow().mouseCursor, MOUSE_CURSOR_DEFAULT);
    scriptSetMouse(230, 170);
    frame(body);
    // After a move of (30, 20) the node reports dragging and none of the resize flags.
    EXPECT_TRUE(log.back().flags & UI_DRAGGING);
    EXPECT_FALSE(log.back().flags & (UI_RESIZE_TOP | UI_RESIZE_LEFT | UI_RESIZE_BOTTOM | UI_RESIZE_RIGHT));
}

TEST_F(GuiTest, ResizeFlagsForEachGrabbedEdge) {
    struct Case {
        i32 edge;
        u32 flags;
    };
    const Case cases[] = {
        {UI_DRAG_TOP, UI_RESIZE_TOP},
        {UI_DRAG_BOTTOM, UI_RESIZE_BOTTOM},
        {UI_DRAG_LEFT, UI_RESIZE_LEFT},
        {UI_DRAG_RIGHT, UI_RESIZE_RIGHT},
        {UI_DRAG_TOP_LEFT, UI_RESIZE_TOP | UI_RESIZE_LEFT},
        {UI_DRAG_TOP_RIGHT, UI_RESIZE_TOP | UI_RESIZE_RIGHT},
        {UI_DRAG_BOTTOM_RIGHT, UI_RESIZE_BOTTOM | UI_RESIZE_RIGHT},
        {UI_DRAG_BOTTOM_LEFT, UI_RESIZE_BOTTOM | UI_RESIZE_LEFT},
        {UI_DRAG_BODY, 0},
    };
    const u32 all = UI_RESIZE_TOP | UI_RESIZE_BOTTOM | UI_RESIZE_LEFT | UI_RESIZE_RIGHT;
    // Every edge is checked inside a single frame by forcing the press state by hand instead of
    // scripting the mouse.
    frame([&] {
        UINode *w = rootNode("win", UI_NODE_RESIZABLE, {0, 0, 10, 10});
        _gui_state.active = w->id;
        // mouseDownHistory is indexed by frame index modulo 4; setting this frame's slot makes the
        // button read as down for the interaction.
        _gui_state.mouseDownHistory[_gui_state.frameIndex % 4] = 1;
        for (const Case &c : cases) {
            _gui_state.dragEdge = c.edge;
            // Only the four resize bits are compared; a body drag yields none of them.
            EXPECT_EQ(guiInteractionFromNode(w).flags & all, c.flags) << c.edge;
        }
    });
}

// ---------------------------------------------------------------------------------------------
// Keyboard capture.

TEST_F(GuiTest, HeldKeyGivesOneEventPerFramePressedOnlyOnPressAndRepeatFrames) {
    std::vector<KeyEvent> seen;
    auto body = [&] {
        // Only the first slot is read, since at most one key is down in this test.
        KeyEvent e = _gui_state.keyEvents[0];
        seen.push_back(e);
        EXPECT_EQ(_gui_state.keyEvents[1].key, 0);
    };
    frame(body); // 0: nothing
    scriptPressKey(KEY_A, 'a');
    frame(body); // 1: press
    frame(body); // 2: held
    scriptRepeatKey(KEY_A);
    frame(body); // 3: system repeat
    frame(body); // 4: held
    scriptReleaseKey(KEY_A);
    frame(body); // 5: gone

    // Worked flags: 1 only on the press frame (1) and the system repeat frame (3); the held frames
    // 2 and 4 carry the key with 0.
    const u8 pressed[] = {0, 1, 0, 1, 0, 0};
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen[0].key, 0);
    EXPECT_EQ(seen[5].key, 0);
    for (int i = 1; i <= 4; i++) {
        EXPECT_EQ(seen[i].key, KEY_A) << i;
        EXPECT_EQ(seen[i].codepoint, 'a') << i;
        // Every frame of the hold keeps frame 1, where the key first went down.
        EXPECT_EQ(seen[i].pressFrame, 1u) << i;
        EXPECT_EQ(seen[i].pressedOrRepeated, pressed[i]) << i;
    }
}

// B goes down on frame 0 and is still held when three more keys go down on frame 1.
TEST_F(GuiTest, NewPressesComeFirstAndOnlyCharacterKeysTakeACharacter) {
    scriptPressKey(KEY_B, 'b');
    frame();
    // B is held; Left (no character), then the keypad 1 and a letter go down together.
    scriptPressKey(KEY_LEFT, 0);
    scriptPressKey(KEY_KP_1, '1');
    scriptPressKey(KEY_C, 'c');
    frame([&] {
        const KeyEvent *e = _gui_state.keyEvents;
        // The new presses come first, in the order they happened, followed by B carried over from
        // the previous list.
        EXPECT_EQ(e[0].key, KEY_LEFT);
        EXPECT_EQ(e[0].codepoint, 0);
        EXPECT_EQ(e[1].key, KEY_KP_1);
        EXPECT_EQ(e[1].codepoint, '1');
        EXPECT_EQ(e[2].key, KEY_C);
        EXPECT_EQ(e[2].codepoint, 'c');
        EXPECT_EQ(e[3].key, KEY_B);
        EXPECT_EQ(e[3].codepoint, 'b');
        // The carried key keeps its original press frame and is not marked pressed.
        EXPECT_EQ(e[3].pressFrame, 0u);
        EXPECT_FALSE(e[3].pressedOrRepeated);
        EXPECT_EQ(e[4].key, 0);
        // previousKeyEvents still holds last frame's list, and the cursor into it reads 0 during
        // the update.
        EXPECT_EQ(_gui_state.previousKeyEvents[0].key, KEY_B);
        EXPECT_EQ(_gui_state.keyEventCursor, 0u);
    });
}

// The release and the new press land between the same two frames.
TEST_F(GuiTest, KeyPressedAgainIsANewPressNotAHeldCopy) {
    scriptPressKey(KEY_A, 'a');
    frame();
    scriptReleaseKey(KEY_A);
    scriptPressKey(KEY_A, 'A');
    frame([&] {
        const KeyEvent *e = _gui_state.keyEvents;
        EXPECT_EQ(e[0].key, KEY_A);
        EXPECT_EQ(e[0].codepoint, 'A');
        // The key counts as a fresh press on frame 1 with the new character 'A', and it appears
        // only once.
        EXPECT_EQ(e[0].pressFrame, 1u);
        EXPECT_TRUE(e[0].pressedOrRepeated);
        EXPECT_EQ(e[1].key, 0);
    });
}

// 70 keys go down at once: codes 32 to 101, each with itself as its character.
TEST_F(GuiTest, KeyListHoldsAtMost64Events) {
    for (i32 key = 32; key < 32 + 70; key++)
        scriptPressKey(key, key);
    frame([&] {
        // Slot 63, the last one, holds the 64th key, 32 + 63 = 95.
        EXPECT_EQ(_gui_state.keyEvents[63].key, 32 + 63);
        EXPECT_EQ(_gui_state.keyEvents[63].codepoint, 32 + 63);
    });
    frame([&] {
        // 64 held keys carried over; the ones beyond the list were never seen.
        u32 n = 0;
        // Counts filled slots up to GUI_MAX_KEY_EVENTS; a zero key marks the end of the list.
        while (n < GUI_MAX_KEY_EVENTS && _gui_state.keyEvents[n].key)
            n++;
        EXPECT_EQ(n, 64u);
        // The 64 listed keys carry over from 32 on; codes 96 to 101 never entered the list.
        EXPECT_EQ(_gui_state.keyEvents[0].key, 32);
    });
}

// ---------------------------------------------------------------------------------------------
// Window title, screen size and the end of the loop.

TEST_F(GuiTest, EnsureWindowTitleComparesPointersNotText) {
    // The same pointer as the current title causes no set.
    guiEnsureWindowTitle(DEFAULT_WINDOW_TITLE);
    EXPECT_EQ(scriptWindow().titleSetCount, 0u);
    static char copy[] = "Hexwarden";
    // A different pointer with the same text does cause a set.
    guiEnsureWindowTitle(copy);
    EXPECT_EQ(scriptWindow().titleSetCount, 1u);
    guiEnsureWindowTitle(copy);
    EXPECT_EQ(scriptWindow().titleSetCount, 1u);
    // A new literal with different text is set and becomes the window's title.
    guiEnsureWindowTitle("Hexwarden - Map");
    EXPECT_EQ(scriptWindow().titleSetCount, 2u);
    EXPECT_EQ(scriptWindow().title, "Hexwarden - Map");
}

// Worked packing: 1280 << 16 is 83886080, plus 720 gives 83886800.
TEST_F(GuiTest, ScreenDimensionsPackWidthHighAndHeightLow) {
    scriptSetScreenSize(1280, 720);
    ScreenDimensions d = guiScreenDimensions();
    EXPECT_EQ(d.width, 1280);
    EXPECT_EQ(d.height, 720);
    u32 packed;
    // The struct is read back as one 32-bit value to check where each half is stored.
    memcpy(&packed, &d, sizeof(packed));
    EXPECT_EQ(packed, (1280u << 16) | 720u);
}

// Shared between the test and countingUpdate through the user pointer.
struct LoopCounter {
    u32 frames;
    u32 quitOnFrame;
};

// Counts each frame and asks to quit on the frame whose index plus one equals quitOnFrame: with 2
// that is index 1, the second frame; with 0 it never asks.
static bool countingUpdate(void *user, u64 frameIndex, Arena *) {
    LoopCounter *c = (LoopCounter *)user;
    c->frames++;
    return frameIndex + 1 == c->quitOnFrame;
}

// Not a fixture test: each case installs the scripted platform itself, and guiInfiniteLoop runs
// start-up and shutdown on its own.
TEST(GuiLoop, InfiniteLoopEndsWhenTheWindowClosesOrTheUpdateAsksToQuit) {
    struct Case {
        u64 closeAfter;
        u32 quitOnFrame;
        u8 quitAtStart;
        u32 frames;
        u8 quitAtEnd;
    };
    // Fields in order: frames before the scripted window closes, quit frame for the update, quit
    // flag at start, frames expected to run, quit flag expected at end.
    const Case cases[] = {
        {3, 0, 0, 3, 0},   // closed window: the quit flag stays down
        {100, 2, 0, 2, 1}, // the frame that asked to quit is finished first
        {100, 0, 1, 0, 1}, // already asked before the first frame
    };
    for (const Case &c : cases) {
        platformScriptInstall();
        scriptCloseAfterFrames(c.closeAfter);
        WindowConfig config{1024, 768, DEFAULT_WINDOW_TITLE, 50, nullptr};
        Font loaded[3];
        std::atomic<u8> quit{c.quitAtStart};
        LoopCounter counter{0, c.quitOnFrame};
        // Runs until the window closes or the quit flag is set, loading the fonts into the local
        // array.
        guiInfiniteLoop(&config, loaded, &quit, countingUpdate, &counter);
        EXPECT_EQ(counter.frames, c.frames);
        EXPECT_EQ(quit.load(), c.quitAtEnd);
        // Every frame the update saw was also ended on the platform, and the window is closed when
        // the loop returns.
        EXPECT_EQ(scriptWindow().framesEnded, c.frames);
        EXPECT_FALSE(scriptWindow().open);
        // The permanent arena is emptied by the time the loop returns.
        EXPECT_EQ(_gui_state.permanentArena.position, 0u);
        platformScriptUninstall();
    }
}

// ---------------------------------------------------------------------------------------------
// The mouse places the cursor of a focused text field.

class FieldPressTest : public GuiTest {
  protected:
    // A field whose text starts at x 108, 10 pixels a character.
    void fieldAt100(TextEdit *edit) {
        // Made as an absolute, editable, clickable node so a press can reach the edit state.
        UIid fieldId = id("field");
        UINodeSpec spec{};
        spec.rect = Rectangle{100, 100, 300, 22};
        spec.textStyle = style;
        spec.edit = edit;
        spec.padding = UIPadding{4, 4, 8, 8};
        guiNodeMake(&fieldId, UI_NODE_ABSOLUTE | UI_NODE_DRAW_TEXT | UI_NODE_EDITABLE | UI_NODE_CLICKABLE,
                    &spec);
    }
};

TEST_F(FieldPressTest, PressPlacesCursorAndAnchorAndDraggingMovesOnlyTheCursor) {
    // 11 bytes of text in a 32-byte buffer.
    u8 buffer[32] = "hello world";
    TextEdit edit{};
    edit.text = String{11, 32, buffer};
    // The field is focused; without this a press leaves the cursor alone, as the next test checks.
    edit.active = 1;
    auto body = [&] { fieldAt100(&edit); };
    // The text starts at x 108: 27 pixels in is the right half of the third character.
    scriptSetMouse(108 + 27, 110);
    frame(body);
    EXPECT_EQ(edit.cursor.column, 0u) << "hovering places nothing";
    scriptSetLeftButton(true);
    frame(body);
    // Worked: 27 pixels at 10 a character is 2.7, in the right half of the third character, so the
    // boundary after it, column 3, is chosen; the press also sets the anchor there.
    EXPECT_EQ(edit.cursor.column, 3u);
    EXPECT_EQ(edit.anchor.column, 3u);
    // 72 pixels in is the left half of the eighth character.
    scriptSetMouse(108 + 72, 112);
    frame(body);
    // 72 pixels is 7.2, the left half of the eighth character, giving column 7; while held only
    // the cursor follows, so the anchor stays at 3 and the selection runs from 3 to 7.
    EXPECT_EQ(edit.cursor.column, 7u);
    EXPECT_EQ(edit.anchor.column, 3u);
    EXPECT_EQ(edit.cursor.line, 0u);
}

// edit.active is left at 0, so the field is not focused.
TEST_F(GuiTest, PressOnAnUnfocusedFieldLeavesItsCursor) {
    u8 buffer[32] = "hello";
    TextEdit edit{};
    edit.text = String{5, 32, buffer};
    edit.cursor = edit.anchor = TextPos{0, 5};
    auto body = [&] {
        UIid fieldId = id("field");
        UINodeSpec spec{};
        spec.rect = Rectangle{0, 0, 300, 22};
        spec.textStyle = style;
        spec.edit = &edit;
        guiNodeMake(&fieldId, UI_NODE_ABSOLUTE | UI_NODE_DRAW_TEXT | UI_NODE_EDITABLE | UI_NODE_CLICKABLE,
                    &spec);
    };
    scriptSetMouse(5, 5);
    frame(body);
    scriptSetLeftButton(true);
    frame(body);
    // The press at x 5 would land on column 0, but the cursor and anchor stay at 5.
    EXPECT_EQ(edit.cursor.column, 5u);
    EXPECT_EQ(edit.anchor.column, 5u);
}

TEST_F(FieldPressTest, PressNeverPlacesTheCursorBetweenALetterAndItsMark) {
    // Five bytes: a, e, the two bytes of the combining mark, then b.
    u8 buffer[32] = "ae\xcc\x81"
                    "b"; // a, e, combining acute, b
    TextEdit edit{};
    edit.text = String{5, 32, buffer};
    edit.active = 1;
    auto body = [&] { fieldAt100(&edit); };
    struct Case {
        f32 x;
        u32 column;
    } cases[] = {
        {108 + 14, 1}, // left half of the e: before it
        {108 + 22, 3}, // left half of the mark would be inside: after the whole letter
        {108 + 27, 3}, // right half of the mark
    };
    // Each case releases the button for a frame and then presses again, so every press is fresh
    // and sets the anchor too.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.x);
        scriptSetLeftButton(false);
        frame(body);
        scriptSetMouse(c.x, 110);
        scriptSetLeftButton(true);
        frame(body);
        // Both 22 and 27 land on column 3, the boundary after the mark; the column between the e
        // and its mark is never produced.
        EXPECT_EQ(edit.cursor.column, c.column);
        EXPECT_EQ(edit.anchor.column, c.column);
    }
}

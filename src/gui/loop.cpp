// The frame loop and the GUI state it owns.
#include <cstring>

#include "gui/gui.h"

const char DEFAULT_WINDOW_TITLE[] = "Hexwarden";

GuiState _gui_state;
u8 _gui_naive_state;
u8 _gui_hex_state;
Font fonts[3];

// Pixel sizes of fonts[0], fonts[1] and fonts[2] in that order; guiLoopStart loads one font for
// each entry.
static const i32 FONT_SIZES[3] = {32, 24, 18};

// All three parts must match, and the hex is compared through xyzEq, so one label and index at two
// hexes gives two distinct ids.
bool guiUIidEq(UIid a, UIid b) {
    return a.label == b.label && a.index == b.index && xyzEq(a.hex, b.hex);
}

// The all-zero id (null label, index 0, zero hex) names no node; hot and active are reset to it.
bool guiUIidIsNull(UIid id) {
    return guiUIidEq(id, UIid{});
}

// Every code up to 99 counts, which in raylib takes in space, the digits, the letters and
// punctuation; text-only events always count.
bool _guiKeyProducesCharacter(i32 key) {
    return key <= 99 || (key >= KEY_KP_0 && key <= KEY_KP_EQUAL) || key == GUI_KEY_TEXT;
}

// Because the pointers are compared, passing the same array every frame costs no platform call,
// while another array holding the same characters sets the title again.
void guiEnsureWindowTitle(const char *title) {
    if (title == _gui_state.windowTitle) return;
    _gui_state.windowTitle = title;
    platSetWindowTitle(title);
}

// Recording clearedTo means a second call with the same colour in one frame clears nothing.
void guiClearBackground(Color color) {
    GuiState *g = &_gui_state;
    if (!ColorIsEqual(color, g->clearedTo)) {
        platClearBackground(color);
        g->clearedTo = color;
    }
    g->background = color;
}

ScreenDimensions guiScreenDimensions() {
    ScreenDimensions d;
    // The casts keep only the low 16 bits of each size.
    d.width = (u16)platGetScreenWidth();
    d.height = (u16)platGetScreenHeight();
    return d;
}

i32 guiNodeResizingEdgesTests(UINode *node) {
    f32 x = node->rect.x, y = node->rect.y, w = node->rect.width, h = node->rect.height;
    struct Zone {
        Rectangle rect;
        i32 edge;
    };
    // Zones reach one pixel outside the rectangle and are tested in order, with the first hit
    // winning, so the 8 x 8 corners beat the 5-pixel strips. For a node at (100, 100, 200, 50),
    // the mouse at (102, 102) lies in TOP_LEFT, TOP and LEFT but returns UI_DRAG_TOP_LEFT.
    const Zone zones[] = {
        {{x - 1, y - 1, 8, 8}, UI_DRAG_TOP_LEFT},        {{x + w - 7, y - 1, 8, 8}, UI_DRAG_TOP_RIGHT},
        {{x - 1, y + h - 7, 8, 8}, UI_DRAG_BOTTOM_LEFT}, {{x + w - 7, y + h - 7, 8, 8}, UI_DRAG_BOTTOM_RIGHT},
        {{x - 1, y + h - 4, w + 2, 5}, UI_DRAG_BOTTOM},  {{x - 1, y - 1, w + 2, 5}, UI_DRAG_TOP},
        {{x - 1, y - 1, 5, h + 2}, UI_DRAG_LEFT},        {{x + w - 4, y - 1, 5, h + 2}, UI_DRAG_RIGHT},
    };
    for (const Zone &zone : zones) {
        if (CheckCollisionPointRec(_gui_state.mouse, zone.rect)) return zone.edge;
    }
    return UI_DRAG_NONE;
}

i32 _guiCursorForDragEdge(i32 edge) {
    // Opposite edges and opposite corners share a cursor; UI_DRAG_BODY and UI_DRAG_NONE fall to
    // the default one.
    switch (edge) {
    case UI_DRAG_TOP:
    case UI_DRAG_BOTTOM:
        return MOUSE_CURSOR_RESIZE_NS;
    case UI_DRAG_LEFT:
    case UI_DRAG_RIGHT:
        return MOUSE_CURSOR_RESIZE_EW;
    case UI_DRAG_TOP_LEFT:
    case UI_DRAG_BOTTOM_RIGHT:
        return MOUSE_CURSOR_RESIZE_NWSE;
    case UI_DRAG_TOP_RIGHT:
    case UI_DRAG_BOTTOM_LEFT:
        return MOUSE_CURSOR_RESIZE_NESW;
    default:
        return MOUSE_CURSOR_DEFAULT;
    }
}

// The platform keeps keys and characters in two queues, each in order but not ordered against the
// other. A key that types takes the next character; the system's repeat of a held key takes one as
// well. Characters that no key claimed follow as text-only events: every character of the frame is
// kept, in the order it was typed, whatever else was pressed with it.
void _guiConsumeKeyboardInput() {
    GuiState *g = &_gui_state;
    // Last frame's events are kept so that keys still held can be carried into this frame.
    memcpy(g->previousKeyEvents, g->keyEvents, sizeof(g->keyEvents));
    memset(g->keyEvents, 0, sizeof(g->keyEvents));
    g->escapeTaken = 0;
    u32 n = 0;
    // First pass: fresh presses. A key that types pulls one character from the other queue, which
    // may give 0 when none is queued.
    while (n < GUI_MAX_KEY_EVENTS) {
        i32 key = platGetKeyPressed();
        if (key == 0) break;
        KeyEvent *e = &g->keyEvents[n++];
        e->key = key;
        e->pressFrame = g->frameIndex;
        e->pressedOrRepeated = 1;
        if (_guiKeyProducesCharacter(key)) e->codepoint = platGetCharPressed();
    }
    // Events before `fresh` are new presses; a held key found among them is not added a second
    // time.
    u32 fresh = n;
    for (u32 i = 0; i < GUI_MAX_KEY_EVENTS && n < GUI_MAX_KEY_EVENTS; i++) {
        KeyEvent previous = g->previousKeyEvents[i];
        if (previous.key == 0) break;
        // Text-only events and released keys are not carried.
        if (previous.key == GUI_KEY_TEXT || !platIsKeyDown(previous.key)) continue;
        bool pressedAgain = false;
        for (u32 j = 0; j < fresh; j++) {
            if (g->keyEvents[j].key == previous.key) pressedAgain = true;
        }
        if (pressedAgain) continue;
        KeyEvent held = previous;
        // A held key stays listed, with pressedOrRepeated 0 unless the system repeated it this
        // frame. Its pressFrame stays the original, so checks for this frame's presses skip it.
        held.pressedOrRepeated = platIsKeyPressedRepeat(previous.key) ? 1 : 0;
        // Only a key that typed before takes a repeated character; with the queue empty it keeps
        // its old codepoint.
        if (held.pressedOrRepeated && held.codepoint != 0) {
            i32 repeated = platGetCharPressed();
            if (repeated != 0) held.codepoint = repeated;
        }
        g->keyEvents[n++] = held;
    }
    // Characters no key claimed, up to the list's capacity.
    while (n < GUI_MAX_KEY_EVENTS) {
        i32 codepoint = platGetCharPressed();
        if (codepoint == 0) break;
        g->keyEvents[n++] = KeyEvent{1, GUI_KEY_TEXT, codepoint, g->frameIndex};
    }
    // Readers of this frame's events start from the first one.
    g->keyEventCursor = 0;
}

// Escape is the window's own way out, once no text field took it.
static bool _guiEscapeClosesWindow() {
    GuiState *g = &_gui_state;
    if (g->escapeTaken) return false;
    // Only an Escape pressed this frame counts; one carried as held has an older pressFrame.
    for (u32 i = 0; i < GUI_MAX_KEY_EVENTS && g->keyEvents[i].key != 0; i++) {
        const KeyEvent &e = g->keyEvents[i];
        if (e.key == KEY_ESCAPE && e.pressFrame == g->frameIndex) return true;
    }
    return false;
}

// Lomuto partition with the last element as pivot; roots of equal z mostly keep creation order.
void guiUINodePtrQuicksort(UINode **nodes, i32 lo, i32 hi) {
    // Roots end in ascending z and are drawn in that order, so a higher z draws later and on top.
    if (lo >= hi) return;
    i32 pivot = nodes[hi]->z;
    i32 store = lo;
    for (i32 i = lo; i < hi; i++) {
        if (nodes[i]->z <= pivot) {
            UINode *t = nodes[i];
            nodes[i] = nodes[store];
            nodes[store] = t;
            store++;
        }
    }
    UINode *t = nodes[hi];
    nodes[hi] = nodes[store];
    nodes[store] = t;
    guiUINodePtrQuicksort(nodes, lo, store - 1);
    guiUINodePtrQuicksort(nodes, store + 1, hi);
}

void guiLoopStart(WindowConfig *config, Font *fontsOut) {
    GuiState *g = &_gui_state;
    // The arenas are reserved once per process and reused by later runs of the loop.
    Arena permanent = g->permanentArena;
    Arena frame = g->frameArena;
    // The memset zeroes the arenas as well, which is why they are saved above and restored below.
    memset(g, 0, sizeof(*g));
    g->permanentArena = permanent;
    g->frameArena = frame;
    // A null base means the arena was never reserved; an arena kept from an earlier run is only
    // cleared.
    if (!g->permanentArena.base) arenaInit(&g->permanentArena);
    if (!g->frameArena.base) arenaInit(&g->frameArena);
    arenaClear(&g->permanentArena);
    arenaClear(&g->frameArena);
    // Both arrays have a fixed GUI_MAX_NODES slots in the permanent arena, zeroed for the new run.
    g->nodes = arenaPushArrayZero(&g->permanentArena, UINode, GUI_MAX_NODES);
    g->persistentStates = arenaPushArrayZero(&g->permanentArena, PersistentNodeState, GUI_MAX_NODES);
    g->windowTitle = config->title;
    g->background = PARCHMENT_COLOR;
    // A new run starts with idle shared press states rather than whatever the last run left.
    _gui_naive_state = 0;
    _gui_hex_state = 0;

    platInitWindow(config->width, config->height, config->title);
    platSetTextLineSpacing(GUI_TEXT_LINE_SPACING);
    platSetWindowState(FLAG_WINDOW_RESIZABLE);
    platSetTargetFPS(config->targetFps);
    // Escape is the loop's to judge: it ends the editing of a focused field before it closes anything.
    platSetExitKey(KEY_NULL);
    // Every glyph the display font has; what it lacks the platform draws from fallback fonts.
    std::vector<i32> codepoints =
        platFontCodepoints(src_assets_GermaniaOne_Regular_ttf, src_assets_GermaniaOne_Regular_ttf_len);
    for (u32 i = 0; i < 3; i++) {
        fontsOut[i] = platLoadFontFromMemory(
            ".ttf", src_assets_GermaniaOne_Regular_ttf, (i32)src_assets_GermaniaOne_Regular_ttf_len,
            FONT_SIZES[i], codepoints.empty() ? nullptr : codepoints.data(), (i32)codepoints.size());
    }
    g->textLineSpacing = GUI_TEXT_LINE_SPACING;
    g->targetFps = config->targetFps;
}

// Turns the mouse position into a text position of a focused field's unwrapped text.
static TextPos _guiTextPosUnderMouse(UINode *node) {
    GuiState *g = &_gui_state;
    // Offsets are measured from the text origin inside the padding, mapped onto the displayed
    // text, then back through the scroll offset to the unwrapped text, and snapped so the cursor
    // never lands inside a cluster.
    f32 dx = g->mouse.x - (node->rect.x + node->padding.left);
    f32 dy = g->mouse.y - (node->rect.y + node->padding.top);
    TextPos shown = _guiCursorPosFromXYDistances(&node->displayed, &node->textStyle, dx, dy);
    TextPos pos = _guiTranslateLineWrappedCursorToOriginalCursor(&node->edit->text, &node->displayed, shown,
                                                                 node->scrollOffset, node->displayed.length);
    return _guiTextPosAtClusterEdge(node->edit->text, pos);
}

static bool _guiNodeHasActiveEdit(UINode *node) {
    // A text with no buffer (a label) never gets a mouse-placed cursor.
    return node && node->edit && node->edit->active && node->edit->text.data && node->edit->text.capacity;
}

bool guiLoopFrame(GuiUpdateFn update, void *userData) {
    GuiState *g = &_gui_state;

    platBeginDrawing();
    // Clears to the colour asked for last frame, or parchment. It records that colour so that a
    // matching guiClearBackground this frame skips a second clear, then resets the request so a
    // frame that asks nothing is followed by parchment.
    platClearBackground(g->background);
    g->clearedTo = g->background;
    g->background = PARCHMENT_COLOR;
    // Drawing below rebuilds hot from this frame's nodes.
    g->hot = UIid{};
    g->previousMouse = g->mouse;
    g->mouse = platGetMousePosition();
    bool leftDown = platIsMouseButtonDown(MOUSE_BUTTON_LEFT);
    // A four-frame ring indexed by frame modulo 4; the previous frame's entry sits at (frameIndex
    // - 1) % 4.
    g->mouseDownHistory[g->frameIndex % 4] = leftDown ? 1 : 0;
    _guiConsumeKeyboardInput();

    bool quit = update(userData, g->frameIndex, &g->frameArena);
    // Checked after update, so a field that took Escape has already set escapeTaken.
    if (_guiEscapeClosesWindow()) quit = true;

    // windowsAtMax 0 means no window has been seen yet. Two windows both at z 0 give maxWindowZ 0
    // and windowsAtMax 2.
    i32 maxWindowZ = -1;
    u32 windowsAtMax = 0;
    for (u32 i = 0; i < g->nodeCount; i++) {
        UINode *node = &g->nodes[i];
        if (!(node->flags & UI_NODE_WINDOW)) continue;
        if (windowsAtMax == 0 || node->z > maxWindowZ) {
            maxWindowZ = node->z;
            windowsAtMax = 0;
        }
        if (node->z == maxWindowZ) windowsAtMax++;
    }

    u32 rootCount = 0;
    // At least one slot is pushed even with no nodes; with rootCount 0 the sort gets hi -1 and
    // returns at once.
    UINode **roots = arenaPushArray(&g->frameArena, UINode *, g->nodeCount ? g->nodeCount : 1);
    for (u32 i = 0; i < g->nodeCount; i++) {
        if (!g->nodes[i].parent) roots[rootCount++] = &g->nodes[i];
    }
    guiUINodePtrQuicksort(roots, 0, (i32)rootCount - 1);
    // Only roots and their direct children are drawn.
    for (u32 i = 0; i < rootCount; i++) {
        guiRenderNodeAndUpdateState(roots[i]);
        for (UINode *child = roots[i]->firstChild; child; child = child->nextSibling) {
            guiRenderNodeAndUpdateState(child);
        }
    }

    if (leftDown) {
        // Active is taken from hot only when nothing is active, so a drag keeps its node after the
        // mouse leaves it.
        if (guiUIidIsNull(g->active)) g->active = g->hot;
        UINode *node = guiNodeGet(g->active);
        // A press is fresh when the previous frame was up; frame 0 never counts.
        bool freshPress = g->frameIndex > 0 && !g->mouseDownHistory[(g->frameIndex - 1) % 4];
        if (freshPress) {
            g->pressFrame = g->frameIndex;
            g->pressMouse = g->mouse;
            g->dragEdge = UI_DRAG_BODY;
            if (node) {
                // Raised unless it alone is in front already (windows opened together share a z).
                bool alone = node->z == maxWindowZ && windowsAtMax == 1;
                // Of two windows at z 0, the clicked one goes to z 1 and later clicks leave it
                // there. A lone window at z 0 still goes to 1.
                if ((node->flags & UI_NODE_WINDOW) && (node->z == 0 || !alone)) {
                    node->z = maxWindowZ + 1;
                }
                if (node->flags & UI_NODE_RESIZABLE) {
                    i32 edge = guiNodeResizingEdgesTests(node);
                    platSetMouseCursor(_guiCursorForDragEdge(edge));
                    // A press outside every resize zone drags the body.
                    g->dragEdge = edge == UI_DRAG_NONE ? UI_DRAG_BODY : edge;
                }
                // A fresh press puts cursor and anchor together, removing any selection; while the
                // button stays down only the cursor follows, so the selection grows from the
                // anchor.
                if (_guiNodeHasActiveEdit(node)) {
                    TextPos pos = _guiTextPosUnderMouse(node);
                    node->edit->cursor = pos;
                    node->edit->anchor = pos;
                }
            }
        } else if (_guiNodeHasActiveEdit(node)) {
            node->edit->cursor = _guiTextPosUnderMouse(node);
        }
    } else {
        g->active = UIid{};
        g->pressFrame = 0;
        g->pressMouse = Vector2{0, 0};
        g->dragEdge = UI_DRAG_NONE;
        UINode *hot = guiNodeGet(g->hot);
        i32 cursor = MOUSE_CURSOR_DEFAULT;
        // With the button up, the cursor takes a resize shape over the edges of a hot resizable
        // node.
        if (hot && (hot->flags & UI_NODE_RESIZABLE))
            cursor = _guiCursorForDragEdge(guiNodeResizingEdgesTests(hot));
        platSetMouseCursor(cursor);
    }

    // Rebuilt each frame from the nodes flagged persistent, so a node not made this frame loses
    // its saved z and toggle.
    memset(g->persistentStates, 0, sizeof(PersistentNodeState) * GUI_MAX_NODES);
    g->persistentCount = 0;
    for (u32 i = 0; i < g->nodeCount; i++) {
        UINode *node = &g->nodes[i];
        if (!(node->flags & UI_NODE_PERSISTENT)) continue;
        g->persistentStates[g->persistentCount++] = PersistentNodeState{node->id, node->z, node->toggled};
    }

    // Everything pushed into the frame arena this frame, the roots array included, is gone after
    // this.
    arenaClear(&g->frameArena);
    platEndDrawing();
    g->frameIndex += 1;
    // The nodes array is not cleared; lastFrameNodeCount tells how many of its entries are from
    // the finished frame, and nodeCount 0 lets the next frame write from the start.
    g->lastFrameNodeCount = g->nodeCount;
    g->nodeCount = 0;
    return quit;
}

void guiLoopEnd() {
    platCloseWindow();
    // The permanent arena is cleared but stays reserved for the next guiLoopStart.
    arenaClear(&_gui_state.permanentArena);
}

void guiInfiniteLoop(WindowConfig *config, Font *fontsOut, std::atomic<u8> *quitFlag, GuiUpdateFn update,
                     void *userData) {
    guiLoopStart(config, fontsOut);
    // The loop ends when the flag is set, the platform asks to close, or a frame returns true,
    // which is stored into the flag.
    while (!quitFlag->load() && !platWindowShouldClose()) {
        quitFlag->store(guiLoopFrame(update, userData) ? 1 : 0);
    }
    guiLoopEnd();
}

// Nodes: creation with automatic sizing, lookup by identity, interactions and mouse queries.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "gui/gui.h"

// Handed out when a frame asks for more nodes than the array holds: it takes the calls but is
// never drawn, so an overfull frame loses its last nodes instead of memory past the array.
static UINode gui_overflow_node;
// Set on the first overflow so the message prints once. Nothing in this file clears it.
static bool gui_overflow_reported;

// Uses the edit buffer when it has data and capacity, otherwise the label, the same choice
// guiNodeMake makes. It is fatal when neither exists.
String _guiNodeText(UINode *node) {
    if (node->edit && node->edit->text.data && node->edit->text.capacity) return node->edit->text;
    if (!node->id.label) fatal("GUI node without a label or an edit text");
    return stringFromCString(node->id.label);
}

// Gives the right-hand limit for wrapped text: the node's right edge minus both paddings, cut to a
// clipping parent's right edge. For example, x 10, width 100 and padding 5 + 5 give 100; a
// clipping parent ending at 90 gives 90.
f32 _guiNodeMaxX(UINode *node) {
    f32 maxX = node->rect.x + node->rect.width - (node->padding.right + node->padding.left);
    UINode *parent = node->parent;
    if (parent && (parent->flags & UI_NODE_CLIP_CHILDREN)) {
        f32 parentRight = parent->rect.x + parent->rect.width;
        if (parentRight < maxX) maxX = parentRight;
    }
    return maxX;
}

// The node is built on the stack and then copied into the frame's array. The returned pointer is
// either into g->nodes or the shared overflow node, which the next overflowing call overwrites.
UINode *guiNodeMake(UIid *id, u32 flags, UINodeSpec *spec) {
    GuiState *g = &_gui_state;
    UINode node{};
    node.flags = flags;
    node.id = *id;
    node.background = PARCHMENT_COLOR;
    node.border = DARK_PARCHMENT_COLOR;

    if (spec->parent) node.parent = spec->parent;
    if (flags & UI_NODE_ABSOLUTE) node.rect = spec->rect;
    // With both flags set, the relative position replaces the absolute one. Relative width and
    // height are kept only when non-zero.
    if (flags & UI_NODE_RELATIVE) {
        Vector2 origin = spec->parent ? Vector2{spec->parent->rect.x, spec->parent->rect.y} : Vector2{0, 0};
        node.rect.x = spec->rect.x + origin.x;
        node.rect.y = spec->rect.y + origin.y;
        if (spec->rect.height != 0) node.rect.height = spec->rect.height;
        if (spec->rect.width != 0) node.rect.width = spec->rect.width;
    }

    bool editText = spec->edit && spec->edit->text.data && spec->edit->text.capacity;
    if (!editText && !id->label) fatal("GUI node without a label or an edit text");
    String text = editText ? spec->edit->text : stringFromCString(id->label);

    if (flags & UI_NODE_DRAW_TEXT) {
        node.textStyle = spec->textStyle;
        // Auto-sizing happens only when both width and height are zero. platMeasureTextEx needs a
        // C string, so edit text goes through _guiTerminatedCopy while labels are passed as they
        // are.
        if (node.rect.width == 0 && node.rect.height == 0) {
            Font font = _guiFontOf(&node.textStyle);
            const char *terminated = editText ? _guiTerminatedCopy(text) : id->label;
            Vector2 size =
                platMeasureTextEx(font, terminated, node.textStyle.fontSize, node.textStyle.spacing);
            node.rect.width = size.x;
            node.rect.height = size.y;
        }
    }
    if (flags & UI_NODE_EDITABLE) node.edit = spec->edit;

    node.padding = spec->padding;
    // Padding is added after measuring, so explicit sizes grow too: width 50 with padding 4 + 4
    // becomes 58.
    node.rect.width += node.padding.left + node.padding.right;
    node.rect.height += node.padding.top + node.padding.bottom;

    // Wrapping replaces the height, dropping the padding added above. The line count is raised to
    // at least 2 and then capped by maxLines. For example, 5 lines with maxLines 3, fontSize 20
    // and line spacing 2 give 3 x 22 = 66.
    if (flags & UI_NODE_WRAP_TEXT) {
        // node.parent is already set, so a clipping parent narrows the wrap width.
        node.wrapped = _guiWrapString(text, &node.textStyle, _guiNodeMaxX(&node), node.rect.x);
        u32 lines = stringCountLines(node.wrapped);
        if (lines < 2) lines = 2;
        if (lines > spec->maxLines) lines = spec->maxLines;
        node.rect.height = (f32)lines * (node.textStyle.fontSize + (f32)g->textLineSpacing);
    }

    // z and toggled come back from the persistent state with the same id. topZ is the highest z
    // among all saved states, starting from 0, so a new window gets at least 1.
    if (flags & UI_NODE_PERSISTENT) {
        bool seen = false;
        i32 topZ = 0;
        for (u32 i = 0; i < g->persistentCount; i++) {
            topZ = std::max(topZ, g->persistentStates[i].z);
            if (!seen && guiUIidEq(g->persistentStates[i].id, node.id)) {
                node.z = g->persistentStates[i].z;
                node.toggled = g->persistentStates[i].toggled;
                seen = true;
            }
        }
        // A window that was not there last frame has just been opened: it comes in front of the
        // others, as the one the user asked for, rather than behind every window ever clicked.
        if (!seen && (flags & UI_NODE_WINDOW)) node.z = topZ + 1;
    }

    // Past the limit, the parent is cleared so the throwaway node is never linked into a real
    // parent's child list.
    if (g->nodeCount >= GUI_MAX_NODES) {
        if (!gui_overflow_reported) {
            printf("too many GUI nodes in one frame, the rest are not drawn\n");
            fflush(stdout);
            gui_overflow_reported = true;
        }
        node.parent = nullptr;
        gui_overflow_node = node;
        return &gui_overflow_node;
    }

    // Children are appended to the end of the parent's sibling chain, so sibling order is creation
    // order. Appending walks the whole chain.
    UINode *stored = &g->nodes[g->nodeCount++];
    *stored = node;
    if (stored->parent) {
        UINode *parent = stored->parent;
        if (!parent->firstChild) {
            parent->firstChild = stored;
        } else {
            UINode *last = parent->firstChild;
            while (last->nextSibling)
                last = last->nextSibling;
            last->nextSibling = stored;
        }
    }
    return stored;
}

// A linear search where the first node with the id wins, so a duplicate id finds the earliest one
// made this frame.
UINode *guiNodeGet(UIid id) {
    GuiState *g = &_gui_state;
    for (u32 i = 0; i < g->nodeCount; i++) {
        if (guiUIidEq(g->nodes[i].id, id)) return &g->nodes[i];
    }
    return nullptr;
}

// Reads this frame's mouse and the hot and active ids from GuiState but changes neither. It only
// reports flags for this node.
UIInteraction guiInteractionFromNode(UINode *node) {
    GuiState *g = &_gui_state;
    UIInteraction result{};
    result.node = node;
    bool isActive = guiUIidEq(node->id, g->active);
    bool inside = CheckCollisionPointRec(g->mouse, node->rect);
    bool down = guiIsMouseLeftDown();
    bool clickable = node->flags & UI_NODE_CLICKABLE;
    bool draggable = node->flags & UI_NODE_DRAGGABLE;

    if (inside) {
        result.flags |= UI_MOUSE_OVER;
        // A node becomes hot only when no node is hot or it is the hot one itself.
        if ((clickable || draggable) && (guiUIidIsNull(g->hot) || guiUIidEq(g->hot, node->id))) {
            result.flags |= UI_HOT;
            result.hovered = 1;
            if (down && (guiUIidIsNull(g->active) || isActive) && draggable) result.flags |= UI_DRAGGING;
        }
    }

    // For the active node with the button held, the stored drag edge picks the resize flags. A
    // corner sets two flags.
    if (isActive && down) {
        if (node->flags & UI_NODE_RESIZABLE) {
            switch (g->dragEdge) {
            case UI_DRAG_TOP:
                result.flags |= UI_RESIZE_TOP;
                break;
            case UI_DRAG_BOTTOM:
                result.flags |= UI_RESIZE_BOTTOM;
                break;
            case UI_DRAG_LEFT:
                result.flags |= UI_RESIZE_LEFT;
                break;
            case UI_DRAG_RIGHT:
                result.flags |= UI_RESIZE_RIGHT;
                break;
            case UI_DRAG_TOP_LEFT:
                result.flags |= UI_RESIZE_TOP | UI_RESIZE_LEFT;
                break;
            case UI_DRAG_TOP_RIGHT:
                result.flags |= UI_RESIZE_TOP | UI_RESIZE_RIGHT;
                break;
            case UI_DRAG_BOTTOM_RIGHT:
                result.flags |= UI_RESIZE_BOTTOM | UI_RESIZE_RIGHT;
                break;
            case UI_DRAG_BOTTOM_LEFT:
                result.flags |= UI_RESIZE_BOTTOM | UI_RESIZE_LEFT;
                break;
            default:
                break;
            }
        }
        // Moving and pressing need a body drag, so grabbing an edge resizes without also dragging
        // or pressing.
        if (draggable && g->dragEdge == UI_DRAG_BODY) result.flags |= UI_DRAGGING;
        if (clickable && g->dragEdge == UI_DRAG_BODY) result.flags |= UI_PRESSED;
    }

    if (node->flags & UI_NODE_SCROLLABLE) {
        // The wheel is read with no pointer check, so every scrollable node made this frame
        // reports the same scroll.
        f32 wheel = platGetMouseWheelMoveV().y;
        if (wheel != 0) {
            result.flags |= UI_SCROLLED;
            result.flags |= wheel > 0 ? UI_SCROLLED_UP : UI_SCROLLED_DOWN;
            result.scroll = wheel;
        }
    }

    if ((node->flags & UI_NODE_EDITABLE) && node->edit && node->edit->active)
        _guiTextFieldEditStep(node, &result);

    // A click is the active clickable node seeing the button down last frame and up now. The
    // pointer need not be inside.
    result.clicked = isActive && guiWasMouseDownLastFrame() && guiIsMouseLeftUp() && clickable;
    return result;
}

Vector2 guiGetMousePos() {
    return _gui_state.mouse;
}

Vector2 guiGetMouseDelta() {
    return Vector2{_gui_state.mouse.x - _gui_state.previousMouse.x,
                   _gui_state.mouse.y - _gui_state.previousMouse.y};
}

Vector2 guiGetMouseDragDelta() {
    // A pressFrame of 0 means no press is recorded, so the drag delta is zero.
    if (_gui_state.pressFrame == 0) return Vector2{0, 0};
    return Vector2{_gui_state.mouse.x - _gui_state.pressMouse.x,
                   _gui_state.mouse.y - _gui_state.pressMouse.y};
}

bool guiIsMouseLeftDown() {
    // Button states sit in a four-frame ring indexed by frameIndex % 4, and the previous frame is
    // at (frameIndex - 1) % 4.
    return _gui_state.mouseDownHistory[_gui_state.frameIndex % 4];
}
bool guiIsMouseLeftUp() {
    return !guiIsMouseLeftDown();
}

bool guiWasMouseDownLastFrame() {
    // Frame 0 has no previous frame, so both guiWasMouseDownLastFrame and guiWasMouseUpLastFrame
    // return false there.
    if (_gui_state.frameIndex == 0) return false;
    return _gui_state.mouseDownHistory[(_gui_state.frameIndex - 1) % 4];
}

bool guiWasMouseUpLastFrame() {
    if (_gui_state.frameIndex == 0) return false;
    return !_gui_state.mouseDownHistory[(_gui_state.frameIndex - 1) % 4];
}

bool guiIsMouseLeftReleased() {
    return platIsMouseButtonPressed(MOUSE_BUTTON_LEFT);
}

// Widens the unsigned integer fields to floats for raylib's collision test.
Rectangle guiRectangleFromIntRect(IntRect *rect) {
    return Rectangle{(f32)rect->x, (f32)rect->y, (f32)rect->width, (f32)rect->height};
}

bool guiPointInRect(Vector2 point, IntRect *rect) {
    return CheckCollisionPointRec(point, guiRectangleFromIntRect(rect));
}

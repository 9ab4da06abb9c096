// Drawing one node, and the drawing primitives that widgets and the map use directly.
#include <cstdio>
#include <cstring>

#include "gui/gui.h"

char *_guiTerminatedCopy(String text) {
    // Platform text calls take zero-terminated strings; the copy comes from the frame arena, with
    // the terminator at text.length.
    char *copy = (char *)arenaAlloc(&_gui_state.frameArena, (u64)text.length + 1);
    if (text.length) memcpy(copy, text.data, text.length);
    copy[text.length] = 0;
    return copy;
}

Font _guiFontOf(const TextStyle *style) {
    return style->font ? *style->font : platGetFontDefault();
}

static void _guiDrawNodeString(String text, Vector2 position, const TextStyle *style) {
    platDrawTextEx(_guiFontOf(style), _guiTerminatedCopy(text), position, style->fontSize, style->spacing,
                   style->color);
}

// One '*' per one-byte character; longer characters are left out.
static String _guiMaskText(String text) {
    // At most one '*' per byte, so length + 1 bytes always suffice and the zero fill terminates
    // the result. "pé1" gives "**": é is skipped, while a stray continuation byte counts as
    // one-byte and gets a '*'.
    String masked = stringAlloc(&_gui_state.frameArena, text.length + 1);
    u32 i = 0;
    while (i < text.length) {
        u32 size = utf8CharacterClassify(text.data[i]);
        if (size == 1) masked.data[masked.length++] = '*';
        i += size;
    }
    return masked;
}

static bool _guiNodeIsInteractive(UINode *node) {
    return node->flags & (UI_NODE_CLICKABLE | UI_NODE_DRAGGABLE | UI_NODE_RESIZABLE | UI_NODE_SCROLLABLE |
                          UI_NODE_EDITABLE);
}

void guiRenderNodeAndUpdateState(UINode *node) {
    GuiState *g = &_gui_state;
    Rectangle r = node->rect;
    Vector2 textOrigin = Vector2{r.x + node->padding.left, r.y + node->padding.top};

    // A clipping parent cuts a child at its right edge: the child's box ends there and its text is
    // cut after as much as fits, with "..." (a cut button still shows and works). A child starting
    // past that edge, or passing the bottom edge, is not drawn at all.
    f32 clipRight = r.x + r.width;
    bool cutRight = false;
    UINode *parent = node->parent;
    if (parent && (parent->flags & UI_NODE_CLIP_CHILDREN)) {
        Rectangle p = parent->rect;
        if (r.y + r.height > p.y + p.height || r.x >= p.x + p.width) return;
        if (clipRight > p.x + p.width) {
            clipRight = p.x + p.width;
            r.width = clipRight - r.x;
            cutRight = true;
        }
    }

    // Hover is tested against the clipped box, so the part cut off by the parent cannot make a
    // node hot; a later interactive node drawn under the mouse replaces an earlier one.
    if (_guiNodeIsInteractive(node) && CheckCollisionPointRec(g->mouse, r)) g->hot = node->id;

    if (node->flags & UI_NODE_DRAW_BACKGROUND) platDrawRectangleRec(r, node->background);
    if (node->flags & UI_NODE_DRAW_BORDER) {
        // A border thickness of 0 draws 3 pixels wide.
        platDrawRectangleLinesEx(r, node->borderThickness == 0 ? 3.0f : node->borderThickness, node->border);
    }
    if (node->flags & UI_NODE_X_SPOT) {
        WidgetStyle style{};
        style.color = node->border;
        _guiJustDrawXSpot(Vector2{r.x + r.width / 2, r.y + r.height / 2}, &style);
    }
    if (node->flags & UI_NODE_MAP_PIN)
        _guiDrawMapPinShape(_guiMapPinTip(r), &node->pinBounds, node->background);

    bool hasEditText = node->edit && node->edit->text.data && node->edit->text.capacity;
    // An edit with a usable buffer shows its text; otherwise the node's label is shown.
    String text = hasEditText ? node->edit->text : stringFromCString(node->id.label);
    if (node->flags & UI_NODE_PASSWORD) text = _guiMaskText(text);
    bool wrapInserted = false;
    if (node->flags & UI_NODE_WRAP_TEXT) {
        // True when the wrapped copy is longer than the text before it; the wrapped copy then
        // replaces that text.
        wrapInserted = node->wrapped.length > text.length;
        text = node->wrapped;
    }
    if ((node->flags & UI_NODE_EDITABLE) && node->edit) {
        text = _guiTextFieldPresent(node, text, wrapInserted, textOrigin, clipRight);
    } else if (cutRight) {
        // The width for the cut text runs from the text origin to the clipped right edge, less the
        // right padding.
        text = guiFitText(text, &node->textStyle, clipRight - node->padding.right - textOrigin.x);
    }
    if (node->flags & UI_NODE_DRAW_TEXT) {
        // The text actually drawn, after masking, wrapping and cutting, is kept on the node.
        node->displayed = text;
        _guiDrawNodeString(text, textOrigin, &node->textStyle);
    }
}

void guiDrawRect(IntRect *rect, WidgetStyle *style) {
    Rectangle r = guiRectangleFromIntRect(rect);
    // Fill and border are independent: a style can draw either, both or nothing.
    if (style->filled) platDrawRectangleRec(r, style->color);
    if (style->borderThickness > 0) platDrawRectangleLinesEx(r, style->borderThickness, style->borderColor);
}

void guiDrawLine(Vector2 start, Vector2 end, f32 thickness, Color color) {
    platDrawLineEx(start, end, thickness, color);
}

void guiDrawCircle(Vector2 centre, f32 radius, Color color) {
    // The centre is truncated to whole pixels.
    platDrawCircle((i32)centre.x, (i32)centre.y, radius, color);
}

Vector2 guiDrawText(const char *text, Vector2 position, TextStyle *style) {
    // This changes the caller's style: a spacing of 0 becomes 1 for this and later calls.
    // guiMeasureText makes no such change.
    if (style->spacing == 0) style->spacing = 1;
    Font font = _guiFontOf(style);
    Vector2 size = platMeasureTextEx(font, text, style->fontSize, style->spacing);
    platDrawTextEx(font, text, position, style->fontSize, style->spacing, style->color);
    return size;
}

Vector2 guiMeasureText(const char *text, TextStyle *style) {
    return platMeasureTextEx(_guiFontOf(style), text, style->fontSize, style->spacing);
}

Vector2 guiCenterText(const char *text, TextStyle *style) {
    Vector2 size = guiMeasureText(text, style);
    // Centred on the whole screen; the result is the top-left corner to draw at.
    return Vector2{((f32)platGetScreenWidth() - size.x) / 2, ((f32)platGetScreenHeight() - size.y) / 2};
}

Vector2 guiCenterTextIn(const char *text, TextStyle *style, IntRect *rect) {
    Vector2 size = guiMeasureText(text, style);
    return Vector2{((f32)rect->width - size.x) / 2 + (f32)rect->x,
                   ((f32)rect->height - size.y) / 2 + (f32)rect->y};
}

// Alpha 120 x (1 - n / steps), in integers: float rounding made 24 into 23 and 48 into 47.
static Color _guiShadowLayerColor(Color color, u32 n, u32 steps) {
    // With 5 steps, layer 1 gets 96, layer 4 gets 24, and layer 5, the widest, gets 0.
    color.a = (u8)(120ull * (steps - n) / steps);
    return color;
}

// Layers from the widest and faintest to the narrowest and strongest.
void guiBoxShadow(IntRect *rect, Color color, u32 steps, f32 spread, Vector2 offset) {
    // Steps 4 with spread 8 grow the layers by 8, 6, 4 and 2 pixels on each side, with alphas 0,
    // 30, 60 and 90, each drawn over the one before; offset shifts them all. Steps 0 draws
    // nothing.
    for (u32 n = steps; n >= 1; n--) {
        f32 t = (f32)n / (f32)steps;
        Rectangle r = {(f32)rect->x + offset.x - spread * t, (f32)rect->y + offset.y - spread * t,
                       (f32)rect->width + 2 * spread * t, (f32)rect->height + 2 * spread * t};
        platDrawRectangleRec(r, _guiShadowLayerColor(color, n, steps));
    }
}

void guiShadowPoly(Vector2 centre, i32 sides, f32 radius, f32 rotation, Color color, u32 steps, f32 spread) {
    // The same layers as guiBoxShadow, growing the polygon's radius instead of a box.
    for (u32 n = steps; n >= 1; n--) {
        f32 t = (f32)n / (f32)steps;
        platDrawPoly(centre, sides, radius + spread * t, rotation, _guiShadowLayerColor(color, n, steps));
    }
}

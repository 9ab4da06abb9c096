// Map widgets: flat-topped hexagons that report hover and click, pins and X marks.
#include <cstdio>

#include <algorithm>

#include "gui/gui.h"

static const f64 SQRT_3 = 1.7320508076;

// Fills `corners` with the six vertices of a flat-topped hexagon whose centre-to-corner distance
// is `radius`, starting top-left and going round through top-right, right, bottom-right,
// bottom-left and left. The hexagon is 2r wide and sqrt(3)r tall. For example, centre (100, 100)
// with radius 10 gives corners[0] = (95, about 91.34) and corners[2] = (110, 100). The arithmetic
// runs in double and is narrowed to float at the end.
void _guiHexCorners(Vector2 centre, f32 radius, Vector2 corners[6]) {
    f64 cx = centre.x, cy = centre.y;
    f64 w = 2.0 * (f64)radius;
    f64 h = SQRT_3 * (f64)radius;
    corners[0] = Vector2{(f32)(cx - w / 4), (f32)(cy - h / 2)};
    corners[1] = Vector2{(f32)(cx + w / 4), (f32)(cy - h / 2)};
    corners[2] = Vector2{(f32)(cx + w / 2), (f32)cy};
    corners[3] = Vector2{(f32)(cx + w / 4), (f32)(cy + h / 2)};
    corners[4] = Vector2{(f32)(cx - w / 4), (f32)(cy + h / 2)};
    corners[5] = Vector2{(f32)(cx - w / 2), (f32)cy};
}

// One press state for all hexes, so a press that starts on one hex and ends on another clicks the
// one under the release.
UIInteraction guiDrawHex(Vector2 centre, f32 radius, WidgetStyle *style) {
    UIInteraction result{};
    if (style->filled) platDrawPoly(centre, 6, radius, 0, style->color);
    if (style->borderThickness > 0)
        platDrawPolyLinesEx(centre, 6, radius, 0, style->borderThickness, style->borderColor);
    Vector2 corners[6];
    _guiHexCorners(centre, radius, corners);
    // The hit test uses the real hexagon rather than its bounding box, so a pointer in a corner of
    // the box outside the six edges is not hovered.
    if (CheckCollisionPointPoly(_gui_state.mouse, corners, 6)) {
        result.hovered = 1;
        // The shared state is 1 while hovered, 2 while the button is held over a hex, and 0 right
        // after a click. It changes only while the pointer is over some hex.
        u8 state = 1;
        if (platIsMouseButtonDown(MOUSE_BUTTON_LEFT)) {
            state = 2;
        } else if (_gui_hex_state == 2) {
            result.clicked = 1;
            state = 0;
        }
        _gui_hex_state = state;
    }
    return result;
}

// Tests against the layout's own centre and radius, not against a hex placed by
// guiHexAxialToPoint.
bool guiPointInHex(Vector2 point, HexLayout *layout) {
    Vector2 corners[6];
    _guiHexCorners(layout->centre, layout->radius, corners);
    return CheckCollisionPointPoly(point, corners, 6);
}

// The position is relative to `origin`, spaced by the layout's radius and gap.
Vector2 guiHexAxialToPoint(Vector2 origin, Xyz *hex, HexLayout *layout) {
    Vec2 p = vec2FromHexCube(Vec2{origin.x, origin.y}, *hex, layout->radius, layout->gap);
    return Vector2{p.x, p.y};
}

// Scales red, green and blue but keeps alpha. For example, r = 200 with factor 0.5 gives 100.
static Color _guiScaleColor(Color c, f32 factor) {
    return Color{(u8)((f32)c.r * factor), (u8)((f32)c.g * factor), (u8)((f32)c.b * factor), c.a};
}

// Nothing is drawn when the head point lies outside `bounds`. Otherwise the dark needle (width 3)
// and head (radius 7) go down first, and the lighter needle (width 2) and the head in `color`
// (radius 6) go over them, leaving a one-pixel dark rim.
void _guiDrawMapPinShape(Vector2 tip, const IntRect *bounds, Color color) {
    Vector2 head = Vector2{tip.x, tip.y - PIN_HEAD_RISE};
    // A copy, because guiPointInRect takes a non-const pointer and `bounds` is const.
    IntRect inside = *bounds;
    if (!guiPointInRect(head, &inside)) {
        printf("OUT OF BOUNDS PIN TODO\n");
        return;
    }
    Color dark = _guiScaleColor(color, 0.5f);
    Color needle = _guiScaleColor(color, 0.9f);
    Vector2 needleTop = Vector2{tip.x, tip.y - 7};
    guiDrawLine(needleTop, tip, 3, dark);
    guiDrawCircle(head, 7, dark);
    guiDrawLine(needleTop, tip, 2, needle);
    guiDrawCircle(head, 6, color);
}

// The tip is the bottom centre of the pin's rectangle, the inverse of the rectangle guiMapPin
// builds from a tip.
Vector2 _guiMapPinTip(Rectangle rect) {
    return Vector2{rect.x + PIN_WIDTH / 2, rect.y + PIN_HEIGHT};
}

UIInteraction guiDrawMapPin(Vector2 tip, IntRect *bounds, Color color) {
    UIInteraction result{};
    _guiDrawMapPinShape(tip, bounds, color);
    // Clicked on the frame the left button goes up after being down the frame before. No pointer
    // position is checked here.
    result.clicked = guiWasMouseDownLastFrame() && guiIsMouseLeftUp();
    return result;
}

UIInteraction guiMapPin(UIid *id, Vector2 tip, IntRect *bounds, Color color) {
    UINodeSpec spec{};
    // Places the pin's rectangle so its bottom centre is `tip`, with the size given by PIN_WIDTH x
    // PIN_HEIGHT.
    spec.rect = Rectangle{tip.x - PIN_WIDTH / 2, tip.y - PIN_HEIGHT, PIN_WIDTH, PIN_HEIGHT};
    u32 flags = UI_NODE_PERSISTENT | UI_NODE_ABSOLUTE | UI_NODE_WINDOW | UI_NODE_MAP_PIN | UI_NODE_DRAGGABLE |
                UI_NODE_CLICKABLE;
    UINode *node = guiNodeMake(id, flags, &spec);
    node->background = color;
    // Pins stay beneath every other root, whatever a press raised them to.
    node->z = -1;
    // Copies the bounds into the node, so the node keeps them after the caller's rectangle
    // changes.
    node->pinBounds = *bounds;
    return guiInteractionFromNode(node);
}

// Draws a 20 x 20 X out of two 3-pixel lines. It returns a 25-pixel box that begins 12 pixels left
// of and above the centre.
IntRect _guiJustDrawXSpot(Vector2 centre, WidgetStyle *style) {
    f32 x = centre.x, y = centre.y;
    guiDrawLine(Vector2{x - 10, y - 10}, Vector2{x + 10, y + 10}, 3, style->color);
    guiDrawLine(Vector2{x + 10, y - 10}, Vector2{x - 10, y + 10}, 3, style->color);
    // The rectangle's fields are unsigned: a mark near the left or top edge keeps the part of its
    // bounds that lies on screen instead of wrapping around.
    i32 left = (i32)(x - 12), top = (i32)(y - 12);
    // For example, x = 5 gives left = -7, so the width becomes 18 and the box starts at 0. A mark
    // 25 or more pixels off the edge gets width 0.
    u32 width = left < 0 ? (u32)std::max(0, 25 + left) : 25;
    u32 height = top < 0 ? (u32)std::max(0, 25 + top) : 25;
    return IntRect{(u32)std::max(0, left), (u32)std::max(0, top), height, width};
}

UIInteraction guiDrawXSpot(Vector2 centre, WidgetStyle *style) {
    UIInteraction result{};
    // A test point of (0, 0) counts as unset and is replaced by the mouse position. This writes
    // into `style`, so later calls with the same style test that stored point.
    if (style->testPoint.x == 0 && style->testPoint.y == 0) style->testPoint = _gui_state.mouse;
    IntRect bounds = _guiJustDrawXSpot(centre, style);
    if (guiPointInRect(style->testPoint, &bounds)) {
        result.hovered = 1;
        // Unlike hexes, which click on release, an X mark clicks on the frame the button is
        // pressed.
        result.clicked = platIsMouseButtonPressed(MOUSE_BUTTON_LEFT);
    }
    return result;
}

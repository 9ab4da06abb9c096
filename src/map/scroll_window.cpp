/*
 * Draws parchment windows whose geometry lives in ScrollWindow and is moved or resized each frame
 * from the GUI's drag delta. The delta is applied to the dragStart fields, which are refreshed on
 * every frame without a drag or resize, so it always counts from where the gesture began.
 * initAndDrawScrollWindow fills defaults, gives a never-shown window its first geometry, and
 * places a window opened from a list beside that list. It then draws the window with a close
 * button. The envelope notice is a separate clickable drawing.
 */
#include "map/scroll_window.h"

#include <algorithm>

static i32 _scrollWindowIndex(ScrollWindow *window) {
    // The window's address serves as its widget id, shared by the window and its close button.
    return (i32)((uintptr_t)window % 0x7FFFFFFFu);
}

static f32 _clampWithMinimumWinning(f32 v, f32 lo, f32 hi) {
    // When lo exceeds hi, as on a screen smaller than the minimum, max runs last and the minimum
    // wins: lo 40 and hi 30 give 40.
    return std::max(lo, std::min(v, hi));
}

UIInteraction drawScrollWindow(ScrollWindow *window, ScreenDimensions screen, TextStyle style) {
    Rectangle rect = {window->x, window->y, window->width, window->height};
    UIInteraction in = guiWindow(window->title, style, rect, _scrollWindowIndex(window));

    // Unset or negative minimums fall back to 40 high and 120 wide. The maximums leave one font
    // size free vertically and two horizontally.
    f32 minH = window->minHeight > 0 ? window->minHeight : 40;
    f32 minW = window->minWidth > 0 ? window->minWidth : 120;
    f32 maxH = (f32)screen.height - style.fontSize;
    f32 maxW = (f32)screen.width - 2 * style.fontSize;
    Vector2 d = guiGetMouseDragDelta();

    // A corner sets two edge flags, and both are applied in the same frame.
    u32 edges = in.flags & (UI_RESIZE_TOP | UI_RESIZE_BOTTOM | UI_RESIZE_LEFT | UI_RESIZE_RIGHT);
    if (edges) {
        if (edges & UI_RESIZE_TOP) {
            window->height = _clampWithMinimumWinning(window->dragStartHeight - d.y, minH, maxH);
            // Dragging the top edge keeps the bottom fixed. With start y 100, height 200 and a
            // drag up of 50, the height becomes 250 and y becomes 50.
            window->y = window->dragStartY + window->dragStartHeight - window->height;
        }
        if (edges & UI_RESIZE_BOTTOM)
            window->height = _clampWithMinimumWinning(window->dragStartHeight + d.y, minH, maxH);
        if (edges & UI_RESIZE_LEFT) {
            window->width = _clampWithMinimumWinning(window->dragStartWidth - d.x, minW, maxW);
            window->x = window->dragStartX + window->dragStartWidth - window->width;
        }
        if (edges & UI_RESIZE_RIGHT)
            window->width = _clampWithMinimumWinning(window->dragStartWidth + d.x, minW, maxW);
    } else if (in.flags & UI_DRAGGING) {
        // At least the minimum width and height of the window stay on screen, whichever way it is
        // dragged.
        window->x =
            std::max(minW - window->width, std::min(window->dragStartX + d.x, (f32)screen.width - minW));
        window->y =
            std::max(minH - window->height, std::min(window->dragStartY + d.y, (f32)screen.height - minH));
    } else {
        // Without a gesture the current geometry is saved, so the next drag counts from here.
        window->dragStartX = window->x;
        window->dragStartY = window->y;
        window->dragStartWidth = window->width;
        window->dragStartHeight = window->height;
    }
    return in;
}

void scrollWindowOpenBeside(ScrollWindow *window, const ScrollWindow *from) {
    window->open = 1;
    // Only a window never shown: one the user has seen stays where it was put.
    if (window->width == 0 && window->height == 0) window->openedFrom = from;
}

// Right of the list when it fits there, else left of it, else against the screen's edge on the side
// with more room; the top level with the list's, moved up when the window would run off the screen.
static void _placeBeside(ScrollWindow *window, const ScrollWindow *from, ScreenDimensions screen) {
    constexpr f32 GAP = 8;
    f32 right = from->x + from->width + GAP;
    f32 left = from->x - GAP - window->width;
    f32 screenW = (f32)screen.width, screenH = (f32)screen.height;
    // With a screen 1000 wide, a list at x 600 with width 300, and a window 250 wide, right is 908
    // and does not fit. Left is 342, so the window goes there.
    if (right + window->width <= screenW)
        window->x = right;
    else if (left >= 0)
        window->x = left;
    else
        window->x =
            screenW - (from->x + from->width) >= from->x ? std::max(0.0f, screenW - window->width) : 0;
    // The top moves up until the bottom fits, but never above 0.
    window->y = std::max(0.0f, std::min(from->y, screenH - window->height));
}

UIInteraction initAndDrawScrollWindow(ScrollWindow *window, ScrollWindowInit *init, ScreenDimensions screen,
                                      TextStyle style) {
    // Defaults are written back into the caller's init. A requested x or y of 0 counts as unset
    // and centres the window.
    if (init->width == 0) init->width = (f32)screen.width / 4;
    if (init->height == 0) init->height = (f32)screen.height / 2;
    if (init->minWidth == 0) init->minWidth = (f32)screen.width / 6;
    if (init->minHeight == 0) init->minHeight = 4 * style.fontSize;
    if (init->x == 0) init->x = ((f32)screen.width - init->width) / 2;
    if (init->y == 0) init->y = ((f32)screen.height - init->height) / 2;

    // Only a window with zero width and height takes init's geometry, so later user changes
    // persist.
    if (window->width == 0 && window->height == 0) {
        if (init->title) window->title = init->title;
        window->width = init->width;
        window->height = init->height;
        window->x = init->x;
        window->y = init->y;
        window->minWidth = init->minWidth;
        window->minHeight = init->minHeight;
    }
    // This runs after the geometry is set, so the window's width is known. It is cleared so the
    // placement happens only once.
    if (window->openedFrom) {
        _placeBeside(window, window->openedFrom, screen);
        window->openedFrom = nullptr;
    }

    UIInteraction in = drawScrollWindow(window, screen, style);
    // The caller's flag is only ever set here, never cleared.
    if (init->mouseOverFlag && (in.flags & UI_MOUSE_OVER)) *init->mouseOverFlag = 1;
    if (init->hideCloseButton != 1) {
        UIInteraction close =
            guiXBtnI(in.node, "CloseScroll", Vector2{window->width - 29, 9}, _scrollWindowIndex(window));
        if (close.clicked) window->open = 0;
    }
    return in;
}

bool drawMessageNotif(Vector2 position, Vector2 mouse) {
    // The drawing uses the position truncated to whole pixels. The seal sits on the flap line, 18
    // pixels across.
    f32 x = (f32)(i32)position.x, y = (f32)(i32)position.y;
    IntRect hit = {(u32)(i32)position.x, (u32)(i32)position.y, 18, 36};
    bool over = guiPointInRect(mouse, &hit);
    if (over) guiBoxShadow(&hit, DEFAULT_BLUE, 8, 4, Vector2{0, 0});

    WidgetStyle fill = {};
    fill.filled = 1;
    fill.color = LIGHT_PARCHMENT_COLOR;
    fill.borderThickness = 0;
    guiDrawRect(&hit, &fill);

    const Color side = {119, 105, 81, 255};
    const Color flap = {95, 84, 64, 255};
    guiDrawLine(Vector2{x, y}, Vector2{x + 36, y}, 2, side);
    guiDrawLine(Vector2{x, y}, Vector2{x, y + 18}, 2, side);
    guiDrawLine(Vector2{x + 36, y + 18}, Vector2{x + 36, y}, 2, side);
    guiDrawLine(Vector2{x + 36, y + 18}, Vector2{x, y + 18}, 2, side);
    guiDrawLine(Vector2{x, y + 11}, Vector2{x + 36, y + 11}, 2, flap);
    guiDrawCircle(Vector2{x + 18, y + 11}, 4, Color{140, 34, 19, 200});
    // A click counts on the left button's release, and only while the mouse is over the hit
    // rectangle in this frame.
    return over && guiIsMouseLeftReleased();
}

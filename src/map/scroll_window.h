// Floating parchment windows that the user drags, resizes and closes, and the envelope notice.
#pragma once

#include "gui/gui.h"

struct ScrollWindow {
    u8 open;
    f32 x;
    f32 y;
    f32 width;
    f32 height;
    f32 dragStartX;
    f32 dragStartY;
    f32 dragStartWidth;
    f32 dragStartHeight;
    f32 minHeight;
    f32 minWidth;
    const char *title;
    f32 scrollOffset;
    // Set when a list first opens this window: at its first draw it is placed beside that list, not
    // over it. A window shown before stays where the user put it.
    const ScrollWindow *openedFrom;
};

// Opens `window` from the list `from`: shown for the first time, it comes up beside it.
void scrollWindowOpenBeside(ScrollWindow *window, const ScrollWindow *from);

struct ScrollWindowInit {
    u8 *mouseOverFlag;
    u8 hideCloseButton;
    const char *title;
    f32 width;
    f32 height;
    f32 x;
    f32 y;
    f32 minWidth;
    f32 minHeight;
};

UIInteraction drawScrollWindow(ScrollWindow *window, ScreenDimensions screen, TextStyle style);
UIInteraction initAndDrawScrollWindow(ScrollWindow *window, ScrollWindowInit *init, ScreenDimensions screen,
                                      TextStyle style);
bool drawMessageNotif(Vector2 position, Vector2 mouse);

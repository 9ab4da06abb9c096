#include <cstring>

#include "app/map_screen.h"

// The window title must keep its pointer while the name is unchanged (the title is set only when the
// pointer changes), so the name is kept in one of two buffers and the other takes a new name.
static const char *_worldTitle(Thing *world, Arena *frameArena) {
    static char buffers[2][256];
    static u32 current = 0;
    String name = stringChunkToString(frameArena, world->name);
    u32 n = name.length < sizeof(buffers[0]) - 1 ? name.length : (u32)sizeof(buffers[0]) - 1;
    if (strlen(buffers[current]) != n || memcmp(buffers[current], name.data, n) != 0) {
        current ^= 1;
        memcpy(buffers[current], name.data, n);
        buffers[current][n] = 0;
    }
    return buffers[current];
}

void drawWorldScreen(FrameContext *ctx, Thing *world) {
    guiEnsureWindowTitle(_worldTitle(world, ctx->frameArena));
    MapFrame map = {};
    mapFrameBegin(&map, ctx, world);
    // The character gate, the Places panel kept open while a character moves and the session
    // tracking come with the panels.

    if (mapZoomBookkeeping(&map)) return;
    mapDraw(&map, ctx);
    mapInput(&map, ctx);
    // The widgets drawn from here on say again whether they have the mouse.
    state.view.mouseOverUi = 0;
    mapPaintAndEdit(&map, ctx);

    WidgetStyle button = {};
    button.textStyle = ctx->mainStyle;
    // Sized as the button sizes itself, so that a press on it does not reach the map.
    Vector2 size = guiMeasureText("Back", &button.textStyle);
    IntRect back = {(u32)ctx->corner.x, (u32)ctx->corner.y, (u32)(size.y + 18), (u32)(size.x + 36)};
    if (guiPointInRect(ctx->mouse, &back)) state.view.mouseOverUi = 1;
    if (guiButton(back, "Back", &button)) {
        screenChangeToListWorlds();
        return;
    }
    // The panels' buttons and windows join the Back button here.

    if (state.view.deepestLevel != 0) drawZoomPanel(&map, ctx);
}

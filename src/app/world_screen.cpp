#include <cstdio>
#include <cstring>

#include "app/map_tools.h"
#include "app/panels.h"
#include "app/sessions.h"

// The window title must keep its pointer while the name is unchanged (the title is set only when the
// pointer changes), so the name is kept in one of two buffers and the other takes a new name.
static const char *_worldTitle(Thing *world, Arena *frameArena) {
    static char buffers[2][256];
    static u32 current = 0;
    String name = stringChunkToString(frameArena, world->name);
    u32 n = name.length < sizeof(buffers[0]) - 1 ? name.length
                                                 : utf8WholePrefix(name.data, sizeof(buffers[0]) - 1);
    if (strlen(buffers[current]) != n || memcmp(buffers[current], name.data, n) != 0) {
        current ^= 1;
        memcpy(buffers[current], name.data, n);
        buffers[current][n] = 0;
    }
    return buffers[current];
}

// What the map leaves out, said at the bottom of the map: things the client had no room for, or
// the hexes and places of the level beyond what a list holds.
static void _drawMapNotices(FrameContext *ctx, const MapFrame *map) {
    char text[160];
    const MapLists *lists = map->lists;
    if (state.thingsRefused)
        snprintf(text, sizeof(text), "%u things of this world did not fit in this client and are not shown",
                 state.thingsRefused);
    else if (lists->hexesLeftOut || lists->placesLeftOut)
        snprintf(text, sizeof(text), "%u hexes and %u places in view are not shown: a map lists %u of each",
                 lists->hexesLeftOut, lists->placesLeftOut, MAP_LIST_MAX);
    else
        return;
    WidgetStyle look = {};
    look.textStyle = ctx->mediumStyle;
    look.padding = UIPadding{6, 6, 12, 12};
    Vector2 size = guiMeasureText(text, &look.textStyle);
    guiDrawScroll(text, Vector2{(ctx->screen.width - size.x) / 2 - 12, ctx->screen.height - size.y - 40},
                  &look);
}

void drawWorldScreen(FrameContext *ctx, Thing *world) {
    WorldView *v = &state.view;
    guiEnsureWindowTitle(_worldTitle(world, ctx->frameArena));
    MapFrame map = {};
    mapFrameBegin(&map, ctx, world);
    sessionTrack(&map);

    // A player without a character sees nothing of the world but the welcome scroll.
    if (v->inWorld && map.lists->ownCharacterCount == 0 && !map.gameMaster) {
        v->newCharacterScroll.open = 1;
        drawNewCharacterScroll(ctx->frameArena, &v->newCharacterScroll, ctx->screen, ctx->mainStyle,
                               ctx->mediumStyle, ctx->smallStyle, v, map.lists->placeCount, map.lists->places,
                               true, map.gameMaster);
        return;
    }
    // A character being moved is put down on the map or on a place of the Places panel.
    if (!thingRefsEq(v->movingCharacter, NULL_THING_REF)) v->placesPanel.open = 1;

    if (mapZoomBookkeeping(&map)) return;
    mapDraw(&map, ctx);
    _drawMapNotices(ctx, &map);
    mapInput(&map, ctx);
    mapToolsInput(&map, ctx);
    // The widgets drawn from here on say again whether they have the mouse.
    v->mouseOverUi = 0;
    mapPaintAndEdit(&map, ctx);

    if (drawWorldPanels(&map, ctx)) return;
    mapToolsEraseConfirm(&map, ctx);
    mapToolsExportPanel(&map, ctx);
    mapToolsKeys(&map, ctx);

    if (v->deepestLevel != 0) drawZoomPanel(&map, ctx);
}

#include <cstring>

#include "app/state.h"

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
    const char *title = _worldTitle(world, ctx->frameArena);
    guiEnsureWindowTitle(title);
    guiDrawText(title, Vector2{30, 80}, &ctx->mainStyle);
    WidgetStyle button = {};
    button.textStyle = ctx->mainStyle;
    if (guiButton(IntRect{(u32)ctx->corner.x, (u32)ctx->corner.y, 0, 0}, "Back", &button)) {
        screenChangeToListWorlds();
        return;
    }
}

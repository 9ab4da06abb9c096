/*
 * Names and types a new point of interest at the Adventure level, then creates it. The window is
 * set up on its first draw. Types appear only once the name has at least two bytes and its field
 * is no longer active. A type click sends a create command, records the place with the map tools,
 * ends adding and wipes the name.
 */
#include <cstring>

#include "app/map_tools.h"
#include "app/panels.h"
#include "protocol/protocol.h"

namespace {

const char POI_TYPE_TITLE[] = "Point of Interest Type:";

// The name is copied into pooled chunks for the command and released after sending and recording,
// so `place.name` is not valid afterwards.
void _sendPlace(MapFrame *map, u32 settlementType) {
    WorldView *v = &state.view;
    Thing place = {};
    place.state = settlementType;
    place.type = THING_TYPE_POINT_OF_INTEREST;
    place.parent = v->adventureHex;
    place.world = map->world->ref;
    place.owner = state.accountId;
    place.worldPos = v->pendingPoiPosition;
    place.name = allocStringChunkList(&state.chunkPool, v->newPoiName.text);
    sendCommandCreateThing(&place);
    mapToolsRecord(&NULL_THING, &place);
    releaseStringChunkList(&state.chunkPool, &place.name);
}

} // namespace

void drawPoiTypeWindow(MapFrame *map, FrameContext *ctx) {
    WorldView *v = &state.view;
    ScrollWindow *window = &v->poiTypeWindow;
    // A zero size means the window was never set up. The height is 13 rows of 32 pixels (416),
    // with a minimum of 12 rows (384).
    if (window->width == 0 && window->height == 0) {
        window->title = POI_TYPE_TITLE;
        window->width = 300;
        window->height = 13 * 32;
        window->x = (f32)ctx->screen.width / 4;
        window->y = 60;
        window->minWidth = 299;
        window->minHeight = 12 * 32;
        // The name buffer comes from the permanent arena once and is kept by every later setup.
        if (v->newPoiName.text.capacity == 0) {
            v->newPoiName.text = stringAlloc(&permanent_arena, NAME_FIELD_CAPACITY);
            v->newPoiName.active = 1;
        }
    }
    UIInteraction in = drawScrollWindow(window, ctx->screen, ctx->mainStyle);
    if (in.flags & UI_MOUSE_OVER) v->mouseOverUi = 1;
    UINode *node = in.node;

    f32 y = 40;
    UIInteraction label = guiText(node, "Name:", ctx->mainStyle, Vector2{5, y});
    f32 fieldX = (label.node ? label.node->rect.width : 0) + 10;
    TextEdit *name = &v->newPoiName;
    if (guiEditText(node, "Name", name, ctx->mainStyle, Vector2{fieldX, y}).clicked) name->active = 1;
    y += 32 + 1 + 1;
    // A one-letter name keeps the type list hidden.
    if (name->text.length <= 1) return;
    if (name->active) {
        guiText(node, "(TAB to accept)", ctx->mediumStyle, Vector2{75, y});
        return;
    }
    for (u32 t = 0; t < SETTLEMENT_TYPE_COUNT; t++) {
        UIInteraction type =
            guiLinkI(node, SETTLEMENT_TYPE_STRINGS[t], ctx->mediumStyle, Vector2{16, y}, (i32)t);
        // Each type row moves y by its own height plus 1.5 pixels.
        y += (type.node ? type.node->rect.height : 0) + 1.5f;
        if (!type.clicked) continue;
        _sendPlace(map, t);
        // Returning after the first clicked type makes one place per click. Zeroing the position
        // and wiping the name lets the next window start blank.
        v->addingPointOfInterest = 0;
        v->pendingPoiPosition = Vec2{0, 0};
        appWipeEdit(name);
        return;
    }
}

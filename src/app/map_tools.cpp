#include "app/map_tools.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/sheets.h"
#include "protocol/protocol.h"

namespace {

constexpr f32 ARROW_PAN_PIXELS = 12; // per frame while an arrow key is held
constexpr u64 NOTICE_FRAMES = 200;   // four seconds
constexpr u8 PREVIEW_ALPHA = 170;
constexpr u32 NESTING_MAX = 16; // parent chains longer than this (bad data) are not followed
constexpr Color ERASE_COLOR = {170, 20, 20, 255};
const char ERASE_TITLE[] = "Erase";
const u32 EXPORT_SCALES[] = {1, 2, 4};
const char *const EXPORT_LABELS[] = {"1x", "2x", "4x"};
constexpr f32 EXPORT_MAX_SIDE = 8192; // what every OpenGL driver makes a texture of
constexpr f32 EXPORT_MARGIN = 40;     // around the painted area, besides one hex, for the labels

const char SKIPPED_CHANGED[] = "Skipped: the %s was changed since by someone else";
const char SKIPPED_GONE[] = "Skipped: the %s is no longer there";
const char SKIPPED_TAKEN[] = "Skipped: that hex was painted since by someone else";

// Which fields a change is made of, and so what an overwrite by someone else is compared on. Not
// the parent: a thing erased with its parent comes back under the parent's new reference.
bool _sameContent(const Thing *a, const Thing *b) {
    if (a->state != b->state || a->roadShape != b->roadShape || a->riverShape != b->riverShape) return false;
    // A hex stays in its cell; the server's arithmetic may place it a hair apart.
    bool moved = a->worldPos.x != b->worldPos.x || a->worldPos.y != b->worldPos.y;
    if (a->type != THING_TYPE_HEX && moved) return false;
    Arena scratch = scratchGet();
    String an = stringChunkToString(&scratch, a->name), bn = stringChunkToString(&scratch, b->name);
    bool same = an.length == bn.length && memcmp(an.data, bn.data, an.length) == 0;
    scratchReturn(scratch);
    return same;
}

const char *_noun(const Thing *t) {
    return t->type == THING_TYPE_HEX ? "hex" : "place";
}

void _copyText(StringChunkList *list) {
    Arena scratch = scratchGet();
    String text = stringChunkToString(&scratch, *list);
    *list = text.length ? allocStringChunkList(&state.chunkPool, text) : StringChunkList{};
    scratchReturn(scratch);
}

// A copy of `t` that owns its texts.
Thing _own(const Thing *t) {
    Thing copy = *t;
    _copyText(&copy.name);
    _copyText(&copy.description);
    _copyText(&copy.notes);
    return copy;
}

void _wipeText(StringChunkList *list) {
    for (StringChunk *c = list->first; c; c = c->next)
        memset(c->bytes, 0, sizeof(c->bytes));
    if (list->first) releaseStringChunkList(&state.chunkPool, list);
}

void _release(MapChange *c) {
    for (Thing *t : {&c->before, &c->after}) {
        _wipeText(&t->name);
        _wipeText(&t->description);
        _wipeText(&t->notes);
    }
    *c = MapChange{};
}

void _push(MapChange *stack, u32 *count, MapChange change) {
    if (*count == MAP_UNDO_MAX) {
        _release(&stack[0]);
        memmove((void *)stack, (void *)(stack + 1), sizeof(MapChange) * (MAP_UNDO_MAX - 1));
        *count -= 1;
    }
    stack[(*count)++] = change;
}

void _notice(const char *format, const char *noun) {
    MapTools *t = &state.view.tools;
    snprintf(t->notice, sizeof(t->notice), format, noun);
    t->noticeUntil = state.frameNumber + NOTICE_FRAMES;
    printf("%s\n", t->notice);
}

// The thing a change is about as the replica holds it now: by its reference while it lives, else
// a hex by its spot and size and a place by its spot and name (a thing created again has a new
// reference, and so may its parent).
Thing *_locate(const Thing *t) {
    Thing *byRef = thingGet(state.things, t->ref);
    if (byRef->type == t->type && !thingRefsEq(t->ref, NULL_THING_REF)) return byRef;
    for (u32 i = thingTableNextOfType(state.things, t->type, 0); i;
         i = thingTableNextOfType(state.things, t->type, i)) {
        Thing *c = thingByIndex(state.things, i);
        if (!thingRefsEq(c->world, t->world)) continue;
        if (t->type == THING_TYPE_HEX) {
            // Within a quarter hex, as the map matches a hex to its cell.
            f32 reach = (f32)t->quantity * 0.25f;
            Vec2 d = vec2Subtract(c->worldPos, t->worldPos);
            if (c->quantity == t->quantity && std::fabs(d.x) <= reach && std::fabs(d.y) <= reach) return c;
        } else if (_sameContent(c, t)) {
            return c;
        }
    }
    return nullptr;
}

// A parent erased and brought back has a new reference: found through its own record.
ThingRef _parentNow(ThingRef parent) {
    if (thingGet(state.things, parent)->type != THING_TYPE_NULL) return parent;
    MapTools *t = &state.view.tools;
    for (MapChange *stack : {t->undo, t->redo}) {
        u32 count = stack == t->undo ? t->undoCount : t->redoCount;
        for (u32 i = 0; i < count; i++)
            for (const Thing *old : {&stack[i].before, &stack[i].after}) {
                if (old->type == THING_TYPE_NULL || !thingRefsEq(old->ref, parent)) continue;
                if (Thing *now = _locate(old)) return now->ref;
            }
    }
    return parent;
}

// Moves the thing from `from` to `to` with one command, if the replica still holds `from`.
bool _apply(const Thing *from, const Thing *to) {
    bool created = from->type == THING_TYPE_NULL;
    const Thing *known = created ? to : from;
    Thing *current = _locate(known);
    if (created) {
        if (current) {
            _notice(known->type == THING_TYPE_HEX ? SKIPPED_TAKEN : SKIPPED_CHANGED, _noun(known));
            return false;
        }
        Thing fresh = *to;
        fresh.ref = NULL_THING_REF;
        fresh.parent = _parentNow(to->parent);
        fresh.owner = state.accountId;
        sendCommandCreateThing(&fresh);
        return true;
    }
    if (!current) {
        _notice(SKIPPED_GONE, _noun(known));
        return false;
    }
    if (!_sameContent(current, from)) {
        _notice(SKIPPED_CHANGED, _noun(known));
        return false;
    }
    if (to->type == THING_TYPE_NULL) {
        sendCommandDeleteThing(current);
        return true;
    }
    Thing changed = *current;
    changed.state = to->state;
    changed.roadShape = to->roadShape;
    changed.riverShape = to->riverShape;
    changed.worldPos = to->worldPos;
    changed.parent = to->parent;
    changed.name = to->name;
    sendCommandUpdateThing(&changed);
    return true;
}

// Takes the newest change of one stack, sends it one way and keeps it on the other stack; a
// skipped change is dropped, since it can no longer be undone as it was.
bool _replay(MapChange *from, u32 *fromCount, MapChange *to, u32 *toCount, bool backwards) {
    if (*fromCount == 0) return false;
    MapChange change = from[--*fromCount];
    from[*fromCount] = MapChange{};
    bool sent = backwards ? _apply(&change.after, &change.before) : _apply(&change.before, &change.after);
    if (sent)
        _push(to, toCount, change);
    else
        _release(&change);
    return true;
}

bool _painted(const MapTools *t, Xyz at) {
    for (u32 i = 0; i < t->strokePaintedCount; i++) {
        Xyz p = t->strokePainted[i];
        if (p.x == at.x && p.y == at.y && p.z == at.z) return true;
    }
    return false;
}

// Paints an empty cell with the level's brush: one command, one change to undo.
void _brushCell(MapFrame *map, Xyz at) {
    MapTools *t = &state.view.tools;
    u32 level = mapShownLevel();
    if (_painted(t, at) || t->strokePaintedCount == MAP_STROKE_MAX) return;
    for (u32 i = 0; i < map->lists->hexCount; i++) {
        Xyz c = thingByIndex(state.things, map->lists->hexSlots[i])->hexCoord;
        if (c.x == at.x && c.y == at.y && c.z == at.z) return;
    }
    t->strokePainted[t->strokePaintedCount++] = at;
    Thing hex = mapNewHexAt(map, at);
    hex.state = t->brush[level];
    sendCommandCreateThing(&hex);
    mapToolsRecord(&NULL_THING, &hex);
}

bool _keyDown(i32 a, i32 b) {
    return platIsKeyDown(a) || platIsKeyDown(b);
}

// Steps from `t` up to `ancestor` through parents; 0 when it does not lie inside it.
u32 _depthUnder(const Thing *t, ThingRef ancestor) {
    ThingRef up = t->parent;
    for (u32 depth = 1; depth <= NESTING_MAX; depth++) {
        if (thingRefsEq(up, NULL_THING_REF)) return 0;
        if (thingRefsEq(up, ancestor)) return depth;
        up = thingGet(state.things, up)->parent;
    }
    return 0;
}

// What an erase takes: hexes and places, each with its depth under the erased thing.
template <class F> void _eachInside(ThingRef thing, F &&each) {
    for (ThingType type : {THING_TYPE_HEX, THING_TYPE_POINT_OF_INTEREST})
        for (u32 i = thingTableNextOfType(state.things, type, 0); i;
             i = thingTableNextOfType(state.things, type, i)) {
            Thing *t = thingByIndex(state.things, i);
            if (u32 depth = _depthUnder(t, thing)) each(t, depth);
        }
}

void _erase(ThingRef ref) {
    for (u32 depth = NESTING_MAX; depth >= 1; depth--)
        _eachInside(ref, [&](Thing *t, u32 d) {
            if (d != depth) return;
            sendCommandDeleteThing(t);
            mapToolsRecord(t, &NULL_THING);
        });
    Thing *target = thingGet(state.things, ref);
    sendCommandDeleteThing(target);
    mapToolsRecord(target, &NULL_THING);
}

// Where exports go: $XDG_PICTURES_DIR/Hexwarden, else ~/Pictures/Hexwarden.
std::filesystem::path _exportFolder() {
    const char *pictures = getenv("XDG_PICTURES_DIR");
    if (pictures && *pictures) return std::filesystem::path(pictures) / "Hexwarden";
    const char *home = getenv("HOME");
    return std::filesystem::path(home && *home ? home : ".") / "Pictures" / "Hexwarden";
}

// "<world>-<level>-<scale>x.png", the world's name kept to letters, digits and dashes; a number
// is added rather than an earlier export overwritten.
std::filesystem::path _exportPath(const MapFrame *map, u32 scale, Arena *arena) {
    String name = stringChunkToString(arena, map->world->name);
    std::string stem;
    for (u32 i = 0; i < name.length && stem.size() < 64; i++) {
        u8 c = name.data[i];
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        stem += plain ? (char)c : '_';
    }
    if (stem.empty()) stem = "map";
    stem += std::string("-") + MAP_LEVEL_STRINGS[mapShownLevel()] + "-" + std::to_string(scale) + "x";
    std::filesystem::path folder = _exportFolder();
    std::filesystem::path path = folder / (stem + ".png");
    std::error_code error;
    for (u32 n = 2; std::filesystem::exists(path, error) && n < 1000; n++)
        path = folder / (stem + "-" + std::to_string(n) + ".png");
    return path;
}

struct Bounds {
    f32 left, top, right, bottom;
};

void _include(Bounds *b, f32 x, f32 y, f32 reach) {
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    if (x - reach < b->left) b->left = x - reach;
    if (y - reach < b->top) b->top = y - reach;
    if (x + reach > b->right) b->right = x + reach;
    if (y + reach > b->bottom) b->bottom = y + reach;
}

// The painted area around the map centre, in the picture's pixels: every hex of the level, the
// outline of the hex looked into and the places' marks.
Bounds _paintedArea(const u32 *hexSlots, u32 hexCount, const HexMapParams &p) {
    f32 radius = p.hexLayout.radius, height = (f32)(SQRT3 * radius);
    f32 ppy = height / (f32)(p.hexWorldSize ? p.hexWorldSize : 1);
    Bounds b = {-radius, -radius, radius, radius};
    if (p.drawParentHex) {
        f32 parentR = (f32)((height - p.hexLayout.gap / 2) * p.childrenAcross / SQRT3);
        _include(&b, 0, 0, parentR);
    }
    Vec2 centre = p.centreWorld;
    for (u32 i = 0; i < hexCount; i++) {
        Vec2 at = thingByIndex(state.things, hexSlots[i])->worldPos;
        _include(&b, (at.x - centre.x) * ppy, (centre.y - at.y) * ppy, radius);
    }
    for (u32 i = 0; i < p.markCount; i++)
        _include(&b, p.marks[i].offset.x * ppy, -p.marks[i].offset.y * ppy, radius);
    return b;
}

} // namespace

void mapToolsNotice(const char *text) {
    _notice("%s", text);
}

bool mapToolsExport(MapFrame *map, FrameContext *ctx, u32 scale) {
    MapTools *t = &state.view.tools;
    HexMapParams p = mapLevelParams(map, ctx);
    p.hexLayout.radius *= (f32)scale;
    p.hexLayout.gap *= (f32)scale;
    p.textStyle.fontSize *= (f32)scale;
    p.textStyle.spacing *= (f32)scale;
    p.hoverDisabled = 1;
    // Every hex and place of the level, not the lists a frame draws: those hold what is near the
    // window, and a big level holds far more.
    u32 *hexSlots = arenaPushArray(ctx->frameArena, u32, THING_TABLE_SLOTS);
    u32 hexCount = 0;
    MapMark *marks = p.markCount ? arenaPushArray(ctx->frameArena, MapMark, THING_TABLE_SLOTS) : nullptr;
    u32 markCount = 0;
    ThingTable *things = state.things;
    for (u32 i = thingTableNextOfType(things, THING_TYPE_HEX, 0); i;
         i = thingTableNextOfType(things, THING_TYPE_HEX, i)) {
        const Thing *h = thingByIndex(things, i);
        if (thingRefsEq(h->world, map->world->ref) && h->quantity == p.hexWorldSize) hexSlots[hexCount++] = i;
    }
    for (u32 i = marks ? thingTableNextOfType(things, THING_TYPE_POINT_OF_INTEREST, 0) : 0; i;
         i = thingTableNextOfType(things, THING_TYPE_POINT_OF_INTEREST, i)) {
        const Thing *place = thingByIndex(things, i);
        if (thingRefsEq(place->world, map->world->ref))
            marks[markCount++] = MapMark{place->ref, vec2Subtract(place->worldPos, p.centreWorld)};
    }
    if (marks) {
        p.marks = marks;
        p.markCount = markCount;
    }
    p.maxThings = hexCount ? hexCount : 1;
    Bounds area = _paintedArea(hexSlots, hexCount, p);
    f32 margin = p.hexLayout.radius + EXPORT_MARGIN * (f32)scale;
    f32 width = std::ceil(area.right - area.left + 2 * margin),
        height = std::ceil(area.bottom - area.top + 2 * margin);
    if (!(width <= EXPORT_MAX_SIDE) || !(height <= EXPORT_MAX_SIDE)) {
        _notice("Not exported: the map is too large at %s", scale == 4 ? "4x" : scale == 2 ? "2x" : "1x");
        return false;
    }
    // The map centre lies where the painted area starts, a margin in.
    p.panOffset = Vec2{margin - area.left - width / 2, margin - area.top - height / 2};
    std::filesystem::path path = _exportPath(map, scale, ctx->frameArena);
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    bool written = false;
    if (platBeginOffscreen((i32)width, (i32)height)) {
        platClearBackground(PARCHMENT_COLOR);
        IntRect rect = {0, 0, (u32)height, (u32)width};
        drawHexMap(ctx->frameArena, rect, hexSlots, hexCount, &p);
        written = platEndOffscreen(path.c_str());
    }
    if (!written) {
        _notice("Not exported: %s could not be written", path.c_str());
        return false;
    }
    snprintf(t->notice, sizeof(t->notice), "Exported %s to %s", path.filename().c_str(),
             path.parent_path().c_str());
    t->noticeUntil = state.frameNumber + NOTICE_FRAMES * 3;
    printf("exported map to %s (%.0fx%.0f, centre %.1f,%.1f, hex radius %.1f)\n", path.c_str(), width, height,
           margin - area.left, margin - area.top, p.hexLayout.radius);
    return true;
}

void mapToolsExportPanel(MapFrame *map, FrameContext *ctx) {
    WorldView *v = &state.view;
    IntRect panel = {(u32)(ctx->screen.width > 150 ? ctx->screen.width - 150 : 0), 187, 36, 140};
    mapPanelDraw(&panel);
    bool wasOver = v->mouseOverUi;
    if (guiPointInRect(ctx->mouse, &panel)) v->mouseOverUi = 1;
    TextStyle small = ctx->smallStyle;
    f32 x = (f32)panel.x, y = (f32)panel.y + 8;
    guiDrawText("Export", Vector2{x + 8, y}, &small);
    // Fixed places, whatever the font: the scales are found where they always are.
    for (u32 i = 0; i < ARRAY_COUNT(EXPORT_SCALES); i++) {
        u32 scale = EXPORT_SCALES[i];
        IntRect button = {(u32)x + 66 + 24 * i, panel.y + 4, 28, 24};
        bool over = guiPointInRect(ctx->mouse, &button);
        TextStyle shown = small;
        if (over) shown.color = DEFAULT_BLUE;
        guiDrawText(EXPORT_LABELS[i], Vector2{(f32)button.x + 2, y}, &shown);
        if (over && guiIsMouseLeftReleased() && !wasOver && !v->zooming) mapToolsExport(map, ctx, scale);
    }
}

EraseCount mapToolsInside(ThingRef thing) {
    EraseCount count = {};
    _eachInside(thing, [&](Thing *t, u32) { (t->type == THING_TYPE_HEX ? count.hexes : count.places) += 1; });
    return count;
}

void mapToolsAskErase(ThingRef thing) {
    MapTools *t = &state.view.tools;
    t->eraseTarget = thing;
    t->eraseWindow.open = 1;
}

void mapToolsEraseCross(MapFrame *map, FrameContext *ctx) {
    (void)ctx;
    WorldView *v = &state.view;
    const Thing *hex = thingGet(state.things, map->result.focusThing);
    if (!map->gameMaster || hex->type != THING_TYPE_HEX) return;
    HexLayout layout = {HEX_PIXEL_SIZE, HEX_GAP, {}};
    Xyz at = hex->hexCoord;
    Vector2 centre = guiHexAxialToPoint(Vector2{map->result.centre.x, map->result.centre.y}, &at, &layout);
    WidgetStyle look = {};
    look.color = ERASE_COLOR;
    UIInteraction cross = guiDrawXSpot(Vector2{centre.x + 55, centre.y - 50}, &look);
    if (cross.hovered) v->mouseOverUi = 1;
    if (!cross.clicked) return;
    mapToolsAskErase(hex->ref);
    v->editMode = 0;
}

void mapToolsEraseConfirm(MapFrame *map, FrameContext *ctx) {
    WorldView *v = &state.view;
    MapTools *t = &v->tools;
    if (!t->eraseWindow.open) return;
    const Thing *target = thingGet(state.things, t->eraseTarget);
    if (!map->gameMaster || target->type == THING_TYPE_NULL) {
        t->eraseWindow.open = 0;
        return;
    }
    ScrollWindowInit init = {};
    init.mouseOverFlag = &v->mouseOverUi;
    init.title = ERASE_TITLE;
    init.width = 560;
    init.height = 5 * 32;
    init.x = (f32)ctx->screen.width / 2 - 280;
    init.y = (f32)ctx->screen.height / 3;
    init.minWidth = 300;
    UINode *node = initAndDrawScrollWindow(&t->eraseWindow, &init, ctx->screen, ctx->mainStyle).node;
    if (!node) return;
    EraseCount inside = mapToolsInside(target->ref);
    // The node keeps the text's pointer until the frame is drawn.
    const char *text = sheetText(ctx, "%u hex%s and %u place%s lie inside it.", inside.hexes,
                                 inside.hexes == 1 ? "" : "es", inside.places, inside.places == 1 ? "" : "s");
    guiText(node, target->type == THING_TYPE_HEX ? "Erase this hex?" : "Erase this place?", ctx->mediumStyle,
            Vector2{10, 40});
    guiText(node, text, ctx->mediumStyle, Vector2{10, 66});
    if (guiTxtBtn(node, "Erase it", ctx->mediumStyle, Vector2{40, node->rect.height - 50}).clicked) {
        _erase(target->ref);
        t->eraseWindow.open = 0;
    } else if (guiTxtBtn(node, "Keep", ctx->mediumStyle,
                         Vector2{node->rect.width - 110, node->rect.height - 50})
                   .clicked) {
        t->eraseWindow.open = 0;
    }
}

void mapToolsRecord(const Thing *before, const Thing *after) {
    const Thing *world = thingGet(state.things, state.currentWorld);
    if (!thingRefsEq(world->owner, state.accountId)) return;
    MapTools *t = &state.view.tools;
    while (t->redoCount > 0)
        _release(&t->redo[--t->redoCount]);
    _push(t->undo, &t->undoCount, MapChange{_own(before), _own(after)});
}

void mapToolsBrushChosen(u32 level, u32 value) {
    MapTools *t = &state.view.tools;
    if (level > MAP_LEVEL_ADVENTURE) return;
    t->brushSet[level] = 1;
    t->brush[level] = value;
}

void mapToolsParams(const MapFrame *map, HexMapParams *params) {
    MapTools *t = &state.view.tools;
    u32 level = mapShownLevel();
    params->panOffset = vec2Add(params->panOffset, t->pan[level]);
    if (map->gameMaster && t->brushSet[level]) {
        Color fill = mapHexColour(level, t->brush[level], Color{0, 0, 0, 0});
        // Features without a colour of their own still show where the brush would land.
        if (fill.a == 0) fill = LIGHT_PARCHMENT_COLOR;
        fill.a = PREVIEW_ALPHA;
        params->previewFill = fill;
    }
}

void mapToolsInput(MapFrame *map, FrameContext *ctx) {
    WorldView *v = &state.view;
    MapTools *t = &v->tools;
    u32 level = mapShownLevel();
    bool panButton = platIsMouseButtonDown(MOUSE_BUTTON_RIGHT) || platIsMouseButtonDown(MOUSE_BUTTON_MIDDLE);
    if (panButton && !v->zooming && (t->panning || !v->mouseOverUi)) {
        if (t->panning)
            t->pan[level] =
                vec2Add(t->pan[level], Vec2{ctx->mouse.x - t->panFrom.x, ctx->mouse.y - t->panFrom.y});
        t->panning = 1;
        t->panFrom = ctx->mouse;
    } else {
        t->panning = 0;
    }

    const HexMapResult &r = map->result;
    bool down = platIsMouseButtonDown(MOUSE_BUTTON_LEFT);
    if (!down) {
        // A stroke that painted ends without the click opening the picker of the last hex.
        if (t->stroking && t->strokeMoved) {
            v->paintMode = 0;
            v->editMode = 0;
        }
        t->stroking = 0;
        return;
    }
    if (!map->gameMaster || v->zooming || v->addingPointOfInterest || !t->brushSet[level]) return;
    if (platIsMouseButtonPressed(MOUSE_BUTTON_LEFT)) {
        t->stroking = r.hovering && !v->mouseOverUi && thingRefsEq(r.hoveredThing, NULL_THING_REF);
        t->strokeMoved = 0;
        t->strokeStart = r.hoveredHex;
        t->strokePaintedCount = 0;
        return;
    }
    if (!t->stroking || !r.hovering) return;
    Xyz at = r.hoveredHex, s = t->strokeStart;
    if (!t->strokeMoved && at.x == s.x && at.y == s.y && at.z == s.z) return;
    if (!t->strokeMoved) _brushCell(map, s);
    t->strokeMoved = 1;
    _brushCell(map, at);
}

void mapToolsKeys(MapFrame *map, FrameContext *ctx) {
    WorldView *v = &state.view;
    MapTools *t = &v->tools;
    // A text field that read the frame's keys had them for itself.
    if (_gui_state.keyEventCursor == 0 && !v->zooming) {
        u32 level = mapShownLevel();
        Vec2 step = {};
        if (platIsKeyDown(KEY_LEFT)) step.x += ARROW_PAN_PIXELS;
        if (platIsKeyDown(KEY_RIGHT)) step.x -= ARROW_PAN_PIXELS;
        if (platIsKeyDown(KEY_UP)) step.y += ARROW_PAN_PIXELS;
        if (platIsKeyDown(KEY_DOWN)) step.y -= ARROW_PAN_PIXELS;
        t->pan[level] = vec2Add(t->pan[level], step);
        if (map->gameMaster && _keyDown(KEY_LEFT_CONTROL, KEY_RIGHT_CONTROL) && platIsKeyPressed(KEY_Z)) {
            if (_keyDown(KEY_LEFT_SHIFT, KEY_RIGHT_SHIFT))
                mapToolsRedo();
            else
                mapToolsUndo();
        }
    }
    if (state.frameNumber < t->noticeUntil) {
        Vector2 size = guiMeasureText(t->notice, &ctx->alertStyle);
        guiDrawText(t->notice, Vector2{((f32)ctx->screen.width - size.x) / 2, 96}, &ctx->alertStyle);
    }
}

bool mapToolsUndo() {
    MapTools *t = &state.view.tools;
    return _replay(t->undo, &t->undoCount, t->redo, &t->redoCount, true);
}

bool mapToolsRedo() {
    MapTools *t = &state.view.tools;
    return _replay(t->redo, &t->redoCount, t->undo, &t->undoCount, false);
}

void mapToolsForget() {
    MapTools *t = &state.view.tools;
    while (t->undoCount > 0)
        _release(&t->undo[--t->undoCount]);
    while (t->redoCount > 0)
        _release(&t->redo[--t->redoCount]);
}

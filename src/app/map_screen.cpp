#include "app/map_screen.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/map_tools.h"
#include "app/sessions.h"
#include "map/line_shapes.h"
#include "map/pickers.h"
#include "protocol/protocol.h"

namespace {

constexpr Color NO_COLOR = {0, 0, 0, 0};
constexpr u32 MOVE_TEXT_CAPACITY = 512;
constexpr u32 MOVE_NAME_MAX = 503;
const char MOVED_TO[] = "travelled to ";
const char NO_MOVE_SPEED[] = "Set a Move Speed to travel";
constexpr u64 NO_MOVE_SPEED_FRAMES = 150; // how long the reminder stays: three seconds
// What the map's hover hints are measured with, set by each frame's map drawing (the hint's text
// function has no other way to learn it); the scroll's padding stays inside the screen's margin.
struct HintLook {
    TextStyle style;
    f32 width;
};
HintLook hint_look = {{}, 1e9f};
constexpr f32 HINT_MARGIN = 64;

// The colour of a hex from its value, by the level at which it is one of the map's hexes: a
// campaign hex shows its climate, a domain hex its habitation, an adventure hex its flora.
struct HexColours {
    const Rgba *colours;
    u32 count;
    u32 (*index)(u32 value); // null: the value itself
};

const HexColours HEX_COLOURS[MAP_LEVEL_COUNT] = {
    {CLIMATE_COLORS, CLIMATE_COUNT, nullptr},
    {INHABITATION_COLORS, HABITATION_COUNT, nullptr},
    {FLORA_COLORS, FLORA_COUNT, floraFromTerrain},
    {nullptr, 0, nullptr},
    {nullptr, 0, nullptr},
};

// What each level shows besides its hexes.
struct LevelLook {
    u8 drawParent; // the outline of the hex looked into, and confinement to it
    u8 showTerrain;
    u8 showDetail;
    u8 showMarks;
};

const LevelLook LEVEL_LOOKS[MAP_LEVEL_ADVENTURE + 1] = {
    {0, 0, 0, 0},
    {1, 0, 0, 0},
    {1, 1, 0, 1},
    {1, 0, 1, 1},
};

u32 _shownLevel() {
    return mapShownLevel();
}

bool _isNull(ThingRef ref) {
    return thingRefsEq(ref, NULL_THING_REF);
}

Xyz *_selectionAt(u32 level) {
    WorldView *v = &state.view;
    Xyz *sels[] = {&v->worldSel, &v->campaignSel, &v->domainSel, &v->adventureSel};
    return level < ARRAY_COUNT(sels) ? sels[level] : &v->adventureSel;
}

// The hex entered at a level (the hex looked into there); null for the World level.
ThingRef *_enteredAt(u32 level) {
    WorldView *v = &state.view;
    ThingRef *hexes[] = {nullptr, &v->campaignHex, &v->domainHex, &v->adventureHex};
    return level < ARRAY_COUNT(hexes) ? hexes[level] : nullptr;
}

Color _hexColour(u32 level, u32 value, Color fallback) {
    const HexColours &c = HEX_COLOURS[level < MAP_LEVEL_COUNT ? level : MAP_LEVEL_DETAIL];
    if (!c.colours) return fallback;
    return mapTableColor(c.colours, c.count, c.index ? c.index(value) : value, fallback);
}

u32 _floraIndexOfHex(const void *things, ThingRef hex) {
    return chooseHexColorByTerrainRef((const ThingTable *)things, hex);
}

f32 _childrenAcross(WorldScales scales, u32 level) {
    switch (level) {
    case MAP_LEVEL_CAMPAIGN:
        return scales.domainPerCampaign;
    case MAP_LEVEL_DOMAIN:
        return scales.adventurePerDomain;
    case MAP_LEVEL_ADVENTURE:
        return scales.detailPerAdventure;
    default:
        return 0;
    }
}

void _startZoomIn(ThingRef hex, u32 level) {
    WorldView *v = &state.view;
    state.animationStartFrame = state.frameNumber;
    v->zoomTargetHex = hex;
    v->zooming = 1;
    v->zoomTargetLevel = level;
}

Vector2 _toVector2(Vec2 v) {
    return Vector2{v.x, v.y};
}

// Pixel centre of a coordinate of the map's grid.
Vector2 _hexPixel(Vec2 mapCentre, Xyz coord) {
    HexLayout layout = {HEX_PIXEL_SIZE, HEX_GAP, {}};
    return guiHexAxialToPoint(_toVector2(mapCentre), &coord, &layout);
}

// A new hex at the selected coordinate of the level shown.
Thing _newHex(const MapFrame *map) {
    return mapNewHexAt(map, *_selectionAt(_shownLevel()));
}

// The road and river picker and the detail-feature picker of the Adventure level.
struct AdventureChoice {
    u32 shape;
    u32 lineKind; // the kind the shape is for
    u32 feature;
};

AdventureChoice _drawAdventurePickers(FrameContext *ctx, u32 currentFeature) {
    WorldView *v = &state.view;
    AdventureChoice choice = {};
    choice.shape = drawRoadAndRiverPicker(&v->lineKind, &v->mouseOverUi, ctx->mainStyle);
    choice.lineKind = v->lineKind;
    choice.feature =
        drawDetailFeaturePicker(Vec2{260, 72}, currentFeature, ctx->mediumStyle, &v->mouseOverUi);
    return choice;
}

void _applyShape(Thing *hex, const AdventureChoice &choice) {
    if (choice.lineKind == LINE_KIND_ROAD)
        hex->roadShape = choice.shape;
    else
        hex->riverShape = choice.shape;
}

void _paint(MapFrame *map, FrameContext *ctx) {
    WorldView *v = &state.view;
    u32 level = _shownLevel();
    Thing hex = _newHex(map);
    bool chosen = false;
    switch (level) {
    case MAP_LEVEL_WORLD:
        hex.state = drawClimatePicker(Vec2{16, 80}, 0, ctx->mainStyle, &v->mouseOverUi);
        chosen = hex.state != 0;
        break;
    case MAP_LEVEL_CAMPAIGN: {
        Vec2 position =
            habitationPickerAboveHex(_hexPixel(map->result.centre, v->campaignSel), ctx->mainStyle);
        hex.state = drawHabitationPicker(position, 0, ctx->mainStyle, &v->mouseOverUi);
        chosen = hex.state != 0;
        break;
    }
    case MAP_LEVEL_DOMAIN:
        if (v->pendingElevation == 0) {
            v->pendingElevation =
                drawElevationPicker(Vec2{16, 80}, 0, ctx->mainStyle, false, &v->mouseOverUi);
            break;
        }
        if (u32 flora =
                drawFloraPicker(Vec2{16, 80}, v->pendingElevation, 0, ctx->mainStyle, &v->mouseOverUi)) {
            hex.state = terrainFromElevationAndFlora(v->pendingElevation, flora);
            v->pendingElevation = 0;
            chosen = true;
        }
        break;
    default: {
        AdventureChoice choice = _drawAdventurePickers(ctx, 0);
        if (choice.shape != 0) {
            _applyShape(&hex, choice);
            chosen = true;
        }
        if (choice.feature != 0) {
            hex.state = choice.feature;
            v->editMode = 0;
            chosen = true;
        }
        if (chosen) v->lineKind = LINE_KIND_NONE;
        break;
    }
    }
    if (!chosen) return;
    sendCommandCreateThing(&hex);
    mapToolsRecord(&NULL_THING, &hex);
    if (hex.state != 0) mapToolsBrushChosen(level, hex.state);
    v->paintMode = 0;
}

// The name typed for `hex`: aimed at another hex, it starts empty.
String *_nameInput(ThingRef hex) {
    WorldView *v = &state.view;
    String *input = &v->hexNameInput;
    if (!input->data) *input = stringAlloc(&permanent_arena, NAME_FIELD_CAPACITY);
    if (!thingRefsEq(v->hexNameHex, hex)) {
        appWipeString(input);
        v->hexNameHex = hex;
    }
    return input;
}

// The edited hex is a copy: the replica changes only when the server's upsert arrives.
void _edit(MapFrame *map, FrameContext *ctx) {
    WorldView *v = &state.view;
    const Thing *focus = thingGet(state.things, map->result.focusThing);
    if (focus->type != THING_TYPE_HEX) return;
    Thing hex = *focus;
    u32 level = _shownLevel();
    if (level == MAP_LEVEL_ADVENTURE) {
        AdventureChoice choice = _drawAdventurePickers(ctx, focus->state);
        if (choice.shape == 0 && choice.feature == 0) return;
        if (choice.shape != 0) _applyShape(&hex, choice);
        if (choice.feature != 0) hex.state = choice.feature;
        sendCommandUpdateThing(&hex);
        mapToolsRecord(focus, &hex);
        v->lineKind = LINE_KIND_NONE;
        v->paintMode = 0;
        v->editMode = 0;
        return;
    }
    if (level != MAP_LEVEL_CAMPAIGN) return;
    String *input = _nameInput(focus->ref);
    char *shown = (char *)arenaAlloc(ctx->frameArena, (u64)input->length + 16);
    snprintf(shown, (size_t)input->length + 16, "Name: %.*s_", (int)input->length, (const char *)input->data);
    Vector2 size = guiMeasureText(shown, &ctx->inputStyleFocused.textStyle);
    Vec2 at = mapAboveHex(_hexPixel(map->result.centre, v->campaignSel), size);
    WidgetStyle look = ctx->inputStyleFocused;
    UIInteraction field = guiSimpleText(Vector2{at.x, at.y}, "Name", input, &look);
    if (field.cancelled) {
        v->editMode = 0;
        return;
    }
    if (!(field.accepted || field.submitted) || input->length == 0) return;
    hex.name = allocStringChunkList(&state.chunkPool, String{input->length, input->length, input->data});
    sendCommandUpdateThing(&hex);
    mapToolsRecord(focus, &hex);
    releaseStringChunkList(&state.chunkPool, &hex.name);
    v->paintMode = 0;
    v->editMode = 0;
    appWipeString(input);
}

// " (1 day 4 h)": how long a journey took, in whole days and hours, or minutes when shorter.
void _travelTimeText(char *out, u32 capacity, u64 travel) {
    const u64 minute = 60 * MICROSECONDS_PER_SECOND;
    u64 minutes = travel / minute + (travel % minute >= minute / 2 ? 1 : 0);
    u64 hours = (minutes + 30) / 60, days = hours / 24;
    hours %= 24;
    if (days == 0 && hours == 0)
        snprintf(out, capacity, " (%llu min)", (unsigned long long)minutes);
    else if (days == 0)
        snprintf(out, capacity, " (%llu h)", (unsigned long long)hours);
    else if (hours == 0)
        snprintf(out, capacity, " (%llu day%s)", (unsigned long long)days, days == 1 ? "" : "s");
    else
        snprintf(out, capacity, " (%llu day%s %llu h)", (unsigned long long)days, days == 1 ? "" : "s",
                 (unsigned long long)hours);
}

// The party pin dropped: a "travelled" event from the latest event to the drop point.
void _moveParty(MapFrame *map, FrameContext *ctx, Vec2 drop) {
    WorldView *v = &state.view;
    MapLists *lists = map->lists;
    char *text = (char *)arenaAllocZero(ctx->frameArena, MOVE_TEXT_CAPACITY);
    u32 length = (u32)strlen(MOVED_TO);
    memcpy(text, MOVED_TO, length + 1);

    const Thing *destination = nullptr;
    for (u32 i = 0; i < lists->placeCount; i++) {
        if (!isSnappedTo(drop, lists->places[i]->worldPos, map->world->scales.detailHexSize)) continue;
        destination = lists->places[i];
        drop = destination->worldPos;
        // A name longer than the buffer (bad data) is cut rather than trusted to fit.
        String name = stringChunkToString(ctx->frameArena, destination->name);
        u32 n = name.length < MOVE_NAME_MAX ? name.length : utf8WholePrefix(name.data, MOVE_NAME_MAX);
        memcpy(text + length, name.data, n);
        break;
    }
    if (!destination) {
        prettyPos(text + length, (i32)(MOVE_TEXT_CAPACITY - length), drop);
        // The smallest hex holding the drop; the world itself has no size and holds every hex.
        destination = map->centre;
        u32 size = destination->type == THING_TYPE_HEX ? destination->quantity : UINT32_MAX;
        for (u32 i = 0; i < lists->hexCount; i++) {
            const Thing *hex = thingByIndex(state.things, lists->hexSlots[i]);
            if (!isWorldPointInHex(drop, hex) || hex->quantity > size) continue;
            destination = hex;
            size = hex->quantity;
        }
    }

    const SessionEventEntry *latest = nullptr;
    for (const SessionEventEntry &e : v->sessionEvents)
        if (e.time > 0 && (!latest || e.time > latest->time)) latest = &e;
    // The first leg starts where and when the session started.
    u64 startTime = latest ? latest->time : v->sessionStartedAt;
    Vec2 startPos = latest ? latest->position : v->sessionStartPos;
    f64 dx = (f64)drop.x - startPos.x, dy = (f64)drop.y - startPos.y;
    f32 days = (f32)(std::sqrt(dx * dx + dy * dy) / ((f64)v->moveSpeed * 3 * YARDS_PER_MILE));
    f32 micro = days * 24 * 60 * 60 * 1000000.0f;
    // A position that is not finite (bad data) must not become an undefined conversion.
    u64 travel = std::isfinite(micro) && micro > 0 ? (micro < 1.8e19f ? (u64)micro : UINT64_MAX) : 0;
    length = (u32)strlen(text);
    _travelTimeText(text + length, MOVE_TEXT_CAPACITY - length, travel);

    Thing event = {};
    event.state = SESSION_EVENT_TYPE_TRAVELLED;
    event.type = THING_TYPE_SESSION_EVENT;
    event.parent = v->currentSession;
    event.world = map->world->ref;
    event.owner = state.accountId;
    event.place = destination->ref;
    event.time = startTime + travel;
    event.startedAt = event.time; // the first time, which the time editor can bring back
    event.worldPos = drop;
    event.description = allocStringChunkList(&state.chunkPool, stringFromCString(text));
    sendCommandCreateThing(&event);
    releaseStringChunkList(&state.chunkPool, &event.description);
}

// The part of the level the window can show: the world point at its centre and how far from it a
// hex or a place can still reach into the window.
struct ViewDisc {
    Vec2 centre;
    f64 radius;
};

// The slots of the world's things of `type` that `wanted` takes, in slot order: all of them when
// they fit a list, else the MAP_LIST_MAX nearest the view's centre, so that what the window shows is
// listed wherever the map was moved to. A level of a big world has far more hexes than a list, and
// table order would fill the list with hexes anywhere in the world and leave the ones in view empty.
// `*cut`: every thing nearer the centre than this is listed (infinite when all are); `*leftOut`: how
// many left out lie within the view all the same.
template <class Wanted>
u32 _nearestOfType(Arena *arena, ThingType type, ThingRef world, Wanted wanted, ViewDisc view, u32 *out,
                   f64 *cut, u32 *leftOut) {
    ThingTable *things = state.things;
    u32 *found = arenaPushArray(arena, u32, THING_TABLE_SLOTS);
    u32 count = 0;
    for (u32 i = thingTableNextOfType(things, type, 0); i; i = thingTableNextOfType(things, type, i)) {
        const Thing *t = thingByIndex(things, i);
        if (thingRefsEq(t->world, world) && wanted(t)) found[count++] = i;
    }
    *leftOut = 0;
    *cut = INFINITY;
    if (count > MAP_LIST_MAX) {
        // Each distance once, beside its slot: the selection compares every one several times.
        struct Near {
            f64 distance; // squared
            u32 slot;
        };
        Near *near = arenaPushArray(arena, Near, count);
        for (u32 i = 0; i < count; i++) {
            Vec2 d = vec2Subtract(thingByIndex(things, found[i])->worldPos, view.centre);
            near[i] = Near{(f64)d.x * d.x + (f64)d.y * d.y, found[i]};
        }
        std::nth_element(near, near + MAP_LIST_MAX, near + count,
                         [](const Near &a, const Near &b) { return a.distance < b.distance; });
        for (u32 i = 0; i < MAP_LIST_MAX; i++)
            found[i] = near[i].slot;
        std::sort(found, found + MAP_LIST_MAX);
        // The nearest left out bounds what is listed for certain.
        *cut = std::sqrt(near[MAP_LIST_MAX].distance);
        for (u32 i = MAP_LIST_MAX; i < count; i++)
            if (near[i].distance <= view.radius * view.radius) (*leftOut)++;
        count = MAP_LIST_MAX;
    }
    memcpy(out, found, count * sizeof(u32));
    return count;
}

// One type's pick, kept while what it was made from stays: the table (any add or drop anywhere in
// it), the world and the level's hex size, and while the view stays where the pick lists all there
// is. A big world's pick reads every thing of the type; made every frame it was most of a frame.
struct NearestPick {
    const ThingTable *table;
    u64 changes;
    ThingRef world;
    u32 scale;
    ViewDisc view; // made for
    f64 cut;
    u32 count;
    u32 leftOut;
    u32 slots[MAP_LIST_MAX];
};

NearestPick nearest_hexes = {}, nearest_places = {};

template <class Wanted>
u32 _nearestOfTypeKept(NearestPick *pick, Arena *arena, ThingType type, ThingRef world, u32 scale,
                       Wanted wanted, ViewDisc view, u32 *out, u32 *leftOut) {
    const ThingTable *things = state.things;
    bool same = pick->table == things && pick->changes == things->changes &&
                thingRefsEq(pick->world, world) && pick->scale == scale;
    Vec2 d = vec2Subtract(view.centre, pick->view.centre);
    f64 moved = std::sqrt((f64)d.x * d.x + (f64)d.y * d.y);
    // Within the disc the pick lists whole, the view holds nothing it left out.
    bool inside = moved + view.radius < pick->cut;
    bool unmoved = moved == 0 && view.radius == pick->view.radius;
    if (!same || !(inside || unmoved)) {
        *pick = NearestPick{things, things->changes, world, scale, view, INFINITY, 0, 0, {}};
        pick->count =
            _nearestOfType(arena, type, world, wanted, view, pick->slots, &pick->cut, &pick->leftOut);
        inside = false;
    }
    memcpy(out, pick->slots, pick->count * sizeof(u32));
    *leftOut = inside ? 0 : pick->leftOut;
    return pick->count;
}

// Where the window looks on the shown level: the hex zoomed into, moved by the level's pan.
ViewDisc _viewDisc(const FrameContext *ctx, Vec2 entered, u32 level, u32 scale) {
    f64 size = scale ? (f64)scale : 1;
    f64 pixelsPerYard = (SQRT3 * HEX_PIXEL_SIZE - HEX_GAP) / size;
    Vec2 pan = state.view.tools.pan[level <= MAP_LEVEL_ADVENTURE ? level : MAP_LEVEL_ADVENTURE];
    f64 halfDiagonal = 0.5 * std::hypot((f64)ctx->screen.width, (f64)ctx->screen.height);
    Vec2 centre = {(f32)(entered.x - pan.x / pixelsPerYard), (f32)(entered.y + pan.y / pixelsPerYard)};
    // A hex whose centre lies a little outside still shows its edge.
    return ViewDisc{centre, halfDiagonal / pixelsPerYard + 2 * size};
}

} // namespace

void mapFrameBegin(MapFrame *map, FrameContext *ctx, Thing *world) {
    WorldView *v = &state.view;
    map->world = world;
    map->gameMaster = thingRefsEq(world->owner, state.accountId);
    u32 level = _shownLevel();
    ThingRef *entered = _enteredAt(level);
    map->centre = entered ? thingGet(state.things, *entered) : world;
    map->result = HexMapResult{};

    MapLists *lists = arenaPushArrayZero(ctx->frameArena, MapLists, 1);
    map->lists = lists;
    u32 scale = scaleFromWorldScalesAtLevel(world->scales, level);
    Vec2 centre = map->centre->worldPos;
    ThingTable *things = state.things;
    auto hexOfLevel = [&](const Thing *t) { return t->quantity == scale; };
    ViewDisc view = _viewDisc(ctx, centre, level, scale);
    lists->hexCount = _nearestOfTypeKept(&nearest_hexes, ctx->frameArena, THING_TYPE_HEX, world->ref, scale,
                                         hexOfLevel, view, lists->hexSlots, &lists->hexesLeftOut);
    u32 *placeSlots = arenaPushArray(ctx->frameArena, u32, MAP_LIST_MAX);
    lists->placeCount = _nearestOfTypeKept(
        &nearest_places, ctx->frameArena, THING_TYPE_POINT_OF_INTEREST, world->ref, 0,
        [](const Thing *) { return true; }, view, placeSlots, &lists->placesLeftOut);
    for (u32 k = 0; k < lists->placeCount; k++) {
        Thing *t = thingByIndex(things, placeSlots[k]);
        lists->places[k] = t;
        lists->marks[lists->markCount++] = MapMark{t->ref, vec2Subtract(t->worldPos, centre)};
    }
    for (u32 i = thingTableNextOfType(things, THING_TYPE_CHARACTER, 0); i;
         i = thingTableNextOfType(things, THING_TYPE_CHARACTER, i)) {
        Thing *t = thingByIndex(things, i);
        if (!thingRefsEq(t->world, world->ref)) continue;
        if (lists->characterCount < MAP_LIST_MAX) lists->characters[lists->characterCount++] = t;
        if (thingRefsEq(t->owner, state.accountId) && lists->ownCharacterCount < MAP_LIST_MAX)
            lists->ownCharacters[lists->ownCharacterCount++] = t;
    }
    bool pending = v->pendingPoiPosition.x != 0 || v->pendingPoiPosition.y != 0;
    if (v->addingPointOfInterest && pending)
        lists->marks[lists->markCount++] =
            MapMark{NULL_THING_REF, vec2Subtract(v->pendingPoiPosition, centre)};
}

u32 mapShownLevel() {
    u32 level = state.view.mapLevel;
    return level <= MAP_LEVEL_ADVENTURE ? level : (u32)MAP_LEVEL_ADVENTURE;
}

Thing mapNewHexAt(const MapFrame *map, Xyz coord) {
    u32 level = _shownLevel();
    Thing hex = {};
    hex.type = THING_TYPE_HEX;
    hex.world = map->world->ref;
    hex.owner = state.accountId;
    hex.quantity = scaleFromWorldScalesAtLevel(map->world->scales, level);
    ThingRef *entered = _enteredAt(level);
    hex.parent = entered ? *entered : map->world->ref;
    hex.hexCoord = coord;
    hex.worldPos = worldPosFromThing(state.things, &hex);
    return hex;
}

Color mapHexColour(u32 level, u32 value, Color fallback) {
    return _hexColour(level, value, fallback);
}

void zoomTo(AppState *app, u64 frame, u32 level) {
    WorldView *v = &app->view;
    ThingRef *entered = _enteredAt(level);
    if (entered) v->zoomTargetHex = *entered;
    app->animationStartFrame = frame;
    v->zoomTargetLevel = level;
    v->zooming = 1;
}

bool mapZoomBookkeeping(MapFrame *map) {
    WorldView *v = &state.view;
    if (v->deepestLevel == 0 && map->lists->hexCount == 1 && !v->zooming) {
        const Thing *only = thingByIndex(state.things, map->lists->hexSlots[0]);
        _startZoomIn(only->ref, MAP_LEVEL_CAMPAIGN);
    }
    if (!v->zooming || state.frameNumber - state.animationStartFrame < ZOOM_FRAMES) return false;
    // A zoom ends after its 25 frames; one whose frames were skipped ends too rather than hang.
    state.animationStartFrame = 0;
    v->zooming = 0;
    u32 target = v->zoomTargetLevel <= MAP_LEVEL_ADVENTURE ? v->zoomTargetLevel : (u32)MAP_LEVEL_ADVENTURE;
    if (ThingRef *entered = _enteredAt(target)) *entered = v->zoomTargetHex;
    v->mapLevel = target;
    if (v->deepestLevel < target) v->deepestLevel = target;
    v->zoomTargetLevel = 0;
    v->paintMode = 0;
    // Editors of a hex of the level left behind must not open on the new one.
    v->editMode = 0;
    v->pendingElevation = 0;
    return true;
}

HexMapParams mapLevelParams(const MapFrame *map, FrameContext *ctx) {
    u32 level = _shownLevel();
    const LevelLook &look = LEVEL_LOOKS[level];
    WorldScales scales = map->world->scales;
    HexMapParams p = {};
    p.showTerrain = look.showTerrain;
    p.showDetail = look.showDetail;
    p.drawParentHex = look.drawParent;
    p.confineToParent = look.drawParent;
    p.hexWorldSize = scaleFromWorldScalesAtLevel(scales, level);
    p.childrenAcross = _childrenAcross(scales, level);
    p.parentColor = level == MAP_LEVEL_WORLD ? NO_COLOR : _hexColour(level - 1, map->centre->state, NO_COLOR);
    const HexColours &colours = HEX_COLOURS[level];
    p.palette = colours.colours;
    p.paletteCount = colours.count;
    if (colours.index) {
        p.paletteIndexOf = _floraIndexOfHex;
        p.paletteContext = state.things;
    }
    p.hexLayout = HexLayout{HEX_PIXEL_SIZE, HEX_GAP, {}};
    p.textStyle = ctx->mainStyle;
    if (look.showMarks) {
        p.marks = map->lists->marks;
        p.markCount = map->lists->markCount;
    }
    p.showPlaceLabels = level == MAP_LEVEL_ADVENTURE;
    p.showHexNames = 1;
    p.centreWorld = map->centre->worldPos;
    p.things = state.things;
    p.hideMapScale = state.hideMapScale;
    return p;
}

void mapDraw(MapFrame *map, FrameContext *ctx) {
    WorldView *v = &state.view;
    u32 level = _shownLevel();
    HexMapParams p = mapLevelParams(map, ctx);
    p.hoverDisabled = v->zooming || v->mouseOverUi;
    p.selectOnClick = !v->zooming && !v->mouseOverUi && !v->sessionManagerWindow.open;
    p.raiseSelected = v->paintMode || v->editMode;
    p.showPositionOnThing = !_isNull(v->movingCharacter);
    p.highlightPartyPin = v->sessionManagerHovered;
    p.showPointerPosition = level == MAP_LEVEL_ADVENTURE && v->addingPointOfInterest;
    p.selectedHex = _selectionAt(level);
    p.hintText = hintThingNameOrHexType;
    hint_look = HintLook{ctx->mainStyle, (f32)ctx->screen.width - HINT_MARGIN};
    p.trackedThing = v->trackedThing;
    p.partyPin = &v->partyPin;

    u64 elapsed = state.frameNumber - state.animationStartFrame;
    if (v->zooming && elapsed >= 1 && elapsed < ZOOM_FRAMES) {
        f32 t = (f32)elapsed / (f32)ZOOM_FRAMES;
        Vector2 s = {(f32)ctx->screen.width / 2, (f32)ctx->screen.height / 2};
        if (v->zoomTargetLevel < v->mapLevel) {
            // The map shrinks towards where the hex looked into lies on the outer level.
            p.hexLayout.radius = HEX_PIXEL_SIZE * (1 - 0.83f * t);
            Vector2 at = _hexPixel(Vec2{s.x, s.y}, *_selectionAt(v->zoomTargetLevel));
            p.panOffset = Vec2{(at.x - s.x) * t, (at.y - s.y) * t};
        } else {
            // The hex entered grows and slides to the centre.
            p.hexLayout.radius = HEX_PIXEL_SIZE * (1 + (f32)ZOOM_IN_GROWTH * t);
            Xyz coord = thingGet(state.things, v->zoomTargetHex)->hexCoord;
            HexLayout grown = {p.hexLayout.radius, HEX_GAP, {}};
            Vector2 at = guiHexAxialToPoint(s, &coord, &grown);
            p.panOffset = Vec2{(s.x - at.x) * t, (s.y - at.y) * t};
        }
    }
    if (!v->zooming) mapToolsParams(map, &p);
    p.keepInLayer = 1;
    IntRect window = {0, 0, ctx->screen.height, ctx->screen.width};
    map->result = drawHexMap(ctx->frameArena, window, map->lists->hexSlots, map->lists->hexCount, &p);
}

void mapInput(MapFrame *map, FrameContext *ctx) {
    WorldView *v = &state.view;
    const HexMapResult &r = map->result;
    // During a zoom the map takes no input: what is under the pointer is moving.
    if (v->mouseOverUi || v->zooming) return;
    u32 level = _shownLevel();

    if (r.wheelUp) {
        if (level > MAP_LEVEL_WORLD) zoomTo(&state, state.frameNumber, level - 1);
    } else if (!_isNull(r.wheelThing) && level <= MAP_LEVEL_DOMAIN) {
        u32 target = level + 1;
        ThingRef *entered = _enteredAt(target);
        if (!thingRefsEq(*entered, r.wheelThing)) {
            // A different hex: what was chosen inside the old one means nothing here.
            for (u32 l = target; l <= MAP_LEVEL_ADVENTURE; l++) {
                *_selectionAt(l) = Xyz{};
                if (l > target) *_enteredAt(l) = NULL_THING_REF;
            }
        }
        // The selection of a level is the hex entered at the next one.
        *_selectionAt(level) = thingGet(state.things, r.wheelThing)->hexCoord;
        _startZoomIn(r.wheelThing, target);
        return;
    }

    // While a place is being added the click only marks its spot: the editors it would open lie
    // under the place's type window and would take the clicks meant for it.
    if (r.clicked && !v->addingPointOfInterest) {
        if (_isNull(r.focusThing)) {
            v->paintMode = map->gameMaster;
            v->editMode = 0;
        } else {
            // Every level's hexes can be erased; Adventure and Campaign hexes have editors too.
            v->editMode = map->gameMaster;
            v->paintMode = 0;
        }
        v->pendingElevation = 0;
    }

    if (r.markClicked) {
        if (v->addingPointOfInterest) v->pendingPoiPosition = r.mouseWorld;
        if (!_isNull(v->movingCharacter) && level > MAP_LEVEL_DOMAIN) {
            const Thing *character = thingGet(state.things, v->movingCharacter);
            if (character->type != THING_TYPE_NULL) {
                Thing moved = *character;
                moved.parent = r.focusThing;
                moved.worldPos = r.mouseWorld;
                sendCommandUpdateThing(&moved);
                v->movingCharacter = NULL_THING_REF;
            }
        }
    }

    Vec2 drop = r.pinDrop;
    if (drop.x != 0 && drop.y != 0) {
        if (v->moveSpeed != 0) {
            _moveParty(map, ctx, drop);
        } else {
            // A drop that cannot travel says why instead of doing nothing.
            printf("%s\n", NO_MOVE_SPEED);
            v->noMoveSpeedUntil = state.frameNumber + NO_MOVE_SPEED_FRAMES;
        }
    }
    if (state.frameNumber < v->noMoveSpeedUntil) {
        Vector2 size = guiMeasureText(NO_MOVE_SPEED, &ctx->alertStyle);
        guiDrawText(NO_MOVE_SPEED, Vector2{((f32)ctx->screen.width - size.x) / 2, 60}, &ctx->alertStyle);
    }
}

void mapPaintAndEdit(MapFrame *map, FrameContext *ctx) {
    WorldView *v = &state.view;
    if (v->zooming) return;
    if (v->paintMode) {
        _paint(map, ctx);
    } else if (v->editMode) {
        _edit(map, ctx);
        if (v->editMode) mapToolsEraseCross(map, ctx);
    }
}

void mapPanelDraw(IntRect *panel) {
    WidgetStyle look = {};
    look.filled = 1;
    look.color = PARCHMENT_COLOR;
    look.borderThickness = 3;
    look.borderColor = DARK_PARCHMENT_COLOR;
    guiDrawRect(panel, &look);
}

void drawZoomPanel(MapFrame *map, FrameContext *ctx) {
    WorldView *v = &state.view;
    bool earlierHadMouse = v->mouseOverUi;
    Vector2 mouse = ctx->mouse;
    IntRect panel = {(u32)(ctx->screen.width > 150 ? ctx->screen.width - 150 : 0), 39, 80, 140};
    f32 px = (f32)panel.x;
    mapPanelDraw(&panel);
    TextStyle small = ctx->smallStyle;
    if (guiPointInRect(mouse, &panel)) {
        v->mouseOverUi = 1;
        guiDrawText("Current Zoom Level", Vector2{px + 12, 15}, &small);
    }

    u32 level = _shownLevel();
    char *label = ctx->label;
    if (level == MAP_LEVEL_WORLD)
        snprintf(label, sizeof(ctx->label), "%s", MAP_LEVEL_STRINGS[MAP_LEVEL_WORLD]);
    else
        snprintf(label, sizeof(ctx->label), "%s (%d,%d)", MAP_LEVEL_STRINGS[level], map->centre->hexCoord.x,
                 map->centre->hexCoord.y);
    guiDrawText(label, Vector2{guiCenterTextIn(label, &small, &panel).x, 44}, &small);

    guiDrawLine(Vector2{px + 24, 88}, Vector2{px + 116, 88}, 3, DARK_PARCHMENT_COLOR);
    u32 deepest = v->deepestLevel <= MAP_LEVEL_ADVENTURE ? v->deepestLevel : (u32)MAP_LEVEL_ADVENTURE;
    if (deepest == 0) return;
    for (u32 i = 0; i <= deepest; i++) {
        f32 x = px + 24 + (f32)i * 92 / (f32)deepest;
        bool current = i == level;
        f32 length = current ? 0.45f * 74 : 0.35f * 74;
        f32 thickness = current ? 6 : 3;
        f32 top = 88 - length / 2;
        ThingRef *entered = _enteredAt(i);
        const Thing *hex = entered ? thingGet(state.things, *entered) : &NULL_THING;
        bool reachable = i == MAP_LEVEL_WORLD || hex->type != THING_TYPE_NULL;
        Color colour = hex->type != THING_TYPE_NULL ? _hexColour(i - 1, hex->state, DARK_PARCHMENT_COLOR)
                                                    : DARK_PARCHMENT_COLOR;
        IntRect hover = {(u32)(x - 8), (u32)(top - 3), (u32)(length + 6), 19};
        if (guiPointInRect(mouse, &hover) && reachable) {
            if (i == MAP_LEVEL_WORLD) {
                snprintf(label, sizeof(ctx->label), "%s", MAP_LEVEL_STRINGS[MAP_LEVEL_WORLD]);
            } else {
                Xyz up = *_selectionAt(i - 1);
                snprintf(label, sizeof(ctx->label), "%s (%d,%d)", MAP_LEVEL_STRINGS[i], up.x, up.y);
            }
            Vector2 below = guiMeasureText(label, &small);
            guiDrawText(label, Vector2{px + (140 - below.x) / 2, 124}, &small);
            colour = DEFAULT_BLUE;
            if (guiIsMouseLeftReleased() && !earlierHadMouse && !v->zooming)
                zoomTo(&state, state.frameNumber, i);
        }
        guiDrawLine(Vector2{x, top}, Vector2{x, top + length}, thickness, colour);
    }
}

String hintThingNameOrHexType(const Thing *thing, Arena *scratch) {
    if (thing->name.length > 0) {
        // A name wider than the screen is cut: the hint's scroll stays on the screen.
        String name = stringChunkToString(scratch, thing->name);
        return guiFitText(name, &hint_look.style, hint_look.width);
    }
    const char *text = ENUM_STRING(HABITATION_STRINGS, thing->state);
    const Thing *world = thingGet(state.things, thing->world);
    if (world->type == THING_TYPE_WORLD) {
        WorldScales scales = world->scales;
        if (thing->quantity == scaleFromWorldScalesAtLevel(scales, MAP_LEVEL_WORLD))
            text = ENUM_STRING(CLIMATE_STRINGS, thing->state);
        else if (thing->quantity == scaleFromWorldScalesAtLevel(scales, MAP_LEVEL_DOMAIN))
            text = ENUM_STRING(TERRAIN_STRINGS, thing->state);
        else if (thing->quantity == scaleFromWorldScalesAtLevel(scales, MAP_LEVEL_ADVENTURE))
            text = ENUM_STRING(DETAIL_FEATURE_STRINGS, thing->state);
    }
    u32 length = (u32)strlen(text);
    return String{length, length + 1, (u8 *)text};
}

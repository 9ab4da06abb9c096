#include "map/hex_map.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "map/labels.h"
#include "map/line_shapes.h"
#include "map/pickers.h"

namespace {

constexpr Color MARK_COLOR = {140, 34, 19, 200};
constexpr Color TRACKED_PIN_COLOR = {84, 247, 255, 255};
constexpr Color SCALE_COLOR = {102, 90, 70, 255};
constexpr Color PARENT_COLOR_NONE = {0, 0, 0, 0};
constexpr f32 HOVER_GROWTH = 1.12f;
constexpr f32 RAISE_GROWTH = 1.3f;
// Grids whose steps are smaller than this are not drawn: a bad layout must not turn a frame into
// millions of cells.
constexpr f32 MIN_GRID_STEP = 4;
constexpr f32 MAX_HEX_RADIUS = 10000;
// Pan offsets beyond this lose all precision in f32 pixels.
constexpr f32 MAX_PAN = 1e6f;
const char PARTY_PIN_LABEL[] = "party pin";
constexpr Color LABEL_COLOR = {60, 40, 20, 255};
constexpr f32 MARK_LABEL_GAP = 14;
constexpr f32 HEX_LABEL_GAP = 4;

// The mark of each kind of place: settlements, ruins (the dungeons), anything else.
enum PlaceMark : u8 { PLACE_MARK_OTHER, PLACE_MARK_TOWN, PLACE_MARK_DUNGEON };
const u8 PLACE_MARK_OF_TYPE[SETTLEMENT_TYPE_COUNT] = {
    PLACE_MARK_OTHER,   PLACE_MARK_TOWN,    PLACE_MARK_TOWN,    PLACE_MARK_TOWN,
    PLACE_MARK_TOWN,    PLACE_MARK_TOWN,    PLACE_MARK_TOWN,    PLACE_MARK_TOWN,
    PLACE_MARK_DUNGEON, PLACE_MARK_DUNGEON, PLACE_MARK_DUNGEON, PLACE_MARK_DUNGEON,
};

bool _finite(f32 v) {
    return std::isfinite(v);
}

Vec2 _vec2Or(Vec2 v, Vec2 fallback) {
    return mapFinite(v) ? v : fallback;
}

Vec2 _toVec2(Vector2 v) {
    return Vec2{v.x, v.y};
}
Vector2 _toVector2(Vec2 v) {
    return Vector2{v.x, v.y};
}

// The frame's geometry and the hexes handed in, resolved once.
struct MapFrame {
    HexMapParams *params;
    Arena *arena;
    const Thing **things;
    u32 thingCount;
    f32 c, g, e;          // circumradius, gap, flat-to-flat height of a child hex
    f32 colStep, rowStep; // child grid
    f32 parentH, parentR; // parent hex height and circumradius
    f32 size;             // yards across a child hex
    f32 ppy;              // pixels per yard
    Vector2 centre;       // C
    Vector2 mouse;
    bool insideParent;
    f32 left, top, right, bottom;
    IntRect bounds;   // the rectangle, where pins may be drawn
    MapLabel *labels; // gathered while drawing, placed and written last
    const char **labelTexts;
    u32 labelCount, labelCapacity;
};

void _addLabel(MapFrame &f, StringChunkList name, Vector2 anchor, f32 gap) {
    if (name.length == 0 || f.labelCount == f.labelCapacity) return;
    String text = stringChunkToString(f.arena, name);
    char *copy = (char *)arenaAlloc(f.arena, (u64)text.length + 1);
    memcpy(copy, text.data, text.length);
    copy[text.length] = 0;
    TextStyle look = f.params->textStyle;
    MapLabel &l = f.labels[f.labelCount];
    l.anchor = anchor;
    l.size = guiMeasureText(copy, &look);
    l.gap = gap;
    f.labelTexts[f.labelCount++] = copy;
}

// Cells of a grid laid out from `origin` (odd columns half a row lower), from the first column and
// row at or before the rectangle's left and top edges while x < xLimit and y < yLimit.
template <class F>
void _gridEach(Vector2 origin, f32 colStep, f32 rowStep, f32 left, f32 top, f32 xLimit, f32 yLimit,
               F &&cell) {
    if (!(colStep >= MIN_GRID_STEP) || !(rowStep >= MIN_GRID_STEP)) return;
    i32 col0 = -(i32)std::ceil(((f64)origin.x - left) / colStep);
    i32 row0 = -(i32)std::ceil(((f64)origin.y - top) / rowStep);
    for (i32 col = col0;; col++) {
        f32 x = origin.x + (f32)col * colStep;
        if (!(x < xLimit)) break;
        f64 shift = (col & 1) ? 0.5 * (f64)rowStep : 0.0;
        for (i32 row = row0;; row++) {
            f32 y = (f32)((f64)origin.y + (f64)rowStep * row + shift);
            if (!(y < yLimit)) break;
            cell(row, col, Vector2{x, y});
        }
    }
}

// Outline and fill without hover or click: redrawn hexes must not take the grid's clicks.
void _mapDrawHex(Vector2 centre, f32 radius, bool filled, Color fill, f32 border, Color borderColor) {
    if (filled) platDrawPoly(centre, 6, radius, 0, fill);
    if (border > 0) platDrawPolyLinesEx(centre, 6, radius, 0, border, borderColor);
}

// The cell fill of a hex's thing: from the palette, else a lake in the river colour.
bool _hexFill(const MapFrame &f, const Thing *thing, Color *out) {
    if (!thing) return false;
    const HexMapParams *p = f.params;
    u32 value = thing->state;
    if (p->palette && value != 0) {
        u32 index = p->paletteIndexOf ? p->paletteIndexOf(p->paletteContext, thing->ref) : value;
        if (index >= p->paletteCount) return false;
        *out = mapColorFromRgba(p->palette[index]);
        return true;
    }
    if (p->showDetail && value == DETAIL_FEATURE_LAKE) {
        *out = RIVER_DRAW_COLOR;
        return true;
    }
    return false;
}

bool _cellMatches(const MapFrame &f, const Thing *thing, Vec2 world) {
    f32 reach = f.size * 0.25f;
    Vec2 at = thing->worldPos;
    return std::fabs(at.x - world.x) <= reach && std::fabs(at.y - world.y) <= reach;
}

// A square of one hex's size on the world plane, counted from the origin.
struct CellKey {
    i64 x, y;
};

// Beyond this a square's number does not fit; such positions are matched by scanning.
constexpr f64 KEY_LIMIT = 4.0e18;

bool _cellKey(f64 x, f64 y, f64 side, CellKey *out) {
    f64 kx = std::floor(x / side), ky = std::floor(y / side);
    if (!(std::fabs(kx) < KEY_LIMIT) || !(std::fabs(ky) < KEY_LIMIT)) return false;
    *out = CellKey{(i64)kx, (i64)ky};
    return true;
}

u32 _cellHash(CellKey k, u32 mask) {
    u64 h = (u64)k.x * 0x9E3779B97F4A7C15ull ^ ((u64)k.y + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full;
    return (u32)(h >> 32) & mask;
}

// The hexes handed in by square, so that a cell reads a few of them rather than all: each square's
// hexes chained in the order handed in. A match lies within a quarter hex on both axes, so its
// square is the cell's own or a neighbour, whatever the rounding of the division.
struct CellIndex {
    u32 mask;
    CellKey *keys;
    i32 *heads; // first hex of the square in this bucket, -1 for an empty bucket
    i32 *next;  // the square's next hex, -1 at its end
    i32 *far;   // hexes whose square has no number, handed-in order
    u32 farCount;
};

void _cellIndexBuild(MapFrame &f, CellIndex *index) {
    u32 capacity = 16;
    while (capacity < 2 * f.thingCount)
        capacity *= 2;
    index->mask = capacity - 1;
    index->keys = arenaPushArray(f.arena, CellKey, capacity);
    index->heads = arenaPushArray(f.arena, i32, capacity);
    index->next = arenaPushArray(f.arena, i32, f.thingCount ? f.thingCount : 1);
    index->far = arenaPushArray(f.arena, i32, f.thingCount ? f.thingCount : 1);
    index->farCount = 0;
    for (u32 b = 0; b < capacity; b++)
        index->heads[b] = -1;
    u32 *tails = arenaPushArray(f.arena, u32, capacity);
    for (u32 i = 0; i < f.thingCount; i++) {
        index->next[i] = -1;
        Vec2 at = f.things[i]->worldPos;
        // A position that is not _finite is within no distance of a cell.
        if (!mapFinite(at)) continue;
        CellKey key;
        if (!_cellKey(at.x, at.y, f.size, &key)) {
            index->far[index->farCount++] = (i32)i;
            continue;
        }
        u32 b = _cellHash(key, index->mask);
        while (index->heads[b] >= 0 && (index->keys[b].x != key.x || index->keys[b].y != key.y))
            b = (b + 1) & index->mask;
        if (index->heads[b] < 0) {
            index->keys[b] = key;
            index->heads[b] = (i32)i;
        } else {
            index->next[tails[b]] = (i32)i;
        }
        tails[b] = i;
    }
}

// The first hex handed in whose stored position lies within a quarter hex of `world`.
const Thing *_matchCell(const MapFrame &f, const CellIndex &index, Vec2 world) {
    CellKey centre;
    if (!_cellKey(world.x, world.y, f.size, &centre)) {
        for (u32 i = 0; i < f.thingCount; i++)
            if (_cellMatches(f, f.things[i], world)) return f.things[i];
        return nullptr;
    }
    i32 first = -1;
    for (i32 k = 0; k < (i32)index.farCount && first < 0; k++)
        if (_cellMatches(f, f.things[index.far[k]], world)) first = index.far[k];
    for (i64 dx = -1; dx <= 1; dx++)
        for (i64 dy = -1; dy <= 1; dy++) {
            CellKey key = {centre.x + dx, centre.y + dy};
            u32 b = _cellHash(key, index.mask);
            while (index.heads[b] >= 0 && (index.keys[b].x != key.x || index.keys[b].y != key.y))
                b = (b + 1) & index.mask;
            for (i32 i = index.heads[b]; i >= 0 && (first < 0 || i < first); i = index.next[i])
                if (_cellMatches(f, f.things[i], world)) first = i;
        }
    return first >= 0 ? f.things[first] : nullptr;
}

void _drawGlyphs(const MapFrame &f, const Thing *thing, Vector2 pos, f32 growth) {
    const HexMapParams *p = f.params;
    f32 width = 2 * f.c * growth, height = f.e * growth;
    if (p->showTerrain) drawTerrainIndicator(thing->state, _toVec2(pos), width, height);
    if (p->showDetail) drawDetailIndicator(thing->state, _toVec2(pos), width, height);
}

void _drawLines(u32 road, u32 river, Vector2 pos, f32 radius, f32 thickness) {
    drawLineShape(_toVec2(pos), radius, road, thickness, ROAD_DRAW_COLOR);
    drawLineShape(_toVec2(pos), radius, river, thickness, RIVER_DRAW_COLOR);
}

// A hint scroll of `thing` centred horizontally on x with its top at `top(height)`, moved in from an
// edge of the screen that would cut it.
template <class TopFn> void _drawHint(const MapFrame &f, const Thing *thing, f32 x, TopFn top) {
    HexMapParams *p = f.params;
    if (!p->hintText || !thing) return;
    String text = p->hintText(thing, f.arena);
    if (!text.data || text.length == 0) return;
    char *copy = (char *)arenaAlloc(f.arena, (u64)text.length + 1);
    memcpy(copy, text.data, text.length);
    copy[text.length] = 0;
    WidgetStyle look{};
    look.textStyle = p->textStyle;
    look.padding = UIPadding{8, 8, 16, 16};
    Vector2 size = guiMeasureText(copy, &look.textStyle);
    f32 width = size.x + 32, height = size.y + 16;
    f32 left = x - width / 2;
    f32 screenWidth = (f32)platGetScreenWidth();
    if (left + width > screenWidth) left = screenWidth - width;
    if (left < 0) left = 0;
    guiDrawScroll(copy, Vector2{left, top(height)}, &look);
}

struct HoveredCell {
    bool set;
    Vector2 pos;
    Xyz hex;
    const Thing *thing;
};

// Each cell of the child grid with the hex handed in that it shows, or null.
template <class F> void _childCellsEach(MapFrame &f, F &&each) {
    HexMapParams *p = f.params;
    CellIndex index{};
    _cellIndexBuild(f, &index);
    _gridEach(f.centre, f.colStep, f.rowStep, f.left, f.top, f.right + f.colStep, f.bottom + f.c,
              [&](i32 row, i32 col, Vector2 pos) {
                  Xyz hex;
                  xyzHexCubeFromRowCol(&hex, row, col);
                  Vec2 world = vec2Add(xyFromHex(&hex, p->hexWorldSize), p->centreWorld);
                  each(hex, pos, _matchCell(f, index, world));
              });
}

void _drawChildGrid(MapFrame &f) {
    _childCellsEach(f, [&](Xyz, Vector2 pos, const Thing *thing) {
        Color fill{};
        bool filled = _hexFill(f, thing, &fill);
        _mapDrawHex(pos, f.c, filled, fill, f.g, DARK_PARCHMENT_COLOR);
        if (!thing) return;
        if (f.params->showHexNames) _addLabel(f, thing->name, pos, HEX_LABEL_GAP);
        _drawGlyphs(f, thing, pos, 1);
        _drawLines(thing->roadShape, thing->riverShape, pos, f.c, 4);
    });
}

// Hover, click and wheel over the child grid's cells; draws nothing.
void _childGridInput(MapFrame &f, HexMapResult *result, bool wheelMoved, HoveredCell *hovered) {
    HexMapParams *p = f.params;
    _childCellsEach(f, [&](Xyz hex, Vector2 pos, const Thing *thing) {
        WidgetStyle none{};
        UIInteraction cell = guiDrawHex(pos, f.c, &none);
        if (thing && cell.hovered) result->focusThing = thing->ref;

        if (!(f.mouse.y > f.top)) return;
        bool allowed = !(p->confineToParent && !f.insideParent);
        if (cell.hovered && allowed && !p->hoverDisabled) {
            result->hovering = 1;
            result->hoveredHex = hex;
            result->hoveredThing = thing ? thing->ref : NULL_THING_REF;
        }
        if (p->selectOnClick && cell.clicked) {
            if (allowed && p->selectedHex) {
                result->clicked = 1;
                *p->selectedHex = hex;
            }
        } else if (cell.hovered && allowed && !p->hoverDisabled) {
            *hovered = HoveredCell{true, pos, hex, thing};
        }
        if (wheelMoved && thing && cell.hovered) result->wheelThing = thing->ref;
    });
}

void _drawParentOutlines(const MapFrame &f) {
    const HexMapParams *p = f.params;
    f32 thick = 3 * f.g;
    // From a parent's reach beyond every edge: one whose centre lies past an edge may still cross it.
    _gridEach(f.centre, 0.75f * (2 * f.parentR - thick), f.parentH - thick, f.left - f.parentR,
              f.top - f.parentR, f.right + f.parentR, f.bottom + f.parentR, [&](i32, i32, Vector2 pos) {
                  _mapDrawHex(pos, f.parentR, false, {}, thick, DARK_PARCHMENT_COLOR);
              });
    if (!ColorIsEqual(p->parentColor, PARENT_COLOR_NONE))
        _mapDrawHex(f.centre, f.parentR, false, {}, thick, p->parentColor);
}

void _drawHoveredCell(const MapFrame &f, const HoveredCell &h) {
    Color fill = PARCHMENT_COLOR;
    if (!h.thing && f.params->previewFill.a != 0) fill = f.params->previewFill;
    _hexFill(f, h.thing, &fill);
    f32 radius = HOVER_GROWTH * f.c;
    _mapDrawHex(h.pos, radius, true, fill, f.g + 1, DARK_PARCHMENT_COLOR);
    if (!h.thing) return;
    if (h.thing->type == THING_TYPE_HEX) {
        _drawGlyphs(f, h.thing, h.pos, HOVER_GROWTH);
        _drawLines(h.thing->roadShape, h.thing->riverShape, h.pos, radius, 5);
    }
    if (h.thing->state != 0) {
        f32 middle = h.pos.y - 1.13f * f.c;
        _drawHint(f, h.thing, h.pos.x, [&](f32 height) { return middle - height / 2; });
    }
}

void _drawPointerReadout(const MapFrame &f, const HoveredCell &h, HexMapResult *result) {
    const HexMapParams *p = f.params;
    char text[64];
    bool showPosition = false;
    if ((p->showPointerPosition && f.insideParent) || (p->showPositionOnThing && h.set && h.thing)) {
        showPosition = true;
    } else if (h.set) {
        snprintf(text, sizeof(text), "(%d, %d)", h.hex.x, h.hex.y);
    } else {
        return;
    }
    if (showPosition) {
        result->mouseWorld = Vec2{p->centreWorld.x + (f.mouse.x - f.centre.x) / f.ppy,
                                  p->centreWorld.y + (f.centre.y - f.mouse.y) / f.ppy};
        prettyPos(text, sizeof(text), result->mouseWorld);
    }
    TextStyle readout = p->textStyle;
    readout.color = DARK_PARCHMENT_COLOR;
    if (readout.spacing == 0) readout.spacing = 1; // as guiDrawText draws it
    Vector2 size = guiMeasureText(text, &readout);
    guiDrawText(text, Vector2{f.right - 5 - size.x, f.bottom - 40}, &readout);
    if (!showPosition) return;
    if (p->showPointerPosition && f.insideParent) {
        WidgetStyle mark{};
        mark.color = MARK_COLOR;
        result->markClicked = guiDrawXSpot(f.mouse, &mark).clicked;
    } else {
        IntRect bounds = f.bounds;
        result->markClicked = guiDrawMapPin(f.mouse, &bounds, DEFAULT_BLUE).clicked;
    }
}

void _drawSelectedHex(const MapFrame &f, HexMapResult *result) {
    const HexMapParams *p = f.params;
    if (!p->selectedHex) return;
    Xyz sel = *p->selectedHex;
    for (u32 i = 0; i < f.thingCount; i++) {
        Xyz at = f.things[i]->hexCoord;
        if (at.x == sel.x && at.y == sel.y && at.z == sel.z) {
            result->selectedValue = f.things[i]->state;
            result->focusThing = f.things[i]->ref;
            break;
        }
    }
    HexLayout layout = {f.c, f.g, {}};
    Vector2 pos = guiHexAxialToPoint(f.centre, &sel, &layout);
    if (!_finite(pos.x) || !_finite(pos.y)) return;
    f32 radius = RAISE_GROWTH * f.c;
    guiShadowPoly(pos, 6, radius, 0, DEFAULT_BLUE, 10, 18);
    Color fill = LIGHT_PARCHMENT_COLOR;
    if (p->palette) {
        u32 index = p->paletteIndexOf ? p->paletteIndexOf(p->paletteContext, result->focusThing)
                                      : result->selectedValue;
        fill = mapTableColor(p->palette, p->paletteCount, index, LIGHT_PARCHMENT_COLOR);
    }
    _mapDrawHex(pos, radius, true, fill, f.g, DARK_PARCHMENT_COLOR);
    if (p->showTerrain && result->selectedValue != 0)
        drawTerrainIndicator(result->selectedValue, _toVec2(pos), 2 * f.c * RAISE_GROWTH, f.e * RAISE_GROWTH);
}

// The mark of a place (an X for a place being added); true while the pointer is over it.
bool _drawPlaceMark(const Thing *place, Vector2 pos) {
    u8 kind = place->type == THING_TYPE_POINT_OF_INTEREST && place->state < SETTLEMENT_TYPE_COUNT
                  ? PLACE_MARK_OF_TYPE[place->state]
                  : (u8)PLACE_MARK_OTHER;
    WidgetStyle look{};
    look.color = MARK_COLOR;
    if (kind == PLACE_MARK_OTHER) return guiDrawXSpot(pos, &look).hovered;
    if (kind == PLACE_MARK_TOWN) {
        platDrawRectangleRec(Rectangle{pos.x - 8, pos.y - 6, 16, 14}, MARK_COLOR);
        platDrawTriangle(Vector2{pos.x, pos.y - 14}, Vector2{pos.x - 10, pos.y - 6},
                         Vector2{pos.x + 10, pos.y - 6}, MARK_COLOR);
    } else {
        platDrawTriangle(Vector2{pos.x - 10, pos.y - 8}, Vector2{pos.x, pos.y + 10},
                         Vector2{pos.x + 10, pos.y - 8}, MARK_COLOR);
        platDrawCircleV(pos, 3, PARCHMENT_COLOR);
    }
    IntRect bounds = mapPlacement(pos.x - 12, pos.y - 14);
    bounds.width = 25;
    bounds.height = 26;
    return guiPointInRect(_gui_state.mouse, &bounds);
}

Vector2 _markPixel(const MapFrame &f, const MapMark &mark) {
    return Vector2{f.centre.x + mark.offset.x * f.ppy, f.centre.y - mark.offset.y * f.ppy};
}

void _gatherPlaceLabels(MapFrame &f) {
    const HexMapParams *p = f.params;
    if (!p->marks || !p->things || !p->showPlaceLabels) return;
    for (u32 i = 0; i < p->markCount; i++) {
        Vector2 pos = _markPixel(f, p->marks[i]);
        if (!mapFinite(p->marks[i].offset) || !_finite(pos.x) || !_finite(pos.y)) continue;
        _addLabel(f, thingGet(p->things, p->marks[i].thing)->name, pos, MARK_LABEL_GAP);
    }
}

void _drawMarks(const MapFrame &f) {
    const HexMapParams *p = f.params;
    if (!p->marks) return;
    for (u32 i = 0; i < p->markCount; i++) {
        const MapMark &mark = p->marks[i];
        if (!mapFinite(mark.offset)) continue;
        Vector2 pos = _markPixel(f, mark);
        if (!_finite(pos.x) || !_finite(pos.y)) continue;
        const Thing *thing = p->things ? thingGet(p->things, mark.thing) : &NULL_THING;
        if (!_drawPlaceMark(thing, pos) || thing->type == THING_TYPE_NULL) continue;
        _drawHint(f, thing, pos.x, [&](f32 height) { return pos.y - 20 - height; });
    }
}

void _drawLabels(MapFrame &f) {
    mapLabelsPlace(f.labels, f.labelCount, Rectangle{f.left, f.top, f.right - f.left, f.bottom - f.top});
    TextStyle look = f.params->textStyle;
    look.color = LABEL_COLOR;
    for (u32 i = 0; i < f.labelCount; i++) {
        const MapLabel &l = f.labels[i];
        if (l.placed.width <= 0) continue;
        const char *text = f.labelTexts[i];
        if (l.cut) {
            String whole = {(u32)strlen(text), (u32)strlen(text) + 1, (u8 *)text};
            String fitted = guiFitText(whole, &look, l.placed.width);
            char *copy = (char *)arenaAlloc(f.arena, (u64)fitted.length + 1);
            memcpy(copy, fitted.data, fitted.length);
            copy[fitted.length] = 0;
            text = copy;
        }
        // On whole pixels: glyphs half way between two would land on either by a rounding of the
        // position, which differs between the window and the layer's own pixels.
        guiDrawText(text, Vector2{std::floor(l.placed.x), std::floor(l.placed.y)}, &look);
    }
}

void _drawScaleBar(const MapFrame &f) {
    const HexMapParams *p = f.params;
    if (p->hideMapScale) return;
    f32 x = f.left, y0 = f.bottom - 10, e = f.e;
    guiDrawLine(Vector2{x + 10, y0 - e}, Vector2{x + 10, y0}, 3, SCALE_COLOR);
    guiDrawLine(Vector2{x + 7, y0 - e}, Vector2{x + 20, y0 - e}, 3, SCALE_COLOR);
    guiDrawLine(Vector2{x + 7, y0}, Vector2{x + 20, y0}, 3, SCALE_COLOR);
    char label[32];
    u32 size = (u32)f.size;
    if (size < 1760) {
        snprintf(label, sizeof(label), "%u yd", size);
    } else {
        snprintf(label, sizeof(label), "%u mi", (u32)std::floor((f64)size / 1760.0 + 0.5));
    }
    TextStyle look = p->textStyle;
    look.color = SCALE_COLOR;
    guiDrawText(label, Vector2{x + 1, y0 - e - look.fontSize}, &look);
}

void _drawTrackedPin(const MapFrame &f) {
    const HexMapParams *p = f.params;
    if (!p->things) return;
    const Thing *thing = thingGet(p->things, p->trackedThing);
    if (thing->type != THING_TYPE_CHARACTER && thing->type != THING_TYPE_POINT_OF_INTEREST) return;
    Vec2 at = mapPixelPosFromWorldPos(p->centreWorld, thing->worldPos, f.ppy, _toVec2(f.centre));
    if (!mapFinite(at)) return;
    IntRect bounds = f.bounds;
    guiDrawMapPin(_toVector2(at), &bounds, TRACKED_PIN_COLOR);
}

void _drawPartyPin(const MapFrame &f, HexMapResult *result) {
    const HexMapParams *p = f.params;
    PartyPin *pin = p->partyPin;
    if (!pin || (pin->world.x == 0 && pin->world.y == 0) || !mapFinite(pin->world)) return;
    Vec2 origin = mapPixelPosFromWorldPos(p->centreWorld, pin->world, f.ppy, _toVec2(f.centre));
    if (!mapFinite(origin)) return;
    pin->dragOrigin = origin;
    if (p->highlightPartyPin) {
        IntRect glow = mapPlacement(origin.x - 2, origin.y - 16);
        glow.height = 12;
        glow.width = 4;
        guiBoxShadow(&glow, DEFAULT_BLUE, 10, 10, Vector2{0, 0});
    }
    UIid id = {PARTY_PIN_LABEL, {0, 0, 0}, -1};
    // A pin never placed yet is drawn where the party is, not in the window's corner.
    Vec2 shown = (pin->pixel.x == 0 && pin->pixel.y == 0) ? origin : _vec2Or(pin->pixel, origin);
    IntRect bounds = f.bounds;
    UIInteraction drag = guiMapPin(&id, _toVector2(shown), &bounds, MARK_COLOR);
    if (drag.flags & UI_DRAGGING) {
        Vector2 delta = guiGetMouseDragDelta();
        pin->pixel = Vec2{origin.x + delta.x, origin.y + delta.y};
    } else {
        if (drag.clicked) {
            // Where the pin was shown on the last dragged frame.
            Vec2 last = shown;
            result->pinDrop = Vec2{p->centreWorld.x + (last.x - f.centre.x) / f.ppy,
                                   p->centreWorld.y - (last.y - f.centre.y) / f.ppy};
        }
        pin->pixel = origin;
    }
}

// What stays the same while the pointer moves: the grid, the parent outlines and the labels.
void _drawStill(MapFrame &f) {
    f.labelCount = 0;
    _drawChildGrid(f);
    if (f.params->drawParentHex) _drawParentOutlines(f);
    _gatherPlaceLabels(f);
    _drawLabels(f);
}

// FNV-1a over everything the still part draws from.
struct StillKey {
    u64 h = 0xcbf29ce484222325ull;
    void bytes(const void *data, u64 n) {
        const u8 *b = (const u8 *)data;
        for (u64 i = 0; i < n; i++)
            h = (h ^ b[i]) * 0x100000001b3ull;
    }
    template <class T> void add(const T &v) { bytes(&v, sizeof(v)); }
    void color(Color c) { add((u32)c.r << 24 | (u32)c.g << 16 | (u32)c.b << 8 | c.a); }
    void vec(Vec2 v) {
        add(v.x);
        add(v.y);
    }
    void text(StringChunkList list) {
        add(list.length);
        u64 left = list.length;
        for (const StringChunk *c = list.first; c && left; c = c->next) {
            u64 n = left < STRING_CHUNK_BYTES ? left : STRING_CHUNK_BYTES;
            bytes(c->bytes, n);
            left -= n;
        }
    }
};

u64 _stillKey(const MapFrame &f, Color background) {
    const HexMapParams *p = f.params;
    StillKey k;
    for (f32 v : {f.left, f.top, f.right, f.bottom, f.c, f.g, f.centre.x, f.centre.y, p->childrenAcross,
                  p->textStyle.fontSize, p->textStyle.spacing})
        k.add(v);
    k.add(p->hexWorldSize);
    k.vec(p->centreWorld);
    k.color(background);
    k.color(p->parentColor);
    for (u8 flag : {p->showTerrain, p->showDetail, p->drawParentHex, p->showHexNames, p->showPlaceLabels})
        k.add(flag);
    const Font *font = p->textStyle.font;
    k.add(font ? font->texture.id : 0u);
    k.add(font ? font->baseSize : 0);
    for (u32 i = 0; i < f.thingCount; i++) {
        const Thing *t = f.things[i];
        Color fill{};
        k.add(_hexFill(f, t, &fill));
        k.color(fill);
        k.add(t->state);
        k.vec(t->worldPos);
        k.add(t->roadShape);
        k.add(t->riverShape);
        if (p->showHexNames) k.text(t->name);
    }
    if (p->marks && p->things && p->showPlaceLabels)
        for (u32 i = 0; i < p->markCount; i++) {
            k.vec(p->marks[i].offset);
            k.text(thingGet(p->things, p->marks[i].thing)->name);
        }
    return k.h;
}

// The key of what the map's layer holds; 0 for nothing.
u64 map_layer_key = 0;
bool layer_drawn_directly = false;

// The layer is this many pixels wider and taller than the window, and shown with its top-left
// corner up to this far above and left of the window's: a pan that keeps the window inside it shows
// the layer moved instead of drawing it again. Where the map's centre falls on a grid of this step
// (its whole pixels) decides what the layer holds, so that a layer drawn anew for the same centre is
// the same picture, whichever pan came before.
constexpr i32 LAYER_MARGIN = 256;

// Shows the still part from the map's layer, drawn again first when it differs from what the
// layer holds. False when no layer could be made or the map does not cover the window (the caller
// draws it directly).
bool _drawStillInLayer(MapFrame &f) {
    i32 width = platGetScreenWidth(), height = platGetScreenHeight();
    if (f.left != 0 || f.top != 0 || f.right != (f32)width || f.bottom != (f32)height) return false;
    if (!(std::fabs(f.centre.x) < MAX_PAN * 2) || !(std::fabs(f.centre.y) < MAX_PAN * 2)) return false;
    // Per axis: the centre's whole pixels, how far past its grid step they lie (the layer's shift),
    // and the layer's top-left corner on the window.
    f32 wholeX = std::floor(f.centre.x), wholeY = std::floor(f.centre.y);
    f32 shiftX = wholeX - LAYER_MARGIN * std::floor(wholeX / LAYER_MARGIN);
    f32 shiftY = wholeY - LAYER_MARGIN * std::floor(wholeY / LAYER_MARGIN);
    Vector2 corner = {shiftX - LAYER_MARGIN, shiftY - LAYER_MARGIN};
    MapFrame inLayer = f;
    inLayer.right = (f32)(width + LAYER_MARGIN);
    inLayer.bottom = (f32)(height + LAYER_MARGIN);
    inLayer.centre = Vector2{f.centre.x - corner.x, f.centre.y - corner.y};
    i32 layerWidth = width + LAYER_MARGIN, layerHeight = height + LAYER_MARGIN;
    if (layer_drawn_directly) {
        // What the layer holds, drawn where it is shown.
        MapFrame direct = inLayer;
        direct.left = corner.x;
        direct.top = corner.y;
        direct.right = corner.x + (f32)layerWidth;
        direct.bottom = corner.y + (f32)layerHeight;
        direct.centre = f.centre;
        _drawStill(direct);
        return true;
    }
    Color background = _gui_state.clearedTo;
    u64 key = _stillKey(inLayer, background);
    if (key != map_layer_key || !platLayerReady(PLAT_LAYER_MAP, layerWidth, layerHeight)) {
        map_layer_key = 0;
        if (!platBeginLayer(PLAT_LAYER_MAP, layerWidth, layerHeight, background)) return false;
        _drawStill(inLayer);
        platEndLayer(PLAT_LAYER_MAP);
        map_layer_key = key;
    }
    platDrawLayer(PLAT_LAYER_MAP, corner);
    return true;
}

} // namespace

void hexMapDrawLayerDirectly(bool direct) {
    layer_drawn_directly = direct;
    map_layer_key = 0;
}

// The gap between a hex and a picker or field shown above it.
constexpr f32 ABOVE_HEX_CLEARANCE = 32;

Vec2 mapAboveHex(Vector2 hexCentre, Vector2 size) {
    return Vec2{hexCentre.x - size.x / 2, hexCentre.y - (HEX_PIXEL_SIZE + size.y + ABOVE_HEX_CLEARANCE)};
}

HexMapResult drawHexMap(Arena *frameArena, IntRect rect, const u32 *hexSlots, u32 hexCount,
                        HexMapParams *callerParams) {
    // A copy, so that the defaults filled in below stay out of the caller's record.
    HexMapParams cleaned = *callerParams;
    HexMapParams *params = &cleaned;
    HexMapResult result{};
    MapFrame f{};
    f.params = params;
    f.arena = frameArena;
    f.left = (f32)rect.x;
    f.top = (f32)rect.y;
    f.right = (f32)((f64)rect.x + rect.width);
    f.bottom = (f32)((f64)rect.y + rect.height);
    f.bounds = rect;

    // Values from the network and the caller's arithmetic are cleaned before any of them reaches
    // a loop bound or a divisor.
    if (params->hexWorldSize == 0) params->hexWorldSize = 1;
    if (!(params->childrenAcross > 0) || !_finite(params->childrenAcross)) params->childrenAcross = 6;
    params->centreWorld = _vec2Or(params->centreWorld, Vec2{0, 0});
    Vec2 pan = _vec2Or(params->panOffset, Vec2{0, 0});
    pan.x = pan.x > MAX_PAN ? MAX_PAN : pan.x < -MAX_PAN ? -MAX_PAN : pan.x;
    pan.y = pan.y > MAX_PAN ? MAX_PAN : pan.y < -MAX_PAN ? -MAX_PAN : pan.y;

    f.c = params->hexLayout.radius;
    f.g = params->hexLayout.gap;
    f.e = (f32)(SQRT3 * (f64)f.c);
    f.colStep = 0.75f * (2 * f.c - f.g);
    f.rowStep = f.e - f.g;
    f.parentH = (f.e - f.g / 2) * params->childrenAcross;
    f.parentR = (f32)(f.parentH / SQRT3);
    f.size = (f32)params->hexWorldSize;
    f.ppy = f.e / f.size;
    f.centre =
        Vector2{(f32)(((f64)f.left + f.right) / 2) + pan.x, (f32)(((f64)f.top + f.bottom) / 2) + pan.y};
    f.mouse = guiGetMousePos();
    result.centre = _toVec2(f.centre);

    Vector2 wheel = platGetMouseWheelMoveV();
    bool wheelMoved = wheel.y != 0;
    result.wheelUp = wheel.y > 0;

    bool layoutOk = _finite(f.c) && _finite(f.g) && f.c > 0 && f.c <= MAX_HEX_RADIUS && f.g >= 0 &&
                    f.g < f.c && _finite(f.parentR);
    if (!layoutOk) return result;
    result.pixelsPerYard = f.ppy;

    HexLayout parent = {f.parentR, 0, f.centre};
    f.insideParent = guiPointInHex(f.mouse, &parent);

    // The hexes handed in, with empty or foreign slots left out.
    u32 most = params->maxThings ? params->maxThings : HEX_MAP_MAX_THINGS;
    u32 count = hexSlots ? (hexCount < most ? hexCount : most) : 0;
    if (!params->things) count = 0;
    f.things = count ? arenaPushArray(frameArena, const Thing *, count) : nullptr;
    for (u32 i = 0; i < count; i++) {
        if (hexSlots[i] >= THING_TABLE_SLOTS) continue;
        const Thing *thing = &params->things->slots[hexSlots[i]];
        if (thing->type != THING_TYPE_NULL) f.things[f.thingCount++] = thing;
    }

    f.labelCapacity = f.thingCount + params->markCount;
    f.labels = arenaPushArrayZero(frameArena, MapLabel, f.labelCapacity ? f.labelCapacity : 1);
    f.labelTexts = arenaPushArrayZero(frameArena, const char *, f.labelCapacity ? f.labelCapacity : 1);
    if (!params->keepInLayer || !_drawStillInLayer(f)) _drawStill(f);
    HoveredCell hovered{};
    _childGridInput(f, &result, wheelMoved, &hovered);
    // Under the pointer's hex, the marks and their hints.
    if (hovered.set) _drawHoveredCell(f, hovered);
    _drawPointerReadout(f, hovered, &result);
    if (params->raiseSelected) _drawSelectedHex(f, &result);
    _drawMarks(f);
    _drawScaleBar(f);
    _drawTrackedPin(f);
    _drawPartyPin(f, &result);
    return result;
}

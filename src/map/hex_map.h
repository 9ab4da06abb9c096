// The hex map: one level of a world drawn into a rectangle of the window, the child hexes of one
// parent hex around its centre, and what the user did on it in the same frame. Immediate-mode: the
// caller fills the parameters every frame and keeps what must last (the selection, the party pin).
#pragma once

#include "map/map_style.h"
#include "world/things.h"

// A point of interest (or a pending one, without a thing) shown as an X.
struct MapMark {
    ThingRef thing;
    Vec2 offset; // yards from centreWorld
};

// The draggable party pin, kept by the caller across frames.
struct PartyPin {
    Vec2 world;      // the party's world position; (0, 0) means no pin
    Vec2 pixel;      // where the pin is drawn
    Vec2 dragOrigin; // the pin's pixel position computed from `world` this frame
};

// Palette index of a hex; `context` is the caller's (a thing table, the wizard).
typedef u32 (*HexPaletteIndexFn)(const void *context, ThingRef hex);
// Text shown over a hovered hex or mark, allocated in `arena`.
typedef String (*HexHintTextFn)(const Thing *thing, Arena *arena);

struct HexMapParams {
    u8 hoverDisabled;       // no hex is highlighted under the mouse
    u8 showPointerPosition; // inside the parent hex: the pointer's world position and an X under it
    u8 showPositionOnThing; // over a hex with a thing: its world position and a pin under it
    u8 highlightPartyPin;
    u8 selectOnClick; // a click stores the hex in *selectedHex
    u8 raiseSelected; // draw *selectedHex raised above the map
    u8 showTerrain;   // terrain glyphs
    u8 showDetail;    // detail glyphs, and lakes filled with the river colour
    u8 drawParentHex;
    u8 confineToParent; // hover and click only inside the parent hex
    u32 hexWorldSize;   // yards across a child hex; 0 means 1
    f32 childrenAcross; // child hexes across the parent; 0 means 6
    Color parentColor;  // outline of the parent hex; (0, 0, 0, 0) for none
    // Fill colours indexed by a hex's value or by paletteIndexOf; null for none. An index outside
    // paletteCount fills nothing.
    const Rgba *palette;
    u32 paletteCount;
    Xyz *selectedHex; // read, and written with selectOnClick; may be null
    HexLayout hexLayout;
    HexPaletteIndexFn paletteIndexOf; // null: the hex's own value
    const void *paletteContext;
    HexHintTextFn hintText; // may be null
    Vec2 panOffset;         // pixels the map centre is moved from the rectangle's centre
    TextStyle textStyle;
    const MapMark *marks;
    u32 markCount;
    ThingRef trackedThing;    // a Character or Point of Interest whose pin is drawn
    Vec2 centreWorld;         // world position at the map centre: the parent hex's centre
    PartyPin *partyPin;       // may be null
    const ThingTable *things; // where the hexes' slots, the marks and the tracked thing are looked up
    u8 hideMapScale;
    Color previewFill;  // an empty hex under the pointer shows this fill; (0, 0, 0, 0) for none
    u8 showPlaceLabels; // each place's name beside its mark
    u8 showHexNames;    // each named hex's name beside its centre
    // The grid, the parent outlines and the labels are drawn into the map's layer (PLAT_LAYER_MAP)
    // and shown from there; they are drawn again only in a frame where anything they show differs.
    // The layer reaches past the window, so that a pan within its margin only moves it (labels are
    // placed within the layer, not the window). The layer covers the window: the map must be the
    // first thing drawn after the frame's clear, into a rectangle that is the whole window.
    u8 keepInLayer;
    // Hexes drawn at most; 0 for a frame's share, HEX_MAP_MAX_THINGS. A picture of the whole level
    // is drawn once and takes all it is handed.
    u32 maxThings;
};

struct HexMapResult {
    u8 clicked; // a hex was clicked and stored in *selectedHex
    u8 wheelUp;
    u32 selectedValue;   // with raiseSelected: the value of the thing at *selectedHex
    ThingRef focusThing; // the hovered hex's thing; with raiseSelected the selected hex's, if any
    ThingRef wheelThing; // the hovered hex's thing when the wheel moved
    Vec2 centre;         // pixel position of the map centre
    u8 markClicked;      // the X or pin under the pointer was clicked
    Vec2 mouseWorld;
    f32 pixelsPerYard;
    Vec2 pinDrop; // where the party pin was released this frame
    u8 hovering;  // the pointer is over a cell that takes hover and clicks
    Xyz hoveredHex;
    ThingRef hoveredThing; // that cell's hex, if it has one
};

// The map's child hexes: circumradius and gap in pixels, at rest (zooms scale the radius).
constexpr f32 HEX_PIXEL_SIZE = 50;
constexpr f32 HEX_GAP = 2;
// Frames of a zoom from one level to the next, on the map and in the new-world wizard; zooming in,
// the hex entered grows to 1 + ZOOM_IN_GROWTH times its size.
constexpr u64 ZOOM_FRAMES = 25;
constexpr f64 ZOOM_IN_GROWTH = 3.8;

// Hexes handed in beyond this many are not drawn: matching a cell scans them all.
constexpr u32 HEX_MAP_MAX_THINGS = 512;

// Where a box of `size` (a picker, a field) goes to stand centred above the hex of the resting layout
// centred at `hexCentre`.
Vec2 mapAboveHex(Vector2 hexCentre, Vector2 size);

// For checks: what the map's layer holds is drawn straight into the window where the layer would be
// shown, rather than kept and shown moved (the picture a moved layer must match).
void hexMapDrawLayerDirectly(bool direct);

// `hexSlots` are thing-table slot numbers of the hexes that have things (may be null with 0).
HexMapResult drawHexMap(Arena *frameArena, IntRect rect, const u32 *hexSlots, u32 hexCount,
                        HexMapParams *params);

// The map of the open world: its lists, its zooms through the levels, its input, the game master's
// painting and editing, and the zoom panel. The world screen runs these in its frame order.
#pragma once

#include "app/state.h"

// Each list holds at most this many: the hexes and places of a level nearest the view's centre,
// the characters in table order.
constexpr u32 MAP_LIST_MAX = 512;

// What the map gathers from the thing table every frame.
struct MapLists {
    u32 hexSlots[MAP_LIST_MAX]; // the hexes of the current level
    u32 hexCount;
    Thing *places[MAP_LIST_MAX];
    u32 placeCount;
    MapMark marks[MAP_LIST_MAX + 1]; // the places' marks, and one for a place being added
    u32 markCount;
    Thing *characters[MAP_LIST_MAX];
    u32 characterCount;
    Thing *ownCharacters[MAP_LIST_MAX]; // the logged-in account's
    u32 ownCharacterCount;
    // In view but beyond the lists (more than a list holds is in view), which the map says it leaves out.
    u32 hexesLeftOut;
    u32 placesLeftOut;
};

// One frame of the map: what the steps of the screen share.
struct MapFrame {
    Thing *world;
    const Thing *centre; // the world at level 0, else the hex entered at the level shown
    bool gameMaster;
    MapLists *lists;
    HexMapResult result;
    bool ownCharacterInSession; // one of the account's characters is in the running session
};

void mapFrameBegin(MapFrame *map, FrameContext *ctx, Thing *world);
// Starts a zoom out (or back in) to a level already reached.
void zoomTo(AppState *app, u64 frame, u32 level);
// The automatic first zoom and the end of a running zoom; true when a zoom ended in this frame,
// which then draws nothing more.
bool mapZoomBookkeeping(MapFrame *map);
// What the level shown looks like, without the pointer, the selection or the pins: the screen's
// map adds those, an export draws it as it is.
HexMapParams mapLevelParams(const MapFrame *map, FrameContext *ctx);
void mapDraw(MapFrame *map, FrameContext *ctx);
// Wheel, clicks, mark clicks and the party pin, unless the mouse was over a panel.
void mapInput(MapFrame *map, FrameContext *ctx);
void mapPaintAndEdit(MapFrame *map, FrameContext *ctx);
void drawZoomPanel(MapFrame *map, FrameContext *ctx);
// The parchment box of the panels at the map's right edge.
void mapPanelDraw(IntRect *panel);
// The level shown, World to Adventure.
u32 mapShownLevel();
// A new hex at `coord` of the level shown, under the hex looked into there.
Thing mapNewHexAt(const MapFrame *map, Xyz coord);
// The fill of a hex of `level` with that value, or `fallback`.
Color mapHexColour(u32 level, u32 value, Color fallback);
// The hover text of a thing on the map: its name, else the name of its hex value.
String hintThingNameOrHexType(const Thing *thing, Arena *scratch);

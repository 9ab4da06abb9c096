// Hex geometry: cube coordinates, world positions in yards, map levels and world scales.
#pragma once

#include "base/strings.h"

struct Thing;
struct ThingTable;

constexpr f64 SQRT3 = 1.7320508076;
constexpr f32 YARDS_PER_MILE = 1760.0f;

// How deep the map is zoomed; each level is named after the hex being looked into.
enum MapLevel : u32 {
    MAP_LEVEL_WORLD = 0,
    MAP_LEVEL_CAMPAIGN = 1,
    MAP_LEVEL_DOMAIN = 2,
    MAP_LEVEL_ADVENTURE = 3,
    MAP_LEVEL_DETAIL = 4,
    MAP_LEVEL_COUNT
};
extern const char *const MAP_LEVEL_STRINGS[MAP_LEVEL_COUNT];

// The scale of a world. Serialized as 7 bytes (the size, then the three factors).
struct WorldScales {
    f32 detailHexSize;     // yards across a detail hex
    u8 detailPerAdventure; // detail hexes across an adventure hex
    u8 adventurePerDomain; // adventure hexes across a domain hex
    u8 domainPerCampaign;  // domain hexes across a campaign hex
};

// The scales given to every new world: a one-mile detail hex, six hexes across each level.
constexpr WorldScales NEW_WORLD_SCALES = {1760.0f, 6, 6, 6};

// Centre of a hex relative to its parent's centre, in yards (y to the north). `size` is the
// distance between neighbouring centres.
Vec2 xyFromHex(const Xyz *hex, u32 size);
// Cube coordinate of a cell of a rectangular grid of flat-topped hexes whose odd columns are
// shifted half a hex down. Writes *out and returns it.
Xyz xyzHexCubeFromRowCol(Xyz *out, i32 row, i32 col);
// Size in whole yards of the hexes shown at `level` (1 for the detail level or any other value).
u32 scaleFromWorldScalesAtLevel(WorldScales scales, u32 level);

// Deepest parent chain followed by worldPosFromThing; a longer chain (a cycle in bad data) is
// cut there instead of looping forever.
constexpr u32 WORLD_POS_MAX_DEPTH = 16;
// World position of a thing: its local position plus its parents' positions, looked up in
// `things`. A campaign hex (parent == world) is positioned from its coordinate alone.
Vec2 worldPosFromThing(const ThingTable *things, const Thing *thing);
// Where a world point is drawn, given the world point at `pixelCentre` (pixel y grows downwards).
Vec2 mapPixelPosFromWorldPos(Vec2 centre, Vec2 point, f32 pixelsPerYard, Vec2 pixelCentre);
// True when a is within 0.15 * size of b.
bool isSnappedTo(Vec2 a, Vec2 b, f32 size);
// Whether a world point falls in a Hex thing (centre its worldPos, size its quantity). The
// accepted region is slightly larger than the hex at its corners; false for other types.
bool isWorldPointInHex(Vec2 point, const Thing *hex);
// Writes "(x, y)" in miles with two decimals; returns the number of characters written
// (without the terminator). Nothing is written when capacity is not positive.
i32 prettyPos(char *buffer, i32 capacity, Vec2 point);

constexpr u32 LOCATION_TEXT_CAPACITY = 256;
// Where a character is: the name of the point of interest it is at, its position when it is on a
// hex, else the empty text. The text lives in `scratch` with capacity 256.
String locationTextFromCharacter(Arena *scratch, const ThingTable *things, const Thing *character);

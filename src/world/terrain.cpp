/*
 * Holds the constant tables of the terrain model: names and colours indexed by each enum's value,
 * line glyphs for elevations and for road and river shapes, and two tables that join terrains to
 * their elevation and flora. A terrain is an (elevation, flora) pair. terrainFromElevationAndFlora
 * looks the pair up, and floraFromTerrain and elevationFromTerrain take it apart again. For every
 * non-Null terrain t, terrainFromElevationAndFlora(elevationFromTerrain(t), floraFromTerrain(t))
 * gives t back. Every table is a constant initializer, so nothing needs setting up before use.
 */
#include "world/terrain.h"

// Each name table is indexed by its enum's value, so its entries must stay in the enum's order.
const char *const CLIMATE_STRINGS[CLIMATE_COUNT] = {"Null",      "Tropical",    "Arid",
                                                    "Temperate", "Continental", "Polar"};
const char *const HABITATION_STRINGS[HABITATION_COUNT] = {"", "Wilderness", "Civilization"};
const char *const ELEVATION_STRINGS[ELEVATION_COUNT] = {"Null", "Underwater", "Flat", "Hills", "Mountains"};
const char *const FLORA_STRINGS[FLORA_COUNT] = {
    "Null", "Aquatic", "Bare Rock", "Sand", "Rough", "Settled Fields", "Plain", "Marsh", "Forest", "Scrub",
};
const char *const TERRAIN_STRINGS[TERRAIN_COUNT] = {
    "Null",
    "Ocean/Lake",
    "Canyon",
    "Sandy Beach",
    "Bare Rock",
    "Grassy Plain",
    "Settled Fields",
    "Marsh",
    "Scrub-Brush",
    "Forest",
    "Sand Dunes",
    "Barren Hills",
    "Grassy Hills",
    "Cultivated Hills",
    "Scrubby Hills",
    "Forested Hills",
    "Rocky Mountains",
    "Mountainous Scrub",
    "Mountain Forest",
};
const char *const DETAIL_FEATURE_STRINGS[DETAIL_FEATURE_COUNT] = {"Null", "Canyon", "Lake", "Hill",
                                                                  "Mountain Peak"};

// Indexed by Climate value; entry 0 belongs to the Null climate.
const Rgba CLIMATE_COLORS[CLIMATE_COUNT] = {
    {130, 130, 130, 255}, {8, 106, 6, 255},     {156, 140, 104, 255},
    {109, 173, 142, 255}, {109, 161, 173, 255}, {204, 215, 218, 255},
};
// Indexed by Habitation value.
const Rgba INHABITATION_COLORS[HABITATION_COUNT] = {
    {200, 200, 200, 255},
    {181, 63, 46, 255},
    {167, 153, 4, 255},
};
const Rgba ELEVATION_COLORS[ELEVATION_COUNT] = {
    {200, 200, 200, 255}, {4, 64, 96, 255}, {24, 102, 143, 255}, {55, 138, 183, 255}, {119, 188, 224, 255},
};
const Rgba FLORA_COLORS[FLORA_COUNT] = {
    {200, 200, 200, 255}, {32, 62, 149, 255},   {130, 130, 130, 255}, {200, 180, 104, 255},
    {143, 155, 112, 255}, {149, 182, 59, 255},  {60, 109, 33, 255},   {83, 160, 103, 255},
    {21, 79, 22, 255},    {120, 154, 102, 255},
};

// Glyph strokes, all black and two pixels thick.
static constexpr LineGlyphStroke _stroke(f32 x0, f32 y0, f32 x1, f32 y1) {
    // Being constexpr, the stroke tables below are filled at compile time.
    return {{x0, y0}, {x1, y1}, GLYPH_LINE_THICKNESS, GLYPH_LINE_COLOR};
}

// Draws a V from the top left down to the bottom middle and back up to the top right, with y
// growing downwards.
static constexpr LineGlyphStroke UNDERWATER_LINES[] = {_stroke(2, 2, 16, 31), _stroke(16, 31, 30, 2)};
// Draws one horizontal stroke across the middle of the box.
static constexpr LineGlyphStroke FLAT_LINES[] = {_stroke(2, 16, 30, 16)};
// Draws two outlines of connected segments; the second starts above the first and rises higher.
static constexpr LineGlyphStroke HILLS_LINES[] = {
    _stroke(2, 28, 8, 19),   _stroke(8, 19, 16, 18),  _stroke(16, 18, 24, 27), _stroke(11, 19, 16, 13),
    _stroke(16, 13, 22, 12), _stroke(22, 12, 28, 14), _stroke(28, 14, 32, 20),
};
// Draws an inverted V with its peak at (15, 2).
static constexpr LineGlyphStroke MOUNTAINS_LINES[] = {_stroke(2, 30, 15, 2), _stroke(15, 2, 30, 30)};

// Count and capacity are both set to the array's length, and `lines` points at static data that
// lasts the whole run.
#define GLYPH(lines)                                                                                         \
    { ARRAY_COUNT(lines), ARRAY_COUNT(lines), lines }

// Entry 0 belongs to the Null elevation.
const LineGlyph ELEVATION_SHAPES[ELEVATION_COUNT] = {
    {0, 0, nullptr}, GLYPH(UNDERWATER_LINES), GLYPH(FLAT_LINES), GLYPH(HILLS_LINES), GLYPH(MOUNTAINS_LINES),
};

// A road or river enters through one side of the hex, runs to its centre and leaves through
// another: one stroke from each side to the centre.
static constexpr Vec2 SIDE_N = {16, 1}, SIDE_NE = {31, 1}, SIDE_SE = {31, 31}, SIDE_S = {16, 31},
                      SIDE_SW = {1, 31}, SIDE_NW = {1, 1};
static constexpr Vec2 GLYPH_CENTRE = {16, 16};

static constexpr LineGlyphStroke _toCentre(Vec2 side) {
    return _stroke(side.x, side.y, GLYPH_CENTRE.x, GLYPH_CENTRE.y);
}
static constexpr LineGlyphStroke _fromCentre(Vec2 side) {
    return _stroke(GLYPH_CENTRE.x, GLYPH_CENTRE.y, side.x, side.y);
}

// Its 15 rows join each pair of the six sides exactly once (6 * 5 / 2), in the order N with each
// later side, then NE, and so on. Row k - 1 belongs to line shape k.
static constexpr LineGlyphStroke LINE_SHAPE_LINES[LINE_SHAPE_COUNT - 1][2] = {
    {_toCentre(SIDE_N), _fromCentre(SIDE_NE)},  {_toCentre(SIDE_N), _fromCentre(SIDE_SE)},
    {_toCentre(SIDE_N), _fromCentre(SIDE_S)},   {_toCentre(SIDE_N), _fromCentre(SIDE_SW)},
    {_toCentre(SIDE_N), _fromCentre(SIDE_NW)},  {_toCentre(SIDE_NE), _fromCentre(SIDE_SE)},
    {_toCentre(SIDE_NE), _fromCentre(SIDE_S)},  {_toCentre(SIDE_NE), _fromCentre(SIDE_SW)},
    {_toCentre(SIDE_NE), _fromCentre(SIDE_NW)}, {_toCentre(SIDE_SE), _fromCentre(SIDE_S)},
    {_toCentre(SIDE_SE), _fromCentre(SIDE_SW)}, {_toCentre(SIDE_SE), _fromCentre(SIDE_NW)},
    {_toCentre(SIDE_S), _fromCentre(SIDE_SW)},  {_toCentre(SIDE_S), _fromCentre(SIDE_NW)},
    {_toCentre(SIDE_SW), _fromCentre(SIDE_NW)},
};

// For example, shape 3 is row 2: north side to centre to south side, a straight vertical line.
const LineGlyph LINE_SHAPE_ICONS[LINE_SHAPE_COUNT] = {
    {0, 0, nullptr},
    GLYPH(LINE_SHAPE_LINES[0]),
    GLYPH(LINE_SHAPE_LINES[1]),
    GLYPH(LINE_SHAPE_LINES[2]),
    GLYPH(LINE_SHAPE_LINES[3]),
    GLYPH(LINE_SHAPE_LINES[4]),
    GLYPH(LINE_SHAPE_LINES[5]),
    GLYPH(LINE_SHAPE_LINES[6]),
    GLYPH(LINE_SHAPE_LINES[7]),
    GLYPH(LINE_SHAPE_LINES[8]),
    GLYPH(LINE_SHAPE_LINES[9]),
    GLYPH(LINE_SHAPE_LINES[10]),
    GLYPH(LINE_SHAPE_LINES[11]),
    GLYPH(LINE_SHAPE_LINES[12]),
    GLYPH(LINE_SHAPE_LINES[13]),
    GLYPH(LINE_SHAPE_LINES[14]),
};

// Terrain of each (elevation, flora) pair; 0 where the pair has none.
static constexpr u8 TERRAIN_BY_ELEVATION_AND_FLORA[ELEVATION_COUNT][FLORA_COUNT] = {
    // Null, Aquatic, Bare Rock, Sand, Rough, Settled Fields, Plain, Marsh, Forest, Scrub
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},                               // Null
    {0, TERRAIN_OCEAN_LAKE, TERRAIN_CANYON, 0, 0, 0, 0, 0, 0, 0}, // Underwater
    {0, 0, TERRAIN_BARE_ROCK, TERRAIN_SANDY_BEACH, 0, TERRAIN_SETTLED_FIELDS, TERRAIN_GRASSY_PLAIN,
     TERRAIN_MARSH, TERRAIN_FOREST, TERRAIN_SCRUB_BRUSH}, // Flat
    {0, 0, TERRAIN_BARREN_HILLS, TERRAIN_SAND_DUNES, 0, TERRAIN_CULTIVATED_HILLS, TERRAIN_GRASSY_HILLS, 0,
     TERRAIN_FORESTED_HILLS, TERRAIN_SCRUBBY_HILLS}, // Hills
    {0, 0, TERRAIN_ROCKY_MOUNTAINS, 0, 0, 0, 0, 0, TERRAIN_MOUNTAIN_FOREST,
     TERRAIN_MOUNTAINOUS_SCRUB}, // Mountains
};

// The inverse by flora, indexed by terrain. For example, Scrubby Hills (14) gives Scrub, the
// column where the Hills row of TERRAIN_BY_ELEVATION_AND_FLORA holds 14.
static constexpr u8 FLORA_BY_TERRAIN[TERRAIN_COUNT] = {
    FLORA_NULL,   FLORA_AQUATIC,        FLORA_BARE_ROCK, FLORA_SAND,           FLORA_BARE_ROCK,
    FLORA_PLAIN,  FLORA_SETTLED_FIELDS, FLORA_MARSH,     FLORA_SCRUB,          FLORA_FOREST,
    FLORA_SAND,   FLORA_BARE_ROCK,      FLORA_PLAIN,     FLORA_SETTLED_FIELDS, FLORA_SCRUB,
    FLORA_FOREST, FLORA_BARE_ROCK,      FLORA_SCRUB,     FLORA_FOREST,
};

u32 terrainFromElevationAndFlora(u32 elevation, u32 flora) {
    // Out-of-range values give Null instead of reading past the table.
    if (elevation >= ELEVATION_COUNT || flora >= FLORA_COUNT) return TERRAIN_NULL;
    return TERRAIN_BY_ELEVATION_AND_FLORA[elevation][flora];
}

u32 floraFromTerrain(u32 terrain) {
    // A value past the terrains gives Null flora, like the Null terrain does.
    return terrain < TERRAIN_COUNT ? FLORA_BY_TERRAIN[terrain] : (u32)FLORA_NULL;
}

u32 elevationFromTerrain(u32 terrain) {
    // Relies on the Terrain enum keeping each elevation's terrains in one contiguous range. A new
    // terrain must go inside its elevation's range, or these bounds must move. For example, 12
    // falls in 10..15, so it is Hills.
    if (terrain >= TERRAIN_OCEAN_LAKE && terrain <= TERRAIN_CANYON) return ELEVATION_UNDERWATER;
    if (terrain >= TERRAIN_SANDY_BEACH && terrain <= TERRAIN_FOREST) return ELEVATION_FLAT;
    if (terrain >= TERRAIN_SAND_DUNES && terrain <= TERRAIN_FORESTED_HILLS) return ELEVATION_HILLS;
    if (terrain >= TERRAIN_ROCKY_MOUNTAINS && terrain <= TERRAIN_MOUNTAIN_FOREST) return ELEVATION_MOUNTAINS;
    return ELEVATION_NULL;
}

u32 chooseHexColorByTerrainRef(const ThingTable *things, ThingRef hex) {
    // The hex's state is taken as a terrain. For example, state 9 (Forest) gives flora 8, so the
    // hex is coloured FLORA_COLORS[8].
    return floraFromTerrain(thingGet(things, hex)->state);
}

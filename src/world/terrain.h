// The terrain model: climates, habitations, elevations, floras, terrains and detail features,
// their colours, and the line glyphs of elevations and of road and river shapes.
#pragma once

#include "world/things.h"

// A colour with the byte layout of the GUI's colour (red, green, blue, alpha).
struct Rgba {
    u8 r, g, b, a;
};

enum Climate : u32 {
    CLIMATE_NULL = 0,
    CLIMATE_TROPICAL = 1,
    CLIMATE_ARID = 2,
    CLIMATE_TEMPERATE = 3,
    CLIMATE_CONTINENTAL = 4,
    CLIMATE_POLAR = 5,
    CLIMATE_COUNT
};

enum Habitation : u32 {
    HABITATION_NULL = 0,
    HABITATION_WILDERNESS = 1,
    HABITATION_CIVILIZATION = 2,
    HABITATION_COUNT
};

enum Elevation : u32 {
    ELEVATION_NULL = 0,
    ELEVATION_UNDERWATER = 1,
    ELEVATION_FLAT = 2,
    ELEVATION_HILLS = 3,
    ELEVATION_MOUNTAINS = 4,
    ELEVATION_COUNT
};

enum Flora : u32 {
    FLORA_NULL = 0,
    FLORA_AQUATIC = 1,
    FLORA_BARE_ROCK = 2,
    FLORA_SAND = 3,
    FLORA_ROUGH = 4,
    FLORA_SETTLED_FIELDS = 5,
    FLORA_PLAIN = 6,
    FLORA_MARSH = 7,
    FLORA_FOREST = 8,
    FLORA_SCRUB = 9,
    FLORA_COUNT
};

enum Terrain : u32 {
    TERRAIN_NULL = 0,
    TERRAIN_OCEAN_LAKE = 1,
    TERRAIN_CANYON = 2,
    TERRAIN_SANDY_BEACH = 3,
    TERRAIN_BARE_ROCK = 4,
    TERRAIN_GRASSY_PLAIN = 5,
    TERRAIN_SETTLED_FIELDS = 6,
    TERRAIN_MARSH = 7,
    TERRAIN_SCRUB_BRUSH = 8,
    TERRAIN_FOREST = 9,
    TERRAIN_SAND_DUNES = 10,
    TERRAIN_BARREN_HILLS = 11,
    TERRAIN_GRASSY_HILLS = 12,
    TERRAIN_CULTIVATED_HILLS = 13,
    TERRAIN_SCRUBBY_HILLS = 14,
    TERRAIN_FORESTED_HILLS = 15,
    TERRAIN_ROCKY_MOUNTAINS = 16,
    TERRAIN_MOUNTAINOUS_SCRUB = 17,
    TERRAIN_MOUNTAIN_FOREST = 18,
    TERRAIN_COUNT
};

enum DetailFeature : u32 {
    DETAIL_FEATURE_NULL = 0,
    DETAIL_FEATURE_CANYON = 1,
    DETAIL_FEATURE_LAKE = 2,
    DETAIL_FEATURE_HILL = 3,
    DETAIL_FEATURE_MOUNTAIN_PEAK = 4,
    DETAIL_FEATURE_COUNT
};

extern const char *const CLIMATE_STRINGS[CLIMATE_COUNT];
extern const char *const HABITATION_STRINGS[HABITATION_COUNT];
extern const char *const ELEVATION_STRINGS[ELEVATION_COUNT];
extern const char *const FLORA_STRINGS[FLORA_COUNT];
extern const char *const TERRAIN_STRINGS[TERRAIN_COUNT];
extern const char *const DETAIL_FEATURE_STRINGS[DETAIL_FEATURE_COUNT];

// Indexed by value. A terrain has no colour of its own: it takes the colour of its flora.
extern const Rgba CLIMATE_COLORS[CLIMATE_COUNT];
extern const Rgba INHABITATION_COLORS[HABITATION_COUNT];
extern const Rgba ELEVATION_COLORS[ELEVATION_COUNT];
extern const Rgba FLORA_COLORS[FLORA_COUNT];
constexpr Rgba ROAD_COLOR = {130, 115, 89, 255};
constexpr Rgba RIVER_COLOR = {32, 62, 149, 255}; // rivers and lakes, the Aquatic flora colour

// One stroke of a line glyph in a 32 x 32 box, y growing downwards. Byte for byte the layout of
// the GUI's ShapeLine (two points, a thickness, a colour).
struct LineGlyphStroke {
    Vec2 from;
    Vec2 to;
    f32 thickness;
    Rgba color;
};

// A line glyph, laid out like the GUI's Shape; a zero glyph draws nothing.
struct LineGlyph {
    u32 count;
    u32 capacity;
    const LineGlyphStroke *lines;
};

constexpr u32 LINE_SHAPE_COUNT = 16;
constexpr f32 GLYPH_LINE_THICKNESS = 2.0f;
constexpr Rgba GLYPH_LINE_COLOR = {0, 0, 0, 255};

// Constant data: ready before the first frame without any set-up.
extern const LineGlyph ELEVATION_SHAPES[ELEVATION_COUNT];
// Indexed by line shape: entry 0 is empty; the others join two sides of the hex through its centre.
extern const LineGlyph LINE_SHAPE_ICONS[LINE_SHAPE_COUNT];

// 0 (Null) for every pair without a terrain.
u32 terrainFromElevationAndFlora(u32 elevation, u32 flora);
u32 floraFromTerrain(u32 terrain);
u32 elevationFromTerrain(u32 terrain);

// FLORA_COLORS index of a hex: the flora of the terrain held in its state.
u32 chooseHexColorByTerrainRef(const ThingTable *things, ThingRef hex);

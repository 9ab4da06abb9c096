/*
 * Checks the terrain tables: each terrain against its elevation and flora pair and back, the
 * colour palettes, and the line glyphs drawn for elevations and for line shapes. Zero stands for
 * no terrain, elevation or flora, and it is what lookups on unknown values return. The last test
 * puts a hex into a thing table and picks its colour category from the terrain kept in its state.
 */
#include "world/terrain.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(TerrainTest, EveryTerrainRoundTripsThroughElevationAndFlora) {
    // Starting at 1 skips terrain 0. Each other terrain has a nonzero elevation and flora whose
    // pair maps back to it, so no two terrains share a pair.
    for (u32 t = 1; t < TERRAIN_COUNT; t++) {
        u32 e = elevationFromTerrain(t), f = floraFromTerrain(t);
        EXPECT_NE(e, 0u) << TERRAIN_STRINGS[t];
        EXPECT_NE(f, 0u) << TERRAIN_STRINGS[t];
        EXPECT_EQ(terrainFromElevationAndFlora(e, f), t) << TERRAIN_STRINGS[t];
    }
}

TEST(TerrainTest, PairsWithoutATerrain) {
    struct Case {
        u32 elevation, flora;
    } cases[] = {
        {ELEVATION_FLAT, FLORA_ROUGH},   {ELEVATION_MOUNTAINS, FLORA_SAND},
        {ELEVATION_NULL, FLORA_FOREST},  {ELEVATION_UNDERWATER, FLORA_FOREST},
        {ELEVATION_HILLS, FLORA_MARSH},  {ELEVATION_HILLS, FLORA_AQUATIC},
        {ELEVATION_COUNT, FLORA_FOREST}, {ELEVATION_FLAT, FLORA_COUNT},
        {UINT32_MAX, UINT32_MAX},
    };
    for (const Case &c : cases) {
        // Pairs outside the counts and pairs no terrain uses both give 0.
        EXPECT_EQ(terrainFromElevationAndFlora(c.elevation, c.flora), 0u) << c.elevation << "," << c.flora;
    }
    // FLORA_ROUGH forms a terrain with no elevation, not even ELEVATION_NULL.
    for (u32 e = 0; e < ELEVATION_COUNT; e++)
        EXPECT_EQ(terrainFromElevationAndFlora(e, FLORA_ROUGH), 0u);
}

TEST(TerrainTest, SomePairsByName) {
    EXPECT_EQ(terrainFromElevationAndFlora(ELEVATION_FLAT, FLORA_PLAIN), (u32)TERRAIN_GRASSY_PLAIN);
    EXPECT_EQ(terrainFromElevationAndFlora(ELEVATION_FLAT, FLORA_SCRUB), (u32)TERRAIN_SCRUB_BRUSH);
    EXPECT_EQ(terrainFromElevationAndFlora(ELEVATION_HILLS, FLORA_SETTLED_FIELDS),
              (u32)TERRAIN_CULTIVATED_HILLS);
    EXPECT_EQ(terrainFromElevationAndFlora(ELEVATION_MOUNTAINS, FLORA_SCRUB), (u32)TERRAIN_MOUNTAINOUS_SCRUB);
    EXPECT_STREQ(TERRAIN_STRINGS[TERRAIN_OCEAN_LAKE], "Ocean/Lake");
    // A canyon has the relief of water and the colour of rock.
    EXPECT_EQ(elevationFromTerrain(TERRAIN_CANYON), (u32)ELEVATION_UNDERWATER);
    EXPECT_EQ(floraFromTerrain(TERRAIN_CANYON), (u32)FLORA_BARE_ROCK);
}

TEST(TerrainTest, UnknownTerrainsHaveNoFloraOrElevation) {
    for (u32 t : {0u, 19u, 255u, UINT32_MAX}) {
        EXPECT_EQ(floraFromTerrain(t), 0u) << t;
        EXPECT_EQ(elevationFromTerrain(t), 0u) << t;
    }
}

TEST(TerrainTest, Palettes) {
    auto eq = [](Rgba c, Rgba e) { return c.r == e.r && c.g == e.g && c.b == e.b && c.a == e.a; };
    EXPECT_TRUE(eq(CLIMATE_COLORS[CLIMATE_POLAR], {204, 215, 218, 255}));
    EXPECT_TRUE(eq(INHABITATION_COLORS[HABITATION_CIVILIZATION], {167, 153, 4, 255}));
    EXPECT_TRUE(eq(ELEVATION_COLORS[ELEVATION_MOUNTAINS], {119, 188, 224, 255}));
    EXPECT_TRUE(eq(FLORA_COLORS[FLORA_SCRUB], {120, 154, 102, 255}));
    // Aquatic flora is drawn in the same colour as rivers.
    EXPECT_TRUE(eq(FLORA_COLORS[FLORA_AQUATIC], RIVER_COLOR));
    static_assert(sizeof(Rgba) == 4);
    static_assert(sizeof(LineGlyphStroke) == 24);
}

TEST(TerrainTest, ElevationGlyphs) {
    // Each entry's capacity equals its count, and its lines pointer is null exactly when it has no
    // strokes. The mountains glyph has at least two strokes and the hills glyph seven.
    u32 counts[] = {0, 2, 1, 7, 2};
    for (u32 e = 0; e < ELEVATION_COUNT; e++) {
        const LineGlyph &g = ELEVATION_SHAPES[e];
        EXPECT_EQ(g.count, counts[e]) << e;
        EXPECT_EQ(g.capacity, g.count);
        EXPECT_EQ(g.lines == nullptr, g.count == 0);
    }
    const LineGlyphStroke &peakRight = ELEVATION_SHAPES[ELEVATION_MOUNTAINS].lines[1];
    EXPECT_TRUE(vec2Eq(peakRight.from, Vec2{15, 2}));
    EXPECT_TRUE(vec2Eq(peakRight.to, Vec2{30, 30}));
    const LineGlyphStroke &lastHill = ELEVATION_SHAPES[ELEVATION_HILLS].lines[6];
    EXPECT_TRUE(vec2Eq(lastHill.to, Vec2{32, 20}));
}

TEST(TerrainTest, LineShapeIconsJoinTwoSidesThroughTheCentre) {
    // Each shape's first stroke runs from a side point, with x or y at 1, 16 or 31, to the centre,
    // and its second stroke runs from the centre out to another side point.
    const Vec2 centre = {16, 16};
    EXPECT_EQ(LINE_SHAPE_ICONS[0].count, 0u);
    struct Case {
        u32 shape;
        Vec2 a, b;
    } cases[] = {
        {1, {16, 1}, {31, 1}},    {3, {16, 1}, {16, 31}}, {6, {31, 1}, {31, 31}},
        {10, {31, 31}, {16, 31}}, {12, {31, 31}, {1, 1}}, {15, {1, 31}, {1, 1}},
    };
    for (const Case &c : cases) {
        const LineGlyph &g = LINE_SHAPE_ICONS[c.shape];
        ASSERT_EQ(g.count, 2u);
        EXPECT_TRUE(vec2Eq(g.lines[0].from, c.a)) << c.shape;
        EXPECT_TRUE(vec2Eq(g.lines[0].to, centre));
        EXPECT_TRUE(vec2Eq(g.lines[1].from, centre));
        EXPECT_TRUE(vec2Eq(g.lines[1].to, c.b)) << c.shape;
    }
    // Every stroke of both tables is black and two thick; every icon is a different pair of sides.
    for (u32 s = 1; s < LINE_SHAPE_COUNT; s++) {
        // Two icons count as the same if the first stroke's start and the second stroke's end both
        // match.
        for (u32 o = s + 1; o < LINE_SHAPE_COUNT; o++) {
            bool same = vec2Eq(LINE_SHAPE_ICONS[s].lines[0].from, LINE_SHAPE_ICONS[o].lines[0].from) &&
                        vec2Eq(LINE_SHAPE_ICONS[s].lines[1].to, LINE_SHAPE_ICONS[o].lines[1].to);
            EXPECT_FALSE(same) << s << " and " << o;
        }
    }
    for (const LineGlyph *table : {ELEVATION_SHAPES, LINE_SHAPE_ICONS}) {
        // Pointer comparison picks each table's length, since the array has decayed to a pointer
        // without its size.
        u32 n = table == ELEVATION_SHAPES ? ELEVATION_COUNT : LINE_SHAPE_COUNT;
        for (u32 i = 0; i < n; i++) {
            for (u32 l = 0; l < table[i].count; l++) {
                EXPECT_EQ(table[i].lines[l].thickness, 2.0f);
                EXPECT_EQ(table[i].lines[l].color.a, 255);
                EXPECT_EQ(table[i].lines[l].color.r + table[i].lines[l].color.g + table[i].lines[l].color.b,
                          0);
            }
        }
    }
}

TEST(TerrainTest, HexColourChoices) {
    StringChunkPool pool;
    stringChunkPoolInit(&pool);
    std::unique_ptr<ThingTable> things(new ThingTable());
    thingTableInit(things.get(), &pool);
    Thing hex = {};
    hex.ref = {3, 1};
    hex.type = THING_TYPE_HEX;
    hex.state = TERRAIN_FORESTED_HILLS;
    thingAdd(things.get(), &hex);
    // The hex's state holds its terrain, and forested hills give forest flora; a ref not in the
    // table gives 0.
    EXPECT_EQ(chooseHexColorByTerrainRef(things.get(), hex.ref), (u32)FLORA_FOREST);
    EXPECT_EQ(chooseHexColorByTerrainRef(things.get(), {4, 1}), 0u);
}

} // namespace

/*
 * Checks the hex-grid geometry helpers: turning a grid row and column into cube coordinates, cube
 * coordinates into planar centres for a given size, the size of a hex at each map level,
 * world-to-pixel mapping, snapping, point-in-hex tests and printing positions. The WorldPosTest
 * fixture builds a string chunk pool and a thing table and adds linked Things. Its tests check
 * that a thing's world position sums offsets along its parent chain, that the walk is bounded when
 * the chain loops, and that a character's location text comes from its parent.
 */
#include "world/geometry.h"
#include "world/things.h"

#include "world_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

TEST(HexGeometryTest, GridCellToCube) {
    struct Case {
        i32 row, col;
        Xyz cube;
    } cases[] = {
        {0, 0, {0, 0, 0}},   {0, 1, {1, 0, -1}},  {0, -1, {-1, -1, 2}}, {1, 0, {0, -1, 1}},
        {-1, 0, {0, 1, -1}}, {2, 3, {3, -1, -2}}, {0, -2, {-2, -1, 3}}, {-3, -3, {-3, 1, 2}},
    };
    // Every case fits x = col, y = floor(col / 2) - row, z = -x - y. For example (-3, -3) gives y
    // = -2 + 3 = 1 and z = 3 - 1 = 2, where the floor matters for negative odd columns.
    for (const Case &c : cases) {
        // Prefilled with 9s, so a component the call leaves unwritten shows up as a mismatch
        // rather than passing by chance on zero.
        Xyz out = {9, 9, 9};
        Xyz r = xyzHexCubeFromRowCol(&out, c.row, c.col);
        EXPECT_TRUE(xyzEq(out, c.cube))
            << c.row << "," << c.col << " -> " << out.x << "," << out.y << "," << out.z;
        EXPECT_TRUE(xyzEq(r, out));
        EXPECT_EQ(out.x + out.y + out.z, 0);
    }
}

TEST(HexGeometryTest, HexCentres) {
    Xyz north = {0, 1, -1}, ese = {1, 0, -1}, origin = {0, 0, 0};
    // North at size 1760 lands straight up at distance 1760, so the spacing between centres equals
    // the size argument. The (1, 0, -1) neighbour sits 30 degrees below the x axis: 1760·√3/2 ≈
    // 1524.2 across and 880 down.
    Vec2 n = xyFromHex(&north, 1760);
    EXPECT_NEAR(n.x, 0.0f, 1e-3);
    EXPECT_NEAR(n.y, 1760.0f, 1e-2);
    Vec2 e = xyFromHex(&ese, 1760);
    EXPECT_NEAR(e.x, 1524.2f, 0.05);
    EXPECT_NEAR(e.y, -880.0f, 0.05);
    EXPECT_TRUE(vec2Eq(xyFromHex(&origin, 380160), Vec2{0, 0}));

    // The six neighbours of the centre (the cells around (0, 0) on the grid) are one size away.
    Xyz dirs[6];
    // These six grid cells yield the six cube directions around the origin, so each centre must
    // lie exactly one size from it.
    i32 cells[6][2] = {{-1, 0}, {1, 0}, {0, 1}, {-1, 1}, {0, -1}, {-1, -1}};
    for (int i = 0; i < 6; i++)
        xyzHexCubeFromRowCol(&dirs[i], cells[i][0], cells[i][1]);
    for (const Xyz &d : dirs) {
        Vec2 p = xyFromHex(&d, 10560);
        EXPECT_NEAR(std::hypot(p.x, p.y), 10560.0, 0.05);
    }
}

TEST(HexGeometryTest, ScaleAtEachLevel) {
    // Levels 3 down to 0 are 1760 multiplied by 6 once per level (1760, 10560, 63360, 380160).
    // This fits NEW_WORLD_SCALES carrying a 1760 detail size and three factors of 6, as the
    // serialize test reads back. Levels 4 and up give 1.
    u32 expected[] = {380160, 63360, 10560, 1760, 1, 1, 1};
    for (u32 level = 0; level < 7; level++) {
        EXPECT_EQ(scaleFromWorldScalesAtLevel(NEW_WORLD_SCALES, level), expected[level]) << level;
    }
    // Rounds half up; never converts a value that has no u32.
    EXPECT_EQ(scaleFromWorldScalesAtLevel({10.5f, 1, 1, 1}, MAP_LEVEL_ADVENTURE), 11u);
    EXPECT_EQ(scaleFromWorldScalesAtLevel({10.4f, 1, 1, 1}, MAP_LEVEL_ADVENTURE), 10u);
    // A negative product and NaN both come out as 0. A product past the u32 range (1e30 times
    // three factors of 255) and infinity both clamp to UINT32_MAX.
    EXPECT_EQ(scaleFromWorldScalesAtLevel({-5.0f, 6, 6, 6}, MAP_LEVEL_WORLD), 0u);
    EXPECT_EQ(scaleFromWorldScalesAtLevel({NAN, 6, 6, 6}, MAP_LEVEL_WORLD), 0u);
    EXPECT_EQ(scaleFromWorldScalesAtLevel({1e30f, 255, 255, 255}, MAP_LEVEL_WORLD), UINT32_MAX);
    EXPECT_EQ(scaleFromWorldScalesAtLevel({INFINITY, 6, 6, 6}, MAP_LEVEL_DOMAIN), UINT32_MAX);
}

TEST(HexGeometryTest, MapPixelsGrowDownwards) {
    // The second position minus the first, (10, 20), is scaled by 2 to (20, 40). The x part is
    // added to 500 and the y part subtracted from 400, giving (520, 360), so a larger world y
    // moves the pixel up.
    Vec2 p = mapPixelPosFromWorldPos({100, 100}, {110, 120}, 2.0f, {500, 400});
    EXPECT_TRUE(vec2Eq(p, Vec2{520, 360}));
}

TEST(HexGeometryTest, SnapDistanceIsInclusive) {
    // For size 1760 the limit is exactly 264, and a point lying on it counts as snapped on either
    // axis.
    EXPECT_TRUE(isSnappedTo({264, 0}, {0, 0}, 1760));
    EXPECT_TRUE(isSnappedTo({0, -264}, {0, 0}, 1760));
    EXPECT_FALSE(isSnappedTo({264.1f, 0}, {0, 0}, 1760));
    // A diagonal offset of (100, 100), about 141 away, is well inside.
    EXPECT_TRUE(isSnappedTo({100, 100}, {200, 200}, 1760));
}

TEST(HexGeometryTest, PointInHex) {
    Thing hex = {};
    hex.type = THING_TYPE_HEX;
    hex.quantity = 1760;
    hex.worldPos = {1000, -500};
    // h is half the size argument. The cases probe the boundary at ±h vertically and between 1.5h
    // (inside) and √3·h + 1 (outside) horizontally.
    const f32 h = 880;
    struct Case {
        f32 dx, dy;
        bool inside;
    } cases[] = {
        {0, 0, true},
        {1.5f * h, 0, true},
        {-1.5f * h, 0, true},
        {0, h, true},
        {0, -h, true},
        {0, h + 1, false},
        {1.7320508f * h + 1, 0, false},
        {1.1547f * h, h * 0.5f, true},
        {1.3f * h, h, false}, // beyond the slanted edge near a corner
    };
    for (const Case &c : cases) {
        Vec2 p = {hex.worldPos.x + c.dx, hex.worldPos.y + c.dy};
        EXPECT_EQ(isWorldPointInHex(p, &hex), c.inside) << c.dx << "," << c.dy;
    }
    Thing poi = hex;
    poi.type = THING_TYPE_POINT_OF_INTEREST;
    // A point of interest with the same size and position does not contain even its own centre, so
    // the result depends on the type.
    EXPECT_FALSE(isWorldPointInHex(hex.worldPos, &poi));
}

TEST(HexGeometryTest, PrettyPosInMiles) {
    char buf[64];
    // Each coordinate is divided by 1760 and printed with two decimals: -880 gives -0.50 and 2640
    // gives 1.50. The return value 13 is the text's length without the terminator.
    i32 n = prettyPos(buf, sizeof(buf), {-880, 2640});
    EXPECT_STREQ(buf, "(-0.50, 1.50)");
    EXPECT_EQ(n, 13);
    prettyPos(buf, sizeof(buf), {2640, -440});
    EXPECT_STREQ(buf, "(1.50, -0.25)");

    // A short buffer holds a terminated prefix; a non-positive capacity writes nothing.
    char small[6] = {'x', 'x', 'x', 'x', 'x', 'x'};
    // Capacity 5 leaves room for four characters and the terminator. The return is the count
    // actually written (4), not the full text's length, and small[5] beyond the capacity keeps its
    // 'x'.
    EXPECT_EQ(prettyPos(small, 5, {-880, 2640}), 4);
    EXPECT_STREQ(small, "(-0.");
    EXPECT_EQ(small[5], 'x');
    EXPECT_EQ(prettyPos(small, 0, {0, 0}), 0);
    // small[0] still holds '(' from the previous call.
    EXPECT_EQ(small[0], '(');
}

class WorldPosTest : public ::testing::Test {
  protected:
    StringChunkPool pool;
    std::unique_ptr<ThingTable> table{new ThingTable()};
    const ThingRef world = {1, 1};
    // The pool must be initialised first, since the table is handed the pool.
    void SetUp() override {
        stringChunkPoolInit(&pool);
        thingTableInit(table.get(), &pool);
    }
    // Returns the table's entry found by ref through thingGet, not the local argument, so callers
    // act on what the table holds.
    Thing *add(Thing t) {
        thingAdd(table.get(), &t);
        return thingGet(table.get(), t.ref);
    }
    // Every ref built here and below uses generation 1.
    Thing hex(u32 id, ThingRef parent, Xyz coord, u32 size) {
        Thing t = {};
        t.ref = {id, 1};
        t.type = THING_TYPE_HEX;
        t.parent = parent;
        t.world = world;
        t.hexCoord = coord;
        t.quantity = size;
        t.worldPos = {12345, 678}; // deliberately wrong: hexes are placed from their coordinates
        return t;
    }
};

TEST_F(WorldPosTest, PositionsNestThroughParents) {
    Thing w = {};
    w.ref = world;
    w.type = THING_TYPE_WORLD;
    add(w);
    // The campaign's parent is the world Thing, so its position is only its own hex offset at size
    // 380160.
    Thing *campaign = add(hex(2, world, {1, 0, -1}, 380160));
    Thing *domain = add(hex(3, campaign->ref, {0, 1, -1}, 63360));
    Thing poi = {};
    poi.ref = {4, 1};
    poi.type = THING_TYPE_POINT_OF_INTEREST;
    poi.parent = domain->ref;
    poi.worldPos = {10, 20};
    Thing *p = add(poi);
    Thing character = {};
    character.ref = {5, 1};
    character.type = THING_TYPE_CHARACTER;
    character.parent = p->ref;
    character.worldPos = {1, 1};

    Vec2 c = worldPosFromThing(table.get(), campaign);
    EXPECT_TRUE(vec2Eq(c, xyFromHex(&campaign->hexCoord, 380160)));
    Vec2 d = worldPosFromThing(table.get(), domain);
    EXPECT_TRUE(vec2Eq(d, vec2Add(c, xyFromHex(&domain->hexCoord, 63360))));
    // A point of interest is not placed from hex coordinates: its stored worldPos (10, 20) is
    // added to its parent's position.
    EXPECT_TRUE(vec2Eq(worldPosFromThing(table.get(), p), vec2Add(d, Vec2{10, 20})));
    // The character itself is never added to the table; only its parent chain has to be there.
    EXPECT_TRUE(
        vec2Eq(worldPosFromThing(table.get(), &character), vec2Add(vec2Add(d, Vec2{10, 20}), Vec2{1, 1})));

    // Without a parent in the table, the local position is all there is.
    Thing loose = character;
    loose.parent = {999, 1};
    EXPECT_TRUE(vec2Eq(worldPosFromThing(table.get(), &loose), Vec2{1, 1}));
}

TEST_F(WorldPosTest, ParentCycleEnds) {
    // a and b name each other as parent, and self names itself.
    Thing a = hex(10, {11, 1}, {1, 0, -1}, 100);
    Thing b = hex(11, {10, 1}, {0, 1, -1}, 100);
    add(a);
    add(b);
    Thing self = {};
    self.ref = {12, 1};
    self.type = THING_TYPE_CHARACTER;
    self.parent = self.ref;
    self.worldPos = {1, 0};
    add(self);
    Vec2 p = worldPosFromThing(table.get(), thingGet(table.get(), a.ref));
    EXPECT_TRUE(std::isfinite(p.x));
    // Self's local (1, 0) is added once per step until WORLD_POS_MAX_DEPTH steps are taken, so the
    // walk ends by step count.
    EXPECT_TRUE(vec2Eq(worldPosFromThing(table.get(), thingGet(table.get(), self.ref)),
                       Vec2{(f32)WORLD_POS_MAX_DEPTH, 0}));
}

TEST_F(WorldPosTest, LocationText) {
    Arena scratch;
    arenaInitSized(&scratch, 1 << 16);
    Thing poi = {};
    poi.ref = {4, 1};
    poi.type = THING_TYPE_POINT_OF_INTEREST;
    poi.name = allocStringChunkList(&pool, stringFromCString("Hommlet"));
    add(poi);
    add(hex(6, world, {0, 0, 0}, 1760));
    Thing session = {};
    session.ref = {7, 1};
    session.type = THING_TYPE_SESSION;
    add(session);

    Thing character = {};
    character.type = THING_TYPE_CHARACTER;
    character.worldPos = {-880, 2640};
    struct Case {
        ThingRef parent;
        const char *text;
    } cases[] = {{{4, 1}, "Hommlet"}, {{6, 1}, "(-0.50, 1.50)"}, {{7, 1}, ""}, {{99, 1}, ""}};
    for (const Case &c : cases) {
        character.parent = c.parent;
        String s = locationTextFromCharacter(&scratch, table.get(), &character);
        EXPECT_EQ(std::string((char *)s.data, s.length), c.text);
        // Every result reports the same fixed capacity and is terminated right after its length,
        // empty ones included.
        EXPECT_EQ(s.capacity, LOCATION_TEXT_CAPACITY);
        EXPECT_EQ(s.data[s.length], 0);
    }

    // A name longer than the buffer is cut before the character that does not fit.
    std::string longName(254, 'a');
    longName += "\xC3\xA9\xC3\xA9"; // two two-byte characters straddling the limit
    Thing big = poi;
    big.ref = {8, 1};
    big.name = allocStringChunkList(&pool, viewOf(longName));
    add(big);
    character.parent = big.ref;
    String s = locationTextFromCharacter(&scratch, table.get(), &character);
    // Length 254 puts the cut right after the run of 'a's, so the first é's two bytes are dropped
    // together.
    EXPECT_EQ(s.length, 254u);
    EXPECT_EQ(s.data[254], 0);
}

} // namespace

// A small map in a real window, for the end-to-end look at the hex map: coloured hexes, a road, a
// river, a lake, a mark and the party pin. Runs until the window is closed.
//   hw_e2e_map_scene
#include <atomic>
#include <cstdio>

#include "base/base.h"
#include "map/hex_map.h"
#include "map/line_shapes.h"

// One hex of the scene. Row and column are converted to cube coordinates in main. Road and river
// hold line-shape values, and the table leaves them 0 on hexes drawn without one.
struct SceneHex {
    i32 row, col;
    u32 terrain;
    u32 road, river;
};

// Flat terrains carry no glyph, so their centres show the palette colour alone.
static const SceneHex SCENE_HEXES[] = {
    {0, 0, TERRAIN_FOREST, 0, 0},
    {0, 1, TERRAIN_GRASSY_PLAIN, LINE_SHAPE_N_S, 0},
    {1, 0, TERRAIN_SETTLED_FIELDS, 0, LINE_SHAPE_NE_SE},
    {-1, 0, TERRAIN_OCEAN_LAKE, 0, 0},
    {0, -1, TERRAIN_SANDY_BEACH, 0, 0},
    {1, -1, TERRAIN_GRASSY_HILLS, 0, 0},
};

// State handed to sceneFrame through its user pointer. slots holds one thing id per table entry,
// the same ids main gives the things it adds.
struct Scene {
    ThingTable *things;
    u32 slots[ARRAY_COUNT(SCENE_HEXES)];
    MapMark mark;
    PartyPin pin;
};

// Has the signature that paletteIndexOf expects. Its context is the scene's ThingTable, set as
// paletteContext in sceneFrame.
static u32 sceneFloraOf(const void *things, ThingRef hex) {
    return chooseHexColorByTerrainRef((const ThingTable *)things, hex);
}

// Builds the map parameters afresh on every frame and draws the slotted hexes over the whole
// screen.
static bool sceneFrame(void *user, u64, Arena *frameArena) {
    Scene *scene = (Scene *)user;
    ScreenDimensions screen = guiScreenDimensions();
    HexMapParams params{};
    params.hoverDisabled = 1;
    params.showTerrain = 1;
    params.drawParentHex = 1;
    // 1760 is the same size main gives each hex's quantity and its xyFromHex position, so the
    // drawn hexes and their stored centres agree.
    params.hexWorldSize = 1760;
    params.childrenAcross = 6;
    params.parentColor = DARK_PARCHMENT_COLOR;
    params.palette = FLORA_COLORS;
    params.paletteCount = FLORA_COUNT;
    params.paletteIndexOf = sceneFloraOf;
    params.paletteContext = scene->things;
    params.hexLayout = HexLayout{50, 2, {}};
    params.textStyle = TextStyle{BLACK, 32, 0, &fonts[0]};
    params.marks = &scene->mark;
    params.markCount = 1;
    params.partyPin = &scene->pin;
    params.things = scene->things;
    drawHexMap(frameArena, IntRect{0, 0, screen.height, screen.width}, scene->slots,
               ARRAY_COUNT(scene->slots), &params);
    return false;
}

int main() {
    // Line-buffered stdout, so "map scene ready" is written out as soon as it is printed, even
    // through a pipe.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    osInit();
    ThreadContext context{};
    tctxInit(&context);
    arenaInit(&permanent_arena);

    Scene scene{};
    // Zeroed and kept in the permanent arena, so the table lasts for the whole loop.
    scene.things = (ThingTable *)arenaAllocZero(&permanent_arena, sizeof(ThingTable));
    thingTableInit(scene.things, nullptr);
    for (u32 i = 0; i < ARRAY_COUNT(SCENE_HEXES); i++) {
        const SceneHex &h = SCENE_HEXES[i];
        Thing t{};
        t.type = THING_TYPE_HEX;
        // Ids run from 1 to 6 in table order, matching the values stored in slots below.
        t.ref = ThingRef{i + 1, 1};
        t.state = h.terrain;
        t.quantity = 1760;
        t.roadShape = h.road;
        t.riverShape = h.river;
        xyzHexCubeFromRowCol(&t.hexCoord, h.row, h.col);
        t.worldPos = xyFromHex(&t.hexCoord, 1760);
        thingAdd(scene.things, &t);
        scene.slots[i] = i + 1;
    }
    // The mark and the pin sit 1.5 and 1 hex sizes out from the origin (2640 = 1.5 × 1760), on
    // opposite sides.
    scene.mark = MapMark{NULL_THING_REF, Vec2{-2640, -1760}};
    scene.pin.world = Vec2{2640, 1760};

    WindowConfig config{1024, 768, "Hexwarden map scene", 50, "src/assets/GermaniaOne-Regular.ttf"};
    // Nothing here sets this flag.
    std::atomic<u8> quit{0};
    printf("map scene ready\n");
    guiInfiniteLoop(&config, fonts, &quit, sceneFrame, &scene);
    return 0;
}

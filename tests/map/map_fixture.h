// Frames of the map and its pickers on the scripted platform, over a thing table of their own.
#pragma once

#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "gui/gui_fixture.h"
#include "map/hex_map.h"
#include "map/line_shapes.h"
#include "map/pickers.h"

constexpr Color MAP_MARK_COLOR = {140, 34, 19, 200};
constexpr Color MAP_SCALE_COLOR = {102, 90, 70, 255};
constexpr Color MAP_RIVER_COLOR = {32, 62, 149, 255};
constexpr Rgba TEST_PALETTE[] = {{1, 1, 1, 255}, {10, 20, 30, 255}, {40, 50, 60, 255}, {70, 80, 90, 255}};

// Members are public so that the table of bad-data cases can set them up.
class MapTest : public GuiTest {
  public:
    std::unique_ptr<ThingTable> table{new ThingTable()};
    u32 slots[HEX_MAP_MAX_THINGS + 8]{};
    u32 slotCount = 0;
    HexMapParams params{};
    IntRect rect{0, 0, 768, 1024};
    HexMapResult result{};
    // The map centre and the steps of the default layout (radius 50, gap 2).
    const f32 cx = 512, cy = 384;
    const f32 e = (f32)(SQRT3 * 50.0), colStep = 73.5f, rowStep = e - 2;

    void SetUp() override {
        GuiTest::SetUp();
        thingTableInit(table.get(), nullptr);
        params.hexWorldSize = 1760;
        params.hexLayout = HexLayout{50, 2, {}};
        params.textStyle = style;
        params.things = table.get();
    }

    // A hex thing with id `id` (its home slot) stored at the centre of grid cell (row, col).
    Thing *addHex(u32 id, i32 row, i32 col, u32 value, Vec2 nudge = {0, 0}) {
        Thing t{};
        t.type = THING_TYPE_HEX;
        t.ref = ThingRef{id, 1};
        t.state = value;
        t.quantity = params.hexWorldSize;
        xyzHexCubeFromRowCol(&t.hexCoord, row, col);
        Vec2 at = xyFromHex(&t.hexCoord, params.hexWorldSize);
        t.worldPos = Vec2{params.centreWorld.x + at.x + nudge.x, params.centreWorld.y + at.y + nudge.y};
        thingAdd(table.get(), &t);
        slots[slotCount++] = id;
        return &table->slots[id];
    }

    // Pixel centre of grid cell (row, col) of the default layout.
    Vector2 cellPixel(i32 row, i32 col) const {
        return Vector2{cx + (f32)col * colStep, cy + ((f32)row + ((col & 1) ? 0.5f : 0.0f)) * rowStep};
    }

    void draw() {
        frame([&] { result = drawHexMap(&_gui_state.frameArena, rect, slots, slotCount, &params); });
    }

    void clickAt(Vector2 at) {
        scriptSetMouse(at.x, at.y);
        draw();
        scriptSetLeftButton(true);
        draw();
        scriptSetLeftButton(false);
        draw();
    }

    static bool near(Vector2 a, Vector2 b, f32 tolerance = 0.01f) {
        return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance;
    }

    static u32 countDraws(ScriptDrawKind kind, Color color) {
        u32 n = 0;
        for (const ScriptDrawCall &c : scriptDrawCalls())
            n += c.kind == kind && colorEq(c.color, color);
        return n;
    }

    // Filled hexagons at `at` (any radius when radius is 0).
    static std::vector<ScriptDrawCall> polysAt(Vector2 at, f32 radius = 0) {
        std::vector<ScriptDrawCall> out;
        for (const ScriptDrawCall &c : drawsOf(SCRIPT_DRAW_POLY)) {
            if (near(c.points[0], at, 0.05f) && (radius == 0 || std::fabs(c.radius - radius) < 0.01f))
                out.push_back(c);
        }
        return out;
    }

    static const ScriptDrawCall *textDraw(const std::string &text) {
        for (const ScriptDrawCall &c : scriptDrawCalls())
            if (c.kind == SCRIPT_DRAW_TEXT && c.text == text) return &c;
        return nullptr;
    }
};

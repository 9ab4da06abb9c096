// The real platform's frames in a real window (under xvfb-run): a frame drawn only where it differs
// from the last one, its map's layer moved with the window's kept pixels and its calls grouped by
// texture, has the pixels of the same picture drawn call by call.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "gui/gui.h"

namespace {

constexpr i32 WIDTH = 320, HEIGHT = 240, MARGIN = 64;
constexpr Color MARK = {140, 34, 19, 200}; // translucent, as the map's marks are

Font window_fonts[3];
// Thin lines from far outside the window across it, moving with the map, as a session's journeys
// are drawn: for the test that pans with them.
bool far_lines = false;

// A map-like picture: the layer shown at `pan` (whole pixels), a call of every kind moving with it,
// and a panel fixed to the window over them, its text changing with `tick`.
void drawPicture(Vector2 pan, u32 tick) {
    platClearBackground(PARCHMENT_COLOR);
    if (!platLayerReady(PLAT_LAYER_MAP, WIDTH + MARGIN, HEIGHT + MARGIN)) {
        ASSERT_TRUE(platBeginLayer(PLAT_LAYER_MAP, WIDTH + MARGIN, HEIGHT + MARGIN, PARCHMENT_COLOR));
        for (i32 row = 0; row < 8; row++)
            for (i32 col = 0; col < 10; col++) {
                Vector2 at = {20.5f + 37.25f * (f32)col, 18 + 41.5f * (f32)row};
                platDrawPoly(at, 6, 19, 0, Color{(u8)(40 * col), (u8)(30 * row), 120, 255});
                platDrawPolyLinesEx(at, 6, 19, 0, 2, DARK_PARCHMENT_COLOR);
            }
        platDrawLineEx(Vector2{0, 10}, Vector2{WIDTH + MARGIN, HEIGHT}, 4, Color{80, 120, 200, 160});
        platDrawTextEx(window_fonts[1], "Hexland", Vector2{60, 90}, 24, 1, BLACK);
        platEndLayer(PLAT_LAYER_MAP);
    }
    platDrawLayer(PLAT_LAYER_MAP, Vector2{pan.x - MARGIN / 2, pan.y - MARGIN / 2});
    f32 x = pan.x, y = pan.y;
    platDrawRectangleRec(Rectangle{x + 50.5f, y + 40.25f, 16, 14}, MARK);
    platDrawRectangleLinesEx(Rectangle{x + 90, y + 30, 30, 20}, 2, MARK);
    platDrawLineEx(Vector2{x + 10, y + 200}, Vector2{x + 150.5f, y + 120.75f}, 3, MARK);
    platDrawCircleV(Vector2{x + 200.5f, y + 60.5f}, 7, MARK);
    platDrawTriangle(Vector2{x + 240, y + 100}, Vector2{x + 230, y + 118}, Vector2{x + 250, y + 118}, MARK);
    platDrawPoly(Vector2{x + 140, y + 180}, 6, 12, 0, MARK);
    platDrawPolyLinesEx(Vector2{x + 280, y + 200}, 6, 16, 0, 3, MARK);
    // A thin path from far outside the window across it, as a session's journey is drawn.
    for (i32 k = 0; far_lines && k < 12; k++) {
        f32 t = 0.37f * (f32)k;
        platDrawLineEx(Vector2{x - 900.3f + 613.7f * t, y - 700.7f - 211.3f * t},
                       Vector2{x + 1400.6f - 377.1f * t, y + 1900.2f + 97.9f * t}, 1, MARK);
    }
    // Whole pixels: glyphs half way between two land on either in the window and off it.
    platDrawTextEx(window_fonts[2], "Place 0 of the vale", Vector2{x + 100, y + 150}, 18, 1, BLACK);
    // Fixed to the window: redrawn where the map moved under it.
    platDrawRectangleRec(Rectangle{WIDTH - 90, 10, 80, 40}, PARCHMENT_COLOR);
    char text[32];
    snprintf(text, sizeof(text), "%u", tick);
    platDrawTextEx(window_fonts[1], text, Vector2{WIDTH - 80, 14}, 24, 1, BLACK);
    // Over the text: drawn after it, whatever is drawn with the panel's texture.
    platDrawRectangleRec(Rectangle{WIDTH - 84, 20, 30, 12}, MARK);
    // A notice across the bottom, bordered, whose pixels stay while the map moves under it.
    Rectangle notice = {20, HEIGHT - 44, WIDTH - 40, 34};
    platDrawRectangleRec(notice, PARCHMENT_COLOR);
    platDrawRectangleLinesEx(notice, 3, DARK_PARCHMENT_COLOR);
    platDrawTextEx(window_fonts[1], "12 hexes are not shown", Vector2{32, HEIGHT - 40}, 24, 1, BLACK);
    // Buttons side by side, as along the top of the map.
    for (i32 b = 0; b < 3; b++) {
        Rectangle button = {8 + 58.0f * (f32)b, 60, 54, 30};
        platDrawRectangleRec(button, Color{119, 116, 112, 255});
        platDrawRectangleLinesEx(button, 3, Color{68, 66, 63, 255});
        platDrawTextEx(window_fonts[2], "Go", Vector2{button.x + 12, button.y + 6}, 18, 1, BLACK);
    }
    // A badge on the notice's edge, fixed to the window, and a pin that moves with the map over the
    // notice: both reach past it.
    platDrawCircleV(Vector2{WIDTH - 20, HEIGHT - 27}, 5, DARK_PARCHMENT_COLOR);
    platDrawTriangle(Vector2{x + 120, HEIGHT - 50}, Vector2{x + 112, HEIGHT - 38},
                     Vector2{x + 128, HEIGHT - 38}, MARK);
}

void drawFrame(Vector2 pan, u32 tick) {
    platBeginDrawing();
    drawPicture(pan, tick);
    platEndDrawing();
}

// Pixels where the window's picture differs from the same picture drawn call by call, in order,
// off the window.
u32 differingFromDrawnInOrder(Vector2 pan, u32 tick) {
    Image kept = LoadImageFromScreen();
    std::string path = testing::TempDir() + "frame.png";
    EXPECT_TRUE(platBeginOffscreen(WIDTH, HEIGHT));
    drawPicture(pan, tick);
    EXPECT_TRUE(platEndOffscreen(path.c_str()));
    Image direct = LoadImage(path.c_str());
    ImageFormat(&direct, PIXELFORMAT_UNCOMPRESSED_R8G8B8A8);
    u32 n = 0;
    const Color *a = (const Color *)kept.data, *b = (const Color *)direct.data;
    for (i32 i = 0; i < kept.width * kept.height; i++)
        n += a[i].r != b[i].r || a[i].g != b[i].g || a[i].b != b[i].b;
    UnloadImage(kept);
    UnloadImage(direct);
    return n;
}

class RealFrames : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_NE(getenv("DISPLAY"), nullptr) << "needs a display: run under xvfb-run";
        SetTraceLogLevel(LOG_WARNING);
        WindowConfig config{WIDTH, HEIGHT, "frames", 0, nullptr};
        guiLoopStart(&config, window_fonts);
    }
    static void TearDownTestSuite() { guiLoopEnd(); }
};

} // namespace

namespace {

// Pans each way a few frames running, both axes at once last, and checks the picture after each.
void panEveryWay() {
    struct Move {
        f32 dx, dy;
    };
    const Move MOVES[] = {{3, 0}, {-3, 0}, {0, 3}, {0, -2}, {4, -4}, {-5, 6}, {2, 2}, {-1, -3}};
    // Frames drawn whole first: the window finds out whether it keeps its pixels.
    for (u32 i = 0; i < 4; i++)
        drawFrame(Vector2{0, 0}, 0);
    Vector2 pan = {0, 0};
    u32 tick = 0;
    u64 movedBefore = platMovedFrames();
    for (const Move &m : MOVES) {
        u64 keptBefore = platKeptPanels();
        for (u32 i = 0; i < 4; i++) {
            pan = Vector2{pan.x + m.dx, pan.y + m.dy};
            drawFrame(pan, ++tick);
        }
        SCOPED_TRACE(testing::Message() << "moving by " << m.dx << ", " << m.dy);
        EXPECT_EQ(differingFromDrawnInOrder(pan, tick), 0u);
        // Every way, the panels fixed to the window kept their pixels (software GL's copies of a
        // part of the rows go wrong one way down: there the window moves whole and they move back).
        if (!PLAT_SANITIZED) {
            EXPECT_GT(platKeptPanels() - keptBefore, 0u);
        }
    }
    // Software GL keeps the window's pixels and moves them: every panned frame was drawn by moving
    // the last one's (a sanitized build draws them).
    EXPECT_EQ(platMovedFrames() - movedBefore, PLAT_SANITIZED ? 0 : (u64)(4 * ARRAY_COUNT(MOVES)));
}

} // namespace

TEST_F(RealFrames, APannedFrameHasThePixelsOfTheSamePictureDrawnCallByCall) {
    panEveryWay();
}

TEST_F(RealFrames, ThinLinesFromFarOutsideTheWindowHaveTheirPixelsOncePanned) {
    far_lines = true;
    panEveryWay();
    far_lines = false;
}

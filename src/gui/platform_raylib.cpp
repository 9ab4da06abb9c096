// The real platform: raylib itself, and the plat* functions that dispatch to the platform in use.
#include "gui/platform_api.h"
#include "rlgl.h"

// The loop sets the cursor every frame; raylib's SDL backend creates a new system cursor on each
// call, so only real changes are passed on.
static void raylibSetMouseCursor(i32 cursor) {
    static i32 current = -1;
    if (cursor == current) return;
    current = cursor;
    SetMouseCursor(cursor);
}

// One picture drawn off-screen at a time.
static RenderTexture2D offscreen = {};

static bool raylibBeginOffscreen(i32 width, i32 height) {
    offscreen = LoadRenderTexture(width, height);
    if (offscreen.id == 0) return false;
    BeginTextureMode(offscreen);
    return true;
}

static bool raylibEndOffscreen(const char *path) {
    if (offscreen.id == 0) return false;
    EndTextureMode();
    Image picture = LoadImageFromTexture(offscreen.texture);
    // Render textures are stored bottom row first.
    ImageFlipVertical(&picture);
    bool written = picture.data && ExportImage(picture, path);
    UnloadImage(picture);
    UnloadRenderTexture(offscreen);
    offscreen = RenderTexture2D{};
    return written;
}

// Layers are render textures of the window's size, made again when the size changes.
struct RaylibLayer {
    RenderTexture2D target;
    bool ready;
};
static RaylibLayer layers[PLAT_LAYER_COUNT] = {};

static bool raylibBeginLayer(u32 layer, i32 width, i32 height, Color background) {
    if (layer >= PLAT_LAYER_COUNT || width <= 0 || height <= 0) return false;
    RaylibLayer &l = layers[layer];
    l.ready = false;
    if (l.target.id == 0 || l.target.texture.width != width || l.target.texture.height != height) {
        if (l.target.id != 0) UnloadRenderTexture(l.target);
        l.target = LoadRenderTexture(width, height);
        if (l.target.id == 0) return false;
    }
    BeginTextureMode(l.target);
    ClearBackground(background);
    return true;
}

static void raylibEndLayer(u32 layer) {
    if (layer >= PLAT_LAYER_COUNT || layers[layer].target.id == 0) return;
    EndTextureMode();
    layers[layer].ready = true;
}

static void raylibDrawLayer(u32 layer) {
    if (layer >= PLAT_LAYER_COUNT || !layers[layer].ready) return;
    const Texture2D &t = layers[layer].target.texture;
    // Copied as it is: blending would lower the alpha that translucent strokes left in the texture
    // a second time, and the layer is opaque anyway.
    rlSetBlendFactors(RL_ONE, RL_ZERO, RL_FUNC_ADD);
    BeginBlendMode(BLEND_CUSTOM);
    // Render textures are stored bottom row first.
    DrawTextureRec(t, Rectangle{0, 0, (f32)t.width, -(f32)t.height}, Vector2{0, 0}, WHITE);
    EndBlendMode();
}

static bool raylibLayerReady(u32 layer, i32 width, i32 height) {
    if (layer >= PLAT_LAYER_COUNT) return false;
    const RaylibLayer &l = layers[layer];
    return l.ready && l.target.texture.width == width && l.target.texture.height == height;
}

// The layers' textures belong to the window's GL context.
static void raylibCloseWindow() {
    for (RaylibLayer &l : layers) {
        if (l.target.id != 0) UnloadRenderTexture(l.target);
        l = RaylibLayer{};
    }
    CloseWindow();
}

const PlatformApi PLATFORM_RAYLIB = {
    .initWindow = InitWindow,
    .closeWindow = raylibCloseWindow,
    .windowShouldClose = WindowShouldClose,
    .setWindowState = SetWindowState,
    .setWindowTitle = SetWindowTitle,
    .setTargetFPS = SetTargetFPS,
    .setExitKey = SetExitKey,
    .getScreenWidth = GetScreenWidth,
    .getScreenHeight = GetScreenHeight,
    .setMouseCursor = raylibSetMouseCursor,

    .beginDrawing = BeginDrawing,
    .endDrawing = EndDrawing,
    .clearBackground = ClearBackground,
    .drawRectangleRec = DrawRectangleRec,
    .drawRectangleLinesEx = DrawRectangleLinesEx,
    .drawLineEx = DrawLineEx,
    .drawCircle = DrawCircle,
    .drawCircleV = DrawCircleV,
    .drawTriangle = DrawTriangle,
    .drawPoly = DrawPoly,
    .drawPolyLinesEx = DrawPolyLinesEx,
    .drawTextEx = _platRaylibDrawTextEx,
    .beginOffscreen = raylibBeginOffscreen,
    .endOffscreen = raylibEndOffscreen,
    .beginLayer = raylibBeginLayer,
    .endLayer = raylibEndLayer,
    .drawLayer = raylibDrawLayer,
    .layerReady = raylibLayerReady,

    .loadFontFromMemory = _platRaylibLoadFontFromMemory,
    .getFontDefault = GetFontDefault,
    .measureTextEx = _platRaylibMeasureTextEx,
    .setTextLineSpacing = _platRaylibSetTextLineSpacing,

    .getMousePosition = GetMousePosition,
    .setMousePosition = SetMousePosition,
    .isMouseButtonDown = IsMouseButtonDown,
    .isMouseButtonUp = IsMouseButtonUp,
    .isMouseButtonPressed = IsMouseButtonPressed,
    .isMouseButtonReleased = IsMouseButtonReleased,
    .getMouseWheelMoveV = GetMouseWheelMoveV,
    .getKeyPressed = GetKeyPressed,
    .getCharPressed = GetCharPressed,
    .isKeyDown = IsKeyDown,
    .isKeyUp = IsKeyUp,
    .isKeyPressed = IsKeyPressed,
    .isKeyPressedRepeat = IsKeyPressedRepeat,
    .isKeyReleased = IsKeyReleased,

    .getClipboardText = GetClipboardText,
    .setClipboardText = SetClipboardText,
};

const PlatformApi *_platform_api = &PLATFORM_RAYLIB;

void platInitWindow(i32 width, i32 height, const char *title) {
    _platform_api->initWindow(width, height, title);
}
void platCloseWindow() {
    _platform_api->closeWindow();
}
bool platWindowShouldClose() {
    return _platform_api->windowShouldClose();
}
void platSetWindowState(u32 flags) {
    _platform_api->setWindowState(flags);
}
void platSetWindowTitle(const char *title) {
    _platform_api->setWindowTitle(title);
}
void platSetTargetFPS(i32 fps) {
    _platform_api->setTargetFPS(fps);
}
void platSetExitKey(i32 key) {
    _platform_api->setExitKey(key);
}
i32 platGetScreenWidth() {
    return _platform_api->getScreenWidth();
}
i32 platGetScreenHeight() {
    return _platform_api->getScreenHeight();
}
void platSetMouseCursor(i32 cursor) {
    _platform_api->setMouseCursor(cursor);
}

void platBeginDrawing() {
    _platform_api->beginDrawing();
}
void platEndDrawing() {
    _platform_api->endDrawing();
}
bool platBeginOffscreen(i32 width, i32 height) {
    return _platform_api->beginOffscreen(width, height);
}
bool platEndOffscreen(const char *path) {
    return _platform_api->endOffscreen(path);
}
bool platBeginLayer(u32 layer, i32 width, i32 height, Color background) {
    return _platform_api->beginLayer(layer, width, height, background);
}
void platEndLayer(u32 layer) {
    _platform_api->endLayer(layer);
}
void platDrawLayer(u32 layer) {
    _platform_api->drawLayer(layer);
}
bool platLayerReady(u32 layer, i32 width, i32 height) {
    return _platform_api->layerReady(layer, width, height);
}
void platClearBackground(Color color) {
    _platform_api->clearBackground(color);
}
void platDrawRectangleRec(Rectangle rect, Color color) {
    _platform_api->drawRectangleRec(rect, color);
}
void platDrawRectangleLinesEx(Rectangle rect, f32 thickness, Color color) {
    _platform_api->drawRectangleLinesEx(rect, thickness, color);
}
void platDrawLineEx(Vector2 start, Vector2 end, f32 thickness, Color color) {
    _platform_api->drawLineEx(start, end, thickness, color);
}
void platDrawCircle(i32 centerX, i32 centerY, f32 radius, Color color) {
    _platform_api->drawCircle(centerX, centerY, radius, color);
}
void platDrawCircleV(Vector2 center, f32 radius, Color color) {
    _platform_api->drawCircleV(center, radius, color);
}
void platDrawTriangle(Vector2 a, Vector2 b, Vector2 c, Color color) {
    _platform_api->drawTriangle(a, b, c, color);
}
void platDrawPoly(Vector2 center, i32 sides, f32 radius, f32 rotation, Color color) {
    _platform_api->drawPoly(center, sides, radius, rotation, color);
}
void platDrawPolyLinesEx(Vector2 center, i32 sides, f32 radius, f32 rotation, f32 thickness, Color color) {
    _platform_api->drawPolyLinesEx(center, sides, radius, rotation, thickness, color);
}
void platDrawTextEx(Font font, const char *text, Vector2 position, f32 fontSize, f32 spacing, Color color) {
    _platform_api->drawTextEx(font, text, position, fontSize, spacing, color);
}

Font platLoadFontFromMemory(const char *fileType, const unsigned char *data, i32 dataSize, i32 fontSize,
                            const i32 *codepoints, i32 codepointCount) {
    return _platform_api->loadFontFromMemory(fileType, data, dataSize, fontSize, codepoints, codepointCount);
}
Font platGetFontDefault() {
    return _platform_api->getFontDefault();
}
Vector2 platMeasureTextEx(Font font, const char *text, f32 fontSize, f32 spacing) {
    return _platform_api->measureTextEx(font, text, fontSize, spacing);
}
void platSetTextLineSpacing(i32 spacing) {
    _platform_api->setTextLineSpacing(spacing);
}

Vector2 platGetMousePosition() {
    return _platform_api->getMousePosition();
}
void platSetMousePosition(i32 x, i32 y) {
    _platform_api->setMousePosition(x, y);
}
bool platIsMouseButtonDown(i32 button) {
    return _platform_api->isMouseButtonDown(button);
}
bool platIsMouseButtonUp(i32 button) {
    return _platform_api->isMouseButtonUp(button);
}
bool platIsMouseButtonPressed(i32 button) {
    return _platform_api->isMouseButtonPressed(button);
}
bool platIsMouseButtonReleased(i32 button) {
    return _platform_api->isMouseButtonReleased(button);
}
Vector2 platGetMouseWheelMoveV() {
    return _platform_api->getMouseWheelMoveV();
}
i32 platGetKeyPressed() {
    return _platform_api->getKeyPressed();
}
i32 platGetCharPressed() {
    return _platform_api->getCharPressed();
}
bool platIsKeyDown(i32 key) {
    return _platform_api->isKeyDown(key);
}
bool platIsKeyUp(i32 key) {
    return _platform_api->isKeyUp(key);
}
bool platIsKeyPressed(i32 key) {
    return _platform_api->isKeyPressed(key);
}
bool platIsKeyPressedRepeat(i32 key) {
    return _platform_api->isKeyPressedRepeat(key);
}
bool platIsKeyReleased(i32 key) {
    return _platform_api->isKeyReleased(key);
}

const char *platGetClipboardText() {
    return _platform_api->getClipboardText();
}
void platSetClipboardText(const char *text) {
    _platform_api->setClipboardText(text);
}

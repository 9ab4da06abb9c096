// The real platform: raylib itself, and the plat* functions that dispatch to the platform in use.
#include "gui/platform_api.h"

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

const PlatformApi PLATFORM_RAYLIB = {
    .initWindow = InitWindow,
    .closeWindow = CloseWindow,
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

    .loadFontFromMemory = _platRaylibLoadFontFromMemory,
    .getFontDefault = GetFontDefault,
    .measureTextEx = _platRaylibMeasureTextEx,
    .setTextLineSpacing = _platRaylibSetTextLineSpacing,

    .getMousePosition = GetMousePosition,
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

// The table behind the plat* functions; each platform implementation fills one.
#pragma once

#include "gui/platform.h"

// Holds one function pointer for each window, drawing, layer, font, input and clipboard call of
// platform.h, grouped the same way. The helpers that need no window, such as platDamage,
// platTextRuns and platFontCodepoints, have no slot here. Each implementation supplies a whole
// table, so swapping `_platform_api` switches every call at once.
struct PlatformApi {
    void (*initWindow)(i32 width, i32 height, const char *title);
    void (*closeWindow)();
    bool (*windowShouldClose)();
    void (*setWindowState)(u32 flags);
    void (*setWindowTitle)(const char *title);
    void (*setTargetFPS)(i32 fps);
    void (*setExitKey)(i32 key);
    i32 (*getScreenWidth)();
    i32 (*getScreenHeight)();
    void (*setMouseCursor)(i32 cursor);

    void (*beginDrawing)();
    void (*endDrawing)();
    void (*clearBackground)(Color color);
    void (*drawRectangleRec)(Rectangle rect, Color color);
    void (*drawRectangleLinesEx)(Rectangle rect, f32 thickness, Color color);
    void (*drawLineEx)(Vector2 start, Vector2 end, f32 thickness, Color color);
    void (*drawCircle)(i32 centerX, i32 centerY, f32 radius, Color color);
    void (*drawCircleV)(Vector2 center, f32 radius, Color color);
    void (*drawTriangle)(Vector2 a, Vector2 b, Vector2 c, Color color);
    void (*drawPoly)(Vector2 center, i32 sides, f32 radius, f32 rotation, Color color);
    void (*drawPolyLinesEx)(Vector2 center, i32 sides, f32 radius, f32 rotation, f32 thickness, Color color);
    void (*drawTextEx)(Font font, const char *text, Vector2 position, f32 fontSize, f32 spacing, Color color);
    // The off-screen and layer entries keep the contracts of platform.h: a begin returns false
    // when the picture cannot be made, and each end closes what its begin opened.
    bool (*beginOffscreen)(i32 width, i32 height);
    bool (*endOffscreen)(const char *path);
    bool (*beginLayer)(u32 layer, i32 width, i32 height, Color background);
    void (*endLayer)(u32 layer);
    void (*drawLayer)(u32 layer, Vector2 at);
    bool (*layerReady)(u32 layer, i32 width, i32 height);
    // Called when pixels were drawn past the platform, so the next frame is drawn whole.
    void (*forgetPixels)();

    // Takes the same arguments as raylib's LoadFontFromMemory, including the explicit code point
    // list and its count.
    Font (*loadFontFromMemory)(const char *fileType, const unsigned char *data, i32 dataSize, i32 fontSize,
                               const i32 *codepoints, i32 codepointCount);
    Font (*getFontDefault)();
    Vector2 (*measureTextEx)(Font font, const char *text, f32 fontSize, f32 spacing);
    void (*setTextLineSpacing)(i32 spacing);

    Vector2 (*getMousePosition)();
    void (*setMousePosition)(i32 x, i32 y);
    bool (*isMouseButtonDown)(i32 button);
    bool (*isMouseButtonUp)(i32 button);
    bool (*isMouseButtonPressed)(i32 button);
    bool (*isMouseButtonReleased)(i32 button);
    Vector2 (*getMouseWheelMoveV)();
    i32 (*getKeyPressed)();
    i32 (*getCharPressed)();
    bool (*isKeyDown)(i32 key);
    bool (*isKeyUp)(i32 key);
    bool (*isKeyPressed)(i32 key);
    bool (*isKeyPressedRepeat)(i32 key);
    bool (*isKeyReleased)(i32 key);

    const char *(*getClipboardText)();
    void (*setClipboardText)(const char *text);
};

// The table that forwards to raylib, the one in use by default.
extern const PlatformApi PLATFORM_RAYLIB;
// raylib's text functions with fallback fonts and replacement boxes (platform_fonts.cpp).
Font _platRaylibLoadFontFromMemory(const char *fileType, const unsigned char *data, i32 dataSize,
                                   i32 fontSize, const i32 *codepoints, i32 codepointCount);
Vector2 _platRaylibMeasureTextEx(Font font, const char *text, f32 fontSize, f32 spacing);
void _platRaylibDrawTextEx(Font font, const char *text, Vector2 position, f32 fontSize, f32 spacing,
                           Color tint);
void _platRaylibSetTextLineSpacing(i32 spacing);
// Every pixel that _platRaylibDrawTextEx may touch lies inside (an empty box where it draws none).
Rectangle _platRaylibTextBounds(Font font, const char *text, Vector2 position, f32 fontSize, f32 spacing);
// The scripted table that platformScriptInstall switches to. Its drawing is recorded rather than
// shown, and its input comes from the script* setters.
extern const PlatformApi PLATFORM_SCRIPT;
// The implementation in use; raylib unless a test installed the scripted one.
extern const PlatformApi *_platform_api;

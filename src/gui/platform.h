// The one door to the window system: every window, input, clipboard, text-measuring and drawing
// call of the GUI and of the screens goes through these functions. Two implementations exist: the
// real one over raylib (the default) and a scripted one for tests (platformScriptInstall), whose
// input is set by the test and whose drawing is recorded instead of shown.
//
// Pure helpers that need no window (CheckCollisionPointRec, CheckCollisionPointPoly, ColorIsEqual)
// are called from raylib directly.
#pragma once

#include <string>
#include <vector>

#include "base/base.h"
#include "raylib.h"

// Window and frame timing.
void platInitWindow(i32 width, i32 height, const char *title);
void platCloseWindow();
bool platWindowShouldClose();
void platSetWindowState(u32 flags);
void platSetWindowTitle(const char *title);
void platSetTargetFPS(i32 fps);
// The key that makes platWindowShouldClose true by itself (KEY_NULL: none).
void platSetExitKey(i32 key);
i32 platGetScreenWidth();
i32 platGetScreenHeight();
void platSetMouseCursor(i32 cursor);

// Drawing.
void platBeginDrawing();
void platEndDrawing();
void platClearBackground(Color color);
void platDrawRectangleRec(Rectangle rect, Color color);
void platDrawRectangleLinesEx(Rectangle rect, f32 thickness, Color color);
void platDrawLineEx(Vector2 start, Vector2 end, f32 thickness, Color color);
void platDrawCircle(i32 centerX, i32 centerY, f32 radius, Color color);
void platDrawCircleV(Vector2 center, f32 radius, Color color);
void platDrawTriangle(Vector2 a, Vector2 b, Vector2 c, Color color);
void platDrawPoly(Vector2 center, i32 sides, f32 radius, f32 rotation, Color color);
void platDrawPolyLinesEx(Vector2 center, i32 sides, f32 radius, f32 rotation, f32 thickness, Color color);
void platDrawTextEx(Font font, const char *text, Vector2 position, f32 fontSize, f32 spacing, Color color);

// Off-screen drawing: the draw calls between these go into a picture of width x height pixels
// instead of the window, and platEndOffscreen writes it to `path` as a PNG. Both are false when
// the picture could not be made or written; an end always ends what a begin started.
bool platBeginOffscreen(i32 width, i32 height);
bool platEndOffscreen(const char *path);

// Layers: pictures kept between frames, so that what does not change is drawn once and shown
// again. The draw calls between platBeginLayer and platEndLayer go into the layer (cleared to
// `background` first, so that it is opaque) instead of the window, in the layer's own pixels;
// platDrawLayer shows it with its top-left corner at `at` (whole pixels: a layer shown between
// pixels would be blurred). platLayerReady is true while the layer holds a picture of width x height
// made since the window opened. The scripted platform keeps a layer's draw calls and records them
// again, moved by `at`, each time it is shown.
enum : u32 { PLAT_LAYER_MAP, PLAT_LAYER_COUNT };
bool platBeginLayer(u32 layer, i32 width, i32 height, Color background);
void platEndLayer(u32 layer);
void platDrawLayer(u32 layer, Vector2 at);
bool platLayerReady(u32 layer, i32 width, i32 height);

// The window's pixels were drawn past the platform (raylib called directly): the next frame is
// drawn whole rather than only where it differs from the last.
void platForgetPixels();

// Text and fonts.
Font platLoadFontFromMemory(const char *fileType, const unsigned char *data, i32 dataSize, i32 fontSize,
                            const i32 *codepoints, i32 codepointCount);
Font platGetFontDefault();
Vector2 platMeasureTextEx(Font font, const char *text, f32 fontSize, f32 spacing);
void platSetTextLineSpacing(i32 spacing);

// Every Unicode code point that the TrueType font in `data` maps to a glyph (its cmap, the subtable
// raylib reads), ascending; empty when the bytes are not such a font. Reads nothing past `size`.
std::vector<i32> platFontCodepoints(const u8 *data, u64 size);

// How the real platform draws a text: runs of code points drawn from one source, the font itself
// (PLAT_TEXT_MAIN_FONT), a fallback font (1 for the first, see platFallbackFontPath) or replacement
// boxes (PLAT_TEXT_BOX), each with its share of the measured width of a one-line text. Spaces, and
// characters that are never drawn, belong to the run they are in.
enum : i32 { PLAT_TEXT_BOX = -1, PLAT_TEXT_MAIN_FONT = 0 };
struct PlatTextRun {
    u32 start;
    u32 end;
    i32 source;
    f32 width;
};
std::vector<PlatTextRun> platTextRuns(Font font, const char *text, f32 fontSize, f32 spacing);
// The file of fallback font `source` (1-based), or null.
const char *platFallbackFontPath(i32 source);

// Input.
Vector2 platGetMousePosition();
// Moves the pointer (benchmarks walk it over the window; the scripted platform takes it as input for
// the next frame).
void platSetMousePosition(i32 x, i32 y);
bool platIsMouseButtonDown(i32 button);
bool platIsMouseButtonUp(i32 button);
bool platIsMouseButtonPressed(i32 button);
bool platIsMouseButtonReleased(i32 button);
Vector2 platGetMouseWheelMoveV();
i32 platGetKeyPressed();
i32 platGetCharPressed();
bool platIsKeyDown(i32 key);
bool platIsKeyUp(i32 key);
bool platIsKeyPressed(i32 key);
bool platIsKeyPressedRepeat(i32 key);
bool platIsKeyReleased(i32 key);

// Clipboard (UTF-8). platGetClipboardText may return null when the clipboard holds no text.
const char *platGetClipboardText();
void platSetClipboardText(const char *text);

// Redrawing only what changed. A window whose back buffer keeps its pixels between frames (software
// GL does) needs only the parts of a frame that differ from the one before drawn again. Each draw
// call is known by a hash of everything it draws with and a box that holds every pixel it may
// touch. Calls that keep their hashes, in the same order among themselves, leave their pixels as
// they were; every box of a call that came, went, changed or moved past another is damaged. Returns
// rectangles covering all of them (at most `maxRects`, merged where there would be more); outside
// them both frames have the same pixels.
struct PlatDrawKey {
    u64 hash;
    Rectangle box;
};
std::vector<Rectangle> platDamage(const std::vector<PlatDrawKey> &before,
                                  const std::vector<PlatDrawKey> &after, u32 maxRects);
// Frames that the real platform drew by moving the last one's pixels (for checks); never in a build
// with AddressSanitizer, which stops at the overlapping copy inside software GL.
u64 platMovedFrames();
// Panels fixed to the window whose pixels such frames left where they were, summed over the frames.
u64 platKeptPanels();
#if defined(__SANITIZE_ADDRESS__)
constexpr bool PLAT_SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool PLAT_SANITIZED = true;
#else
constexpr bool PLAT_SANITIZED = false;
#endif
#else
constexpr bool PLAT_SANITIZED = false;
#endif
// The same after the window's kept pixels were moved by `moved` (whole pixels; the map's layer shown
// elsewhere): `before` holds the earlier frame's calls as they are once moved alike, and the strips
// of the width x height window that the move uncovered are damaged too, each a rectangle of its own
// beyond `maxRects`. `kept` are whole-pixel rectangles whose pixels stayed where they were while
// the rest moved around them (panels fixed to the window, their calls in `before` unmoved), each
// within the box in `keptBoxes` that holds every pixel of those calls: that box beyond it, where the
// move carried its pixels, and what no pixel moved into beside it are damaged apart as well.
std::vector<Rectangle> platDamageMoved(const std::vector<PlatDrawKey> &before,
                                       const std::vector<PlatDrawKey> &after, Vector2 moved, i32 width,
                                       i32 height, u32 maxRects, const std::vector<Rectangle> &kept = {},
                                       const std::vector<Rectangle> &keptBoxes = {});

// ---------------------------------------------------------------------------------------------
// The scripted platform.
//
// Input set between frames takes effect at the next platBeginDrawing, the way raylib takes the
// events it polled at the end of the previous frame: key and button presses are seen as pressed
// on exactly that frame, the key and character queues are refilled from the keys that went down
// (in the order they were pressed) and from scripted repeats, and the wheel movement lasts one
// frame.
//
// Text metric: every character (UTF-8 code point, line feeds excepted) is 0.5 x fontSize wide,
// and `spacing` is added between neighbouring characters of a line. A text of n lines is
// fontSize + (n - 1) x (fontSize + line spacing) tall, the line spacing being the value last given
// to platSetTextLineSpacing (raylib's 2 before that). The empty text measures (0, 0).

enum ScriptDrawKind : u32 {
    SCRIPT_DRAW_CLEAR,
    SCRIPT_DRAW_RECT,
    SCRIPT_DRAW_RECT_LINES,
    SCRIPT_DRAW_LINE,
    SCRIPT_DRAW_CIRCLE,
    SCRIPT_DRAW_TRIANGLE,
    SCRIPT_DRAW_POLY,
    SCRIPT_DRAW_POLY_LINES,
    SCRIPT_DRAW_TEXT,
};

// One recorded draw call. Which fields mean something depends on the kind:
// rect for rectangles; points[0..1] for lines; points[0] and radius for circles and polygons
// (with sides and rotation); points[0..2] for triangles; points[0] (position), text, fontSize
// and spacing for text. thickness is the line thickness of outlines and lines.
struct ScriptDrawCall {
    ScriptDrawKind kind;
    Rectangle rect;
    Vector2 points[3];
    f32 radius;
    i32 sides;
    f32 rotation;
    f32 thickness;
    Color color;
    std::string text;
    f32 fontSize;
    f32 spacing;
    i32 fontBaseSize;
};

struct ScriptWindowRecord {
    bool open;
    i32 width;
    i32 height;
    std::string title; // the latest title, from platInitWindow or platSetWindowTitle
    u32 titleSetCount; // calls of platSetWindowTitle
    u32 stateFlags;
    i32 targetFps;
    i32 exitKey; // as last given to platSetExitKey; raylib's default is Escape
    i32 textLineSpacing;
    i32 mouseCursor;
    std::vector<i32> loadedFontSizes;
    std::vector<i32> loadedFontDataSizes;
    u64 framesBegun;
    u64 framesEnded;
};

// Switches every plat* call to the scripted platform with a fresh state (screen 1024 x 768,
// mouse at (0, 0), nothing held, empty clipboard, window never asks to close).
void platformScriptInstall();
// Back to raylib.
void platformScriptUninstall();
bool platformScriptActive();

void scriptSetScreenSize(i32 width, i32 height);
void scriptSetMouse(f32 x, f32 y);
void scriptSetLeftButton(bool down);
// Any of raylib's left, right and middle buttons.
void scriptSetButton(i32 button, bool down);
void scriptSetWheel(f32 x, f32 y);
// The key goes down at the next frame and produces `codepoint` (0 for none) in the char queue.
void scriptPressKey(i32 key, i32 codepoint);
void scriptReleaseKey(i32 key);
// The system's key repeat fires for a held key at the next frame (its character is queued again).
void scriptRepeatKey(i32 key);
// A character with no key press of its own (a composed or remapped key), queued among the frame's
// presses in the order given.
void scriptQueueCharacter(i32 codepoint);
void scriptSetClipboard(const char *text);
// Text last given to platSetClipboardText (or scriptSetClipboard).
const std::string &scriptClipboard();
// platWindowShouldClose turns true once this many frames have ended.
void scriptCloseAfterFrames(u64 frames);

// The last off-screen picture: its size, the path it was written to (empty while drawing it) and
// its draw calls, which go there instead of the frame's.
struct ScriptOffscreenRecord {
    bool drawing;
    i32 width;
    i32 height;
    std::string path;
    std::vector<ScriptDrawCall> draws;
    u32 count; // pictures written
};
const ScriptOffscreenRecord &scriptOffscreen();

// A layer: its draw calls, recorded into the frame's (or the off-screen picture's) again each time
// it is shown; how often it was drawn and shown.
struct ScriptLayerRecord {
    bool ready;
    i32 width;
    i32 height;
    Color background;
    std::vector<ScriptDrawCall> draws;
    u32 builds;
    u32 shown;
};
const ScriptLayerRecord &scriptLayer(u32 layer);
// Every layer loses its picture, as when the window is made again.
void scriptDropLayers();

// Draw calls recorded since the start of the current frame (platBeginDrawing clears them), or
// since scriptClearDrawCalls when drawing outside a frame.
const std::vector<ScriptDrawCall> &scriptDrawCalls();
void scriptClearDrawCalls();
const ScriptWindowRecord &scriptWindow();

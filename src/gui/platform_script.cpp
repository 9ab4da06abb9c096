// The scripted platform for tests: input comes from the test, drawing is recorded, text has a fixed
// metric (see platform.h).
#include <cstdint>
#include <cstring>
#include <deque>

#include "gui/platform_api.h"

namespace {

// Size of every per-key table. `_validKey` accepts 1 to 511. Key 0 is kept for a character that
// has no key of its own (see `scriptQueueCharacter`).
constexpr i32 SCRIPT_KEY_COUNT = 512;
// Button indices run 0 to 2; `_validButton` checks against this count.
constexpr i32 SCRIPT_BUTTON_COUNT = 3; // left, right, middle

// One queued press. Key 0 means the press only delivers `codepoint` to the character queue.
// Codepoint 0 means the key types nothing.
struct ScriptKeyPress {
    i32 key;
    i32 codepoint;
};

// Holds two copies of the input: the pending one, which tests write at any time, and the current
// one, which the getters read. `_scriptCommitInput` moves pending into current at each
// `beginDrawing`, so input takes effect only from the next frame on.
struct ScriptState {
    // Input for the next frame.
    Vector2 pendingMouse;
    // Held buttons and the pending mouse position are copied at each commit but never cleared, so
    // they stay in force until the test changes them.
    bool pendingButtons[SCRIPT_BUTTON_COUNT];
    // The wheel is reset to zero after each commit, so one scroll reaches exactly one frame.
    Vector2 pendingWheel;
    std::vector<ScriptKeyPress> pendingPresses;
    std::vector<i32> pendingReleases;
    std::vector<i32> pendingRepeats;

    // Input of the current frame.
    Vector2 mouse;
    bool buttons[SCRIPT_BUTTON_COUNT];
    // Button state of the frame before. It is compared with `buttons` to find press and release
    // edges.
    bool previousButtons[SCRIPT_BUTTON_COUNT];
    Vector2 wheel;
    bool keyDown[SCRIPT_KEY_COUNT];
    bool previousKeyDown[SCRIPT_KEY_COUNT];
    // Cleared at every commit, so a repeat is seen only in the frame it was committed in.
    bool keyRepeat[SCRIPT_KEY_COUNT];
    // Codepoint remembered from the press, so that a later repeat of the key can queue the same
    // character again.
    i32 keyCodepoint[SCRIPT_KEY_COUNT];
    // Both queues are drained by `getKeyPressed` and `getCharPressed` and emptied at every commit.
    // Entries not read within a frame are lost.
    std::deque<i32> keyQueue;
    std::deque<i32> charQueue;

    i32 screenWidth;
    i32 screenHeight;
    // `windowShouldClose` turns true once this many frames have ended. The reset sets it to
    // UINT64_MAX.
    u64 closeAfterFrames;
    // Tells a clipboard that was never set, or was set to null, apart from one holding an empty
    // string.
    bool clipboardSet;
    std::string clipboard;
    // Calls drawn straight to the screen. They are cleared at `beginDrawing`, so after
    // `endDrawing` they hold exactly that frame's calls.
    std::vector<ScriptDrawCall> draws;
    ScriptOffscreenRecord offscreen;
    ScriptLayerRecord layers[PLAT_LAYER_COUNT];
    i32 drawingLayer; // -1: none
    ScriptWindowRecord window;
};

// Created on first use by `S()` and kept for the life of the program. The default values come from
// `_scriptReset`, which install calls.
ScriptState *script_state = nullptr;
bool script_installed = false;

ScriptState &S() {
    if (!script_state) script_state = new ScriptState();
    return *script_state;
}

bool _validKey(i32 key) {
    return key > 0 && key < SCRIPT_KEY_COUNT;
}

// Replaces the whole state with a value-initialized one, which drops pending input, queues,
// records and layers, and then sets the defaults the platform starts with.
void _scriptReset() {
    ScriptState &s = S();
    s = ScriptState{};
    s.screenWidth = 1024;
    s.screenHeight = 768;
    s.closeAfterFrames = UINT64_MAX;
    s.window.textLineSpacing = 2;
    s.window.exitKey = KEY_ESCAPE;
    s.drawingLayer = -1;
}

// Takes the input set since the last frame, as raylib takes the events it polled.
void _scriptCommitInput() {
    ScriptState &s = S();
    // The snapshot is taken before releases and presses are applied, so pressed and released edges
    // compare this frame with the last one.
    memcpy(s.previousKeyDown, s.keyDown, sizeof(s.keyDown));
    memset(s.keyRepeat, 0, sizeof(s.keyRepeat));
    memcpy(s.previousButtons, s.buttons, sizeof(s.buttons));
    memcpy(s.buttons, s.pendingButtons, sizeof(s.buttons));
    s.mouse = s.pendingMouse;
    s.wheel = s.pendingWheel;
    s.pendingWheel = Vector2{0, 0};
    // Keys and characters left unread from the last frame are discarded here.
    s.keyQueue.clear();
    s.charQueue.clear();
    // Releases run before presses. A key that was held, then released and pressed again in one
    // commit, ends down and lands in the key queue. `isKeyPressed` still reports false for it,
    // because the key was also down the frame before.
    for (i32 key : s.pendingReleases)
        s.keyDown[key] = false;
    for (ScriptKeyPress press : s.pendingPresses) {
        if (press.key == 0) { // a character with no key of its own
            s.charQueue.push_back(press.codepoint);
            continue;
        }
        // A press of a key that is already down is ignored. It adds no queue entry and no
        // character.
        if (s.keyDown[press.key]) continue;
        s.keyDown[press.key] = true;
        s.keyCodepoint[press.key] = press.codepoint;
        s.keyQueue.push_back(press.key);
        if (press.codepoint) s.charQueue.push_back(press.codepoint);
    }
    // Repeats run after presses, so a press and a repeat in one commit each queue the character. A
    // repeat of a key that is not down is dropped.
    for (i32 key : s.pendingRepeats) {
        if (!s.keyDown[key]) continue;
        s.keyRepeat[key] = true;
        if (s.keyCodepoint[key]) s.charQueue.push_back(s.keyCodepoint[key]);
    }
    // Only the event lists are emptied. Pending mouse position and buttons carry over.
    s.pendingPresses.clear();
    s.pendingReleases.clear();
    s.pendingRepeats.clear();
}

// Picks the target by priority. An open layer comes first, then an offscreen capture in progress,
// then the screen.
void _recordDraw(ScriptDrawCall call) {
    ScriptState &s = S();
    if (s.drawingLayer >= 0)
        s.layers[s.drawingLayer].draws.push_back(std::move(call));
    else
        (s.offscreen.drawing ? s.offscreen.draws : s.draws).push_back(std::move(call));
}

// All other fields start zeroed; each draw function fills in only what its kind uses.
ScriptDrawCall _drawCall(ScriptDrawKind kind, Color color) {
    ScriptDrawCall call{};
    call.kind = kind;
    call.color = color;
    return call;
}

// Opening the window also sets the size reported by `getScreenWidth` and `getScreenHeight`.
void _sInitWindow(i32 width, i32 height, const char *title) {
    ScriptState &s = S();
    s.window.open = true;
    s.window.width = width;
    s.window.height = height;
    s.window.title = title ? title : "";
    s.screenWidth = width;
    s.screenHeight = height;
}
void _sCloseWindow() {
    S().window.open = false;
}
bool _sWindowShouldClose() {
    // Example: with `closeAfterFrames` at 3, this turns true right after the third `endDrawing`.
    return S().window.framesEnded >= S().closeAfterFrames;
}
void _sSetWindowState(u32 flags) {
    // Flags only add up; nothing here ever clears them.
    S().window.stateFlags |= flags;
}
void _sSetWindowTitle(const char *title) {
    S().window.title = title ? title : "";
    S().window.titleSetCount++;
}
void _sSetTargetFPS(i32 fps) {
    S().window.targetFps = fps;
}
void _sSetExitKey(i32 key) {
    S().window.exitKey = key;
}
i32 _sGetScreenWidth() {
    return S().screenWidth;
}
i32 _sGetScreenHeight() {
    return S().screenHeight;
}
void _sSetMouseCursor(i32 cursor) {
    S().window.mouseCursor = cursor;
}

void _sBeginDrawing() {
    // Committing here is what makes input queued between frames visible to this frame.
    _scriptCommitInput();
    S().draws.clear();
    S().window.framesBegun++;
}
void _sEndDrawing() {
    S().window.framesEnded++;
}
// A zero or negative size leaves `drawing` false. The call then returns false and later draws go
// to the screen. Any earlier capture's draws and path are dropped either way.
bool _sBeginOffscreen(i32 width, i32 height) {
    ScriptOffscreenRecord &o = S().offscreen;
    o.drawing = width > 0 && height > 0;
    o.width = width;
    o.height = height;
    o.path.clear();
    o.draws.clear();
    return o.drawing;
}
bool _sEndOffscreen(const char *path) {
    ScriptOffscreenRecord &o = S().offscreen;
    // Without a capture in progress, nothing is recorded and `count` stays the same.
    if (!o.drawing) return false;
    o.drawing = false;
    o.path = path;
    o.count++;
    return true;
}
bool _sBeginLayer(u32 layer, i32 width, i32 height, Color background) {
    ScriptState &s = S();
    // Fails when the index is out of range, the size is not positive, or another layer is still
    // open. Layers do not nest.
    if (layer >= PLAT_LAYER_COUNT || width <= 0 || height <= 0 || s.drawingLayer >= 0) return false;
    ScriptLayerRecord &l = s.layers[layer];
    // The brace list follows the record's field order. The layer is not ready until `_sEndLayer`,
    // its draws are emptied, `builds` grows by one and `shown` is kept.
    l = ScriptLayerRecord{false, width, height, background, {}, l.builds + 1, l.shown};
    s.drawingLayer = (i32)layer;
    return true;
}
void _sEndLayer(u32 layer) {
    ScriptState &s = S();
    // Ending a layer other than the one being drawn does nothing.
    if (s.drawingLayer != (i32)layer) return;
    s.drawingLayer = -1;
    s.layers[layer].ready = true;
}
// How many of a call's points say where it is, by kind (a rectangle is placed by its own fields).
const u32 SCRIPT_DRAW_POINTS[] = {
    0, // clear
    0, // rectangle
    0, // rectangle lines
    2, // line
    1, // circle
    3, // triangle
    1, // polygon
    1, // polygon lines
    1, // text
};
// `_sDrawLayer` indexes the table by `call.kind`, so any new kind needs a count here, in the order
// of the kinds.
static_assert(ARRAY_COUNT(SCRIPT_DRAW_POINTS) == SCRIPT_DRAW_TEXT + 1, "a count for every kind of call");

// Replays a ready layer's recorded calls, shifted by `at`, into whatever target `_recordDraw`
// picks now. Example: a rectangle recorded at (5, 5) and drawn at (100, 20) is recorded at (105,
// 25). A layer that is not ready adds nothing and its `shown` count is not raised.
void _sDrawLayer(u32 layer, Vector2 at) {
    ScriptState &s = S();
    if (layer >= PLAT_LAYER_COUNT || !s.layers[layer].ready) return;
    s.layers[layer].shown++;
    for (ScriptDrawCall call : s.layers[layer].draws) {
        // Rectangles carry no points, so they are moved through their own rectangle.
        if (call.kind == SCRIPT_DRAW_RECT || call.kind == SCRIPT_DRAW_RECT_LINES) {
            call.rect.x += at.x;
            call.rect.y += at.y;
        }
        for (u32 i = 0; i < SCRIPT_DRAW_POINTS[call.kind]; i++) {
            call.points[i].x += at.x;
            call.points[i].y += at.y;
        }
        _recordDraw(call);
    }
}
// Readiness also needs the same size. A layer built at another size reports false, so the caller
// builds it again.
bool _sLayerReady(u32 layer, i32 width, i32 height) {
    if (layer >= PLAT_LAYER_COUNT) return false;
    const ScriptLayerRecord &l = S().layers[layer];
    return l.ready && l.width == width && l.height == height;
}
void _sClearBackground(Color color) {
    _recordDraw(_drawCall(SCRIPT_DRAW_CLEAR, color));
}
void _sDrawRectangleRec(Rectangle rect, Color color) {
    ScriptDrawCall call = _drawCall(SCRIPT_DRAW_RECT, color);
    call.rect = rect;
    _recordDraw(call);
}
void _sDrawRectangleLinesEx(Rectangle rect, f32 thickness, Color color) {
    ScriptDrawCall call = _drawCall(SCRIPT_DRAW_RECT_LINES, color);
    call.rect = rect;
    call.thickness = thickness;
    _recordDraw(call);
}
void _sDrawLineEx(Vector2 start, Vector2 end, f32 thickness, Color color) {
    ScriptDrawCall call = _drawCall(SCRIPT_DRAW_LINE, color);
    call.points[0] = start;
    call.points[1] = end;
    call.thickness = thickness;
    _recordDraw(call);
}
void _sDrawCircle(i32 centerX, i32 centerY, f32 radius, Color color) {
    ScriptDrawCall call = _drawCall(SCRIPT_DRAW_CIRCLE, color);
    call.points[0] = Vector2{(f32)centerX, (f32)centerY};
    call.radius = radius;
    _recordDraw(call);
}
void _sDrawCircleV(Vector2 center, f32 radius, Color color) {
    ScriptDrawCall call = _drawCall(SCRIPT_DRAW_CIRCLE, color);
    call.points[0] = center;
    call.radius = radius;
    _recordDraw(call);
}
void _sDrawTriangle(Vector2 a, Vector2 b, Vector2 c, Color color) {
    ScriptDrawCall call = _drawCall(SCRIPT_DRAW_TRIANGLE, color);
    call.points[0] = a;
    call.points[1] = b;
    call.points[2] = c;
    _recordDraw(call);
}
void _sDrawPoly(Vector2 center, i32 sides, f32 radius, f32 rotation, Color color) {
    ScriptDrawCall call = _drawCall(SCRIPT_DRAW_POLY, color);
    call.points[0] = center;
    call.sides = sides;
    call.radius = radius;
    call.rotation = rotation;
    _recordDraw(call);
}
void _sDrawPolyLinesEx(Vector2 center, i32 sides, f32 radius, f32 rotation, f32 thickness, Color color) {
    ScriptDrawCall call = _drawCall(SCRIPT_DRAW_POLY_LINES, color);
    call.points[0] = center;
    call.sides = sides;
    call.radius = radius;
    call.rotation = rotation;
    call.thickness = thickness;
    _recordDraw(call);
}
void _sDrawTextEx(Font font, const char *text, Vector2 position, f32 fontSize, f32 spacing, Color color) {
    ScriptDrawCall call = _drawCall(SCRIPT_DRAW_TEXT, color);
    call.points[0] = position;
    call.text = text ? text : "";
    call.fontSize = fontSize;
    call.spacing = spacing;
    call.fontBaseSize = font.baseSize;
    _recordDraw(call);
}

// The font data is never read. The call only records the requested size and data length, and
// returns a font whose only set field is `baseSize`.
Font _sLoadFontFromMemory(const char *, const unsigned char *, i32 dataSize, i32 fontSize, const i32 *, i32) {
    S().window.loadedFontSizes.push_back(fontSize);
    S().window.loadedFontDataSizes.push_back(dataSize);
    Font font{};
    font.baseSize = fontSize;
    return font;
}
Font _sGetFontDefault() {
    Font font{};
    font.baseSize = 10;
    return font;
}
// A fixed metric: each character is half the font size wide, `spacing` goes between characters,
// and each line after the first adds the font size plus the line spacing. Example: "ab\nc" at size
// 20 with spacing 1 and line spacing 2 gives a width of 2·10+1 = 21 and a height of 20+22 = 42.
Vector2 _sMeasureTextEx(Font, const char *text, f32 fontSize, f32 spacing) {
    // A null or empty text measures 0 by 0, not one line high.
    if (!text || !text[0]) return Vector2{0, 0};
    f32 widest = 0;
    u32 lines = 1;
    u32 chars = 0;
    auto endLine = [&]() {
        f32 width = chars ? (f32)chars * 0.5f * fontSize + (f32)(chars - 1) * spacing : 0.0f;
        if (width > widest) widest = width;
        chars = 0;
    };
    for (const char *p = text; *p; p++) {
        u8 byte = (u8)*p;
        if (byte == '\n') {
            endLine();
            lines++;
        } else if ((byte & 0xC0) != 0x80) {
            chars++;
        }
    }
    endLine();
    // A trailing newline counts as one more, empty line.
    f32 height = fontSize + (f32)(lines - 1) * (fontSize + (f32)S().window.textLineSpacing);
    return Vector2{widest, height};
}
void _sSetTextLineSpacing(i32 spacing) {
    S().window.textLineSpacing = spacing;
}

Vector2 _sGetMousePosition() {
    return S().mouse;
}
void _sSetMousePosition(i32 x, i32 y) {
    // This writes the pending position, so `getMousePosition` returns it only after the next
    // `beginDrawing`.
    S().pendingMouse = Vector2{(f32)x, (f32)y};
}
bool _validButton(i32 button) {
    return button >= 0 && button < SCRIPT_BUTTON_COUNT;
}
bool _sIsMouseButtonDown(i32 button) {
    return _validButton(button) && S().buttons[button];
}
bool _sIsMouseButtonUp(i32 button) {
    // True for an index out of range as well, since such a button is never down.
    return !_sIsMouseButtonDown(button);
}
bool _sIsMouseButtonPressed(i32 button) {
    // Edges last one frame: pressed means down now but not at the previous commit.
    return _validButton(button) && S().buttons[button] && !S().previousButtons[button];
}
bool _sIsMouseButtonReleased(i32 button) {
    return _validButton(button) && !S().buttons[button] && S().previousButtons[button];
}
Vector2 _sGetMouseWheelMoveV() {
    return S().wheel;
}
// Returns 0 when the queue is empty. Each call removes one key, oldest first.
i32 _sGetKeyPressed() {
    ScriptState &s = S();
    if (s.keyQueue.empty()) return 0;
    i32 key = s.keyQueue.front();
    s.keyQueue.pop_front();
    return key;
}
i32 _sGetCharPressed() {
    ScriptState &s = S();
    if (s.charQueue.empty()) return 0;
    i32 codepoint = s.charQueue.front();
    s.charQueue.pop_front();
    return codepoint;
}
bool _sIsKeyDown(i32 key) {
    return _validKey(key) && S().keyDown[key];
}
bool _sIsKeyUp(i32 key) {
    // True for a key out of range as well.
    return !_sIsKeyDown(key);
}
bool _sIsKeyPressed(i32 key) {
    return _validKey(key) && S().keyDown[key] && !S().previousKeyDown[key];
}
bool _sIsKeyPressedRepeat(i32 key) {
    return _validKey(key) && S().keyRepeat[key];
}
bool _sIsKeyReleased(i32 key) {
    return _validKey(key) && !S().keyDown[key] && S().previousKeyDown[key];
}

const char *_sGetClipboardText() {
    // Null until set. Setting it to null makes it null again.
    return S().clipboardSet ? S().clipboard.c_str() : nullptr;
}
void _sSetClipboardText(const char *text) {
    S().clipboardSet = text != nullptr;
    S().clipboard = text ? text : "";
}

} // namespace

// Every entry is the scripted version. `forgetPixels` does nothing, since nothing is rendered
// here.
const PlatformApi PLATFORM_SCRIPT = {
    .initWindow = _sInitWindow,
    .closeWindow = _sCloseWindow,
    .windowShouldClose = _sWindowShouldClose,
    .setWindowState = _sSetWindowState,
    .setWindowTitle = _sSetWindowTitle,
    .setTargetFPS = _sSetTargetFPS,
    .setExitKey = _sSetExitKey,
    .getScreenWidth = _sGetScreenWidth,
    .getScreenHeight = _sGetScreenHeight,
    .setMouseCursor = _sSetMouseCursor,

    .beginDrawing = _sBeginDrawing,
    .endDrawing = _sEndDrawing,
    .clearBackground = _sClearBackground,
    .drawRectangleRec = _sDrawRectangleRec,
    .drawRectangleLinesEx = _sDrawRectangleLinesEx,
    .drawLineEx = _sDrawLineEx,
    .drawCircle = _sDrawCircle,
    .drawCircleV = _sDrawCircleV,
    .drawTriangle = _sDrawTriangle,
    .drawPoly = _sDrawPoly,
    .drawPolyLinesEx = _sDrawPolyLinesEx,
    .drawTextEx = _sDrawTextEx,
    .beginOffscreen = _sBeginOffscreen,
    .endOffscreen = _sEndOffscreen,
    .beginLayer = _sBeginLayer,
    .endLayer = _sEndLayer,
    .drawLayer = _sDrawLayer,
    .layerReady = _sLayerReady,
    .forgetPixels = [] {},

    .loadFontFromMemory = _sLoadFontFromMemory,
    .getFontDefault = _sGetFontDefault,
    .measureTextEx = _sMeasureTextEx,
    .setTextLineSpacing = _sSetTextLineSpacing,

    .getMousePosition = _sGetMousePosition,
    .setMousePosition = _sSetMousePosition,
    .isMouseButtonDown = _sIsMouseButtonDown,
    .isMouseButtonUp = _sIsMouseButtonUp,
    .isMouseButtonPressed = _sIsMouseButtonPressed,
    .isMouseButtonReleased = _sIsMouseButtonReleased,
    .getMouseWheelMoveV = _sGetMouseWheelMoveV,
    .getKeyPressed = _sGetKeyPressed,
    .getCharPressed = _sGetCharPressed,
    .isKeyDown = _sIsKeyDown,
    .isKeyUp = _sIsKeyUp,
    .isKeyPressed = _sIsKeyPressed,
    .isKeyPressedRepeat = _sIsKeyPressedRepeat,
    .isKeyReleased = _sIsKeyReleased,

    .getClipboardText = _sGetClipboardText,
    .setClipboardText = _sSetClipboardText,
};

void platformScriptInstall() {
    // Each install starts from a fresh state, so tests do not see each other's input or records.
    _scriptReset();
    script_installed = true;
    _platform_api = &PLATFORM_SCRIPT;
}

void platformScriptUninstall() {
    // The state is kept, so records can still be read after switching back to raylib.
    script_installed = false;
    _platform_api = &PLATFORM_RAYLIB;
}

bool platformScriptActive() {
    return script_installed;
}

// Changes only the reported size. The window record keeps the size it was opened with.
void scriptSetScreenSize(i32 width, i32 height) {
    S().screenWidth = width;
    S().screenHeight = height;
}
void scriptSetMouse(f32 x, f32 y) {
    S().pendingMouse = Vector2{x, y};
}
const ScriptOffscreenRecord &scriptOffscreen() {
    return S().offscreen;
}
void scriptSetLeftButton(bool down) {
    scriptSetButton(MOUSE_BUTTON_LEFT, down);
}
void scriptSetButton(i32 button, bool down) {
    // A button out of range is ignored without an error, while a key out of range is fatal.
    if (_validButton(button)) S().pendingButtons[button] = down;
}
void scriptSetWheel(f32 x, f32 y) {
    S().pendingWheel = Vector2{x, y};
}
void scriptPressKey(i32 key, i32 codepoint) {
    if (!_validKey(key)) fatal("scriptPressKey: key %d out of range", key);
    S().pendingPresses.push_back(ScriptKeyPress{key, codepoint});
}
void scriptReleaseKey(i32 key) {
    if (!_validKey(key)) fatal("scriptReleaseKey: key %d out of range", key);
    S().pendingReleases.push_back(key);
}
void scriptRepeatKey(i32 key) {
    if (!_validKey(key)) fatal("scriptRepeatKey: key %d out of range", key);
    S().pendingRepeats.push_back(key);
}
void scriptQueueCharacter(i32 codepoint) {
    // Key 0 sends this codepoint only to the character queue at the next commit, without touching
    // key state.
    S().pendingPresses.push_back(ScriptKeyPress{0, codepoint});
}
void scriptSetClipboard(const char *text) {
    _sSetClipboardText(text);
}
const std::string &scriptClipboard() {
    // Returns an empty string when the clipboard was never set or was set to null.
    return S().clipboard;
}
void scriptCloseAfterFrames(u64 frames) {
    S().closeAfterFrames = frames;
}

const ScriptLayerRecord &scriptLayer(u32 layer) {
    // An index out of range is fatal here, while the platform layer calls just return.
    if (layer >= PLAT_LAYER_COUNT) fatal("scriptLayer: layer %u out of range", layer);
    return S().layers[layer];
}
// Marks every layer as not ready but keeps its draws and counts. Until rebuilt, `layerReady`
// reports false and `drawLayer` draws nothing.
void scriptDropLayers() {
    for (ScriptLayerRecord &l : S().layers)
        l.ready = false;
}

const std::vector<ScriptDrawCall> &scriptDrawCalls() {
    return S().draws;
}
// Only the screen calls are cleared; layer and offscreen records stay.
void scriptClearDrawCalls() {
    S().draws.clear();
}
const ScriptWindowRecord &scriptWindow() {
    return S().window;
}

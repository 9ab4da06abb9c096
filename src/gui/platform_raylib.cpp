// The real platform: raylib itself, and the plat* functions that dispatch to the platform in use.
#include <GL/gl.h>
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "gui/platform_api.h"
#include "rlgl.h"

// The loop sets the cursor every frame; raylib's SDL backend creates a new system cursor on each
// call, so only real changes are passed on.
static void _raylibSetMouseCursor(i32 cursor) {
    static i32 current = -1;
    if (cursor == current) return;
    current = cursor;
    SetMouseCursor(cursor);
}

// One picture drawn off-screen at a time.
static RenderTexture2D offscreen = {};
// Inside an off-screen picture or a layer, draw calls are drawn at once, not kept for the frame's end.
static i32 direct_depth = 0;

static bool _raylibBeginOffscreen(i32 width, i32 height) {
    offscreen = LoadRenderTexture(width, height);
    if (offscreen.id == 0) return false;
    BeginTextureMode(offscreen);
    direct_depth++;
    return true;
}

static bool _raylibEndOffscreen(const char *path) {
    if (offscreen.id == 0) return false;
    EndTextureMode();
    direct_depth--;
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
    u32 version; // pictures drawn into it
};
static RaylibLayer layers[PLAT_LAYER_COUNT] = {};

static bool _raylibBeginLayer(u32 layer, i32 width, i32 height, Color background) {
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
    direct_depth++;
    return true;
}

static void _raylibEndLayer(u32 layer) {
    if (layer >= PLAT_LAYER_COUNT || layers[layer].target.id == 0) return;
    // Translucent strokes left the picture's alpha below opaque: made whole, the layer is shown
    // with the usual blending exactly as drawn, and hides whatever lies under it.
    rlDrawRenderBatchActive();
    rlColorMask(false, false, false, true);
    rlClearColor(0, 0, 0, 255);
    rlClearScreenBuffers();
    rlColorMask(true, true, true, true);
    EndTextureMode();
    direct_depth--;
    layers[layer].ready = true;
    layers[layer].version++;
}

static void _layerShow(u32 layer, Vector2 at) {
    if (layer >= PLAT_LAYER_COUNT || !layers[layer].ready) return;
    const Texture2D &t = layers[layer].target.texture;
    // Render textures are stored bottom row first.
    DrawTextureRec(t, Rectangle{0, 0, (f32)t.width, -(f32)t.height}, at, WHITE);
}

static bool _raylibLayerReady(u32 layer, i32 width, i32 height) {
    if (layer >= PLAT_LAYER_COUNT) return false;
    const RaylibLayer &l = layers[layer];
    return l.ready && l.target.texture.width == width && l.target.texture.height == height;
}

// ---------------------------------------------------------------------------------------------
// The frame's draw calls are kept until its end. Where the window's back buffer keeps its pixels
// from one frame to the next (software GL does; a probe over the first frames finds out), only the
// rectangles where this frame's calls differ from the last one's are drawn again; elsewhere every
// frame is drawn whole.

enum DrawKind : u8 {
    DRAW_RECT,
    DRAW_RECT_LINES,
    DRAW_LINE,
    DRAW_CIRCLE,
    DRAW_TRIANGLE,
    DRAW_POLY,
    DRAW_POLY_LINES,
    DRAW_TEXT,
    DRAW_LAYER,
};

// Where each kind keeps the points it draws at in v: `count` (x, y) pairs from v[first]. Moved
// with the window's pixels, a call keeps every other value. A text is never taken as moved: a
// glyph half way between pixels samples its atlas at the texels' edges, where the rounding differs
// with where it is drawn. Nor is a shape that reaches far past the window (`cut`): GL cuts its
// triangles where they leave the window, at points that round apart with where it lies, and a
// thin line far across it was a pixel off here and there once moved.
struct CommandPoints {
    u8 first, count;
    u8 cut;
};
static const CommandPoints COMMAND_POINTS[] = {
    {0, 1, 1}, // DRAW_RECT: the top-left corner
    {0, 1, 1}, // DRAW_RECT_LINES
    {0, 2, 1}, // DRAW_LINE: both ends
    {0, 1, 1}, // DRAW_CIRCLE: the centre
    {0, 3, 1}, // DRAW_TRIANGLE: the corners
    {0, 1, 1}, // DRAW_POLY
    {0, 1, 1}, // DRAW_POLY_LINES
    {0, 0, 0}, // DRAW_TEXT: drawn again wherever it went
    {1, 1, 0}, // DRAW_LAYER: after the layer's version; a texture at whole pixels
};
// How far past the window a shape on it may reach and still be taken as moved.
constexpr f32 MOVED_PAST_WINDOW = 64;
static_assert(sizeof(COMMAND_POINTS) / sizeof(COMMAND_POINTS[0]) == DRAW_LAYER + 1);

struct DrawCommand {
    DrawKind kind;
    Color color;
    i32 sides; // polygons; the layer's number
    f32 v[7];
    Font font;
    u32 textAt;       // into the frame's texts
    Rectangle pixels; // holds every pixel it draws: its box, or tighter where that is known
};

struct FrameRecord {
    std::vector<DrawCommand> commands;
    std::vector<PlatDrawKey> keys;
    std::string texts;
    Color background;
    i32 width, height;
    bool drawn; // its pixels are in the back buffer
};

// At most this many rectangles are drawn again; more damage is merged into them.
constexpr u32 DAMAGE_RECTS = 8;
// Frames of the probe, each leaving a pixel of its own colour for the next to find.
constexpr u32 PROBE_FRAMES = 3;

enum KeepPixels : u8 { KEEP_PROBING, KEEP_YES, KEEP_NO };
// Whether the window's pixels can be moved within it: tried on the first frame drawn whole.
enum MovePixels : u8 { MOVE_UNTRIED, MOVE_YES, MOVE_NO };

static FrameRecord frame_records[2];
static u32 this_frame = 0;
static bool in_frame = false;
static KeepPixels keep_pixels = KEEP_PROBING;
static u32 probe_step = 0;
static MovePixels move_pixels = MOVE_UNTRIED;
static u64 moved_frames = 0;
static u64 kept_panels = 0;

static Color _probeColor(u32 step) {
    return Color{(u8)(23 + 71 * step), (u8)(211 - 53 * step), 97, 255};
}

static bool _deferred() {
    return in_frame && direct_depth == 0;
}

// Eight bytes a step (a frame hashes thousands of calls, and its moved keys as many again): each
// step a bijection of the state, so inputs of one length that differ in one word never collide.
static u64 _hashWord(u64 h, u64 word) {
    h = (h ^ word) * 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 29);
}

static u64 _hashBytes(u64 h, const void *data, u64 n) {
    const u8 *b = (const u8 *)data;
    h = _hashWord(h, n);
    for (; n >= 8; n -= 8, b += 8) {
        u64 word;
        memcpy(&word, b, 8);
        h = _hashWord(h, word);
    }
    u64 rest = 0;
    memcpy(&rest, b, n);
    return _hashWord(h, rest);
}

static Rectangle _around(f32 left, f32 top, f32 right, f32 bottom, f32 margin) {
    return Rectangle{left - margin, top - margin, right - left + 2 * margin, bottom - top + 2 * margin};
}

// Everything a command draws with, its text (or null) included.
static u64 _commandHash(const DrawCommand &c, const char *text) {
    u32 color;
    memcpy(&color, &c.color, sizeof(color));
    u64 h = _hashWord(0xcbf29ce484222325ull, (u64)c.kind << 32 | color);
    h = _hashWord(h, (u64)(u32)c.sides << 32 | c.font.texture.id);
    h = _hashWord(h, (u64)(u32)c.font.baseSize);
    h = _hashBytes(h, c.v, sizeof(c.v));
    return text ? _hashBytes(h, text, strlen(text)) : h;
}

static void _keep(DrawCommand c, Rectangle box, const char *text = nullptr,
                  const Rectangle *pixels = nullptr) {
    FrameRecord &f = frame_records[this_frame];
    c.pixels = pixels ? *pixels : box;
    c.textAt = 0;
    if (text) {
        c.textAt = (u32)f.texts.size();
        f.texts.append(text, strlen(text) + 1);
    }
    f.commands.push_back(c);
    f.keys.push_back(PlatDrawKey{_commandHash(c, text), box});
}

static DrawCommand _command(DrawKind kind, Color color, std::initializer_list<f32> v, i32 sides = 0) {
    DrawCommand c{};
    c.kind = kind;
    c.color = color;
    c.sides = sides;
    u32 i = 0;
    for (f32 x : v)
        c.v[i++] = x;
    return c;
}

// raylib's DrawLineEx, drawn as a quad like the other shapes rather than as triangles: a change of
// primitive ends a batch, and software GL pays for each batch of a map's thousands of strokes.
static void _lineQuad(Vector2 a, Vector2 b, f32 thickness, Color color) {
    Vector2 delta = {b.x - a.x, b.y - a.y};
    f32 length = std::sqrt(delta.x * delta.x + delta.y * delta.y);
    if (!(length > 0) || !(thickness > 0)) return;
    f32 scale = thickness / (2 * length);
    Vector2 r = {-scale * delta.y, scale * delta.x};
    Vector2 corners[4] = {
        {a.x - r.x, a.y - r.y}, {a.x + r.x, a.y + r.y}, {b.x + r.x, b.y + r.y}, {b.x - r.x, b.y - r.y}};
    Texture2D shapes = GetShapesTexture();
    Rectangle source = GetShapesTextureRectangle();
    f32 u = source.x / (f32)shapes.width, v = source.y / (f32)shapes.height;
    rlSetTexture(shapes.id);
    rlBegin(RL_QUADS);
    rlNormal3f(0, 0, 1);
    rlColor4ub(color.r, color.g, color.b, color.a);
    for (Vector2 corner : corners) {
        rlTexCoord2f(u, v);
        rlVertex2f(corner.x, corner.y);
    }
    rlEnd();
    rlSetTexture(0);
}

static void _execute(const DrawCommand &c, const std::string &texts) {
    const f32 *v = c.v;
    switch (c.kind) {
    case DRAW_RECT:
        DrawRectangleRec(Rectangle{v[0], v[1], v[2], v[3]}, c.color);
        break;
    case DRAW_RECT_LINES:
        DrawRectangleLinesEx(Rectangle{v[0], v[1], v[2], v[3]}, v[4], c.color);
        break;
    case DRAW_LINE:
        _lineQuad(Vector2{v[0], v[1]}, Vector2{v[2], v[3]}, v[4], c.color);
        break;
    case DRAW_CIRCLE:
        DrawCircleV(Vector2{v[0], v[1]}, v[2], c.color);
        break;
    case DRAW_TRIANGLE:
        DrawTriangle(Vector2{v[0], v[1]}, Vector2{v[2], v[3]}, Vector2{v[4], v[5]}, c.color);
        break;
    case DRAW_POLY:
        DrawPoly(Vector2{v[0], v[1]}, c.sides, v[2], v[3], c.color);
        break;
    case DRAW_POLY_LINES:
        DrawPolyLinesEx(Vector2{v[0], v[1]}, c.sides, v[2], v[3], v[4], c.color);
        break;
    case DRAW_TEXT:
        _platRaylibDrawTextEx(c.font, texts.c_str() + c.textAt, Vector2{v[0], v[1]}, v[2], v[3], c.color);
        break;
    case DRAW_LAYER:
        _layerShow((u32)c.sides, Vector2{v[1], v[2]});
        break;
    }
}

static void _frameDrawRectangleRec(Rectangle r, Color color) {
    if (!_deferred()) return DrawRectangleRec(r, color);
    _keep(_command(DRAW_RECT, color, {r.x, r.y, r.width, r.height}),
          _around(r.x, r.y, r.x + r.width, r.y + r.height, 1), nullptr,
          r.width >= 0 && r.height >= 0 ? &r : nullptr);
}
static void _frameDrawRectangleLinesEx(Rectangle r, f32 thickness, Color color) {
    if (!_deferred()) return DrawRectangleLinesEx(r, thickness, color);
    // raylib draws the lines inside the rectangle.
    _keep(_command(DRAW_RECT_LINES, color, {r.x, r.y, r.width, r.height, thickness}),
          _around(r.x, r.y, r.x + r.width, r.y + r.height, 1 + std::fabs(thickness)), nullptr,
          r.width >= 0 && r.height >= 0 && thickness >= 0 ? &r : nullptr);
}
static void _frameDrawLineEx(Vector2 a, Vector2 b, f32 thickness, Color color) {
    if (!_deferred()) return _lineQuad(a, b, thickness, color);
    _keep(_command(DRAW_LINE, color, {a.x, a.y, b.x, b.y, thickness}),
          _around(std::fmin(a.x, b.x), std::fmin(a.y, b.y), std::fmax(a.x, b.x), std::fmax(a.y, b.y),
                  1 + std::fabs(thickness)));
}
static void _frameDrawCircleV(Vector2 centre, f32 radius, Color color) {
    if (!_deferred()) return DrawCircleV(centre, radius, color);
    _keep(_command(DRAW_CIRCLE, color, {centre.x, centre.y, radius}),
          _around(centre.x, centre.y, centre.x, centre.y, 1 + std::fabs(radius)));
}
static void _frameDrawCircle(i32 x, i32 y, f32 radius, Color color) {
    _frameDrawCircleV(Vector2{(f32)x, (f32)y}, radius, color);
}
static void _frameDrawTriangle(Vector2 a, Vector2 b, Vector2 c, Color color) {
    if (!_deferred()) return DrawTriangle(a, b, c, color);
    _keep(_command(DRAW_TRIANGLE, color, {a.x, a.y, b.x, b.y, c.x, c.y}),
          _around(std::fmin(a.x, std::fmin(b.x, c.x)), std::fmin(a.y, std::fmin(b.y, c.y)),
                  std::fmax(a.x, std::fmax(b.x, c.x)), std::fmax(a.y, std::fmax(b.y, c.y)), 1));
}
static void _frameDrawPoly(Vector2 centre, i32 sides, f32 radius, f32 rotation, Color color) {
    if (!_deferred()) return DrawPoly(centre, sides, radius, rotation, color);
    _keep(_command(DRAW_POLY, color, {centre.x, centre.y, radius, rotation}, sides),
          _around(centre.x, centre.y, centre.x, centre.y, 1 + std::fabs(radius)));
}
static void _frameDrawPolyLinesEx(Vector2 centre, i32 sides, f32 radius, f32 rotation, f32 thickness,
                                  Color color) {
    if (!_deferred()) return DrawPolyLinesEx(centre, sides, radius, rotation, thickness, color);
    _keep(_command(DRAW_POLY_LINES, color, {centre.x, centre.y, radius, rotation, thickness}, sides),
          _around(centre.x, centre.y, centre.x, centre.y, 1 + std::fabs(radius) + std::fabs(thickness)));
}
static void _frameDrawTextEx(Font font, const char *text, Vector2 at, f32 fontSize, f32 spacing,
                             Color color) {
    if (!_deferred()) return _platRaylibDrawTextEx(font, text, at, fontSize, spacing, color);
    if (!text) return;
    // The glyphs' own pictures: the measured box is the pen's, and glyphs reach past it.
    Rectangle r = _platRaylibTextBounds(font, text, at, fontSize, spacing);
    DrawCommand c = _command(DRAW_TEXT, color, {at.x, at.y, fontSize, spacing});
    c.font = font;
    _keep(c, r.width > 0 ? _around(r.x, r.y, r.x + r.width, r.y + r.height, 1) : r, text, &r);
}
static void _frameDrawLayer(u32 layer, Vector2 at) {
    if (layer >= PLAT_LAYER_COUNT || !layers[layer].ready) return;
    if (!_deferred()) return _layerShow(layer, at);
    // A new picture in the layer, or the layer shown elsewhere, is a different call.
    DrawCommand c = _command(DRAW_LAYER, WHITE, {(f32)layers[layer].version, at.x, at.y}, (i32)layer);
    const Texture2D &t = layers[layer].target.texture;
    _keep(c, Rectangle{at.x, at.y, (f32)t.width, (f32)t.height});
}

static void _frameClearBackground(Color color) {
    if (!_deferred()) return ClearBackground(color);
    // What was drawn before is covered.
    FrameRecord &f = frame_records[this_frame];
    f.commands.clear();
    f.keys.clear();
    f.texts.clear();
    f.background = color;
}

static void _frameBegin() {
    BeginDrawing();
    FrameRecord &f = frame_records[this_frame];
    const FrameRecord &last = frame_records[this_frame ^ 1];
    if (keep_pixels == KEEP_PROBING) {
        if (probe_step > 0 && last.drawn) {
            u8 pixel[4] = {};
            glReadPixels(0, last.height - 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
            Color want = _probeColor(probe_step - 1);
            if (pixel[0] != want.r || pixel[1] != want.g || pixel[2] != want.b)
                keep_pixels = KEEP_NO;
            else if (probe_step == PROBE_FRAMES)
                keep_pixels = KEEP_YES;
            // The probe's own pixel is in no call's box: this frame is drawn whole over it.
            if (keep_pixels == KEEP_YES) frame_records[this_frame ^ 1].drawn = false;
        } else {
            // No frame of ours to find: the probe starts again.
            probe_step = 0;
        }
    }
    f.commands.clear();
    f.keys.clear();
    f.texts.clear();
    f.background = last.background;
    f.width = GetScreenWidth();
    f.height = GetScreenHeight();
    f.drawn = false;
    in_frame = true;
}

static void _frameForgetPixels() {
    for (FrameRecord &f : frame_records)
        f.drawn = false;
}

static bool _overlaps(const Rectangle &a, const Rectangle &b) {
    return a.x <= b.x + b.width && b.x <= a.x + a.width && a.y <= b.y + b.height && b.y <= a.y + a.height;
}

// The texture a command draws from (a text: its font's; some glyphs may come from another).
static u32 _commandTexture(const DrawCommand &c) {
    if (c.kind == DRAW_TEXT) return c.font.texture.id;
    if (c.kind == DRAW_LAYER) return layers[c.sides].target.texture.id;
    return GetShapesTexture().id;
}

// Beyond this many calls they are drawn in their own order: grouping compares every pair.
constexpr size_t GROUPED_CALLS_MAX = 256;

// Software GL pays for every draw, and raylib starts one at each change of texture. Two calls whose
// boxes do not meet may be drawn in either order, so the calls of one texture are drawn together:
// each call goes to the first round after every call it meets that it must follow (the same round
// for one of its own texture, which is drawn in order within the round).
static void _replayGrouped(const FrameRecord &f, const std::vector<u32> &calls) {
    size_t n = calls.size();
    if (n > GROUPED_CALLS_MAX) {
        for (u32 i : calls)
            _execute(f.commands[i], f.texts);
        return;
    }
    u32 round[GROUPED_CALLS_MAX], texture[GROUPED_CALLS_MAX];
    u32 rounds = 0;
    for (size_t i = 0; i < n; i++) {
        texture[i] = _commandTexture(f.commands[calls[i]]);
        round[i] = 0;
        for (size_t j = 0; j < i; j++)
            if (_overlaps(f.keys[calls[j]].box, f.keys[calls[i]].box))
                round[i] = std::max(round[i], round[j] + (texture[j] != texture[i]));
        rounds = std::max(rounds, round[i] + 1);
    }
    std::vector<u8> drawn(n, 0);
    for (u32 r = 0; r < rounds; r++)
        for (size_t first = 0; first < n; first++) {
            if (drawn[first] || round[first] != r) continue;
            for (size_t i = first; i < n; i++)
                if (!drawn[i] && round[i] == r && texture[i] == texture[first]) {
                    _execute(f.commands[calls[i]], f.texts);
                    drawn[i] = 1;
                }
        }
}

static void _replay(const FrameRecord &f, const Rectangle *within) {
    std::vector<u32> calls;
    for (u32 i = 0; i < f.commands.size(); i++)
        if (!within || _overlaps(f.keys[i].box, *within)) calls.push_back(i);
    _replayGrouped(f, calls);
}

// The ways a move goes, a bit each: right, left, down, up.
static u8 _moveWays(i32 dx, i32 dy) {
    return (u8)((dx > 0 ? 1 : 0) | (dx < 0 ? 2 : 0) | (dy > 0 ? 4 : 0) | (dy < 0 ? 8 : 0));
}

// The ways that the window's pixels move rightly around kept panels; of those, the ways whose
// pieces software GL copies wrongly, moved whole and the kept panels moved back.
static u8 piece_moves = 0;
static u8 moves_then_back = 0;

// Moves the pixels within `r` by whole pixels along one axis (y downwards), within the back buffer;
// what moves out of `r` is lost, what nothing moved into keeps its old pixels.
static void _moveWithin(i32 height, Rectangle r, i32 dx, i32 dy) {
    i32 w = (i32)r.width - std::abs(dx), h = (i32)r.height - std::abs(dy);
    if (w <= 0 || h <= 0) return;
    i32 x = (i32)r.x + std::max(0, -dx), y = (i32)r.y + std::max(0, -dy);
    // GL counts rows from the bottom.
    i32 fromY = height - y - h, toY = height - (y + dy) - h;
    rlDrawRenderBatchActive();
    rlBindFramebuffer(RL_READ_FRAMEBUFFER, 0);
    rlBindFramebuffer(RL_DRAW_FRAMEBUFFER, 0);
    rlBlitFramebuffer(x, fromY, x + w, fromY + h, x + dx, toY, x + dx + w, toY + h, GL_COLOR_BUFFER_BIT);
}

// Moves the window's pixels along one axis, all but those of `kept` (apart, each longer along the
// axis than the move): the pixels between two kept rectangles, or one and the window's edge, move
// as one piece, which reads only from itself and from kept pixels that it overwrites nowhere.
static void _moveAlong(i32 width, i32 height, i32 dx, i32 dy, const std::vector<Rectangle> &kept) {
    if (!kept.empty() && (moves_then_back & _moveWays(dx, dy))) {
        // Moved whole, and each kept rectangle then moved back from where it went, the other way.
        _moveWithin(height, Rectangle{0, 0, (f32)width, (f32)height}, dx, dy);
        for (Rectangle r : kept)
            _moveWithin(height,
                        Rectangle{r.x + (f32)std::min(0, dx), r.y + (f32)std::min(0, dy),
                                  r.width + (f32)std::abs(dx), r.height + (f32)std::abs(dy)},
                        -dx, -dy);
        return;
    }
    // Along x the window is cut into rows where the same rectangles are kept; along y, columns.
    bool alongX = dx != 0;
    auto across = [&](Rectangle r) {
        return alongX ? Vector2{r.y, r.y + r.height} : Vector2{r.x, r.x + r.width};
    };
    auto along = [&](Rectangle r) {
        return alongX ? Vector2{r.x, r.x + r.width} : Vector2{r.y, r.y + r.height};
    };
    f32 length = (f32)(alongX ? width : height);
    std::vector<f32> cuts = {0, (f32)(alongX ? height : width)};
    for (Rectangle r : kept) {
        cuts.push_back(across(r).x);
        cuts.push_back(across(r).y);
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    for (size_t c = 0; c + 1 < cuts.size(); c++) {
        std::vector<Vector2> gaps;
        for (Rectangle r : kept)
            if (across(r).x < cuts[c + 1] && cuts[c] < across(r).y) gaps.push_back(along(r));
        std::sort(gaps.begin(), gaps.end(), [](Vector2 a, Vector2 b) { return a.x < b.x; });
        gaps.push_back(Vector2{length, length});
        f32 from = 0;
        for (Vector2 gap : gaps) {
            if (from < gap.x) {
                Rectangle piece = alongX ? Rectangle{from, cuts[c], gap.x - from, cuts[c + 1] - cuts[c]}
                                         : Rectangle{cuts[c], from, cuts[c + 1] - cuts[c], gap.x - from};
                _moveWithin(height, piece, dx, dy);
            }
            from = gap.y;
        }
    }
}

// One axis at a time: the copies overlap where they read, and software GL got a diagonal copy
// wrong in one direction where it got each axis right in both.
static void _movePixels(i32 width, i32 height, i32 dx, i32 dy, const std::vector<Rectangle> &kept = {}) {
    if (dx != 0) _moveAlong(width, height, dx, 0, kept);
    if (dy != 0) _moveAlong(width, height, 0, dy, kept);
}

// Whether a pattern moved by (dx, dy), the window's pixels whole or around `kept` (at most one, in
// the top rows right of the pattern), lands where it belongs, and one in the kept rectangle stays.
static bool _moveCarries(i32 width, i32 height, i32 dx, i32 dy, const std::vector<Rectangle> &kept) {
    constexpr i32 SIDE = 8, AREA = 3 * SIDE, READ = 3 * AREA;
    auto color = [](i32 x, i32 y) {
        return Color{(u8)(29 * x + 7 * y), (u8)(31 * y + 3 * x), (u8)(x * y + 11), 255};
    };
    struct Pattern {
        i32 x, y, dx, dy;
    };
    std::vector<Pattern> patterns = {{SIDE, SIDE, dx, dy}};
    for (Rectangle r : kept)
        patterns.push_back(Pattern{(i32)r.x + SIDE, (i32)r.y + SIDE, 0, 0});
    for (const Pattern &at : patterns)
        for (i32 y = 0; y < SIDE; y++)
            for (i32 x = 0; x < SIDE; x++)
                DrawRectangle(at.x + x, at.y + y, 1, 1, color(x, y));
    _movePixels(width, height, dx, dy, kept);
    u8 moved[READ * AREA * 4];
    glReadPixels(0, height - AREA, READ, AREA, GL_RGBA, GL_UNSIGNED_BYTE, moved);
    for (const Pattern &at : patterns)
        for (i32 y = 0; y < SIDE; y++)
            for (i32 x = 0; x < SIDE; x++) {
                // Rows are read bottom first.
                const u8 *p = moved + ((AREA - 1 - (at.y + y + at.dy)) * READ + at.x + x + at.dx) * 4;
                Color want = color(x, y);
                if (p[0] != want.r || p[1] != want.g || p[2] != want.b) return false;
            }
    return true;
}

// GL leaves a copy within one buffer that overlaps where it reads undefined, so each direction is
// tried on a pattern first (the frame's whole drawing covers it), the window's pixels moved whole
// and in pieces beside a kept rectangle. Software GL copies each row with memcpy: glibc's moves
// overlapping bytes right, but AddressSanitizer stops the program at it, so a sanitized build draws
// instead.
static bool _movePixelsWorks(i32 width, i32 height) {
    constexpr i32 AREA = 24;
    if (PLAT_SANITIZED || width < 3 * AREA || height < 3 * AREA) return false;
    const i32 MOVES[][2] = {{3, 0}, {-3, 0}, {0, 3}, {0, -3}};
    const std::vector<Rectangle> beside = {Rectangle{AREA, 0, AREA, AREA}};
    piece_moves = 0;
    moves_then_back = 0;
    for (const i32 *move : MOVES) {
        if (!_moveCarries(width, height, move[0], move[1], {})) return false;
        if (_moveCarries(width, height, move[0], move[1], beside)) piece_moves |= _moveWays(move[0], move[1]);
    }
    // A way whose pieces went wrong, when the other way's went right: moved whole, then back.
    for (const i32 *move : MOVES) {
        u8 way = _moveWays(move[0], move[1]);
        if ((piece_moves & way) || !(piece_moves & _moveWays(-move[0], -move[1]))) continue;
        moves_then_back |= way;
        if (_moveCarries(width, height, move[0], move[1], beside))
            piece_moves |= way;
        else
            moves_then_back &= (u8)~way;
    }
    return true;
}

// How far the map's layer moved since the last frame, when it shows the same picture at whole
// pixels in both: the window's pixels can move as far, and most of the frame is drawn.
static bool _layerMoved(const FrameRecord &last, const FrameRecord &f, i32 *dx, i32 *dy) {
    auto layerCall = [](const FrameRecord &r) -> const DrawCommand * {
        for (const DrawCommand &c : r.commands)
            if (c.kind == DRAW_LAYER) return &c;
        return nullptr;
    };
    const DrawCommand *was = layerCall(last), *is = layerCall(f);
    if (!was || !is || was->sides != is->sides || was->v[0] != is->v[0]) return false;
    f32 x = is->v[1] - was->v[1], y = is->v[2] - was->v[2];
    if (x != std::floor(x) || y != std::floor(y) || (x == 0 && y == 0)) return false;
    if (!(std::fabs(x) < (f32)f.width / 2) || !(std::fabs(y) < (f32)f.height / 2)) return false;
    *dx = (i32)x;
    *dy = (i32)y;
    return true;
}

// Panels fixed to the window over the moving map: pixels that need not move, nor be drawn again.
struct KeptPanels {
    std::vector<Rectangle> pixels; // whole pixels each panel's rectangle covers
    std::vector<Rectangle> boxes;  // every pixel of its calls, its own and those over it
    std::vector<u8> fixed;         // the last frame's calls that stay where they were
};

// At most this many panels are kept, the biggest first: each cuts the move into more copies and adds
// a strip beside it to draw. Judged by the pixels their calls draw, a panel's lines and texts lie
// inside it, so it adds nothing else: the map screen's eight buttons and panels kept cost less than
// two (2.0-2.5 ms a pan frame against 2.4-2.8).
constexpr size_t KEPT_PANELS_MAX = 16;
constexpr f32 KEPT_PANEL_SIDE_MIN = 16;

static bool _overlapsInside(const Rectangle &a, const Rectangle &b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

static size_t _layerIndex(const FrameRecord &r) {
    for (size_t i = 0; i < r.commands.size(); i++)
        if (r.commands[i].kind == DRAW_LAYER) return i;
    return r.commands.size();
}

// The box of a panel's calls: its own pixels grown by those of every call of `r` after `from` that
// draws into it. Beyond the panel only a thin edge (drawn again each frame) may be theirs.
constexpr f32 KEPT_PANEL_EDGE_MAX = 8;
static bool _panelBox(const FrameRecord &r, size_t from, Rectangle pixels, Rectangle *box) {
    f32 left = box->x, top = box->y, right = box->x + box->width, bottom = box->y + box->height;
    for (size_t k = from + 1; k < r.keys.size(); k++) {
        const Rectangle &b = r.commands[k].pixels;
        if (!_overlapsInside(b, pixels)) continue;
        left = std::min(left, b.x);
        top = std::min(top, b.y);
        right = std::max(right, b.x + b.width);
        bottom = std::max(bottom, b.y + b.height);
    }
    *box = Rectangle{left, top, right - left, bottom - top};
    return pixels.x - left <= KEPT_PANEL_EDGE_MAX && pixels.y - top <= KEPT_PANEL_EDGE_MAX &&
           right - (pixels.x + pixels.width) <= KEPT_PANEL_EDGE_MAX &&
           bottom - (pixels.y + pixels.height) <= KEPT_PANEL_EDGE_MAX;
}

// An opaque rectangle drawn over the map's layer at the same place in both frames, longer than the
// move both ways, keeps its pixels when everything drawn over it stays close to them in both.
static KeptPanels _keptPanels(const FrameRecord &last, const FrameRecord &f, i32 dx, i32 dy) {
    KeptPanels kept;
    kept.fixed.assign(last.keys.size(), 0);
    // Software GL copies a part of the rows up or down row by row, over rows it has yet to read when
    // they move one of the two ways: the pieces go only the ways that were tried.
    if ((piece_moves & _moveWays(dx, dy)) != _moveWays(dx, dy)) return kept;
    struct Found {
        Rectangle pixels, box;
        size_t was;
    };
    std::vector<Found> found;
    size_t layerWas = _layerIndex(last);
    for (size_t i = _layerIndex(f) + 1; i < f.commands.size(); i++) {
        const DrawCommand &c = f.commands[i];
        if (c.kind != DRAW_RECT || c.color.a != 255) continue;
        f32 left = std::max(0.f, std::ceil(c.v[0])), top = std::max(0.f, std::ceil(c.v[1]));
        f32 right = std::min((f32)f.width, std::floor(c.v[0] + c.v[2]));
        f32 bottom = std::min((f32)f.height, std::floor(c.v[1] + c.v[3]));
        Rectangle pixels = {left, top, right - left, bottom - top};
        if (pixels.width < std::max(KEPT_PANEL_SIDE_MIN, (f32)std::abs(dx) + 1) ||
            pixels.height < std::max(KEPT_PANEL_SIDE_MIN, (f32)std::abs(dy) + 1))
            continue;
        // Moved with the rest and back, it must not leave the window on the way.
        bool inside = pixels.x + (f32)dx >= 0 && pixels.y + (f32)dy >= 0 &&
                      pixels.x + pixels.width + (f32)dx <= (f32)f.width &&
                      pixels.y + pixels.height + (f32)dy <= (f32)f.height;
        if ((moves_then_back & _moveWays(dx, dy)) && !inside) continue;
        const PlatDrawKey &key = f.keys[i];
        size_t was = layerWas + 1;
        while (was < last.keys.size() &&
               !(last.keys[was].hash == key.hash && last.keys[was].box.x == key.box.x &&
                 last.keys[was].box.y == key.box.y))
            was++;
        if (was == last.keys.size()) continue;
        Rectangle box = c.pixels;
        if (!_panelBox(f, i, pixels, &box) || !_panelBox(last, was, pixels, &box)) continue;
        found.push_back(Found{pixels, box, was});
    }
    std::sort(found.begin(), found.end(), [](const Found &a, const Found &b) {
        return a.pixels.width * a.pixels.height > b.pixels.width * b.pixels.height;
    });
    for (const Found &p : found) {
        const Rectangle &box = p.box;
        bool apart = kept.pixels.size() < KEPT_PANELS_MAX;
        for (const Rectangle &b : kept.boxes)
            apart = apart && !_overlapsInside(b, box);
        if (!apart) continue;
        kept.pixels.push_back(p.pixels);
        kept.boxes.push_back(box);
        kept.fixed[p.was] = 1;
        for (size_t k = p.was + 1; k < last.keys.size(); k++)
            if (_overlapsInside(last.commands[k].pixels, p.pixels)) kept.fixed[k] = 1;
    }
    return kept;
}

// The last frame's keys as they are once its pixels moved by (dx, dy), each call moved with them
// but those of the panels kept.
static std::vector<PlatDrawKey> _movedKeys(const FrameRecord &last, i32 dx, i32 dy,
                                           const std::vector<u8> &fixed) {
    std::vector<PlatDrawKey> keys(last.keys.size());
    for (size_t i = 0; i < keys.size(); i++) {
        if (fixed[i]) {
            keys[i] = last.keys[i];
            continue;
        }
        DrawCommand c = last.commands[i];
        const CommandPoints &points = COMMAND_POINTS[c.kind];
        const Rectangle &was = last.keys[i].box;
        Rectangle window = {0, 0, (f32)last.width, (f32)last.height};
        bool cut = points.cut && _overlaps(was, window) &&
                   (was.x < -MOVED_PAST_WINDOW || was.y < -MOVED_PAST_WINDOW ||
                    was.x + was.width > window.width + MOVED_PAST_WINDOW ||
                    was.y + was.height > window.height + MOVED_PAST_WINDOW);
        for (u32 k = 0; k < (cut ? 0u : points.count); k++) {
            c.v[points.first + 2 * k] += (f32)dx;
            c.v[points.first + 2 * k + 1] += (f32)dy;
        }
        Rectangle box = was;
        box.x += (f32)dx;
        box.y += (f32)dy;
        keys[i] =
            PlatDrawKey{_commandHash(c, c.kind == DRAW_TEXT ? last.texts.c_str() + c.textAt : nullptr), box};
    }
    return keys;
}

static bool _layerFirstCovers(const FrameRecord &f, Rectangle r) {
    for (size_t i = 0; i < f.commands.size(); i++) {
        const Rectangle &box = f.keys[i].box;
        if (!_overlaps(box, r)) continue;
        return f.commands[i].kind == DRAW_LAYER && box.x <= r.x && box.y <= r.y &&
               r.x + r.width <= box.x + box.width && r.y + r.height <= box.y + box.height;
    }
    return false;
}

static void _frameEnd() {
    in_frame = false;
    FrameRecord &f = frame_records[this_frame];
    const FrameRecord &last = frame_records[this_frame ^ 1];
    bool whole = keep_pixels != KEEP_YES || !last.drawn || last.width != f.width || last.height != f.height ||
                 !ColorIsEqual(last.background, f.background);
    i32 dx = 0, dy = 0;
    if (whole) {
        if (move_pixels == MOVE_UNTRIED)
            move_pixels = _movePixelsWorks(f.width, f.height) ? MOVE_YES : MOVE_NO;
        ClearBackground(f.background);
        _replay(f, nullptr);
    } else {
        std::vector<Rectangle> damage;
        if (move_pixels == MOVE_YES && _layerMoved(last, f, &dx, &dy)) {
            KeptPanels kept = _keptPanels(last, f, dx, dy);
            _movePixels(f.width, f.height, dx, dy, kept.pixels);
            moved_frames++;
            kept_panels += kept.pixels.size();
            damage = platDamageMoved(_movedKeys(last, dx, dy, kept.fixed), f.keys, Vector2{(f32)dx, (f32)dy},
                                     f.width, f.height, DAMAGE_RECTS, kept.pixels, kept.boxes);
        } else {
            damage = platDamage(last.keys, f.keys, DAMAGE_RECTS);
        }
        for (Rectangle r : damage) {
            i32 left = std::max(0, (i32)std::floor(r.x)), top = std::max(0, (i32)std::floor(r.y));
            i32 right = std::min(f.width, (i32)std::ceil(r.x + r.width));
            i32 bottom = std::min(f.height, (i32)std::ceil(r.y + r.height));
            if (right <= left || bottom <= top) continue;
            BeginScissorMode(left, top, right - left, bottom - top);
            Rectangle inside = {(f32)left, (f32)top, (f32)(right - left), (f32)(bottom - top)};
            // An opaque layer drawn first over all of it hides the clear.
            if (!_layerFirstCovers(f, inside)) ClearBackground(f.background);
            _replay(f, &inside);
            EndScissorMode();
        }
    }
    // The probe's pixel, found (or not) by the next frame and covered by its whole drawing.
    if (keep_pixels == KEEP_PROBING) DrawRectangle(0, 0, 1, 1, _probeColor(probe_step++));
    f.drawn = true;
    EndDrawing();
    this_frame ^= 1;
}

u64 platMovedFrames() {
    return moved_frames;
}

u64 platKeptPanels() {
    return kept_panels;
}

// Software GL takes new storage for the vertices of a draw that an earlier one still reads, and
// frees it when the frame is shown. glibc handed such blocks back to the system as they were freed
// and faulted fresh pages in for the next: panning the map with every panel open took 3,600 page
// faults and about 80 ms a frame, 30 ms with the freed memory kept (up to these sizes).
constexpr i32 MALLOC_MMAP_THRESHOLD = 32 << 20;
constexpr i32 MALLOC_TRIM_THRESHOLD = 64 << 20;

static void _raylibInitWindow(i32 width, i32 height, const char *title) {
    mallopt(M_MMAP_THRESHOLD, MALLOC_MMAP_THRESHOLD);
    mallopt(M_TRIM_THRESHOLD, MALLOC_TRIM_THRESHOLD);
    InitWindow(width, height, title);
}

// The layers' textures belong to the window's GL context.
static void _raylibCloseWindow() {
    for (RaylibLayer &l : layers) {
        if (l.target.id != 0) UnloadRenderTexture(l.target);
        l = RaylibLayer{};
    }
    // A new window starts with no pixels kept, and probes again.
    _frameForgetPixels();
    keep_pixels = KEEP_PROBING;
    probe_step = 0;
    move_pixels = MOVE_UNTRIED;
    piece_moves = 0;
    moves_then_back = 0;
    CloseWindow();
}

const PlatformApi PLATFORM_RAYLIB = {
    .initWindow = _raylibInitWindow,
    .closeWindow = _raylibCloseWindow,
    .windowShouldClose = WindowShouldClose,
    .setWindowState = SetWindowState,
    .setWindowTitle = SetWindowTitle,
    .setTargetFPS = SetTargetFPS,
    .setExitKey = SetExitKey,
    .getScreenWidth = GetScreenWidth,
    .getScreenHeight = GetScreenHeight,
    .setMouseCursor = _raylibSetMouseCursor,

    .beginDrawing = _frameBegin,
    .endDrawing = _frameEnd,
    .clearBackground = _frameClearBackground,
    .drawRectangleRec = _frameDrawRectangleRec,
    .drawRectangleLinesEx = _frameDrawRectangleLinesEx,
    .drawLineEx = _frameDrawLineEx,
    .drawCircle = _frameDrawCircle,
    .drawCircleV = _frameDrawCircleV,
    .drawTriangle = _frameDrawTriangle,
    .drawPoly = _frameDrawPoly,
    .drawPolyLinesEx = _frameDrawPolyLinesEx,
    .drawTextEx = _frameDrawTextEx,
    .beginOffscreen = _raylibBeginOffscreen,
    .endOffscreen = _raylibEndOffscreen,
    .beginLayer = _raylibBeginLayer,
    .endLayer = _raylibEndLayer,
    .drawLayer = _frameDrawLayer,
    .layerReady = _raylibLayerReady,
    .forgetPixels = _frameForgetPixels,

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
void platDrawLayer(u32 layer, Vector2 at) {
    _platform_api->drawLayer(layer, at);
}
bool platLayerReady(u32 layer, i32 width, i32 height) {
    return _platform_api->layerReady(layer, width, height);
}
void platForgetPixels() {
    _platform_api->forgetPixels();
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

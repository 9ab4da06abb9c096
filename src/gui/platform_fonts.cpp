// Text on the real platform. The GUI measures and draws with one font per size; a character that
// font lacks is drawn from the first fallback font installed with the system that has it, whose
// glyphs are rasterised only once a text holds them; a character no font has is an outlined box the
// width of a digit. Measuring walks the text exactly as drawing does, so the two always agree.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/strings.h"
#include "gui/platform_api.h"
#include "rlgl.h"

// ---------------------------------------------------------------------------------------------
// Reading a font file: which code points its cmap maps to a glyph, and where its baseline lies.
// Every read is bounded by the file's size; a font that breaks a bound reads as having nothing.

namespace {

struct FontBytes {
    const u8 *data;
    u64 size;
    bool ok;

    u32 u16At(u64 at) {
        if (at + 2 > size || at + 2 < at) return fail();
        return (u32)data[at] << 8 | data[at + 1];
    }
    u32 u32At(u64 at) {
        if (at + 4 > size || at + 4 < at) return fail();
        return (u32)data[at] << 24 | (u32)data[at + 1] << 16 | (u32)data[at + 2] << 8 | data[at + 3];
    }
    u32 fail() {
        ok = false;
        return 0;
    }
};

// The offset of the table with this tag, 0 when there is none.
u64 _fontTableOffset(FontBytes *f, const char tag[4]) {
    u32 tables = f->u16At(4);
    for (u32 i = 0; i < tables && f->ok; i++) {
        u64 record = 12 + 16 * (u64)i;
        u32 want = (u32)(u8)tag[0] << 24 | (u32)(u8)tag[1] << 16 | (u32)(u8)tag[2] << 8 | (u8)tag[3];
        if (f->u32At(record) == want) return f->u32At(record + 8);
    }
    return 0;
}

// No font maps more than every Unicode scalar value; corrupt group ranges stop there.
constexpr u64 MAX_CODEPOINTS = 0x110000;

void _cmapAdd(std::vector<i32> *out, u32 codepoint, u32 glyph) {
    if (glyph != 0 && codepoint < MAX_CODEPOINTS && out->size() < MAX_CODEPOINTS)
        out->push_back((i32)codepoint);
}

void _cmapFormat4(FontBytes *f, u64 at, std::vector<i32> *out) {
    u32 segments = f->u16At(at + 6) / 2;
    u64 ends = at + 14, starts = ends + 2 * (u64)segments + 2;
    u64 deltas = starts + 2 * (u64)segments, rangeOffsets = deltas + 2 * (u64)segments;
    for (u32 s = 0; s < segments && f->ok; s++) {
        u32 end = f->u16At(ends + 2 * s), start = f->u16At(starts + 2 * s);
        u32 delta = f->u16At(deltas + 2 * s);
        u64 rangeAt = rangeOffsets + 2 * (u64)s;
        u32 rangeOffset = f->u16At(rangeAt);
        for (u32 c = start; c <= end && c != 0xFFFF && f->ok; c++) {
            u32 glyph = c;
            if (rangeOffset != 0) {
                glyph = f->u16At(rangeAt + rangeOffset + 2 * (u64)(c - start));
                if (glyph == 0) continue;
            }
            _cmapAdd(out, c, (glyph + delta) & 0xFFFF);
        }
    }
}

// Formats 12 (a glyph run per group) and 13 (one glyph per group).
void _cmapGroups(FontBytes *f, u64 at, bool oneGlyph, std::vector<i32> *out) {
    u32 groups = f->u32At(at + 12);
    for (u32 g = 0; g < groups && f->ok; g++) {
        u64 group = at + 16 + 12 * (u64)g;
        u32 start = f->u32At(group), end = f->u32At(group + 4), glyph = f->u32At(group + 8);
        if (end >= MAX_CODEPOINTS) end = MAX_CODEPOINTS - 1;
        for (u32 c = start; c <= end && f->ok && out->size() < MAX_CODEPOINTS; c++)
            _cmapAdd(out, c, oneGlyph ? glyph : glyph + (c - start));
    }
}

void _cmapFormat6(FontBytes *f, u64 at, std::vector<i32> *out) {
    u32 first = f->u16At(at + 6), count = f->u16At(at + 8);
    for (u32 i = 0; i < count && f->ok; i++)
        _cmapAdd(out, first + i, f->u16At(at + 10 + 2 * (u64)i));
}

void _cmapFormat0(FontBytes *f, u64 at, std::vector<i32> *out) {
    for (u32 c = 0; c < 256 && f->ok; c++)
        _cmapAdd(out, c, at + 6 + c < f->size ? f->data[at + 6 + c] : f->fail());
}

// The subtable raylib's TrueType reader uses: the last Unicode one (Unicode platform, or Windows
// with the BMP or full repertoire).
u64 _cmapSubtable(FontBytes *f, u64 cmap) {
    u32 count = f->u16At(cmap + 2);
    u64 chosen = 0;
    for (u32 i = 0; i < count && f->ok; i++) {
        u64 record = cmap + 4 + 8 * (u64)i;
        u32 platform = f->u16At(record), encoding = f->u16At(record + 2);
        if (platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10)))
            chosen = cmap + f->u32At(record + 4);
    }
    return chosen;
}

} // namespace

std::vector<i32> platFontCodepoints(const u8 *data, u64 size) {
    std::vector<i32> out;
    FontBytes f{data, data ? size : 0, data != nullptr};
    u64 cmap = _fontTableOffset(&f, "cmap");
    u64 table = cmap ? _cmapSubtable(&f, cmap) : 0;
    if (!f.ok || !table) return out;
    switch (f.u16At(table)) {
    case 0:
        _cmapFormat0(&f, table, &out);
        break;
    case 4:
        _cmapFormat4(&f, table, &out);
        break;
    case 6:
        _cmapFormat6(&f, table, &out);
        break;
    case 12:
        _cmapGroups(&f, table, false, &out);
        break;
    case 13:
        _cmapGroups(&f, table, true, &out);
        break;
    default:
        break;
    }
    if (!f.ok) return {};
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Where raylib puts the baseline in a glyph box: the ascent as a share of ascent plus descent.
static f32 _fontAscentShare(const u8 *data, u64 size) {
    FontBytes f{data, data ? size : 0, data != nullptr};
    u64 hhea = _fontTableOffset(&f, "hhea");
    i32 ascent = (i16)f.u16At(hhea + 4), descent = (i16)f.u16At(hhea + 6);
    if (!f.ok || !hhea || ascent - descent <= 0) return 0.8f;
    return (f32)ascent / (f32)(ascent - descent);
}

// ---------------------------------------------------------------------------------------------
// Fonts in use.

namespace {

struct GlyphSlot {
    i32 codepoint;
    i32 index;
};

// Glyph indices of a loaded font, sorted by code point.
std::vector<GlyphSlot> _glyphSlots(const Font &font) {
    std::vector<GlyphSlot> slots;
    slots.reserve((size_t)font.glyphCount);
    for (i32 i = 0; i < font.glyphCount; i++)
        slots.push_back(GlyphSlot{font.glyphs[i].value, i});
    std::sort(slots.begin(), slots.end(), [](GlyphSlot a, GlyphSlot b) { return a.codepoint < b.codepoint; });
    return slots;
}

i32 _glyphSlotFind(const std::vector<GlyphSlot> &slots, i32 codepoint) {
    auto it = std::lower_bound(slots.begin(), slots.end(), codepoint,
                               [](GlyphSlot s, i32 c) { return s.codepoint < c; });
    return it != slots.end() && it->codepoint == codepoint ? it->index : -1;
}

// A font the GUI draws with, known by its atlas texture.
struct MainFont {
    u32 texture;
    f32 ascentShare;
    std::vector<GlyphSlot> slots;
};

// A fallback font's glyphs at one base size: those of its wanted code points.
struct FallbackAtlas {
    i32 baseSize;
    Font font;
    size_t builtFrom; // how many wanted code points it was built from
    std::vector<GlyphSlot> slots;
};

struct FallbackFont {
    const char *path;
    const char *package;
    bool opened = false;
    const u8 *data = nullptr;
    u64 size = 0;
    f32 ascentShare = 0.8f;
    std::vector<i32> has = {};    // every code point of the file
    std::vector<i32> wanted = {}; // those met in a text so far, sorted
    std::vector<FallbackAtlas> atlases = {};
};

// Tried in this order; from Debian's packages, installed by the setup script.
FallbackFont FALLBACK_FONTS[] = {
    {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "fonts-dejavu-core"},              // Greek, Cyrillic
    {"/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf", "fonts-droid-fallback"}, // CJK
    {"/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf", "fonts-symbola"},       // symbols, emoji
};
constexpr i32 FALLBACK_COUNT = (i32)(sizeof(FALLBACK_FONTS) / sizeof(FALLBACK_FONTS[0]));

std::vector<MainFont> main_fonts;
i32 line_spacing = 2; // raylib's own until the GUI sets it

MainFont *_mainFontOf(const Font &font) {
    for (MainFont &m : main_fonts)
        if (m.texture == font.texture.id) return &m;
    // A font loaded behind the platform's back (raylib's default one): its glyphs as they are.
    main_fonts.push_back(MainFont{font.texture.id, 0.8f, _glyphSlots(font)});
    return &main_fonts.back();
}

// The file is mapped, not read: only the pages of the glyphs drawn are ever touched.
void _fallbackOpen(FallbackFont *f) {
    if (f->opened) return;
    f->opened = true;
    int fd = open(f->path, O_RDONLY | O_CLOEXEC);
    struct stat st {};
    void *map = MAP_FAILED;
    if (fd >= 0 && fstat(fd, &st) == 0 && st.st_size > 0)
        map = mmap(nullptr, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (fd >= 0) close(fd);
    if (map == MAP_FAILED) {
        printf("fallback font %s is missing (package %s): its characters are drawn as boxes\n", f->path,
               f->package);
        return;
    }
    f->data = (const u8 *)map;
    f->size = (u64)st.st_size;
    f->has = platFontCodepoints(f->data, f->size);
    f->ascentShare = _fontAscentShare(f->data, f->size);
}

bool _fallbackHas(FallbackFont *f, i32 codepoint) {
    _fallbackOpen(f);
    return std::binary_search(f->has.begin(), f->has.end(), codepoint);
}

FallbackAtlas *_fallbackAtlas(FallbackFont *f, i32 baseSize) {
    for (FallbackAtlas &a : f->atlases)
        if (a.baseSize == baseSize) return &a;
    f->atlases.push_back(FallbackAtlas{baseSize, Font{}, 0, {}});
    return &f->atlases.back();
}

void _fallbackRebuild(FallbackFont *f, FallbackAtlas *a) {
    // Draws still queued may use the old atlas texture, whose name the new one may take.
    rlDrawRenderBatchActive();
    if (a->font.texture.id) UnloadFont(a->font);
    a->font = LoadFontFromMemory(".ttf", f->data, (i32)f->size, a->baseSize, f->wanted.data(),
                                 (i32)f->wanted.size());
    a->slots = _glyphSlots(a->font);
    a->builtFrom = f->wanted.size();
}

enum GlyphKind : u8 {
    GLYPH_DRAWN,     // a glyph of the main font or of a fallback font
    GLYPH_BLANK,     // a space or tab: room, nothing drawn
    GLYPH_INVISIBLE, // no room, nothing drawn
    GLYPH_BOX,       // no font has it
    GLYPH_LINE,      // a line feed
};

struct Glyph {
    GlyphKind kind;
    i32 source; // PLAT_TEXT_MAIN_FONT, 1 + a fallback font, or PLAT_TEXT_BOX
    i32 units;  // advance in base-size pixels
    Texture2D texture;
    Rectangle rec;
    i32 offsetX, offsetY, padding;
};

struct TextWalker {
    MainFont *main;
    Font font;
    i32 boxUnits;

    Glyph fromFont(const Font &f, i32 index, i32 source, f32 shiftY) {
        const GlyphInfo &g = f.glyphs[index];
        Glyph out{GLYPH_DRAWN,
                  source,
                  g.advanceX > 0 ? g.advanceX : (i32)f.recs[index].width,
                  f.texture,
                  f.recs[index],
                  g.offsetX,
                  g.offsetY + (i32)(shiftY * (f32)f.baseSize + (shiftY > 0 ? 0.5f : -0.5f)),
                  f.glyphPadding};
        return out;
    }

    // Every code point of `rest` that a fallback font has goes into its wanted set, and the atlases
    // of this size that lack some are built again, once for the whole text.
    void want(const char *rest) {
        String s = stringFromCString(rest);
        for (u32 p = 0; p < s.length;) {
            Codepoint cp = codepointFromBytes(s.data, p);
            p += cp.byteCount;
            i32 c = (i32)codepointToUnicode(cp);
            if (c < 0x20 || unicodeIsInvisible((u32)c) || _glyphSlotFind(main->slots, c) >= 0) continue;
            for (FallbackFont &f : FALLBACK_FONTS) {
                if (!_fallbackHas(&f, c)) continue;
                auto at = std::lower_bound(f.wanted.begin(), f.wanted.end(), c);
                if (at == f.wanted.end() || *at != c) f.wanted.insert(at, c);
                break;
            }
        }
        for (FallbackFont &f : FALLBACK_FONTS) {
            if (!f.opened || f.wanted.empty()) continue;
            FallbackAtlas *a = _fallbackAtlas(&f, font.baseSize);
            if (a->builtFrom != f.wanted.size()) _fallbackRebuild(&f, a);
        }
    }

    Glyph resolve(i32 c, const char *rest) {
        if (c == '\n') return Glyph{GLYPH_LINE, PLAT_TEXT_MAIN_FONT, 0, {}, {}, 0, 0, 0};
        if (c == ' ' || c == '\t') {
            i32 space = _glyphSlotFind(main->slots, ' ');
            i32 units = space >= 0 ? fromFont(font, space, 0, 0).units : boxUnits;
            return Glyph{GLYPH_BLANK, PLAT_TEXT_MAIN_FONT, units, {}, {}, 0, 0, 0};
        }
        if (unicodeIsInvisible((u32)c))
            return Glyph{GLYPH_INVISIBLE, PLAT_TEXT_MAIN_FONT, 0, {}, {}, 0, 0, 0};
        i32 index = c >= 0x20 ? _glyphSlotFind(main->slots, c) : -1;
        if (index >= 0) return fromFont(font, index, PLAT_TEXT_MAIN_FONT, 0);
        for (i32 i = 0; i < FALLBACK_COUNT && c >= 0x20; i++) {
            FallbackFont *f = &FALLBACK_FONTS[i];
            if (!_fallbackHas(f, c)) continue;
            FallbackAtlas *a = _fallbackAtlas(f, font.baseSize);
            index = _glyphSlotFind(a->slots, c);
            // A code point raylib could not load stays missing: no text walk builds for it again.
            bool wanted = std::binary_search(f->wanted.begin(), f->wanted.end(), c);
            if (index < 0 && (!wanted || a->builtFrom != f->wanted.size())) {
                want(rest);
                a = _fallbackAtlas(f, font.baseSize);
                index = _glyphSlotFind(a->slots, c);
            }
            if (index >= 0) return fromFont(a->font, index, 1 + i, main->ascentShare - f->ascentShare);
            break;
        }
        return Glyph{GLYPH_BOX, PLAT_TEXT_BOX, boxUnits, {}, {}, 0, 0, 0};
    }

    // Calls `each(glyph, byte offset, byte count)` for every code point of the text.
    template <typename Each> void walk(const char *text, Each &&each) {
        String s = stringFromCString(text);
        for (u32 p = 0; p < s.length;) {
            Codepoint cp = codepointFromBytes(s.data, p);
            each(resolve((i32)codepointToUnicode(cp), text + p), p, (u32)cp.byteCount);
            p += cp.byteCount;
        }
    }
};

TextWalker _textWalker(Font font) {
    if (font.texture.id == 0) font = GetFontDefault();
    TextWalker w{_mainFontOf(font), font, font.baseSize / 2};
    i32 digit = _glyphSlotFind(w.main->slots, '0');
    if (digit >= 0) w.boxUnits = w.fromFont(font, digit, 0, 0).units;
    return w;
}

// Where a glyph drawn with its pen at `at` goes: the box's outline, or the glyph's picture with its
// padding.
Rectangle _glyphRect(const Glyph &g, Vector2 at, f32 scale, f32 fontSize) {
    if (g.kind == GLYPH_BOX) {
        f32 width = (f32)g.units * scale;
        return Rectangle{at.x + width * 0.1f, at.y + fontSize * 0.15f, width * 0.8f, fontSize * 0.7f};
    }
    f32 pad = (f32)g.padding;
    return Rectangle{at.x + ((f32)g.offsetX - pad) * scale, at.y + ((f32)g.offsetY - pad) * scale,
                     (g.rec.width + 2 * pad) * scale, (g.rec.height + 2 * pad) * scale};
}

void _drawGlyph(const Glyph &g, Vector2 at, f32 scale, f32 fontSize, Color tint) {
    Rectangle dst = _glyphRect(g, at, scale, fontSize);
    if (g.kind == GLYPH_BOX) {
        DrawRectangleLinesEx(dst, fontSize >= 32 ? 2.0f : 1.0f, tint);
        return;
    }
    f32 pad = (f32)g.padding;
    Rectangle src{g.rec.x - pad, g.rec.y - pad, g.rec.width + 2 * pad, g.rec.height + 2 * pad};
    DrawTexturePro(g.texture, src, dst, Vector2{0, 0}, 0, tint);
}

} // namespace

Font _platRaylibLoadFontFromMemory(const char *fileType, const unsigned char *data, i32 dataSize,
                                   i32 fontSize, const i32 *codepoints, i32 codepointCount) {
    Font font = LoadFontFromMemory(fileType, data, dataSize, fontSize, codepoints, codepointCount);
    main_fonts.push_back(MainFont{font.texture.id, _fontAscentShare(data, (u64)dataSize), _glyphSlots(font)});
    return font;
}

void _platRaylibSetTextLineSpacing(i32 spacing) {
    line_spacing = spacing;
    SetTextLineSpacing(spacing);
}

// Lines are as wide as their glyphs' advances plus `spacing` between neighbours; as raylib does, the
// widest advance and the most glyphs of any line make the width.
Vector2 _platRaylibMeasureTextEx(Font font, const char *text, f32 fontSize, f32 spacing) {
    if (!text || !text[0] || font.texture.id == 0) return Vector2{0, 0};
    TextWalker w = _textWalker(font);
    i64 lineUnits = 0, widestUnits = 0;
    i32 count = 0, mostCount = 0;
    f32 height = fontSize;
    w.walk(text, [&](const Glyph &g, u32, u32) {
        if (g.kind == GLYPH_LINE) {
            widestUnits = std::max(widestUnits, lineUnits);
            lineUnits = 0;
            count = 0;
            height += fontSize + (f32)line_spacing;
        } else if (g.kind != GLYPH_INVISIBLE) {
            lineUnits += g.units;
            mostCount = std::max(mostCount, ++count);
        }
    });
    widestUnits = std::max(widestUnits, lineUnits);
    f32 scale = fontSize / (f32)w.font.baseSize;
    return Vector2{(f32)widestUnits * scale + (f32)(mostCount - 1) * spacing, height};
}

namespace {

// Each glyph that shows with where its pen stands, as drawing places them.
template <typename Each>
void _eachShownGlyph(Font font, const char *text, f32 fontSize, f32 spacing, Each &&each) {
    TextWalker w = _textWalker(font);
    f32 scale = fontSize / (f32)w.font.baseSize;
    Vector2 pen{0, 0};
    w.walk(text, [&](const Glyph &g, u32, u32) {
        if (g.kind == GLYPH_LINE) {
            pen = Vector2{0, pen.y + fontSize + (f32)line_spacing};
            return;
        }
        if (g.kind == GLYPH_INVISIBLE) return;
        if (g.kind != GLYPH_BLANK) each(g, pen, scale);
        pen.x += (f32)g.units * scale + spacing;
    });
}

} // namespace

void _platRaylibDrawTextEx(Font font, const char *text, Vector2 position, f32 fontSize, f32 spacing,
                           Color tint) {
    if (!text) return;
    _eachShownGlyph(font, text, fontSize, spacing, [&](const Glyph &g, Vector2 pen, f32 scale) {
        _drawGlyph(g, Vector2{position.x + pen.x, position.y + pen.y}, scale, fontSize, tint);
    });
}

Rectangle _platRaylibTextBounds(Font font, const char *text, Vector2 position, f32 fontSize, f32 spacing) {
    f32 left = INFINITY, top = INFINITY, right = -INFINITY, bottom = -INFINITY;
    if (text)
        _eachShownGlyph(font, text, fontSize, spacing, [&](const Glyph &g, Vector2 pen, f32 scale) {
            Rectangle r = _glyphRect(g, Vector2{position.x + pen.x, position.y + pen.y}, scale, fontSize);
            left = std::min(left, r.x);
            top = std::min(top, r.y);
            right = std::max(right, r.x + r.width);
            bottom = std::max(bottom, r.y + r.height);
        });
    if (!(left <= right) || !(top <= bottom)) return Rectangle{position.x, position.y, 0, 0};
    return Rectangle{left, top, right - left, bottom - top};
}

std::vector<PlatTextRun> platTextRuns(Font font, const char *text, f32 fontSize, f32 spacing) {
    std::vector<PlatTextRun> runs;
    if (!text || !text[0]) return runs;
    TextWalker w = _textWalker(font);
    f32 scale = fontSize / (f32)w.font.baseSize;
    w.walk(text, [&](const Glyph &g, u32 at, u32 bytes) {
        bool joins = g.kind == GLYPH_INVISIBLE || g.kind == GLYPH_BLANK || g.kind == GLYPH_LINE;
        if (runs.empty() || (!joins && runs.back().source != g.source))
            runs.push_back(PlatTextRun{at, at, joins ? PLAT_TEXT_MAIN_FONT : g.source, 0});
        runs.back().end = at + bytes;
        if (g.kind != GLYPH_INVISIBLE && g.kind != GLYPH_LINE)
            runs.back().width += (f32)g.units * scale + spacing;
    });
    runs.back().width -= spacing; // none after the last glyph
    return runs;
}

const char *platFallbackFontPath(i32 source) {
    return source >= 1 && source <= FALLBACK_COUNT ? FALLBACK_FONTS[source - 1].path : nullptr;
}

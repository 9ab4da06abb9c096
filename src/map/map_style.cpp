/*
 * Converts terrain glyph strokes into GUI shape lines, and float positions into whole-pixel button
 * placements.
 */
#include "map/map_style.h"

static_assert(sizeof(ShapeLine) == sizeof(LineGlyphStroke), "glyph strokes become shape lines");

Shape mapShapeFromGlyph(const LineGlyph *glyph, ShapeLine *lines) {
    u32 count = glyph->lines ? glyph->count : 0;
    // A glyph with no stroke array gives an empty shape, and a longer one is cut to the buffer's
    // room.
    if (count > MAP_GLYPH_MAX_LINES) count = MAP_GLYPH_MAX_LINES;
    for (u32 i = 0; i < count; i++) {
        const LineGlyphStroke &s = glyph->lines[i];
        lines[i] = ShapeLine{s.from, s.to, s.thickness, mapColorFromRgba(s.color)};
    }
    return Shape{count, MAP_GLYPH_MAX_LINES, lines};
}

static u32 _mapWholePixel(f32 v) {
    // NaN and non-positive values fail this test and become 0; for example, -3.5 gives 0 and 12.9
    // gives 12.
    if (!(v > 0)) return 0;
    if (v >= 4294967295.0f) return UINT32_MAX;
    return (u32)v;
}

IntRect mapPlacement(f32 x, f32 y) {
    return IntRect{_mapWholePixel(x), _mapWholePixel(y), 0, 0};
}

// What the map's drawing and pickers share: colours of the world's tables as GUI colours, glyphs
// as GUI shapes, and picker placements.
#pragma once

#include "gui/gui.h"
#include "world/terrain.h"

constexpr Color ROAD_DRAW_COLOR = V_DARK_PARCHMENT_COLOR;
constexpr Color RIVER_DRAW_COLOR = {RIVER_COLOR.r, RIVER_COLOR.g, RIVER_COLOR.b, RIVER_COLOR.a};

// The longest glyph of the terrain tables has 7 strokes.
constexpr u32 MAP_GLYPH_MAX_LINES = 8;

inline Color mapColorFromRgba(Rgba c) {
    return Color{c.r, c.g, c.b, c.a};
}

// A colour of `table`, or `fallback` for an index outside it (indices come from the network).
inline Color mapTableColor(const Rgba *table, u32 count, u32 index, Color fallback) {
    return table && index < count ? mapColorFromRgba(table[index]) : fallback;
}

inline bool mapFinite(Vec2 v) {
    return __builtin_isfinite(v.x) && __builtin_isfinite(v.y);
}

// A glyph as a GUI shape over `lines` (room for MAP_GLYPH_MAX_LINES strokes).
Shape mapShapeFromGlyph(const LineGlyph *glyph, ShapeLine *lines);
// Whole-pixel placement of a self-sizing button; positions left of or above the window clamp to 0.
IntRect mapPlacement(f32 x, f32 y);

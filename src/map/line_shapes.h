// Roads and rivers: which two sides of a hex a line crosses, how one is drawn, and the picker that
// chooses a road or a river and its shape.
#pragma once

#include "map/map_style.h"

// Stored in a Hex's roadShape and riverShape; 0 is none, any value above 15 draws nothing.
enum LineShape : u32 {
    LINE_SHAPE_NONE = 0,
    LINE_SHAPE_N_NE = 1,
    LINE_SHAPE_N_SE = 2,
    LINE_SHAPE_N_S = 3,
    LINE_SHAPE_N_SW = 4,
    LINE_SHAPE_N_NW = 5,
    LINE_SHAPE_NE_SE = 6,
    LINE_SHAPE_NE_S = 7,
    LINE_SHAPE_NE_SW = 8,
    LINE_SHAPE_NE_NW = 9,
    LINE_SHAPE_SE_S = 10,
    LINE_SHAPE_SE_SW = 11,
    LINE_SHAPE_SE_NW = 12,
    LINE_SHAPE_S_SW = 13,
    LINE_SHAPE_S_NW = 14,
    LINE_SHAPE_SW_NW = 15,
};

// The picker's road/river choice (the world view's lineKind).
enum LineKind : u32 {
    LINE_KIND_NONE = 0,
    LINE_KIND_RIVER = 1,
    LINE_KIND_ROAD = 2,
};

// Two strokes, side midpoint to centre and centre to side midpoint, in a flat-topped hex of
// circumradius `radius`.
void drawLineShape(Vec2 centre, f32 radius, u32 shape, f32 thickness, Color color);

// "Road" and "River", then (once one is chosen) the fifteen shapes. Reads and writes *lineKind;
// sets *mouseOverUi (may be null) while the mouse is over any of its buttons. Returns the
// shape clicked in this frame, or 0.
u32 drawRoadAndRiverPicker(u32 *lineKind, u8 *mouseOverUi, TextStyle style);

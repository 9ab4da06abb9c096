/*
 * Draws roads and rivers in a flat-topped hex and provides their picker. drawLineShape looks up a
 * shape's two sides in LINE_SHAPE_SIDES, turns each into a side midpoint with
 * SIDE_MIDPOINT_FACTORS, and strokes midpoint–centre–midpoint. The picker draws two kind radio
 * buttons and, once a kind is set, fifteen shape buttons, reporting mouse-over and the shape
 * clicked.
 */
#include "map/line_shapes.h"

// Clockwise from the top in screen coordinates; the values index SIDE_MIDPOINT_FACTORS.
enum HexSide : u32 { SIDE_N, SIDE_NE, SIDE_SE, SIDE_S, SIDE_SW, SIDE_NW };

// The two sides each shape crosses, indexed by shape.
static const HexSide LINE_SHAPE_SIDES[LINE_SHAPE_COUNT][2] = {
    {SIDE_N, SIDE_N},   {SIDE_N, SIDE_NE},  {SIDE_N, SIDE_SE},  {SIDE_N, SIDE_S},
    {SIDE_N, SIDE_SW},  {SIDE_N, SIDE_NW},  {SIDE_NE, SIDE_SE}, {SIDE_NE, SIDE_S},
    {SIDE_NE, SIDE_SW}, {SIDE_NE, SIDE_NW}, {SIDE_SE, SIDE_S},  {SIDE_SE, SIDE_SW},
    {SIDE_SE, SIDE_NW}, {SIDE_S, SIDE_SW},  {SIDE_S, SIDE_NW},  {SIDE_SW, SIDE_NW},
};

// Side midpoints as multiples of (0.75 R, d), d the flat-to-flat height; y downwards.
static const Vec2 SIDE_MIDPOINT_FACTORS[6] = {
    {0, -0.5f}, {1, -0.25f}, {1, 0.25f}, {0, 0.5f}, {-1, 0.25f}, {-1, -0.25f},
};

void drawLineShape(Vec2 centre, f32 radius, u32 shape, f32 thickness, Color color) {
    if (shape == LINE_SHAPE_NONE || shape >= LINE_SHAPE_COUNT) return;
    // A non-finite centre or radius draws nothing.
    if (!mapFinite(centre) || !__builtin_isfinite(radius)) return;
    // Flat-to-flat height √3·R; for R 50 about 86.6, so the N midpoint lies 43.3 above the centre.
    f32 d = (f32)(SQRT3 * (f64)radius);
    // 0.75·R, the horizontal offset of the slanted sides' midpoints; R 50 gives 37.5.
    f32 across = 0.375f * (2 * radius);
    Vector2 middle = {centre.x, centre.y};
    Vector2 ends[2];
    for (u32 i = 0; i < 2; i++) {
        Vec2 f = SIDE_MIDPOINT_FACTORS[LINE_SHAPE_SIDES[shape][i]];
        ends[i] = Vector2{centre.x + f.x * across, centre.y + f.y * d};
    }
    // Always drawn through the centre, so N_S comes out as a straight line in two halves.
    guiDrawLine(ends[0], middle, thickness, color);
    guiDrawLine(middle, ends[1], thickness, color);
}

u32 drawRoadAndRiverPicker(u32 *lineKind, u8 *mouseOverUi, TextStyle style) {
    struct KindButton {
        const char *label;
        u32 x;
        LineKind kind;
        Color color;
    };
    static const KindButton KIND_BUTTONS[] = {
        {"Road", 10, LINE_KIND_ROAD, ROAD_DRAW_COLOR},
        {"River", 130, LINE_KIND_RIVER, RIVER_DRAW_COLOR},
    };
    // Gathers mouse-over from every button, kind and shape alike.
    bool over = false;
    for (const KindButton &button : KIND_BUTTONS) {
        WidgetStyle look{};
        look.color = button.color;
        look.textStyle = style;
        IntRect place = {button.x, 70, 0, 0};
        // Neither button sets LINE_KIND_NONE, so once a kind is chosen the shapes stay shown.
        RadioResult r = guiRadioButton(*lineKind == button.kind, &place, button.label, &look);
        over |= r.mouseOver;
        if (r.clicked) *lineKind = button.kind;
    }

    u32 chosen = 0;
    if (*lineKind != LINE_KIND_NONE) {
        for (u32 shape = 1; shape < LINE_SHAPE_COUNT; shape++) {
            ShapeLine lines[MAP_GLYPH_MAX_LINES];
            Shape icon = mapShapeFromGlyph(&LINE_SHAPE_ICONS[shape], lines);
            WidgetStyle look{};
            look.textStyle = style;
            // Two columns, odd shapes at x 16 and even at x 76, rows 60 apart from 118: shapes 1
            // and 2 share y 118, and shape 15 sits at x 16, y 538.
            IntRect place = {shape % 2 ? 16u : 76u, 118 + 60 * ((shape - 1) / 2), 0, 0};
            // No shape button is ever drawn selected; the choice exists only in the frame it is
            // clicked.
            RadioResult r = guiImgRadioButton(false, &place, " ", &icon, &look);
            // The shape buttons lie over the map: a click on one must not also select the hex
            // beneath it, or the shape would go to that hex.
            over |= r.mouseOver;
            if (r.clicked) chosen = shape;
        }
    }
    // Only ever sets the flag and never clears it.
    if (over && mouseOverUi) *mouseOverUi = 1;
    return chosen;
}

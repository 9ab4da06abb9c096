/*
 * Builds each picker from one terrain table's strings, colours and glyphs, and draws every button
 * through _pickerButtonDraw and _pickerNote. A picker therefore returns the value clicked last in
 * this frame, or 0, and sets the caller's mouse-over flag. Glyph buttons turn their strokes into a
 * GUI shape in a stack buffer. The hex indicators instead draw a glyph's strokes straight as
 * lines, and detail features borrow the glyphs of chosen terrains through a lookup table.
 */
#include "map/pickers.h"

#include "map/hex_map.h"

namespace {

// One button of a picker: a plain radio button in `color`, or an image radio button with `glyph`.
struct PickerButton {
    u32 value;
    const char *label;
    Color color;
    const LineGlyph *glyph;
};

RadioResult _pickerButtonDraw(const PickerButton &button, IntRect place, u32 current, TextStyle style) {
    WidgetStyle look{};
    look.color = button.color;
    look.textStyle = style;
    bool selected = button.value == current;
    // The shape below points into `lines`, which lives only until this function returns.
    if (!button.glyph) return guiRadioButton(selected, &place, button.label, &look);
    ShapeLine lines[MAP_GLYPH_MAX_LINES];
    Shape image = mapShapeFromGlyph(button.glyph, lines);
    return guiImgRadioButton(selected, &place, button.label, &image, &look);
}

// Later clicks win; the mouse-over flag is only ever set here, never cleared.
void _pickerNote(RadioResult r, u32 value, u32 *chosen, u8 *mouseOver) {
    if (r.clicked) *chosen = value;
    if (r.mouseOver && mouseOver) *mouseOver = 1;
}

} // namespace

u32 drawClimatePicker(Vec2 position, u32 current, TextStyle style, u8 *mouseOver) {
    // Every loop starts at 1, leaving 0 free to mean that nothing was clicked.
    u32 chosen = 0;
    for (u32 c = 1; c < CLIMATE_COUNT; c++) {
        PickerButton b = {c, CLIMATE_STRINGS[c], mapColorFromRgba(CLIMATE_COLORS[c]), nullptr};
        // Rows are 60 pixels apart, so climate 1 sits at position.y and climate 3 at position.y +
        // 120.
        IntRect place = mapPlacement(position.x, position.y + 60.0f * (f32)(c - 1));
        _pickerNote(_pickerButtonDraw(b, place, current, style), c, &chosen, mouseOver);
    }
    return chosen;
}

Vec2 habitationPickerAboveHex(Vector2 hexCentre, TextStyle style) {
    // The span of its two buttons' labels, and their radio circles.
    Vector2 span = guiMeasureText("Wilderness       Civilization", &style);
    return mapAboveHex(hexCentre, Vector2{40 + span.x, span.y});
}

u32 drawHabitationPicker(Vec2 position, u32 current, TextStyle style, u8 *mouseOver) {
    u32 chosen = 0;
    f32 x = position.x;
    for (u32 h = 1; h < HABITATION_COUNT; h++) {
        PickerButton b = {h, HABITATION_STRINGS[h], mapColorFromRgba(INHABITATION_COLORS[h]), nullptr};
        // The row sits 8 pixels above position.y. Each next button starts 8 pixels past the width
        // this one actually drew at, so the row adapts to label lengths.
        RadioResult r = _pickerButtonDraw(b, mapPlacement(x, position.y - 8), current, style);
        _pickerNote(r, h, &chosen, mouseOver);
        x += (f32)r.rect.width + 8;
    }
    return chosen;
}

u32 drawElevationPicker(Vec2 position, u32 current, TextStyle style, bool leaveOutUnderwater, u8 *mouseOver) {
    u32 chosen = 0;
    for (u32 a = 1; a < ELEVATION_COUNT; a++) {
        if (leaveOutUnderwater && a == ELEVATION_UNDERWATER) continue;
        PickerButton b = {a, ELEVATION_STRINGS[a], mapColorFromRgba(ELEVATION_COLORS[a]),
                          &ELEVATION_SHAPES[a]};
        // Placed by value, so a gap stays where "Underwater" is left out.
        IntRect place = mapPlacement(position.x, position.y + 60.0f * (f32)a - 52);
        _pickerNote(_pickerButtonDraw(b, place, current, style), a, &chosen, mouseOver);
    }
    return chosen;
}

u32 drawFloraPicker(Vec2 position, u32 elevation, u32 current, TextStyle style, u8 *mouseOver) {
    u32 chosen = 0;
    u32 shown = 0;
    for (u32 f = 1; f < FLORA_COUNT; f++) {
        // `shown` counts only the drawn floras, so the kept ones pack 56 pixels apart from
        // position.y + 8 with no gaps.
        if (terrainFromElevationAndFlora(elevation, f) == TERRAIN_NULL) continue;
        PickerButton b = {f, FLORA_STRINGS[f], mapColorFromRgba(FLORA_COLORS[f]), nullptr};
        IntRect place = mapPlacement(position.x, position.y + 8 + 56.0f * (f32)shown++);
        _pickerNote(_pickerButtonDraw(b, place, current, style), f, &chosen, mouseOver);
    }
    return chosen;
}

u32 drawDetailFeaturePicker(Vec2 position, u32 current, TextStyle style, u8 *mouseOver) {
    // Canyon, hill and peak borrow elevation glyphs and leave their colour zeroed; the lake is a
    // plain button in the river colour.
    static const PickerButton BUTTONS[] = {
        {DETAIL_FEATURE_CANYON, "Canyon", {}, &ELEVATION_SHAPES[ELEVATION_UNDERWATER]},
        {DETAIL_FEATURE_LAKE, "Lake", RIVER_DRAW_COLOR, nullptr},
        {DETAIL_FEATURE_HILL, "Hill", {}, &ELEVATION_SHAPES[ELEVATION_HILLS]},
        {DETAIL_FEATURE_MOUNTAIN_PEAK, "Mountain Peak", {}, &ELEVATION_SHAPES[ELEVATION_MOUNTAINS]},
    };
    u32 chosen = 0;
    f32 x = position.x;
    for (const PickerButton &b : BUTTONS) {
        RadioResult r = _pickerButtonDraw(b, mapPlacement(x, position.y), current, style);
        _pickerNote(r, b.value, &chosen, mouseOver);
        x += (f32)r.rect.width + 8;
    }
    return chosen;
}

void drawTerrainIndicator(u32 terrain, Vec2 centre, f32 width, f32 height) {
    u32 elevation = elevationFromTerrain(terrain);
    // Flat land and open water carry no glyph; a canyon gets the valley.
    if (elevation == ELEVATION_NULL || elevation == ELEVATION_FLAT || terrain == TERRAIN_OCEAN_LAKE) return;
    // Non-finite inputs would give non-finite line endpoints, so nothing is drawn.
    if (!mapFinite(centre) || !__builtin_isfinite(width) || !__builtin_isfinite(height)) return;
    Vector2 origin = {centre.x - 0.3f * width, centre.y - 0.4f * height};
    // The origin sits 0.3 of the width left of and 0.4 of the height above the centre. A hex 64
    // high gives a scale of 1.4, so the glyph spans 44.8 pixels.
    f32 scale = 0.7f * height / 32; // the glyph box is 32 units high
    const LineGlyph &glyph = ELEVATION_SHAPES[elevation];
    for (u32 i = 0; i < glyph.count; i++) {
        const LineGlyphStroke &s = glyph.lines[i];
        platDrawLineEx(Vector2{origin.x + s.from.x * scale, origin.y + s.from.y * scale},
                       Vector2{origin.x + s.to.x * scale, origin.y + s.to.y * scale}, s.thickness,
                       mapColorFromRgba(s.color));
    }
}

// The terrain whose glyph each detail feature borrows; a lake is shown by filling the hex.
static const u32 DETAIL_FEATURE_TERRAINS[DETAIL_FEATURE_COUNT] = {
    TERRAIN_NULL, TERRAIN_CANYON, TERRAIN_NULL, TERRAIN_BARREN_HILLS, TERRAIN_ROCKY_MOUNTAINS,
};

void drawDetailIndicator(u32 feature, Vec2 centre, f32 width, f32 height) {
    // Values past the table draw nothing. Lake and the null feature map to TERRAIN_NULL.
    if (feature >= DETAIL_FEATURE_COUNT) return;
    drawTerrainIndicator(DETAIL_FEATURE_TERRAINS[feature], centre, width, height);
}

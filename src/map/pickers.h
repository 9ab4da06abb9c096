// Pickers of a hex's value (climate, habitation, elevation, flora, detail feature) and the relief
// glyphs drawn into hexes on the map. Pickers are drawn every frame while shown and return the
// value clicked in this frame, or 0; a button is drawn selected when its value is `current`.
#pragma once

#include "map/map_style.h"

// Each picker sets *mouseOver (may be null) while the mouse is over one of its buttons. Callers
// pass the world view's mouseOverUi so that a click on a picker does not act on the map beneath.
u32 drawClimatePicker(Vec2 position, u32 current, TextStyle style, u8 *mouseOver);
u32 drawHabitationPicker(Vec2 position, u32 current, TextStyle style, u8 *mouseOver);
// Where the habitation picker stands centred above the hex centred at `hexCentre`.
Vec2 habitationPickerAboveHex(Vector2 hexCentre, TextStyle style);
u32 drawElevationPicker(Vec2 position, u32 current, TextStyle style, bool leaveOutUnderwater,
                        u8 *mouseOver = nullptr);
// Only the floras that make a terrain with `elevation`.
u32 drawFloraPicker(Vec2 position, u32 elevation, u32 current, TextStyle style, u8 *mouseOver = nullptr);
u32 drawDetailFeaturePicker(Vec2 position, u32 current, TextStyle style, u8 *mouseOver);

// The elevation glyph of a terrain in a hex of that bounding width and height; nothing for flat
// land, open water or a value outside the table.
void drawTerrainIndicator(u32 terrain, Vec2 centre, f32 width, f32 height);
// The glyph of a detail feature; nothing for "Lake" (the map fills the hex) or other values.
void drawDetailIndicator(u32 feature, Vec2 centre, f32 width, f32 height);

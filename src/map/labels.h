// Names written on the map beside their marks, placed so that none is drawn over another: each
// label in turn takes the first free spot around its anchor (right, left, above, below); where
// none is free it keeps the right one cut short of the label in the way or of the edge, or is
// left out.
#pragma once

#include "base/base.h"
#include "raylib.h"

struct MapLabel {
    Vector2 anchor;   // the mark or hex centre it names
    Vector2 size;     // the whole text's
    f32 gap;          // between the anchor and the text
    Rectangle placed; // set by mapLabelsPlace; width 0: left out
    bool cut;         // narrower than the whole text
};

// Labels narrower than this after a cut are left out: a stub says nothing.
constexpr f32 MAP_LABEL_MIN_WIDTH = 24;

// Places `labels` in order inside `bounds`; earlier labels keep their spots.
void mapLabelsPlace(MapLabel *labels, u32 count, Rectangle bounds);

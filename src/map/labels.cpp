/*
 * Each label is checked only against the labels before it in the array. _free combines the bounds
 * test with overlap tests, so a label can be displaced only by earlier ones, and a left-out label
 * (width 0) blocks nothing.
 */
#include "map/labels.h"

namespace {

// Strict comparisons, so rectangles that only touch along an edge do not overlap and labels may
// sit flush.
bool _overlaps(Rectangle a, Rectangle b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

bool _inside(Rectangle r, Rectangle bounds) {
    return r.x >= bounds.x && r.y >= bounds.y && r.x + r.width <= bounds.x + bounds.width &&
           r.y + r.height <= bounds.y + bounds.height;
}

bool _free(Rectangle r, const MapLabel *placed, u32 count, Rectangle bounds) {
    if (!_inside(r, bounds)) return false;
    for (u32 i = 0; i < count; i++)
        if (placed[i].placed.width > 0 && _overlaps(r, placed[i].placed)) return false;
    return true;
}

} // namespace

void mapLabelsPlace(MapLabel *labels, u32 count, Rectangle bounds) {
    for (u32 i = 0; i < count; i++) {
        MapLabel &l = labels[i];
        f32 w = l.size.x, h = l.size.y, x = l.anchor.x, y = l.anchor.y, g = l.gap;
        Rectangle spots[] = {
            {x + g, y - h / 2, w, h},
            {x - g - w, y - h / 2, w, h},
            {x - w / 2, y - g - h, w, h},
            {x - w / 2, y + g, w, h},
        };
        l.cut = false;
        // Starts as left out: zero width at the right-hand spot, keeping y and height. A free spot
        // or a cut below replaces it.
        l.placed = Rectangle{spots[0].x, spots[0].y, 0, h};
        bool found = false;
        // Tried in order right, left, above, below; `found` keeps the first free spot from being
        // replaced by a later one.
        for (Rectangle spot : spots)
            if (!found && _free(spot, labels, i, bounds)) {
                l.placed = spot;
                found = true;
            }
        if (found) continue;
        // On the right, up to the nearest earlier label in its way and the edge.
        Rectangle right = spots[0];
        // Room left to the bounds' right edge, e.g. bounds x 0 width 300 and right.x 260 give 40,
        // so an 80-wide text is cut to 40.
        f32 edge = bounds.x + bounds.width - right.x;
        f32 width = w < edge ? w : edge;
        bool vertical = right.y >= bounds.y && right.y + h <= bounds.y + bounds.height;
        if (!vertical) continue;
        for (u32 k = 0; k < i; k++) {
            Rectangle other = labels[k].placed;
            if (other.width > 0 && _overlaps(right, other))
                width = other.x - right.x < width ? other.x - right.x : width;
        }
        // E.g. the edge allows 40 but an earlier label begins 20 past right.x: the width becomes
        // 20, below 24, so the label is dropped.
        if (width < MAP_LABEL_MIN_WIDTH) continue;
        l.placed.width = width;
        l.cut = true;
    }
}

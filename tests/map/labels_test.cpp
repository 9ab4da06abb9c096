// Where map labels go: the first free spot around their anchor (right, left, above, below), else
// cut short on the right of the label or edge in the way, else left out; earlier labels never move.
#include <gtest/gtest.h>

#include <vector>

#include "map/labels.h"

namespace {

const Rectangle SCREEN = {0, 0, 1000, 800};
const Rectangle STRIP = {0, 80, 1000, 40}; // no room above or below a label at y 100

struct Want {
    f32 x, y, width; // width 0: left out
    bool cut;
};

// A label 20 high, 10 from its anchor.
MapLabel label(f32 x, f32 y, f32 width) {
    MapLabel l = {};
    l.anchor = Vector2{x, y};
    l.size = Vector2{width, 20};
    l.gap = 10;
    return l;
}

TEST(MapLabels, EachTakesTheFirstFreeSpotElseIsCutElseLeftOut) {
    struct Case {
        const char *name;
        Rectangle bounds;
        std::vector<MapLabel> labels;
        std::vector<Want> want;
    } cases[] = {
        {"apart: both on the right",
         SCREEN,
         {label(100, 100, 80), label(100, 300, 80)},
         {{110, 90, 80, false}, {110, 290, 80, false}}},
        {"the right taken: left",
         SCREEN,
         {label(100, 100, 80), label(100, 110, 60)},
         {{110, 90, 80, false}, {30, 100, 60, false}}},
        {"right and left taken: above, then below",
         SCREEN,
         {label(100, 100, 80), label(100, 100, 50), label(100, 100, 40), label(100, 100, 40)},
         {{110, 90, 80, false}, {40, 90, 50, false}, {80, 70, 40, false}, {80, 110, 40, false}}},
        {"no free spot: cut short of the label on the right, or left out when it starts inside one",
         STRIP,
         {label(200, 100, 80), label(100, 100, 150), label(215, 100, 80)},
         {{210, 90, 80, false}, {110, 90, 100, true}, {0, 0, 0, false}}},
        {"wider than the map: cut at the edge",
         Rectangle{0, 0, 300, 800},
         {label(150, 400, 400)},
         {{160, 390, 140, true}}},
        {"a cut narrower than a few letters says nothing",
         STRIP,
         {label(95, 100, 80), label(80, 100, 100)},
         {{105, 90, 80, false}, {0, 0, 0, false}}},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        mapLabelsPlace(c.labels.data(), (u32)c.labels.size(), c.bounds);
        for (size_t i = 0; i < c.want.size(); i++) {
            SCOPED_TRACE(i);
            const MapLabel &l = c.labels[i];
            const Want &w = c.want[i];
            EXPECT_FLOAT_EQ(l.placed.width, w.width);
            if (w.width == 0) continue;
            EXPECT_FLOAT_EQ(l.placed.x, w.x);
            EXPECT_FLOAT_EQ(l.placed.y, w.y);
            EXPECT_FLOAT_EQ(l.placed.height, 20);
            EXPECT_EQ(l.cut, w.cut);
        }
    }
}

TEST(MapLabels, NoTwoPlacedLabelsOverlapInACrowd) {
    // Forty names crowded on a few anchors: whatever is placed is clear of every other.
    std::vector<MapLabel> labels;
    for (u32 i = 0; i < 40; i++)
        labels.push_back(label(100 + (f32)(i % 5) * 30, 100 + (f32)(i / 5) * 12, 40 + (f32)(i % 7) * 15));
    mapLabelsPlace(labels.data(), (u32)labels.size(), SCREEN);
    u32 placed = 0;
    for (size_t i = 0; i < labels.size(); i++) {
        Rectangle a = labels[i].placed;
        if (a.width <= 0) continue;
        placed++;
        for (size_t k = 0; k < i; k++) {
            Rectangle b = labels[k].placed;
            if (b.width <= 0) continue;
            bool overlap =
                a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
            EXPECT_FALSE(overlap) << i << " over " << k;
        }
    }
    EXPECT_GT(placed, 10u);
}

} // namespace

// What a frame must draw again: outside the damaged rectangles the two frames' pixels agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "gui/platform.h"

namespace {

constexpr i32 SIDE = 48;

// Paints each call's box with its hash, in order, on a grid of whole pixels (boxes may reach past
// it).
std::vector<u64> paint(const std::vector<PlatDrawKey> &calls) {
    std::vector<u64> pixels(SIDE * SIDE, 0);
    for (const PlatDrawKey &c : calls)
        for (i32 y = std::max(0, (i32)c.box.y); y < std::min(SIDE, (i32)(c.box.y + c.box.height)); y++)
            for (i32 x = std::max(0, (i32)c.box.x); x < std::min(SIDE, (i32)(c.box.x + c.box.width)); x++)
                pixels[y * SIDE + x] = c.hash;
    return pixels;
}

bool damaged(const std::vector<Rectangle> &rects, i32 x, i32 y) {
    for (Rectangle r : rects)
        if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) return true;
    return false;
}

// Pixels that differ between the frames and lie outside every damaged rectangle.
u32 missed(const std::vector<PlatDrawKey> &before, const std::vector<PlatDrawKey> &after, u32 maxRects) {
    std::vector<Rectangle> rects = platDamage(before, after, maxRects);
    EXPECT_LE(rects.size(), (size_t)maxRects);
    std::vector<u64> a = paint(before), b = paint(after);
    u32 n = 0;
    for (i32 y = 0; y < SIDE; y++)
        for (i32 x = 0; x < SIDE; x++)
            n += a[y * SIDE + x] != b[y * SIDE + x] && !damaged(rects, x, y);
    return n;
}

PlatDrawKey call(u64 hash, f32 x, f32 y, f32 w, f32 h) {
    return PlatDrawKey{hash, Rectangle{x, y, w, h}};
}

f32 damagedArea(const std::vector<Rectangle> &rects) {
    f32 sum = 0;
    for (Rectangle r : rects)
        sum += r.width * r.height;
    return sum;
}

} // namespace

TEST(PlatDamage, OnlyWhatChangedIsDamaged) {
    const std::vector<PlatDrawKey> frame = {call(1, 0, 0, 48, 48), call(2, 2, 2, 4, 4), call(3, 30, 30, 4, 4),
                                            call(2, 40, 2, 4, 4)};
    struct Case {
        const char *what;
        std::vector<PlatDrawKey> after;
        f32 area; // damaged
    };
    const Case cases[] = {
        {"nothing", frame, 0},
        {"one call changed", {frame[0], frame[1], call(9, 30, 30, 4, 4), frame[3]}, 16},
        {"one call moved", {frame[0], frame[1], call(3, 20, 30, 4, 4), frame[3]}, 32},
        {"one call gone", {frame[0], frame[1], frame[3]}, 16},
        {"one call added", {frame[0], frame[1], frame[2], frame[3], call(7, 10, 40, 2, 2)}, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(damagedArea(platDamage(frame, c.after, 8)), c.area);
        EXPECT_EQ(missed(frame, c.after, 8), 0u);
    }
}

TEST(PlatDamage, CallsThatSwapTheirOrderAreDamaged) {
    // The same calls, the two overlapping ones drawn the other way round: a window raised.
    std::vector<PlatDrawKey> before = {call(1, 0, 0, 48, 48), call(2, 4, 4, 20, 20), call(3, 14, 14, 20, 20)};
    std::vector<PlatDrawKey> after = {before[0], before[2], before[1]};
    EXPECT_GT(damagedArea(platDamage(before, after, 8)), 0);
    EXPECT_EQ(missed(before, after, 8), 0u);
}

TEST(PlatDamage, RandomEditsNeverLeaveAChangedPixelUndamaged) {
    std::mt19937 random(7);
    auto below = [&](u32 n) { return (u32)(random() % n); };
    auto randomCall = [&]() {
        f32 x = (f32)below(SIDE - 1), y = (f32)below(SIDE - 1);
        return call(1 + below(6), x, y, (f32)(1 + below(SIDE - (u32)x)), (f32)(1 + below(SIDE - (u32)y)));
    };
    for (u32 round = 0; round < 400; round++) {
        std::vector<PlatDrawKey> before;
        for (u32 i = below(30); i > 0; i--)
            before.push_back(randomCall());
        std::vector<PlatDrawKey> after = before;
        for (u32 edits = below(4); edits > 0; edits--) {
            u32 at = after.empty() ? 0 : below((u32)after.size());
            switch (below(4)) {
            case 0: // added
                after.insert(after.begin() + at, randomCall());
                break;
            case 1: // gone
                if (!after.empty()) after.erase(after.begin() + at);
                break;
            case 2: // moved in the order
                if (after.size() > 1) std::swap(after[at], after[below((u32)after.size())]);
                break;
            default: // changed
                if (!after.empty()) after[at].hash = 1 + below(6);
                break;
            }
        }
        SCOPED_TRACE(round);
        // Few rectangles: merging must keep the cover.
        ASSERT_EQ(missed(before, after, 1 + round % 4), 0u);
    }
}

namespace {

constexpr u64 UNKNOWN = ~0ull; // a pixel that no kept pixel moved into

// The earlier frame's pixels moved by (dx, dy) within the window, as the window keeps them.
std::vector<u64> moved(const std::vector<u64> &pixels, i32 dx, i32 dy) {
    std::vector<u64> out(SIDE * SIDE, UNKNOWN);
    for (i32 y = 0; y < SIDE; y++)
        for (i32 x = 0; x < SIDE; x++)
            if (x - dx >= 0 && x - dx < SIDE && y - dy >= 0 && y - dy < SIDE)
                out[y * SIDE + x] = pixels[(y - dy) * SIDE + x - dx];
    return out;
}

std::vector<PlatDrawKey> movedKeys(std::vector<PlatDrawKey> calls, i32 dx, i32 dy) {
    for (PlatDrawKey &c : calls) {
        c.box.x += (f32)dx;
        c.box.y += (f32)dy;
    }
    return calls;
}

} // namespace

// A pan: the window's pixels move with the map, the calls over the map move with them, what is
// fixed to the window stays; the strips that the move uncovers are drawn along with the rest.
TEST(PlatDamageMoved, EveryPixelThatDiffersFromTheMovedOnesIsDamaged) {
    std::mt19937 random(11);
    auto below = [&](u32 n) { return (u32)(random() % n); };
    const i32 MOVES[][2] = {{3, 0}, {-3, 0}, {0, 5}, {0, -2}, {4, -4}, {-7, 6}};
    for (u32 round = 0; round < 300; round++) {
        const i32 *move = MOVES[round % 6];
        // The map (reaching past the window, as the layer does), marks on it, and boxes fixed to the
        // window drawn over both.
        std::vector<PlatDrawKey> before = {call(1, -16, -16, SIDE + 32, SIDE + 32)};
        std::vector<bool> onMap = {true};
        for (u32 i = below(12); i > 0; i--) {
            f32 x = (f32)below(SIDE + 8) - 8, y = (f32)below(SIDE + 8) - 8;
            before.push_back(call(2 + below(5), x, y, (f32)(1 + below(10)), (f32)(1 + below(10))));
            onMap.push_back(below(3) != 0);
        }
        std::vector<PlatDrawKey> after = before;
        for (size_t i = 0; i < after.size(); i++)
            if (onMap[i]) {
                after[i].box.x += (f32)move[0];
                after[i].box.y += (f32)move[1];
            }
        if (below(2)) after.push_back(call(9, (f32)below(SIDE), (f32)below(SIDE), 5, 5)); // the pointer's
        std::vector<PlatDrawKey> was = movedKeys(before, move[0], move[1]);
        u32 maxRects = 1 + round % 4;
        std::vector<Rectangle> rects =
            platDamageMoved(was, after, Vector2{(f32)move[0], (f32)move[1]}, SIDE, SIDE, maxRects);
        SCOPED_TRACE(round);
        // The strips along the edges come apart from the rest.
        ASSERT_LE(rects.size(), (size_t)maxRects + (move[0] != 0) + (move[1] != 0));
        std::vector<u64> kept = moved(paint(before), move[0], move[1]), want = paint(after);
        u32 missedPixels = 0;
        for (i32 y = 0; y < SIDE; y++)
            for (i32 x = 0; x < SIDE; x++)
                missedPixels += kept[y * SIDE + x] != want[y * SIDE + x] && !damaged(rects, x, y);
        ASSERT_EQ(missedPixels, 0u);
    }
}

TEST(PlatDamageMoved, AMoveOfEverythingDamagesOnlyTheUncoveredStrips) {
    const std::vector<PlatDrawKey> frame = {call(1, -16, -16, SIDE + 32, SIDE + 32), call(2, 10, 10, 4, 4)};
    struct Case {
        i32 dx, dy;
        f32 area;
    };
    const Case cases[] = {{3, 0, 3 * SIDE}, {-3, 0, 3 * SIDE}, {0, 2, 2 * SIDE}, {0, -2, 2 * SIDE}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << ", " << c.dy);
        std::vector<PlatDrawKey> after = movedKeys(frame, c.dx, c.dy);
        std::vector<Rectangle> rects =
            platDamageMoved(after, after, Vector2{(f32)c.dx, (f32)c.dy}, SIDE, SIDE, 8);
        EXPECT_EQ(damagedArea(rects), c.area);
        std::vector<u64> kept = moved(paint(frame), c.dx, c.dy);
        for (i32 y = 0; y < SIDE; y++)
            for (i32 x = 0; x < SIDE; x++)
                if (kept[y * SIDE + x] == UNKNOWN) {
                    EXPECT_TRUE(damaged(rects, x, y)) << x << ", " << y;
                }
    }
}

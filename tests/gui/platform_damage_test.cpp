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

bool inside(const Rectangle &r, i32 x, i32 y) {
    return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

// The earlier frame's pixels as the window keeps them once moved around `kept`: one axis after the
// other, each row (then column) in pieces between the kept rectangles it crosses, each piece moving
// within itself; kept pixels stay, and what no pixel moved into is unknown.
std::vector<u64> movedAround(std::vector<u64> pixels, i32 dx, i32 dy, const std::vector<Rectangle> &kept) {
    auto isKept = [&](i32 x, i32 y) {
        return std::any_of(kept.begin(), kept.end(), [&](const Rectangle &k) { return inside(k, x, y); });
    };
    for (i32 axis = 0; axis < 2; axis++) {
        i32 d = axis == 0 ? dx : dy;
        if (d == 0) continue;
        std::vector<u64> out = pixels;
        for (i32 line = 0; line < SIDE; line++) {
            // Positions along the axis; (x, y) of position p on this line.
            auto at = [&](i32 p) { return axis == 0 ? line * SIDE + p : p * SIDE + line; };
            auto keptAt = [&](i32 p) { return axis == 0 ? isKept(p, line) : isKept(line, p); };
            for (i32 start = 0; start < SIDE;) {
                if (keptAt(start)) {
                    start++;
                    continue;
                }
                i32 end = start;
                while (end < SIDE && !keptAt(end))
                    end++;
                for (i32 p = start; p < end; p++)
                    out[at(p)] = p - d >= start && p - d < end ? pixels[at(p - d)] : UNKNOWN;
                start = end;
            }
        }
        pixels = out;
    }
    return pixels;
}

// Pixels where the window, as the move left it, differs from the later frame outside every damaged
// rectangle.
u32 missedAfterMove(const std::vector<u64> &window, const std::vector<PlatDrawKey> &after,
                    const std::vector<Rectangle> &rects) {
    std::vector<u64> want = paint(after);
    u32 n = 0;
    for (i32 y = 0; y < SIDE; y++)
        for (i32 x = 0; x < SIDE; x++)
            n += window[y * SIDE + x] != want[y * SIDE + x] && !damaged(rects, x, y);
    return n;
}

// Pans of a few frames, every way.
const i32 PAN_MOVES[][2] = {{3, 0}, {-3, 0}, {0, 5}, {0, -2}, {4, -4}, {-7, 6}};
constexpr u32 PAN_MOVE_COUNT = sizeof(PAN_MOVES) / sizeof(PAN_MOVES[0]);

// The map, reaching past the window as the layer does.
PlatDrawKey mapCall() {
    return call(1, -16, -16, SIDE + 32, SIDE + 32);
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
    for (u32 round = 0; round < 300; round++) {
        const i32 *move = PAN_MOVES[round % PAN_MOVE_COUNT];
        // The map, marks on it, and boxes fixed to the window drawn over both.
        std::vector<PlatDrawKey> before = {mapCall()};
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
        ASSERT_EQ(missedAfterMove(movedAround(paint(before), move[0], move[1], {}), after, rects), 0u);
    }
}

TEST(PlatDamageMoved, AMoveOfEverythingDamagesOnlyTheUncoveredStrips) {
    const std::vector<PlatDrawKey> frame = {mapCall(), call(2, 10, 10, 4, 4)};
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
        std::vector<u64> kept = movedAround(paint(frame), c.dx, c.dy, {});
        for (i32 y = 0; y < SIDE; y++)
            for (i32 x = 0; x < SIDE; x++)
                if (kept[y * SIDE + x] == UNKNOWN) {
                    EXPECT_TRUE(damaged(rects, x, y)) << x << ", " << y;
                }
    }
}

namespace {

Rectangle grown(Rectangle r, f32 left, f32 top, f32 right, f32 bottom) {
    return Rectangle{r.x - left, r.y - top, r.width + left + right, r.height + top + bottom};
}

} // namespace

// A pan that keeps panels fixed to the window where they are: the rest moves around them, and the
// pixels their calls drew beside them, and what moved out of them, must be drawn again.
TEST(PlatDamageMoved, AroundKeptPanelsEveryPixelThatDiffersIsDamaged) {
    std::mt19937 random(13);
    auto below = [&](u32 n) { return (u32)(random() % n); };
    for (u32 round = 0; round < 400; round++) {
        const i32 *move = PAN_MOVES[round % PAN_MOVE_COUNT];
        std::vector<PlatDrawKey> before = {mapCall()};
        for (u32 i = below(8); i > 0; i--)
            before.push_back(call(2 + below(5), (f32)below(SIDE + 8) - 8, (f32)below(SIDE + 8) - 8,
                                  (f32)(1 + below(10)), (f32)(1 + below(10))));
        std::vector<PlatDrawKey> after = movedKeys(before, move[0], move[1]);
        // Panels over the map: an opaque rectangle whose calls reach up to two pixels past it, and a
        // text inside that may change; apart from each other.
        std::vector<Rectangle> kept, boxes;
        for (u32 tries = 0; tries < 3; tries++) {
            Rectangle k = {(f32)below(SIDE - 8), (f32)below(SIDE - 8), (f32)(8 + below(12)),
                           (f32)(8 + below(12))};
            Rectangle box = grown(k, (f32)below(3), (f32)below(3), (f32)below(3), (f32)below(3));
            bool apart = std::none_of(boxes.begin(), boxes.end(), [&](const Rectangle &b) {
                return box.x < b.x + b.width && b.x < box.x + box.width && box.y < b.y + b.height &&
                       b.y < box.y + box.height;
            });
            if (!apart) continue;
            kept.push_back(k);
            boxes.push_back(box);
            PlatDrawKey panel = call(20 + tries, box.x, box.y, box.width, box.height);
            PlatDrawKey text = call(30 + tries, k.x + 2, k.y + 2, 4, 3);
            before.push_back(panel);
            before.push_back(text);
            after.push_back(panel);
            after.push_back(below(3) ? text : call(40 + tries, k.x + 2, k.y + 2, 4, 3));
        }
        // The earlier frame's calls once moved: the panels' stay.
        std::vector<PlatDrawKey> was = movedKeys(before, move[0], move[1]);
        for (size_t i = after.size() - 2 * kept.size(); i < was.size(); i++)
            was[i] = before[i];
        u32 maxRects = 1 + round % 4;
        std::vector<Rectangle> rects = platDamageMoved(was, after, Vector2{(f32)move[0], (f32)move[1]}, SIDE,
                                                       SIDE, maxRects, kept, boxes);
        SCOPED_TRACE(round);
        ASSERT_LE(rects.size(), (size_t)maxRects + 4 * kept.size() + 2);
        ASSERT_EQ(missedAfterMove(movedAround(paint(before), move[0], move[1], kept), after, rects), 0u);
    }
}

// What keeping a panel saves: when nothing on it changed, none of its pixels are drawn again, and
// beside it only the strip that the move left behind.
TEST(PlatDamageMoved, AnUnchangedKeptPanelIsNotDrawnAgain) {
    const Rectangle k = {12, 20, 20, 10};
    const std::vector<PlatDrawKey> frame = {mapCall(), call(2, k.x, k.y, k.width, k.height),
                                            call(3, 14, 22, 8, 6)};
    struct Case {
        i32 dx;
        f32 area; // damaged beside the window's edge strip
    };
    const Case cases[] = {{3, 3 * 10}, {-3, 3 * 10}, {5, 5 * 10}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dx);
        // The map moved; the panel's calls stayed, in both frames.
        std::vector<PlatDrawKey> after = movedKeys(frame, c.dx, 0);
        after[1] = frame[1];
        after[2] = frame[2];
        std::vector<Rectangle> rects =
            platDamageMoved(after, after, Vector2{(f32)c.dx, 0}, SIDE, SIDE, 8, {k}, {k});
        for (i32 y = 0; y < SIDE; y++)
            for (i32 x = 0; x < SIDE; x++)
                if (inside(k, x, y)) {
                    ASSERT_FALSE(damaged(rects, x, y)) << x << ", " << y;
                }
        EXPECT_EQ(damagedArea(rects), (f32)(std::abs(c.dx) * SIDE) + c.area);
    }
}

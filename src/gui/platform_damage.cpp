// Which parts of a frame differ from the frame before, from the draw calls of both.
#include <algorithm>
#include <cmath>
#include <vector>

#include "gui/platform.h"

namespace {

f32 _area(Rectangle r) {
    return r.width * r.height;
}

Rectangle _unite(Rectangle a, Rectangle b) {
    f32 left = std::min(a.x, b.x), top = std::min(a.y, b.y);
    f32 right = std::max(a.x + a.width, b.x + b.width), bottom = std::max(a.y + a.height, b.y + b.height);
    return Rectangle{left, top, right - left, bottom - top};
}

bool _overlap(Rectangle a, Rectangle b) {
    return a.x <= b.x + b.width && b.x <= a.x + a.width && a.y <= b.y + b.height && b.y <= a.y + a.height;
}

// Adds a box: merged into a rectangle it touches, else kept apart while there is room, else merged
// into the rectangle whose union grows least.
void _damage(std::vector<Rectangle> *rects, Rectangle box, u32 maxRects) {
    if (!(box.width > 0) || !(box.height > 0)) return;
    for (;;) {
        auto touching =
            std::find_if(rects->begin(), rects->end(), [&](Rectangle r) { return _overlap(r, box); });
        if (touching == rects->end()) break;
        box = _unite(*touching, box);
        rects->erase(touching);
    }
    if (rects->size() < std::max(maxRects, 1u)) {
        rects->push_back(box);
        return;
    }
    size_t best = 0;
    f32 bestGrowth = 0;
    for (size_t i = 0; i < rects->size(); i++) {
        f32 growth = _area(_unite((*rects)[i], box)) - _area((*rects)[i]);
        if (i == 0 || growth < bestGrowth) {
            best = i;
            bestGrowth = growth;
        }
    }
    Rectangle merged = _unite((*rects)[best], box);
    rects->erase(rects->begin() + (long)best);
    _damage(rects, merged, maxRects);
}

bool _same(const PlatDrawKey &a, const PlatDrawKey &b) {
    return a.hash == b.hash && a.box.x == b.box.x && a.box.y == b.box.y && a.box.width == b.box.width &&
           a.box.height == b.box.height;
}

// Adds to `out` the boxes of the calls that differ between the frames.
void _damageBetween(const std::vector<PlatDrawKey> &before, const std::vector<PlatDrawKey> &after,
                    u32 maxRects, std::vector<Rectangle> *out) {
    // The calls that both frames begin and end with are the same calls: most of a frame, whose
    // changes are few and in one place (the pointer's), is matched without sorting it.
    size_t head = 0, tail = 0;
    while (head < before.size() && head < after.size() && _same(before[head], after[head]))
        head++;
    while (tail < before.size() - head && tail < after.size() - head &&
           _same(before[before.size() - 1 - tail], after[after.size() - 1 - tail]))
        tail++;
    size_t beforeEnd = before.size() - tail, afterEnd = after.size() - tail;
    // Between them, the earlier frame's calls by hash and then order, so that each later call finds
    // the first call of its hash after the last taken (the calls taken keep their order). One sorted
    // array rather than a list per hash: a frame has thousands of calls, and a list each was an
    // allocation each, every frame.
    struct Earlier {
        u64 hash;
        u32 index;
    };
    std::vector<Earlier> byHash;
    byHash.reserve(beforeEnd - head);
    for (size_t i = head; i < beforeEnd; i++)
        byHash.push_back(Earlier{before[i].hash, (u32)i});
    auto less = [](const Earlier &a, const Earlier &b) {
        return a.hash < b.hash || (a.hash == b.hash && a.index < b.index);
    };
    std::sort(byHash.begin(), byHash.end(), less);
    std::vector<u8> taken(before.size(), 0);
    i64 last = (i64)head - 1;
    for (size_t k = head; k < afterEnd; k++) {
        const PlatDrawKey &key = after[k];
        auto next = std::lower_bound(byHash.begin(), byHash.end(), Earlier{key.hash, (u32)(last + 1)}, less);
        // A box that changed with the same hash is a different call (hashes cover what is drawn).
        if (next != byHash.end() && next->hash == key.hash && _same(before[next->index], key)) {
            taken[next->index] = 1;
            last = next->index;
            continue;
        }
        _damage(out, key.box, maxRects);
    }
    for (size_t i = head; i < beforeEnd; i++)
        if (!taken[i]) _damage(out, before[i].box, maxRects);
}

} // namespace

std::vector<Rectangle> platDamage(const std::vector<PlatDrawKey> &before,
                                  const std::vector<PlatDrawKey> &after, u32 maxRects) {
    std::vector<Rectangle> rects;
    _damageBetween(before, after, maxRects, &rects);
    return rects;
}

std::vector<Rectangle> platDamageMoved(const std::vector<PlatDrawKey> &before,
                                       const std::vector<PlatDrawKey> &after, Vector2 moved, i32 width,
                                       i32 height, u32 maxRects, const std::vector<Rectangle> &kept,
                                       const std::vector<Rectangle> &keptBoxes) {
    std::vector<Rectangle> rects;
    _damageBetween(before, after, maxRects, &rects);
    // Around each kept rectangle, its box and where the move took what was there (its calls'
    // pixels beside it moved with the map; what no kept pixel moved into lies on the move's side).
    f32 ax = std::fabs(moved.x), ay = std::fabs(moved.y);
    for (size_t i = 0; i < kept.size(); i++) {
        Rectangle k = kept[i], b = keptBoxes[i];
        f32 left = b.x - (moved.x < 0 ? ax : 0), right = b.x + b.width + (moved.x > 0 ? ax : 0);
        f32 top = b.y - (moved.y < 0 ? ay : 0), bottom = b.y + b.height + (moved.y > 0 ? ay : 0);
        f32 kRight = k.x + k.width, kBottom = k.y + k.height;
        rects.push_back(Rectangle{left, top, right - left, k.y - top});
        rects.push_back(Rectangle{left, kBottom, right - left, bottom - kBottom});
        rects.push_back(Rectangle{left, k.y, k.x - left, k.height});
        rects.push_back(Rectangle{kRight, k.y, right - kRight, k.height});
    }
    std::erase_if(rects, [](Rectangle r) { return !(r.width > 0) || !(r.height > 0); });
    // The columns and rows that no kept pixel moved into, apart: merged, a strip along a whole edge
    // would take in everything it touches.
    f32 w = (f32)width, h = (f32)height;
    if (ax > 0) rects.push_back(Rectangle{moved.x > 0 ? 0 : w - ax, 0, ax, h});
    if (ay > 0) rects.push_back(Rectangle{0, moved.y > 0 ? 0 : h - ay, w, ay});
    return rects;
}

/*
 * Hex-map geometry and display helpers: cube hex coordinates to plane points, offset row/column to
 * cube coordinates, the size of a hex at each map level, a thing's absolute position from its
 * parent chain, projection to map pixels, hit tests, and short location text.
 */
#include "world/geometry.h"

#include "world/things.h"

#include <cmath>
#include <cstring>

// A private copy of the formatter (static), so it never clashes with another module's; aligned
// accesses only, which the sanitizers require.
#define STB_SPRINTF_IMPLEMENTATION
#define STB_SPRINTF_STATIC
#define STB_SPRINTF_NOUNALIGNED
#include <stb/stb_sprintf.h>

const char *const MAP_LEVEL_STRINGS[MAP_LEVEL_COUNT] = {"World", "Campaign", "Domain", "Adventure", "Detail"};

// Scales cube x and y by size/SQRT3; z is not read because it follows from x and y.
Vec2 xyFromHex(const Xyz *hex, u32 size) {
    f32 s = (f32)(size / SQRT3);
    f32 across = (f32)(1.5 * hex->x);
    f32 up = (f32)(SQRT3 * hex->y - 0.8660254038 * hex->x);
    return {across * s, up * s};
}

// Subtracting col & 1 makes the halving agree for odd columns. Example: row 2, col 3 gives x = 3,
// y = (3 - 1)/2 - 2 = -1, z = -2.
Xyz xyzHexCubeFromRowCol(Xyz *out, i32 row, i32 col) {
    out->x = col;
    out->y = (col - (col & 1)) / 2 - row;
    out->z = -out->x - out->y;
    return *out;
}

// Multiplies the factors below the level by detailHexSize and rounds half up. Example:
// detailHexSize 10 and detailPerAdventure 6 at the Domain level give 60; levels past Adventure
// give 1.
u32 scaleFromWorldScalesAtLevel(WorldScales scales, u32 level) {
    f32 factors;
    switch (level) {
    case MAP_LEVEL_WORLD:
        factors = (f32)scales.domainPerCampaign * scales.adventurePerDomain * scales.detailPerAdventure;
        break;
    case MAP_LEVEL_CAMPAIGN:
        factors = (f32)scales.adventurePerDomain * scales.detailPerAdventure;
        break;
    case MAP_LEVEL_DOMAIN:
        factors = (f32)scales.detailPerAdventure;
        break;
    case MAP_LEVEL_ADVENTURE:
        factors = 1.0f;
        break;
    default:
        return 1;
    }
    f32 product = factors * scales.detailHexSize;
    // Scales come from the network: a value that has no u32 (NaN, negative, too large) is clamped
    // rather than converted with undefined results.
    if (!(product > 0.0f)) return 0;
    // Adding 0.5 and truncating rounds half up, which holds because product is positive here.
    f64 rounded = std::trunc((f64)product + 0.5);
    if (rounded >= 4294967295.0) return UINT32_MAX;
    return (u32)rounded;
}

// Collects each level's local offset until a hex directly under the world gives the base, a parent
// of NULL type ends the climb, or WORLD_POS_MAX_DEPTH is reached; then it sums from the outermost
// level inwards.
Vec2 worldPosFromThing(const ThingTable *things, const Thing *thing) {
    // Local positions from the thing outwards; summed from the outermost inwards.
    Vec2 locals[WORLD_POS_MAX_DEPTH];
    u32 count = 0;
    Vec2 base = {0, 0};
    const Thing *t = thing;
    while (count < WORLD_POS_MAX_DEPTH) {
        bool isHex = t->type == THING_TYPE_HEX;
        if (isHex && thingRefsEq(t->parent, t->world)) {
            base = xyFromHex(&t->hexCoord, t->quantity);
            break;
        }
        locals[count++] = isHex ? xyFromHex(&t->hexCoord, t->quantity) : t->worldPos;
        const Thing *parent = thingGet(things, t->parent);
        if (parent->type == THING_TYPE_NULL) break;
        t = parent;
    }
    Vec2 pos = base;
    for (u32 i = count; i > 0; i--)
        pos = vec2Add(pos, locals[i - 1]);
    return pos;
}

Vec2 mapPixelPosFromWorldPos(Vec2 centre, Vec2 point, f32 pixelsPerYard, Vec2 pixelCentre) {
    Vec2 d = vec2Subtract(point, centre);
    // Y is negated: map y grows upward, pixel y grows downward.
    return {pixelCentre.x + d.x * pixelsPerYard, pixelCentre.y - d.y * pixelsPerYard};
}

bool isSnappedTo(Vec2 a, Vec2 b, f32 size) {
    f64 dx = (f64)a.x - b.x;
    f64 dy = (f64)a.y - b.y;
    // Snapped when within 15% of size of each other.
    return std::sqrt(dx * dx + dy * dy) <= 0.15 * size;
}

// The hex is centred at its worldPos with a half-height of quantity/2; it checks the bounding box
// first, then the slanted edges.
bool isWorldPointInHex(Vec2 point, const Thing *hex) {
    if (hex->type != THING_TYPE_HEX) return false;
    f64 h = hex->quantity / 2.0;
    f64 dx = std::fabs((f64)point.x - hex->worldPos.x);
    f64 dy = std::fabs((f64)point.y - hex->worldPos.y);
    if (dy > h) return false;
    if (dx > SQRT3 * h) return false;
    return SQRT3 * h - 0.5773502692 * dy - dx >= 0;
}

i32 prettyPos(char *buffer, i32 capacity, Vec2 point) {
    if (capacity <= 0) return 0;
    // Coordinates are divided by 1760 and printed with two decimals; when the output is truncated,
    // the count is clamped to the bytes written.
    i32 n = stbsp_snprintf(buffer, capacity, "(%.2f, %.2f)", point.x / 1760.0, point.y / 1760.0);
    return n < capacity ? n : capacity - 1;
}

// Copies at most `capacity` bytes of the list's text into `out`; returns how many.
static u32 _copyChunkPrefix(StringChunkList list, u8 *out, u32 capacity) {
    u64 want = list.length < capacity ? list.length : capacity;
    u64 done = 0;
    for (StringChunk *c = list.first; c && done < want; c = c->next) {
        u64 piece = want - done < STRING_CHUNK_BYTES ? want - done : STRING_CHUNK_BYTES;
        memcpy(out + done, c->bytes, piece);
        done += piece;
    }
    return (u32)done;
}

String locationTextFromCharacter(Arena *scratch, const ThingTable *things, const Thing *character) {
    String text = stringAlloc(scratch, LOCATION_TEXT_CAPACITY);
    const Thing *at = thingGet(things, character->parent);
    if (at->type == THING_TYPE_POINT_OF_INTEREST) {
        // A name too long for the buffer is cut at a character boundary, keeping a terminator.
        u32 copied = _copyChunkPrefix(at->name, text.data, LOCATION_TEXT_CAPACITY);
        u32 length = copied;
        // Only when the buffer filled: drops to capacity - 1 to leave room for a terminator, then
        // steps back over UTF-8 continuation bytes (10xxxxxx) so no character is split.
        if (copied == LOCATION_TEXT_CAPACITY) {
            length = LOCATION_TEXT_CAPACITY - 1;
            while (length > 0 && (text.data[length] & 0xC0) == 0x80)
                length--;
        }
        memset(text.data + length, 0, LOCATION_TEXT_CAPACITY - length);
        text.length = length;
    } else if (at->type == THING_TYPE_HEX) {
        // Under a hex, the text is the character's position instead of a name.
        text.length = (u32)prettyPos((char *)text.data, LOCATION_TEXT_CAPACITY, character->worldPos);
    }
    return text;
}

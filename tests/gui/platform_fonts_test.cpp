// Reading which characters a font file has (its cmap), without a window: the embedded display
// font, small fonts made here for each subtable format, and broken files that must read as empty
// without a read past their end.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "gui/gui.h"

namespace {

using Bytes = std::vector<u8>;

void put16(Bytes *b, u32 v) {
    b->push_back((u8)(v >> 8));
    b->push_back((u8)v);
}
void put32(Bytes *b, u32 v) {
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
}

// A font file holding one table, a cmap with one subtable for the given platform and encoding.
Bytes fontWithCmap(const Bytes &subtable, u32 platform = 3, u32 encoding = 10) {
    Bytes b;
    put32(&b, 0x00010000);
    put16(&b, 1); // one table
    put16(&b, 0);
    put16(&b, 0);
    put16(&b, 0);
    b.insert(b.end(), {'c', 'm', 'a', 'p'});
    put32(&b, 0);       // checksum
    put32(&b, 12 + 16); // offset
    put32(&b, 12 + (u32)subtable.size());
    put16(&b, 0); // cmap version
    put16(&b, 1);
    put16(&b, platform);
    put16(&b, encoding);
    put32(&b, 12); // the subtable follows the record
    b.insert(b.end(), subtable.begin(), subtable.end());
    return b;
}

// Format 4 segments: (start, end, delta, glyph ids or none). The closing 0xFFFF segment is added.
struct Segment {
    u32 start, end, delta;
    std::vector<u32> glyphs;
};
Bytes format4(std::vector<Segment> segments) {
    segments.push_back(Segment{0xFFFF, 0xFFFF, 1, {}});
    u32 n = (u32)segments.size();
    Bytes b;
    put16(&b, 4);
    put16(&b, 0); // length, unread
    put16(&b, 0);
    put16(&b, 2 * n);
    put16(&b, 0);
    put16(&b, 0);
    put16(&b, 0);
    for (const Segment &s : segments)
        put16(&b, s.end);
    put16(&b, 0);
    for (const Segment &s : segments)
        put16(&b, s.start);
    for (const Segment &s : segments)
        put16(&b, s.delta);
    // Range offsets point into the glyph array that follows them, counted from each offset's place.
    u32 arrayAt = 0;
    for (u32 i = 0; i < n; i++) {
        put16(&b, segments[i].glyphs.empty() ? 0 : 2 * (n - i) + 2 * arrayAt);
        arrayAt += (u32)segments[i].glyphs.size();
    }
    for (const Segment &s : segments)
        for (u32 g : s.glyphs)
            put16(&b, g);
    return b;
}

struct Group {
    u32 start, end, glyph;
};
Bytes groups(u32 format, const std::vector<Group> &list) {
    Bytes b;
    put16(&b, format);
    put16(&b, 0);
    put32(&b, 0);
    put32(&b, 0);
    put32(&b, (u32)list.size());
    for (const Group &g : list) {
        put32(&b, g.start);
        put32(&b, g.end);
        put32(&b, g.glyph);
    }
    return b;
}

// The bytes in a buffer of exactly their size, so that a read past the end is caught.
std::vector<i32> readExactly(const u8 *data, size_t size) {
    std::unique_ptr<u8[]> copy(new u8[size ? size : 1]);
    std::copy(data, data + size, copy.get());
    return platFontCodepoints(copy.get(), size);
}

} // namespace

TEST(FontCodepoints, TheDisplayFontHasLatin1ButNotOtherScripts) {
    std::vector<i32> has =
        platFontCodepoints(src_assets_GermaniaOne_Regular_ttf, src_assets_GermaniaOne_Regular_ttf_len);
    EXPECT_TRUE(std::is_sorted(has.begin(), has.end()));
    EXPECT_EQ(std::adjacent_find(has.begin(), has.end()), has.end()) << "no code point twice";
    auto hasIt = [&](i32 c) { return std::binary_search(has.begin(), has.end(), c); };
    for (i32 c = 0x20; c <= 0x7E; c++)
        EXPECT_TRUE(hasIt(c)) << c;
    for (i32 c : {0xDE, 0xF3, 0xC6, 0xDF, 0xEB, 0xE9, 0xFC}) // Þ ó Æ ß ë é ü
        EXPECT_TRUE(hasIt(c)) << c;
    for (i32 c : {0x42E, 0x3B1, 0x6F22, 0x1F409, 0x301}) // Ю α 漢 🐉, a combining acute
        EXPECT_FALSE(hasIt(c)) << c;
}

TEST(FontCodepoints, EachSubtableFormat) {
    struct Case {
        const char *name;
        Bytes font;
        std::vector<i32> expected;
    } cases[] = {
        {"format 4 by delta", fontWithCmap(format4({{'A', 'C', 0, {}}}), 3, 1), {'A', 'B', 'C'}},
        {"format 4 by glyph array, glyph 0 is missing",
         fontWithCmap(format4({{'a', 'c', 0, {5, 0, 7}}}), 3, 1),
         {'a', 'c'}},
        {"format 4 delta wrapping to glyph 0 is missing",
         fontWithCmap(format4({{'x', 'y', 0x10000 - 'x', {}}}), 3, 1),
         {'y'}},
        {"format 12",
         fontWithCmap(groups(12, {{0x1F409, 0x1F40A, 7}, {0x42E, 0x42E, 3}})),
         {0x42E, 0x1F409, 0x1F40A}},
        {"format 13 with glyph 0 has nothing", fontWithCmap(groups(13, {{0x4E00, 0x4E02, 0}})), {}},
        {"format 13", fontWithCmap(groups(13, {{0x4E00, 0x4E01, 9}})), {0x4E00, 0x4E01}},
        {"a group past Unicode stops at its end",
         fontWithCmap(groups(12, {{0x10FFFE, 0xFFFFFFFF, 1}})),
         {0x10FFFE, 0x10FFFF}},
        {"only a Macintosh subtable: raylib reads none",
         fontWithCmap(format4({{'A', 'C', 0, {}}}), 1, 0),
         {}},
        {"an unknown format", fontWithCmap(groups(14, {{'A', 'B', 1}})), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readExactly(c.font.data(), c.font.size()), c.expected);
    }
}

TEST(FontCodepoints, BrokenFilesReadAsEmptyWithinTheirBytes) {
    // Offsets and counts that point past the end of the file.
    Bytes manySegments = fontWithCmap(format4({{'A', 'C', 0, {}}}), 3, 1);
    manySegments[12 + 16 + 12 + 6] = 0xFF; // the segment count
    Bytes farGroups = fontWithCmap(groups(12, {{'A', 'B', 1}}));
    farGroups[12 + 16 + 12 + 12] = 0x7F; // the group count
    Bytes farSubtable = fontWithCmap(groups(12, {{'A', 'B', 1}}));
    farSubtable[12 + 16 + 8] = 0x7F; // the subtable's offset
    Bytes farTable = fontWithCmap(groups(12, {{'A', 'B', 1}}));
    farTable[12 + 8] = 0x7F; // the cmap table's offset
    Bytes farArray = fontWithCmap(format4({{'a', 'b', 0, {5, 6}}}), 3, 1);
    farArray[farArray.size() - 8] = 0xF0; // the first range offset into the glyph array
    Bytes collection = {'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 16};
    const Bytes broken[] = {manySegments, farGroups, farSubtable, farTable, farArray, collection, Bytes{}};
    for (const Bytes &b : broken)
        EXPECT_TRUE(readExactly(b.data(), b.size()).empty());
    EXPECT_TRUE(platFontCodepoints(nullptr, 100).empty());

    // Every cut of the display font reads as all of it (the cmap was whole) or as nothing.
    std::vector<i32> whole =
        platFontCodepoints(src_assets_GermaniaOne_Regular_ttf, src_assets_GermaniaOne_Regular_ttf_len);
    u32 partial = 0;
    for (u32 size = 0; size < src_assets_GermaniaOne_Regular_ttf_len; size += 7) {
        std::vector<i32> cut = readExactly(src_assets_GermaniaOne_Regular_ttf, size);
        if (!cut.empty() && cut != whole) partial++;
    }
    EXPECT_EQ(partial, 0u);
}

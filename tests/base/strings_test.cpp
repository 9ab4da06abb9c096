/*
 * Checks the byte-level text tools: reading UTF-8 characters into packed codepoints, editing a
 * String in place within its capacity, counting lines, parsing numbers, hex placement and small
 * vector helpers, decoding to Unicode scalars, and finding the edges of character clusters whose
 * marks and joiners belong to the character before them.
 */
#include "base/strings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

// Wraps caller storage as a String and zero-fills it first, so the bytes past the text read as a
// terminator; storage must hold at least strlen(text) bytes.
static String buf(u8 *storage, u32 capacity, const char *text) {
    String s;
    s.capacity = capacity;
    s.length = (u32)strlen(text);
    s.data = storage;
    memset(storage, 0, capacity);
    memcpy(storage, text, s.length);
    return s;
}

static std::string str(String s) {
    return std::string((const char *)s.data, s.length);
}

// Packed keeps the character's bytes in one integer with the first byte highest: 0xC3, 0xA9
// becomes 0xC3A9.
TEST(Codepoint, ReadsAndWritesPackedBytes) {
    const u8 e[] = {0xC3, 0xA9};
    Codepoint cp = codepointFromBytes(e, 0);
    EXPECT_EQ(cp.utf8Class, 2u);
    EXPECT_EQ(cp.byteCount, 2);
    EXPECT_EQ(cp.packed, 0xC3A9u);
    u8 out[4] = {};
    codepointFillBuf(cp, out);
    EXPECT_EQ(out[0], 0xC3);
    EXPECT_EQ(out[1], 0xA9);

    const u8 euro[] = {0xE2, 0x82, 0xAC};
    EXPECT_EQ(codepointFromBytes(euro, 0).packed, 0xE282ACu);
    const u8 emoji[] = {0xF0, 0x9F, 0x98, 0x80};
    EXPECT_EQ(codepointFromBytes(emoji, 0).packed, 0xF09F9880u);
}

TEST(Codepoint, RawIntClassification) {
    struct Case {
        u32 value, cls;
    } cases[] = {{0x41, 1}, {0xC3A9, 2}, {0xE282AC, 3}, {0xF09F9880, 4}, {0xE9, 0}, {0x80, 0}};
    for (const Case &c : cases) {
        Codepoint cp = codepointFromRawInt(c.value);
        EXPECT_EQ(cp.utf8Class, c.cls) << std::hex << c.value;
        EXPECT_EQ(cp.byteCount, c.cls);
    }
}

TEST(Codepoint, Classes) {
    // The unsafe classifier gives 0 for a continuation byte; the checked one gives 1, so a reader
    // always moves forward.
    EXPECT_EQ(utf8CharacterClassifyUnsafe(0x80), 0u);
    EXPECT_EQ(utf8CharacterClassify(0x80), 1u); // malformed: stands for itself
    EXPECT_EQ(utf8CharacterClassify(0xDF), 2u);
    EXPECT_EQ(utf8CharacterClassify(0xE0), 3u);
    EXPECT_EQ(utf8CharacterClassify(0xFF), 4u);
    EXPECT_TRUE(codepointIsWordBreak(codepointFromRawInt('\\')));
    EXPECT_TRUE(codepointIsWordBreak(codepointFromRawInt('\n')));
    EXPECT_FALSE(codepointIsWordBreak(codepointFromRawInt('-')));
    EXPECT_TRUE(isNumeric('.'));
    EXPECT_FALSE(isNumeric('-'));
}

TEST(Codepoint, BeforeStepsBackOverWholeCharacters) {
    const u8 ae[] = {0x61, 0xC3, 0xA9};
    // The offset is the end of the wanted character: from 3 it steps back over both bytes of the
    // character before it.
    Codepoint e = codepointFromBytesBefore(ae, 3);
    EXPECT_EQ(e.packed, 0xC3A9u);
    EXPECT_EQ(codepointFromBytesBefore(ae, 1).packed, 0x61u);
}

TEST(Codepoint, MalformedTextNeverReadsOutOfBounds) {
    // A lone continuation byte, and a start byte cut short at the end of the text.
    const u8 stray[] = {0x61, 0xA9};
    testing::internal::CaptureStdout();
    // The stray byte 0xA9 is read alone, and its log shows it as a signed byte: 169 - 256 = -87.
    Codepoint before = codepointFromBytesBefore(stray, 2);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(before.byteCount, 1);
    EXPECT_EQ(before.packed, 0xA9u);
    EXPECT_NE(log.find("unabled to classify utf8 codepoint -87"), std::string::npos);

    // Exactly one byte is allocated, so the three-byte start byte must be read as one byte within
    // the bound of 1.
    u8 *cut = new u8[1]{0xE2};
    Codepoint c = codepointFromBytesBounded(cut, 0, 1);
    EXPECT_EQ(c.byteCount, 1);
    String s{1, 1, cut};
    EXPECT_EQ(stringDeleteCodepointAtByte(&s, 0), 1);
    EXPECT_EQ(s.length, 0u);
    delete[] cut;

    // A start byte followed by the terminator is read as one byte: nothing past the zero is touched.
    const u8 terminated[] = {0x61, 0xF0, 0x00};
    EXPECT_EQ(codepointFromBytes(terminated, 1).byteCount, 1);
    const u8 broken[] = {0xC3, 0x41};
    // 0xC3 followed by 'A', which is no continuation byte, is read as the one byte 0xC3.
    EXPECT_EQ(codepointFromBytes(broken, 0).packed, 0xC3u);
}

TEST(StringEdit, DeleteRemovesWholeCharacters) {
    u8 storage[8];
    String s = buf(storage, 8,
                   "a\xC3\xA9"
                   "b");
    // Deleting at the first byte of a two-byte character removes both and returns 2; deleting at
    // the length removes nothing and returns 0.
    EXPECT_EQ(stringDeleteCodepointAtByte(&s, 1), 2);
    EXPECT_EQ(str(s), "ab");
    EXPECT_EQ(stringDeleteCodepointAtByte(&s, 2), 0);
    EXPECT_EQ(str(s), "ab");
}

// Length 8 in capacity 10: the euro needs 11 bytes and never fits; the two-byte character fits in
// 10 only when the last argument does not ask for room for a terminator.
TEST(StringEdit, InsertRespectsCapacityAndTerminator) {
    u8 storage[10];
    String s = buf(storage, 10, "12345678");
    Codepoint euro = codepointFromRawInt(0xE282AC);
    EXPECT_FALSE(stringInsertCodepointAtByte(&s, euro, 0, true));
    EXPECT_FALSE(stringInsertCodepointAtByte(&s, euro, 0, false));
    EXPECT_EQ(str(s), "12345678");
    Codepoint e = codepointFromRawInt(0xC3A9);
    EXPECT_FALSE(stringInsertCodepointAtByte(&s, e, 2, true));
    EXPECT_TRUE(stringInsertCodepointAtByte(&s, e, 2, false));
    EXPECT_EQ(str(s), "12\xC3\xA9"
                      "345678");
}

TEST(StringEdit, DeleteRangeRoundsUpToWholeCharacters) {
    struct Case {
        const char *text;
        u32 from, to;
        bool ok;
        const char *expected;
    } cases[] = {
        {"abcdef", 1, 3, true, "adef"},
        {"a\xC3\xA9"
         "b",
         1, 2, true, "ab"}, // one byte asked, both bytes of the character go
        {"abc", 2, 1, false, "abc"},
        {"abc", 1, 4, false, "abc"},
        {"", 0, 0, false, ""},
        {"abc", 3, 3, true, "abc"},
    };
    for (const Case &c : cases) {
        u8 storage[16];
        String s = buf(storage, 16, c.text);
        EXPECT_EQ(stringDeleteCodepointsBetweenByteOffsetsInclusive(&s, c.from, c.to), c.ok) << c.text;
        EXPECT_EQ(str(s), c.expected);
    }
}

TEST(StringEdit, InsertBytesGrowsOnlyWithAnArena) {
    u8 storage[6];
    String s = buf(storage, 6, "held");
    // Four bytes plus two fill the capacity of 6 exactly, and a seventh byte fails.
    EXPECT_TRUE(stringInsertBytesAt(&s, "XY", 2));
    EXPECT_EQ(str(s), "heXYld");
    EXPECT_FALSE(stringInsertBytesAt(&s, "!", 6));
    Arena arena;
    arenaInit(&arena);
    // With an arena the String grows to exactly the new length and moves off the caller's storage.
    EXPECT_TRUE(stringInsertBytesAtMaybeAlloc(&arena, &s, "!!", 6));
    EXPECT_EQ(str(s), "heXYld!!");
    EXPECT_EQ(s.capacity, 8u);
    EXPECT_NE(s.data, storage);
}

TEST(StringLines, CountLengthAndStart) {
    String empty = stringFromCString("");
    // The count is newlines plus one, so an empty text is one line; a line's length includes its
    // newline, a line past the end has length 0 and starts at the text's length, and a search that
    // finds nothing returns the length.
    EXPECT_EQ(stringCountLines(empty), 1u);
    EXPECT_EQ(stringCountLines(stringFromCString("a\n")), 2u);
    String t = stringFromCString("ab\ncd");
    EXPECT_EQ(stringLineLen(t, 0), 3u);
    EXPECT_EQ(stringLineLen(t, 1), 2u);
    EXPECT_EQ(stringLineLen(t, 2), 0u);
    EXPECT_EQ(stringLineStartByteOffset(t, 0), 0u);
    EXPECT_EQ(stringLineStartByteOffset(t, 1), 3u);
    EXPECT_EQ(stringLineStartByteOffset(t, 5), 5u);
    EXPECT_EQ(stringFindNextCharPosFrom(t, 0, '\n'), 2u);
    EXPECT_EQ(stringFindNextCharPosFrom(t, 3, '\n'), 5u);
    String trailing = stringFromCString("x\n\n");
    EXPECT_EQ(stringCountLines(trailing), 3u);
    EXPECT_EQ(stringLineStartByteOffset(trailing, 2), 3u);
    EXPECT_EQ(stringLineLen(trailing, 1), 1u);
}

TEST(Numbers, F32FromString) {
    struct Case {
        const char *text;
        f32 value;
    } cases[] = {{"3.25", 3.25f}, {"", 0}, {"-3", 0}, {"12abc", 12}, {".5", 0.5f}, {"7.", 7}};
    for (const Case &c : cases)
        EXPECT_FLOAT_EQ(f32FromString(stringFromCString(c.text)), c.value) << c.text;
}

TEST(Numbers, VectorsAndHexPlacement) {
    Vec2 o{0, 0};
    Vec2 p = vec2FromHexCube(o, Xyz{0, 0, 0}, 10, 0);
    EXPECT_FLOAT_EQ(p.x, 0);
    EXPECT_FLOAT_EQ(p.y, 0);
    // Cube {1, 0, -1} at size 10 sits 1.5 sizes across and half of sqrt(3) sizes down: 15 and
    // about 8.66.
    Vec2 q = vec2FromHexCube(o, Xyz{1, 0, -1}, 10, 0);
    EXPECT_FLOAT_EQ(q.x, 15);
    EXPECT_NEAR(q.y, 8.660254, 1e-4);
    Vec2 r = vec2FromHexCube(Vec2{100, 50}, Xyz{-1, 1, 0}, 10, 2);
    // With 2 as the last argument the step across is 13.5 rather than the 15 of size 10.
    EXPECT_FLOAT_EQ(r.x, 100 - 13.5f);
    // 0xFFFFFFFF + 3 wraps to 2, which halves to 1.
    EXPECT_EQ(u32Middle(0xFFFFFFFFu, 3), 1u); // the sum wraps before halving
    EXPECT_FALSE(vec2Eq(Vec2{NAN, 0}, Vec2{NAN, 0}));
    EXPECT_TRUE(vec2AlmostEq(Vec2{1, 1}, Vec2{1.05f, 0.95f}, Vec2{0.1f, 0.1f}));
    EXPECT_FLOAT_EQ(vec2Distance(Vec2{0, 0}, Vec2{3, 4}), 5);
}

TEST(Codepoint, ToUnicodeScalar) {
    struct Case {
        const char *bytes;
        u32 scalar;
    } cases[] = {
        {"A", 0x41},
        {"\xC3\xAB", 0xEB},            // e with diaeresis
        {"\xD0\xAE", 0x42E},           // Cyrillic Yu
        {"\xE6\xBC\xA2", 0x6F22},      // Han
        {"\xF0\x9F\x90\x89", 0x1F409}, // dragon
        {"\xFF", 0xFFFD},              // malformed: a start byte without its continuation bytes
        {"\xA9", 0xFFFD},              // malformed: a stray continuation byte
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        // Malformed bytes decode to U+FFFD, the Unicode replacement character.
        EXPECT_EQ(codepointToUnicode(codepointFromBytes((const u8 *)c.bytes, 0)), c.scalar);
    }
}

TEST(Codepoint, JoiningAndInvisibleCharacters) {
    struct Case {
        u32 scalar;
        bool joins;
        bool invisible;
    } cases[] = {
        {'e', false, false},     {0x02FF, false, false}, {0x0300, true, false}, {0x036F, true, false},
        {0x0370, false, false},  {0x1AB0, true, false},  {0x1DFF, true, false}, {0x20D0, true, false},
        {0x20FF, true, false},   {0xFE20, true, false},  {0xFE2F, true, false}, {0x200D, true, true},
        {0xFE00, true, true},    {0xFE0F, true, true},   {0x200B, false, true}, {0xFEFF, false, true},
        {0x1F409, false, false}, {0xE0100, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scalar);
        EXPECT_EQ(unicodeJoinsPrevious(c.scalar), c.joins);
        EXPECT_EQ(unicodeIsInvisible(c.scalar), c.invisible);
    }
}

// Every edge of the clusters of a text, found walking forward and walking back.
TEST(StringClusters, EdgesAreTheSameForwardAndBack) {
    // A cluster is one character and everything that joins it: in "Zoe" followed by a combining
    // diaeresis, the e and its two-byte mark make one cluster over bytes 2 to 5.
    struct Case {
        const char *name;
        const char *text;
        std::vector<u32> edges;
    } cases[] = {
        {"ascii", "ab", {0, 1, 2}},
        {"decomposed diaeresis", "Zoe\xCC\x88", {0, 1, 2, 5}},
        {"two marks on one letter", "e\xCC\x81\xCC\xA3x", {0, 5, 6}},
        {"precomposed letters", "\xC3\x9E\xC3\xB3rr", {0, 2, 4, 5, 6}},
        {"Han", "\xE6\xBC\xA2\xE5\xAD\x97", {0, 3, 6}},
        {"emoji", "\xF0\x9F\x90\x89", {0, 4}},
        {"variation selector", "\xE2\x9D\xA4\xEF\xB8\x8F!", {0, 6, 7}},
        {"joined emoji",
         "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9"
         "a",
         {0, 11, 12}},
        {"a mark never joins a line feed's next line", "a\xCC\x81\nb", {0, 3, 4, 5}},
        {"a mark after malformed bytes",
         "\xFF\xCC\x81"
         "a",
         {0, 3, 4}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        String s = stringFromCString(c.text);
        std::vector<u32> forward{0};
        // Each step starts at the last edge found, until the text's length is reached.
        for (u32 p = 0; p < s.length;)
            forward.push_back(p = stringClusterEnd(s, p));
        EXPECT_EQ(forward, c.edges);
        std::vector<u32> back{s.length};
        for (u32 p = s.length; p > 0;)
            back.insert(back.begin(), p = stringClusterStart(s, p));
        EXPECT_EQ(back, c.edges);
    }
}

TEST(StringClusters, OffsetsInsideAClusterGoToItsEnd) {
    String s = stringFromCString("Zoe\xCC\x88x");
    // Offsets 3 and 4 fall inside the e's cluster and go to its end at 5; offset 7, past the
    // length of 6, goes to 6.
    const u32 expected[] = {0, 1, 2, 5, 5, 5, 6, 6};
    for (u32 offset = 0; offset < 8; offset++) {
        SCOPED_TRACE(offset);
        EXPECT_EQ(stringClusterEdgeAtOrAfter(s, offset), expected[offset]);
    }
    // Codepoints are counted over a half-open byte range, the mark on its own: from 2 to 5 the e
    // and its diaeresis count 2.
    EXPECT_EQ(stringCountCodepoints(s, 0, 6), 5u);
    EXPECT_EQ(stringCountCodepoints(s, 2, 5), 2u);
}

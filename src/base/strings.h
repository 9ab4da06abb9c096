// UTF-8 strings in fixed-capacity buffers, the packed code point, line arithmetic, small vector maths.
#pragma once

#include "base/base.h"

struct String {
    u32 length;
    u32 capacity;
    u8 *data;
};

struct Codepoint {
    u32 utf8Class;
    u8 byteCount;
    u32 packed;
};

struct TextPos {
    u32 line;
    u32 column;
};

struct Vec2 {
    f32 x;
    f32 y;
};

struct Xyz {
    i32 x;
    i32 y;
    i32 z;
};

// A String over a literal or other zero-terminated bytes (capacity == length).
String stringFromCString(const char *text);
// A zero-filled buffer of `capacity` bytes from the arena, length 0.
String stringAlloc(Arena *arena, u32 capacity);
bool stringEq(String a, String b);

// Classification. A continuation byte where a character must start, or a start byte without its
// continuation bytes, is malformed text: the readers below take it as a character of one byte, so
// every loop over the text still advances and never reads past a terminating zero.
u32 utf8CharacterClassify(u8 firstByte);
u32 utf8CharacterClassifyUnsafe(u8 firstByte);
Codepoint codepointFromRawInt(u32 packed);
bool codepointIsWhitespace(Codepoint cp);
bool codepointIsWordBreak(Codepoint cp);
bool isNumeric(u8 c);

Codepoint codepointFromBytes(const u8 *bytes, u32 offset);
// As codepointFromBytes, but never reads at or past `length`: a character cut short by the end
// is taken as its single first byte.
Codepoint codepointFromBytesBounded(const u8 *bytes, u32 offset, u32 length);
Codepoint codepointFromBytesBefore(const u8 *bytes, u32 offset);
// The longest prefix of `length` bytes that does not end inside a character: a cut there never
// leaves half a character behind. Malformed text is taken as it stands.
u32 utf8WholePrefix(const u8 *bytes, u32 length);
void codepointFillBuf(Codepoint cp, u8 *out);
// The Unicode scalar value of a packed character; U+FFFD for a malformed one.
u32 codepointToUnicode(Codepoint cp);

// Characters that attach to the one before them (combining marks, variation selectors, the
// zero-width joiner), and characters that take no room and are never drawn. One table in
// strings.cpp holds both properties.
bool unicodeJoinsPrevious(u32 scalar);
bool unicodeIsInvisible(u32 scalar);

// Character clusters: a character with the marks that join it, and characters tied by a
// zero-width joiner. A cursor stops and a deletion cuts only at their edges.
// The end of the cluster that starts at `offset`.
u32 stringClusterEnd(String s, u32 offset);
// The start of the cluster that ends at `offset` (0 for offset 0).
u32 stringClusterStart(String s, u32 offset);
// The first cluster edge at or after `offset`.
u32 stringClusterEdgeAtOrAfter(String s, u32 offset);
// Characters (code points) in the bytes [from, to).
u32 stringCountCodepoints(String s, u32 from, u32 to);

bool stringInsertCodepointAtByte(String *s, Codepoint cp, u32 offset, bool keepTerminator);
u8 stringDeleteCodepointAtByte(String *s, u32 offset);
bool stringDeleteCodepointsBetweenByteOffsetsInclusive(String *s, u32 from, u32 to);
bool stringInsertBytesAt(String *s, const char *bytes, u32 offset);
bool stringInsertBytesAtMaybeAlloc(Arena *arena, String *s, const char *bytes, u32 offset);

u32 stringCountLines(String s);
u32 stringLineLen(String s, u32 line);
u32 stringLineStartByteOffset(String s, u32 line);
u32 stringFindNextCharPosFrom(String s, u32 from, u8 byte);
bool textPosEq(TextPos a, TextPos b);

bool xyzEq(Xyz a, Xyz b);
bool vec2Eq(Vec2 a, Vec2 b);
bool vec2AlmostEq(Vec2 a, Vec2 b, Vec2 tolerance);
Vec2 vec2Add(Vec2 a, Vec2 b);
Vec2 vec2Subtract(Vec2 a, Vec2 b);
f32 vec2Distance(Vec2 a, Vec2 b);
Vec2 vec2FromHexCube(Vec2 origin, Xyz cube, f32 radius, f32 gap);
u32 u32Middle(u32 a, u32 b);
f32 f32FromString(String s);

/*
 * Handles UTF-8 text held as a length, a capacity and a pointer, with each character carried as
 * its bytes packed high byte first into one u32. The readers classify a first byte and check its
 * continuation bytes, taking malformed text as one-byte characters; cluster edges are built on
 * them from a sorted table of joining and invisible scalars. Edits shift bytes in place within the
 * capacity and report failure rather than grow, except the MaybeAlloc insert.
 */
#include "base/strings.h"

#include <cmath>
#include <cstdio>
#include <cstring>

String stringFromCString(const char *text) {
    // No copy is made: data points at the caller's bytes, and with capacity equal to length every
    // insert of one or more bytes fails for lack of room.
    String s;
    s.length = (u32)strlen(text);
    s.capacity = s.length;
    s.data = (u8 *)text;
    return s;
}

String stringAlloc(Arena *arena, u32 capacity) {
    String s;
    s.length = 0;
    s.capacity = capacity;
    s.data = (u8 *)arenaAllocZero(arena, capacity);
    return s;
}

bool stringEq(String a, String b) {
    // Zero lengths skip memcmp, so a string with null data equals any other empty string.
    return a.length == b.length && (a.length == 0 || memcmp(a.data, b.data, a.length) == 0);
}

u32 utf8CharacterClassifyUnsafe(u8 b) {
    // 0 marks a continuation byte (0x80 to 0xBF); every byte from 0xF0 up, including ones UTF-8
    // never uses, counts as four.
    if (b <= 0x7F) return 1;
    if (b <= 0xBF) return 0;
    if (b <= 0xDF) return 2;
    if (b <= 0xEF) return 3;
    return 4;
}

u32 utf8WholePrefix(const u8 *bytes, u32 length) {
    // The last character starts within the last four bytes; a start byte whose character needs
    // more bytes than are left is where the cut goes.
    for (u32 back = 1; back <= 4 && back <= length; back++) {
        // Bytes ending in E2 82: back 1 finds a continuation byte, back 2 finds E2 needing 3 bytes
        // with only 2 present, so the cut is at length - 2.
        u32 size = utf8CharacterClassifyUnsafe(bytes[length - back]);
        if (size == 0) continue;
        return size > back ? length - back : length;
    }
    return length;
}

u32 utf8CharacterClassify(u8 b) {
    u32 c = utf8CharacterClassifyUnsafe(b);
    // Malformed text: a stray continuation byte stands for itself.
    return c == 0 ? 1 : c;
}

Codepoint codepointFromRawInt(u32 v) {
    Codepoint cp;
    cp.packed = v;
    // The class comes from the top byte of the packed value: 0xC3A9 has 0xC3 above its low byte,
    // so class 2. A value matching no pattern gets class and byteCount 0.
    if (v <= 0x7F)
        cp.utf8Class = 1;
    else if ((v >> 8) >= 0xC0 && (v >> 8) <= 0xDF)
        cp.utf8Class = 2;
    else if ((v >> 16) >= 0xE0 && (v >> 16) <= 0xEF)
        cp.utf8Class = 3;
    else if ((v >> 24) >= 0xF0)
        cp.utf8Class = 4;
    else
        cp.utf8Class = 0;
    cp.byteCount = (u8)cp.utf8Class;
    return cp;
}

bool codepointIsWhitespace(Codepoint cp) {
    return cp.packed == ' ' || cp.packed == '\t' || cp.packed == '\n';
}

bool codepointIsWordBreak(Codepoint cp) {
    if (codepointIsWhitespace(cp)) return true;
    switch (cp.packed) {
    case ';':
    case ':':
    case '.':
    case ',':
    case '!':
    case '?':
    case '|':
    case '/':
    case '\\':
        return true;
    default:
        return false;
    }
}

bool isNumeric(u8 c) {
    return (c >= '0' && c <= '9') || c == '.';
}

static Codepoint _packBytes(const u8 *p, u32 cls) {
    Codepoint cp;
    cp.utf8Class = cls;
    cp.byteCount = (u8)cls;
    // Bytes are packed first byte highest, so C3 A9 becomes 0xC3A9; a class of 0 gives packed 0
    // and byteCount 0.
    u32 v = 0;
    for (u32 i = 0; i < cls; i++)
        v = (v << 8) | p[i];
    cp.packed = v;
    return cp;
}

// Malformed text: a start byte not followed by enough continuation bytes stands for itself. This
// also stops every read at a zero byte, so a terminated buffer is never read past its terminator.
static u32 _wholeCharacterClass(const u8 *p, u32 cls) {
    for (u32 i = 1; i < cls; i++)
        if ((p[i] & 0xC0) != 0x80) return 1;
    return cls;
}

Codepoint codepointFromBytes(const u8 *bytes, u32 offset) {
    return _packBytes(bytes + offset,
                      _wholeCharacterClass(bytes + offset, utf8CharacterClassify(bytes[offset])));
}

Codepoint codepointFromBytesBounded(const u8 *bytes, u32 offset, u32 length) {
    u32 cls = utf8CharacterClassify(bytes[offset]);
    // A character that would run past length is taken as its first byte alone, before its
    // continuation bytes are looked at.
    if (offset + cls > length) cls = 1;
    return _packBytes(bytes + offset, _wholeCharacterClass(bytes + offset, cls));
}

Codepoint codepointFromBytesBefore(const u8 *bytes, u32 offset) {
    if (offset == 0) return _packBytes(bytes, 0);
    // Walks back over continuation bytes to the nearest start byte; no class exceeds four, so a
    // start byte found five steps back always fails the test below.
    for (u32 step = 1; step <= 5 && step <= offset; step++) {
        u8 b = bytes[offset - step];
        if (utf8CharacterClassifyUnsafe(b) != 0) {
            u32 cls = utf8CharacterClassifyUnsafe(b);
            // A start byte whose character would not end at `offset` leaves the bytes after it orphaned.
            if (cls != step) break;
            return _packBytes(bytes + offset - step, cls);
        }
    }
    // Reached on a mismatched start byte or after five continuation bytes. For 'A' followed by a
    // stray 0x80, step 2 finds 'A' of class 1, not 2, and 0x80 comes back alone.
    printf("unabled to classify utf8 codepoint %d\n", (int)(i8)bytes[offset - 1]);
    // Malformed text: step back over the single byte before the offset.
    return _packBytes(bytes + offset - 1, 1);
}

void codepointFillBuf(Codepoint cp, u8 *out) {
    // Writes byteCount bytes high byte first, the reverse of _packBytes, with no terminator.
    for (u32 i = 0; i < cp.byteCount; i++)
        out[i] = (u8)(cp.packed >> (8 * (cp.byteCount - 1 - i)));
}

u32 codepointToUnicode(Codepoint cp) {
    static const u32 LEAD_BITS[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    u32 n = cp.byteCount;
    // A byte above 0x7F taken alone, as the readers take malformed text, is not a scalar and
    // becomes U+FFFD.
    if (n == 0 || n > 4 || (n == 1 && cp.packed > 0x7F)) return 0xFFFD;
    // For 0xC3A9 the lead byte keeps 0xC3 & 0x1F = 3, and the continuation byte adds its low six
    // bits 0x29 below it, giving 0xE9.
    u32 value = (cp.packed >> (8 * (n - 1))) & LEAD_BITS[n];
    for (u32 i = 1; i < n; i++)
        value = (value << 6) | ((cp.packed >> (8 * (n - 1 - i))) & 0x3F);
    return value;
}

struct UnicodeRange {
    u32 first;
    u32 last;
    bool joinsPrevious;
    bool invisible;
};

// Sorted by first. Marks stay with their letter when the cursor moves or a character is deleted;
// invisible characters get no glyph and no width.
static const UnicodeRange UNICODE_RANGES[] = {
    {0x00AD, 0x00AD, false, true},  // soft hyphen
    {0x0300, 0x036F, true, false},  // combining diacritical marks
    {0x1AB0, 0x1AFF, true, false},  // combining diacritical marks extended
    {0x1DC0, 0x1DFF, true, false},  // combining diacritical marks supplement
    {0x200B, 0x200C, false, true},  // zero-width space, non-joiner
    {0x200D, 0x200D, true, true},   // zero-width joiner (also ties the next character)
    {0x2060, 0x2060, false, true},  // word joiner
    {0x20D0, 0x20FF, true, false},  // combining marks for symbols
    {0xFE00, 0xFE0F, true, true},   // variation selectors
    {0xFE20, 0xFE2F, true, false},  // combining half marks
    {0xFEFF, 0xFEFF, false, true},  // byte order mark
    {0xE0100, 0xE01EF, true, true}, // variation selectors supplement
};

static const UnicodeRange *_unicodeRangeOf(u32 scalar) {
    for (const UnicodeRange &r : UNICODE_RANGES) {
        // The table's order lets the scan stop at the first range that starts above the scalar.
        if (scalar < r.first) return nullptr;
        if (scalar <= r.last) return &r;
    }
    return nullptr;
}

bool unicodeJoinsPrevious(u32 scalar) {
    const UnicodeRange *r = _unicodeRangeOf(scalar);
    return r && r->joinsPrevious;
}

bool unicodeIsInvisible(u32 scalar) {
    const UnicodeRange *r = _unicodeRangeOf(scalar);
    return r && r->invisible;
}

static const u32 ZERO_WIDTH_JOINER = 0x200D;

u32 stringClusterEnd(String s, u32 offset) {
    if (offset >= s.length) return s.length;
    Codepoint cp = codepointFromBytesBounded(s.data, offset, s.length);
    u32 p = offset + cp.byteCount;
    u32 previous = codepointToUnicode(cp);
    while (p < s.length) {
        Codepoint next = codepointFromBytesBounded(s.data, p, s.length);
        u32 scalar = codepointToUnicode(next);
        // A following character joins when it is a mark, or when the one before it was the
        // zero-width joiner. For e, U+0301, x starting at 0: p goes to 1, then 3, and x stops it,
        // so the end is 3.
        if (!unicodeJoinsPrevious(scalar) && previous != ZERO_WIDTH_JOINER) break;
        p += next.byteCount;
        previous = scalar;
    }
    return p;
}

u32 stringClusterStart(String s, u32 offset) {
    if (offset > s.length) offset = s.length;
    if (offset == 0) return 0;
    Codepoint cp = codepointFromBytesBefore(s.data, offset);
    u32 p = offset - cp.byteCount;
    u32 first = codepointToUnicode(cp);
    while (p > 0) {
        Codepoint before = codepointFromBytesBefore(s.data, p);
        // The mirror of stringClusterEnd: for e followed by U+0301 ending at 3, the mark joins its
        // letter, so the start moves back to 0.
        if (!unicodeJoinsPrevious(first) && codepointToUnicode(before) != ZERO_WIDTH_JOINER) break;
        p -= before.byteCount;
        first = codepointToUnicode(before);
    }
    return p;
}

u32 stringClusterEdgeAtOrAfter(String s, u32 offset) {
    if (offset >= s.length) return s.length;
    // Edges are only known walking forward from the start; the texts edited are short.
    u32 edge = 0;
    while (edge < offset)
        edge = stringClusterEnd(s, edge);
    return edge;
}

u32 stringCountCodepoints(String s, u32 from, u32 to) {
    if (to > s.length) to = s.length;
    u32 n = 0;
    for (u32 p = from; p < to; n++)
        p += codepointFromBytesBounded(s.data, p, s.length).byteCount;
    return n;
}

bool stringInsertCodepointAtByte(String *s, Codepoint cp, u32 offset, bool keepTerminator) {
    u32 reserved = keepTerminator ? 1 : 0;
    // Written as two tests so capacity minus reserved minus length never wraps below zero.
    // keepTerminator holds back one byte of capacity past the text; nothing here writes that byte.
    if (s->capacity < reserved + s->length || s->capacity - reserved - s->length < cp.byteCount) return false;
    if (offset > s->length) return false;
    u8 buf[4];
    codepointFillBuf(cp, buf);
    memmove(s->data + offset + cp.byteCount, s->data + offset, s->length - offset);
    memcpy(s->data + offset, buf, cp.byteCount);
    s->length += cp.byteCount;
    return true;
}

u8 stringDeleteCodepointAtByte(String *s, u32 offset) {
    if (s->length == 0 || offset >= s->length) return 0;
    // The bounded read removes a character cut short by the end as one byte. The bytes freed at
    // the old end are left as they were.
    Codepoint cp = codepointFromBytesBounded(s->data, offset, s->length);
    memmove(s->data + offset, s->data + offset + cp.byteCount, s->length - offset - cp.byteCount);
    s->length -= cp.byteCount;
    return cp.byteCount;
}

bool stringDeleteCodepointsBetweenByteOffsetsInclusive(String *s, u32 from, u32 to) {
    if (to < from || from > s->length || to > s->length || s->length == 0) return false;
    u32 removed = 0;
    // Removes whole characters at from until at least to - from bytes are gone: from 2 to 5 over
    // characters of 1 and 3 bytes removes 4 bytes. from equal to to removes nothing and succeeds,
    // unless the string is empty.
    while (removed < to - from) {
        u8 n = stringDeleteCodepointAtByte(s, from);
        if (n == 0) return false;
        removed += n;
    }
    return true;
}

bool stringInsertBytesAt(String *s, const char *bytes, u32 offset) {
    u32 n = (u32)strlen(bytes);
    if (s->capacity - s->length < n || offset > s->length) return false;
    memmove(s->data + offset + n, s->data + offset, s->length - offset);
    memcpy(s->data + offset, bytes, n);
    s->length += n;
    return true;
}

bool stringInsertBytesAtMaybeAlloc(Arena *arena, String *s, const char *bytes, u32 offset) {
    if (stringInsertBytesAt(s, bytes, offset)) return true;
    if (offset > s->length) return false;
    u32 n = (u32)strlen(bytes);
    // The new buffer holds exactly length + n bytes, so every later insert that does not fit
    // allocates again; the old buffer is not released here.
    u32 capacity = s->length + n;
    u8 *data = (u8 *)arenaAllocZero(arena, capacity);
    if (s->length) memcpy(data, s->data, s->length);
    s->data = data;
    s->capacity = capacity;
    return stringInsertBytesAt(s, bytes, offset);
}

u32 stringCountLines(String s) {
    u32 lines = 1;
    for (u32 i = 0; i < s.length; i++)
        if (s.data[i] == '\n') lines++;
    return lines;
}

u32 stringLineStartByteOffset(String s, u32 line) {
    if (line == 0) return 0;
    u32 seen = 0;
    for (u32 i = 0; i < s.length; i++) {
        if (s.data[i] == '\n' && ++seen == line) return i + 1;
    }
    return s.length;
}

u32 stringLineLen(String s, u32 line) {
    if (line >= stringCountLines(s)) return 0;
    u32 start = stringLineStartByteOffset(s, line);
    u32 end = stringFindNextCharPosFrom(s, start, '\n');
    return end < s.length ? end - start + 1 : end - start;
}

u32 stringFindNextCharPosFrom(String s, u32 from, u8 byte) {
    for (u32 i = from; i < s.length; i++)
        if (s.data[i] == byte) return i;
    return s.length;
}

bool textPosEq(TextPos a, TextPos b) {
    return a.line == b.line && a.column == b.column;
}

bool xyzEq(Xyz a, Xyz b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
}
bool vec2Eq(Vec2 a, Vec2 b) {
    return a.x == b.x && a.y == b.y;
}
bool vec2AlmostEq(Vec2 a, Vec2 b, Vec2 t) {
    return fabsf(a.x - b.x) <= t.x && fabsf(a.y - b.y) <= t.y;
}
Vec2 vec2Add(Vec2 a, Vec2 b) {
    return Vec2{a.x + b.x, a.y + b.y};
}
Vec2 vec2Subtract(Vec2 a, Vec2 b) {
    return Vec2{a.x - b.x, a.y - b.y};
}
f32 vec2Distance(Vec2 a, Vec2 b) {
    f32 dx = a.x - b.x, dy = a.y - b.y;
    return sqrtf(dx * dx + dy * dy);
}

Vec2 vec2FromHexCube(Vec2 origin, Xyz cube, f32 radius, f32 gap) {
    f32 h = (f32)(1.7320508076 * (f64)radius);
    f32 columnStep = 0.75f * (2.0f * radius - gap);
    f32 rowStep = h - gap;
    i32 odd = cube.x & 1;
    Vec2 r;
    r.x = origin.x + (f32)cube.x * columnStep;
    i32 rows = -cube.y + (cube.x + odd) / 2; // whole rows on purpose: the half row comes next
    // Net effect: y moves half a row per column and a whole row against each step of cube.y. x = 1
    // gives rows 1 - y less a half, x = -1 gives -y less a half, x = 2 gives 1 - y. cube.z is not
    // read.
    f64 y = (f64)origin.y + (f64)rowStep * (f64)rows - (odd ? 0.5 * (f64)rowStep : 0.0);
    r.y = (f32)y;
    return r;
}

u32 u32Middle(u32 a, u32 b) {
    return (u32)(a + b) / 2;
}

f32 f32FromString(String s) {
    f32 value = 0;
    // Reads leading digits and an optional fraction, stopping at the first other byte, with no
    // sign or exponent: "12.5x" gives 12.5, ".5" gives 0.5 and empty text 0.
    u32 i = 0;
    while (i < s.length && s.data[i] >= '0' && s.data[i] <= '9')
        value = value * 10 + (f32)(s.data[i++] - '0');
    if (i < s.length && s.data[i] == '.') {
        i++;
        f32 weight = 0.1f;
        while (i < s.length && s.data[i] >= '0' && s.data[i] <= '9') {
            value += (f32)(s.data[i++] - '0') * weight;
            weight *= 0.1f;
        }
    }
    return value;
}

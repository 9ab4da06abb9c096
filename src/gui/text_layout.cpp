// Text layout: wrapping, translation of text positions between the wrapped and the unwrapped text,
// mouse placement of the cursor, and how a text field shows its text (scrolling, truncation,
// selection, blinking cursor).
//
// Columns count characters everywhere here, so that a line with two-byte characters still maps
// every column to a character boundary.
#include <cstring>

#include "gui/gui.h"

// Width and height of `n` bytes; the measuring call needs a terminated copy.
static Vector2 _layoutMeasure(const u8 *bytes, u32 n, const TextStyle *style) {
    char small[256];
    char *buffer = n < sizeof(small) ? small : (char *)arenaAlloc(&_gui_state.frameArena, (u64)n + 1);
    if (n) memcpy(buffer, bytes, n);
    buffer[n] = 0;
    return platMeasureTextEx(_guiFontOf(style), buffer, style->fontSize, style->spacing);
}

static u32 _charLen(const u8 *bytes, u32 offset, u32 length) {
    return codepointFromBytesBounded(bytes, offset, length).byteCount;
}

u32 _guiTextCharLen(String s, u32 offset) {
    return _charLen(s.data, offset, s.length);
}

static f32 _lineHeight(const TextStyle *style) {
    return style->fontSize + (f32)_gui_state.textLineSpacing;
}

u32 _guiTextLineChars(String s, u32 line) {
    u32 i = stringLineStartByteOffset(s, line);
    u32 chars = 0;
    while (i < s.length && s.data[i] != '\n') {
        i += _charLen(s.data, i, s.length);
        chars++;
    }
    return chars;
}

// Byte offset of a position, the column limited to its line and the line to the text.
static u32 _layoutOffsetOf(String s, TextPos pos) {
    u32 lines = stringCountLines(s);
    if (pos.line >= lines) return s.length;
    u32 i = stringLineStartByteOffset(s, pos.line);
    for (u32 c = 0; c < pos.column && i < s.length && s.data[i] != '\n'; c++)
        i += _charLen(s.data, i, s.length);
    return i;
}

TextPos _guiTextClampPos(String s, TextPos pos) {
    u32 last = stringCountLines(s) - 1;
    if (pos.line > last) pos.line = last;
    u32 chars = _guiTextLineChars(s, pos.line);
    if (pos.column > chars) pos.column = chars;
    return pos;
}

u32 byteOffsetFromCursorPos(TextPos pos, String *text) {
    if (pos.line == 0 && pos.column == 0) return 0;
    TextPos running = {0, 0};
    u32 i = 0;
    while (i < text->length) {
        u8 b = text->data[i];
        i += _charLen(text->data, i, text->length);
        if (b == '\n')
            running = TextPos{running.line + 1, 0};
        else
            running.column++;
        if (textPosEq(running, pos)) return i;
    }
    return text->length;
}

u32 _findLineWrapIndex(const u8 *line, u32 length, TextStyle *style, f32 width) {
    // A bound first, doubling from a short prefix: a long text is searched over about one line's
    // bytes, not over the whole text, for each of its lines.
    u32 fits = 0, tooWide = length < 32 ? length : 32;
    while (tooWide < length && _layoutMeasure(line, tooWide, style).x <= width) {
        fits = tooWide;
        tooWide = tooWide < length / 2 ? tooWide * 2 : length;
    }
    i64 lo = fits, hi = tooWide;
    u32 result = fits;
    for (u32 round = 0; round < 64 && hi >= lo; round++) {
        u32 mid = (u32)(((u64)lo + (u64)hi) / 2);
        if (_layoutMeasure(line, mid, style).x <= width) {
            result = mid;
            lo = (i64)mid + 1;
        } else {
            hi = (i64)mid - 1;
        }
    }
    // Never split a character: back up to its first byte.
    while (result > 0 && result < length && utf8CharacterClassifyUnsafe(line[result]) == 0)
        result--;
    // A line always keeps one character, so that wrapping advances.
    if (result == 0 && length > 0) result = _charLen(line, 0, length);
    return result;
}

// Where a line that fits `fits` bytes breaks: after the last space within them (a space right at
// the limit stays at the end of the line), or inside a word longer than the whole line.
static u32 _wordBreak(const u8 *line, u32 fits) {
    if (line[fits] == ' ') return fits + 1;
    for (u32 i = fits; i > 0; i--)
        if (line[i - 1] == ' ') return i;
    return fits;
}

// The offset of the line feed ending the line at `from`, or the text's length: memchr, since a long
// text without line feeds is searched once for each line wrapping makes of it.
static u32 _lineEnd(String s, u32 from) {
    const void *found = from < s.length ? memchr(s.data + from, '\n', s.length - from) : nullptr;
    return found ? (u32)((const u8 *)found - s.data) : s.length;
}

String _guiWrapString(String text, TextStyle *style, f32 maxX, f32 startX) {
    if (text.length == 0 || startX + _layoutMeasure(text.data, text.length, style).x < maxX) return text;

    String out = stringAlloc(&_gui_state.frameArena, text.length + 64);
    memcpy(out.data, text.data, text.length);
    out.length = text.length;

    u32 off = 0;
    u32 pos = _lineEnd(out, off);
    // Stops at the first empty line: lines after it are left as they are.
    while (off < out.length && pos != off) {
        // The fitting prefix is searched from the line's start, never by measuring the whole rest
        // of a long text for each of its lines.
        u32 n = pos - off;
        u32 k = _findLineWrapIndex(out.data + off, n, style, maxX - startX);
        if (k < n) k = _wordBreak(out.data + off, k);
        if (k >= n) {
            off = pos + 1;
        } else {
            if (out.length == out.capacity) {
                String grown = stringAlloc(&_gui_state.frameArena, out.capacity * 2);
                memcpy(grown.data, out.data, out.length);
                grown.length = out.length;
                out = grown;
            }
            u32 at = off + k;
            memmove(out.data + at + 1, out.data + at, out.length - at);
            out.data[at] = '\n';
            out.length++;
            off = at + 1;
        }
        pos = _lineEnd(out, off);
    }
    return out;
}

String guiFitText(String text, TextStyle *style, f32 width) {
    static const u8 DOTS[] = {'.', '.', '.'};
    if (text.length == 0 || _layoutMeasure(text.data, text.length, style).x <= width) return text;
    f32 room = width - _layoutMeasure(DOTS, sizeof(DOTS), style).x - style->spacing;
    // Line by line: each line too wide keeps what fits (one character at least) and the dots.
    String out = stringAlloc(&_gui_state.frameArena, text.length + sizeof(DOTS) * stringCountLines(text) + 1);
    u32 off = 0;
    for (;;) {
        u32 end = _lineEnd(text, off);
        u32 n = end - off;
        bool tooWide = _layoutMeasure(text.data + off, n, style).x > width;
        u32 keep = tooWide ? _findLineWrapIndex(text.data + off, n, style, room) : n;
        memcpy(out.data + out.length, text.data + off, keep);
        out.length += keep;
        if (tooWide) {
            memcpy(out.data + out.length, DOTS, sizeof(DOTS));
            out.length += sizeof(DOTS);
        }
        if (end >= text.length) break;
        out.data[out.length++] = '\n';
        off = end + 1;
    }
    return out;
}

// An inserted line feed is a line feed of the wrapped text where the unwrapped text has none.
static bool _insertedLineFeed(const u8 *wrapped, u32 i, const u8 *unwrapped, u32 j) {
    return wrapped[i] == '\n' && unwrapped[j] != '\n';
}

static TextPos _advancePos(TextPos p, u8 byte) {
    if (byte == '\n') return TextPos{p.line + 1, 0};
    return TextPos{p.line, p.column + 1};
}

TextPos _guiTranslateCursorToLineWrappedPos(String *unwrapped, String *wrapped, TextPos pos) {
    u32 i = 0, j = 0;
    TextPos p = {0, 0}, r = {0, 0};
    while (i < wrapped->length && j < unwrapped->length && !textPosEq(p, pos)) {
        if (_insertedLineFeed(wrapped->data, i, unwrapped->data, j)) {
            r = TextPos{r.line + 1, 0};
            i++;
            continue;
        }
        u8 byte = unwrapped->data[j];
        p = _advancePos(p, byte);
        r = _advancePos(r, byte);
        i += _charLen(wrapped->data, i, wrapped->length);
        j += _charLen(unwrapped->data, j, unwrapped->length);
    }
    return r;
}

// The displayed text is the part of a wrapped (or masked) text that starts `scrollOffset` bytes
// into it, so the whole of that text begins `scrollOffset` bytes before the displayed bytes.
TextPos _guiTranslateLineWrappedCursorToOriginalCursor(String *unwrapped, String *displayed, TextPos pos,
                                                       u32 scrollOffset, u32 displayedLength) {
    if (!displayed->data || !unwrapped->data) return TextPos{0, 0};
    const u8 *wrapped = displayed->data - scrollOffset;
    u32 end = scrollOffset + displayedLength;
    u32 i = 0, j = 0;
    TextPos s = {0, 0}, t = {0, 0};
    // Positions only count from the first displayed byte on.
    while (i < end && j < unwrapped->length && (i < scrollOffset || !textPosEq(t, pos))) {
        if (_insertedLineFeed(wrapped, i, unwrapped->data, j)) {
            if (i >= scrollOffset) t = TextPos{t.line + 1, 0};
            i++;
            continue;
        }
        s = _advancePos(s, unwrapped->data[j]);
        if (i >= scrollOffset) t = _advancePos(t, wrapped[i]);
        i += _charLen(wrapped, i, end);
        j += _charLen(unwrapped->data, j, unwrapped->length);
    }
    return s;
}

TextPos _guiCursorPosFromXYDistances(String *displayed, TextStyle *style, f32 dx, f32 dy) {
    u32 lines = stringCountLines(*displayed);
    f32 row = dy / _lineHeight(style);
    u32 line = row < 0 ? 0 : (row >= (f32)lines ? lines : (u32)row);
    if (line >= lines) return TextPos{lines, 0};

    u32 i = stringLineStartByteOffset(*displayed, line);
    f32 x = 0;
    u32 column = 0;
    while (i < displayed->length && displayed->data[i] != '\n' && dx > x) {
        u32 n = _charLen(displayed->data, i, displayed->length);
        f32 w = _layoutMeasure(displayed->data + i, n, style).x;
        x += w + style->spacing;
        column++;
        // A point on the left half of a character goes before it.
        if (dx <= x && x - dx > w / 2) column--;
        i += n;
    }
    return TextPos{line, column};
}

// Walks characters as the rest of the layout does, within `lineLength` bytes, so that a malformed
// sequence neither shifts the cursor nor takes the walk past the text.
static Rectangle _layoutCursorRect(Vector2 origin, TextStyle *style, TextPos pos, const u8 *lineStart,
                                   u32 lineLength, u32 skip) {
    u32 from = 0, to = 0, c = 0;
    for (; c < pos.column && to < lineLength; c++) {
        if (c == skip) from = to;
        to += _charLen(lineStart, to, lineLength);
    }
    if (skip >= c) from = to;
    f32 w = _layoutMeasure(lineStart + from, to - from, style).x;
    return Rectangle{origin.x - 1 + w, origin.y + (f32)pos.line * _lineHeight(style), 2, style->fontSize};
}

// The caller guarantees that `pos.column` characters exist on the line at `lineStart`.
Rectangle _guiCursorScreenRect(Vector2 origin, TextStyle *style, TextPos pos, const u8 *lineStart, u32 skip) {
    return _layoutCursorRect(origin, style, pos, lineStart, UINT32_MAX, skip);
}

// Where each character of `text` starts, and its end: from the frame arena.
static u32 *_charStarts(String text, u32 *count) {
    u32 *starts = arenaPushArray(&_gui_state.frameArena, u32, (u64)text.length + 1);
    u32 n = 0;
    for (u32 i = 0; i < text.length; i += _charLen(text.data, i, text.length))
        starts[n++] = i;
    starts[n] = text.length;
    *count = n;
    return starts;
}

// Longest prefix of `text` no wider than `limit`, whole characters only. A prefix is never wider
// than a longer one, so a binary search finds it in a few measurements: a field may hold thousands
// of characters, and dropping them one at a time would cost a measurement of the text each.
static String _cutToWidth(String text, const TextStyle *style, f32 limit) {
    if (limit < 0) limit = 0;
    if (text.length == 0 || _layoutMeasure(text.data, text.length, style).x <= limit) return text;
    u32 count = 0;
    u32 *starts = _charStarts(text, &count);
    u32 lo = 0, hi = count; // the prefix of lo characters fits, that of hi does not
    while (hi - lo > 1) {
        u32 mid = lo + (hi - lo) / 2;
        if (_layoutMeasure(text.data, starts[mid], style).x <= limit)
            lo = mid;
        else
            hi = mid;
    }
    text.length = starts[lo];
    return text;
}

static String _subString(String s, u32 from, u32 to) {
    String out;
    out.data = s.data + from;
    out.length = to - from;
    out.capacity = out.length;
    return out;
}

static void _drawSelection(String shown, TextPos c, TextPos a, const TextStyle *style, Vector2 origin,
                           f32 clipRight) {
    TextPos first = c, last = a;
    if (a.line < c.line || (a.line == c.line && a.column < c.column)) {
        first = a;
        last = c;
    }
    u32 lo = _layoutOffsetOf(shown, first);
    u32 hi = _layoutOffsetOf(shown, last);
    f32 h = _lineHeight(style);
    for (u32 row = first.line; row <= last.line; row++) {
        u32 rowStart = stringLineStartByteOffset(shown, row);
        u32 rowEnd = stringFindNextCharPosFrom(shown, rowStart, '\n');
        if (rowEnd < shown.length) rowEnd++; // its line feed
        f32 x = origin.x;
        f32 width;
        if (row == first.line) {
            x += _layoutMeasure(shown.data + rowStart, lo - rowStart, style).x;
            u32 until = first.line == last.line ? hi : rowEnd;
            width = _layoutMeasure(shown.data + lo, until - lo, style).x;
        } else if (row == last.line) {
            width = _layoutMeasure(shown.data + rowStart, hi - rowStart, style).x;
        } else {
            width = _layoutMeasure(shown.data + rowStart, rowEnd - rowStart, style).x;
        }
        if (x + width > clipRight) width = clipRight - x;
        if (width > 0) {
            platDrawRectangleRec(Rectangle{x, origin.y + (f32)row * h, width, style->fontSize},
                                 DARK_PARCHMENT_COLOR);
        }
    }
}

static void _drawBlinkingCursor(Rectangle cursor) {
    i32 fps = _gui_state.targetFps;
    bool visible = fps <= 0 || (u64)(fps / 3) < _gui_state.frameIndex % (u64)fps;
    if (visible) platDrawRectangleRec(cursor, V_DARK_PARCHMENT_COLOR);
}

// Moves a position of the full text into the shown lines first..first+count-1: positions above
// them go to the start, positions below to the end.
static TextPos _intoShownLines(TextPos p, u32 first, String shown) {
    if (p.line < first) return TextPos{0, 0};
    p.line -= first;
    return _guiTextClampPos(shown, p);
}

String _guiTextFieldPresent(UINode *node, String text, bool wrapInserted, Vector2 origin, f32 clipRight) {
    TextStyle *style = &node->textStyle;
    TextEdit *edit = node->edit;
    f32 h = _lineHeight(style);
    bool multiLine = style->fontSize > 0 && node->rect.height >= 2 * h;
    u32 visible = h > 0 ? (u32)(node->rect.height / h) : 1;
    if (visible < 1) visible = 1;
    f32 widthLimit = clipRight - origin.x;
    node->scrollOffset = 0;

    if (!edit->active) {
        if (multiLine) return _subString(text, 0, stringLineStartByteOffset(text, visible));
        return _cutToWidth(text, style, widthLimit);
    }

    TextPos c = edit->cursor, a = edit->anchor;
    if (wrapInserted) {
        c = _guiTranslateCursorToLineWrappedPos(&edit->text, &text, c);
        a = _guiTranslateCursorToLineWrappedPos(&edit->text, &text, a);
    }
    c = _guiTextClampPos(text, c);
    a = _guiTextClampPos(text, a);

    if (!multiLine) {
        u32 lineOffset = stringLineStartByteOffset(text, c.line);
        const u8 *lineStart = text.data + lineOffset;
        u32 lineLength = text.length - lineOffset;
        // The fewest leading characters to skip so that the cursor shows; fewer never show it, more
        // always do, so a binary search finds the count.
        Rectangle cursor = _layoutCursorRect(origin, style, c, lineStart, lineLength, 0);
        u32 skip = 0, skipBytes = 0;
        if (cursor.x >= clipRight && c.column > 0) {
            u32 lo = 0, hi = c.column; // skipping lo leaves the cursor hidden; skipping hi (all) is the end
            while (hi - lo > 1) {
                u32 mid = lo + (hi - lo) / 2;
                if (_layoutCursorRect(origin, style, c, lineStart, lineLength, mid).x >= clipRight)
                    lo = mid;
                else
                    hi = mid;
            }
            skip = hi;
            cursor = _layoutCursorRect(origin, style, c, lineStart, lineLength, skip);
            for (u32 k = 0; k < skip && skipBytes < text.length; k++)
                skipBytes += _charLen(text.data, skipBytes, text.length);
        }
        String shown = _cutToWidth(_subString(text, skipBytes, text.length), style, widthLimit);
        node->scrollOffset = skipBytes;
        if (!textPosEq(c, a)) {
            TextPos cs = {c.line, c.column > skip ? c.column - skip : 0};
            TextPos as = {a.line, a.column > skip ? a.column - skip : 0};
            _drawSelection(shown, _guiTextClampPos(shown, cs), _guiTextClampPos(shown, as), style, origin,
                           clipRight);
        }
        _drawBlinkingCursor(cursor);
        return shown;
    }

    u32 first = c.line < visible ? 0 : c.line - visible + 1;
    u32 start = stringLineStartByteOffset(text, first);
    u32 end = stringLineStartByteOffset(text, first + visible);
    String shown = _subString(text, start, end);
    node->scrollOffset = start;
    TextPos cs = _intoShownLines(c, first, shown);
    TextPos as = a.line >= first + visible ? TextPos{UINT32_MAX, UINT32_MAX} : a;
    as = as.line == UINT32_MAX ? _guiTextClampPos(shown, as) : _intoShownLines(as, first, shown);
    if (!textPosEq(cs, as)) _drawSelection(shown, cs, as, style, origin, clipRight);
    u32 lineOffset = stringLineStartByteOffset(shown, cs.line);
    _drawBlinkingCursor(
        _layoutCursorRect(origin, style, cs, shown.data + lineOffset, shown.length - lineOffset, 0));
    return shown;
}

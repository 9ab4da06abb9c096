// Text editing: key bindings, the editing step of a focused text field (moves, selection,
// clipboard, deletion, typing, leaving the field) and the text-field widgets.
//
// Columns count characters, as the layout does.
#include <climits>
#include <cstdio>
#include <cstring>

#include "gui/gui.h"

static TextPos _editPosFromOffset(String s, u32 offset) {
    TextPos p = {0, 0};
    u32 i = 0;
    while (i < offset && i < s.length) {
        if (s.data[i] == '\n')
            p = TextPos{p.line + 1, 0};
        else
            p.column++;
        i += _guiTextCharLen(s, i);
    }
    return p;
}

static bool _editPosLess(TextPos a, TextPos b) {
    return a.line < b.line || (a.line == b.line && a.column < b.column);
}

// Encodes a Unicode value as UTF-8 packed into one integer, with the first byte highest. Example:
// U+00E9 becomes the bytes C3 A9, packed as 0xC3A9 with a byte count of 2. Negative values, values
// above U+10FFFF and surrogates return an empty `Codepoint` with a byte count of 0, which the
// typing step checks.
Codepoint _guiCodepointFromUnicode(i32 value) {
    Codepoint cp = {};
    if (value < 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return cp;
    u32 v = (u32)value;
    if (v < 0x80) return codepointFromRawInt(v);
    u8 bytes[4];
    u32 n;
    if (v < 0x800) {
        bytes[0] = (u8)(0xC0 | (v >> 6));
        bytes[1] = (u8)(0x80 | (v & 0x3F));
        n = 2;
    } else if (v < 0x10000) {
        bytes[0] = (u8)(0xE0 | (v >> 12));
        bytes[1] = (u8)(0x80 | ((v >> 6) & 0x3F));
        bytes[2] = (u8)(0x80 | (v & 0x3F));
        n = 3;
    } else {
        bytes[0] = (u8)(0xF0 | (v >> 18));
        bytes[1] = (u8)(0x80 | ((v >> 12) & 0x3F));
        bytes[2] = (u8)(0x80 | ((v >> 6) & 0x3F));
        bytes[3] = (u8)(0x80 | (v & 0x3F));
        n = 4;
    }
    u32 packed = 0;
    for (u32 i = 0; i < n; i++)
        packed = (packed << 8) | bytes[i];
    cp.utf8Class = n;
    cp.byteCount = (u8)n;
    cp.packed = packed;
    return cp;
}

// Length of the valid UTF-8 sequence at `p` (at most `left` bytes), or 0 if it is not one.
static u32 _editValidSequence(const u8 *p, u32 left) {
    // The sequence is rejected when the lead byte's class is 0 or would run past the bytes left.
    u32 n = utf8CharacterClassifyUnsafe(p[0]);
    if (n == 0 || n > left) return 0;
    // Each byte after the lead must be a continuation byte (10xxxxxx).
    for (u32 i = 1; i < n; i++)
        if ((p[i] & 0xC0) != 0x80) return 0;
    return n;
}

KeyState guiGetKeyboardKeyState(i32 key) {
    KeyState s;
    s.pressed = platIsKeyPressed(key);
    s.repeated = platIsKeyPressedRepeat(key);
    s.released = platIsKeyReleased(key);
    s.down = platIsKeyDown(key);
    s.up = platIsKeyUp(key);
    return s;
}

// Turns one key, with the modifiers held now, into an edit action. Control or Super adds word
// steps, Shift extends the selection. Home and End use INT64_MIN and INT64_MAX as `delta`, which
// the column-stepping loop can never reach, so it walks to the start or end of the text.
TextAction guiTextActionFromKeypress(i32 key, i32 codepoint, bool multiLine) {
    TextAction action = {};
    bool command = platIsKeyDown(KEY_LEFT_CONTROL) || platIsKeyDown(KEY_RIGHT_CONTROL) ||
                   platIsKeyDown(KEY_LEFT_SUPER) || platIsKeyDown(KEY_RIGHT_SUPER);
    bool shift = platIsKeyDown(KEY_LEFT_SHIFT) || platIsKeyDown(KEY_RIGHT_SHIFT);
    if (command) action.flags |= TEXT_ACTION_WORD;
    if (shift) action.flags |= TEXT_ACTION_SELECT;
    // Only keys that produce characters keep their codepoint. Navigation and editing keys type
    // nothing.
    action.codepoint = _guiKeyProducesCharacter(key) ? codepoint : 0;

    switch (key) {
    case KEY_LEFT:
        action.flags |= TEXT_ACTION_MOVE;
        action.delta = -1;
        break;
    case KEY_RIGHT:
        action.flags |= TEXT_ACTION_MOVE;
        action.delta = 1;
        break;
    // In a single-line field, Up and Down act as Home and End.
    case KEY_UP:
        if (multiLine) {
            action.flags |= TEXT_ACTION_VERTICAL;
            action.delta = -1;
        } else {
            action.delta = INT64_MIN;
        }
        break;
    case KEY_DOWN:
        if (multiLine) {
            action.flags |= TEXT_ACTION_VERTICAL;
            action.delta = 1;
        } else {
            action.delta = INT64_MAX;
        }
        break;
    case KEY_HOME:
        action.delta = INT64_MIN;
        break;
    case KEY_END:
        action.delta = INT64_MAX;
        break;
    // Backspace and Delete carry the same flags and differ only in the sign of `delta`.
    case KEY_BACKSPACE:
        action.flags |= TEXT_ACTION_DELETE | TEXT_ACTION_DELETE_CHAR;
        action.delta = -1;
        break;
    case KEY_DELETE:
        action.flags |= TEXT_ACTION_DELETE | TEXT_ACTION_DELETE_CHAR;
        action.delta = 1;
        break;
    case KEY_C:
        if (command) action.flags |= TEXT_ACTION_COPY;
        break;
    // Cut is copy plus delete of the selection.
    case KEY_X:
        if (command) action.flags |= TEXT_ACTION_COPY | TEXT_ACTION_DELETE;
        break;
    case KEY_V:
        if (command) action.flags |= TEXT_ACTION_PASTE;
        break;
    // Shift+Enter in a multi-line field inserts a newline. Otherwise Enter leaves the field and
    // submits it. Tab follows the same rule with a tab character and only leaves.
    case KEY_ENTER:
        if (multiLine && shift)
            action.codepoint = '\n';
        else
            action.flags |= TEXT_ACTION_LEAVE | TEXT_ACTION_ENTER;
        break;
    case KEY_TAB:
        if (multiLine && shift)
            action.codepoint = '\t';
        else
            action.flags |= TEXT_ACTION_LEAVE;
        break;
    default:
        break;
    }
    // A clipboard shortcut is never also typed, whatever character the platform paired with it.
    if (action.flags & (TEXT_ACTION_COPY | TEXT_ACTION_PASTE)) action.codepoint = 0;
    return action;
}

// Steps go over whole clusters (a letter with its marks), each adding its characters to the column.
u32 _guiSingleLineGoalCursorColumnFromAction(TextAction action, UINode *node, u32 cursorByte) {
    // Works out the goal column from the cursor's byte by stepping over clusters, adding each
    // cluster's character count to `change`. In word mode a step counts only at a word-break
    // codepoint. Example: in "ab cd" from byte 0, Ctrl+Right passes a, b and the space, which is
    // the first counted step, so the column grows by 3.
    String text = node->edit->text;
    bool byWord = action.flags & TEXT_ACTION_WORD;
    // A cursor byte past the end is treated as the end.
    u32 p = cursorByte < text.length ? cursorByte : text.length;
    i64 steps = 0, change = 0;
    if (action.delta > 0) {
        while (p < text.length && steps != action.delta) {
            Codepoint cp = codepointFromBytesBounded(text.data, p, text.length);
            u32 end = stringClusterEnd(text, p);
            if (!byWord || codepointIsWordBreak(cp)) steps++;
            change += stringCountCodepoints(text, p, end);
            p = end;
        }
    } else if (action.delta < 0) {
        while (p > 0 && steps != action.delta) {
            u32 start = stringClusterStart(text, p);
            Codepoint cp = codepointFromBytesBounded(text.data, start, text.length);
            if (!byWord || codepointIsWordBreak(cp)) steps--;
            change -= stringCountCodepoints(text, start, p);
            p = start;
        }
    }
    // The result is relative to the current column and clamped to 0 through UINT32_MAX; the caller
    // then clamps it to the line length.
    i64 column = (i64)node->edit->cursor.column + change;
    if (column < 0) column = 0;
    return column > UINT32_MAX ? UINT32_MAX : (u32)column;
}

// Moves a position forward to the next cluster edge, so the cursor never sits between a letter and
// its marks. The position is rebuilt only when the offset actually moved.
TextPos _guiTextPosAtClusterEdge(String s, TextPos pos) {
    u32 offset = byteOffsetFromCursorPos(pos, &s);
    u32 edge = stringClusterEdgeAtOrAfter(s, offset);
    return edge == offset ? pos : _editPosFromOffset(s, edge);
}

// Removes the selection; cursor and anchor go to its start.
static void _editRemoveSelection(TextEdit *edit) {
    // Orders the two ends so the deletion runs from the earlier position to the later one.
    TextPos lo = edit->cursor, hi = edit->anchor;
    if (_editPosLess(hi, lo)) {
        lo = edit->anchor;
        hi = edit->cursor;
    }
    u32 from = byteOffsetFromCursorPos(lo, &edit->text);
    u32 to = byteOffsetFromCursorPos(hi, &edit->text);
    stringDeleteCodepointsBetweenByteOffsetsInclusive(&edit->text, from, to);
    edit->cursor = edit->anchor = lo;
}

// True only for data inside the used part of the frame arena. A missing arena base gives false.
static bool _editInFrameArena(const u8 *data) {
    const Arena *frame = &_gui_state.frameArena;
    return frame->base && data >= frame->base && data < frame->base + frame->position;
}

// Pastes at the cursor. A text that lives in the frame arena may grow there, since it dies with the
// frame anyway; any other text belongs to the application, so a paste that does not fit its buffer
// is cut to the room left, and the buffer never changes hands.
static bool _editPaste(TextEdit *edit) {
    const char *clip = platGetClipboardText();
    // A null or empty clipboard pastes nothing and reports no change.
    if (!clip || !clip[0]) return false;
    u32 n = (u32)strnlen(clip, UINT32_MAX / 2);

    // Invalid UTF-8 from the system would break every walk over the text: replace it.
    u8 *clean = (u8 *)arenaAlloc(&_gui_state.frameArena, n);
    for (u32 i = 0; i < n;) {
        u32 len = _editValidSequence((const u8 *)clip + i, n - i);
        if (len == 0) {
            clean[i++] = '?';
        } else {
            memcpy(clean + i, clip + i, len);
            i += len;
        }
    }

    String *text = &edit->text;
    // Leaves one byte for the terminator. Example: capacity 16 with length 10 gives room for 5
    // bytes.
    u32 room = text->capacity > text->length ? text->capacity - text->length - 1 : 0;
    if (n > room) {
        if (_editInFrameArena(text->data)) {
            // The bigger buffer is also taken from the frame arena, sized for the old text, the
            // paste and a terminator.
            String grown = stringAlloc(&_gui_state.frameArena, text->length + n + 1);
            if (text->length) memcpy(grown.data, text->data, text->length);
            grown.length = text->length;
            *text = grown;
        } else {
            u32 fits = room;
            // Backs off until the byte at the cut starts a character, so the kept part never ends
            // in the middle of one. `fits` stays below `n`, so `clean[fits]` is in range.
            while (fits > 0 && utf8CharacterClassifyUnsafe(clean[fits]) == 0)
                fits--;
            printf("paste cut to fit the text field: %u of %u bytes\n", fits, n);
            n = fits;
        }
    }
    bool inserted = false;
    if (n > 0) {
        u32 at = byteOffsetFromCursorPos(edit->cursor, text);
        // Shifts the text after the cursor right by `n` to open a gap, then fills the gap. The
        // cursor and anchor both land just after the pasted bytes.
        memmove(text->data + at + n, text->data + at, text->length - at);
        memcpy(text->data + at, clean, n);
        text->length += n;
        edit->cursor = edit->anchor = _editPosFromOffset(*text, at + n);
        inserted = true;
    }
    return inserted;
}

static void _editCopySelection(TextEdit *edit) {
    // Copies the bytes between cursor and anchor in either order. A terminated copy is handed to
    // the clipboard.
    u32 a = byteOffsetFromCursorPos(edit->cursor, &edit->text);
    u32 b = byteOffsetFromCursorPos(edit->anchor, &edit->text);
    u32 from = a < b ? a : b, to = a < b ? b : a;
    platSetClipboardText(_guiTerminatedCopy(String{to - from, to - from, edit->text.data + from}));
}

// Runs the focused field's editing for this frame. It reads key events from the shared list at
// `keyEventCursor`, so events used here are gone for later readers. For each pressed or repeated
// event, it works out the goal line and column, moves the cursor, then copies, deletes, pastes or
// types, and finally handles leaving. It stops at the end of the events, or once the field is no
// longer active.
void _guiTextFieldEditStep(UINode *node, UIInteraction *result) {
    GuiState *g = &_gui_state;
    TextEdit *edit = node->edit;
    if (!edit || !edit->active || !edit->text.data) return;
    f32 lineH = node->textStyle.fontSize + (f32)g->textLineSpacing;
    // A field counts as multi-line when it is at least two lines high. Example: font size 20 with
    // line spacing 2 gives lines of 22, so the height must be 44 or more.
    bool multiLine = node->rect.height >= 2 * lineH;
    bool changed = false;

    // The application may have changed the text since the cursor was placed.
    edit->cursor = _guiTextClampPos(edit->text, edit->cursor);
    edit->anchor = _guiTextClampPos(edit->text, edit->anchor);

    while (g->keyEventCursor < GUI_MAX_KEY_EVENTS && edit->active) {
        KeyEvent event = g->keyEvents[g->keyEventCursor];
        // Key 0 marks the end of this frame's events.
        if (event.key == 0) break;
        // The cursor advances before the filter below, so released events are consumed as well.
        g->keyEventCursor++;
        if (!event.pressedOrRepeated) continue;
        // Escape ends the editing and keeps the text; it closes the program only with no field focused.
        if (event.key == KEY_ESCAPE) {
            edit->active = 0;
            g->escapeTaken = 1;
            // The break leaves any later events for other readers.
            result->cancelled = 1;
            break;
        }

        TextAction action = guiTextActionFromKeypress(event.key, event.codepoint, multiLine);
        String *text = &edit->text;
        u32 last = stringCountLines(*text) - 1;
        u32 b = byteOffsetFromCursorPos(edit->cursor, text);
        u32 nl = edit->cursor.line, nc = edit->cursor.column;
        // Whether a selection existed before this event's move. Deletion depends on it.
        bool hadSelection = !textPosEq(edit->cursor, edit->anchor);
        // Delete never moves the cursor; it removes what follows it.
        bool isDeleteKey = (action.flags & TEXT_ACTION_DELETE_CHAR) && action.delta > 0;

        // Vertical moves clamp the line to 0 through the last line. Up on the first line goes to
        // column 0, Down on the last line goes to the line's end. The column is then cut to the
        // target line's length and snapped to a cluster edge.
        if (multiLine && (action.flags & TEXT_ACTION_VERTICAL)) {
            if (action.delta < 0) {
                if (nl == 0)
                    nc = 0;
                else
                    nl -= (u32)(-action.delta < (i64)nl ? -action.delta : (i64)nl);
            } else if (action.delta > 0) {
                if (nl == last)
                    nc = _guiTextLineChars(*text, last);
                else
                    nl += (u32)(action.delta < (i64)(last - nl) ? action.delta : (i64)(last - nl));
            }
            u32 chars = _guiTextLineChars(*text, nl);
            if (nc > chars) nc = chars;
            nc = _guiTextPosAtClusterEdge(*text, TextPos{nl, nc}).column;
        } else if (multiLine) {
            // Right on a newline moves to the start of the next line. Left at column 0 moves to
            // the end of the previous line. Any other horizontal step goes through the
            // column-stepping function.
            if (b < text->length && text->data[b] == '\n' && action.delta > 0) {
                nl += 1;
                nc = 0;
            } else if (edit->cursor.column == 0 && action.delta < 0) {
                if (nl > 0) {
                    nl -= 1;
                    nc = _guiTextLineChars(*text, nl);
                }
            } else {
                nc = _guiSingleLineGoalCursorColumnFromAction(action, node, b);
            }
        } else {
            nc = _guiSingleLineGoalCursorColumnFromAction(action, node, b);
        }

        // The cursor moves for any step, except for Delete, and except for Backspace with a
        // selection, which removes the selection as it stands. A Backspace without a selection
        // first moves back, and the bytes from the new position `c` to the old one `b` are then
        // removed.
        if (action.delta != 0 && !(hadSelection && (action.flags & TEXT_ACTION_DELETE_CHAR)) &&
            !isDeleteKey) {
            // Clamps to the last line and to the length of the chosen line.
            edit->cursor.line = nl < last ? nl : last;
            u32 chars = _guiTextLineChars(*text, edit->cursor.line);
            edit->cursor.column = nc < chars ? nc : chars;
            // Without Shift the anchor follows, so no selection remains.
            if (!(action.flags & TEXT_ACTION_SELECT)) edit->anchor = edit->cursor;
        }

        bool selection = !textPosEq(edit->cursor, edit->anchor);
        u32 c = byteOffsetFromCursorPos(edit->cursor, text);

        // Copy and cut take only a selection. With none, nothing reaches the clipboard.
        if ((action.flags & TEXT_ACTION_COPY) && selection) _editCopySelection(edit);

        if (action.flags & TEXT_ACTION_DELETE) {
            if (selection) {
                _editRemoveSelection(edit);
                changed = true;
            } else if ((action.flags & TEXT_ACTION_DELETE_CHAR) && action.delta < 0) {
                // Backspace removes what the cursor stepped back over; nothing at the start.
                if (c < b && stringDeleteCodepointsBetweenByteOffsetsInclusive(text, c, b)) changed = true;
                // The anchor is collapsed even when nothing was deleted at the start of the text.
                edit->anchor = edit->cursor;
            } else if (c < text->length && stringDeleteCodepointsBetweenByteOffsetsInclusive(
                                               text, c, stringClusterEnd(*text, c))) {
                // Delete without a selection removes the whole cluster after the cursor.
                changed = true;
            }
        } else if (action.flags & TEXT_ACTION_PASTE) {
            if (selection) {
                // A paste first replaces the selection.
                _editRemoveSelection(edit);
                changed = true;
            }
            if (_editPaste(edit)) changed = true;
        } else if (action.codepoint != 0) {
            // A codepoint that cannot be encoded types nothing. It also keeps an existing
            // selection.
            Codepoint cp = _guiCodepointFromUnicode(action.codepoint);
            if (cp.byteCount > 0) {
                if (selection) {
                    _editRemoveSelection(edit);
                    changed = true;
                }
                u32 at = byteOffsetFromCursorPos(edit->cursor, text);
                // A failed insert leaves the cursor where it was. On success the column grows by
                // one, since columns count characters, and a newline starts the next line.
                if (stringInsertCodepointAtByte(text, cp, at, true)) {
                    changed = true;
                    if (action.codepoint == '\n')
                        edit->cursor = TextPos{edit->cursor.line + 1, 0};
                    else
                        edit->cursor.column += 1;
                    edit->anchor = edit->cursor;
                }
            }
        }

        // Tab and Enter both leave the field. Enter also marks it submitted. Both stop further
        // events because the field is no longer active.
        if (action.flags & TEXT_ACTION_LEAVE) {
            edit->active = 0;
            result->accepted = 1;
        }
        if (action.flags & TEXT_ACTION_ENTER) {
            edit->active = 0;
            result->submitted = 1;
        }
    }

    // Deletions leave stale bytes behind the text: keep it terminated for its readers.
    if (changed && edit->text.length < edit->text.capacity) edit->text.data[edit->text.length] = 0;
    if (changed) result->edited = 1;

    // Holding the left button outside the field ends editing without marking it accepted.
    if (!CheckCollisionPointRec(g->mouse, node->rect) && guiIsMouseLeftDown()) edit->active = 0;

    // Wrapping is redone only after a change, and only for nodes that wrap their text.
    if (changed && (node->flags & UI_NODE_WRAP_TEXT)) {
        node->wrapped = _guiWrapString(edit->text, &node->textStyle, _guiNodeMaxX(node), node->rect.x);
    }
}

UIInteraction guiEditTextIEx(UINode *parent, UIid id, TextEdit *edit, TextStyle style, Vector2 position,
                             u32 extraFlags) {
    // Example: a parent 400 wide with the field at x 20 gives a width of 400 − 20 − 24 + 16 = 372.
    f32 parentWidth = parent ? parent->rect.width : (f32)platGetScreenWidth();
    return guiEditTextSized(parent, id, edit, style, position, parentWidth - position.x - 24 + 16,
                            extraFlags);
}

UIInteraction guiEditTextSized(UINode *parent, UIid id, TextEdit *edit, TextStyle style, Vector2 position,
                               f32 width, u32 extraFlags) {
    UINodeSpec spec = {};
    spec.parent = parent;
    spec.padding = UIPadding{4, 4, 8, 8};
    // The node adds its padding to the text's width.
    spec.rect = Rectangle{position.x, position.y, width - spec.padding.left - spec.padding.right,
                          style.fontSize + (f32)_gui_state.textLineSpacing};
    spec.textStyle = style;
    spec.edit = edit;
    u32 flags = extraFlags | UI_NODE_RELATIVE | UI_NODE_DRAW_BORDER | UI_NODE_DRAW_TEXT | UI_NODE_EDITABLE |
                UI_NODE_CLICKABLE;
    UINode *node = guiNodeMake(&id, flags, &spec);
    return guiInteractionFromNode(node);
}

UIInteraction guiEditTextI(UINode *parent, UIid id, TextEdit *edit, TextStyle style, Vector2 position) {
    return guiEditTextIEx(parent, id, edit, style, position, 0);
}

UIInteraction guiEditText(UINode *parent, const char *label, TextEdit *edit, TextStyle style,
                          Vector2 position) {
    // The label alone forms the id, with a zero `Xyz` and index 0, so two fields with the same
    // label share an id.
    return guiEditTextI(parent, UIid{label, Xyz{0, 0, 0}, 0}, edit, style, position);
}

UIInteraction guiEditMultiLineText(UINode *parent, UIid id, StringChunkPool *pool, StringChunkList *list,
                                   TextEdit *edit, u32 maxLines, TextStyle style, Vector2 position) {
    // A chunked text is edited as one flat string for the frame, with room for every character a
    // frame's key events can type: a fast typist's keys must not outrun the room.
    if (list)
        edit->text =
            stringChunkToStringWithPadding(&_gui_state.frameArena, *list, GUI_MAX_KEY_EVENTS * 4 + 1);

    f32 parentWidth = parent ? parent->rect.width : (f32)platGetScreenWidth();
    UINodeSpec spec = {};
    spec.maxLines = maxLines;
    spec.parent = parent;
    // The width is the parent's width minus the x offset on both sides and 17 more. The height
    // starts at 0.
    spec.rect = Rectangle{position.x, position.y, parentWidth - 2 * position.x - 17, 0};
    spec.textStyle = style;
    spec.edit = edit;
    spec.padding = UIPadding{4, 4, 8, 8};
    u32 flags = UI_NODE_RELATIVE | UI_NODE_DRAW_BORDER | UI_NODE_DRAW_TEXT | UI_NODE_WRAP_TEXT |
                UI_NODE_EDITABLE | UI_NODE_RESIZABLE | UI_NODE_CLICKABLE;
    UINode *node = guiNodeMake(&id, flags, &spec);
    // The border is set after the node is made, which overrides whatever `guiNodeMake` set.
    node->borderThickness = 1;

    // The interaction is taken before the text is written back to the chunk list.
    UIInteraction interaction = guiInteractionFromNode(node);

    // The flat copy lives in the frame arena, so the list's chunks are rebuilt from it each frame
    // to keep the text for later frames. `edit->text` still points into the frame arena
    // afterwards.
    if (list) {
        releaseStringChunkList(pool, list);
        *list = allocStringChunkList(pool, edit->text);
    }
    return interaction;
}

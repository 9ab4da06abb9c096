// Text editing through whole frames: moves, word moves, selection, clipboard, deletion, typing,
// multi-line navigation, leaving with Tab or Enter, focus loss, key repeat, pastes that do not fit,
// and chunk-backed multi-line fields.
#include "gui_fixture.h"

#include <string>

namespace {

// Modifier bits for Step::mods, combined with | as in CTRL | SHIFT.
constexpr u32 SHIFT = 1;
constexpr u32 CTRL = 2;

// One key press in its own frame, with modifiers held during it.
struct Step {
    // Key code that press() sends for this step.
    i32 key;
    // Character the key types, or 0 for keys that type nothing.
    i32 codepoint;
    // SHIFT and CTRL bits, held only during this step's frame.
    u32 mods;
};

// A step that presses a key without typing a character, for moves, deletions, Tab and Enter.
Step key(i32 k, u32 mods = 0) {
    return Step{k, 0, mods};
}

// A printable key with the character it types.
Step ch(char c, u32 mods = 0) {
    // Lower-case letters use the upper-case key code, matching raylib's KEY_A == 'A'. Any other
    // character is its own key code, so ' ' and ',' give the space and comma keys.
    i32 k = (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
    return Step{k, c, mods};
}

// Copies exactly length bytes, so the check does not depend on the terminator after the text.
std::string asStd(String s) {
    return std::string((const char *)s.data, s.length);
}

} // namespace

static bool posEq(TextPos a, TextPos b) {
    return a.line == b.line && a.column == b.column;
}

// One table row: the starting text, cursor and anchor, the keys pressed, and the text, cursor and
// anchor expected afterwards.
struct EditCase {
    const char *name;
    const char *text;
    TextPos cursor;
    TextPos anchor;
    std::vector<Step> steps;
    const char *expected;
    TextPos expectedCursor;
    TextPos expectedAnchor;
};

// Fixture that draws one text field per frame inside an absolute panel. By default the field edits
// the application buffer `buffer` through `edit`, and `last` keeps the interaction from the latest
// frame.
class TextFieldTest : public GuiTest {
  protected:
    char buffer[128]{};
    TextEdit edit{};
    UIInteraction last{};
    bool multiLine = false;
    // Width of the panel that holds the field, which sets how much room a wrapped multi-line field
    // has.
    f32 parentWidth = 400;

    void SetUp() override {
        GuiTest::SetUp();
        frame(); // a press is never fresh on frame 0
    }

    // The memset clears leftovers from the previous case, so the byte after the new text is a
    // zero. A capacity below sizeof(buffer) makes the field treat the buffer as smaller, which the
    // tests use to make text or pastes not fit. The field starts focused with cursor and anchor at
    // {0, 0}.
    void setText(const char *text, u32 capacity = sizeof(buffer)) {
        memset(buffer, 0, sizeof(buffer));
        strcpy(buffer, text);
        edit = TextEdit{};
        edit.text = String{(u32)strlen(text), capacity, (u8 *)buffer};
        edit.active = 1;
    }

    // Rebuilds the same panel, with id "panel" and the size given by parentWidth, on every frame
    // it is called.
    UINode *parent() {
        UIid pid = id("panel");
        UINodeSpec spec{};
        spec.rect = Rectangle{0, 0, parentWidth, 400};
        return guiNodeMake(&pid, UI_NODE_ABSOLUTE, &spec);
    }

    // With multiLine set, the multi-line field is used with null chunk arguments, so it edits
    // edit.text like the one-line field does.
    UIInteraction field() {
        if (multiLine)
            return guiEditMultiLineText(parent(), id("notes"), nullptr, nullptr, &edit, 8, style, {0, 0});
        return guiEditText(parent(), "field", &edit, style, Vector2{0, 0});
    }

    void run() {
        frame([&] { last = field(); });
    }

    // Modifiers go down before the key so they count as held during its frame. The releases are
    // queued after the frame and take effect on the next one.
    void press(Step s) {
        if (s.mods & SHIFT) scriptPressKey(KEY_LEFT_SHIFT, 0);
        if (s.mods & CTRL) scriptPressKey(KEY_LEFT_CONTROL, 0);
        scriptPressKey(s.key, s.codepoint);
        run();
        scriptReleaseKey(s.key);
        if (s.mods & SHIFT) scriptReleaseKey(KEY_LEFT_SHIFT);
        if (s.mods & CTRL) scriptReleaseKey(KEY_LEFT_CONTROL);
    }

    void steps(const std::vector<Step> &list) {
        for (const Step &s : list)
            press(s);
        run(); // the last releases
    }

    // Starts from the case's text, cursor and anchor, presses its keys and checks where it ends.
    void runCase(const EditCase &c) {
        // setText resets cursor and anchor, so the case's own positions must be set after it.
        setText(c.text);
        edit.cursor = c.cursor;
        edit.anchor = c.anchor;
        steps(c.steps);
        EXPECT_EQ(asStd(edit.text), c.expected);
        // The streamed line,column is printed only when the position does not match.
        EXPECT_TRUE(posEq(edit.cursor, c.expectedCursor)) << edit.cursor.line << "," << edit.cursor.column;
        EXPECT_TRUE(posEq(edit.anchor, c.expectedAnchor)) << edit.anchor.line << "," << edit.anchor.column;
    }
};

// ---------------------------------------------------------------------------------------------
// One-line fields.

TEST_F(TextFieldTest, OneLineEditing) {
    // clang-format off
    const EditCase cases[] = {
        {"type, move left, type", "", {0, 0}, {0, 0}, {ch('a'), ch('b'), key(KEY_LEFT), ch('x')}, "axb", {0, 2}, {0, 2}},
        {"shift+left twice then type replaces", "hello", {0, 5}, {0, 5}, {key(KEY_LEFT, SHIFT), key(KEY_LEFT, SHIFT), ch('p')}, "help", {0, 4}, {0, 4}},
        {"ctrl+left stops before the space", "hello world", {0, 11}, {0, 11}, {key(KEY_LEFT, CTRL)}, "hello world", {0, 5}, {0, 5}},
        {"ctrl+right passes the space", "hello world", {0, 5}, {0, 5}, {key(KEY_RIGHT, CTRL)}, "hello world", {0, 6}, {0, 6}},
        {"ctrl+right over a word", "ab cd, ef", {0, 3}, {0, 3}, {key(KEY_RIGHT, CTRL)}, "ab cd, ef", {0, 6}, {0, 6}},
        {"ctrl+shift+left selects a word", "hello world", {0, 11}, {0, 11}, {key(KEY_LEFT, CTRL | SHIFT)}, "hello world", {0, 5}, {0, 11}},
        {"right at the end stays", "ab", {0, 2}, {0, 2}, {key(KEY_RIGHT)}, "ab", {0, 2}, {0, 2}},
        {"left with a selection moves from the cursor", "abcdef", {0, 4}, {0, 1}, {key(KEY_LEFT)}, "abcdef", {0, 3}, {0, 3}},
        {"home", "abc", {0, 2}, {0, 2}, {key(KEY_HOME)}, "abc", {0, 0}, {0, 0}},
        {"end", "abc", {0, 1}, {0, 1}, {key(KEY_END)}, "abc", {0, 3}, {0, 3}},
        {"up goes to the start", "abc", {0, 2}, {0, 2}, {key(KEY_UP)}, "abc", {0, 0}, {0, 0}},
        {"down goes to the end", "abc", {0, 1}, {0, 1}, {key(KEY_DOWN)}, "abc", {0, 3}, {0, 3}},
        {"shift+home selects to the start", "abc", {0, 2}, {0, 2}, {key(KEY_HOME, SHIFT)}, "abc", {0, 0}, {0, 2}},
        {"backspace at the start", "abc", {0, 0}, {0, 0}, {key(KEY_BACKSPACE)}, "abc", {0, 0}, {0, 0}},
        {"delete at the end", "abc", {0, 3}, {0, 3}, {key(KEY_DELETE)}, "abc", {0, 3}, {0, 3}},
        {"delete keeps the cursor", "abc", {0, 1}, {0, 1}, {key(KEY_DELETE)}, "ac", {0, 1}, {0, 1}},
        {"backspace", "abc", {0, 2}, {0, 2}, {key(KEY_BACKSPACE)}, "ac", {0, 1}, {0, 1}},
        {"backspace removes a selection", "abcdef", {0, 4}, {0, 1}, {key(KEY_BACKSPACE)}, "aef", {0, 1}, {0, 1}},
        {"delete removes a backward selection", "abcdef", {0, 1}, {0, 4}, {key(KEY_DELETE)}, "aef", {0, 1}, {0, 1}},
        {"letters c, x and v without a modifier are typed", "", {0, 0}, {0, 0}, {ch('c'), ch('x'), ch('v')}, "cxv", {0, 3}, {0, 3}},
        {"a two-byte character is one column", "", {0, 0}, {0, 0}, {Step{KEY_E, 0xE9, 0}, ch('x'), key(KEY_LEFT), key(KEY_LEFT), key(KEY_DELETE)}, "x", {0, 0}, {0, 0}},
        {"backspace removes a whole two-byte character", "a\xc3\xa9" "b", {0, 2}, {0, 2}, {key(KEY_BACKSPACE)}, "ab", {0, 1}, {0, 1}},
        {"a cursor past the text is brought back first", "abc", {3, 9}, {3, 9}, {ch('d')}, "abcd", {0, 4}, {0, 4}},
    };
    // clang-format on
    for (const EditCase &c : cases) {
        // SCOPED_TRACE adds the case name to any failure inside this iteration.
        SCOPED_TRACE(c.name);
        runCase(c);
        // Every edit must leave a zero byte right after the text in the application's buffer.
        EXPECT_EQ(edit.text.data[edit.text.length], 0) << "kept zero-terminated";
        EXPECT_TRUE(edit.active);
    }
}

// A letter with its combining marks, an emoji with its variation selector and characters tied by a
// zero-width joiner are one step for the cursor and one deletion.
TEST_F(TextFieldTest, MovesAndDeletionsNeverSplitACluster) {
    // clang-format off
    const EditCase cases[] = {
        {"backspace removes a letter with its mark", "e\xcc\x81", {0, 2}, {0, 2}, {key(KEY_BACKSPACE)}, "", {0, 0}, {0, 0}},
        {"left steps over a decomposed e with diaeresis", "Zoe\xcc\x88", {0, 4}, {0, 4}, {key(KEY_LEFT)}, "Zoe\xcc\x88", {0, 2}, {0, 2}},
        {"right steps over it", "Zoe\xcc\x88", {0, 2}, {0, 2}, {key(KEY_RIGHT)}, "Zoe\xcc\x88", {0, 4}, {0, 4}},
        {"right over a letter with two marks", "e\xcc\x81\xcc\xa3x", {0, 0}, {0, 0}, {key(KEY_RIGHT)}, "e\xcc\x81\xcc\xa3x", {0, 3}, {0, 3}},
        {"delete before a marked letter removes it whole", "e\xcc\x81x", {0, 0}, {0, 0}, {key(KEY_DELETE)}, "x", {0, 0}, {0, 0}},
        {"cut without a selection removes the marked letter whole", "e\xcc\x81x", {0, 0}, {0, 0}, {Step{KEY_X, 'x', CTRL}}, "x", {0, 0}, {0, 0}},
        {"shift+left selects the marked letter, typing replaces it", "ae\xcc\x81", {0, 3}, {0, 3}, {key(KEY_LEFT, SHIFT), ch('b')}, "ab", {0, 2}, {0, 2}},
        {"shift+right selects the marked letter", "e\xcc\x81x", {0, 0}, {0, 0}, {key(KEY_RIGHT, SHIFT)}, "e\xcc\x81x", {0, 2}, {0, 0}},
        {"backspace removes a joined emoji sequence", "a\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9", {0, 4}, {0, 4}, {key(KEY_BACKSPACE)}, "a", {0, 1}, {0, 1}},
        {"left over a joined emoji sequence", "a\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9", {0, 4}, {0, 4}, {key(KEY_LEFT)}, "a\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9", {0, 1}, {0, 1}},
        {"right over an emoji with its variation selector", "\xe2\x9d\xa4\xef\xb8\x8f" "b", {0, 0}, {0, 0}, {key(KEY_RIGHT)}, "\xe2\x9d\xa4\xef\xb8\x8f" "b", {0, 2}, {0, 2}},
        {"backspace over a four-byte character", "x\xf0\x9f\x90\x89", {0, 2}, {0, 2}, {key(KEY_BACKSPACE)}, "x", {0, 1}, {0, 1}},
        {"delete of a three-byte character", "\xe6\xbc\xa2\xe5\xad\x97", {0, 0}, {0, 0}, {key(KEY_DELETE)}, "\xe5\xad\x97", {0, 0}, {0, 0}},
        {"ctrl+left over marked letters stops before the space", "ab e\xcc\x81" "e\xcc\x81", {0, 7}, {0, 7}, {key(KEY_LEFT, CTRL)}, "ab e\xcc\x81" "e\xcc\x81", {0, 2}, {0, 2}},
        {"a cursor left inside a cluster steps out of it", "e\xcc\x81x", {0, 1}, {0, 1}, {key(KEY_RIGHT)}, "e\xcc\x81x", {0, 2}, {0, 2}},
    };
    // clang-format on
    for (const EditCase &c : cases) {
        // Columns in these cases count code points. A marked e is two columns, so a cluster move
        // jumps 2 or more columns at once.
        SCOPED_TRACE(c.name);
        runCase(c);
    }
}

// Each name is typed one code point per step and then backspaced one step at a time, checking that
// the bytes stay intact both ways.
TEST_F(TextFieldTest, TypedNamesAreStoredByteForByteAndBackspacedWhole) {
    const char *names[] = {"Zo\xc3\xab", "\xc3\x9e\xc3\xb3rr", "\xc3\x86rindor",
                           // Split so that the "e" is not read as a hex digit.
                           ("Stra\xc3\x9f"
                            "e"),
                           "\xd0\xae\xd0\xb2\xd0\xb5\xd0\xbb\xd0\xb8\xd1\x80", "\xe6\xbc\xa2\xe5\xad\x97",
                           "\xf0\x9f\x90\x89"};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        setText("");
        String bytes = stringFromCString(name);
        std::vector<Step> typing;
        // Walks the name's UTF-8, giving each code point its own step and moving ahead by that
        // character's byte count. The steps alternate between two key codes, so two steps in a row
        // never use the same key.
        for (u32 p = 0; p < bytes.length;) {
            Codepoint cp = codepointFromBytes(bytes.data, p);
            typing.push_back(Step{typing.size() % 2 ? KEY_B : KEY_A, (i32)codepointToUnicode(cp), 0});
            p += cp.byteCount;
        }
        steps(typing);
        EXPECT_EQ(asStd(edit.text), name);
        // Columns count characters, not bytes. "Zoë" is 4 bytes and ends at column 3.
        EXPECT_EQ(edit.cursor.column, (u32)typing.size());
        // Each Backspace leaves a whole prefix of the name.
        for (size_t i = typing.size(); i > 0; i--) {
            steps({key(KEY_BACKSPACE)});
            std::string left = asStd(edit.text);
            EXPECT_EQ(std::string(name).substr(0, left.size()), left);
            // The byte where the remaining prefix ends must not be a continuation byte (10xxxxxx).
            // If it were, Backspace would have stopped inside a character.
            EXPECT_NE((u8)name[left.size()] & 0xC0, 0x80) << "cut inside a character";
        }
        EXPECT_EQ(edit.text.length, 0u);
    }
}

// A capacity of 4 holds three bytes and the terminator, so the one-byte 'x' and the two-byte é are
// both refused, and the cursor does not move.
TEST_F(TextFieldTest, TypingIntoAFullFieldInsertsNothing) {
    setText("abc", 4); // three bytes and the terminator
    edit.cursor = edit.anchor = TextPos{0, 1};
    steps({ch('x'), Step{KEY_E, 0xE9, 0}});
    EXPECT_EQ(asStd(edit.text), "abc");
    EXPECT_TRUE(posEq(edit.cursor, TextPos{0, 1}));
    EXPECT_EQ(buffer[3], 0);
}

// ---------------------------------------------------------------------------------------------
// Clipboard.

TEST_F(TextFieldTest, CopyCutAndPaste) {
    // clang-format off
    struct Case {
        const char *name;
        const char *text;
        TextPos cursor, anchor;
        // Clipboard text set before the step, and the clipboard expected after it. When a case
        // leaves the clipboard alone, the two are equal.
        const char *clipboardBefore;
        Step step;
        const char *expected;
        TextPos expectedCursor;
        const char *clipboardAfter;
        // Whether the anchor still differs from the cursor after the step. Only copy keeps a
        // selection.
        bool selectionKept;
    } cases[] = {
        {"copy a selection", "abcdef", {0, 4}, {0, 1}, "old", Step{KEY_C, 'c', CTRL}, "abcdef", {0, 4}, "bcd", true},
        {"copy nothing leaves the clipboard", "abcdef", {0, 4}, {0, 4}, "old", Step{KEY_C, 'c', CTRL}, "abcdef", {0, 4}, "old", false},
        {"cut a selection", "abcdef", {0, 1}, {0, 4}, "old", Step{KEY_X, 'x', CTRL}, "aef", {0, 1}, "bcd", false},
        {"cut nothing removes the next character only", "abc", {0, 1}, {0, 1}, "old", Step{KEY_X, 'x', CTRL}, "ac", {0, 1}, "old", false},
        {"paste at the cursor", "abef", {0, 2}, {0, 2}, "cd", Step{KEY_V, 'v', CTRL}, "abcdef", {0, 4}, "cd", false},
        {"paste replaces a selection", "aXXd", {0, 3}, {0, 1}, "bc", Step{KEY_V, 'v', CTRL}, "abcd", {0, 3}, "bc", false},
        {"paste of an empty clipboard still removes the selection", "aXXd", {0, 3}, {0, 1}, "", Step{KEY_V, 'v', CTRL}, "ad", {0, 1}, "", false},
        {"invalid UTF-8 from the clipboard is replaced", "", {0, 0}, {0, 0}, "a\xff" "b\xc3", Step{KEY_V, 'v', CTRL}, "a?b?", {0, 4}, "a\xff" "b\xc3", false},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        setText(c.text);
        edit.cursor = c.cursor;
        edit.anchor = c.anchor;
        scriptSetClipboard(c.clipboardBefore);
        steps({c.step});
        EXPECT_EQ(asStd(edit.text), c.expected);
        EXPECT_TRUE(posEq(edit.cursor, c.expectedCursor)) << edit.cursor.line << "," << edit.cursor.column;
        // The selection is judged by comparing anchor and cursor, not by their exact places.
        EXPECT_EQ(!posEq(edit.anchor, edit.cursor), c.selectionKept);
        EXPECT_EQ(scriptClipboard(), c.clipboardAfter);
    }
}

// A capacity of 8 holds 7 bytes of text: "ab" plus five pasted bytes "01234". The rest of the
// paste is dropped and a "paste cut" line is written to stdout, while the field keeps the
// application's buffer and its capacity.
TEST_F(TextFieldTest, PasteLongerThanTheApplicationsBufferIsCutAndKeepsTheBuffer) {
    setText("ab", 8);
    edit.cursor = edit.anchor = TextPos{0, 2};
    scriptSetClipboard("0123456789");
    // Stdout is captured so the test can look for the log line the cut paste writes.
    testing::internal::CaptureStdout();
    steps({Step{KEY_V, 'v', CTRL}});
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(edit.text.data, (u8 *)buffer) << "the field still uses the application's buffer";
    EXPECT_EQ(edit.text.capacity, 8u);
    EXPECT_EQ(asStd(edit.text), "ab01234");
    EXPECT_EQ(buffer[7], 0);
    EXPECT_TRUE(posEq(edit.cursor, TextPos{0, 7}));
    EXPECT_NE(log.find("paste cut"), std::string::npos);
}

// The two free bytes take 'x', then the next é needs two bytes where only one is left, so the
// paste stops after "x" and the cursor ends at column 3.
TEST_F(TextFieldTest, PasteCutToFitNeverSplitsACharacter) {
    setText("ab", 5); // room for two bytes: the second would be half a character
    edit.cursor = edit.anchor = TextPos{0, 2};
    scriptSetClipboard("x\xc3\xa9\xc3\xa9");
    testing::internal::CaptureStdout();
    steps({Step{KEY_V, 'v', CTRL}});
    // Captured only to keep the cut paste's log out of the test output.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(asStd(edit.text), "abx");
    EXPECT_TRUE(posEq(edit.cursor, TextPos{0, 3}));
}

// ---------------------------------------------------------------------------------------------
// Multi-line fields.

TEST_F(TextFieldTest, MultiLineNavigationAndEditing) {
    // Every case below uses the multi-line field, which still edits the fixture's buffer.
    multiLine = true;
    // clang-format off
    const EditCase cases[] = {
        {"left at a line start goes to the end of the previous line", "ab\ncd", {1, 0}, {1, 0}, {key(KEY_LEFT)}, "ab\ncd", {0, 2}, {0, 2}},
        {"right at a line end goes to the next line", "ab\ncd", {0, 2}, {0, 2}, {key(KEY_RIGHT)}, "ab\ncd", {1, 0}, {1, 0}},
        {"up on the first line goes to column 0", "ab\ncd", {0, 1}, {0, 1}, {key(KEY_UP)}, "ab\ncd", {0, 0}, {0, 0}},
        {"down on the last line goes to its end", "ab\ncd", {1, 1}, {1, 1}, {key(KEY_DOWN)}, "ab\ncd", {1, 2}, {1, 2}},
        {"up keeps the column within the shorter line", "ab\nwxyz", {1, 4}, {1, 4}, {key(KEY_UP)}, "ab\nwxyz", {0, 2}, {0, 2}},
        {"down keeps the column", "abcd\nwxyz", {0, 3}, {0, 3}, {key(KEY_DOWN)}, "abcd\nwxyz", {1, 3}, {1, 3}},
        {"home on the third line", "ab\ncd\nefgh", {2, 2}, {2, 2}, {key(KEY_HOME)}, "ab\ncd\nefgh", {2, 0}, {2, 0}},
        {"end on the third line", "ab\ncd\nefgh", {2, 1}, {2, 1}, {key(KEY_END)}, "ab\ncd\nefgh", {2, 4}, {2, 4}},
        {"end on a middle line stays on it", "ab\ncdef\ngh", {1, 1}, {1, 1}, {key(KEY_END)}, "ab\ncdef\ngh", {1, 4}, {1, 4}},
        {"shift+enter breaks the line", "ab", {0, 1}, {0, 1}, {key(KEY_ENTER, SHIFT)}, "a\nb", {1, 0}, {1, 0}},
        {"shift+tab inserts a tab", "ab", {0, 1}, {0, 1}, {key(KEY_TAB, SHIFT)}, "a\tb", {0, 2}, {0, 2}},
        {"backspace at a line start joins the lines", "ab\ncd", {1, 0}, {1, 0}, {key(KEY_BACKSPACE)}, "abcd", {0, 2}, {0, 2}},
        {"delete at a line end joins the lines", "ab\ncd", {0, 2}, {0, 2}, {key(KEY_DELETE)}, "abcd", {0, 2}, {0, 2}},
        {"shift+down selects into the next line", "abc\ndef", {0, 1}, {0, 1}, {key(KEY_DOWN, SHIFT)}, "abc\ndef", {1, 1}, {0, 1}},
        {"typing over a two-line selection", "abc\ndef", {1, 1}, {0, 1}, {ch('x')}, "axef", {0, 2}, {0, 2}},
        {"up never stops between a letter and its mark", "e\xcc\x81x\nabc", {1, 1}, {1, 1}, {key(KEY_UP)}, "e\xcc\x81x\nabc", {0, 2}, {0, 2}},
        {"down never stops inside a joined emoji", "abc\n\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9", {0, 2}, {0, 2}, {key(KEY_DOWN)}, "abc\n\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9", {1, 3}, {1, 3}},
    };
    // clang-format on
    for (const EditCase &c : cases) {
        SCOPED_TRACE(c.name);
        runCase(c);
    }
}

// Pasting "b\nc" at {0, 1} of "ad" splits the line, and the cursor ends at {1, 1}, right after the
// pasted "c".
TEST_F(TextFieldTest, PastingLinesPutsTheCursorAfterThePastedText) {
    multiLine = true;
    setText("ad");
    edit.cursor = edit.anchor = TextPos{0, 1};
    scriptSetClipboard("b\nc");
    steps({Step{KEY_V, 'v', CTRL}});
    EXPECT_EQ(asStd(edit.text), "ab\ncd");
    EXPECT_TRUE(posEq(edit.cursor, TextPos{1, 1}));
}

// The typed 'k' makes the text 11 characters, and the node's wrapped text already shows the new
// row break on the frame of the key press.
TEST_F(TextFieldTest, EditingAWrappedFieldWrapsItsTextAgainInTheSameFrame) {
    multiLine = true;
    parentWidth = 120; // 103 px of text: 10 characters a row
    setText("abcdefghij");
    edit.cursor = edit.anchor = TextPos{0, 10};
    std::string wrapped;
    scriptPressKey(KEY_K, 'k');
    // The wrapped text is read inside the frame callback, right after the field call that applied
    // the key.
    frame([&] {
        last = field();
        wrapped = asStd(last.node->wrapped);
    });
    EXPECT_EQ(asStd(edit.text), "abcdefghijk");
    EXPECT_EQ(wrapped, "abcdefghij\nk");
}

// ---------------------------------------------------------------------------------------------
// Leaving the field.

TEST_F(TextFieldTest, TabAndEnterLeaveTheField) {
    // clang-format off
    struct Case {
        const char *name;
        bool multiLine;
        Step step;
        // accepted and submitted come from the frame of the key press. stillActive is the field's
        // focus right after it.
        bool accepted, submitted, stillActive;
    } cases[] = {
        {"enter", false, key(KEY_ENTER), true, true, false},
        {"shift+enter in one line", false, key(KEY_ENTER, SHIFT), true, true, false},
        {"tab", false, key(KEY_TAB), true, false, false},
        {"enter in several lines", true, key(KEY_ENTER), true, true, false},
        {"tab in several lines", true, key(KEY_TAB), true, false, false},
        {"shift+enter in several lines stays", true, key(KEY_ENTER, SHIFT), false, false, true},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case sets its own field kind and fresh text, since the fixture is reused across
        // cases.
        multiLine = c.multiLine;
        setText("ab");
        press(c.step);
        EXPECT_EQ(last.accepted, c.accepted);
        EXPECT_EQ(last.submitted, c.submitted);
        EXPECT_EQ((bool)edit.active, c.stillActive);
        // An extra frame with no keys checks that accepted does not carry over.
        run();
        EXPECT_FALSE(last.accepted) << "reported on one frame only";
    }
}

// Tab and 'z' arrive in the same frame. Tab makes the first field accept and give up its focus,
// the application then focuses the second field, and the second field, drawn later in that frame,
// gets the 'z'. None of it reaches the first field.
TEST_F(TextFieldTest, KeysAfterLeavingGoToTheFieldThatTakesTheFocusInTheSameFrame) {
    setText("");
    char secondBuffer[16] = {};
    TextEdit second{};
    second.text = String{0, sizeof(secondBuffer), (u8 *)secondBuffer};
    scriptPressKey(KEY_TAB, 0);
    scriptPressKey(KEY_Z, 'z');
    frame([&] {
        UINode *p = parent();
        UIInteraction first = guiEditText(p, "first", &edit, style, Vector2{0, 0});
        if (first.accepted) second.active = 1;
        guiEditText(p, "second", &second, style, Vector2{0, 40});
    });
    EXPECT_EQ(asStd(edit.text), "");
    EXPECT_FALSE(edit.active);
    EXPECT_EQ(asStd(second.text), "z");
}

// Both fields are focused. The one drawn first in the frame takes the 'q', and the second field
// gets nothing.
TEST_F(TextFieldTest, OnlyTheFirstFocusedFieldAskedInAFrameGetsTheKeys) {
    setText("");
    char secondBuffer[16] = {};
    TextEdit second{};
    second.text = String{0, sizeof(secondBuffer), (u8 *)secondBuffer};
    second.active = 1;
    scriptPressKey(KEY_Q, 'q');
    frame([&] {
        UINode *p = parent();
        guiEditText(p, "first", &edit, style, Vector2{0, 0});
        guiEditText(p, "second", &second, style, Vector2{0, 40});
    });
    EXPECT_EQ(asStd(edit.text), "q");
    EXPECT_EQ(asStd(second.text), "");
}

// The first click at (100, 10) lands on the field, which is drawn at the panel's top-left. The
// second press at (100, 300) is inside the 400-tall panel but below the field, and the field must
// already be unfocused when its own call returns on that frame.
TEST_F(TextFieldTest, PressingTheMouseOutsideTheFieldTakesItsFocusOnThatFrame) {
    setText("ab");
    scriptSetMouse(100, 10); // inside the field
    scriptSetLeftButton(true);
    run();
    EXPECT_TRUE(edit.active);
    scriptSetLeftButton(false);
    run();

    scriptSetMouse(100, 300); // below it
    bool activeAfterInteraction = true;
    scriptSetLeftButton(true);
    frame([&] {
        last = field();
        activeAfterInteraction = edit.active;
    });
    EXPECT_FALSE(activeAfterInteraction);
}

// Keys reach only a field whose active flag is set.
TEST_F(TextFieldTest, AnUnfocusedFieldIgnoresKeys) {
    setText("ab");
    edit.active = 0;
    steps({ch('x'), key(KEY_BACKSPACE)});
    EXPECT_EQ(asStd(edit.text), "ab");
}

// ---------------------------------------------------------------------------------------------
// Key repeat.

TEST_F(TextFieldTest, AHeldKeyTypesOnceThenOnEachSystemRepeat) {
    // Holding the key with no repeat types once. Each scriptRepeatKey adds exactly one more 'a' on
    // the next frame. After the release nothing more is typed.
    setText("");
    scriptPressKey(KEY_A, 'a');
    run();
    EXPECT_EQ(asStd(edit.text), "a");
    run();
    run();
    EXPECT_EQ(asStd(edit.text), "a") << "held without a repeat";
    scriptRepeatKey(KEY_A);
    run();
    EXPECT_EQ(asStd(edit.text), "aa");
    run();
    scriptRepeatKey(KEY_A);
    run();
    EXPECT_EQ(asStd(edit.text), "aaa");
    scriptReleaseKey(KEY_A);
    run();
    run();
    EXPECT_EQ(asStd(edit.text), "aaa");
}

// The press removes 'd', the held frame removes nothing, and the repeat removes 'c', which leaves
// "ab".
TEST_F(TextFieldTest, AHeldBackspaceRepeats) {
    setText("abcd");
    edit.cursor = edit.anchor = TextPos{0, 4};
    scriptPressKey(KEY_BACKSPACE, 0);
    run();
    run();
    scriptRepeatKey(KEY_BACKSPACE);
    run();
    EXPECT_EQ(asStd(edit.text), "ab");
}

// ---------------------------------------------------------------------------------------------
// Chunk-backed multi-line fields.

class ChunkFieldTest : public TextFieldTest {
  protected:
    // Chunk storage for the field's text. The chunk field is given both of these instead of
    // edit.text.
    StringChunkPool pool{};
    StringChunkList list{};

    // The list starts as "hello" with the cursor at its end, {0, 5}. edit is reset, so its own
    // text is empty and the field must take its text from the list.
    void SetUp() override {
        TextFieldTest::SetUp();
        stringChunkPoolInit(&pool);
        list = allocStringChunkList(&pool, stringFromCString("hello"));
        edit = TextEdit{};
        edit.active = 1;
        edit.cursor = edit.anchor = TextPos{0, 5};
    }

    void runChunk() {
        frame([&] {
            last = guiEditMultiLineText(parent(), id("notes"), &pool, &list, &edit, 8, style, {0, 0});
        });
    }

    // Copies exactly list.length bytes out of the chunks. An empty list is not copied at all.
    std::string listText() {
        std::string out((size_t)list.length, '\0');
        if (list.length) stringChunkCopyToBuffer(list, (u8 *)out.data(), (u32)out.size());
        return out;
    }
};

// One character per frame. The cursor ends at column 5 + 14 = 19, the length of "hello there,
// friend".
TEST_F(ChunkFieldTest, TypingIsStoredBackIntoTheChunks) {
    const char *word = " there, friend";
    for (const char *p = word; *p; p++) {
        Step s = ch(*p);
        scriptPressKey(s.key, s.codepoint);
        runChunk();
        scriptReleaseKey(s.key);
    }
    runChunk();
    EXPECT_EQ(listText(), "hello there, friend");
    EXPECT_TRUE(posEq(edit.cursor, TextPos{0, 19}));
}

// A fast typist's keys of one frame all land, however many: the frame's copy has room for them.
TEST_F(ChunkFieldTest, AFramesWholeRunOfCharactersIsStored) {
    // All the characters are queued for a single frame: 21 ASCII characters, then code points of
    // 2, 3 and 4 bytes.
    const char *word = " there, my friend Tom";
    for (const char *p = word; *p; p++)
        scriptQueueCharacter(*p);
    for (i32 codepoint : {0x0416, 0x6F22, 0x1F409})
        scriptQueueCharacter(codepoint);
    runChunk();
    EXPECT_EQ(listText(), "hello there, my friend Tom\xD0\x96\xE6\xBC\xA2\xF0\x9F\x90\x89");
}

// The 300-byte paste has a line break at index 150. That leaves 149 'z's after the break, so the
// cursor ends at {1, 149}. Control and V are pressed in the same frame.
TEST_F(ChunkFieldTest, ALongPasteGrowsTheFramesCopyAndIsStoredWhole) {
    std::string clip(300, 'z');
    clip[150] = '\n';
    scriptSetClipboard(clip.c_str());
    scriptPressKey(KEY_LEFT_CONTROL, 0);
    scriptPressKey(KEY_V, 'v');
    runChunk();
    EXPECT_EQ(listText(), "hello" + clip);
    EXPECT_TRUE(posEq(edit.cursor, TextPos{1, 149}));
    scriptReleaseKey(KEY_V);
    scriptReleaseKey(KEY_LEFT_CONTROL);
    runChunk();
    // Two more frames with no keys check that the chunks still hold the pasted text.
    runChunk();
    EXPECT_EQ(listText(), "hello" + clip) << "the text survives later frames";
}

// An unfocused chunk field must leave the list exactly as it was across several frames.
TEST_F(ChunkFieldTest, AnUnfocusedChunkFieldKeepsItsText) {
    edit.active = 0;
    runChunk();
    runChunk();
    EXPECT_EQ(listText(), "hello");
}

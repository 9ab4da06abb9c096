// Text layout: byte offsets of positions, wrapping, position translation, mouse placement of the
// cursor, and how text fields show their text (scrolling, truncation, selection, blinking cursor).
// The scripted metric makes every character of the 20-pixel test style 10 pixels wide; lines are
// 22 pixels apart.
#include "gui_fixture.h"

#include <string>

static String str(const char *text) {
    return stringFromCString(text);
}

static std::string asStd(String s) {
    return std::string((const char *)s.data, s.length);
}

// ---------------------------------------------------------------------------------------------
// Byte offsets of positions.

TEST(ByteOffsetFromCursorPos, WalksCharactersAndLines) {
    struct Case {
        const char *text;
        TextPos pos;
        u32 offset;
    } cases[] = {
        {"ab\ncd", {0, 0}, 0},    {"ab\ncd", {0, 2}, 2}, {"ab\ncd", {1, 0}, 3},
        {"ab\ncd", {1, 2}, 5},    {"ab\ncd", {4, 0}, 5}, // never reached: the end
        {"\xc3\xa9x", {0, 1}, 2},                        // a column is one character
        {"", {0, 0}, 0},
    };
    for (const Case &c : cases) {
        String s = str(c.text);
        EXPECT_EQ(byteOffsetFromCursorPos(c.pos, &s), c.offset)
            << c.text << " " << c.pos.line << "," << c.pos.column;
    }
}

// ---------------------------------------------------------------------------------------------
// Wrapping.

TEST_F(GuiTest, TextThatFitsIsReturnedUnchangedSharingItsBuffer) {
    String text = str("abcd");
    String wrapped = _guiWrapString(text, &style, 100, 0);
    EXPECT_EQ(wrapped.data, text.data);
    EXPECT_EQ(wrapped.length, text.length);
}

TEST_F(GuiTest, WrappingBreaksAfterTheLastSpaceThatFitsAndInsideOnlyWordsLongerThanALine) {
    struct Case {
        const char *text;
        f32 maxX;
        f32 startX;
        const char *expected;
    } cases[] = {
        // five characters (50 px) fit under 55; a word longer than that breaks where the line ends
        {"abcdefghijkl", 55, 0, "abcde\nfghij\nkl"},
        // a space right at the limit stays at the end of its line
        {"hello world again", 55, 0, "hello \nworld \nagain"},
        // the break goes after the last space that fits, never inside "stubborn"
        {"a stubborn mule", 95, 0, "a \nstubborn \nmule"},
        {"so stubborn", 85, 0, "so \nstubborn"},
        {"a supercalifragilistic", 55, 0, "a \nsuper\ncalif\nragil\nistic"},
        // words of two-, three- and four-byte characters
        {"\xc3\xa9\xc3\xa9\xc3\xa9 \xc3\xa9\xc3\xa9\xc3\xa9", 55, 0,
         "\xc3\xa9\xc3\xa9\xc3\xa9 \n\xc3\xa9\xc3\xa9\xc3\xa9"},
        {"\xe2\x82\xac\xe2\x82\xac \xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac", 55, 0,
         "\xe2\x82\xac\xe2\x82\xac \n\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac"},
        {"\xf0\x9f\x90\x89 \xf0\x9f\x90\x89\xf0\x9f\x90\x89\xf0\x9f\x90\x89\xf0\x9f\x90\x89\xf0\x9f\x90\x89"
         "\xf0\x9f\x90\x89",
         55, 0,
         "\xf0\x9f\x90\x89 \n\xf0\x9f\x90\x89\xf0\x9f\x90\x89\xf0\x9f\x90\x89\xf0\x9f\x90\x89\xf0\x9f\x90"
         "\x89\n\xf0\x9f\x90\x89"},
        // the start x counts against the limit
        {"abcdefgh", 75, 20, "abcde\nfgh"},
        // existing line breaks are kept and each line is wrapped by itself
        {"abcdefg\nxy\nabcdefg", 55, 0, "abcde\nfg\nxy\nabcde\nfg"},
        // a line that just fits is not broken again at its end
        {"abcdefghij", 50, 0, "abcde\nfghij"},
        // lines after an empty line are left alone
        {"ab\n\nabcdefghijkl", 55, 0, "ab\n\nabcdefghijkl"},
        {"abcdefg\n\nabcdefg", 55, 0, "abcde\nfg\n\nabcdefg"},
    };
    for (const Case &c : cases) {
        String wrapped = _guiWrapString(str(c.text), &style, c.maxX, c.startX);
        EXPECT_EQ(asStd(wrapped), c.expected) << c.text;
        // Only line feeds are inserted: cursor translation depends on it.
        size_t j = 0;
        for (char ch : asStd(wrapped)) {
            if (j < strlen(c.text) && ch == c.text[j])
                j++;
            else
                EXPECT_EQ(ch, '\n') << c.text;
        }
        EXPECT_EQ(j, strlen(c.text)) << c.text;
    }
}

TEST_F(GuiTest, WrappingAlwaysAdvancesWhenNotEvenOneCharacterFits) {
    String wrapped = _guiWrapString(str("abc"), &style, 5, 0);
    EXPECT_EQ(asStd(wrapped), "a\nb\nc");
    EXPECT_EQ(_findLineWrapIndex((const u8 *)"abc", 3, &style, 0), 1u);
}

TEST_F(GuiTest, WrappingGrowsItsBufferForManyBreaks) {
    std::string longLine(400, 'x');
    String wrapped = _guiWrapString(str(longLine.c_str()), &style, 15, 0);
    std::string expected;
    for (u32 i = 0; i < 400; i++)
        expected += i ? "\nx" : "x";
    EXPECT_EQ(asStd(wrapped), expected);
}

TEST_F(GuiTest, LongestFittingPrefixIsFoundByWidth) {
    struct Case {
        const char *line;
        f32 width;
        u32 expected;
    } cases[] = {
        {"abcdefgh", 80, 8},
        {"abcdefgh", 79, 7},
        {"abcdefgh", 30, 3},
        {"abcdefgh", 1000, 8},
        {"", 10, 0},
        // a two-byte character is never split
        {"ab\xc3\xa9"
         "cd",
         30, 4},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(_findLineWrapIndex((const u8 *)c.line, (u32)strlen(c.line), &style, c.width), c.expected)
            << c.line << " " << c.width;
    }
}

// ---------------------------------------------------------------------------------------------
// Translating positions between the unwrapped and the wrapped text.

TEST(WrappedPositions, UnwrappedToWrappedFollowsInsertedLineFeeds) {
    String unwrapped = str("abcdefghijkl\nxy");
    String wrapped = str("abcde\nfghij\nkl\nxy");
    struct Case {
        TextPos in;
        TextPos out;
    } cases[] = {
        {{0, 0}, {0, 0}},
        {{0, 3}, {0, 3}},
        {{0, 5}, {0, 5}}, // at a break the cursor stays at the end of
                          // the upper line
        {{0, 6}, {1, 1}},
        {{0, 12}, {2, 2}},
        {{1, 1}, {3, 1}},
        {{1, 2}, {3, 2}},
    };
    for (const Case &c : cases) {
        TextPos r = _guiTranslateCursorToLineWrappedPos(&unwrapped, &wrapped, c.in);
        EXPECT_TRUE(textPosEq(r, c.out))
            << c.in.line << "," << c.in.column << " -> " << r.line << "," << r.column;
    }
}

TEST(WrappedPositions, DisplayedToUnwrappedCountsFromTheScrollOffset) {
    String unwrapped = str("abcdefghijkl\nxy");
    String wrapped = str("abcde\nfghij\nkl\nxy");
    struct Case {
        u32 scroll; // bytes of the wrapped text above the displayed part
        TextPos shown;
        TextPos original;
    } cases[] = {
        {0, {0, 0}, {0, 0}}, {0, {1, 0}, {0, 5}}, {0, {1, 2}, {0, 7}},  {0, {2, 2}, {0, 12}},
        {0, {3, 1}, {1, 1}}, {0, {9, 0}, {1, 2}}, // past the end: the end
        {6, {0, 0}, {0, 5}}, {6, {0, 2}, {0, 7}}, {6, {1, 1}, {0, 11}}, {12, {1, 2}, {1, 2}},
    };
    for (const Case &c : cases) {
        String displayed = {wrapped.length - c.scroll, wrapped.length - c.scroll, wrapped.data + c.scroll};
        TextPos r = _guiTranslateLineWrappedCursorToOriginalCursor(&unwrapped, &displayed, c.shown, c.scroll,
                                                                   displayed.length);
        EXPECT_TRUE(textPosEq(r, c.original)) << "scroll " << c.scroll << " shown " << c.shown.line << ","
                                              << c.shown.column << " -> " << r.line << "," << r.column;
    }
}

// ---------------------------------------------------------------------------------------------
// Mouse placement of the cursor.

TEST_F(GuiTest, PointToDisplayedPositionRoundsToTheNearerCharacterEdge) {
    String displayed = str("abc\nde");
    struct Case {
        f32 dx, dy;
        TextPos expected;
    } cases[] = {
        {0, 0, {0, 0}},    {4, 0, {0, 0}},   // left half of 'a'
        {6, 0, {0, 1}},                      // right half of 'a'
        {14, 5, {0, 1}},   {16, 5, {0, 2}},  //
        {100, 0, {0, 3}},                    // right of the line's end: its end
        {100, 30, {1, 2}}, {12, 30, {1, 1}}, //
        {5, 100, {2, 0}},                    // below the last line: one past it
        {3, -8, {0, 0}},   {5, -8, {0, 1}},  // the exact middle goes after
    };
    for (const Case &c : cases) {
        TextPos r = _guiCursorPosFromXYDistances(&displayed, &style, c.dx, c.dy);
        EXPECT_TRUE(textPosEq(r, c.expected)) << c.dx << "," << c.dy << " -> " << r.line << "," << r.column;
    }
}

TEST_F(GuiTest, CursorRectangleSitsAfterTheMeasuredCharacters) {
    const char *line = "abcdef";
    Rectangle r = _guiCursorScreenRect(Vector2{100, 50}, &style, TextPos{2, 4}, (const u8 *)line, 0);
    EXPECT_FLOAT_EQ(r.x, 100 - 1 + 40);
    EXPECT_FLOAT_EQ(r.y, 50 + 2 * 22);
    EXPECT_FLOAT_EQ(r.width, 2);
    EXPECT_FLOAT_EQ(r.height, 20);
    Rectangle skipped = _guiCursorScreenRect(Vector2{100, 50}, &style, TextPos{0, 4}, (const u8 *)line, 3);
    EXPECT_FLOAT_EQ(skipped.x, 100 - 1 + 10);
}

// A focused field in a 208-pixel wide parent at (0, 0): the one-line field is 200 wide, its text
// starts at x 8 and may run to x 200.
class FieldLayoutTest : public GuiTest {
  protected:
    char buffer[512]{};
    TextEdit edit{};
    UINode *field = nullptr;
    f32 parentWidth = 208;

    void SetUp() override {
        GuiTest::SetUp();
        frame(); // a press is never fresh on frame 0
    }

    void setText(const char *text) {
        memset(buffer, 0, sizeof(buffer));
        strcpy(buffer, text);
        edit.text = String{(u32)strlen(text), sizeof(buffer), (u8 *)buffer};
    }

    UINode *parent() {
        UIid pid = id("panel");
        UINodeSpec spec{};
        spec.rect = Rectangle{0, 0, parentWidth, 400};
        return guiNodeMake(&pid, UI_NODE_ABSOLUTE, &spec);
    }

    void oneLineFrame() {
        frame([&] { field = guiEditText(parent(), "field", &edit, style, Vector2{0, 0}).node; });
    }

    void multiLineFrame(u32 maxLines) {
        frame([&] {
            UIid fid = id("notes");
            field =
                guiEditMultiLineText(parent(), fid, nullptr, nullptr, &edit, maxLines, style, Vector2{0, 0})
                    .node;
        });
    }

    void clickAt(f32 x, f32 y) {
        scriptSetMouse(x, y);
        scriptSetLeftButton(true);
        oneLineFrame();
        scriptSetLeftButton(false);
        oneLineFrame();
    }

    std::vector<ScriptDrawCall> rectsOf(Color color) {
        std::vector<ScriptDrawCall> out;
        for (const ScriptDrawCall &call : drawsOf(SCRIPT_DRAW_RECT))
            if (colorEq(call.color, color)) out.push_back(call);
        return out;
    }

    std::string drawnText() {
        std::vector<ScriptDrawCall> texts = drawsOf(SCRIPT_DRAW_TEXT);
        return texts.empty() ? std::string("<none>") : texts.back().text;
    }
};

TEST_F(FieldLayoutTest, MousePressInAFocusedFieldPlacesCursorAndAnchor) {
    setText("abcdef");
    edit.active = 1;
    struct Case {
        f32 x, y;
        TextPos expected;
    } cases[] = {
        {8 + 24, 10, {0, 2}},                       // left half of 'c'
        {8 + 21, 10, {0, 2}}, {8 + 26, 10, {0, 3}}, // right half of 'c'
        {190, 10, {0, 6}},                          // right of the text's end
        {8 + 2, 20, {0, 0}},
    };
    for (const Case &c : cases) {
        scriptSetMouse(c.x, c.y);
        scriptSetLeftButton(true);
        oneLineFrame();
        EXPECT_TRUE(textPosEq(edit.cursor, c.expected))
            << c.x << " -> " << edit.cursor.line << "," << edit.cursor.column;
        EXPECT_TRUE(textPosEq(edit.anchor, c.expected));
        scriptSetLeftButton(false);
        oneLineFrame();
    }
}

TEST_F(FieldLayoutTest, DraggingInAFocusedFieldSelectsFromThePressPoint) {
    setText("abcdef");
    edit.active = 1;
    scriptSetMouse(8 + 16, 10);
    scriptSetLeftButton(true);
    oneLineFrame();
    scriptSetMouse(8 + 46, 10);
    oneLineFrame();
    EXPECT_TRUE(textPosEq(edit.anchor, TextPos{0, 2}));
    EXPECT_TRUE(textPosEq(edit.cursor, TextPos{0, 5}));
}

TEST_F(FieldLayoutTest, ClickBelowTheLastLineOfAWrappedFieldGoesToTheEndOfTheText) {
    // A multi-line field is at least two lines tall: the second row of a one-line text is empty.
    setText("abc");
    edit.active = 1;
    scriptSetMouse(20, 4 + 22 + 5);
    scriptSetLeftButton(true);
    multiLineFrame(8);
    EXPECT_TRUE(textPosEq(edit.cursor, TextPos{0, 3}));
}

TEST_F(FieldLayoutTest, ClickOnAWrappedRowLandsOnTheUnwrappedColumn) {
    // Text of the 207-pixel multi-line field may reach x 191: 19 characters a row.
    setText("abcdefghijklmnopqrstuvwxyz0123456789");
    edit.active = 1;
    scriptSetMouse(8 + 26, 4 + 22 + 5);
    scriptSetLeftButton(true);
    std::string wrapped;
    frame([&] {
        UIid fid = id("notes");
        field = guiEditMultiLineText(parent(), fid, nullptr, nullptr, &edit, 8, style, Vector2{0, 0}).node;
        wrapped = asStd(field->wrapped);
    });
    EXPECT_EQ(wrapped, "abcdefghijklmnopqrs\ntuvwxyz0123456789");
    EXPECT_TRUE(textPosEq(edit.cursor, TextPos{0, 22}));
}

TEST_F(FieldLayoutTest, OneLineFieldScrollsJustEnoughToShowTheCursorAndBackAgain) {
    setText("abcdefghijklmnopqrstuvwxy"); // 25 characters, 250 px
    edit.active = 1;
    struct Case {
        u32 column;
        u32 scroll;
        const char *shown;
    } cases[] = {
        // the cursor's x, 7 + 10 (column - scroll), must stay below 200; the text is then cut to
        // the 192 pixels from its origin to the field's right edge
        {25, 6, "ghijklmnopqrstuvwxy"},
        {22, 3, "defghijklmnopqrstuv"},
        {19, 0, "abcdefghijklmnopqrs"},
        {0, 0, "abcdefghijklmnopqrs"},
    };
    for (const Case &c : cases) {
        edit.cursor = edit.anchor = TextPos{0, c.column};
        oneLineFrame();
        EXPECT_EQ(field->scrollOffset, c.scroll) << c.column;
        EXPECT_EQ(asStd(field->displayed), c.shown) << c.column;
        EXPECT_EQ(drawnText(), c.shown);
    }
}

TEST_F(FieldLayoutTest, UnfocusedOneLineFieldShowsTheLongestPrefixThatFits) {
    setText("abcdefghijklmnopqrstuvwxyz");
    oneLineFrame();
    EXPECT_EQ(drawnText(), "abcdefghijklmnopqrs");
    EXPECT_EQ(field->scrollOffset, 0u);
    EXPECT_TRUE(rectsOf(V_DARK_PARCHMENT_COLOR).empty());
}

TEST_F(FieldLayoutTest, PasswordFieldShowsOneStarPerCharacterAndPlacesTheCursorByThem) {
    setText("secret");
    edit.active = 1;
    frame([&] {
        field = guiEditTextIEx(parent(), id("pw"), &edit, style, Vector2{0, 0}, UI_NODE_PASSWORD).node;
    });
    EXPECT_EQ(drawnText(), "******");
    scriptSetMouse(8 + 36, 10);
    scriptSetLeftButton(true);
    frame([&] {
        field = guiEditTextIEx(parent(), id("pw"), &edit, style, Vector2{0, 0}, UI_NODE_PASSWORD).node;
    });
    EXPECT_TRUE(textPosEq(edit.cursor, TextPos{0, 4}));
}

TEST_F(FieldLayoutTest, MultiLineFieldShowsTheCursorLineAsTheLastVisibleOne) {
    std::string text;
    for (int i = 0; i < 12; i++)
        text += "line" + std::to_string(i) + (i < 11 ? "\n" : "");
    setText(text.c_str());
    edit.active = 1;
    struct Case {
        u32 line;
        u32 firstShown;
    } cases[] = {{10, 8}, {2, 0}, {0, 0}, {3, 1}, {11, 9}};
    for (const Case &c : cases) {
        edit.cursor = edit.anchor = TextPos{c.line, 2};
        multiLineFrame(3);
        std::string expected;
        for (u32 i = c.firstShown; i < c.firstShown + 3; i++)
            expected += "line" + std::to_string(i) + (i < 11 ? "\n" : "");
        EXPECT_EQ(drawnText(), expected) << c.line;
        EXPECT_EQ(field->scrollOffset, (u32)text.find("line" + std::to_string(c.firstShown))) << c.line;
    }
    // The cursor is drawn on its row among the shown lines (once the blink shows it).
    edit.cursor = edit.anchor = TextPos{10, 1};
    while (_gui_state.frameIndex % 50 < 17)
        multiLineFrame(3);
    multiLineFrame(3);
    std::vector<ScriptDrawCall> cursor = rectsOf(V_DARK_PARCHMENT_COLOR);
    ASSERT_EQ(cursor.size(), 1u);
    EXPECT_FLOAT_EQ(cursor[0].rect.y, 4 + 2 * 22);
    EXPECT_FLOAT_EQ(cursor[0].rect.x, 8 - 1 + 10);

    // A click on the first shown row while scrolled lands on the real line.
    scriptSetMouse(8 + 16, 4 + 3);
    scriptSetLeftButton(true);
    multiLineFrame(3);
    EXPECT_TRUE(textPosEq(edit.cursor, TextPos{8, 2}));
}

TEST_F(FieldLayoutTest, UnfocusedMultiLineFieldShowsItsFirstLines) {
    setText("a\nb\nc\nd\ne");
    multiLineFrame(3);
    EXPECT_EQ(drawnText(), "a\nb\nc\n");
    EXPECT_EQ(field->scrollOffset, 0u);
}

TEST_F(FieldLayoutTest, CursorBlinksHiddenForAThirdOfEachSecond) {
    setText("abc");
    edit.active = 1;
    edit.cursor = edit.anchor = TextPos{0, 1};
    for (u32 f = 0; f < 100; f++) {
        u64 cycle = _gui_state.frameIndex % 50;
        oneLineFrame();
        std::vector<ScriptDrawCall> cursor = rectsOf(V_DARK_PARCHMENT_COLOR);
        bool shown = !cursor.empty();
        EXPECT_EQ(shown, cycle >= 17) << "frame " << f;
        if (shown) {
            EXPECT_FLOAT_EQ(cursor[0].rect.x, 8 - 1 + 10);
            EXPECT_FLOAT_EQ(cursor[0].rect.y, 4);
            EXPECT_FLOAT_EQ(cursor[0].rect.width, 2);
            EXPECT_FLOAT_EQ(cursor[0].rect.height, 20);
        }
    }
}

TEST_F(FieldLayoutTest, CursorInMalformedTextCountsAStrayStartByteAsOneCharacter) {
    // A lead byte without its continuation bytes is one character wide, as everywhere in the
    // layout; the buffer holds the text exactly, so a walk past its end would read beyond it.
    std::vector<u8> bytes = {'a', 0xC3, 'b', 0xF0};
    edit.text = String{(u32)bytes.size(), (u32)bytes.size(), bytes.data()};
    edit.active = 1;
    while (_gui_state.frameIndex % 50 < 17)
        oneLineFrame();
    for (u32 column = 0; column <= 4; column++) {
        edit.cursor = edit.anchor = TextPos{0, column};
        oneLineFrame();
        std::vector<ScriptDrawCall> cursor = rectsOf(V_DARK_PARCHMENT_COLOR);
        ASSERT_EQ(cursor.size(), 1u) << column;
        EXPECT_FLOAT_EQ(cursor[0].rect.x, 8 - 1 + 10 * (f32)column) << column;
    }
}

TEST_F(FieldLayoutTest, SelectionIsHighlightedRowByRowUnderTheText) {
    setText("abcd\nefgh\nijkl");
    edit.active = 1;
    edit.anchor = TextPos{0, 1};
    edit.cursor = TextPos{2, 2};
    multiLineFrame(8);
    std::vector<ScriptDrawCall> rows = rectsOf(DARK_PARCHMENT_COLOR);
    // The field's own rectangle is not filled, so only the highlight uses this colour.
    ASSERT_EQ(rows.size(), 3u);
    f32 ox = 8, oy = 4;
    EXPECT_FLOAT_EQ(rows[0].rect.x, ox + 10);
    EXPECT_FLOAT_EQ(rows[0].rect.width, 30); // "bcd" and its line feed
    EXPECT_FLOAT_EQ(rows[0].rect.y, oy);
    EXPECT_FLOAT_EQ(rows[1].rect.x, ox);
    EXPECT_FLOAT_EQ(rows[1].rect.width, 40);
    EXPECT_FLOAT_EQ(rows[1].rect.y, oy + 22);
    EXPECT_FLOAT_EQ(rows[2].rect.x, ox);
    EXPECT_FLOAT_EQ(rows[2].rect.width, 20);
    EXPECT_FLOAT_EQ(rows[2].rect.y, oy + 44);
    // drawn before the text
    const std::vector<ScriptDrawCall> &all = scriptDrawCalls();
    size_t highlight = 0, text = 0;
    for (size_t i = 0; i < all.size(); i++) {
        if (all[i].kind == SCRIPT_DRAW_RECT && colorEq(all[i].color, DARK_PARCHMENT_COLOR) && !highlight)
            highlight = i;
        if (all[i].kind == SCRIPT_DRAW_TEXT) text = i;
    }
    EXPECT_LT(highlight, text);
}

TEST_F(FieldLayoutTest, SelectionInAScrolledOneLineFieldCoversOnlyShownCharacters) {
    setText("abcdefghijklmnopqrstuvwxy");
    edit.active = 1;
    edit.anchor = TextPos{0, 0};
    edit.cursor = TextPos{0, 25}; // scrolled by 6, 19 characters shown
    oneLineFrame();
    std::vector<ScriptDrawCall> rows = rectsOf(DARK_PARCHMENT_COLOR);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FLOAT_EQ(rows[0].rect.x, 8);
    EXPECT_FLOAT_EQ(rows[0].rect.width, 190);
}

TEST_F(FieldLayoutTest, SelectionStartingAboveTheShownLinesStartsAtTheFirstShownLine) {
    std::string text;
    for (int i = 0; i < 8; i++)
        text += "abcd\n";
    setText(text.c_str());
    edit.active = 1;
    edit.anchor = TextPos{0, 0};
    edit.cursor = TextPos{6, 2};
    multiLineFrame(3);
    std::vector<ScriptDrawCall> rows = rectsOf(DARK_PARCHMENT_COLOR);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_FLOAT_EQ(rows[0].rect.x, 8);
    EXPECT_FLOAT_EQ(rows[0].rect.y, 4);
    EXPECT_FLOAT_EQ(rows[2].rect.width, 20);
}

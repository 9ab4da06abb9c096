// What a frame's keys do to the text fields, however many arrive together: every character typed is
// kept in order (with Shift, with other keys, without a key of its own), a full field refuses more,
// and Escape ends the editing of a focused field before it closes anything.
#include "gui_fixture.h"

#include <string>

namespace {

// One input of a frame: a key going down with the character it types, a key going up, the system's
// repeat of a held key, or a character that came with no key press (a composed or remapped key).
struct Input {
    enum Kind { PRESS, RELEASE, REPEAT, CHARACTER } kind;
    i32 key;
    i32 codepoint;
};

Input press(i32 key, i32 codepoint = 0) {
    return Input{Input::PRESS, key, codepoint};
}
Input release(i32 key) {
    return Input{Input::RELEASE, key, 0};
}
Input repeat(i32 key) {
    return Input{Input::REPEAT, key, 0};
}
Input character(i32 codepoint) {
    return Input{Input::CHARACTER, 0, codepoint};
}

using Frame = std::vector<Input>;

struct KeystrokeCase {
    const char *name;
    std::vector<Frame> frames;
    u32 capacity; // of the field's buffer, terminator included
    const char *expected;
};

const KeystrokeCase KEYSTROKE_CASES[] = {
    {"Shift and its letter in one frame",
     {{press(KEY_LEFT_SHIFT), press(KEY_G, 'G')},
      {release(KEY_G), release(KEY_LEFT_SHIFT), press(KEY_R, 'r'), press(KEY_E, 'e'), press(KEY_Y, 'y')}},
     64,
     "Grey"},
    {"a whole word in one frame",
     {{press(KEY_H, 'h'), press(KEY_A, 'a'), press(KEY_V, 'v'), press(KEY_E, 'e'), press(KEY_N, 'n')}},
     64,
     "haven"},
    {"Backspace between letters of one frame",
     {{press(KEY_A, 'a'), press(KEY_B, 'b')},
      {release(KEY_A), release(KEY_B), press(KEY_BACKSPACE), press(KEY_C, 'c')}},
     64,
     "ac"},
    {"characters with no key of their own keep their place",
     {{character(0xDE), character(0xF3), press(KEY_R, 'r')}, {release(KEY_R), press(KEY_R, 'r')}},
     64,
     "\xC3\x9E\xC3\xB3rr"},
    {"a key repeat types its character once more",
     {{press(KEY_Z, 'z')}, {repeat(KEY_Z)}, {release(KEY_Z), press(KEY_X, 'x')}},
     64,
     "zzx"},
    {"a full field refuses more and keeps what it holds",
     {{press(KEY_A, 'a'), press(KEY_B, 'b'), press(KEY_C, 'c'), press(KEY_D, 'd')},
      {release(KEY_A), press(KEY_A, 0x6F22)}},
     4,
     "abc"},
    {"a character that does not fit whole is not split",
     {{press(KEY_A, 'a'), press(KEY_B, 'b'), press(KEY_E, 0xE9)}},
     4,
     "ab"},
    {"beyond ASCII, byte for byte",
     {{character(0x0416), character(0x6F22), character(0x1F409)}},
     64,
     "\xD0\x96\xE6\xBC\xA2\xF0\x9F\x90\x89"},
};

} // namespace

// Each case runs against both kinds of field: the node field and the node-less name input.
class KeystrokeTest : public GuiTest, public ::testing::WithParamInterface<bool> {
  protected:
    char buffer[64]{};
    TextEdit edit{};
    WidgetStyle simple{};
    UIInteraction last{};
    bool quit = false;

    bool nodeField() const { return GetParam(); }

    void SetUp() override {
        GuiTest::SetUp();
        frame();
        simple.textStyle = style;
        simple.focused = 1;
    }

    void start(u32 capacity) {
        memset(buffer, 0, sizeof(buffer));
        edit = TextEdit{};
        edit.text = String{0, capacity, (u8 *)buffer};
        edit.active = 1;
    }

    void run() {
        quit = frame([&] {
            if (nodeField()) {
                UIid pid = id("panel");
                UINodeSpec spec{};
                spec.rect = Rectangle{0, 0, 600, 400};
                UINode *parent = guiNodeMake(&pid, UI_NODE_ABSOLUTE, &spec);
                last = guiEditText(parent, "field", &edit, style, Vector2{0, 0});
            } else {
                last = guiSimpleText(Vector2{10, 10}, "Name", &edit.text, &simple);
            }
        });
    }

    void play(const std::vector<Frame> &frames) {
        for (const Frame &f : frames) {
            for (const Input &in : f) {
                if (in.kind == Input::PRESS) scriptPressKey(in.key, in.codepoint);
                if (in.kind == Input::RELEASE) scriptReleaseKey(in.key);
                if (in.kind == Input::REPEAT) scriptRepeatKey(in.key);
                if (in.kind == Input::CHARACTER) scriptQueueCharacter(in.codepoint);
            }
            run();
        }
    }

    std::string text() const { return std::string((const char *)edit.text.data, edit.text.length); }
};

TEST_P(KeystrokeTest, EveryCharacterOfAFrameIsTypedInOrder) {
    for (const KeystrokeCase &c : KEYSTROKE_CASES) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        start(c.capacity);
        play(c.frames);
        EXPECT_EQ(text(), c.expected);
        EXPECT_EQ(buffer[edit.text.length], 0) << "the text stays terminated";
    }
}

TEST_P(KeystrokeTest, EscapeEndsTheEditingKeepsTheTextAndClosesNothing) {
    start(64);
    play({{press(KEY_O, 'o'), press(KEY_K, 'k')}, {release(KEY_O), release(KEY_K), press(KEY_ESCAPE)}});
    EXPECT_FALSE(quit) << "a focused field takes Escape";
    EXPECT_TRUE(last.cancelled);
    EXPECT_FALSE(last.accepted || last.submitted);
    EXPECT_EQ(text(), "ok");
    if (nodeField()) {
        EXPECT_FALSE(edit.active);
    }
}

TEST_F(GuiTest, EscapeWithNoFieldFocusedClosesTheWindow) {
    frame();
    scriptPressKey(KEY_ESCAPE, 0);
    EXPECT_TRUE(frame());
    EXPECT_EQ(scriptWindow().exitKey, KEY_NULL) << "raylib's own exit key would close under a field";
    scriptReleaseKey(KEY_ESCAPE);
    EXPECT_FALSE(frame());
}

INSTANTIATE_TEST_SUITE_P(Fields, KeystrokeTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &field) {
                             return field.param ? std::string("NodeField") : std::string("NamedInput");
                         });

// A second press into a field being edited keeps it focused and moves the caret to the press.
TEST_F(GuiTest, PressingIntoAFocusedFieldMovesTheCaretThere) {
    char buffer[32] = "abcdef";
    TextEdit edit{};
    edit.text = String{6, sizeof(buffer), (u8 *)buffer};
    edit.active = 1;
    edit.cursor = edit.anchor = TextPos{0, 6};
    UIInteraction last{};
    auto run = [&] {
        frame([&] {
            UINode *parent = rootNode("panel", 0, Rectangle{0, 0, 400, 100});
            last = guiEditText(parent, "field", &edit, style, Vector2{0, 0});
            if (last.clicked) edit.active = 1;
        });
    };
    frame();
    run();
    // Characters are 10 pixels wide behind 8 pixels of padding: x = 8 + 25 is inside the third.
    scriptSetMouse(8 + 25 + 4, 10);
    scriptSetLeftButton(true);
    run();
    scriptSetLeftButton(false);
    run();
    EXPECT_TRUE(edit.active);
    EXPECT_EQ(edit.cursor.column, 3u);
    scriptPressKey(KEY_X, 'x');
    run();
    EXPECT_EQ(std::string(buffer, edit.text.length), "abcxdef");
}

// The scripted platform itself: its text metric and its raylib-like input queues, which every GUI
// test relies on.
#include <gtest/gtest.h>

#include "gui/platform.h"

// Fixture that installs the scripted platform before each test and uninstalls it afterwards.
// nextFrame runs one empty frame, which is enough to move per-frame edges such as "released" on to
// the next state.
class ScriptPlatform : public ::testing::Test {
  protected:
    void SetUp() override { platformScriptInstall(); }
    void TearDown() override { platformScriptUninstall(); }
    static void nextFrame() {
        platBeginDrawing();
        platEndDrawing();
    }
};

// The cases show how the metric is built. Each character is half the font size wide, counted by
// UTF-8 character and not by byte, and spacing goes only between characters. "abcd" at 20 with
// spacing 1 is 4*10 + 3*1 = 43, while "a" with spacing 5 is just 10. Height is lines*fontSize plus
// the line spacing between lines, which is 2 by default, so "ab\nabcd" at 10 is 10 + 2 + 10 = 22.
TEST_F(ScriptPlatform, TextMetric) {
    struct Case {
        const char *text;
        f32 fontSize, spacing;
        f32 width, height;
    };
    const Case cases[] = {
        {"", 20, 1, 0, 0},
        {"a", 20, 5, 10, 20},
        {"abcd", 20, 1, 43, 20},
        {"ab\nabcd", 10, 0, 20, 22},             // widest line; lines 10 + 2 apart
        {"ab\n", 10, 0, 10, 22},                 // a trailing line feed starts an empty line
        {"\xc3\xa9\xe2\x82\xac", 20, 0, 20, 20}, // two characters of two and three bytes
        {"\xf0\x9f\x90\x89x", 20, 0, 20, 20},    // a four-byte character is one
    };
    Font font = platGetFontDefault();
    for (const Case &c : cases) {
        Vector2 size = platMeasureTextEx(font, c.text, c.fontSize, c.spacing);
        EXPECT_EQ(size.x, c.width) << c.text;
        EXPECT_EQ(size.y, c.height) << c.text;
    }
    // Three lines at 10 with two gaps of 5 give 30 + 10 = 40.
    platSetTextLineSpacing(5);
    EXPECT_EQ(platMeasureTextEx(font, "a\nb\nc", 10, 0).y, 40);
}

// Key codes and typed characters are two separate queues, each read in press order and ending with
// 0. KEY_ENTER was pressed with codepoint 0, so it adds a key but no character.
TEST_F(ScriptPlatform, KeysBehaveLikeRaylibsQueuesAndStates) {
    scriptPressKey(KEY_A, 'a');
    scriptPressKey(KEY_ENTER, 0);
    platBeginDrawing();
    EXPECT_EQ(platGetKeyPressed(), KEY_A);
    EXPECT_EQ(platGetKeyPressed(), KEY_ENTER);
    EXPECT_EQ(platGetKeyPressed(), 0);
    EXPECT_EQ(platGetCharPressed(), 'a');
    EXPECT_EQ(platGetCharPressed(), 0);
    EXPECT_TRUE(platIsKeyPressed(KEY_A));
    EXPECT_TRUE(platIsKeyDown(KEY_A));
    EXPECT_FALSE(platIsKeyUp(KEY_A));
    EXPECT_FALSE(platIsKeyPressedRepeat(KEY_A));
    platEndDrawing();

    // A repeat affects only a key that is held, so KEY_B, which was never pressed, gives neither a
    // repeat nor a character.
    scriptRepeatKey(KEY_A);
    scriptRepeatKey(KEY_B); // not held: ignored
    platBeginDrawing();
    EXPECT_EQ(platGetKeyPressed(), 0) << "a repeat does not queue the key again";
    EXPECT_EQ(platGetCharPressed(), 'a') << "but it types its character again";
    EXPECT_FALSE(platIsKeyPressed(KEY_A));
    EXPECT_TRUE(platIsKeyPressedRepeat(KEY_A));
    EXPECT_FALSE(platIsKeyPressedRepeat(KEY_B));
    platEndDrawing();

    // The release is seen on the first frame after scriptReleaseKey and is gone one frame later.
    // KEY_ENTER was never released, so it is still down.
    scriptReleaseKey(KEY_A);
    platBeginDrawing();
    EXPECT_TRUE(platIsKeyReleased(KEY_A));
    EXPECT_TRUE(platIsKeyUp(KEY_A));
    EXPECT_TRUE(platIsKeyDown(KEY_ENTER));
    platEndDrawing();
    nextFrame();
    EXPECT_FALSE(platIsKeyReleased(KEY_A));
}

// Pressed holds only on the frame the button goes down, while Down holds for as long as it is
// held. The wheel movement lasts a single frame.
TEST_F(ScriptPlatform, MouseButtonEdgesAndOneFrameWheel) {
    scriptSetLeftButton(true);
    scriptSetWheel(0, 2);
    scriptSetMouse(3, 4);
    platBeginDrawing();
    EXPECT_TRUE(platIsMouseButtonPressed(MOUSE_BUTTON_LEFT));
    EXPECT_TRUE(platIsMouseButtonDown(MOUSE_BUTTON_LEFT));
    EXPECT_FALSE(platIsMouseButtonDown(MOUSE_BUTTON_RIGHT));
    EXPECT_EQ(platGetMouseWheelMoveV().y, 2);
    EXPECT_EQ(platGetMousePosition().x, 3);
    platEndDrawing();
    platBeginDrawing();
    EXPECT_FALSE(platIsMouseButtonPressed(MOUSE_BUTTON_LEFT));
    EXPECT_EQ(platGetMouseWheelMoveV().y, 0);
    platEndDrawing();
    scriptSetLeftButton(false);
    platBeginDrawing();
    EXPECT_TRUE(platIsMouseButtonReleased(MOUSE_BUTTON_LEFT));
    EXPECT_TRUE(platIsMouseButtonUp(MOUSE_BUTTON_LEFT));
    platEndDrawing();
}

// The clipboard starts as null. scriptCloseAfterFrames(1) makes platWindowShouldClose true only
// once one frame has ended. The draw record holds the calls of the last frame, in order.
TEST_F(ScriptPlatform, ClipboardWindowAndDrawRecord) {
    EXPECT_EQ(platGetClipboardText(), nullptr);
    platSetClipboardText("copied");
    EXPECT_STREQ(platGetClipboardText(), "copied");
    EXPECT_EQ(scriptClipboard(), "copied");

    scriptCloseAfterFrames(1);
    EXPECT_FALSE(platWindowShouldClose());
    platBeginDrawing();
    platDrawRectangleRec(Rectangle{1, 2, 3, 4}, RED);
    platDrawTriangle(Vector2{0, 0}, Vector2{1, 0}, Vector2{0, 1}, BLUE);
    platEndDrawing();
    EXPECT_TRUE(platWindowShouldClose());
    ASSERT_EQ(scriptDrawCalls().size(), 2u);
    EXPECT_EQ(scriptDrawCalls()[0].rect.height, 4);
    EXPECT_EQ(scriptDrawCalls()[1].kind, SCRIPT_DRAW_TRIANGLE);
    platBeginDrawing();
    EXPECT_TRUE(scriptDrawCalls().empty()) << "each frame starts a fresh record";
    platEndDrawing();

    platSetMouseCursor(MOUSE_CURSOR_RESIZE_EW);
    EXPECT_EQ(scriptWindow().mouseCursor, MOUSE_CURSOR_RESIZE_EW);
    EXPECT_TRUE(platformScriptActive());
}

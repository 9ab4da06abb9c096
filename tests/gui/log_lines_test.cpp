// Diagnostic lines of the GUI, printed to standard output exactly as written here.
#include "gui_fixture.h"

TEST_F(GuiTest, ButtonTooSmallForItsLabelSaysSo) {
    WidgetStyle ws{};
    ws.textStyle.fontSize = 20; // "abc": 3 x 10 + 2 x 1 = 32 wide, 20 tall
    testing::internal::CaptureStdout();
    guiButton(IntRect{0, 0, 40, 40}, "abc", &ws); // fits
    guiButton(IntRect{0, 0, 40, 31}, "abc", &ws); // too narrow
    guiButton(IntRect{0, 0, 19, 40}, "abc", &ws); // too low
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "tried to draw invalid button\ntried to draw invalid button\n");
}

TEST_F(GuiTest, RadioButtonTooSmallForItsLabelGivesWidthAndGap) {
    WidgetStyle ws{};
    ws.textStyle.fontSize = 20;
    ws.textStyle.font = &testFonts[0];
    testing::internal::CaptureStdout();
    IntRect fits{0, 0, 0, 0}; // sized to the label
    guiRadioButton(false, &fits, "abc", &ws);
    IntRect narrow{0, 0, 40, 40}; // needs 32 + a gap of 16
    guiRadioButton(false, &narrow, "abc", &ws);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "tried to draw invalid button, 32.000000 16\n");
}

// The real platform's text in a real window (under xvfb-run): the display font loaded with every
// glyph it has, what it lacks drawn from the fallback fonts, what no font has drawn as one box, and
// measuring that agrees with drawing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "gui/gui.h"

namespace {

const char ZOE[] = "Zo\xC3\xAB";
const char THORR[] = "\xC3\x9E\xC3\xB3rr";
const char AERINDOR[] = "\xC3\x86rindor";
const char STRASSE[] = "Stra\xC3\x9F"
                       "e";
const char JUVELIR[] = "\xD0\xAE\xD0\xB2\xD0\xB5\xD0\xBB\xD0\xB8\xD1\x80";
const char KANJI[] = "\xE6\xBC\xA2\xE5\xAD\x97";
const char DRAGON[] = "\xF0\x9F\x90\x89";
const char NO_FONT_HAS[] = "\xF4\x8F\xBF\xBD"; // U+10FFFD, private use

Font real_fonts[3];

class RealText : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_NE(getenv("DISPLAY"), nullptr) << "needs a display: run under xvfb-run";
        SetTraceLogLevel(LOG_WARNING);
        WindowConfig config{400, 200, "fonts", 50, nullptr};
        guiLoopStart(&config, real_fonts);
    }
    static void TearDownTestSuite() { guiLoopEnd(); }

    // Which font drew each run: "main", "box" or the fallback font's file name.
    static std::string sourceName(i32 source) {
        if (source == PLAT_TEXT_MAIN_FONT) return "main";
        if (source == PLAT_TEXT_BOX) return "box";
        std::string path = platFallbackFontPath(source) ? platFallbackFontPath(source) : "?";
        return path.substr(path.find_last_of('/') + 1);
    }

    static std::string describeRuns(const char *text, const Font &font) {
        std::string out;
        for (const PlatTextRun &r : platTextRuns(font, text, (f32)font.baseSize, 1)) {
            if (!out.empty()) out += " | ";
            out += sourceName(r.source) + ":" + std::string(text + r.start, r.end - r.start);
        }
        return out;
    }

    // Draws the text in black on white at (10, 10) and returns the columns that hold dark pixels.
    // Drawn into an off-screen picture: the window draws a frame's calls only at its end (and only
    // where it changed), so its pixels cannot be read in the middle of one.
    static std::vector<i32> darkColumns(const char *text, const Font &font) {
        std::string path = testing::TempDir() + "ink.png";
        EXPECT_TRUE(platBeginOffscreen(platGetScreenWidth(), 4 * font.baseSize));
        platClearBackground(WHITE);
        platDrawTextEx(font, text, Vector2{10, 10}, (f32)font.baseSize, 1, BLACK);
        EXPECT_TRUE(platEndOffscreen(path.c_str()));
        Image shot = LoadImage(path.c_str());
        ImageFormat(&shot, PIXELFORMAT_UNCOMPRESSED_R8G8B8A8);
        std::vector<i32> columns;
        Color *pixels = (Color *)shot.data;
        for (i32 x = 0; x < shot.width; x++) {
            for (i32 y = 0; y < shot.height; y++) {
                if (pixels[y * shot.width + x].r < 128) {
                    columns.push_back(x);
                    break;
                }
            }
        }
        UnloadImage(shot);
        return columns;
    }
};

} // namespace

TEST_F(RealText, TheDisplayFontIsLoadedWithEveryGlyphItHas) {
    std::vector<i32> has =
        platFontCodepoints(src_assets_GermaniaOne_Regular_ttf, src_assets_GermaniaOne_Regular_ttf_len);
    ASSERT_GT(has.size(), 95u) << "more than raylib's default ASCII";
    for (const Font &font : real_fonts)
        EXPECT_EQ(font.glyphCount, (i32)has.size());
}

TEST_F(RealText, EachCharacterComesFromTheFirstFontThatHasIt) {
    struct Case {
        std::string text;
        std::string runs;
    } cases[] = {
        {ZOE, std::string("main:") + ZOE},
        {THORR, std::string("main:") + THORR},
        {AERINDOR, std::string("main:") + AERINDOR},
        {STRASSE, std::string("main:") + STRASSE},
        {JUVELIR, std::string("DejaVuSans.ttf:") + JUVELIR},
        {KANJI, std::string("DroidSansFallbackFull.ttf:") + KANJI},
        {DRAGON, std::string("Symbola_hint.ttf:") + DRAGON},
        {std::string("a") + NO_FONT_HAS, std::string("main:a | box:") + NO_FONT_HAS},
        // a space belongs to the run before it
        {std::string(THORR) + " " + JUVELIR + " " + KANJI, std::string("main:") + THORR +
                                                               "  | DejaVuSans.ttf:" + JUVELIR +
                                                               "  | DroidSansFallbackFull.ttf:" + KANJI},
        // A mark the display font lacks comes from a fallback font.
        {"e\xCC\x81", "main:e | DejaVuSans.ttf:\xCC\x81"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        for (const Font &font : real_fonts)
            EXPECT_EQ(describeRuns(c.text.c_str(), font), c.runs);
    }
}

TEST_F(RealText, MeasuringIsTheSumOfTheRuns) {
    const std::string texts[] = {
        std::string(JUVELIR) + KANJI,
        std::string(THORR) + " " + JUVELIR + " " + KANJI + " " + DRAGON,
        std::string("x") + NO_FONT_HAS + "y",
    };
    for (const std::string &text : texts) {
        SCOPED_TRACE(text);
        for (const Font &font : real_fonts) {
            f32 size = (f32)font.baseSize;
            f32 sum = 0;
            for (const PlatTextRun &r : platTextRuns(font, text.c_str(), size, 1))
                sum += r.width;
            Vector2 measured = platMeasureTextEx(font, text.c_str(), size, 1);
            EXPECT_GT(measured.x, 0);
            EXPECT_NEAR(measured.x, sum, 0.01);
            EXPECT_EQ(measured.y, size);
        }
    }
}

TEST_F(RealText, ACharacterNoFontHasIsOneBoxTheWidthOfADigit) {
    for (const Font &font : real_fonts) {
        f32 size = (f32)font.baseSize;
        EXPECT_EQ(platMeasureTextEx(font, NO_FONT_HAS, size, 1).x, platMeasureTextEx(font, "0", size, 1).x);
        std::string between = std::string("a") + NO_FONT_HAS + "b";
        EXPECT_EQ(platMeasureTextEx(font, between.c_str(), size, 1).x,
                  platMeasureTextEx(font, "a0b", size, 1).x);
    }
}

TEST_F(RealText, JoinersAndVariationSelectorsTakeNoRoom) {
    const Font &font = real_fonts[0];
    f32 size = (f32)font.baseSize;
    EXPECT_EQ(platMeasureTextEx(font, "e\xE2\x80\x8Dx", size, 1).x, platMeasureTextEx(font, "ex", size, 1).x);
    EXPECT_EQ(platMeasureTextEx(font, "\xE2\x9D\xA4\xEF\xB8\x8F", size, 1).x,
              platMeasureTextEx(font, "\xE2\x9D\xA4", size, 1).x);
}

// Nothing is skipped: fallback glyphs and boxes leave ink, and it ends where the measurement says.
TEST_F(RealText, DrawingLeavesInkUpToTheMeasuredWidth) {
    const std::string texts[] = {KANJI, JUVELIR, DRAGON, NO_FONT_HAS, std::string(THORR) + JUVELIR + KANJI};
    const Font &font = real_fonts[0];
    EXPECT_TRUE(darkColumns(" ", font).empty()) << "a space leaves no ink";
    for (const std::string &text : texts) {
        SCOPED_TRACE(text);
        std::vector<i32> ink = darkColumns(text.c_str(), font);
        ASSERT_FALSE(ink.empty());
        f32 width = platMeasureTextEx(font, text.c_str(), (f32)font.baseSize, 1).x;
        EXPECT_GE(ink.front(), 10 - 2);
        EXPECT_LE(ink.back(), 10 + width + 2);
        EXPECT_GE(ink.back(), 10 + width - font.baseSize);
    }
}

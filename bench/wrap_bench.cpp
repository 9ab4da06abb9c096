// Wrapping the longest notes the server takes (8,192 bytes of words) into a notes box's line,
// headless through the scripted platform, as every frame does for an open sheet. Prints the mean
// time of one wrap as a ratio to one measurement of the whole text in the same run: wrapping must
// read the text at least once, so that is the floor. Goal: at most 100, a short search per line
// (measuring the rest of the text for each line, as wrapping once did, came to about 840). Runs
// 200 wraps if no first argument.
#include "gui/gui.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

using Clock = std::chrono::steady_clock;

namespace {

constexpr f64 GOAL = 100;
constexpr f32 LINE_WIDTH = 280;

template <class F> f64 meanMs(u32 rounds, F &&body) {
    Clock::time_point start = Clock::now();
    for (u32 i = 0; i < rounds; i++) {
        body();
        arenaClear(&_gui_state.frameArena);
    }
    return std::chrono::duration<f64, std::milli>(Clock::now() - start).count() / rounds;
}

} // namespace

int main(int argc, char **argv) {
    u32 rounds = argc > 1 ? (u32)atoi(argv[1]) : 200;
    if (rounds == 0) rounds = 1;
    osInit();
    ThreadContext context{};
    tctxInit(&context);
    platformScriptInstall();
    Font loaded[3]{};
    WindowConfig config{1024, 768, DEFAULT_WINDOW_TITLE, 50, "src/assets/GermaniaOne-Regular.ttf"};
    guiLoopStart(&config, loaded);
    TextStyle style{BLACK, 24, 0, &loaded[0]};

    std::string notes;
    while (notes.size() + 10 <= 8192)
        notes += "Bartholom ";
    String text = stringFromCString(notes.c_str());
    u32 lines = 0;
    f64 floor = meanMs(rounds, [&] { guiMeasureText(notes.c_str(), &style); });
    f64 wrap = meanMs(rounds, [&] { lines = stringCountLines(_guiWrapString(text, &style, LINE_WIDTH, 0)); });
    f64 ratio = wrap / floor;
    printf("wrap of %u bytes into %u lines: %.3f ms, %.1f x one measurement of the text (goal <= %.0f)%s\n",
           text.length, lines, wrap, ratio, GOAL, ratio <= GOAL ? "" : " MISSED");
    guiLoopEnd();
    platformScriptUninstall();
    return 0;
}

// What the client's fonts cost at start: time from the start of the process to its first frame
// drawn, and its resident memory after it, each in a fresh process under a display (xvfb-run). The
// floor is raylib's own 95 default glyphs drawn with raylib's text functions, beside every glyph of
// the display font drawn through the platform layer, and the same with a first frame that also
// draws names in other scripts, which loads the fallback fonts' glyphs. One run prints all three and
// the ratios (goal: 1.2 at most).
//
//   xvfb-run -a build/bench/bench_font_cost [runs]          (default 7 runs of each)
//   xvfb-run -a build/bench/bench_font_cost --png out.png   (the names drawn, as a screenshot)
//   xvfb-run -a build/bench/bench_font_cost --text          (measuring and drawing a line, steady)
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gui/gui.h"

namespace {

enum Mode { MODE_FLOOR, MODE_ALL_GLYPHS, MODE_NAMES, MODE_COUNT };
const char *MODE_NAMES_SHOWN[MODE_COUNT] = {"raylib's 95 glyphs", "every display glyph",
                                            "with fallback names"};

const i32 SIZES[3] = {32, 24, 18};
const char *const LOGIN_LINES[] = {"Hexwarden", "Name:", "Password:", "Log in or create an account"};
const char NAMES_LINE[] =
    "Zo\xC3\xAB \xC3\x9E\xC3\xB3rr \xC3\x86rindor Stra\xC3\x9F"
    "e \xD0\xAE\xD0\xB2\xD0\xB5\xD0\xBB\xD0\xB8\xD1\x80 \xE6\xBC\xA2\xE5\xAD\x97 "
    "\xF0\x9F\x90\x89 \xCE\x91\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1 e\xCC\x81 \xF4\x8F\xBF\xBD";

long rssKilobytes() {
    FILE *f = fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    while (fgets(line, sizeof(line), f))
        if (sscanf(line, "VmRSS: %ld kB", &kb) == 1) break;
    fclose(f);
    return kb;
}

// Opens the window, loads the fonts, draws one frame and reports the resident memory on stdout.
int child(Mode mode, const char *png) {
    SetTraceLogLevel(LOG_NONE); // stdout carries only the answer
    platInitWindow(1024, 768, "font cost");
    auto windowOpen = std::chrono::steady_clock::now();
    platSetTextLineSpacing(2);
    Font fonts[3];
    std::vector<i32> codepoints =
        platFontCodepoints(src_assets_GermaniaOne_Regular_ttf, src_assets_GermaniaOne_Regular_ttf_len);
    for (i32 i = 0; i < 3; i++) {
        if (mode == MODE_FLOOR)
            fonts[i] = LoadFontFromMemory(".ttf", src_assets_GermaniaOne_Regular_ttf,
                                          (i32)src_assets_GermaniaOne_Regular_ttf_len, SIZES[i], nullptr, 0);
        else
            fonts[i] = platLoadFontFromMemory(".ttf", src_assets_GermaniaOne_Regular_ttf,
                                              (i32)src_assets_GermaniaOne_Regular_ttf_len, SIZES[i],
                                              codepoints.data(), (i32)codepoints.size());
    }
    platBeginDrawing();
    platClearBackground(PARCHMENT_COLOR);
    f32 y = 10;
    for (i32 i = 0; i < 3; i++) {
        for (const char *line : LOGIN_LINES) {
            f32 size = (f32)SIZES[i];
            if (mode == MODE_FLOOR) {
                MeasureTextEx(fonts[i], line, size, 1);
                DrawTextEx(fonts[i], line, Vector2{10, y}, size, 1, BLACK);
            } else {
                platMeasureTextEx(fonts[i], line, size, 1);
                platDrawTextEx(fonts[i], line, Vector2{10, y}, size, 1, BLACK);
            }
            y += size + 2;
        }
        if (mode == MODE_NAMES) {
            platDrawTextEx(fonts[i], NAMES_LINE, Vector2{10, y}, (f32)SIZES[i], 1, BLACK);
            y += (f32)SIZES[i] + 2;
        }
    }
    platEndDrawing();
    if (png) {
        Image shot = LoadImageFromScreen();
        ExportImage(shot, png);
        UnloadImage(shot);
    }
    f64 textMs =
        std::chrono::duration<f64, std::milli>(std::chrono::steady_clock::now() - windowOpen).count();
    printf("%ld %.3f\n", rssKilobytes(), textMs);
    fflush(stdout);
    return 0;
}

// Steady state: measuring and drawing a line of the login screen, raylib's text functions on its 95
// glyphs beside the platform's on every glyph, in one window.
int textCost() {
    SetTraceLogLevel(LOG_NONE);
    platInitWindow(1024, 768, "font cost");
    platSetTextLineSpacing(2);
    std::vector<i32> codepoints =
        platFontCodepoints(src_assets_GermaniaOne_Regular_ttf, src_assets_GermaniaOne_Regular_ttf_len);
    Font floor = LoadFontFromMemory(".ttf", src_assets_GermaniaOne_Regular_ttf,
                                    (i32)src_assets_GermaniaOne_Regular_ttf_len, 32, nullptr, 0);
    Font all = platLoadFontFromMemory(".ttf", src_assets_GermaniaOne_Regular_ttf,
                                      (i32)src_assets_GermaniaOne_Regular_ttf_len, 32, codepoints.data(),
                                      (i32)codepoints.size());
    const char *line = LOGIN_LINES[3];
    const i32 rounds = 20000;
    auto time = [&](auto &&fn) {
        auto start = std::chrono::steady_clock::now();
        for (i32 i = 0; i < rounds; i++)
            fn();
        return std::chrono::duration<f64, std::micro>(std::chrono::steady_clock::now() - start).count() /
               rounds;
    };
    f64 sink = 0;
    f64 measureFloor = time([&] { sink += MeasureTextEx(floor, line, 32, 1).x; });
    f64 measureAll = time([&] { sink += platMeasureTextEx(all, line, 32, 1).x; });
    platBeginDrawing();
    f64 drawFloor = time([&] { DrawTextEx(floor, line, Vector2{10, 10}, 32, 1, BLACK); });
    f64 drawAll = time([&] { platDrawTextEx(all, line, Vector2{10, 10}, 32, 1, BLACK); });
    platEndDrawing();
    printf("one line of %zu characters (checksum %.0f)\n", strlen(line), sink);
    printf("  measure: raylib %.2f us, platform %.2f us (x%.2f)\n", measureFloor, measureAll,
           measureAll / measureFloor);
    printf("  draw:    raylib %.2f us, platform %.2f us (x%.2f)\n", drawFloor, drawAll, drawAll / drawFloor);
    return 0;
}

struct Sample {
    f64 ms;
    long rssKb;
    f64 textMs; // fonts loaded and the first frame drawn, from the window being open
};

Sample runChild(Mode mode) {
    int out[2];
    if (pipe(out) != 0) exit(1);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        char modeText[2] = {(char)('0' + mode), 0};
        execl("/proc/self/exe", "bench_font_cost", "--child", modeText, (char *)nullptr);
        _exit(127);
    }
    close(out[1]);
    // The first bytes arrive once the first frame is drawn.
    std::string text;
    char chunk[256];
    auto end = std::chrono::steady_clock::now();
    for (ssize_t n; (n = read(out[0], chunk, sizeof(chunk))) > 0;) {
        if (text.empty()) end = std::chrono::steady_clock::now();
        text.append(chunk, (size_t)n);
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    size_t last = text.find_last_of('\n', text.size() >= 2 ? text.size() - 2 : 0);
    const char *answer = text.c_str() + (last == std::string::npos ? 0 : last + 1);
    char *rest = nullptr;
    long kb = strtol(answer, &rest, 10);
    f64 textMs = strtod(rest, nullptr);
    if (kb <= 0) {
        fprintf(stderr, "the child drew no frame (is there a display?)\n");
        exit(1);
    }
    return Sample{std::chrono::duration<f64, std::milli>(end - start).count(), kb, textMs};
}

template <typename T> T median(std::vector<T> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
    if (argc >= 3 && strcmp(argv[1], "--child") == 0) return child((Mode)(argv[2][0] - '0'), nullptr);
    if (argc >= 3 && strcmp(argv[1], "--png") == 0) return child(MODE_NAMES, argv[2]);
    if (argc >= 2 && strcmp(argv[1], "--text") == 0) return textCost();
    i32 runs = argc >= 2 ? atoi(argv[1]) : 7;
    if (runs < 1) runs = 1;
    std::vector<f64> ms[MODE_COUNT];
    std::vector<long> rss[MODE_COUNT];
    std::vector<f64> textMs[MODE_COUNT];
    // Interleaved, so that a slower moment of the machine falls on every mode alike.
    for (i32 r = 0; r < runs; r++) {
        for (i32 m = 0; m < MODE_COUNT; m++) {
            Sample s = runChild((Mode)m);
            ms[m].push_back(s.ms);
            rss[m].push_back(s.rssKb);
            textMs[m].push_back(s.textMs);
        }
    }
    f64 floorMs = median(ms[MODE_FLOOR]);
    long floorRss = median(rss[MODE_FLOOR]);
    f64 floorText = median(textMs[MODE_FLOOR]);
    printf("start to first frame and RSS after it, median of %d fresh processes each (goal: ratio <= 1.2)\n",
           runs);
    for (i32 m = 0; m < MODE_COUNT; m++) {
        f64 t = median(ms[m]);
        long kb = median(rss[m]);
        f64 glyphs = median(textMs[m]);
        printf("  %-22s %8.1f ms (x%.2f)   %7ld kB (x%.2f)   fonts and frame alone %6.1f ms (x%.2f)\n",
               MODE_NAMES_SHOWN[m], t, t / floorMs, kb, (f64)kb / (f64)floorRss, glyphs, glyphs / floorText);
    }
    return 0;
}

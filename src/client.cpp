// The client's entry point: platform and memory set-up, then the GUI frame loop until the window
// closes.
#include <atomic>

#include "base/base.h"
#include "gui/gui.h"

// Set by the frame loop when the application asks to quit; other threads may read it.
std::atomic<u8> should_quit{0};

// The application's frame: nothing to show yet.
static bool updateAndRender(void *userData, u64 frameIndex, Arena *frameArena) {
    (void)userData;
    (void)frameIndex;
    (void)frameArena;
    return false;
}

int main(int argc, char **argv) {
    (void)argc;
    (void)argv;
    osInit();
    ThreadContext mainContext{};
    tctxInit(&mainContext);
    arenaInit(&permanent_arena);

    // Application state, tables and the network come up here, before the window opens.

    WindowConfig config{};
    config.width = 1024;
    config.height = 768;
    config.title = DEFAULT_WINDOW_TITLE;
    config.targetFps = 50;
    config.fontPath = "src/assets/GermaniaOne-Regular.ttf";
    guiInfiniteLoop(&config, fonts, &should_quit, updateAndRender, nullptr);
    return 0;
}

// The client's entry point: platform and memory, the replica's tables, the network threads, then
// the GUI frame loop until the window closes.
#include <cstdio>

#include "app/state.h"
#include "base/base.h"
#include "gui/gui.h"
#include "protocol/protocol.h"

// Used when no server address is given on the command line.
static const char *DEFAULT_SERVER_ADDRESS = "127.0.0.1";

int main(int argc, char **argv) {
    // Diagnostic lines show up as they happen, also when standard output is a pipe or a file.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    osInit();
    ThreadContext mainContext{};
    tctxInit(&mainContext);
    arenaInit(&permanent_arena);

    appStateInit(&permanent_arena);

    NetEnv env{};
    env.netClient = &state.netClient;
    env.dataVersion = &state.dataVersion;
    env.chunkPool = &state.chunkPool;
    env.shouldQuit = &should_quit;
    env.frameIndex = &frame_index;
    const char *address = argc > 1 ? argv[1] : DEFAULT_SERVER_ADDRESS;
    i32 failed = netStartup(&permanent_arena, &env, address, NET_PORT);
    if (failed) return failed;

    WindowConfig config{};
    config.width = 1024;
    config.height = 768;
    config.title = DEFAULT_WINDOW_TITLE;
    config.targetFps = 50;
    config.fontPath = "src/assets/GermaniaOne-Regular.ttf";
    guiInfiniteLoop(&config, fonts, &should_quit, updateAndRender, &state);
    return 0;
}

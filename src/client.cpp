// The client's entry point: platform and memory, the replica's tables, the network threads, then
// the GUI frame loop until the window closes.
#include <cstdio>
#include <cstring>

#include "app/state.h"
#include "base/base.h"
#include "gui/gui.h"
#include "net/net.h"
#include "protocol/protocol.h"
#include "gui/platform.h"

// Used when no server address is given on the command line.
static const char *DEFAULT_SERVER_ADDRESS = "127.0.0.1";

static void _printUsage(FILE *out) {
    fprintf(out,
            "usage: hexwarden [--plaintext] [SERVER_ADDRESS]\n"
            "Opens the Hexwarden window and connects to the world server at SERVER_ADDRESS, a dotted\n"
            "IPv4 address or a host name (default %s), on TCP port %u, over TLS. HOST:PORT names\n"
            "another port; a list (host1:7777,host2:7777) names servers of one database, each tried\n"
            "in turn when one cannot be reached. A server met for\n"
            "the first time is trusted when you say so; its fingerprint is kept in\n"
            "$XDG_CONFIG_HOME/hexwarden/known_servers (~/.config/hexwarden/known_servers).\n"
            "  --plaintext  plain TCP, for a server run with --plaintext\n"
            "  --help       print this text and exit\n"
            "  --version    print the version and exit\n",
            DEFAULT_SERVER_ADDRESS, (unsigned)NET_PORT);
}

// Returns the exit code when the command line asks for no window (help, version, a mistake), or -1.
static int _commandLine(int argc, char **argv, const char **address, u8 *plaintext) {
    *address = DEFAULT_SERVER_ADDRESS;
    bool haveAddress = false;
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
            _printUsage(stdout);
            return 0;
        }
        if (strcmp(arg, "--version") == 0) {
            printf("hexwarden %s\n", HW_VERSION);
            return 0;
        }
        if (strcmp(arg, "--plaintext") == 0) {
            *plaintext = 1;
            continue;
        }
        if (arg[0] == '-' || haveAddress) {
            fprintf(stderr, "hexwarden: unexpected argument '%s'\n", arg);
            _printUsage(stderr);
            return 2;
        }
        *address = arg;
        haveAddress = true;
    }
    // A mistyped list is refused here, naming the entry, rather than found out as a failed connect.
    NetServer servers[NET_MAX_SERVERS];
    char error[320];
    u32 count = netParseServers(*address, NET_PORT, servers, NET_MAX_SERVERS, error, sizeof(error));
    if (error[0] || count == 0) {
        fprintf(stderr, "hexwarden: bad server address %s\n", error[0] ? error : "(none given)");
        _printUsage(stderr);
        return 2;
    }
    return -1;
}

int main(int argc, char **argv) {
    const char *address = nullptr;
    u8 plaintext = 0;
    int exitCode = _commandLine(argc, argv, &address, &plaintext);
    if (exitCode >= 0) return exitCode;

    // Diagnostic lines show up as they happen, also when standard output is a pipe or a file.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    osInit();
    ThreadContext mainContext{};
    tctxInit(&mainContext);
    arenaInit(&permanent_arena);

    appStateInit(&permanent_arena);
    // Given with its port (or as a list), the address is already the key.
    if (strchr(address, ':'))
        snprintf(state.serverName, sizeof(state.serverName), "%s", address);
    else
        snprintf(state.serverName, sizeof(state.serverName), "%s:%u", address, (unsigned)NET_PORT);

    NetEnv env{};
    env.netClient = &state.netClient;
    env.dataVersion = &state.dataVersion;
    env.chunkPool = &state.chunkPool;
    env.shouldQuit = &should_quit;
    env.frameIndex = &frame_index;
    env.plaintext = plaintext;
    i32 failed = netStartup(&permanent_arena, &env, address, NET_PORT);
    if (failed) return failed;

    WindowConfig config{};
    config.width = 1024;
    config.height = 768;
    config.title = DEFAULT_WINDOW_TITLE;
    config.targetFps = APP_FRAMES_PER_SECOND;
    config.fontPath = "src/assets/GermaniaOne-Regular.ttf";
    guiLoopStart(&config, fonts);
    while (!should_quit.load() && !platWindowShouldClose()) {
        std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
        should_quit.store(guiLoopFrame(updateAndRender, &state) ? 1 : 0);
        appWaitBetweenFrames(start + APP_FRAME);
    }
    guiLoopEnd();
    // The password was kept only to log in again after a lost connection.
    appWipeEdit(&state.passwordEdit);
    return 0;
}

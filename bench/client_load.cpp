// How soon a world of 50,000 things is in the client's replica after the click that opens it,
// beside a reader the client does not slow down. The stream is the real one: a hexwarden-server
// (found next to this program, or --server PATH; --plaintext, on a temporary database) is asked
// for the world once and its answer recorded. A loopback peer then plays the recording back as
// fast as the socket takes it, whenever it is sent a Get World, to each in turn: the real client
// and a plain socket reader that decodes every message and lets it go. The client runs as the
// window does, on the scripted platform: whole frames at 50 fps (the world list, then the map as
// the world comes in) with the wait between frames that the window's loop has, its network threads
// and its standard output line-buffered as the program sets it up; the click is the user's, a mouse
// press and release on the world's name. Both stop at the world's last thing. Rounds take turns
// (other work shares the machine); the first number given is the number of rounds (5 if not given).
// The first round is the client's first world: its memory is touched for the first time, so it is
// shown on its own beside the median.
#include "app/state.h"
#include "bench_server.h"
#include "gui/platform.h"
#include "protocol/protocol.h"
#include "server/log.h"
#include "server/server.h"

#include <sys/resource.h>

using Clock = std::chrono::steady_clock;

constexpr u32 THINGS = 50000;
constexpr u32 NAMED_EVERY = 8; // places carry names; hexes do not
constexpr auto FRAME = std::chrono::milliseconds(20);
constexpr double FRAME_MS = 20.0;
constexpr double GOAL = 1.5;
static const std::string GM = "gm", PASSWORD = "bench";

static double millisSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// This process's CPU so far (every thread, the peer's too), in milliseconds.
static double processCpuMs() {
    rusage u = {};
    getrusage(RUSAGE_SELF, &u);
    return (double)(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
           (double)(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// The reader: Get World, then every message decoded until the last thing. Milliseconds, or -1.
static double readerLoad(int fd, ThingRef world, ThingRef last, StringChunkPool *pool) {
    u8 q[16];
    u32 n = wireEncodeGetWorld(q + FRAME_LENGTH_BYTES, sizeof(q) - FRAME_LENGTH_BYTES, world);
    frameLengthWrite(q, (u16)n);
    std::vector<u8> buffer(1 << 20);
    size_t end = 0;
    Clock::time_point start = Clock::now();
    if (!sendAll(fd, q, FRAME_LENGTH_BYTES + n)) return -1;
    for (;;) {
        ssize_t got = recv(fd, buffer.data() + end, buffer.size() - end, 0);
        if (got <= 0) return -1;
        end += (size_t)got;
        size_t at = 0;
        while (end - at >= FRAME_LENGTH_BYTES) {
            size_t length = frameLengthRead(buffer.data() + at);
            if (end - at < FRAME_LENGTH_BYTES + length) break;
            ParsedServerMessage m;
            u32 version = 0;
            WireStatus status = wireDecodeMessage(buffer.data() + at + FRAME_LENGTH_BYTES, (u32)length,
                                                  DATA_VERSION_MAX, pool, &m, &version);
            at += FRAME_LENGTH_BYTES + length;
            if (status != WIRE_OK || m.kind != MESSAGE_TYPE_UPSERT_THING) continue;
            bool done = thingRefsEq(m.thing.ref, last);
            thingReleaseTexts(pool, &m.thing);
            if (done) return millisSince(start);
        }
        memmove(buffer.data(), buffer.data() + at, end - at);
        end -= at;
    }
}

// The server's answer to a Get World of the world, up to and with its last thing, as it came; the
// world's own record's payload and name beside it.
static bool recordWorld(Conn *c, ThingRef world, ThingRef last, StringChunkPool *pool, std::vector<u8> *out,
                        std::vector<u8> *worldPayload, std::string *worldName) {
    u8 q[16];
    if (!sendFrame(c, q, wireEncodeGetWorld(q, sizeof(q), world))) return false;
    std::vector<u8> payload;
    for (;;) {
        if (!recvFrame(c, &payload) || payload.empty()) return false;
        u8 header[FRAME_LENGTH_BYTES];
        frameLengthWrite(header, (u16)payload.size());
        out->insert(out->end(), header, header + FRAME_LENGTH_BYTES);
        out->insert(out->end(), payload.begin(), payload.end());
        ParsedServerMessage m;
        u32 version = 0;
        if (wireDecodeMessage(payload.data(), (u32)payload.size(), DATA_VERSION_MAX, pool, &m, &version) !=
                WIRE_OK ||
            m.kind != MESSAGE_TYPE_UPSERT_THING)
            continue;
        bool done = thingRefsEq(m.thing.ref, last);
        if (thingRefsEq(m.thing.ref, world)) {
            *worldPayload = payload;
            char name[256] = {0};
            stringChunkCopyToBuffer(m.thing.name, (u8 *)name, sizeof(name) - 1);
            *worldName = name;
        }
        thingReleaseTexts(pool, &m.thing);
        if (done) return !worldPayload->empty();
    }
}

// The peer: to each connection, the recording whenever it asks for a world.
static void servePeer(int fd, const std::vector<u8> *recording) {
    std::vector<u8> in;
    u8 buffer[4096];
    for (;;) {
        ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
        if (got <= 0) break;
        in.insert(in.end(), buffer, buffer + got);
        while (in.size() >= FRAME_LENGTH_BYTES &&
               in.size() >= FRAME_LENGTH_BYTES + frameLengthRead(in.data())) {
            size_t length = frameLengthRead(in.data());
            bool getWorld = length > 0 && in[FRAME_LENGTH_BYTES] == COMMAND_TYPE_GET_WORLD;
            in.erase(in.begin(), in.begin() + (long)(FRAME_LENGTH_BYTES + length));
            if (getWorld && !sendAll(fd, recording->data(), recording->size())) return;
        }
    }
    close(fd);
}

// The replica as the world list has it: the world alone, its record decoded from the recording.
static void replicaWithWorldOnly(const std::vector<u8> &worldPayload) {
    appReplicaEmpty();
    ParsedServerMessage m;
    u32 version = 0;
    wireDecodeMessage(worldPayload.data(), (u32)worldPayload.size(), DATA_VERSION_MAX, &state.chunkPool, &m,
                      &version);
    thingAdd(state.things, &m.thing);
}

static const ScriptDrawCall *textDrawn(const std::string &text) {
    for (const ScriptDrawCall &c : scriptDrawCalls())
        if (c.kind == SCRIPT_DRAW_TEXT && c.text == text) return &c;
    return nullptr;
}

// The client's frames: one frame of the window, then the wait to the next one, which the window's
// loop leaves to the platform (the scripted one does not wait, so it is slept here) unless the
// client waits itself. `done` is looked at after every frame and, while the client waits, as
// often as that returns; the time it first held, or -1.
struct ClientFrames {
    Clock::time_point start;
    Clock::time_point lastFrame;
    u32 frames = 0;
    double longestGapMs = 0; // between the starts of two frames
};

template <typename F> static double framesUntil(ClientFrames *f, F done, double seconds) {
    for (;;) {
        Clock::time_point frameStart = Clock::now();
        if (f->frames > 0)
            f->longestGapMs =
                std::max(f->longestGapMs,
                         std::chrono::duration<double, std::milli>(frameStart - f->lastFrame).count());
        f->lastFrame = frameStart;
        f->frames++;
        guiLoopFrame(updateAndRender, &state);
        if (done()) return millisSince(f->start);
        if (millisSince(f->start) > seconds * 1000) return -1;
        Clock::time_point next = frameStart + FRAME;
        // Short steps, so that the moment the last thing lands is seen; the wait itself is the
        // window's.
        for (;;) {
            Clock::time_point step = std::min(next, Clock::now() + std::chrono::microseconds(250));
            if (!appWaitBetweenFrames(step)) {
                std::this_thread::sleep_until(next);
                break;
            }
            if (done()) return millisSince(f->start);
            if (Clock::now() >= next) break;
        }
    }
}

// The client before the click: the world list showing the world alone, the mouse pressed on its
// name. False when the name is not on the list.
static bool clientBeforeClick(const std::vector<u8> &worldPayload, const std::string &worldName) {
    replicaWithWorldOnly(worldPayload);
    screenChangeToListWorlds();
    guiLoopFrame(updateAndRender, &state);
    const ScriptDrawCall *name = textDrawn(worldName);
    if (!name) return false;
    scriptSetMouse(name->points[0].x + 4, name->points[0].y + 4);
    guiLoopFrame(updateAndRender, &state);
    scriptSetLeftButton(true);
    guiLoopFrame(updateAndRender, &state);
    return true;
}

// The click (the release: its frame sends the Get World), then frames until the world's last thing
// is in the replica.
static double clientLoad(ThingRef last, ClientFrames *f) {
    scriptSetLeftButton(false);
    f->start = Clock::now();
    return framesUntil(
        f, [&] { return thingGet(state.things, last)->type != THING_TYPE_NULL; }, 60);
}

// A listening socket on loopback at a port the kernel picks; -1 on failure.
static int listenLoopback(u16 *port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (bind(fd, (sockaddr *)&a, len) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, (sockaddr *)&a, &len) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

int main(int argc, char **argv) {
    u32 rounds = argc > 1 && argv[1][0] != '-' ? (u32)atoi(argv[1]) : 5;
    if (rounds == 0) rounds = 1;
    std::string binary = benchSetUp(argc, argv);
    if (binary.empty()) return 1;
    char dir[] = "/tmp/hexwarden-client-load-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    std::string db = std::string(dir) + "/load.db";

    // The world: made by its game master, filled through the server's storage layer, then asked
    // for once and its answer kept.
    StringChunkPool pool;
    stringChunkPoolInit(&pool);
    ServerProc server;
    ThingRef world = {}, last = {};
    Thing town = {};
    std::vector<u8> recording, worldPayload;
    std::string worldName;
    {
        if (!startServer(binary, db, &server)) return 1;
        Conn gm;
        bool made = benchMakeWorld(&gm, server.port, "127.0.0.1", GM, PASSWORD, &pool, &world, &town);
        gm.drop();
        stopServer(&server);
        if (!made || !benchSeedWorld(db, world, town.parent, town.owner, THINGS, NAMED_EVERY, &last) ||
            !startServer(binary, db, &server)) {
            fprintf(stderr, "the world could not be made\n");
            return 1;
        }
        gm.fd = dial(server.port, "127.0.0.1", 60.0);
        bool recorded = gm.fd >= 0 && login(&gm, GM, PASSWORD) &&
                        recordWorld(&gm, world, last, &pool, &recording, &worldPayload, &worldName);
        gm.drop();
        stopServer(&server);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        if (!recorded) {
            fprintf(stderr, "the world's answer could not be recorded\n");
            return 1;
        }
    }
    u16 port = 0;
    int listener = listenLoopback(&port);
    if (listener < 0) return 1;
    std::thread([listener, &recording] {
        for (;;) {
            int fd = accept(listener, nullptr, nullptr);
            if (fd < 0) return;
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            std::thread(servePeer, fd, &recording).detach();
        }
    }).detach();

    // Standard output as the program sets it up (line-buffered), into nothing: a terminal costs more.
    if (!freopen("/dev/null", "w", stdout)) return 1;
    setvbuf(stdout, nullptr, _IOLBF, 0);
    osInit();
    ThreadContext mainContext{};
    tctxInit(&mainContext);
    arenaInit(&permanent_arena);
    platformScriptInstall();
    WindowConfig config{1024, 768, DEFAULT_WINDOW_TITLE, APP_FRAMES_PER_SECOND, ""};
    guiLoopStart(&config, fonts);
    appStateInit(&permanent_arena);
    state.dataVersion = SERVER_DATA_VERSION;
    NetEnv env{
        &state.netClient, &state.dataVersion, &state.chunkPool, &should_quit, &frame_index, nullptr, 1};
    if (netStartup(&permanent_arena, &env, "127.0.0.1", port) != 0) {
        fprintf(stderr, "network start-up failed\n");
        return 1;
    }
    // Logged in, as far as the world list goes: connected, the account the world's game master.
    netConnectRequest(&state.netClient.tcp);
    for (Clock::time_point t = Clock::now(); !state.netClient.tcp.ready.load();) {
        if (millisSince(t) > 20000) {
            fprintf(stderr, "the client could not connect\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    replicaWithWorldOnly(worldPayload);
    state.accountId = thingGet(state.things, world)->owner;
    state.screen = SCREEN_LIST_WORLDS;
    int reader = dial(port, "127.0.0.2", 60.0);
    if (reader < 0) return 1;

    fprintf(stderr,
            "client load: a world of %u things (%zu bytes as the server sent it), the client's frames at "
            "50 fps\n",
            THINGS, recording.size());
    // Each round: the reader, then the client. The CPU of each (the peer's sending in both) says
    // what the client does per thing, apart from when its frames come round.
    std::vector<double> ratios, frameRatios, cpuRatios;
    double longestGapMs = 0;
    for (u32 r = 0; r < rounds; r++) {
        double cpu = processCpuMs();
        double readerMs = readerLoad(reader, world, last, &pool);
        double readerCpu = processCpuMs() - cpu;
        ClientFrames frames;
        if (!clientBeforeClick(worldPayload, worldName)) {
            fprintf(stderr, "the world is not on the list\n");
            return 1;
        }
        cpu = processCpuMs();
        double clientMs = clientLoad(last, &frames);
        double clientCpu = processCpuMs() - cpu;
        if (readerMs < 0 || clientMs < 0) {
            fprintf(stderr, "round %u failed\n", r + 1);
            return 1;
        }
        ratios.push_back(clientMs / readerMs);
        frameRatios.push_back(clientMs / (readerMs + FRAME_MS));
        cpuRatios.push_back(clientCpu / readerCpu);
        longestGapMs = std::max(longestGapMs, frames.longestGapMs);
        fprintf(stderr,
                "  round %u: reader %6.2f ms (CPU %6.2f ms); client %6.2f ms over %2u frames (CPU %6.2f ms, "
                "frames at most %5.1f ms apart) = %5.2fx of the reader, %4.2fx of the reader + one frame; "
                "CPU %5.2fx%s\n",
                r + 1, readerMs, readerCpu, clientMs, frames.frames, clientCpu, frames.longestGapMs,
                ratios.back(), frameRatios.back(), cpuRatios.back(),
                r == 0 ? "  (the client's first world)" : "");
    }
    double median = percentile(ratios, 0.5);
    fprintf(
        stderr,
        "median, click to replica: %.2fx of the reader (goal within %.1fx: %s); %.2fx of the reader + one "
        "20 ms frame (the soonest a frame can show what came after the click); CPU %.2fx of the reader's\n"
        "first world: %.2fx of the reader; frames while loading at most %.1f ms apart (0: it took one "
        "frame)\n",
        median, GOAL, median <= GOAL ? "met" : "MISSED", percentile(frameRatios, 0.5),
        percentile(cpuRatios, 0.5), ratios[0], longestGapMs);
    should_quit = 1;
    close(reader);
    return 0;
}

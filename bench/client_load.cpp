// How soon a world of 10,000 things is in the client's replica, beside the time a peer takes to
// send it. The real receive thread reads a loopback peer that writes the Upsert Thing frames as
// fast as it can, one send per frame as the server writes its answers, while this thread runs frames at 50
// fps: apply the receive queue, then wait out the rest of the 20 ms. Printed as a ratio measured in the same
// run (other work shares the machine). The first argument is the number of rounds (5 if not given).
#include "app/state.h"
#include "protocol/protocol.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;

constexpr u32 THINGS = 10000;
constexpr auto FRAME = std::chrono::milliseconds(20);
constexpr u32 NAMED_EVERY = 8; // places and characters carry names; hexes do not

static double millisBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// The frames of one world: hexes, with a named thing now and then, in data version 3.
struct World {
    std::vector<u8> bytes;
    std::vector<size_t> frameEnds;
};

static World worldFrames(StringChunkPool *pool) {
    World world;
    std::vector<u8> &out = world.bytes;
    std::vector<u8> payload(MAX_PAYLOAD_LEN);
    for (u32 i = 1; i <= THINGS; i++) {
        Thing t = {};
        t.type = i % NAMED_EVERY == 0 ? THING_TYPE_POINT_OF_INTEREST : THING_TYPE_HEX;
        t.ref = ThingRef{i, 1};
        t.world = ThingRef{THINGS + 1, 1};
        t.parent = t.world;
        t.quantity = 1760;
        t.worldPos = Vec2{(f32)(i % 100) * 1760.0f, (f32)(i / 100) * 1760.0f};
        if (t.type == THING_TYPE_POINT_OF_INTEREST) {
            char name[32];
            snprintf(name, sizeof(name), "Place number %u", i);
            t.name = allocStringChunkList(pool, stringFromCString(name));
        }
        u32 n = wireEncodeUpsertThing(payload.data(), (u32)payload.size(), 3, &t);
        thingReleaseTexts(pool, &t);
        if (n == 0) {
            fprintf(stderr, "could not encode thing %u\n", i);
            exit(1);
        }
        u8 header[FRAME_LENGTH_BYTES];
        frameLengthWrite(header, (u16)n);
        out.insert(out.end(), header, header + FRAME_LENGTH_BYTES);
        out.insert(out.end(), payload.begin(), payload.begin() + n);
        world.frameEnds.push_back(out.size());
    }
    return world;
}

static bool writeAll(int fd, const u8 *bytes, size_t n) {
    size_t done = 0;
    while (done < n) {
        ssize_t r = send(fd, bytes + done, n - done, MSG_NOSIGNAL);
        if (r <= 0) return false;
        done += (size_t)r;
    }
    return true;
}

static u32 thingsInReplica() {
    u32 count = 0;
    for (u32 i = 1; i < THING_TABLE_SLOTS; i++)
        count += thingByIndex(state.things, i)->type != THING_TYPE_NULL;
    return count;
}

static void emptyReplica() {
    for (u32 i = 1; i < THING_TABLE_SLOTS; i++) {
        Thing *t = thingByIndex(state.things, i);
        if (t->type != THING_TYPE_NULL) thingRemove(state.things, t->ref);
    }
}

struct Round {
    double sendMs;
    double loadMs;
    u32 frames;
};

// One world through the receive thread into the replica. `peer` is the connected far end.
static Round loadOnce(int peer, const World &world) {
    Round round = {};
    Clock::time_point sendStart, sendEnd;
    Clock::time_point start = Clock::now();
    std::thread writer([&] {
        sendStart = Clock::now();
        size_t at = 0;
        for (size_t end : world.frameEnds) {
            if (!writeAll(peer, world.bytes.data() + at, end - at)) fprintf(stderr, "peer write failed\n");
            at = end;
        }
        sendEnd = Clock::now();
    });
    ThingRef last = {THINGS, 1};
    for (;;) {
        Clock::time_point frameStart = Clock::now();
        round.frames++;
        applyServerMessages();
        if (thingGet(state.things, last)->type != THING_TYPE_NULL) break;
        std::this_thread::sleep_until(frameStart + FRAME);
    }
    Clock::time_point loaded = Clock::now();
    writer.join();
    round.sendMs = millisBetween(sendStart, sendEnd);
    round.loadMs = millisBetween(start, loaded);
    return round;
}

static int listenLoopback(u16 *port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, (sockaddr *)&a, sizeof(a)) != 0 || listen(fd, 1) != 0) return -1;
    socklen_t len = sizeof(a);
    getsockname(fd, (sockaddr *)&a, &len);
    *port = ntohs(a.sin_port);
    return fd;
}

int main(int argc, char **argv) {
    u32 rounds = argc > 1 ? (u32)atoi(argv[1]) : 5;
    if (rounds == 0) rounds = 1;
    signal(SIGPIPE, SIG_IGN);
    // The receive thread logs every message; keep those lines out of the figures.
    if (!freopen("/dev/null", "w", stdout)) return 1;
    osInit();
    ThreadContext mainContext{};
    tctxInit(&mainContext);
    arenaInit(&permanent_arena);
    appStateInit(&permanent_arena);
    state.dataVersion = 3;

    World world = worldFrames(&state.chunkPool);

    u16 port = 0;
    int listener = listenLoopback(&port);
    if (listener < 0) {
        fprintf(stderr, "no loopback listener\n");
        return 1;
    }
    NetEnv env{
        &state.netClient, &state.dataVersion, &state.chunkPool, &should_quit, &frame_index, nullptr, 1};
    int peer = -1;
    std::thread acceptor([&] { peer = accept(listener, nullptr, nullptr); });
    if (netStartup(&permanent_arena, &env, "127.0.0.1", port) != 0) {
        fprintf(stderr, "network start-up failed\n");
        return 1;
    }
    netConnectRequest(&state.netClient.tcp);
    acceptor.join();
    while (!state.netClient.tcp.ready.load())
        osSleepMicroseconds(1000);

    fprintf(stderr, "client load: %u things (%zu bytes) from a loopback peer, frames at 50 fps\n", THINGS,
            world.bytes.size());
    std::vector<double> ratios;
    for (u32 r = 0; r < rounds; r++) {
        Round round = loadOnce(peer, world);
        u32 stored = thingsInReplica();
        double ratio = round.loadMs / round.sendMs;
        ratios.push_back(ratio);
        fprintf(stderr, "  round %u: sent in %8.2f ms, applied in %8.2f ms over %3u frames: %6.1fx%s\n",
                r + 1, round.sendMs, round.loadMs, round.frames, ratio,
                stored == THINGS ? "" : "  (things missing!)");
        emptyReplica();
    }
    std::sort(ratios.begin(), ratios.end());
    fprintf(stderr, "median applied/sent: %.1fx (goal: within 5x)\n", ratios[ratios.size() / 2]);

    should_quit = 1;
    close(peer);
    close(listener);
    return 0;
}

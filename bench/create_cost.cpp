// Whether making things stalls the world server, in one run: a Create Thing's round trip and the
// server's CPU for it in a world where the game master owns 100,000 things beside one where it
// owns a handful (created in turn, so both see the same machine), and members' round trips while
// their game master paints hexes as fast as the server answers, beside the same members unloaded.
// Runs the hexwarden-server binary found next to this program (or --server PATH) with --plaintext
// on a temporary database.
#include "bench_server.h"
#include "server/log.h"

using Clock = std::chrono::steady_clock;

static double secondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

static double microsSince(Clock::time_point t) {
    return std::chrono::duration<double, std::micro>(Clock::now() - t).count();
}

constexpr u32 BIG_WORLD_THINGS = 100000;
constexpr u32 CREATE_PAIRS = 1500;     // a create in each world per pair
constexpr double CREATE_SECONDS = 6.0; // or fewer pairs, when the machine is slow
constexpr u32 PLAYERS = 10;
constexpr double PLAYER_PAUSE_MS = 10.0; // between an answer and a player's next command
constexpr double PLAY_SECONDS = 4.0;     // unloaded, then loaded
constexpr double STALL_SECONDS = 10.0;

constexpr double GOAL_CREATE_RATIO = 1.25; // at 100,000 things beside a handful: the same cost
constexpr double GOAL_PAINTING_P99 = 3.0;  // members' p99 while the game master paints

static const std::string GM = "gm", PASSWORD = "bench";

// The Ack of a Create Thing on a connection that also hears its world's changes.
static bool awaitCreateAck(Conn *c) {
    std::vector<u8> payload;
    for (;;) {
        if (!recvFrame(c, &payload) || payload.empty()) return false;
        if (payload[0] == MESSAGE_TYPE_ACK && payload.size() >= 2 && payload[1] == COMMAND_TYPE_CREATE_THING)
            return true;
    }
}

// One detail hex more under `parent`, waited for; its round trip in us, or -1.
static double createHex(Conn *gm, ThingRef world, ThingRef parent, u32 i) {
    u8 b[512];
    Thing t = benchDetailHex(world, parent, i);
    Clock::time_point start = Clock::now();
    if (!sendFrame(gm, b, wireEncodeCreateThing(b, sizeof(b), DATA_VERSION_MAX, &t)) || !awaitCreateAck(gm))
        return -1;
    return microsSince(start);
}

struct Pair {
    double smallP50, bigP50, smallP99, bigP99; // us
    u32 pairs;
};

// Creates in turn in the small and the big world, each waited for.
static bool measureCreates(Conn *gm, ThingRef small, ThingRef smallParent, ThingRef big, ThingRef bigParent,
                           Pair *out) {
    std::vector<double> inSmall, inBig;
    Clock::time_point start = Clock::now();
    for (u32 i = 0; i < CREATE_PAIRS && secondsSince(start) < CREATE_SECONDS; i++) {
        double a = createHex(gm, small, smallParent, i),
               b = createHex(gm, big, bigParent, BIG_WORLD_THINGS + i);
        if (a < 0 || b < 0) return benchFailed("a Create Thing was not answered");
        inSmall.push_back(a);
        inBig.push_back(b);
    }
    *out = Pair{percentile(inSmall, 0.5), percentile(inBig, 0.5), percentile(inSmall, 0.99),
                percentile(inBig, 0.99), (u32)inSmall.size()};
    return true;
}

// The game master's CPU per create in one world alone: `count` creates, waited for each.
static double cpuPerCreate(Conn *gm, pid_t server, ThingRef world, ThingRef parent, u32 from, u32 count) {
    double before = cpuSeconds(server);
    for (u32 i = 0; i < count; i++)
        if (createHex(gm, world, parent, from + i) < 0) return -1;
    return (cpuSeconds(server) - before) * 1e6 / count;
}

struct Play {
    double p50, p99; // us
    u32 commands;
};

// Each member renames its character, waits for the Ack, pauses as a quick player would, and goes
// on, for PLAY_SECONDS; the fan-out of everyone's changes is read alongside, and on `watcher` (the
// game master's connection when nobody else reads it) too.
static bool play(const std::vector<Conn *> &members, std::vector<Thing> &characters, StringChunkPool *pool,
                 Conn *watcher, Play *out) {
    std::vector<Conn *> heard = members;
    if (watcher) heard.push_back(watcher);
    Listener listener(heard);
    std::vector<Clock::time_point> sentAt(members.size()), nextAt(members.size(), Clock::now());
    std::vector<bool> waiting(members.size(), false);
    std::vector<double> rtts;
    u8 cmd[1024];
    u64 n = 0;
    Clock::time_point start = Clock::now(), answered = start;
    for (;;) {
        bool playing = secondsSince(start) < PLAY_SECONDS;
        bool anyWaiting = false;
        for (size_t i = 0; i < members.size(); i++) {
            anyWaiting = anyWaiting || waiting[i];
            if (!playing || waiting[i] || Clock::now() < nextAt[i]) continue;
            Thing t = characters[i];
            t.name = StringChunkList{};
            char name[32];
            snprintf(name, sizeof(name), "Hero %llu", (unsigned long long)n++);
            t.name = allocStringChunkList(pool, String{(u32)strlen(name), (u32)strlen(name), (u8 *)name});
            u32 length = wireEncodeUpdateThing(cmd, sizeof(cmd), DATA_VERSION_MAX, &t);
            releaseStringChunkList(pool, &t.name);
            waiting[i] = true;
            sentAt[i] = Clock::now();
            if (!sendFrame(members[i], cmd, length)) return benchFailed("a member could not send");
        }
        if (!playing && !anyWaiting) break;
        if (secondsSince(answered) > STALL_SECONDS) return benchFailed("a member's command was not answered");
        bool ok = pollMessages(
            &listener,
            [&](size_t i, u8 kind, double) {
                if (i >= members.size() || kind != MESSAGE_TYPE_ACK || !waiting[i]) return;
                waiting[i] = false;
                answered = Clock::now();
                rtts.push_back(std::chrono::duration<double, std::micro>(answered - sentAt[i]).count());
                nextAt[i] = answered + std::chrono::microseconds((i64)(PLAYER_PAUSE_MS * 1000));
            },
            1);
        if (!ok) return benchFailed("the server dropped a member");
    }
    *out = Play{percentile(rtts, 0.5), percentile(rtts, 0.99), (u32)rtts.size()};
    return barrierAll(heard) || benchFailed("a member's fan-out was not read");
}

static bool run(const std::string &binary, const std::string &dir) {
    std::string db = dir + "/create.db";
    ServerProc server;
    StringChunkPool pool;
    stringChunkPoolInit(&pool);
    ThingRef small = {}, big = {};
    Thing smallTown = {}, bigTown = {};
    {
        // The two worlds are made, then the big one filled through the storage layer while the
        // server is stopped: far sooner than 100,000 commands.
        if (!startServer(binary, db, &server)) return benchFailed("the server did not start");
        Conn gm;
        bool made = benchMakeWorld(&gm, server.port, "127.0.0.1", GM, PASSWORD, &pool, &small, &smallTown) &&
                    benchCreateWorld(&gm, &pool, &big, &bigTown);
        gm.drop();
        stopServer(&server);
        if (!made) return benchFailed("the game master could not make the worlds");
        ThingRef last = {};
        Clock::time_point t = Clock::now();
        if (!benchSeedWorld(db, big, bigTown.parent, bigTown.owner, BIG_WORLD_THINGS, 0, &last))
            return benchFailed("the big world could not be filled");
        printf("create cost: %u detail hexes stored in %.1f s\n", BIG_WORLD_THINGS, secondsSince(t));
    }
    if (!startServer(binary, db, &server)) return benchFailed("the server did not start again");
    Conn gm;
    gm.fd = dial(server.port, "127.0.0.1", 30.0);
    u8 q[16];
    bool ok = gm.fd >= 0 && login(&gm, GM, PASSWORD) &&
              sendFrame(&gm, q, wireEncodeGetWorld(q, sizeof(q), small)) && barrier(&gm) &&
              sendFrame(&gm, q, wireEncodeGetWorld(q, sizeof(q), big)) && barrier(&gm);
    if (!ok) return benchFailed("the game master could not open the worlds");

    // Warm both worlds' pages, then pairs.
    ok = createHex(&gm, small, smallTown.parent, 1000000) > 0 &&
         createHex(&gm, big, bigTown.parent, 1000000) > 0;
    Pair pair = {};
    if (!ok || !measureCreates(&gm, small, smallTown.parent, big, bigTown.parent, &pair)) return false;
    double cpuSmall = cpuPerCreate(&gm, server.pid, small, smallTown.parent, 2000000, 500);
    double cpuBig = cpuPerCreate(&gm, server.pid, big, bigTown.parent, 2000000, 500);
    double ratio = pair.bigP50 / pair.smallP50, cpuRatio = cpuBig / cpuSmall;
    printf(
        "Create Thing by the game master, %u in each world in turn: round trip p50 %.0f us with %u+ things "
        "owned = %.2fx of %.0f us with a handful (goal within %.2fx: %s); p99 %.0f us beside %.0f us\n",
        pair.pairs, pair.bigP50, BIG_WORLD_THINGS, ratio, pair.smallP50, GOAL_CREATE_RATIO,
        benchVerdict(ratio <= GOAL_CREATE_RATIO), pair.bigP99, pair.smallP99);
    printf(
        "server CPU per Create Thing: %.1f us with %u+ things = %.2fx of %.1f us with a handful (goal within "
        "%.2fx: %s)\n",
        cpuBig, BIG_WORLD_THINGS, cpuRatio, cpuSmall, GOAL_CREATE_RATIO,
        benchVerdict(cpuRatio <= GOAL_CREATE_RATIO));
    fflush(stdout);

    // Members of the big world, each with a character, the world open.
    std::vector<std::unique_ptr<Conn>> conns;
    std::vector<Conn *> members;
    std::vector<Thing> characters(PLAYERS);
    for (u32 i = 0; i < PLAYERS; i++) {
        conns.push_back(std::make_unique<Conn>());
        Conn *c = conns.back().get();
        c->fd = dial(server.port, address(20, i).c_str(), 30.0);
        if (c->fd < 0 || !login(c, "player " + std::to_string(i), PASSWORD) ||
            !benchJoin(&gm, c, big, bigTown.ref, &pool, &characters[i]) || !barrier(&gm))
            return benchFailed("a member could not join");
        members.push_back(c);
    }
    Play quiet = {}, loaded = {};
    if (!play(members, characters, &pool, &gm, &quiet)) return false;

    // The game master paints on its own connection, one hex after another as fast as answered.
    std::atomic<bool> painting{true};
    std::atomic<u32> painted{0};
    std::atomic<bool> paintFailed{false};
    std::thread painter([&] {
        for (u32 i = 0; painting; i++) {
            if (createHex(&gm, big, bigTown.parent, 3000000 + i) < 0) {
                paintFailed = true;
                return;
            }
            painted++;
        }
    });
    while (painted.load() < 10 && !paintFailed)
        std::this_thread::yield();
    Clock::time_point paintStart = Clock::now();
    u32 paintedBefore = painted.load();
    ok = play(members, characters, &pool, nullptr, &loaded);
    double paintRate = (painted.load() - paintedBefore) / secondsSince(paintStart);
    painting = false;
    painter.join();
    if (!ok || paintFailed) return benchFailed("the painting phase failed");
    double p99Ratio = loaded.p99 / quiet.p99;
    printf("%u members renaming, a pause of %.0f ms after each answer: unloaded p50 %.0f us, p99 %.0f us (%u "
           "commands); while the game master paints %.0f hexes/s: p50 %.0f us, p99 %.0f us (%u commands) = "
           "%.2fx of unloaded p99 (goal within %.0fx: %s)\n",
           PLAYERS, PLAYER_PAUSE_MS, quiet.p50, quiet.p99, quiet.commands, paintRate, loaded.p50, loaded.p99,
           loaded.commands, p99Ratio, GOAL_PAINTING_P99, benchVerdict(p99Ratio <= GOAL_PAINTING_P99));
    conns.clear();
    gm.drop();
    stopServer(&server);
    return true;
}

int main(int argc, char **argv) {
    std::string binary = benchSetUp(argc, argv);
    if (binary.empty()) return 1;
    char dir[] = "/tmp/hexwarden-create-cost-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    bool ok = run(binary, dir);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return ok ? 0 : 1;
}

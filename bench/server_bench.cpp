// How close the world server comes to what this machine allows, in one run: SQLite commits on the
// same disk through the server's own storage layer, commands per second and round trips from 1, 10
// and 100 players, how soon the first and the last subscriber sees a change, the server's CPU per
// command, and logins per second beside the machine's parallel password checks. The players play
// as users do: each has an account of its own, is a member of the game master's world and has it
// open (so every change goes out to all of them), and waits for the answer to each command. Each figure is
// printed as a ratio to its floor, with the goal beside it. Runs the hexwarden-server binary found next to
// this program (or the one given with --server PATH) on a temporary database.
#include "bench_server.h"
#include "server/log.h"
#include "server/passwords.h"
#include "server/send_batch.h"
#include "server/store.h"

#include <atomic>
#include <ctime>
#include <memory>
#include <poll.h>
#include <sys/epoll.h>

using Clock = std::chrono::steady_clock;

static double microsSince(Clock::time_point t) {
    return std::chrono::duration<double, std::micro>(Clock::now() - t).count();
}

static double secondsSince(Clock::time_point t) {
    return microsSince(t) / 1e6;
}

// Every phase stops by its clock; the whole run stays well under a minute and a half.
constexpr double FLOOR_SECONDS = 2.0;
constexpr u32 FLOOR_BATCH = 100;
constexpr double RATE_WARMUP_SECONDS = 0.5;
constexpr double RATE_SECONDS = 3.0;
constexpr u32 LATENCY_ROUNDS = 60;
constexpr double LATENCY_SECONDS = 8.0;
constexpr double STALL_SECONDS = 10.0; // nothing heard this long: the phase has failed
constexpr u32 ECHO_ROUNDS = 2000;
constexpr u32 LOGIN_CLIENTS = 16;
constexpr double LOGIN_SECONDS = 4.0;
constexpr u32 CLIENT_COUNTS[] = {1, 10, 100};

constexpr double GOAL_RATE_OF_BATCH_FLOOR = 0.25; // with 100 players
constexpr double GOAL_ROUND_TRIP_P99 = 10.0;      // 100 players' p99 beside one player's
constexpr double GOAL_LAST_SUBSCRIBER = 2.0;      // the last of 100, at p50
constexpr double GOAL_LOGINS = 0.9;
// TLS beside plain TCP: throughput and logins keep most of theirs, the last subscriber is not
// much later.
constexpr double GOAL_TLS_RATE = 0.8;
constexpr double GOAL_TLS_LOGINS = 0.9;
constexpr double GOAL_TLS_LAST_SUBSCRIBER = 1.3;

// The logins phase logs in to the game master's account; each group dials from its own block of
// loopback addresses, as the server allows only so many connections from one.
constexpr u32 GM_BLOCK = 10, CLIENT_BLOCK = 11, LOGIN_BLOCK = 12;
static const std::string ACCOUNT = "gm", PASSWORD = "bench";

static double threadCpuSeconds() {
    timespec t = {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void setName(StringChunkPool *pool, Thing *t, u64 n) {
    char name[48];
    snprintf(name, sizeof(name), "Place %llu", (unsigned long long)n);
    releaseStringChunkList(pool, &t->name);
    t->name = allocStringChunkList(pool, String{(u32)strlen(name), (u32)strlen(name), (u8 *)name});
}

// An Update Thing that renames the place: the command every client sends.
static u32 encodeRename(StringChunkPool *pool, const Thing &place, u64 n, u8 *out, u32 capacity) {
    Thing t = place;
    t.name = StringChunkList{};
    setName(pool, &t, n);
    u32 length = wireEncodeUpdateThing(out, capacity, DATA_VERSION_MAX, &t);
    releaseStringChunkList(pool, &t.name);
    return length;
}

// ---------------------------------------------------------------------------------------------
// Floors: SQLite through the server's store, and the loopback echo

struct Floors {
    double singlePerSecond; // one command per commit
    double batchPerSecond;  // FLOOR_BATCH commands per commit
    double commitP50Us;
    double cpuUsPerCommand; // of one command in its own commit
};

// One command's storage work: read the thing, write it back renamed.
static bool storeRename(Store *store, StringChunkPool *pool, ThingRef ref, u64 n) {
    Thing t = {};
    if (storeThingGet(store, ref, pool, &t) != STORE_OK) return false;
    setName(pool, &t, n);
    bool ok = storeThingPut(store, &t);
    thingReleaseTexts(pool, &t);
    return ok;
}

// On a database of its own in the server's folder, so on the same disk.
static bool measureFloors(const std::string &path, const Thing &place, StringChunkPool *pool, Floors *out) {
    Store store = {};
    if (!storeOpen(&store, path.c_str())) return benchFailed("the floor's database did not open");
    bool ok = true;
    {
        StoreTransaction tx(&store);
        ok = storeThingPut(&store, &place) && tx.commit();
    }
    std::vector<double> commits;
    u64 n = 0;
    double cpu = threadCpuSeconds();
    Clock::time_point start = Clock::now();
    while (ok && secondsSince(start) < FLOOR_SECONDS) {
        Clock::time_point t = Clock::now();
        StoreTransaction tx(&store);
        ok = storeRename(&store, pool, place.ref, n++) && tx.commit();
        commits.push_back(microsSince(t));
    }
    out->singlePerSecond = (double)commits.size() / secondsSince(start);
    out->cpuUsPerCommand = (threadCpuSeconds() - cpu) * 1e6 / (double)commits.size();
    out->commitP50Us = percentile(commits, 0.5);

    u64 batched = 0;
    start = Clock::now();
    while (ok && secondsSince(start) < FLOOR_SECONDS) {
        StoreTransaction tx(&store);
        for (u32 i = 0; ok && i < FLOOR_BATCH; i++)
            ok = storeRename(&store, pool, place.ref, n++);
        ok = ok && tx.commit();
        batched += FLOOR_BATCH;
    }
    out->batchPerSecond = (double)batched / secondsSince(start);
    storeClose(&store);
    return ok || benchFailed("a read or write of the floor's database failed");
}

// ---------------------------------------------------------------------------------------------
// The server

// The machine's own cost of a broadcast: one frame of an update's size to each of `count`
// loopback sockets from one thread while another reads them, as the bench reads the server's, to
// when the last reached its socket. Batched as the server sends (`ring`), or one send() each.
// p50 in us, or -1.
static double fanOutUs(u32 count, bool ring) {
    u16 port = 0;
    int listener = benchListenOnLoopback((int)count, &port);
    if (listener < 0) return -1;
    std::vector<std::unique_ptr<Conn>> readers, senders;
    for (u32 i = 0; i < count; i++) {
        readers.push_back(std::make_unique<Conn>());
        readers.back()->fd = dial(port, "127.0.0.1", STALL_SECONDS);
        senders.push_back(std::make_unique<Conn>());
        senders.back()->fd = benchAcceptNoDelay(listener);
        if (readers.back()->fd < 0 || senders.back()->fd < 0) count = 0;
    }
    close(listener);
    SendBatcher batcher;
    const char *why = "";
    if (count == 0 || (ring && !sendBatcherInit(&batcher, count, &why))) return -1;

    // The reader takes each round whole and reports when its last frame reached its socket.
    std::atomic<double> sentAt{0}, lastArrived{0};
    std::atomic<u32> roundsRead{0};
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        std::vector<Conn *> conns;
        for (auto &c : readers)
            conns.push_back(c.get());
        Listener listening(conns);
        u32 arrived = 0;
        double last = 0;
        while (!stop)
            if (!pollMessages(&listening, [&](size_t, u8, double at) {
                    last = std::max(last, at - sentAt.load());
                    if (++arrived < count) return;
                    lastArrived = last;
                    arrived = 0;
                    last = 0;
                    roundsRead++;
                }))
                break;
    });
    u8 frame[FRAME_LENGTH_BYTES + 120] = {};
    frameLengthWrite(frame, 120);
    frame[FRAME_LENGTH_BYTES] = MESSAGE_TYPE_UPSERT_THING;
    std::vector<SendItem> items;
    for (auto &c : senders)
        items.push_back(SendItem{c->fd, frame, sizeof(frame)});
    std::vector<i64> results(count);
    std::vector<double> lasts;
    Clock::time_point phase = Clock::now();
    for (u32 round = 0; round < LATENCY_ROUNDS * 4 && secondsSince(phase) < LATENCY_SECONDS; round++) {
        sentAt = realMicrosNow();
        sendBatcherRun(&batcher, items.data(), count, results.data());
        while (roundsRead == round && secondsSince(phase) < STALL_SECONDS)
            std::this_thread::yield();
        if (roundsRead == round) break;
        lasts.push_back(lastArrived);
    }
    stop = true;
    reader.join();
    sendBatcherClose(&batcher);
    return lasts.empty() ? -1 : percentile(lasts, 0.5);
}

// A player: its connection and the character it renames.
struct Player {
    Conn conn;
    Thing character = {};
};

// Opens and logs in players until there are `count`, each with an account of its own, then makes
// each new one a member with a character. Logins go LOGIN_BATCH at a time, all sent before any
// answer is read: a new account's password hash is slow on purpose, and a connection that has not
// logged in within the server's time limit is closed.
constexpr u32 LOGIN_BATCH = 10;
static bool addPlayers(std::vector<std::unique_ptr<Player>> *players, u32 count, u16 port, Conn *gm,
                       ThingRef world, ThingRef place, StringChunkPool *pool) {
    while (players->size() < count) {
        size_t have = players->size();
        while (players->size() < count && players->size() < have + LOGIN_BATCH) {
            players->push_back(std::make_unique<Player>());
            Conn *c = &players->back()->conn;
            c->fd = dial(port, address(CLIENT_BLOCK, (u32)players->size()).c_str(), 60.0);
            if (c->fd < 0 || !sendLogin(c, "player " + std::to_string(players->size()), PASSWORD))
                return benchFailed("a player could not connect");
        }
        for (size_t i = have; i < players->size(); i++) {
            Player *p = (*players)[i].get();
            if (!loginAnswered(&p->conn) || !barrier(&p->conn))
                return benchFailed("a player could not log in");
            if (!benchJoin(gm, &p->conn, world, place, pool, &p->character))
                return benchFailed("a player could not join the world");
        }
    }
    return true;
}

struct RateResult {
    double commandsPerSecond;
    double cpuUsPerCommand;
    // From a rename's send to its Ack in the player's socket: each player reads on a machine of
    // its own, while here one thread reads for all of them and comes round to a socket late.
    double roundTripP50Us, roundTripP99Us;
    double readP99Us; // to the Ack as this process's one thread read it
    // From the Ack in the player's socket to its next command leaving this process: a player on a
    // machine of its own answers at once, while this one thread comes round to each in turn. A
    // command that leaves late can miss the server's turn and wait for the next.
    double reactP50Us, reactP99Us;
};

// Each player renames its character and waits for the Ack before the next. After a warm-up, the
// Acks, their round trips and the server's CPU of RATE_SECONDS are counted; then the last
// commands are waited for, so the next phase starts on a quiet server. The game master's
// connection is read too: it hears every change, as every subscriber does.
static bool measureRate(Conn *gm, const std::vector<Player *> &players, StringChunkPool *pool, pid_t server,
                        RateResult *out) {
    std::vector<Conn *> conns = {gm};
    for (Player *p : players)
        conns.push_back(&p->conn);
    Listener listener(conns);
    std::vector<double> sentAt(conns.size()); // us, CLOCK_REALTIME as the kernel stamps arrivals
    std::vector<bool> waiting(conns.size(), false);
    std::vector<double> rtts, readRtts, reacts;
    u8 cmd[1024];
    u64 sent = 0, acked = 0, ackedBefore = 0;
    double cpuBefore = 0;
    bool measuring = false, sending = true;
    Clock::time_point begin = Clock::now(), measureFrom = begin, heard = begin;
    auto send = [&](size_t i) {
        Player *p = players[i - 1];
        waiting[i] = true;
        sentAt[i] = realMicrosNow();
        return sendFrame(&p->conn, cmd, encodeRename(pool, p->character, sent++, cmd, sizeof(cmd)));
    };
    for (size_t i = 1; i < conns.size(); i++)
        if (!send(i)) return benchFailed("a player could not send");
    for (;;) {
        if (!measuring && secondsSince(begin) >= RATE_WARMUP_SECONDS) {
            measuring = true;
            measureFrom = Clock::now();
            ackedBefore = acked;
            cpuBefore = cpuSeconds(server);
        }
        if (sending && measuring && secondsSince(measureFrom) >= RATE_SECONDS) {
            sending = false;
            double seconds = secondsSince(measureFrom);
            double commands = (double)(acked - ackedBefore);
            out->commandsPerSecond = commands / seconds;
            out->cpuUsPerCommand = commands > 0 ? (cpuSeconds(server) - cpuBefore) * 1e6 / commands : -1;
            out->roundTripP50Us = percentile(rtts, 0.5);
            out->roundTripP99Us = percentile(rtts, 0.99);
            out->readP99Us = percentile(readRtts, 0.99);
            out->reactP50Us = percentile(reacts, 0.5);
            out->reactP99Us = percentile(reacts, 0.99);
        }
        if (!sending && acked == sent)
            return barrierAll(conns) || benchFailed("a player's fan-out was not read");
        if (secondsSince(heard) > STALL_SECONDS)
            return benchFailed("the server stopped acknowledging renames");
        bool sendFailed = false;
        bool ok = pollMessages(&listener, [&](size_t i, u8 kind, double arrived) {
            // The game master's and everyone's Upsert Things are the fan-out, read and let go.
            if (i == 0 || kind != MESSAGE_TYPE_ACK || !waiting[i]) return;
            waiting[i] = false;
            acked++;
            heard = Clock::now();
            if (measuring && sending) {
                double read = realMicrosNow();
                rtts.push_back((arrived > 0 ? arrived : read) - sentAt[i]);
                readRtts.push_back(read - sentAt[i]);
            }
            if (sending && !send(i)) sendFailed = true;
            if (measuring && sending && arrived > 0) reacts.push_back(sentAt[i] - arrived);
        });
        if (!ok) return benchFailed("the server dropped a player");
        if (sendFailed) return benchFailed("a player could not send");
    }
}

struct LatencyResult {
    double firstP50Us, firstP90Us; // the first subscriber to have read the upsert
    double lastP50Us, lastP90Us;   // the last one
    // When the upsert reached the last subscriber's socket: what the server did, apart from how
    // soon this process's one reading thread came round to that socket.
    double lastArrivedP50Us, lastArrivedP90Us;
};

// The game master renames the place one command at a time; a round ends when every subscriber
// has its Upsert Thing and the game master its Ack.
static bool measureLatency(Conn *gm, const std::vector<Conn *> &subscribers, const Thing &place,
                           StringChunkPool *pool, LatencyResult *out) {
    std::vector<Conn *> conns = {gm};
    conns.insert(conns.end(), subscribers.begin(), subscribers.end());
    Listener listener(conns);
    std::vector<double> firsts, lasts, arrivals;
    u8 cmd[1024];
    Clock::time_point phase = Clock::now();
    for (u32 round = 0; round < LATENCY_ROUNDS && secondsSince(phase) < LATENCY_SECONDS; round++) {
        u32 n = encodeRename(pool, place, 1000000 + round, cmd, sizeof(cmd));
        std::vector<bool> got(conns.size(), false);
        size_t arrived = 0;
        bool acked = false;
        double first = -1, last = -1, lastArrived = 0;
        Clock::time_point t = Clock::now();
        double sentAt = realMicrosNow();
        if (!sendFrame(gm, cmd, n)) return benchFailed("the game master could not send");
        while (arrived < subscribers.size() || !acked) {
            if (secondsSince(t) > STALL_SECONDS) return benchFailed("an upsert never reached a subscriber");
            bool ok = pollMessages(&listener, [&](size_t i, u8 kind, double at) {
                if (i == 0) {
                    acked = acked || kind == MESSAGE_TYPE_ACK;
                } else if (kind == MESSAGE_TYPE_UPSERT_THING && !got[i]) {
                    got[i] = true;
                    arrived++;
                    last = microsSince(t);
                    if (first < 0) first = last;
                    lastArrived = std::max(lastArrived, at - sentAt);
                }
            });
            if (!ok) return benchFailed("the server dropped a subscriber");
        }
        firsts.push_back(first);
        lasts.push_back(last);
        arrivals.push_back(lastArrived);
    }
    *out = LatencyResult{percentile(firsts, 0.5), percentile(firsts, 0.9),   percentile(lasts, 0.5),
                         percentile(lasts, 0.9),  percentile(arrivals, 0.5), percentile(arrivals, 0.9)};
    return true;
}

// LOGIN_CLIENTS connections at once, each logging in over and over: connect, Login, its answer,
// close. Logins per second, or -1.
static double loginsPerSecond(u16 port) {
    std::atomic<u64> done{0};
    std::atomic<bool> broken{false};
    std::vector<std::thread> threads;
    Clock::time_point start = Clock::now();
    for (u32 i = 0; i < LOGIN_CLIENTS; i++)
        threads.emplace_back([&, i] {
            std::string from = address(LOGIN_BLOCK, i);
            while (!broken && secondsSince(start) < LOGIN_SECONDS) {
                Conn c;
                c.fd = dial(port, from.c_str(), 30.0);
                if (c.fd < 0 || !sendLogin(&c, ACCOUNT, PASSWORD) || !loginAnswered(&c))
                    broken = true;
                else
                    done++;
            }
        });
    for (std::thread &t : threads)
        t.join();
    return broken ? -1.0 : (double)done / secondsSince(start);
}

// What the machine does at most: a right password checked on every core at once, per second.
static double verifiesPerSecond(u32 threadCount) {
    char hash[PASSWORD_HASH_BYTES];
    if (!passwordsInit() || !passwordHash((const u8 *)PASSWORD.data(), (u32)PASSWORD.size(), hash)) return -1;
    std::atomic<u64> done{0};
    std::atomic<bool> broken{false};
    std::vector<std::thread> threads;
    Clock::time_point start = Clock::now();
    for (u32 i = 0; i < threadCount; i++)
        threads.emplace_back([&] {
            while (!broken && secondsSince(start) < LOGIN_SECONDS) {
                if (passwordVerify(hash, (const u8 *)PASSWORD.data(), (u32)PASSWORD.size()))
                    done++;
                else
                    broken = true;
            }
        });
    for (std::thread &t : threads)
        t.join();
    return broken ? -1.0 : (double)done / secondsSince(start);
}

// ---------------------------------------------------------------------------------------------

// The figures compared between plain TCP and TLS.
struct ModeFigures {
    double rate100 = -1;        // commands/s from 100 players
    double roundTrip100 = -1;   // us, p99 of 100 players' renames
    double lastSubscriber = -1; // us to the last of 100 subscribers, p50
    double lastArrived = -1;    // us to the upsert in the last subscriber's socket, p50
    double logins = -1;         // per second
};

// Every figure against one server, in the mode bench_tls says.
static bool benchOnce(const std::string &binary, const std::string &logPath, const std::string &under,
                      ModeFigures *figures) {
    std::string dirName = under + "/hexwarden-server-bench-XXXXXX";
    char *dir = dirName.data();
    if (!mkdtemp(dir)) return false;
    ServerProc server;
    if (!startServer(binary, std::string(dir) + "/bench.db", &server, logPath)) {
        fprintf(stderr, "the server did not start\n");
        return false;
    }
    StringChunkPool pool;
    stringChunkPoolInit(&pool);
    u32 cores = std::thread::hardware_concurrency();
    printf("server bench on a machine of %u cores (nproc), %s; each player is a member with the world open "
           "and waits for each answer\n",
           cores, binary.c_str());
    fflush(stdout);

    const char *phase = "set-up";
    Conn gm;
    std::vector<std::unique_ptr<Player>> players;
    ThingRef world = {};
    Thing place = {};
    bool ok = benchMakeWorld(&gm, server.port, address(GM_BLOCK, 0).c_str(), ACCOUNT, PASSWORD, &pool, &world,
                             &place) ||
              benchFailed("the game master could not make a world");

    Floors floors = {};
    if (ok) {
        phase = "SQLite floor";
        ok = measureFloors(std::string(dir) + "/floor.db", place, &pool, &floors);
    }
    double echoUs = -1;
    if (ok) {
        phase = "loopback echo";
        echoUs = benchEchoRoundTripUs(120, ECHO_ROUNDS, FLOOR_SECONDS);
        ok = echoUs > 0;
    }
    if (ok) {
        printf("floor (a), SQLite on the same disk, 1 command per commit: %.0f commands/s; one commit p50 "
               "%.1f us; %.1f us CPU per command\n",
               floors.singlePerSecond, floors.commitP50Us, floors.cpuUsPerCommand);
        printf("floor (b), the same, %u commands per commit: %.0f commands/s\n", FLOOR_BATCH,
               floors.batchPerSecond);
        printf("loopback echo, the same framing: round trip p50 %.1f us\n", echoUs);
        fflush(stdout);
    }

    // The fan-out floor first: the machine's own cost of reaching 100 sockets.
    double floorUs = floors.commitP50Us + echoUs;
    double fanOutBatched = -1;
    if (ok) {
        phase = "fan-out floor";
        fanOutBatched = fanOutUs(100, true);
        double fanOutEach = fanOutUs(100, false);
        ok = fanOutBatched > 0 && fanOutEach > 0;
        if (ok)
            printf(
                "floor (c), this machine's fan-out: a frame to each of 100 loopback sockets from one thread "
                "while another reads them, to the last in its socket: p50 %.0f us batched as the server "
                "sends (%.0f us one send() each)\n",
                fanOutBatched, fanOutEach);
    }

    // At each count, every player renames its character while all of them (and the game master)
    // hear every rename; then the game master renames the town while they watch.
    RateResult rates[std::size(CLIENT_COUNTS)] = {};
    for (size_t k = 0; ok && k < std::size(CLIENT_COUNTS); k++) {
        u32 count = CLIENT_COUNTS[k];
        phase = "joining";
        if (!(ok = addPlayers(&players, count, server.port, &gm, world, place.ref, &pool))) break;
        std::vector<Player *> active;
        for (u32 i = 0; i < count; i++)
            active.push_back(players[i].get());
        phase = "command rate";
        if (!(ok = measureRate(&gm, active, &pool, server.pid, &rates[k]))) break;
        const RateResult &r = rates[k];
        double ofBatch = r.commandsPerSecond / floors.batchPerSecond;
        double ofOne = r.roundTripP99Us / rates[0].roundTripP99Us;
        printf("%3u player%s: %6.0f commands/s = %.2fx of the 1-per-commit floor, %.3fx of the "
               "100-per-commit floor",
               count, count == 1 ? " " : "s", r.commandsPerSecond,
               r.commandsPerSecond / floors.singlePerSecond, ofBatch);
        if (count == 100)
            printf(" (goal %.2fx: %s)", GOAL_RATE_OF_BATCH_FLOOR,
                   benchVerdict(ofBatch >= GOAL_RATE_OF_BATCH_FLOOR));
        printf("; round trip to the Ack in the player's socket p50 %.0f us, p99 %.0f us = %.1fx of one "
               "player's p99",
               r.roundTripP50Us, r.roundTripP99Us, ofOne);
        if (count == 100)
            printf(" (goal within %.0fx: %s)", GOAL_ROUND_TRIP_P99,
                   benchVerdict(ofOne <= GOAL_ROUND_TRIP_P99));
        printf(" (read by this process's one thread: p99 %.0f us = %.1fx)", r.readP99Us,
               r.readP99Us / rates[0].readP99Us);
        printf("; the next command left this process p50 %.0f us, p99 %.0f us after the Ack reached "
               "the player's socket (no goal set)",
               r.reactP50Us, r.reactP99Us);
        printf("\n");
        if (count == 100) figures->rate100 = r.commandsPerSecond;
        if (count == 100) figures->roundTrip100 = r.roundTripP99Us;
        fflush(stdout);

        phase = "subscriber latency";
        std::vector<Conn *> subscribers;
        for (Player *p : active)
            subscribers.push_back(&p->conn);
        LatencyResult l = {};
        if (!(ok = measureLatency(&gm, subscribers, place, &pool, &l))) break;
        printf(
            "%3u subscriber%s: to the first p50 %.0f us = %.1fx, p90 %.0f us; to the last p50 %.0f us = "
            "%.1fx, p90 %.0f us (in its socket p50 %.0f us = %.1fx, p90 %.0f us); of one commit p50 + echo "
            "p50 = %.0f us",
            count, count == 1 ? " " : "s", l.firstP50Us, l.firstP50Us / floorUs, l.firstP90Us, l.lastP50Us,
            l.lastP50Us / floorUs, l.lastP90Us, l.lastArrivedP50Us, l.lastArrivedP50Us / floorUs,
            l.lastArrivedP90Us, floorUs);
        if (count == 100) figures->lastSubscriber = l.lastP50Us;
        if (count == 100) figures->lastArrived = l.lastArrivedP50Us;
        if (count == 100)
            printf(" (goal: last within %.0fx: %s)", GOAL_LAST_SUBSCRIBER,
                   benchVerdict(l.lastP50Us <= GOAL_LAST_SUBSCRIBER * floorUs));
        printf("\n");
        // Where the time goes: no server reaches its last subscriber sooner than a commit and an
        // echo plus the machine's own fan-out.
        if (count == 100)
            printf(
                "100 subscribers: the last in its socket, p50 %.0f us = %.2fx of one commit + echo + floor "
                "(c) = %.0f us\n",
                l.lastArrivedP50Us, l.lastArrivedP50Us / (floorUs + fanOutBatched), floorUs + fanOutBatched);
        fflush(stdout);
    }
    for (size_t k = 0; ok && k < std::size(CLIENT_COUNTS); k++)
        printf("%3u player%s: server CPU %6.1f us per command = %.1fx of SQLite's %.1f us for one command "
               "in its own commit (no goal set)\n",
               CLIENT_COUNTS[k], CLIENT_COUNTS[k] == 1 ? " " : "s", rates[k].cpuUsPerCommand,
               rates[k].cpuUsPerCommand / floors.cpuUsPerCommand, floors.cpuUsPerCommand);
    players.clear();

    if (ok) {
        phase = "logins";
        double logins = loginsPerSecond(server.port);
        double verifies = verifiesPerSecond(cores);
        ok = logins > 0 && verifies > 0;
        figures->logins = logins;
        if (ok)
            printf(
                "logins, %u connections at once: %.1f/s = %.2fx of the machine's %.1f password checks/s on "
                "%u threads (goal %.1fx: %s)\n",
                LOGIN_CLIENTS, logins, logins / verifies, verifies, cores, GOAL_LOGINS,
                benchVerdict(logins >= GOAL_LOGINS * verifies));
    }

    gm.drop();
    stopServer(&server);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (!ok) fprintf(stderr, "server bench: the %s phase failed\n", phase);
    return ok;
}

// TLS beside plain TCP, in one run: what the encryption costs, with its goals. The modes take
// turns, a few rounds each, and each goal is judged on the median of the rounds' ratios: on a
// machine whose load changes over a minute, one plain run beside one TLS run measures the load.
int main(int argc, char **argv) {
    std::string binary = benchSetUp(argc, argv);
    if (binary.empty()) return 1;
    // --server-log PATH keeps the server's log, to look at a run afterwards; --rounds N; --dir DIR
    // holds the databases (/dev/shm takes the disk out of both modes, and so leaves TLS a larger
    // share of what remains).
    std::string logPath, under = "/tmp";
    u32 rounds = 3;
    for (int i = 1; i + 1 < argc; i++) {
        if (strcmp(argv[i], "--server-log") == 0) logPath = argv[i + 1];
        // An odd count, so that the median is one round's own figure and never the better of two.
        if (strcmp(argv[i], "--rounds") == 0) rounds = (u32)std::max(1, atoi(argv[i + 1])) | 1u;
        if (strcmp(argv[i], "--dir") == 0) under = argv[i + 1];
    }
    std::vector<double> rates, trips, logins, lasts, arrivals;
    for (u32 round = 0; round < rounds; round++) {
        ModeFigures plain, tls;
        for (bool mode : {false, true}) {
            bench_tls = mode;
            printf("--- round %u of %u: %s\n", round + 1, rounds,
                   mode ? "TLS 1.3" : "plain TCP (--plaintext)");
            if (!benchOnce(binary, logPath, under, mode ? &tls : &plain)) return 1;
        }
        rates.push_back(tls.rate100 / plain.rate100);
        trips.push_back(tls.roundTrip100 / plain.roundTrip100);
        logins.push_back(tls.logins / plain.logins);
        lasts.push_back(tls.lastSubscriber / plain.lastSubscriber);
        arrivals.push_back(tls.lastArrived / plain.lastArrived);
        printf("round %u, TLS as a ratio to plain TCP: commands/s %.2fx, logins/s %.2fx, last of 100 "
               "subscribers "
               "in its socket %.2fx (read by this process's one thread: %.2fx)\n",
               round + 1, rates.back(), logins.back(), arrivals.back(), lasts.back());
        fflush(stdout);
    }
    double rate = percentile(rates, 0.5), login = percentile(logins, 0.5),
           arrived = percentile(arrivals, 0.5);
    // The last subscriber is judged by when the upsert reached its socket: each subscriber opens
    // its own records on its own machine, while this process opens all 101 on one thread, one
    // after another, which no player waits for.
    printf(
        "TLS as a ratio to plain TCP, median of %u rounds: 100 players' commands/s %.2fx (goal >= %.1fx: %s; "
        "their round trip p99 %.2fx as long); logins/s %.2fx (goal >= %.1fx: %s); last of 100 subscribers "
        "%.2fx as long (goal <= %.1fx: %s; read by this process's one thread: %.2fx)\n",
        rounds, rate, GOAL_TLS_RATE, benchVerdict(rate >= GOAL_TLS_RATE), percentile(trips, 0.5), login,
        GOAL_TLS_LOGINS, benchVerdict(login >= GOAL_TLS_LOGINS), arrived, GOAL_TLS_LAST_SUBSCRIBER,
        benchVerdict(arrived <= GOAL_TLS_LAST_SUBSCRIBER), percentile(lasts, 0.5));
    return 0;
}

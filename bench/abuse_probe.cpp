// The world server under abuse by clients that follow the protocol: how long a legitimate login
// takes with 1,000 idle connections and with 100 addresses guessing its password (from where it
// logged in before, and from new addresses), a probe client's round trip and the server's memory
// with 50 clients that never read, the log written while 30 connections send garbage, and a
// bystander's login after a flood of worlds and characters; beside the probe's round trip without
// load. Runs the hexwarden-server
// binary found next to this program (or the one given with --server PATH) on a temporary
// database, with its default limits. Loopback addresses only; every loop stops by itself.
#include "bench_server.h"
#include "protocol/wire.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;

static double secondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Each attack runs at most this long; the non-readers' runs this long whatever the round trips
// come to, as does the unloaded measurement it is compared with.
constexpr double ATTACK_SECONDS = 8.0;
constexpr double QUIET_SECONDS = 3.0;
constexpr u32 IDLE_CONNECTIONS = 1000;
constexpr u32 GUESSERS = 100;
constexpr u32 NON_READERS = 50;
// The guessing goes on this long before the account's owner logs in, so that the account has
// failed many times over, and stops once the owner's logins are measured.
constexpr double GUESSING_BEFORE_OWNER = 10.0;
constexpr u32 GARBAGE_CONNECTIONS = 30;
constexpr double GARBAGE_SECONDS = 10.0;
constexpr u32 BIG_WORLD_PLACES = 200; // of 8,000-byte descriptions: a world of 1.6 MB
constexpr u32 FLOOD_WORLDS = 150;     // more than the default quota allows
constexpr u32 FLOOD_CHARACTERS = 6000;

// ---------------------------------------------------------------------------------------------
// The server process

static double residentMegabytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return atof(line.c_str() + 6) / 1024.0;
    return -1.0;
}

// ---------------------------------------------------------------------------------------------
// Measures

struct Probe {
    u16 port;
    Conn conn;
    ThingRef world;
};

// Round trips of the probe, in milliseconds (a barrier: one command, one answer), until `count`
// or `seconds` have passed, whichever comes first.
static std::vector<double> roundTrips(Probe *probe, u32 count, double seconds = 1e9) {
    std::vector<double> ms;
    Clock::time_point begin = Clock::now();
    for (u32 i = 0; i < count && secondsSince(begin) < seconds; i++) {
        Clock::time_point t = Clock::now();
        if (!barrier(&probe->conn)) break;
        ms.push_back(secondsSince(t) * 1000.0);
    }
    return ms;
}

// A bystander's whole login, from connecting to its last World, in seconds; -1 when refused.
// From the address it first logged in from, unless another is given.
static double bystanderLogin(u16 port, const char *from = "127.0.0.1") {
    Clock::time_point t = Clock::now();
    Conn c;
    c.fd = dial(port, from, 60.0);
    if (c.fd < 0 || !login(&c, "bystander", "correct horse")) return -1.0;
    return secondsSince(t);
}

static const char *verdict(bool ok) {
    return ok ? "goal met" : "GOAL MISSED";
}

static double idleAttack(u16 port) {
    std::vector<std::unique_ptr<Conn>> idle;
    for (u32 i = 0; i < IDLE_CONNECTIONS; i++) {
        idle.push_back(std::make_unique<Conn>());
        // 40 addresses of 25 connections: under the per-address limit, far over the cap.
        idle.back()->fd = dial(port, address(1, i % 40).c_str(), 5.0);
    }
    usleep(200000); // let the server accept the last of them before the user comes
    double seconds = bystanderLogin(port);
    u32 open = 0;
    for (auto &c : idle)
        open += c->fd >= 0;
    printf("  %u idle connections opened (%u accepted by the kernel)\n", IDLE_CONNECTIONS, open);
    return seconds;
}

// Logins of the bystander's account while each guessing connection, from an address of its own,
// guesses its password: the worst of three from where it logged in before and of three from
// addresses never used.
static void guessingAttack(u16 port, u64 *guesses, double *known, double *fresh) {
    std::atomic<bool> stop{false};
    std::atomic<u64> answered{0};
    std::vector<std::thread> threads;
    Clock::time_point begin = Clock::now();
    for (u32 i = 0; i < GUESSERS; i++) {
        threads.emplace_back([&, i] {
            u32 attempt = 0;
            while (!stop) {
                Conn c;
                c.fd = dial(port, address(2, i).c_str(), 2.0);
                if (c.fd < 0) break;
                // Guesses at the bystander's account until the server closes the connection.
                for (u32 k = 0; k < 10 && !stop; k++) {
                    u32 kind = 0;
                    std::string guess = "guess" + std::to_string(i) + "-" + std::to_string(attempt++);
                    if (login(&c, "bystander", guess, &kind) || kind != MESSAGE_TYPE_BAD_PW) break;
                    answered++;
                }
            }
        });
    }
    usleep((useconds_t)(GUESSING_BEFORE_OWNER * 1e6));
    // From new addresses first: a success from where it logged in before clears the account's
    // failures.
    for (bool fromNew : {true, false}) {
        double *worst = fromNew ? fresh : known;
        *worst = 0;
        printf("  logins during the guessing, from %s:", fromNew ? "new addresses" : "a known address");
        for (u32 i = 0; i < 3; i++) {
            double s = bystanderLogin(port, fromNew ? address(5, i).c_str() : "127.0.0.1");
            printf(" %.3f s", s);
            *worst = s < 0 ? s : std::max(*worst, s);
            if (s < 0) break;
        }
        printf("\n");
    }
    stop = true;
    for (std::thread &t : threads)
        t.join();
    *guesses = answered;
    printf("  %llu guesses answered in %.1f s\n", (unsigned long long)answered.load(), secondsSince(begin));
}

// Connections from addresses of their own that send frames of random bytes, are closed for it and
// come back, against a server of its own that has logged nothing else yet. Returns the bytes the
// server logged meanwhile.
static u64 garbageFlood(const std::string &binary, const std::string &db) {
    ServerProc own;
    if (!startServer(binary, db, &own)) return 0;
    const ServerProc *server = &own;
    u64 before = server->logBytes->load();
    std::atomic<u64> connections{0};
    std::vector<std::thread> threads;
    for (u32 i = 0; i < GARBAGE_CONNECTIONS; i++) {
        threads.emplace_back([&, i] {
            u32 seed = 0x9E3779B9u * (i + 1);
            auto next = [&seed] {
                seed ^= seed << 13;
                seed ^= seed >> 17;
                seed ^= seed << 5;
                return seed;
            };
            Clock::time_point begin = Clock::now();
            while (secondsSince(begin) < GARBAGE_SECONDS) {
                Conn c;
                c.fd = dial(server->port, address(6, i).c_str(), 2.0);
                if (c.fd < 0) continue;
                connections++;
                for (u32 k = 0; k < 10; k++) {
                    u8 payload[64];
                    u32 n = 1 + next() % sizeof(payload);
                    for (u32 b = 0; b < n; b++)
                        payload[b] = (u8)next();
                    if (!sendFrame(&c, payload, n)) break;
                }
                // Until the server closes it.
                while (fill(&c)) {
                }
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    usleep(500000); // the last lines reach the log
    u64 written = server->logBytes->load() - before;
    stopServer(&own);
    printf("  %llu garbage connections in %.0f s\n", (unsigned long long)connections.load(), GARBAGE_SECONDS);
    return written;
}

// Sends a whole frame without waiting; false (and the connection is left alone from then on)
// when the socket takes only part of it or none.
static bool sendFrameNoWait(Conn *c, const u8 *payload, u32 length) {
    if (c->fd < 0) return false;
    u8 frame[FRAME_LENGTH_BYTES + 64];
    frameLengthWrite(frame, (u16)length);
    memcpy(frame + FRAME_LENGTH_BYTES, payload, length);
    ssize_t k = -1;
    pollfd room = {c->fd, POLLOUT, 0};
    if (c->tls.ssl || (bench_tls && connTls(c))) {
        // SSL_write on a socket without room would block: asked first.
        if (poll(&room, 1, 0) == 1) k = tlsStreamWrite(&c->tls, frame, FRAME_LENGTH_BYTES + length);
    } else if (!bench_tls) {
        k = send(c->fd, frame, FRAME_LENGTH_BYTES + length, MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    if (k == (ssize_t)(FRAME_LENGTH_BYTES + length)) return true;
    if (k > 0) c->drop(); // a torn frame: this one is done asking
    return false;
}

// Clients that log in, ask for the big world again and again, and never read an answer.
static void nonReaderAttack(Probe *probe, pid_t server, double *p99, double *rssMax) {
    std::vector<std::unique_ptr<Conn>> sleepers;
    for (u32 i = 0; i < NON_READERS; i++) {
        sleepers.push_back(std::make_unique<Conn>());
        Conn *c = sleepers.back().get();
        c->fd = dial(probe->port, address(3, i).c_str(), 30.0);
        // The probe's own account, so that each Get World is answered with the whole big world
        // (a stranger's would get one short refusal).
        if (c->fd < 0 || !login(c, "probe", "pw")) c->drop();
    }
    u8 ask[16];
    u32 n = wireEncodeGetWorld(ask, sizeof(ask), probe->world);
    *rssMax = residentMegabytes(server);
    double cpuBefore = cpuSeconds(server);
    std::vector<double> ms;
    Clock::time_point begin = Clock::now();
    while (secondsSince(begin) < ATTACK_SECONDS) {
        // The sleepers keep asking as far as their sockets take it.
        for (auto &c : sleepers)
            for (int k = 0; k < 20 && sendFrameNoWait(c.get(), ask, n); k++) {
            }
        std::vector<double> some = roundTrips(probe, 10);
        ms.insert(ms.end(), some.begin(), some.end());
        *rssMax = std::max(*rssMax, residentMegabytes(server));
    }
    *p99 = percentile(ms, 0.99);
    if (getenv("PROBE_DEBUG"))
        for (size_t i = 0; i < ms.size(); i++)
            if (ms[i] > 1.0) fprintf(stderr, "slow round trip %zu: %.3f ms\n", i, ms[i]);
    printf("  non-readers: %zu round trips in %.1f s, p50 %.3f ms, max %.3f ms; server CPU %.2f s\n",
           ms.size(), secondsSince(begin), percentile(ms, 0.5), percentile(ms, 1.0),
           cpuSeconds(server) - cpuBefore);
}

// One account makes worlds until the quota stops it, then characters in one of them, each with
// a description of 8,000 bytes; pipelined, 16 commands to a barrier.
static void flood(u16 port, u32 *worldsMade, u32 *charactersMade, ThingRef *floodedWorld) {
    Conn c;
    c.fd = dial(port, "127.0.4.1", 30.0);
    if (c.fd < 0 || !login(&c, "flooder", "pw")) return;
    StringChunkPool pool;
    stringChunkPoolInit(&pool);
    std::string text(8000, 'f');
    String view = {(u32)text.size(), (u32)text.size(), (u8 *)text.data()};
    std::vector<u8> b(MAX_PAYLOAD_LEN), payload;
    Clock::time_point begin = Clock::now();
    *worldsMade = 0;
    *charactersMade = 0;
    for (u32 i = 0; i < FLOOD_WORLDS && secondsSince(begin) < ATTACK_SECONDS; i += 16) {
        for (u32 k = 0; k < 16; k++) {
            WireCreateWorld w = {};
            std::string name = "Flood " + std::to_string(i + k);
            w.worldName = String{(u32)name.size(), (u32)name.size(), (u8 *)name.data()};
            w.domainCoord = Xyz{1, -1, 0};
            w.adventureCoord = Xyz{-1, 1, 0};
            w.scales = NEW_WORLD_SCALES;
            sendFrame(&c, b.data(), wireEncodeCreateWorld(b.data(), (u32)b.size(), &w));
        }
        // Then a long description on each new World, from its upsert.
        u8 q[16];
        sendFrame(&c, q, wireEncodeGetWorld(q, sizeof(q), ThingRef{0x7FFFFFFFu, 9}));
        std::vector<Thing> made;
        for (u32 m = 0; m < 200000 && recvFrame(&c, &payload) && payload[0] != MESSAGE_TYPE_NOT_IN_WORLD;
             m++) {
            ParsedServerMessage msg;
            u32 version = 0;
            if (wireDecodeMessage(payload.data(), (u32)payload.size(), DATA_VERSION_MAX, &pool, &msg,
                                  &version) == WIRE_OK &&
                msg.kind == MESSAGE_TYPE_UPSERT_THING && msg.thing.type == THING_TYPE_WORLD)
                made.push_back(msg.thing);
        }
        for (Thing t : made) {
            t.description = allocStringChunkList(&pool, view);
            sendFrame(&c, b.data(), wireEncodeUpdateThing(b.data(), (u32)b.size(), DATA_VERSION_MAX, &t));
            if (floodedWorld->id == 0) *floodedWorld = t.ref;
        }
        *worldsMade += (u32)made.size();
        barrier(&c);
        if (made.size() < 16) break; // the quota
    }
    for (u32 i = 0; i < FLOOD_CHARACTERS && secondsSince(begin) < 3 * ATTACK_SECONDS; i += 16) {
        for (u32 k = 0; k < 16; k++) {
            Thing t = {};
            t.type = THING_TYPE_CHARACTER;
            t.world = *floodedWorld;
            t.parent = ThingRef{floodedWorld->id + 4, 1}; // the world's town, made right after it
            t.description = allocStringChunkList(&pool, view);
            sendFrame(&c, b.data(), wireEncodeCreateThing(b.data(), (u32)b.size(), DATA_VERSION_MAX, &t));
            thingReleaseTexts(&pool, &t);
        }
        u32 acks = 0;
        u8 q[16];
        sendFrame(&c, q, wireEncodeGetWorld(q, sizeof(q), ThingRef{0x7FFFFFFFu, 9}));
        for (u32 m = 0; m < 200000 && recvFrame(&c, &payload) && payload[0] != MESSAGE_TYPE_NOT_IN_WORLD; m++)
            acks += payload[0] == MESSAGE_TYPE_ACK;
        *charactersMade += acks;
        if (acks < 16) break; // the quota
    }
}

// The figures compared between plain TCP and TLS: seconds, -1 when refused.
struct ProbeFigures {
    double roundTripP50 = -1; // ms, unloaded
    double login = -1;        // unloaded
    double idleLogin = -1;    // with idle connections
    double guessedLogin = -1; // from where it logged in before, under guessing
};

// Every attack against one server, in the mode bench_tls says. False when it could not run.
static bool probeOnce(const std::string &binary, const std::string &logPath, bool nonReadersOnly,
                      ProbeFigures *figures) {
    char dir[] = "/tmp/hexwarden-abuse-probe-XXXXXX";
    if (!mkdtemp(dir)) return false;
    std::string db = std::string(dir) + "/probe.db";
    ServerProc server;
    if (!startServer(binary, db, &server, logPath)) {
        fprintf(stderr, "the server did not start\n");
        return false;
    }

    // The probe, its big world, and the bystander's account.
    Probe probe;
    probe.port = server.port;
    probe.conn.fd = dial(server.port, "127.0.0.1", 30.0);
    if (probe.conn.fd < 0 || !login(&probe.conn, "probe", "pw") || bystanderLogin(server.port) < 0) {
        fprintf(stderr, "the probe could not log in\n");
        return false;
    }
    {
        u8 b[512];
        WireCreateWorld w = {};
        w.worldName = String{5, 5, (u8 *)"Probe"};
        w.domainCoord = Xyz{1, -1, 0};
        w.adventureCoord = Xyz{-1, 1, 0};
        w.scales = NEW_WORLD_SCALES;
        sendFrame(&probe.conn, b, wireEncodeCreateWorld(b, sizeof(b), &w));
        std::vector<u8> payload;
        StringChunkPool pool;
        stringChunkPoolInit(&pool);
        while (recvFrame(&probe.conn, &payload) && payload[0] != MESSAGE_TYPE_ACK &&
               payload[0] != MESSAGE_TYPE_UPSERT_LINK) {
            ParsedServerMessage msg;
            u32 version = 0;
            if (wireDecodeMessage(payload.data(), (u32)payload.size(), DATA_VERSION_MAX, &pool, &msg,
                                  &version) == WIRE_OK &&
                msg.kind == MESSAGE_TYPE_UPSERT_THING && msg.thing.type == THING_TYPE_WORLD)
                probe.world = msg.thing.ref;
        }
        barrier(&probe.conn);
        std::string text(8000, 'p');
        std::vector<u8> big(MAX_PAYLOAD_LEN);
        for (u32 i = 0; i < BIG_WORLD_PLACES; i++) {
            Thing t = {};
            t.type = THING_TYPE_POINT_OF_INTEREST;
            t.world = probe.world;
            t.parent = ThingRef{probe.world.id + 3, 1}; // its adventure hex
            t.description =
                allocStringChunkList(&pool, String{(u32)text.size(), (u32)text.size(), (u8 *)text.data()});
            sendFrame(&probe.conn, big.data(),
                      wireEncodeCreateThing(big.data(), (u32)big.size(), DATA_VERSION_MAX, &t));
            thingReleaseTexts(&pool, &t);
            if (i % 16 == 15) barrier(&probe.conn);
        }
        barrier(&probe.conn);
    }

    printf("abuse probe against %s (default limits)\n", binary.c_str());
    std::vector<double> quiet = roundTrips(&probe, ~0u, QUIET_SECONDS);
    double quietP99 = percentile(quiet, 0.99);
    double quietLogin = bystanderLogin(server.port);
    figures->roundTripP50 = percentile(quiet, 0.5);
    figures->login = quietLogin;
    printf(
        "unloaded: %zu probe round trips in %.0f s, p50 %.3f ms, p99 %.3f ms; login %.3f s; server %.1f MB\n",
        quiet.size(), QUIET_SECONDS, percentile(quiet, 0.5), quietP99, quietLogin,
        residentMegabytes(server.pid));

    if (nonReadersOnly) {
        double p99 = 0, rss = 0;
        nonReaderAttack(&probe, server.pid, &p99, &rss);
        printf("with %u non-reading clients: probe p99 %.3f ms (%.1fx unloaded)  [%s: within 10x]\n",
               NON_READERS, p99, p99 / quietP99, verdict(p99 <= 10 * quietP99));
        stopServer(&server);
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
        return true;
    }
    double idle = idleAttack(server.port);
    figures->idleLogin = idle;
    printf("login with %u idle connections: %.3f s  [%s: within 3 s]\n", IDLE_CONNECTIONS, idle,
           verdict(idle >= 0 && idle <= 3.0));

    u64 guesses = 0;
    double known = 0, fresh = 0;
    guessingAttack(server.port, &guesses, &known, &fresh);
    figures->guessedLogin = known;
    printf("login with %u addresses guessing its password: %.3f s from where it logged in before  [%s: "
           "within 3 s], %.3f s from a new address  [%s: within 5 s] (worst of 3 each; %llu guesses "
           "answered in the attack)\n",
           GUESSERS, known, verdict(known >= 0 && known <= 3.0), fresh, verdict(fresh >= 0 && fresh <= 5.0),
           (unsigned long long)guesses);

    u64 logged = garbageFlood(binary, std::string(dir) + "/garbage.db");
    printf("log written while %u connections sent garbage for %.0f s: %.1f KB  [%s: under 100 KB]\n",
           GARBAGE_CONNECTIONS, GARBAGE_SECONDS, (double)logged / 1000.0, verdict(logged < 100000));

    double p99 = 0, rss = 0;
    nonReaderAttack(&probe, server.pid, &p99, &rss);
    double nonReaderLogin = bystanderLogin(server.port);
    printf(
        "with %u non-reading clients: probe p99 %.3f ms (%.1fx unloaded)  [%s: within 10x]; server at most "
        "%.1f MB  [%s: under 300 MB]; login %.3f s  [%s]\n",
        NON_READERS, p99, p99 / quietP99, verdict(p99 <= 10 * quietP99), rss, verdict(rss < 300.0),
        nonReaderLogin, verdict(nonReaderLogin >= 0 && nonReaderLogin <= 3.0));

    u32 worlds = 0, characters = 0;
    ThingRef flooded = {};
    flood(server.port, &worlds, &characters, &flooded);
    double flooding = bystanderLogin(server.port);
    printf(
        "after a flood of %u worlds (to the quota) and %u characters (in the time allowed) of 8,000 bytes: "
        "login %.3f s  "
        "[%s: within 3 s]; server %.1f MB\n",
        worlds, characters, flooding, verdict(flooding >= 0 && flooding <= 3.0),
        residentMegabytes(server.pid));
    // The flooded world still opens, whole, for its game master.
    Conn gm;
    gm.fd = dial(server.port, "127.0.4.1", 60.0);
    u32 messages = 0;
    Clock::time_point opened = Clock::now();
    u8 q[16];
    bool whole = gm.fd >= 0 && login(&gm, "flooder", "pw") &&
                 sendFrame(&gm, q, wireEncodeGetWorld(q, sizeof(q), flooded)) && barrier(&gm, &messages);
    printf("the flooded world opens %s: %u messages in %.3f s; server %.1f MB\n",
           whole ? "whole" : "NOT AT ALL", messages, secondsSince(opened), residentMegabytes(server.pid));

    stopServer(&server);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return true;
}

int main(int argc, char **argv) {
    std::string binary = benchServerBinary(argc, argv);
    if (binary.empty()) return 1;
    // --server-log PATH keeps the server's log.
    std::string logPath;
    for (int i = 1; i + 1 < argc; i++)
        if (strcmp(argv[i], "--server-log") == 0) logPath = argv[i + 1];
    // --non-readers runs only that attack, to look at it alone (under a profiler, say).
    bool nonReadersOnly = false;
    for (int i = 1; i < argc; i++)
        nonReadersOnly |= strcmp(argv[i], "--non-readers") == 0;
    // A thousand connections on each side of loopback.
    rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 4096) {
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4096);
        setrlimit(RLIMIT_NOFILE, &files);
    }
    signal(SIGPIPE, SIG_IGN);
    // Plain TCP, then TLS: the attacks cost what they cost either way, and TLS is compared.
    ProbeFigures plain, tls;
    for (bool mode : {false, true}) {
        bench_tls = mode;
        printf("--- %s\n", mode ? "TLS 1.3" : "plain TCP (--plaintext)");
        if (!probeOnce(binary, logPath, nonReadersOnly, mode ? &tls : &plain)) return 1;
    }
    if (nonReadersOnly) return 0;
    printf(
        "TLS as a ratio to plain TCP: probe round trip p50 %.2fx; login %.2fx; login with idle connections "
        "%.2fx; login under guessing %.2fx (no goals: the attacks' own goals above hold for both)\n",
        tls.roundTripP50 / plain.roundTripP50, tls.login / plain.login, tls.idleLogin / plain.idleLogin,
        tls.guessedLogin / plain.guessedLogin);
    return 0;
}

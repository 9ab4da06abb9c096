// How fast the world server applies commands and how soon a change reaches the subscribed
// clients, with 1, 10 and 100 of them connected on loopback; beside a plain loopback TCP echo
// measured in the same run, as ratios. Runs the hexwarden-server binary found next to this
// program (or the one given with --server PATH) on a temporary database.
#include "bench_server.h"
#include "protocol/wire.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;

static double microsSince(Clock::time_point t) {
    return std::chrono::duration<double, std::micro>(Clock::now() - t).count();
}

// Every loop below stops at its count or at this many seconds, whichever comes first.
constexpr double PHASE_SECONDS = 10.0;
constexpr u32 RATE_COMMANDS = 300;
constexpr u32 RATE_WINDOW = 16; // commands in flight while measuring the rate
constexpr u32 LATENCY_ROUNDS = 60;
constexpr u32 ECHO_ROUNDS = 2000;

// ---------------------------------------------------------------------------------------------
// A framed connection

struct Conn {
    int fd = -1;
    std::vector<u8> in;
    StringChunkPool *pool = nullptr;
};

static int connectLoopback(u16 port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (sockaddr *)&addr, sizeof(addr)) != 0) {
        close(fd);
        return -1;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return fd;
}

static bool sendAll(int fd, const u8 *p, size_t n) {
    while (n > 0) {
        ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
        if (k <= 0) return false;
        p += k;
        n -= (size_t)k;
    }
    return true;
}

static bool sendFrame(Conn *c, const u8 *payload, u32 length) {
    std::vector<u8> frame(FRAME_LENGTH_BYTES);
    frameLengthWrite(frame.data(), (u16)length);
    frame.insert(frame.end(), payload, payload + length);
    return sendAll(c->fd, frame.data(), frame.size());
}

// Pops one whole frame already received, if any.
static bool popFrame(Conn *c, std::vector<u8> *payload) {
    if (c->in.size() < FRAME_LENGTH_BYTES) return false;
    u16 n = frameLengthRead(c->in.data());
    if (c->in.size() < FRAME_LENGTH_BYTES + (size_t)n) return false;
    payload->assign(c->in.begin() + FRAME_LENGTH_BYTES, c->in.begin() + FRAME_LENGTH_BYTES + n);
    c->in.erase(c->in.begin(), c->in.begin() + FRAME_LENGTH_BYTES + n);
    return true;
}

static bool fill(Conn *c, int timeoutMs) {
    pollfd p = {c->fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    u8 buffer[65536];
    ssize_t n = recv(c->fd, buffer, sizeof(buffer), 0);
    if (n <= 0) return false;
    c->in.insert(c->in.end(), buffer, buffer + n);
    return true;
}

static bool recvFrame(Conn *c, std::vector<u8> *payload, int timeoutMs = 10000) {
    Clock::time_point start = Clock::now();
    while (!popFrame(c, payload)) {
        if (microsSince(start) > timeoutMs * 1000.0) return false;
        fill(c, 100);
    }
    return true;
}

// Reads until a message of `kind` arrives; its payload in *out.
static bool recvKind(Conn *c, u32 kind, std::vector<u8> *out) {
    for (u32 i = 0; i < 100000; i++) {
        if (!recvFrame(c, out)) return false;
        if (!out->empty() && (*out)[0] == kind) return true;
    }
    return false;
}

// Reads until the answer to a Get World of a world that does not exist: everything before it
// has been sent.
static bool barrier(Conn *c) {
    u8 b[16];
    u32 n = wireEncodeGetWorld(b, sizeof(b), ThingRef{0x7FFFFFFFu, 9});
    std::vector<u8> payload;
    return sendFrame(c, b, n) && recvKind(c, MESSAGE_TYPE_NOT_IN_WORLD, &payload);
}

static bool login(Conn *c, const char *name) {
    u8 b[256];
    String n = {(u32)strlen(name), (u32)strlen(name), (u8 *)name};
    String pw = {5, 5, (u8 *)"bench"};
    std::vector<u8> answer;
    if (!sendFrame(c, b, wireEncodeLogin(b, sizeof(b), 0, 0, n, pw)) || !recvFrame(c, &answer, 30000))
        return false;
    return !answer.empty() &&
           (answer[0] == MESSAGE_TYPE_NEW_ACCOUNT_CREATED || answer[0] == MESSAGE_TYPE_ACCOUNT_ID) &&
           barrier(c);
}

// ---------------------------------------------------------------------------------------------
// The plain echo: the same framing, no work in between

struct EchoResult {
    double roundTripP50Us;
    double messagesPerSecond;
};

static EchoResult measureEcho(u32 payloadBytes) {
    EchoResult result = {0, 0};
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (bind(listener, (sockaddr *)&addr, sizeof(addr)) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, (sockaddr *)&addr, &len) != 0) {
        close(listener);
        return result;
    }
    std::thread echo([listener] {
        int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) return;
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        u8 buffer[65536];
        for (;;) {
            ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
            if (n <= 0 || !sendAll(fd, buffer, (size_t)n)) break;
        }
        close(fd);
    });
    Conn c;
    c.fd = connectLoopback(ntohs(addr.sin_port));
    std::vector<u8> payload(payloadBytes, 0x5A), back;
    std::vector<double> rtts;
    Clock::time_point phase = Clock::now();
    for (u32 i = 0; i < ECHO_ROUNDS && microsSince(phase) < PHASE_SECONDS * 1e6; i++) {
        Clock::time_point t = Clock::now();
        if (!sendFrame(&c, payload.data(), payloadBytes) || !recvFrame(&c, &back)) break;
        rtts.push_back(microsSince(t));
    }
    // Throughput with the same window as the server's rate.
    u32 sent = 0, got = 0;
    Clock::time_point t = Clock::now();
    while (got < ECHO_ROUNDS && microsSince(t) < PHASE_SECONDS * 1e6) {
        while (sent < ECHO_ROUNDS && sent - got < RATE_WINDOW && sendFrame(&c, payload.data(), payloadBytes))
            sent++;
        if (!recvFrame(&c, &back)) break;
        got++;
    }
    double seconds = microsSince(t) / 1e6;
    close(c.fd);
    echo.join();
    close(listener);
    std::sort(rtts.begin(), rtts.end());
    if (!rtts.empty()) result.roundTripP50Us = rtts[rtts.size() / 2];
    if (seconds > 0) result.messagesPerSecond = got / seconds;
    return result;
}

// ---------------------------------------------------------------------------------------------
// The server under load

struct ServerResult {
    double commandsPerSecond;
    double latencyP50Us; // command sent -> upsert received by the last subscriber
    double latencyP90Us;
    u32 upsertBytes;
};

static double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, (size_t)(p * (double)v.size()))];
}

// `clients` connections are subscribed to the world; the first one is its game master and sends
// the commands.
static bool measureServer(std::vector<Conn> &clients, ThingRef world, StringChunkPool *pool,
                          ServerResult *out) {
    Conn &gm = clients[0];
    u8 cmd[1024];
    auto makeUpdate = [&](u32 i, const Thing *base) {
        Thing t = *base;
        char name[64];
        snprintf(name, sizeof(name), "Place %u", i);
        t.name = allocStringChunkList(pool, String{(u32)strlen(name), (u32)strlen(name), (u8 *)name});
        u32 n = wireEncodeUpdateThing(cmd, sizeof(cmd), DATA_VERSION_MAX, &t);
        releaseStringChunkList(pool, &t.name);
        return n;
    };
    // A place of the world, to rename over and over.
    u8 get[16];
    std::vector<u8> payload;
    Thing base = {};
    if (!sendFrame(&gm, get, wireEncodeGetWorld(get, sizeof(get), world))) return false;
    ParsedServerMessage parsed;
    bool found = false;
    for (u32 i = 0; i < 100000 && !found; i++) {
        if (!recvFrame(&gm, &payload)) return false;
        if (payload[0] == MESSAGE_TYPE_NOT_IN_WORLD) return false;
        if (payload[0] != MESSAGE_TYPE_UPSERT_THING) continue;
        if (wireDecodeMessage(payload.data(), (u32)payload.size(), DATA_VERSION_MAX, pool, &parsed,
                              nullptr) != WIRE_OK)
            continue;
        if (parsed.thing.type == THING_TYPE_POINT_OF_INTEREST) {
            base = parsed.thing;
            base.name = StringChunkList{};
            found = true;
        }
    }
    if (!found) return false;
    for (Conn &c : clients)
        if (!barrier(&c)) return false;

    // Latency: one command at a time, until every subscriber has its upsert.
    std::vector<double> latencies;
    Clock::time_point phase = Clock::now();
    for (u32 round = 0; round < LATENCY_ROUNDS && microsSince(phase) < PHASE_SECONDS * 1e6; round++) {
        u32 n = makeUpdate(round, &base);
        out->upsertBytes = n;
        Clock::time_point t = Clock::now();
        if (!sendFrame(&gm, cmd, n)) return false;
        for (Conn &c : clients)
            if (!recvKind(&c, MESSAGE_TYPE_UPSERT_THING, &payload)) return false;
        latencies.push_back(microsSince(t));
        if (!recvKind(&gm, MESSAGE_TYPE_ACK, &payload)) return false;
    }
    out->latencyP50Us = percentile(latencies, 0.5);
    out->latencyP90Us = percentile(latencies, 0.9);

    // Rate: a window of commands in flight; the others keep reading so nobody stalls.
    u32 sent = 0, acked = 0;
    Clock::time_point t = Clock::now();
    while (acked < RATE_COMMANDS && microsSince(t) < PHASE_SECONDS * 1e6) {
        while (sent < RATE_COMMANDS && sent - acked < RATE_WINDOW) {
            u32 n = makeUpdate(1000 + sent, &base);
            if (!sendFrame(&gm, cmd, n)) return false;
            sent++;
        }
        fill(&gm, 100);
        while (popFrame(&gm, &payload))
            if (!payload.empty() && payload[0] == MESSAGE_TYPE_ACK) acked++;
        for (size_t i = 1; i < clients.size(); i++) {
            Conn &c = clients[i];
            pollfd p = {c.fd, POLLIN, 0};
            while (poll(&p, 1, 0) > 0 && fill(&c, 0))
                c.in.clear(); // whole frames or not, discarded
        }
    }
    double seconds = microsSince(t) / 1e6;
    out->commandsPerSecond = seconds > 0 ? acked / seconds : 0;
    // Let the subscribers' streams settle so the next round starts clean.
    for (Conn &c : clients) {
        c.in.clear();
        pollfd p = {c.fd, POLLIN, 0};
        while (poll(&p, 1, 200) > 0 && fill(&c, 0))
            c.in.clear();
    }
    return true;
}

int main(int argc, char **argv) {
    std::string binary = benchServerBinary(argc, argv);
    if (binary.empty()) return 1;
    signal(SIGPIPE, SIG_IGN);
    char dir[] = "/tmp/hexwarden-server-bench-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    std::string db = std::string(dir) + "/bench.db";
    ServerProc server;
    if (!startServer(binary, db, &server)) {
        fprintf(stderr, "the server did not start\n");
        return 1;
    }
    StringChunkPool pool;
    stringChunkPoolInit(&pool);

    int status = 1;
    std::vector<Conn> clients;
    ThingRef world = {};
    do {
        // The game master and its world.
        clients.emplace_back();
        clients[0].fd = connectLoopback(server.port);
        if (clients[0].fd < 0 || !login(&clients[0], "gm")) break;
        WireCreateWorld w = {};
        w.worldName = String{5, 5, (u8 *)"Bench"};
        w.climate = 1;
        w.habitation = 1;
        w.terrain = 1;
        w.domainCoord = Xyz{1, -1, 0};
        w.scales = NEW_WORLD_SCALES;
        u8 b[512];
        std::vector<u8> payload;
        if (!sendFrame(&clients[0], b, wireEncodeCreateWorld(b, sizeof(b), &w))) break;
        ParsedServerMessage m;
        bool ok = true;
        for (int i = 0; i < 6 && ok; i++) {
            ok = recvKind(&clients[0], MESSAGE_TYPE_UPSERT_THING, &payload) &&
                 wireDecodeMessage(payload.data(), (u32)payload.size(), DATA_VERSION_MAX, &pool, &m,
                                   nullptr) == WIRE_OK;
            if (ok && m.thing.type == THING_TYPE_WORLD) world = m.thing.ref;
        }
        if (!ok || !barrier(&clients[0])) break;
        if (!sendFrame(&clients[0], b, wireEncodeGetWorld(b, sizeof(b), world)) || !barrier(&clients[0]))
            break;

        EchoResult echo = measureEcho(120);
        printf("loopback echo: round trip p50 %.1f us, %.0f messages/s (window %u)\n", echo.roundTripP50Us,
               echo.messagesPerSecond, RATE_WINDOW);
        printf("%8s %12s %10s %14s %14s %10s\n", "clients", "commands/s", "vs echo", "latency p50",
               "latency p90", "vs echo");
        bool failed = false;
        for (u32 target : {1u, 10u, 100u}) {
            // More subscribers: the game master's account on further connections, each in the world.
            while (clients.size() < target) {
                clients.emplace_back();
                Conn &c = clients.back();
                c.fd = connectLoopback(server.port);
                if (c.fd < 0 || !login(&c, "gm") ||
                    !sendFrame(&c, b, wireEncodeGetWorld(b, sizeof(b), world)) || !barrier(&c)) {
                    failed = true;
                    break;
                }
            }
            ServerResult r = {};
            if (failed || !measureServer(clients, world, &pool, &r)) {
                failed = true;
                break;
            }
            printf("%8u %12.0f %9.3fx %11.1f us %11.1f us %9.1fx\n", target, r.commandsPerSecond,
                   echo.messagesPerSecond > 0 ? r.commandsPerSecond / echo.messagesPerSecond : 0.0,
                   r.latencyP50Us, r.latencyP90Us,
                   echo.roundTripP50Us > 0 ? r.latencyP50Us / echo.roundTripP50Us : 0.0);
            fflush(stdout);
        }
        if (failed) {
            fprintf(stderr, "a measurement failed\n");
            break;
        }
        status = 0;
    } while (false);

    for (Conn &c : clients)
        if (c.fd >= 0) close(c.fd);
    stopServer(&server);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return status;
}

// What the server benchmarks share: the hexwarden-server binary run as a child on a free loopback
// port, its log thrown away (or kept in a file), stopped at the end; framed connections to it from
// loopback addresses of their own, logins, and the server's CPU.
#pragma once

#include "base/base.h"
#include "protocol/wire.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/prctl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "net/tls_stream.h"
#include "server/log.h"
#include "server/store.h"

// Whether this run's servers speak TLS (else they run with --plaintext): the benchmarks measure
// both in one run and print TLS as a ratio to plain.
inline bool bench_tls = false;

struct ServerProc {
    pid_t pid = -1;
    u16 port = 0;
    // Bytes the server has written to its log since it said where it listens.
    std::shared_ptr<std::atomic<u64>> logBytes = std::make_shared<std::atomic<u64>>(0);
};

// The binary named by --server PATH, else the hexwarden-server next to this program's folder;
// empty (with a message) when there is none.
inline std::string benchServerBinary(int argc, char **argv) {
    std::string binary;
    for (int i = 1; i + 1 < argc; i++)
        if (strcmp(argv[i], "--server") == 0) binary = argv[i + 1];
    if (binary.empty()) {
        std::error_code ec;
        std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
        binary = (self.parent_path().parent_path() / "hexwarden-server").string();
    }
    if (access(binary.c_str(), X_OK) != 0) {
        fprintf(stderr, "server binary not found at %s (give --server PATH)\n", binary.c_str());
        return "";
    }
    return binary;
}

// What every server benchmark does first: the binary (empty when there is none), SIGPIPE ignored
// (a server that closes a connection must not end the run), and this process's own store log
// lines off (they would break up the figures).
inline std::string benchSetUp(int argc, char **argv) {
    signal(SIGPIPE, SIG_IGN);
    serverLogSetEnabled(false);
    return benchServerBinary(argc, argv);
}

// Starts the server on `db` and waits (at most 20 s) for the port it listens on. Its log goes on
// to `logPath` when given, else nowhere, so that it never blocks on a full pipe.
inline bool startServer(const std::string &binary, const std::string &db, ServerProc *out,
                        const std::string &logPath = "") {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // The server must not outlive a benchmark that dies halfway.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The server logs on standard error; anything on standard output goes the same way.
        dup2(fds[1], STDOUT_FILENO);
        dup2(fds[1], STDERR_FILENO);
        close(fds[0]);
        close(fds[1]);
        if (bench_tls)
            execl(binary.c_str(), binary.c_str(), "--db", db.c_str(), "--port", "0", (char *)nullptr);
        else
            execl(binary.c_str(), binary.c_str(), "--db", db.c_str(), "--port", "0", "--plaintext",
                  (char *)nullptr);
        _exit(127);
    }
    close(fds[1]);
    std::string log;
    const char *marker = "listening on 127.0.0.1:";
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
        char buffer[1024];
        ssize_t n = read(fds[0], buffer, sizeof(buffer));
        if (n <= 0) break;
        log.append(buffer, (size_t)n);
        size_t at = log.find(marker);
        if (at != std::string::npos && log.find('\n', at) != std::string::npos) {
            out->pid = pid;
            out->port = (u16)atoi(log.c_str() + at + strlen(marker));
            FILE *keep = logPath.empty() ? nullptr : fopen(logPath.c_str(), "w");
            int fd = fds[0];
            std::shared_ptr<std::atomic<u64>> counted = out->logBytes;
            std::thread([fd, keep, counted] {
                char sink[65536];
                ssize_t got;
                while ((got = read(fd, sink, sizeof(sink))) > 0) {
                    *counted += (u64)got;
                    if (keep) fwrite(sink, 1, (size_t)got, keep);
                }
                if (keep) fclose(keep);
                close(fd);
            }).detach();
            return true;
        }
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return false;
}

// SIGTERM, then SIGKILL after 20 s.
inline void stopServer(ServerProc *s) {
    if (s->pid <= 0) return;
    kill(s->pid, SIGTERM);
    for (int i = 0; i < 2000; i++) {
        if (waitpid(s->pid, nullptr, WNOHANG) == s->pid) return;
        usleep(10000);
    }
    kill(s->pid, SIGKILL);
    waitpid(s->pid, nullptr, 0);
}

// ---------------------------------------------------------------------------------------------
// A blocking framed connection from a loopback address

// Under TLS, the handshake is made by the first send, and what arrives is read raw (a reader may
// want the socket's own timestamps) and fed to the session through a memory buffer.
struct Conn {
    int fd = -1;
    std::vector<u8> in; // plaintext received, not yet taken
    TlsStream tls;
    BIO *feed = nullptr; // owned by tls.ssl
    bool broken = false;
    bool plain = false; // a floor's connection to a peer of the bench's own: never TLS
    Conn() = default;
    Conn(const Conn &) = delete;
    Conn &operator=(const Conn &) = delete;
    ~Conn() { drop(); }
    void drop() {
        tlsStreamEnd(&tls);
        feed = nullptr;
        if (fd >= 0) close(fd);
        fd = -1;
    }
};

// False when the handshake failed (a refusal, say).
inline bool connTls(Conn *c) {
    if (!bench_tls || c->plain || c->tls.ssl || c->broken) return !c->broken;
    if (c->fd < 0 || !tlsStreamStart(&c->tls, c->fd)) {
        c->broken = true;
        return false;
    }
    c->feed = BIO_new(BIO_s_mem());
    BIO_set_mem_eof_return(c->feed, -1);
    SSL_set0_rbio(c->tls.ssl, c->feed);
    return true;
}

// Raw bytes from the socket, as they came; plaintext goes on to `in`. False on a bad record.
inline bool connTake(Conn *c, const u8 *raw, size_t n) {
    if (!c->tls.ssl) {
        c->in.insert(c->in.end(), raw, raw + n);
        return true;
    }
    BIO_write(c->feed, raw, (int)n);
    u8 plain[16384];
    for (;;) {
        int r = SSL_read(c->tls.ssl, plain, sizeof(plain));
        if (r > 0) {
            c->in.insert(c->in.end(), plain, plain + r);
            continue;
        }
        return SSL_get_error(c->tls.ssl, r) == SSL_ERROR_WANT_READ;
    }
}

// A connection from `from` (any 127.x.y.z: the server limits connections per address), whose
// sends and receives give up after `timeoutSeconds` without progress.
inline int dial(u16 port, const char *from, double timeoutSeconds) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, (sockaddr *)&local, sizeof(local)) != 0 ||
        connect(fd, (sockaddr *)&addr, sizeof(addr)) != 0) {
        close(fd);
        return -1;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    timeval tv = {(time_t)timeoutSeconds, (suseconds_t)((timeoutSeconds - (time_t)timeoutSeconds) * 1e6)};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    return fd;
}

// The i-th address of a block, so that each group of clients has addresses of its own.
inline std::string address(u32 block, u32 i) {
    return "127." + std::to_string(block) + "." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250);
}

inline bool sendAll(int fd, const u8 *p, size_t n) {
    while (n > 0) {
        ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
        if (k <= 0) return false;
        p += k;
        n -= (size_t)k;
    }
    return true;
}

inline bool sendFrame(Conn *c, const u8 *payload, u32 length) {
    std::vector<u8> frame(FRAME_LENGTH_BYTES);
    frameLengthWrite(frame.data(), (u16)length);
    frame.insert(frame.end(), payload, payload + length);
    if (!connTls(c)) return false;
    if (c->tls.ssl) return tlsStreamWrite(&c->tls, frame.data(), frame.size()) == (ssize_t)frame.size();
    return sendAll(c->fd, frame.data(), frame.size());
}

// Pops one whole frame already received, if any.
inline bool popFrame(Conn *c, std::vector<u8> *payload) {
    if (c->in.size() < FRAME_LENGTH_BYTES) return false;
    u16 n = frameLengthRead(c->in.data());
    if (c->in.size() < FRAME_LENGTH_BYTES + (size_t)n) return false;
    payload->assign(c->in.begin() + FRAME_LENGTH_BYTES, c->in.begin() + FRAME_LENGTH_BYTES + n);
    c->in.erase(c->in.begin(), c->in.begin() + FRAME_LENGTH_BYTES + n);
    return true;
}

// One receive, waiting as the socket's time limit allows; false on hang-up or that limit.
inline bool fill(Conn *c) {
    u8 buffer[65536];
    if (!connTls(c)) return false;
    ssize_t n = recv(c->fd, buffer, sizeof(buffer), 0);
    return n > 0 && connTake(c, buffer, (size_t)n);
}

// One message's payload; false on hang-up or the connection's time limit.
inline bool recvFrame(Conn *c, std::vector<u8> *payload) {
    while (!popFrame(c, payload))
        if (!fill(c)) return false;
    return true;
}

// Everything before the answer to a Get World of a world that does not exist; counts messages.
inline bool barrier(Conn *c, u32 *messages = nullptr) {
    u8 b[16];
    if (!sendFrame(c, b, wireEncodeGetWorld(b, sizeof(b), ThingRef{0x7FFFFFFFu, 9}))) return false;
    std::vector<u8> payload;
    for (u32 i = 0; i < 1000000; i++) {
        if (!recvFrame(c, &payload) || payload.empty()) return false;
        if (payload[0] == MESSAGE_TYPE_NOT_IN_WORLD) return true;
        if (messages) (*messages)++;
    }
    return false;
}

// Takes everything sent so far on each connection: the next phase starts with nothing stale.
inline bool barrierAll(const std::vector<Conn *> &conns) {
    u8 b[16];
    u32 n = wireEncodeGetWorld(b, sizeof(b), ThingRef{0x7FFFFFFFu, 9});
    for (Conn *c : conns)
        if (!sendFrame(c, b, n)) return false;
    for (Conn *c : conns) {
        std::vector<u8> payload;
        do {
            if (!recvFrame(c, &payload) || payload.empty()) return false;
        } while (payload[0] != MESSAGE_TYPE_NOT_IN_WORLD);
    }
    return true;
}

inline bool sendLogin(Conn *c, const std::string &name, const std::string &password) {
    u8 b[600];
    String n = {(u32)name.size(), (u32)name.size(), (u8 *)name.data()};
    String p = {(u32)password.size(), (u32)password.size(), (u8 *)password.data()};
    return sendFrame(c, b, wireEncodeLogin(b, sizeof(b), 0, 0, n, p));
}

// The answer to a login sent: true when it let the connection in; its kind in *kind.
inline bool loginAnswered(Conn *c, u32 *kind = nullptr) {
    std::vector<u8> answer;
    if (!recvFrame(c, &answer) || answer.empty()) return false;
    if (kind) *kind = answer[0];
    return answer[0] == MESSAGE_TYPE_NEW_ACCOUNT_CREATED || answer[0] == MESSAGE_TYPE_ACCOUNT_ID;
}

// Logs in and takes the whole answer; the first answer's kind in *kind.
inline bool login(Conn *c, const std::string &name, const std::string &password, u32 *kind = nullptr) {
    return sendLogin(c, name, password) && loginAnswered(c, kind) && barrier(c);
}

// ---------------------------------------------------------------------------------------------
// Listening to many connections from one thread

// The connections being listened to. One epoll set rather than poll over all of them: with a
// hundred sockets the listening would otherwise cost more than the server's own fan-out.
struct Listener {
    std::vector<Conn *> conns;
    int epoll = -1;
    std::vector<u8> buffer = std::vector<u8>(1 << 16);
    explicit Listener(const std::vector<Conn *> &c) : conns(c), epoll(epoll_create1(EPOLL_CLOEXEC)) {
        for (size_t i = 0; i < conns.size(); i++) {
            epoll_event e = {};
            e.events = EPOLLIN;
            e.data.u64 = i;
            epoll_ctl(epoll, EPOLL_CTL_ADD, conns[i]->fd, &e);
            // The kernel notes when each read's data reached the socket.
            int one = 1;
            setsockopt(conns[i]->fd, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof(one));
        }
    }
    ~Listener() {
        if (epoll >= 0) close(epoll);
    }
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;
};

inline double realMicros(const timespec &t) {
    return (double)t.tv_sec * 1e6 + (double)t.tv_nsec / 1e3;
}

inline double realMicrosNow() {
    timespec t = {};
    clock_gettime(CLOCK_REALTIME, &t);
    return realMicros(t);
}

// Waits up to `timeoutMs` for any of the connections and hands each whole message that came to
// onMessage(index, kind, arrived): `arrived` is when the read that completed it reached the
// socket, by the kernel's clock (CLOCK_REALTIME, us). False when one of them hung up. Messages
// are read where they were received: one thread reads for 101 clients, and its own pace must
// not be what the latency figures measure.
template <typename F> inline bool pollMessages(Listener *l, F onMessage, int timeoutMs = 100) {
    epoll_event ready[128];
    int n = epoll_wait(l->epoll, ready, 128, timeoutMs);
    if (n < 0) return errno == EINTR;
    for (int k = 0; k < n; k++) {
        size_t i = (size_t)ready[k].data.u64;
        Conn *c = l->conns[i];
        char control[CMSG_SPACE(sizeof(timespec))];
        iovec iov = {l->buffer.data(), l->buffer.size()};
        msghdr m = {};
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof(control);
        ssize_t got = recvmsg(c->fd, &m, MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (got <= 0) return false;
        double arrived = 0;
        for (cmsghdr *h = CMSG_FIRSTHDR(&m); h; h = CMSG_NXTHDR(&m, h))
            if (h->cmsg_level == SOL_SOCKET && h->cmsg_type == SCM_TIMESTAMPNS) {
                timespec stamp;
                memcpy(&stamp, CMSG_DATA(h), sizeof(stamp));
                arrived = realMicros(stamp);
            }
        bool fresh = c->in.empty() && !c->tls.ssl;
        if (!fresh && !connTake(c, l->buffer.data(), (size_t)got)) return false;
        const u8 *p = fresh ? l->buffer.data() : c->in.data();
        size_t length = fresh ? (size_t)got : c->in.size(), at = 0;
        while (length - at >= FRAME_LENGTH_BYTES) {
            size_t frame = FRAME_LENGTH_BYTES + frameLengthRead(p + at);
            if (length - at < frame) break;
            if (frame > FRAME_LENGTH_BYTES) onMessage(i, p[at + FRAME_LENGTH_BYTES], arrived);
            at += frame;
        }
        if (fresh)
            c->in.assign(p + at, p + length);
        else
            c->in.erase(c->in.begin(), c->in.begin() + (long)at);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Figures

// Says what failed; false.
inline bool benchFailed(const char *what) {
    fprintf(stderr, "%s\n", what);
    return false;
}

inline const char *benchVerdict(bool met) {
    return met ? "met" : "MISSED";
}

inline double percentile(std::vector<double> v, double p) {
    if (v.empty()) return -1.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, (size_t)(p * (double)v.size()))];
}

// Seconds of CPU the process has used (user and system), from /proc/<pid>/stat.
inline double cpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    std::vector<std::string> fields;
    size_t at = close + 2;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        fields.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    if (fields.size() < 13) return 0;
    return (atof(fields[11].c_str()) + atof(fields[12].c_str())) / (double)sysconf(_SC_CLK_TCK);
}

// ---------------------------------------------------------------------------------------------
// A world with members, as users have it: the game master makes the world and watches it; each
// player has an account of its own, asks to join, is accepted, makes a character and opens the world.

// Reads until the Ack of `command`, handing each Upsert Thing and Upsert Link on the way to
// `seen` (decoded with `pool`; the callee keeps or releases the thing's texts). False on hang-up.
template <typename F> inline bool readUntilAck(Conn *c, u32 command, StringChunkPool *pool, F seen) {
    std::vector<u8> payload;
    while (recvFrame(c, &payload) && !payload.empty()) {
        if (payload[0] != MESSAGE_TYPE_UPSERT_THING && payload[0] != MESSAGE_TYPE_UPSERT_LINK &&
            payload[0] != MESSAGE_TYPE_ACK)
            continue;
        ParsedServerMessage m;
        if (wireDecodeMessage(payload.data(), (u32)payload.size(), DATA_VERSION_MAX, pool, &m, nullptr) !=
            WIRE_OK)
            continue;
        if (m.kind == MESSAGE_TYPE_ACK) {
            if (m.ackCommand == command) return true;
            continue;
        }
        seen(&m);
    }
    return false;
}

// Makes a world as its logged-in game master and opens it (so the game master hears of every
// change, as its screen does). The world and its town, as a place to put things; the town's owner
// is the game master.
inline bool benchCreateWorld(Conn *gm, StringChunkPool *pool, ThingRef *world, Thing *town) {
    WireCreateWorld w = {};
    w.worldName = String{5, 5, (u8 *)"Bench"};
    w.climate = 1;
    w.habitation = 1;
    w.terrain = 1;
    w.domainCoord = Xyz{1, -1, 0};
    w.scales = NEW_WORLD_SCALES;
    u8 b[512], q[16];
    // Create World has no Ack: the answer to a Get World of no world marks the end of its things.
    if (!sendFrame(gm, b, wireEncodeCreateWorld(b, sizeof(b), &w)) ||
        !sendFrame(gm, q, wireEncodeGetWorld(q, sizeof(q), ThingRef{0x7FFFFFFFu, 9})))
        return false;
    std::vector<u8> payload;
    *world = ThingRef{};
    *town = Thing{};
    while (recvFrame(gm, &payload) && !payload.empty() && payload[0] != MESSAGE_TYPE_NOT_IN_WORLD) {
        ParsedServerMessage m;
        if (payload[0] != MESSAGE_TYPE_UPSERT_THING ||
            wireDecodeMessage(payload.data(), (u32)payload.size(), DATA_VERSION_MAX, pool, &m, nullptr) !=
                WIRE_OK)
            continue;
        if (m.thing.type == THING_TYPE_WORLD) *world = m.thing.ref;
        if (m.thing.type == THING_TYPE_POINT_OF_INTEREST && town->ref.id == 0)
            *town = m.thing;
        else
            thingReleaseTexts(pool, &m.thing);
    }
    if (world->id == 0 || town->ref.id == 0) return false;
    return sendFrame(gm, q, wireEncodeGetWorld(q, sizeof(q), *world)) && barrier(gm);
}

// Logs the game master in from `from`, then makes a world and opens it.
inline bool benchMakeWorld(Conn *gm, u16 port, const char *from, const std::string &account,
                           const std::string &password, StringChunkPool *pool, ThingRef *world, Thing *town) {
    gm->fd = dial(port, from, 30.0);
    return gm->fd >= 0 && login(gm, account, password) && benchCreateWorld(gm, pool, world, town);
}

// Makes a logged-in player a member of the world with a character of its own at `place`, then
// opens the world (it is subscribed from then on). The character in *character.
inline bool benchJoin(Conn *gm, Conn *player, ThingRef world, ThingRef place, StringChunkPool *pool,
                      Thing *character) {
    u8 b[1024];
    LinkRef request = {};
    auto keepRequest = [&](ParsedServerMessage *m) {
        if (m->kind == MESSAGE_TYPE_UPSERT_LINK && m->link.type == LINK_TYPE_ACCOUNT_WANTS_TO_JOIN_WORLD)
            request = m->link.ref;
        if (m->kind == MESSAGE_TYPE_UPSERT_THING) thingReleaseTexts(pool, &m->thing);
    };
    auto drop = [&](ParsedServerMessage *m) {
        if (m->kind == MESSAGE_TYPE_UPSERT_THING) thingReleaseTexts(pool, &m->thing);
    };
    if (!sendFrame(player, b, wireEncodeJoinWorld(b, sizeof(b), world)) ||
        !readUntilAck(player, COMMAND_TYPE_JOIN_WORLD, pool, keepRequest) || request.id == 0)
        return false;
    if (!sendFrame(gm, b, wireEncodeAcceptRequest(b, sizeof(b), request)) ||
        !readUntilAck(gm, COMMAND_TYPE_ACCEPT_REQUEST, pool, drop))
        return false;
    Thing t = {};
    t.type = THING_TYPE_CHARACTER;
    t.world = world;
    t.parent = place;
    const char *name = "Hero";
    t.name = allocStringChunkList(pool, String{4, 4, (u8 *)name});
    u32 n = wireEncodeCreateThing(b, sizeof(b), DATA_VERSION_MAX, &t);
    thingReleaseTexts(pool, &t);
    *character = Thing{};
    auto keepCharacter = [&](ParsedServerMessage *m) {
        if (m->kind != MESSAGE_TYPE_UPSERT_THING) return;
        if (m->thing.type == THING_TYPE_CHARACTER && character->ref.id == 0)
            *character = m->thing;
        else
            thingReleaseTexts(pool, &m->thing);
    };
    if (!sendFrame(player, b, n) || !readUntilAck(player, COMMAND_TYPE_CREATE_THING, pool, keepCharacter) ||
        character->ref.id == 0)
        return false;
    return sendFrame(player, b, wireEncodeGetWorld(b, sizeof(b), world)) && barrier(player);
}

// The i-th detail hex under `parent` (an adventure hex): painted as a game master paints, one
// after another on the cube plane.
inline Thing benchDetailHex(ThingRef world, ThingRef parent, u32 i) {
    Thing t = {};
    t.type = THING_TYPE_HEX;
    t.world = world;
    t.parent = parent;
    t.state = 1 + i % 3;
    t.quantity = 1760;
    i32 q = (i32)(i % 400) - 200, r = (i32)(i / 400) - 200;
    t.hexCoord = Xyz{q, r, -q - r};
    t.worldPos = Vec2{(f32)q * 1760.0f, (f32)r * 1760.0f};
    return t;
}

// Puts `count` things into a world of a stopped server's database in one transaction, through the
// server's own storage layer: detail hexes under `parent`, every `namedEvery`-th of them (0: none)
// a named place instead. Owned by `owner`; the last one's ref in *last.
inline bool benchSeedWorld(const std::string &db, ThingRef world, ThingRef parent, ThingRef owner, u32 count,
                           u32 namedEvery, ThingRef *last) {
    Store store = {};
    if (!storeOpen(&store, db.c_str())) return false;
    StringChunkPool pool;
    stringChunkPoolInit(&pool);
    bool ok = true;
    {
        StoreTransaction tx(&store);
        for (u32 i = 0; ok && i < count; i++) {
            Thing t = benchDetailHex(world, parent, i);
            t.owner = owner;
            if (namedEvery && i % namedEvery == namedEvery - 1) {
                char name[32];
                snprintf(name, sizeof(name), "Place number %u", i);
                t.type = THING_TYPE_POINT_OF_INTEREST;
                t.state = 0;
                t.name =
                    allocStringChunkList(&pool, String{(u32)strlen(name), (u32)strlen(name), (u8 *)name});
            }
            ok = storeNextThingId(&store, &t.ref.id);
            t.ref.generation = 1;
            ok = ok && storeThingPut(&store, &t);
            thingReleaseTexts(&pool, &t);
            *last = t.ref;
        }
        ok = ok && tx.commit();
    }
    storeClose(&store);
    return ok;
}

// ---------------------------------------------------------------------------------------------
// The machine's own floors

// A listening socket on 127.0.0.1 at a port the kernel picks, given in *port; -1 on failure.
inline int benchListenOnLoopback(int backlog, u16 *port) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (bind(listener, (sockaddr *)&addr, len) != 0 || listen(listener, backlog) != 0 ||
        getsockname(listener, (sockaddr *)&addr, &len) != 0) {
        close(listener);
        return -1;
    }
    *port = ntohs(addr.sin_port);
    return listener;
}

// The next connection to `listener`, with Nagle off as the server has it; -1 on failure.
inline int benchAcceptNoDelay(int listener) {
    int fd = accept(listener, nullptr, nullptr);
    int one = 1;
    if (fd >= 0) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return fd;
}

// The round trip of a plain echo with the same framing and no work in between, p50 of at most
// `rounds` in at most `seconds`; -1 on failure.
inline double benchEchoRoundTripUs(u32 payloadBytes, u32 rounds, double seconds) {
    using Clock = std::chrono::steady_clock;
    u16 port = 0;
    int listener = benchListenOnLoopback(1, &port);
    if (listener < 0) return -1;
    std::thread echo([listener] {
        int fd = benchAcceptNoDelay(listener);
        if (fd < 0) return;
        u8 buffer[65536];
        for (;;) {
            ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
            if (n <= 0 || !sendAll(fd, buffer, (size_t)n)) break;
        }
        close(fd);
    });
    std::vector<double> rtts;
    {
        Conn c;
        c.plain = true; // the machine's floor: the same in both modes
        c.fd = dial(port, "127.0.0.1", 10.0);
        std::vector<u8> payload(payloadBytes, 0x5A), back;
        Clock::time_point phase = Clock::now();
        for (u32 i = 0;
             c.fd >= 0 && i < rounds && std::chrono::duration<double>(Clock::now() - phase).count() < seconds;
             i++) {
            Clock::time_point t = Clock::now();
            if (!sendFrame(&c, payload.data(), payloadBytes) || !recvFrame(&c, &back)) break;
            rtts.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
        }
    }
    echo.join();
    close(listener);
    return percentile(rtts, 0.5);
}

// The world server on PostgreSQL beside SQLite, in one run: commands per second from 1, 10 and 100
// members on each (each with the world open, renaming its character one command at a time), and PostgreSQL's
// own floors measured on the same cluster (single-row updates, one per commit and 100 per commit). Each
// figure is printed as a ratio to its floor, with the goal beside it. Starts a scratch cluster of its own
// (tests/server/pg_cluster.sh, durable: fsync on), or uses the database given with --pg URL; runs the
// hexwarden-server next to this program (or --server PATH). Then two servers on the one database: how long a
// change made through one takes to reach a subscriber of the other, beside a subscriber of the server that
// committed it.
#include "bench_server.h"

#include <libpq-fe.h>
#include <mutex>
#include <sys/stat.h>

using Clock = std::chrono::steady_clock;

static double secondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

constexpr double FLOOR_SECONDS = 2.0;
constexpr u32 FLOOR_BATCH = 100;
constexpr double WARMUP_SECONDS = 0.5;
constexpr double MEASURE_SECONDS = 3.0;
constexpr u32 CLIENT_COUNTS[] = {1, 10, 100};
constexpr double GOAL_OF_BATCH_FLOOR = 0.25; // with 100 clients
constexpr u32 GM_BLOCK = 20, CLIENT_BLOCK = 21;
static const std::string ACCOUNT = "gm", PASSWORD = "bench";

// ---------------------------------------------------------------------------------------------
// PostgreSQL's floors: the same cluster, no server in between

struct PgFloors {
    double singlePerSecond = -1; // one update per commit
    double batchPerSecond = -1;  // FLOOR_BATCH updates per commit, pipelined
    double commitP50Us = -1;
};

static bool pgOk(PGresult *r) {
    ExecStatusType s = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    PQclear(r);
    return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
}

// Reads the results of `statements` pipelined statements and their sync.
static bool pgDrain(PGconn *c, u32 statements) {
    bool ok = true;
    for (u32 i = 0; i < statements; i++) {
        ok = pgOk(PQgetResult(c)) && ok;
        while (PGresult *rest = PQgetResult(c))
            PQclear(rest);
    }
    PGresult *sync = PQgetResult(c);
    ok = ok && sync && PQresultStatus(sync) == PGRES_PIPELINE_SYNC;
    PQclear(sync);
    return ok;
}

static bool measurePgFloors(const std::string &url, PgFloors *out) {
    PGconn *c = PQconnectdb(url.c_str());
    bool ok =
        PQstatus(c) == CONNECTION_OK &&
        pgOk(PQexec(c, "DROP TABLE IF EXISTS floor; CREATE TABLE floor (id BIGINT PRIMARY KEY, n BIGINT);"
                       "INSERT INTO floor VALUES (1, 0)"));
    std::vector<double> commits;
    Clock::time_point start = Clock::now();
    while (ok && secondsSince(start) < FLOOR_SECONDS) {
        Clock::time_point t = Clock::now();
        ok = pgOk(PQexec(c, "UPDATE floor SET n = n + 1 WHERE id = 1"));
        commits.push_back(secondsSince(t) * 1e6);
    }
    out->singlePerSecond = (double)commits.size() / secondsSince(start);
    out->commitP50Us = percentile(commits, 0.5);
    ok = ok && PQenterPipelineMode(c);
    u64 updates = 0;
    start = Clock::now();
    while (ok && secondsSince(start) < FLOOR_SECONDS) {
        ok = PQsendQueryParams(c, "BEGIN", 0, nullptr, nullptr, nullptr, nullptr, 0);
        for (u32 i = 0; ok && i < FLOOR_BATCH; i++)
            ok = PQsendQueryParams(c, "UPDATE floor SET n = n + 1 WHERE id = 1", 0, nullptr, nullptr, nullptr,
                                   nullptr, 0);
        ok = ok && PQsendQueryParams(c, "COMMIT", 0, nullptr, nullptr, nullptr, nullptr, 0) &&
             PQpipelineSync(c) && pgDrain(c, FLOOR_BATCH + 2);
        updates += FLOOR_BATCH;
    }
    out->batchPerSecond = (double)updates / secondsSince(start);
    if (!ok) fprintf(stderr, "the floor failed: %s", PQerrorMessage(c));
    PQfinish(c);
    return ok;
}

// ---------------------------------------------------------------------------------------------
// The server

// A member of the game master's world: an account of its own, a character it renames, the world
// open (so every rename reaches every member, as their screens do).
struct Member {
    Conn conn;
    Thing character = {};
};

// Brings the members up to `count`: each logs in (a new account) on a thread of its own, then joins
// through the game master, one at a time. The game master is logged in for it, not subscribed.
static bool addMembers(std::vector<std::unique_ptr<Member>> *members, u32 count, u16 port, ThingRef world,
                       ThingRef place, StringChunkPool *pool) {
    Conn gm;
    gm.fd = dial(port, address(GM_BLOCK, 1).c_str(), 30.0);
    if (gm.fd < 0 || !login(&gm, ACCOUNT, PASSWORD)) return false;
    std::mutex joining;
    std::atomic<bool> ok{true};
    std::vector<std::thread> threads;
    for (u32 k = (u32)members->size(); k < count; k++) {
        Member *m = members->emplace_back(std::make_unique<Member>()).get();
        threads.emplace_back([&, m, k] {
            m->conn.fd = dial(port, address(CLIENT_BLOCK, k).c_str(), 30.0);
            bool in = m->conn.fd >= 0 && login(&m->conn, "member " + std::to_string(k), PASSWORD);
            std::lock_guard<std::mutex> hold(joining);
            if (!in || !benchJoin(&gm, &m->conn, world, place, pool, &m->character)) ok = false;
            thingReleaseTexts(pool, &m->character);
        });
    }
    for (std::thread &t : threads)
        t.join();
    return ok;
}

// Each member renames its character and waits for the Ack before the next, on a thread of its own,
// reading the others' renames on the way; the Acks of MEASURE_SECONDS after a warm-up are counted.
// Commands per second, or -1.
static double commandsPerSecond(const std::vector<std::unique_ptr<Member>> &members) {
    std::atomic<u64> acked{0};
    std::atomic<bool> measuring{false}, stop{false}, broken{false};
    std::vector<std::thread> threads;
    for (u32 k = 0; k < members.size(); k++)
        threads.emplace_back([&, k] {
            StringChunkPool pool;
            stringChunkPoolInit(&pool);
            Member *m = members[k].get();
            Thing t = m->character;
            u8 cmd[512];
            std::vector<u8> payload;
            for (u64 n = 0; !stop && !broken; n++) {
                char name[32];
                snprintf(name, sizeof(name), "Hero %u.%llu", k, (unsigned long long)n);
                t.name =
                    allocStringChunkList(&pool, String{(u32)strlen(name), (u32)strlen(name), (u8 *)name});
                u32 length = wireEncodeUpdateThing(cmd, sizeof(cmd), DATA_VERSION_MAX, &t);
                releaseStringChunkList(&pool, &t.name);
                bool answered = sendFrame(&m->conn, cmd, length);
                while (answered && recvFrame(&m->conn, &payload) && !payload.empty())
                    if (payload[0] == MESSAGE_TYPE_ACK) break;
                if (!answered || payload.empty() || payload[0] != MESSAGE_TYPE_ACK) broken = true;
                if (measuring) acked++;
            }
        });
    std::this_thread::sleep_for(std::chrono::duration<double>(WARMUP_SECONDS));
    measuring = true;
    Clock::time_point start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(MEASURE_SECONDS));
    double rate = (double)acked.load() / secondsSince(start);
    stop = true;
    for (std::thread &t : threads)
        t.join();
    return broken ? -1 : rate;
}

// Commands per second at each client count against a server on `db`.
static bool measureServer(const std::string &binary, const std::string &db, double rates[3]) {
    ServerProc server;
    if (!startServer(binary, db, &server)) return false;
    StringChunkPool pool;
    stringChunkPoolInit(&pool);
    Conn gm;
    ThingRef world = {};
    Thing town = {};
    bool ok = benchMakeWorld(&gm, server.port, address(GM_BLOCK, 0).c_str(), ACCOUNT, PASSWORD, &pool, &world,
                             &town);
    if (!ok) fprintf(stderr, "no world to play in on %s\n", db.c_str());
    gm.drop();
    std::vector<std::unique_ptr<Member>> members;
    for (u32 i = 0; ok && i < 3; i++) {
        ok = addMembers(&members, CLIENT_COUNTS[i], server.port, world, town.ref, &pool);
        if (!ok) fprintf(stderr, "%u members could not join on %s\n", CLIENT_COUNTS[i], db.c_str());
        rates[i] = ok ? commandsPerSecond(members) : -1;
        ok = rates[i] > 0;
        if (!ok) fprintf(stderr, "%u clients could not keep renaming on %s\n", CLIENT_COUNTS[i], db.c_str());
    }
    thingReleaseTexts(&pool, &town);
    members.clear();
    stopServer(&server);
    return ok;
}

// ---------------------------------------------------------------------------------------------
// Two servers on one database

constexpr u32 CROSS_RENAMES = 300;
// p50, a subscriber of the other server, beside one commit of PostgreSQL plus a loopback echo: what
// no server can beat.
constexpr double GOAL_CROSS_OF_FLOOR = 3.0;
constexpr u32 WATCH_BLOCK = 22;

// Reads until the Upsert of `ref`; false when the connection fails first.
static bool awaitUpsert(Conn *c, ThingRef ref, StringChunkPool *pool) {
    std::vector<u8> payload;
    while (recvFrame(c, &payload)) {
        ParsedServerMessage m;
        if (payload.empty() || payload[0] != MESSAGE_TYPE_UPSERT_THING ||
            wireDecodeMessage(payload.data(), (u32)payload.size(), DATA_VERSION_MAX, pool, &m, nullptr) !=
                WIRE_OK)
            continue;
        bool found = thingRefsEq(m.thing.ref, ref);
        thingReleaseTexts(pool, &m.thing);
        if (found) return true;
    }
    return false;
}

// The game master renames the town through the first server, one rename at a time; microseconds
// until a subscriber of the same server, and one of the second, receive it.
static bool measureCrossServer(const std::string &binary, const std::string &url, std::vector<double> *same,
                               std::vector<double> *other) {
    ServerProc servers[2];
    if (!startServer(binary, url, &servers[0]) || !startServer(binary, url, &servers[1])) return false;
    StringChunkPool pool;
    stringChunkPoolInit(&pool);
    Conn gm, watchers[2];
    ThingRef world = {};
    Thing town = {};
    bool ok = benchMakeWorld(&gm, servers[0].port, address(WATCH_BLOCK, 0).c_str(), ACCOUNT, PASSWORD, &pool,
                             &world, &town);
    u8 b[512];
    for (u32 i = 0; ok && i < 2; i++) {
        watchers[i].fd = dial(servers[i].port, address(WATCH_BLOCK, 1 + i).c_str(), 30.0);
        ok = watchers[i].fd >= 0 && login(&watchers[i], ACCOUNT, PASSWORD) &&
             sendFrame(&watchers[i], b, wireEncodeGetWorld(b, sizeof(b), world)) && barrier(&watchers[i]);
    }
    for (u32 n = 0; ok && n < CROSS_RENAMES; n++) {
        char name[32];
        snprintf(name, sizeof(name), "Crossing %u", n);
        town.name = allocStringChunkList(&pool, String{(u32)strlen(name), (u32)strlen(name), (u8 *)name});
        u32 length = wireEncodeUpdateThing(b, sizeof(b), DATA_VERSION_MAX, &town);
        releaseStringChunkList(&pool, &town.name);
        Clock::time_point sent = Clock::now();
        ok = sendFrame(&gm, b, length) && awaitUpsert(&watchers[0], town.ref, &pool);
        same->push_back(secondsSince(sent) * 1e6);
        ok = ok && awaitUpsert(&watchers[1], town.ref, &pool);
        other->push_back(secondsSince(sent) * 1e6);
        ok = ok && barrier(&gm);
    }
    if (!ok) fprintf(stderr, "the two servers did not pass every rename on\n");
    stopServer(&servers[0]);
    stopServer(&servers[1]);
    return ok;
}

// ---------------------------------------------------------------------------------------------

int main(int argc, char **argv) {
    std::string binary = benchServerBinary(argc, argv), url;
    if (binary.empty()) return 1;
    for (int i = 1; i + 1 < argc; i++)
        if (strcmp(argv[i], "--pg") == 0) url = argv[i + 1];
    char dir[] = "/tmp/hexwarden-pg-bench-XXXXXX";
    // The cluster's own user must reach its folder inside.
    if (!mkdtemp(dir) || chmod(dir, 0755) != 0) return 1;
    std::string cluster = std::string(dir) + "/cluster", script = HW_SOURCE_DIR "/tests/server/pg_cluster.sh";
    if (url.empty()) {
        if (system(("'" + script + "' start '" + cluster + "' durable >/dev/null").c_str()) != 0) {
            fprintf(stderr, "the scratch cluster did not start (give --pg URL)\n");
            return 1;
        }
        if (system(
                ("psql -q -h '" + cluster + "' -U postgres -c 'CREATE DATABASE bench' postgres").c_str()) !=
            0)
            return 1;
        url = "postgresql:///bench?host=" + cluster + "&user=postgres";
    }
    PgFloors floors;
    double sqlite[3] = {}, pg[3] = {};
    std::vector<double> same, other;
    bool ok = measurePgFloors(url, &floors) &&
              measureServer(binary, std::string(dir) + "/bench.db", sqlite) && measureServer(binary, url, pg);
    if (ok) {
        printf(
            "PostgreSQL floor: %.0f single-row updates/s one per commit (commit p50 %.0f us), %.0f/s %u per "
            "commit\n",
            floors.singlePerSecond, floors.commitP50Us, floors.batchPerSecond, FLOOR_BATCH);
        printf("%8s %14s %14s %18s %18s\n", "clients", "SQLite cmd/s", "PG cmd/s", "PG/floor(1/commit)",
               "PG/floor(100/commit)");
        for (u32 i = 0; i < 3; i++)
            printf("%8u %14.0f %14.0f %18.2f %18.2f\n", CLIENT_COUNTS[i], sqlite[i], pg[i],
                   pg[i] / floors.singlePerSecond, pg[i] / floors.batchPerSecond);
        double share = pg[2] / floors.batchPerSecond;
        printf("goal: 100 clients on PostgreSQL at least %.2f of its %u-per-commit floor: %.2f, %s\n",
               GOAL_OF_BATCH_FLOOR, FLOOR_BATCH, share, share >= GOAL_OF_BATCH_FLOOR ? "met" : "MISSED");
        fflush(stdout);
    }
    // Apart: a server that does not pass changes on still has its figures above.
    ok = ok && measureCrossServer(binary, url, &same, &other);
    if (ok) {
        double sameP50 = percentile(same, 0.5), otherP50 = percentile(other, 0.5);
        printf("a change to a subscriber: same server p50 %.0f us p99 %.0f us, other server p50 %.0f us p99 "
               "%.0f "
               "us\n",
               sameP50, percentile(same, 0.99), otherP50, percentile(other, 0.99));
        double echoUs = benchEchoRoundTripUs(120, 2000, 2.0), floorUs = floors.commitP50Us + echoUs;
        printf("goal: the other server's p50 within %.1fx of one commit p50 + echo p50 (%.0f + %.0f us): "
               "%.2fx, %s "
               "(the same server's: %.2fx)\n",
               GOAL_CROSS_OF_FLOOR, floors.commitP50Us, echoUs, otherP50 / floorUs,
               otherP50 <= GOAL_CROSS_OF_FLOOR * floorUs ? "met" : "MISSED", sameP50 / floorUs);
    } else {
        fprintf(stderr, "a phase failed\n");
    }
    if (system(("'" + script + "' stop '" + cluster + "'").c_str()) != 0)
        fprintf(stderr, "cluster not stopped\n");
    std::filesystem::remove_all(dir);
    return ok ? 0 : 1;
}

// Servers sharing a PostgreSQL database tell each other of their commits (announce.h).
#include "server/announce.h"

#include "server/log.h"
#include "server/server_internal.h"
#include "server/store_pg.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cinttypes>
#include <string>
#include <unordered_map>

namespace {

// NOTIFY's channels are the database's own: one name serves every database.
constexpr const char *ANNOUNCE_LISTEN = "LISTEN hexwarden_changes";
// The log is kept long enough for a database connection to come back; a server that was away
// longer has its subscribers load their worlds again.
constexpr const char *ANNOUNCE_PRUNE = "DELETE FROM change_log WHERE at < now() - interval '10 minutes'";
constexpr f64 ANNOUNCE_PRUNE_EVERY = 60.0;

// The turn's changes, numbered per world after those of every other commit, logged and announced
// in one statement that goes with the COMMIT. The sequence row is locked until then, so a world's
// numbers follow its commits. Worlds are locked in id order: two servers never wait on each other.
constexpr const char *ANNOUNCE_LOG =
    "WITH c AS (SELECT * FROM unnest(CAST(?1 AS BIGINT[]), CAST(?2 AS BIGINT[]), CAST(?3 AS BIGINT[]),"
    "   CAST(?4 AS BIGINT[]), CAST(?5 AS BIGINT[]), CAST(?6 AS BIGINT[]), CAST(?7 AS BIGINT[]))"
    "   WITH ORDINALITY AS c(world_id, world_generation, kind, ref_id, ref_generation, also_id, "
    "also_generation, k)),"
    " n AS (SELECT world_id, COUNT(*) AS n FROM c GROUP BY world_id),"
    " s AS (INSERT INTO world_changes (world_id, seq) SELECT world_id, n FROM n ORDER BY world_id"
    "   ON CONFLICT (world_id) DO UPDATE SET seq = world_changes.seq + EXCLUDED.seq RETURNING world_id, seq),"
    " l AS (INSERT INTO change_log (world_id, world_generation, seq, kind, ref_id, ref_generation, also_id,"
    "   also_generation) SELECT c.world_id, c.world_generation,"
    "   s.seq - n.n + ROW_NUMBER() OVER (PARTITION BY c.world_id ORDER BY c.k), c.kind, c.ref_id,"
    "   c.ref_generation, c.also_id, c.also_generation FROM c JOIN s USING (world_id) JOIN n USING "
    "(world_id))"
    // A few changes travel in the announcement itself: the other servers deliver them without
    // reading the log.
    " SELECT s.world_id, s.seq, n.n, CAST(pg_notify('hexwarden_changes', s.world_id || ' ' || s.seq ||"
    "   CASE WHEN n.n <= 64 THEN (SELECT string_agg(' ' || concat_ws(',', c.kind, c.ref_id, c.ref_generation,"
    "   c.also_id, c.also_generation, c.world_generation), '' ORDER BY c.k) FROM c WHERE c.world_id = "
    "s.world_id)"
    "   ELSE '' END) AS TEXT)"
    " FROM s JOIN n USING (world_id)";
constexpr const char *ANNOUNCE_SINCE =
    "SELECT seq, kind, ref_id, ref_generation, also_id, also_generation, world_generation FROM change_log"
    " WHERE world_id = ?1 AND seq > ?2 AND seq <= ?3 ORDER BY seq";

struct Change {
    ThingRef world;
    AnnounceKind kind;
    u32 id, generation;
    ThingRef also;
};

} // namespace

struct Announcer {
    std::string location; // for connecting again; never logged
    PGconn *listen = nullptr;
    bool broken = false;
    bool behind = false;         // a read of the log failed: every world is looked at again at the sweep
    bool resubscribed = false;   // connections were told to start again since last asked
    std::vector<Change> pending; // the open turn's
    bool logged = false;         // their statement went with the commit
    f64 prunedAt = 0;
};

void serverAnnounce(Server *server, AnnounceKind kind, ThingRef world, u32 id, u32 generation,
                    ThingRef also) {
    if (server->announcer) server->announcer->pending.push_back(Change{world, kind, id, generation, also});
}

void serverAnnounceLock(Server *server, ThingRef world) {
    if (server->announcer) storePgLockWorld(server->store.pg, world.id);
}

u64 serverAnnounceMark(Server *server) {
    return server->announcer ? storePgLockMark(server->store.pg) : 0;
}

bool serverAnnounceLockAfter(Server *server, ThingRef world, u64 mark) {
    if (!server->announcer) return false;
    storePgLockWorld(server->store.pg, world.id);
    return storePgLockedSince(server->store.pg, world.id, mark);
}

namespace {

// Rows of the listening connection (plain text): each row's first two columns as numbers.
bool _listenPairs(Announcer *a, const char *sql, std::vector<std::pair<u64, u64>> *out) {
    PGresult *r = PQexec(a->listen, sql);
    bool ok = r && (PQresultStatus(r) == PGRES_TUPLES_OK || PQresultStatus(r) == PGRES_COMMAND_OK);
    if (!ok) serverLogError("database error (announcements): %s", PQerrorMessage(a->listen));
    for (int i = 0; ok && i < PQntuples(r); i++)
        out->push_back(
            {strtoull(PQgetvalue(r, i, 0), nullptr, 10), strtoull(PQgetvalue(r, i, 1), nullptr, 10)});
    PQclear(r);
    return ok;
}

bool _listenConnect(Announcer *a) {
    if (a->listen) PQfinish(a->listen);
    a->broken = false;
    a->listen = PQconnectdb(a->location.c_str());
    bool ok = PQstatus(a->listen) == CONNECTION_OK;
    std::vector<std::pair<u64, u64>> none;
    if (ok) ok = _listenPairs(a, ANNOUNCE_LISTEN, &none);
    if (!ok) {
        serverLogError("cannot listen for other servers' changes: %s", PQerrorMessage(a->listen));
        PQfinish(a->listen);
        a->listen = nullptr;
        return false;
    }
    PQsetnonblocking(a->listen, 1);
    return true;
}

// A change of another server's, to this server's connections: its record as it is now (a later
// change sends it again), under the same rules as a commit of this server's.
void _deliver(Server *server, const Change &c) {
    HeldThing world(server);
    const char *why = nullptr;
    if (!serverLoadWorld(server, c.world, &world.t, &why)) return; // gone since, with everything in it
    Recipients r;
    serverAddSubscribers(server, &r, c.world);
    if (!refIsNull(c.also)) serverAddAccountConnections(server, &r, c.also);
    Store *store = &server->store;
    if (c.kind == ANNOUNCE_THING) {
        HeldThing t(server);
        if (storeThingGet(store, ThingRef{c.id, c.generation}, &server->pool, &t.t) != STORE_OK) return;
        if (t.t.type == THING_TYPE_WORLD) serverAddLoggedIn(server, &r);
        serverSendThing(server, r, &t.t, world.t.owner);
    } else if (c.kind == ANNOUNCE_LINK) {
        Link link;
        if (storeLinkGet(store, LinkRef{c.id, c.generation}, &link) == STORE_OK)
            serverSendLink(server, r, &link);
    } else {
        u8 *buffer = server->encodeBuffer;
        u32 n = c.kind == ANNOUNCE_DROP_THING
                    ? wireEncodeDropThing(buffer, sizeof(server->encodeBuffer), ThingRef{c.id, c.generation})
                    : wireEncodeDropLink(buffer, sizeof(server->encodeBuffer), LinkRef{c.id, c.generation});
        serverDeliver(server, r, n);
    }
}

// Changes of the world that are gone from the log: its subscribers start again from what is stored,
// and everyone else logged in is given the World as it is now (renamed, new, or gone), as they
// would have been by the changes missed.
void _resubscribe(Server *server, u32 world) {
    serverLogWarning("changes of world %u were missed; its subscribers reconnect", world);
    server->announcer->resubscribed = true;
    Recipients others;
    for (ServerConnection *c : server->connections) {
        for (ThingRef w : c->subscriptions) {
            if (w.id != world || c->closeAfterFlush) continue;
            c->closeAfterFlush = true;
            c->closeReason = "changes of its world were missed";
        }
        if (c->loggedIn && !c->closeAfterFlush) others.add(c);
    }
    // Identifiers are handed out in generation 1.
    ThingRef ref = {world, 1};
    HeldThing t(server);
    StoreResult r = storeThingGet(&server->store, ref, &server->pool, &t.t);
    bool committed = server->committedOutput;
    server->committedOutput = true;
    if (r == STORE_OK && t.t.type == THING_TYPE_WORLD)
        serverSendThing(server, others, &t.t, t.t.owner);
    else if (r == STORE_NOT_FOUND)
        serverDeliver(server, others,
                      wireEncodeDropThing(server->encodeBuffer, sizeof(server->encodeBuffer), ref));
    server->committedOutput = committed;
}

// What a change of another server's makes stale among the records this server keeps.
void _forget(StorePg *pg, const Change &c) {
    if (c.kind == ANNOUNCE_THING)
        storePgForgetThing(pg, c.id);
    else
        storePgForgetWorld(pg, c.world.id); // a delete takes links with it unannounced; links are few
}

// Delivers the world's changes after the last applied, up to `upTo`, in order; `whole`: they are all
// of them.
void _apply(Server *server, u32 world, u64 upTo, const std::vector<Change> &changes, bool whole) {
    StorePg *pg = server->store.pg;
    if (!whole) {
        storePgForgetWorld(pg, world);
        _resubscribe(server, world);
    }
    for (const Change &c : changes)
        _forget(pg, c);
    storePgSetApplied(pg, world, upTo);
    // What is delivered is read as it is stored now, or as this server keeps it: as new as `upTo`.
    storePgDelivering(pg, true);
    server->committedOutput = true;
    for (const Change &c : changes)
        _deliver(server, c);
    server->committedOutput = false;
    storePgDelivering(pg, false);
}

// Delivers the world's logged changes after the last applied, up to `upTo`, in order. False when
// the log could not be read: nothing applied, the sweep looks again.
bool _catchUp(Server *server, u32 world, u64 upTo) {
    Announcer *a = server->announcer;
    StorePg *pg = server->store.pg;
    u64 seen = storePgApplied(pg, world);
    if (seen >= upTo) return true;
    storePgBindInt(pg, 1, world);
    storePgBindInt(pg, 2, (i64)seen);
    storePgBindInt(pg, 3, (i64)upTo);
    const PGresult *r = storePgRead(pg, STORE_STMT_COUNT, ANNOUNCE_SINCE);
    if (!r) {
        a->behind = true;
        return false;
    }
    std::vector<Change> changes;
    u64 next = seen + 1;
    bool whole = true;
    for (int i = 0; i < storePgRowCount(r); i++, next++) {
        whole = whole && (u64)storePgInt(r, i, 0) == next;
        changes.push_back(Change{ThingRef{world, (u32)storePgInt(r, i, 6)}, (AnnounceKind)storePgInt(r, i, 1),
                                 (u32)storePgInt(r, i, 2), (u32)storePgInt(r, i, 3),
                                 ThingRef{(u32)storePgInt(r, i, 4), (u32)storePgInt(r, i, 5)}});
    }
    // Fewer than were numbered: pruned while this server could not hear of them.
    _apply(server, world, upTo, changes, whole && changes.size() == upTo - seen);
    return true;
}

std::string _arrayText(const std::vector<Change> &changes, u64 (*field)(const Change &)) {
    std::string s = "{";
    for (const Change &c : changes)
        s += (s.size() > 1 ? "," : "") + std::to_string(field(c));
    return s + "}";
}

} // namespace

static void _takeNotifications(Server *server);

bool announceOpen(Server *server, const char *location) {
    if (!server->store.pg) return true;
    Announcer *a = new Announcer();
    a->location = location;
    server->announcer = a;
    // Listening before the numbers are read: nothing committed in between goes unannounced.
    std::vector<std::pair<u64, u64>> worlds;
    if (!_listenConnect(a) || !_listenPairs(a, "SELECT world_id, seq FROM world_changes", &worlds)) {
        announceClose(server);
        return false;
    }
    for (auto [world, seq] : worlds)
        storePgSetApplied(server->store.pg, (u32)world, seq);
    storePgCacheEnable(server->store.pg, true);
    _takeNotifications(server);
    return true;
}

void announceClose(Server *server) {
    Announcer *a = server->announcer;
    if (!a) return;
    if (a->listen) PQfinish(a->listen);
    storePgCacheEnable(server->store.pg, false);
    delete a;
    server->announcer = nullptr;
}

bool announceTakeResubscribed(Server *server) {
    Announcer *a = server->announcer;
    if (!a || !a->resubscribed) return false;
    a->resubscribed = false;
    return true;
}

int announceSocket(Server *server) {
    Announcer *a = server->announcer;
    return a && a->listen && !a->broken ? PQsocket(a->listen) : -1;
}

void announceBeforeCommit(Server *server) {
    Announcer *a = server->announcer;
    if (!a || a->pending.empty()) return;
    typedef u64 (*Field)(const Change &);
    const Field fields[7] = {
        [](const Change &c) -> u64 { return c.world.id; },
        [](const Change &c) -> u64 { return c.world.generation; },
        [](const Change &c) -> u64 { return c.kind; },
        [](const Change &c) -> u64 { return c.id; },
        [](const Change &c) -> u64 { return c.generation; },
        [](const Change &c) -> u64 { return c.also.id; },
        [](const Change &c) -> u64 { return c.also.generation; },
    };
    std::string arrays[7];
    for (int i = 0; i < 7; i++) {
        arrays[i] = _arrayText(a->pending, fields[i]);
        storePgBindBytes(server->store.pg, i + 1, arrays[i].data(), (u32)arrays[i].size(), true);
    }
    a->logged = storePgQueueRead(server->store.pg, STORE_PG_STMT_ANNOUNCE, ANNOUNCE_LOG);
}

void announceAfterCommit(Server *server, bool committed) {
    Announcer *a = server->announcer;
    if (!a) return;
    bool logged = a->logged;
    a->logged = false;
    a->pending.clear();
    if (!committed || !logged) return;
    const PGresult *r = storePgRows(server->store.pg);
    if (!r) return;
    struct Numbered {
        u32 world;
        u64 last, count;
    };
    std::vector<Numbered> numbered;
    numbered.reserve((size_t)storePgRowCount(r));
    for (int i = 0; i < storePgRowCount(r); i++)
        numbered.push_back(
            Numbered{(u32)storePgInt(r, i, 0), (u64)storePgInt(r, i, 1), (u64)storePgInt(r, i, 2)});
    // Another server's commits numbered before this one's go out first.
    // Missed ones keep the number short of this turn's, so that they are not skipped for good.
    for (const Numbered &n : numbered)
        if (_catchUp(server, n.world, n.last - n.count)) storePgSetApplied(server->store.pg, n.world, n.last);
}

bool announceReceive(Server *server) {
    Announcer *a = server->announcer;
    if (!a || !a->listen || a->broken) return false;
    if (!PQconsumeInput(a->listen) || PQstatus(a->listen) != CONNECTION_OK) {
        serverLogWarning("lost the connection that hears of other servers' changes");
        a->broken = true;
        return false;
    }
    _takeNotifications(server);
    return true;
}

// An announcement: "world seq", then the changes it numbered when they were few, each
// "kind,id,generation,also id,also generation,world generation". False when it is not one.
static bool _parseAnnouncement(const char *text, u32 *world, u64 *seq, std::vector<Change> *changes) {
    int used = 0;
    if (sscanf(text, "%" SCNu32 " %" SCNu64 "%n", world, seq, &used) != 2) return false;
    for (const char *at = text + used; *at == ' ';) {
        u32 kind, id, generation, alsoId, alsoGeneration, worldGeneration;
        if (sscanf(at, " %" SCNu32 ",%" SCNu32 ",%" SCNu32 ",%" SCNu32 ",%" SCNu32 ",%" SCNu32 "%n", &kind,
                   &id, &generation, &alsoId, &alsoGeneration, &worldGeneration, &used) != 6)
            return false;
        changes->push_back(Change{ThingRef{*world, worldGeneration}, (AnnounceKind)kind, id, generation,
                                  ThingRef{alsoId, alsoGeneration}});
        at += used;
    }
    return true;
}

static void _takeNotifications(Server *server) {
    Announcer *a = server->announcer;
    while (PGnotify *n = PQnotifies(a->listen)) {
        u32 world = 0;
        u64 seq = 0;
        std::vector<Change> changes;
        bool parsed = _parseAnnouncement(n->extra, &world, &seq, &changes);
        PQfreemem(n);
        if (!parsed && world == 0) continue;
        // The next changes of the world, all of them here: delivered as they are. Else from the log.
        u64 applied = storePgApplied(server->store.pg, world);
        if (parsed && !changes.empty() && applied + changes.size() == seq)
            _apply(server, world, seq, changes, true);
        else
            _catchUp(server, world, seq);
    }
}

bool announceSweep(Server *server) {
    Announcer *a = server->announcer;
    if (!a) return false;
    f64 now = serverSteadySeconds();
    // What the servers share is pruned together: old changes, and failed logins gone quiet.
    if (now - a->prunedAt > ANNOUNCE_PRUNE_EVERY) {
        a->prunedAt = now;
        u64 pruned = 0;
        storePgRunCounted(server->store.pg, ANNOUNCE_PRUNE, &pruned);
        serverLoginForgetShared(server);
    }
    bool reconnected = false;
    if (!a->listen || a->broken) {
        if (!_listenConnect(a)) return false;
        serverLog("listening for other servers' changes again");
        reconnected = true;
    }
    if (!reconnected && !a->behind) return false;
    // What was announced while no one listened, or could not be read: every world whose number
    // passed the last seen.
    a->behind = false;
    std::vector<std::pair<u64, u64>> worlds;
    if (!_listenPairs(a, "SELECT world_id, seq FROM world_changes", &worlds)) a->behind = true;
    for (auto [world, seq] : worlds)
        _catchUp(server, (u32)world, seq);
    // Any that came in with the answer wait in libpq, not on the socket.
    _takeNotifications(server);
    return reconnected;
}

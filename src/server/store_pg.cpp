#include "server/store_pg.h"

#include "server/log.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Type oids of the parameters bound (pg_type.h is not part of libpq's interface).
constexpr Oid PG_OID_BYTEA = 17;
constexpr Oid PG_OID_INT8 = 20;
constexpr Oid PG_OID_TEXT = 25;
constexpr Oid PG_OID_FLOAT8 = 701;
constexpr int PG_MAX_PARAMS = 40;
constexpr u32 PG_NO_FAILURE = UINT32_MAX;
// Each sequence value stands for this many identifiers (the sequence's INCREMENT BY).
constexpr u64 PG_ID_BLOCK = 64;

// Forward migrations, as for SQLite: entry i brings a database from version i to the next entry's
// `to`. PostgreSQL came at schema 5, so its first step makes that schema at once.
struct PgMigration {
    u32 to;
    const char *sql;
};
const PgMigration PG_MIGRATIONS[] = {
    {5,
     "CREATE TABLE meta (key TEXT PRIMARY KEY, value BIGINT NOT NULL);"
     "INSERT INTO meta (key, value) VALUES ('data_version', 0);"
     "CREATE SEQUENCE thing_ids INCREMENT BY 64; CREATE SEQUENCE link_ids INCREMENT BY 64;"
     "CREATE TABLE things ("
     "  id BIGINT PRIMARY KEY, generation BIGINT NOT NULL, type BIGINT NOT NULL, state BIGINT NOT NULL,"
     "  detail_hex_size DOUBLE PRECISION NOT NULL, detail_per_adventure BIGINT NOT NULL,"
     "  adventure_per_domain BIGINT NOT NULL, domain_per_campaign BIGINT NOT NULL,"
     "  road_shape BIGINT NOT NULL, river_shape BIGINT NOT NULL, quantity BIGINT NOT NULL,"
     "  opaque BIGINT NOT NULL, parent_id BIGINT NOT NULL, parent_generation BIGINT NOT NULL,"
     "  world_id BIGINT NOT NULL, world_generation BIGINT NOT NULL,"
     "  owner_id BIGINT NOT NULL, owner_generation BIGINT NOT NULL,"
     "  place_id BIGINT NOT NULL, place_generation BIGINT NOT NULL,"
     "  extra_a BIGINT NOT NULL, extra_b BIGINT NOT NULL, started_at BIGINT NOT NULL, time BIGINT NOT NULL,"
     "  hex_x BIGINT NOT NULL, hex_y BIGINT NOT NULL, hex_z BIGINT NOT NULL,"
     "  pos_x DOUBLE PRECISION NOT NULL, pos_y DOUBLE PRECISION NOT NULL,"
     "  name BYTEA NOT NULL, description BYTEA NOT NULL, notes BYTEA NOT NULL);"
     "CREATE INDEX things_by_world ON things (world_id, id);"
     "CREATE INDEX things_by_type ON things (type, id);"
     "CREATE INDEX things_by_owner ON things (owner_id, world_id);"
     "CREATE INDEX things_by_parent ON things (parent_id);"
     "CREATE INDEX things_by_place ON things (place_id);"
     "CREATE TABLE links ("
     "  id BIGINT PRIMARY KEY, generation BIGINT NOT NULL, type BIGINT NOT NULL, opaque BIGINT NOT NULL,"
     "  from_id BIGINT NOT NULL, from_generation BIGINT NOT NULL,"
     "  to_id BIGINT NOT NULL, to_generation BIGINT NOT NULL);"
     "CREATE INDEX links_by_from ON links (from_id, type);"
     "CREATE INDEX links_by_to ON links (to_id, type);"
     "CREATE TABLE accounts (thing_id BIGINT PRIMARY KEY, name BYTEA NOT NULL UNIQUE,"
     "  password_hash TEXT NOT NULL, disabled BIGINT NOT NULL DEFAULT 0);"
     // Kept counts, as in the SQLite schema: a quota is one lookup however much a world holds.
     "CREATE TABLE owned_counts (owner_id BIGINT NOT NULL, world_id BIGINT NOT NULL, n BIGINT NOT NULL,"
     "  PRIMARY KEY (owner_id, world_id));"
     "CREATE FUNCTION things_counted() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
     "  IF TG_OP <> 'INSERT' THEN"
     "    UPDATE owned_counts SET n = n - 1 WHERE owner_id = OLD.owner_id AND world_id = OLD.world_id;"
     "  END IF;"
     "  IF TG_OP <> 'DELETE' THEN"
     "    INSERT INTO owned_counts VALUES (NEW.owner_id, NEW.world_id, 1)"
     "      ON CONFLICT (owner_id, world_id) DO UPDATE SET n = owned_counts.n + 1;"
     "  END IF;"
     "  RETURN NULL; END $$;"
     "CREATE TRIGGER things_counted AFTER INSERT OR DELETE ON things"
     "  FOR EACH ROW EXECUTE FUNCTION things_counted();"
     "CREATE TRIGGER things_counted_moved AFTER UPDATE OF owner_id, world_id ON things FOR EACH ROW"
     "  WHEN (OLD.owner_id <> NEW.owner_id OR OLD.world_id <> NEW.world_id)"
     "  EXECUTE FUNCTION things_counted();"
     // A running server notices a disabled account by this count, as it does by SQLite's
     // data_version.
     "CREATE FUNCTION accounts_changed() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
     "  UPDATE meta SET value = value + 1 WHERE key = 'data_version'; RETURN NULL; END $$;"
     "CREATE TRIGGER accounts_changed AFTER UPDATE ON accounts"
     "  FOR EACH STATEMENT EXECUTE FUNCTION accounts_changed();"},
    // As SQLite's 5 -> 6: a world's count reads its own rows, a membership check its one link.
    {6, "CREATE INDEX owned_counts_by_world ON owned_counts (world_id);"
        "CREATE INDEX links_by_pair ON links (from_id, to_id, type);"},
    // Servers sharing the database: each world's changes numbered in commit order (announce.cpp),
    // and the failed logins that slow guessers on every server alike.
    {7, "CREATE TABLE world_changes (world_id BIGINT PRIMARY KEY, seq BIGINT NOT NULL);"
        "CREATE TABLE change_log (world_id BIGINT NOT NULL, world_generation BIGINT NOT NULL,"
        "  seq BIGINT NOT NULL, kind BIGINT NOT NULL, ref_id BIGINT NOT NULL, ref_generation BIGINT NOT NULL,"
        "  also_id BIGINT NOT NULL, also_generation BIGINT NOT NULL, at TIMESTAMPTZ NOT NULL DEFAULT now(),"
        "  PRIMARY KEY (world_id, seq));"
        "CREATE INDEX change_log_by_age ON change_log (at);"
        "CREATE TABLE login_failures (kind BIGINT NOT NULL, key BYTEA NOT NULL, count BIGINT NOT NULL,"
        "  last DOUBLE PRECISION NOT NULL, PRIMARY KEY (kind, key));"
        "CREATE INDEX login_failures_by_age ON login_failures (last);"},
};

// A statement sent whose results are still to be read.
enum PgSentKind : u32 { PG_SENT_WRITE, PG_SENT_PREPARE, PG_SENT_READ, PG_SENT_LOCK };
struct PgSent {
    PgSentKind kind;
    u32 which; // a PREPARE's statement
    u32 depth; // the transactions open when it was sent
    u32 world; // a LOCK's
};

// A world's lock: its number, which waits for another server's turn on the world to end. Waited
// for in id order only (storePgLockWorld): out of order a kept record's lock is only tried, a
// command's waited for a bounded time.
// A row lock writes no new version of the row; a world that has none yet (never changed) is given
// one first.
constexpr const char *PG_LOCK_SQL = "SELECT seq FROM world_changes WHERE world_id = ?1 FOR NO KEY UPDATE";
constexpr const char *PG_TRY_LOCK_SQL =
    "SELECT seq FROM world_changes WHERE world_id = ?1 FOR NO KEY UPDATE SKIP LOCKED";
constexpr const char *PG_LOCK_ROW_SQL =
    "INSERT INTO world_changes (world_id, seq) VALUES (?1, 0) ON CONFLICT (world_id) DO NOTHING";
constexpr const char *PG_LOCK_TIMEOUT_SQL = "SET LOCAL lock_timeout = '250ms'";
// Kept records past these are all forgotten at once: a world streamed to a client passes through.
constexpr size_t PG_KEPT_MAX = 65536;
constexpr u64 PG_KEPT_BYTES = 32u << 20;

struct PgKeptThing {
    u32 world;
    u64 epoch;
    Thing thing; // its texts below, not the pool's
    StoreKeptTexts texts;
};
struct PgKeptMember {
    u32 accountGeneration, worldGeneration;
    u64 epoch;
    bool found;
    Link link;
};
struct PgWorld {
    u64 applied = 0;
    u64 epoch = 0;        // kept records of an earlier epoch are forgotten
    u32 lockedAt = 0;     // the transaction level that holds the lock; 0: not held
    bool pending = false; // the lock sent, its number not back yet
    bool hasRow = false;  // its row of world_changes is known to exist
    u64 lockMark = 0;     // when its lock was taken (storePgLockMark)
};

} // namespace

struct StorePg {
    PGconn *conn = nullptr;
    std::string url; // for reconnecting; holds the password, so never logged
    bool readOnly = false;
    u32 depth = 0;
    // The lowest transaction level a failed statement has spoiled, or PG_NO_FAILURE. Undoing
    // that level's savepoint (or the whole transaction) makes it good again.
    u32 failedAt = PG_NO_FAILURE;
    bool prepared[STORE_PG_STMT_END] = {};
    std::vector<PgSent> sent;
    PGresult *rows = nullptr; // the last read's
    u64 changes = 0;          // rows the last counted statement changed
    std::string lastTag;      // the last statement's command tag: a spoiled COMMIT says ROLLBACK
    // Identifiers of the current block: next to hand out, and the end of the block.
    u64 idNext[2] = {}, idEnd[2] = {};
    int params = 0;
    Oid types[PG_MAX_PARAMS];
    const char *values[PG_MAX_PARAMS];
    int lengths[PG_MAX_PARAMS];
    int formats[PG_MAX_PARAMS];
    u8 numbers[PG_MAX_PARAMS][8];
    // Kept records (storePgCacheEnable).
    bool cacheOn = false, delivering = false;
    std::unordered_map<u32, PgWorld> worlds;
    std::unordered_map<u32, PgKeptThing> kept;     // by thing id
    std::unordered_map<u64, PgKeptMember> members; // by account id << 32 | world id
    u64 keptBytes = 0;
    std::vector<u32> locked; // worlds whose lock the open transaction took
    bool busy = false;       // the command's world could not be locked in order: it may not write
    u64 locksTaken = 0;
};

namespace {

// SQLite's ?N placeholders as PostgreSQL's $N: the statements are written once, for both.
std::string _pgSql(const char *sql) {
    std::string out(sql);
    std::replace(out.begin(), out.end(), '?', '$');
    return out;
}

std::string _oneLine(const char *message) {
    std::string s = message ? message : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    std::replace(s.begin(), s.end(), '\n', ' ');
    return s;
}

void _logError(StorePg *pg, const PGresult *result) {
    const char *message = result ? PQresultErrorMessage(result) : "";
    if (!message || !*message) message = PQerrorMessage(pg->conn);
    serverLogError("database error: %s", _oneLine(message).c_str());
}

// Plain statements of opening and migrating, before pipeline mode.
bool _execPlain(StorePg *pg, const char *sql) {
    PGresult *r = PQexec(pg->conn, sql);
    bool ok = r && (PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK);
    if (!ok) _logError(pg, r);
    PQclear(r);
    return ok;
}

bool _readVersion(StorePg *pg, u32 *version) {
    PGresult *r = PQexec(pg->conn, "SELECT version FROM schema_version");
    bool ok = r && PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1;
    if (ok) *version = (u32)strtoul(PQgetvalue(r, 0, 0), nullptr, 10);
    if (!ok) _logError(pg, r);
    PQclear(r);
    return ok;
}

// Two servers starting together on a new database _migrate it once: the first holds the lock.
bool _migrate(StorePg *pg) {
    if (!_execPlain(pg, "BEGIN") || !_execPlain(pg, "SELECT pg_advisory_xact_lock(7777)") ||
        !_execPlain(pg,
                    "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL);"
                    "INSERT INTO schema_version SELECT 0 WHERE NOT EXISTS (SELECT 1 FROM schema_version)")) {
        _execPlain(pg, "ROLLBACK");
        return false;
    }
    u32 version = 0;
    bool ok = _readVersion(pg, &version);
    if (ok && version > STORE_SCHEMA_VERSION) {
        serverLogError("the database has schema version %u, newer than this server's %u; not touching it",
                       version, STORE_SCHEMA_VERSION);
        ok = false;
    }
    for (const PgMigration &m : PG_MIGRATIONS) {
        if (!ok || m.to <= version) continue;
        char set[64];
        snprintf(set, sizeof(set), "UPDATE schema_version SET version = %u", m.to);
        ok = _execPlain(pg, m.sql) && _execPlain(pg, set);
        if (ok) serverLog("database schema migrated to version %u", m.to);
        version = m.to;
    }
    return _execPlain(pg, ok ? "COMMIT" : "ROLLBACK") && ok;
}

void _clearParams(StorePg *pg) {
    pg->params = 0;
}

PgSent *_queue(StorePg *pg, PgSentKind kind, u32 which) {
    pg->sent.push_back(PgSent{kind, which, pg->depth, 0});
    return &pg->sent.back();
}

// Sends one statement with the parameters bound since the last; binary both ways.
bool _sendStatement(StorePg *pg, u32 which, const char *sql, PgSentKind kind) {
    int n = pg->params;
    _clearParams(pg);
    bool ok;
    if (which != STORE_STMT_COUNT) {
        char name[16];
        snprintf(name, sizeof(name), "s%u", which);
        if (!pg->prepared[which]) {
            if (!PQsendPrepare(pg->conn, name, _pgSql(sql).c_str(), n, pg->types)) {
                _logError(pg, nullptr);
                return false;
            }
            pg->prepared[which] = true;
            _queue(pg, PG_SENT_PREPARE, which);
        }
        ok = PQsendQueryPrepared(pg->conn, name, n, pg->values, pg->lengths, pg->formats, 1);
    } else {
        ok = PQsendQueryParams(pg->conn, _pgSql(sql).c_str(), n, pg->types, pg->values, pg->lengths,
                               pg->formats, 1);
    }
    if (!ok) {
        _logError(pg, nullptr);
        return false;
    }
    _queue(pg, kind, which);
    return true;
}

void _forgetAll(StorePg *pg) {
    pg->kept.clear();
    pg->members.clear();
    pg->keptBytes = 0;
}

void _unlock(StorePg *pg, u32 world) {
    PgWorld &w = pg->worlds[world];
    w.lockedAt = 0;
    w.pending = false;
    std::erase(pg->locked, world);
}

// A world's number back from its lock: another server's change since the one applied forgets the
// world's kept records. No row: the lock was only tried and is another's.
void _lockResult(StorePg *pg, u32 world, const PGresult *r) {
    PgWorld &w = pg->worlds[world];
    w.pending = false;
    if (!r || PQntuples(r) != 1) return _unlock(pg, world);
    w.hasRow = true;
    if ((u64)storePgInt(r, 0, 0) != w.applied) w.epoch++;
}

void _noteFailure(StorePg *pg, u32 depth) {
    // A savepoint released since is part of the level that holds it now.
    pg->failedAt = std::min(pg->failedAt, std::min(depth, pg->depth));
}

// Ends the pipeline's current stretch and reads every result sent so far. False when any of them
// failed; the last read's rows are kept.
bool _drain(StorePg *pg) {
    if (pg->rows) PQclear(pg->rows);
    pg->rows = nullptr;
    bool ok = true;
    if (!PQpipelineSync(pg->conn)) {
        _logError(pg, nullptr);
        ok = false;
    }
    for (const PgSent &s : pg->sent) {
        bool itemOk = ok;
        while (PGresult *r = PQgetResult(pg->conn)) {
            ExecStatusType status = PQresultStatus(r);
            bool good = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
            if (!good && status != PGRES_PIPELINE_ABORTED) _logError(pg, r);
            itemOk = itemOk && good;
            if (s.kind == PG_SENT_LOCK) {
                _lockResult(pg, s.world, good ? r : nullptr);
                PQclear(r);
            } else if (good && s.kind == PG_SENT_READ) {
                if (pg->rows) PQclear(pg->rows);
                pg->rows = r;
            } else {
                if (good) {
                    pg->changes = strtoull(PQcmdTuples(r), nullptr, 10);
                    pg->lastTag = PQcmdStatus(r);
                }
                PQclear(r);
            }
        }
        if (!itemOk) {
            if (s.kind == PG_SENT_PREPARE) pg->prepared[s.which] = false;
            _noteFailure(pg, s.depth);
            ok = false;
        }
    }
    pg->sent.clear();
    // The sync's own result; a lost connection gives none.
    if (PGresult *r = PQgetResult(pg->conn)) {
        if (PQresultStatus(r) != PGRES_PIPELINE_SYNC) ok = false;
        PQclear(r);
    }
    if (!ok && pg->rows) {
        PQclear(pg->rows);
        pg->rows = nullptr;
    }
    if (PQstatus(pg->conn) != CONNECTION_OK) {
        _noteFailure(pg, 0);
        ok = false;
    }
    return ok;
}

// A statement of the transaction itself.
bool _sendControl(StorePg *pg, const char *sql) {
    return _sendStatement(pg, STORE_STMT_COUNT, sql, PG_SENT_WRITE);
}

// The server's notices ("already exists, skipping") are not for the log.
void _quiet(PGconn *conn) {
    PQsetNoticeProcessor(
        conn, [](void *, const char *) {}, nullptr);
}

// A fresh connection in pipeline mode, when there is none or the last one broke (a restarted
// database): only ever between transactions, so nothing of an open one is lost unseen.
bool _connect(StorePg *pg) {
    if (pg->conn && PQstatus(pg->conn) == CONNECTION_OK) return true;
    if (pg->conn) {
        serverLogWarning("database connection lost; connecting again");
        PQfinish(pg->conn);
    }
    std::fill(std::begin(pg->prepared), std::end(pg->prepared), false);
    pg->sent.clear();
    _forgetAll(pg);
    pg->conn = PQconnectdb(pg->url.c_str());
    if (PQstatus(pg->conn) != CONNECTION_OK) {
        serverLogError("cannot open database %s: %s", storeLocationForLog(pg->url).c_str(),
                       _oneLine(PQerrorMessage(pg->conn)).c_str());
        return false;
    }
    _quiet(pg->conn);
    if (pg->readOnly && !_execPlain(pg, "SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY")) return false;
    if (!PQenterPipelineMode(pg->conn)) {
        _logError(pg, nullptr);
        return false;
    }
    return true;
}

} // namespace

bool storePgIsLocation(const char *location) {
    return strncmp(location, "postgresql://", 13) == 0 || strncmp(location, "postgres://", 11) == 0;
}

std::string storeLocationForLog(const std::string &location) {
    if (!storePgIsLocation(location.c_str())) return location;
    std::string out = location;
    // scheme://user:PASSWORD@host...
    size_t start = out.find("://") + 3, at = out.find('@', start), colon = out.find(':', start);
    if (at != std::string::npos && colon != std::string::npos && colon < at)
        out.replace(colon + 1, at - colon - 1, "***");
    // ...?password=PASSWORD&...
    for (size_t p = out.find("password="); p != std::string::npos; p = out.find("password=", p + 1)) {
        size_t end = out.find('&', p);
        out.replace(p + 9, (end == std::string::npos ? out.size() : end) - p - 9, "***");
    }
    return out;
}

bool storePgOpen(Store *store, const char *url, bool readOnly) {
    store->db = nullptr;
    for (sqlite3_stmt *&stmt : store->stmts)
        stmt = nullptr;
    store->depth = 0;
    store->lockFd = -1;
    StorePg *pg = new StorePg();
    store->pg = pg;
    pg->url = url;
    pg->readOnly = readOnly;
    pg->conn = PQconnectdb(url);
    bool ok = PQstatus(pg->conn) == CONNECTION_OK;
    if (ok) _quiet(pg->conn);
    if (!ok)
        serverLogError("cannot open database %s: %s", storeLocationForLog(url).c_str(),
                       _oneLine(PQerrorMessage(pg->conn)).c_str());
    u32 version = 0;
    if (ok && readOnly) {
        // Read as it is, as for SQLite; none, or a newer one, is not.
        PGresult *r = PQexec(pg->conn, "SELECT version FROM schema_version");
        ok = r && PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1;
        if (ok) version = (u32)strtoul(PQgetvalue(r, 0, 0), nullptr, 10);
        PQclear(r);
        if (!ok || version == 0 || version > STORE_SCHEMA_VERSION) {
            serverLogError("cannot read database %s: schema version %u, this server reads 1 to %u",
                           storeLocationForLog(url).c_str(), version, STORE_SCHEMA_VERSION);
            ok = false;
        }
    } else if (ok) {
        ok = _migrate(pg);
    }
    if (ok) {
        PQfinish(pg->conn);
        pg->conn = nullptr;
        ok = _connect(pg);
    }
    if (!ok) {
        storePgClose(pg);
        store->pg = nullptr;
    }
    return ok;
}

void storePgClose(StorePg *pg) {
    if (!pg) return;
    if (pg->rows) PQclear(pg->rows);
    if (pg->conn) PQfinish(pg->conn);
    delete pg;
}

u32 storePgSchemaVersion(StorePg *pg) {
    const PGresult *r =
        storePgRead(pg, STORE_STMT_COUNT, "SELECT CAST(version AS BIGINT) FROM schema_version");
    return r && storePgRowCount(r) == 1 ? (u32)storePgInt(r, 0, 0) : 0;
}

static void _bindRaw(StorePg *pg, int column, Oid type, const void *bytes, u32 length) {
    int i = column - 1;
    if (i < 0 || i >= PG_MAX_PARAMS) fatal("a statement with too many parameters");
    pg->params = std::max(pg->params, column);
    pg->types[i] = type;
    pg->values[i] = (const char *)bytes;
    pg->lengths[i] = (int)length;
    pg->formats[i] = 1;
}

static void _bindBigEndian(StorePg *pg, int column, Oid type, u64 bits) {
    u8 *at = pg->numbers[column - 1];
    for (int b = 0; b < 8; b++)
        at[b] = (u8)(bits >> (56 - 8 * b));
    _bindRaw(pg, column, type, at, 8);
}

void storePgBindInt(StorePg *pg, int column, i64 value) {
    _bindBigEndian(pg, column, PG_OID_INT8, (u64)value);
}

void storePgBindFloat(StorePg *pg, int column, f64 value) {
    u64 bits;
    memcpy(&bits, &value, 8);
    _bindBigEndian(pg, column, PG_OID_FLOAT8, bits);
}

void storePgBindBytes(StorePg *pg, int column, const void *bytes, u32 length, bool text) {
    _bindRaw(pg, column, text ? PG_OID_TEXT : PG_OID_BYTEA, length ? bytes : "", length);
}

bool storePgWrite(StorePg *pg, u32 which, const char *sql) {
    if (!_sendStatement(pg, which, sql, PG_SENT_WRITE)) return false;
    // Outside a transaction a write is its own, and done before the caller goes on.
    return pg->depth > 0 || _drain(pg);
}

const PGresult *storePgRead(StorePg *pg, u32 which, const char *sql) {
    if (!_sendStatement(pg, which, sql, PG_SENT_READ)) return nullptr;
    return _drain(pg) ? pg->rows : nullptr;
}

bool storePgQueueRead(StorePg *pg, u32 which, const char *sql) {
    // Nothing may join a transaction known to be spoiled: it would share the ROLLBACK's stretch of
    // the pipeline, which a failure there skips.
    return pg->failedAt == PG_NO_FAILURE && _sendStatement(pg, which, sql, PG_SENT_READ);
}

const PGresult *storePgRows(StorePg *pg) {
    return pg->rows;
}

bool storePgRunCounted(StorePg *pg, const char *sql, u64 *changes) {
    pg->changes = 0;
    bool ok = _sendStatement(pg, STORE_STMT_COUNT, sql, PG_SENT_WRITE) && _drain(pg);
    *changes = pg->changes;
    return ok;
}

int storePgRowCount(const PGresult *result) {
    return PQntuples(result);
}

static u64 _bigEndian(const PGresult *result, int row, int column) {
    const u8 *at = (const u8 *)PQgetvalue(result, row, column);
    int n = PQgetlength(result, row, column);
    u64 v = 0;
    for (int b = 0; b < n; b++)
        v = (v << 8) | at[b];
    // Narrower integers (a count, a version) are signed too.
    if (n > 0 && n < 8 && (at[0] & 0x80)) v |= ~0ull << (8 * n);
    return v;
}

i64 storePgInt(const PGresult *result, int row, int column) {
    return (i64)_bigEndian(result, row, column);
}

f64 storePgFloat(const PGresult *result, int row, int column) {
    u64 bits = _bigEndian(result, row, column);
    f64 v;
    memcpy(&v, &bits, 8);
    return v;
}

bool storePgIsNull(const PGresult *result, int row, int column) {
    return PQgetisnull(result, row, column);
}

const u8 *storePgBytes(const PGresult *result, int row, int column, u32 *length) {
    *length = (u32)PQgetlength(result, row, column);
    return (const u8 *)PQgetvalue(result, row, column);
}

// Each level's savepoint has a name of its own: where a failure made the database skip the release
// of a deeper one, undoing this level still goes back to this level's start.
static std::string _savepointSql(const char *verb, u32 level) {
    return std::string(verb) + " level" + std::to_string(level);
}

// A savepoint released or undone: a failure of a statement sent inside it, seen later, spoils the
// level that holds that statement now.
static void _leaveLevel(StorePg *pg, u32 depth) {
    pg->depth = depth - 1;
    for (PgSent &sent : pg->sent)
        sent.depth = std::min(sent.depth, pg->depth);
    // A released savepoint's locks are its parent's now.
    for (u32 world : pg->locked) {
        PgWorld &w = pg->worlds[world];
        w.lockedAt = std::min(w.lockedAt, pg->depth);
    }
}

// Undone: the locks taken inside are let go, and what was kept since may hold undone writes.
static void _undoLevel(StorePg *pg, u32 depth) {
    _forgetAll(pg);
    std::vector<u32> locked = pg->locked;
    for (u32 world : locked)
        if (pg->worlds[world].lockedAt >= depth) _unlock(pg, world);
}

// The transaction is over: every lock with it.
static void _endTransaction(StorePg *pg, bool committed) {
    if (!committed) _forgetAll(pg);
    for (u32 world : pg->locked) {
        PgWorld &w = pg->worlds[world];
        w.lockedAt = 0;
        w.pending = false;
    }
    pg->locked.clear();
    pg->depth = 0;
    pg->failedAt = PG_NO_FAILURE;
    pg->busy = false;
}

bool storePgBegin(StorePg *pg, u32 depth) {
    pg->depth = depth;
    if (depth == 0) {
        pg->failedAt = PG_NO_FAILURE;
        if (!_connect(pg)) return false;
    } else if (pg->failedAt != PG_NO_FAILURE || pg->busy) {
        // A spoiled transaction takes nothing more; a command whose world is another server's for
        // now writes nothing.
        return false;
    }
    if (!_sendControl(pg, depth ? _savepointSql("SAVEPOINT", depth + 1).c_str() : "BEGIN")) return false;
    pg->depth = depth + 1;
    return true;
}

bool storePgCommit(StorePg *pg, u32 depth) {
    pg->depth = depth;
    if (depth > 1) {
        if (pg->failedAt <= depth) {
            storePgRollback(pg, depth);
            return false;
        }
        _leaveLevel(pg, depth);
        return _sendControl(pg, _savepointSql("RELEASE", depth).c_str());
    }
    // Never a COMMIT once a failure is known: an undo that met a savepoint stack shortened by the
    // failure may have made the transaction good again, with the failed command half done. A
    // COMMIT of a transaction spoiled unseen is answered as a ROLLBACK.
    bool ok = pg->failedAt == PG_NO_FAILURE && _sendControl(pg, "COMMIT") && _drain(pg) &&
              pg->failedAt == PG_NO_FAILURE && pg->lastTag == "COMMIT";
    if (!ok) {
        if (!pg->sent.empty()) _drain(pg);
        _sendControl(pg, "ROLLBACK");
        _drain(pg);
    }
    _endTransaction(pg, ok);
    return ok;
}

void storePgRollback(StorePg *pg, u32 depth) {
    pg->depth = depth;
    if (depth > 1) {
        // Failures still in flight must be seen first: the undo clears those of this level.
        if (!pg->sent.empty()) _drain(pg);
        if (pg->failedAt >= depth) pg->failedAt = PG_NO_FAILURE;
        _sendControl(pg, _savepointSql("ROLLBACK TO", depth).c_str());
        _sendControl(pg, _savepointSql("RELEASE", depth).c_str());
        _undoLevel(pg, depth);
        _leaveLevel(pg, depth);
        return;
    }
    // A statement failing in the ROLLBACK's stretch of the pipeline would have it skipped, and the
    // transaction left open.
    if (!pg->sent.empty()) _drain(pg);
    _sendControl(pg, "ROLLBACK");
    _drain(pg);
    _endTransaction(pg, false);
}

bool storePgNextId(StorePg *pg, bool link, u64 homeSlots, u32 *id) {
    int k = link ? 1 : 0;
    for (;;) {
        if (pg->idNext[k] >= pg->idEnd[k]) {
            const PGresult *r = storePgRead(
                pg, STORE_STMT_COUNT, link ? "SELECT nextval('link_ids')" : "SELECT nextval('thing_ids')");
            if (!r) return false;
            // The sequence counts from 1 in steps of the block: value v stands for v .. v + block - 1.
            pg->idNext[k] = (u64)storePgInt(r, 0, 0);
            pg->idEnd[k] = pg->idNext[k] + PG_ID_BLOCK;
        }
        u64 next = pg->idNext[k]++;
        if (next % homeSlots == 0) continue;
        if (next > UINT32_MAX) {
            serverLogError("every identifier for %s has been used", link ? "links" : "things");
            return false;
        }
        *id = (u32)next;
        return true;
    }
}

// ---------------------------------------------------------------------------------------------
// Kept records

void storePgCacheEnable(StorePg *pg, bool on) {
    pg->cacheOn = on;
    if (!on) _forgetAll(pg);
}

void storePgDelivering(StorePg *pg, bool delivering) {
    pg->delivering = delivering;
}

u64 storePgApplied(StorePg *pg, u32 world) {
    return pg->worlds[world].applied;
}

void storePgSetApplied(StorePg *pg, u32 world, u64 seq) {
    PgWorld &w = pg->worlds[world];
    w.applied = std::max(w.applied, seq);
}

void storePgForgetThing(StorePg *pg, u32 id) {
    auto it = pg->kept.find(id);
    if (it == pg->kept.end()) return;
    pg->keptBytes -= storeKeptBytes(&it->second.texts);
    pg->kept.erase(it);
}

void storePgForgetWorld(StorePg *pg, u32 world) {
    pg->worlds[world].epoch++;
}

static void _sendLock(StorePg *pg, u32 world, u32 which) {
    if (!pg->worlds[world].hasRow) {
        storePgBindInt(pg, 1, world);
        if (!_sendStatement(pg, STORE_PG_STMT_LOCK_ROW, PG_LOCK_ROW_SQL, PG_SENT_WRITE)) return;
    }
    storePgBindInt(pg, 1, world);
    if (!_sendStatement(pg, which, which == STORE_PG_STMT_LOCK ? PG_LOCK_SQL : PG_TRY_LOCK_SQL, PG_SENT_LOCK))
        return;
    pg->sent.back().world = world;
    PgWorld &w = pg->worlds[world];
    w.lockedAt = pg->depth;
    w.pending = true;
    w.lockMark = ++pg->locksTaken;
    pg->locked.push_back(world);
}

// Whether the transaction holds a world's lock that comes after this one in id order.
static bool _holdsLater(const StorePg *pg, u32 world) {
    for (u32 held : pg->locked)
        if (held > world) return true;
    return false;
}

bool storePgLockWorld(StorePg *pg, u32 world) {
    if (pg->depth == 0 || pg->worlds[world].lockedAt) return true;
    // Locks are waited for in id order, so two servers never each wait for the other. Out of order,
    // the wait is bounded, in a savepoint of its own: when it runs out the command writes nothing,
    // and the world goes to the other server when this turn ends.
    if (!_holdsLater(pg, world)) {
        _sendLock(pg, world, STORE_PG_STMT_LOCK);
        return true;
    }
    u32 depth = pg->depth;
    if (!storePgBegin(pg, depth)) return false;
    _sendControl(pg, PG_LOCK_TIMEOUT_SQL);
    _sendLock(pg, world, STORE_PG_STMT_LOCK);
    _sendControl(pg, "SET LOCAL lock_timeout = DEFAULT");
    if (_drain(pg) && pg->worlds[world].lockedAt) return storePgCommit(pg, depth + 1);
    storePgRollback(pg, depth + 1);
    serverLogWarning("world %u is another server's for now; the command waits for nothing", world);
    pg->busy = true;
    return false;
}

void storePgCommandStart(StorePg *pg) {
    pg->busy = false;
}

u64 storePgLockMark(const StorePg *pg) {
    return pg->locksTaken + 1;
}

bool storePgLockedSince(const StorePg *pg, u32 world, u64 mark) {
    auto it = pg->worlds.find(world);
    return it != pg->worlds.end() && it->second.lockedAt && it->second.lockMark >= mark;
}

// Kept records are used (and kept) inside a transaction, or looked at while delivering.
static bool _cacheUsable(const StorePg *pg) {
    return pg->cacheOn && !pg->delivering && pg->depth > 0 && pg->failedAt == PG_NO_FAILURE;
}

static bool _cacheReadable(const StorePg *pg) {
    return pg->cacheOn && (pg->delivering || _cacheUsable(pg));
}

// Whether the world's kept records are as stored: its lock is held and found the applied number.
// Takes the lock (one round trip, with whatever waits to be sent) when the transaction has not.
static bool _worldCurrent(StorePg *pg, u32 world) {
    if (!pg->worlds[world].lockedAt)
        _sendLock(pg, world, _holdsLater(pg, world) ? STORE_PG_STMT_TRY_LOCK : STORE_PG_STMT_LOCK);
    if (pg->worlds[world].pending && !_drain(pg)) return false;
    return pg->worlds[world].lockedAt != 0;
}

// Whether a record kept for the world in `epoch` may be used now.
static bool _keptUsable(StorePg *pg, u32 world, u64 epoch) {
    if (pg->worlds[world].epoch != epoch) return false;
    // Another server's changes are delivered as new as the number applied, or newer: what changed
    // since is delivered after them.
    if (pg->delivering) return true;
    return _worldCurrent(pg, world) && pg->worlds[world].epoch == epoch;
}

// A kept record may go on being used only while nothing can have changed it unseen: written under
// the world's lock (else forgotten), or read (at least as new as the number applied; a later change
// forgets it when it is read from the log, or its number when the lock finds it).
static bool _mayKeep(StorePg *pg, u32 world, bool written) {
    if (!_cacheUsable(pg) || world == 0) return false;
    const PgWorld &w = pg->worlds[world];
    return !written || (w.lockedAt && !w.pending);
}

static void _keepThing(StorePg *pg, const Thing *t, bool written) {
    storePgForgetThing(pg, t->ref.id);
    if (!_mayKeep(pg, t->world.id, written)) return;
    if (pg->kept.size() >= PG_KEPT_MAX || pg->keptBytes >= PG_KEPT_BYTES) _forgetAll(pg);
    PgKeptThing &k = pg->kept[t->ref.id];
    k.world = t->world.id;
    k.epoch = pg->worlds[k.world].epoch;
    k.thing = *t;
    pg->keptBytes += storeKeepTexts(&k.texts, t->name, t->description, t->notes);
    k.thing.name = k.thing.description = k.thing.notes = StringChunkList{};
}

bool storePgCachedThing(StorePg *pg, ThingRef ref, StringChunkPool *pool, Thing *out, StoreResult *result) {
    if (!_cacheReadable(pg)) return false;
    auto it = pg->kept.find(ref.id);
    if (it == pg->kept.end() || it->second.thing.ref.generation != ref.generation ||
        !_keptUsable(pg, it->second.world, it->second.epoch))
        return false;
    // The lock's round trip may have brought news of it.
    it = pg->kept.find(ref.id);
    if (it == pg->kept.end()) return false;
    *out = it->second.thing;
    storeKeptTextsGet(&it->second.texts, pool, out);
    *result = STORE_OK;
    return true;
}

void storePgThingRead(StorePg *pg, const Thing *thing) {
    _keepThing(pg, thing, false);
}

void storePgThingWritten(StorePg *pg, const Thing *thing) {
    _keepThing(pg, thing, true);
}

void storePgThingDeleted(StorePg *pg, ThingRef ref) {
    storePgForgetThing(pg, ref.id);
}

static u64 _memberKey(ThingRef account, ThingRef world) {
    return (u64)account.id << 32 | world.id;
}

bool storePgCachedMember(StorePg *pg, ThingRef account, ThingRef world, Link *out, StoreResult *result) {
    if (!_cacheReadable(pg)) return false;
    auto it = pg->members.find(_memberKey(account, world));
    if (it == pg->members.end() || it->second.accountGeneration != account.generation ||
        it->second.worldGeneration != world.generation || !_keptUsable(pg, world.id, it->second.epoch))
        return false;
    it = pg->members.find(_memberKey(account, world));
    if (it == pg->members.end()) return false;
    if (it->second.found) *out = it->second.link;
    *result = it->second.found ? STORE_OK : STORE_NOT_FOUND;
    return true;
}

static void _keepMember(StorePg *pg, ThingRef account, ThingRef world, const Link *found, bool written) {
    u64 key = _memberKey(account, world);
    pg->members.erase(key);
    if (!_mayKeep(pg, world.id, written)) return;
    if (pg->members.size() >= PG_KEPT_MAX) _forgetAll(pg);
    pg->members[key] = PgKeptMember{account.generation, world.generation, pg->worlds[world.id].epoch,
                                    found != nullptr, found ? *found : Link{}};
}

void storePgMemberRead(StorePg *pg, ThingRef account, ThingRef world, const Link *found) {
    _keepMember(pg, account, world, found, false);
}

void storePgLinkWritten(StorePg *pg, const Link *link) {
    storePgLinkDeleted(pg, link->ref);
    if (link->type == LINK_TYPE_ACCOUNT_IN_WORLD) _keepMember(pg, link->from, link->to, link, true);
}

void storePgLinkDeleted(StorePg *pg, LinkRef ref) {
    std::erase_if(pg->members,
                  [ref](const auto &m) { return m.second.found && m.second.link.ref.id == ref.id; });
}

bool storePgWorldDeleted(StorePg *pg, u32 world) {
    storePgForgetWorld(pg, world);
    storePgBindInt(pg, 1, world);
    return storePgWrite(
        pg, STORE_STMT_COUNT,
        "WITH moved AS (UPDATE world_changes SET seq = seq + 1 WHERE world_id = ?1 RETURNING world_id, seq)"
        " SELECT pg_notify('hexwarden_changes', world_id || ' ' || seq) FROM moved");
}

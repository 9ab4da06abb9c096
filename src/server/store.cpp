/*
 * Stores things, links, accounts and id counters in an SQLite file. When the location names
 * PostgreSQL, the same calls go to store_pg instead. Every statement is written once as SQL text:
 * SQLite prepares it, and PostgreSQL is sent it with its number. Opening a file takes a shared
 * flock, switches to WAL with full sync, runs the forward migrations and prepares every kept
 * statement. Work runs between storeBegin and storeCommit or storeRollback; nested levels use
 * savepoints, while a bare level from storeBeginOne skips its savepoint but allows only one write.
 * Inside a transaction on a file, a cache of things and link lookups saves statements. It empties
 * when the file's data version shows another commit, and on any rollback.
 */
#include "server/store.h"

#include "server/log.h"
#include "server/store_pg.h"

#include <sqlite3.h>

#include <bit>
#include <cstring>
#include <cerrno>
#include <fcntl.h>
#include <array>
#include <initializer_list>
#include <map>
#include <unordered_map>
#include <sys/file.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Forward migrations: entry i brings a database from user_version i to i + 1.
static const char *const MIGRATIONS[STORE_SCHEMA_VERSION] = {
    // 0 -> 1: the first schema.
    ("CREATE TABLE meta (key TEXT PRIMARY KEY, value INTEGER NOT NULL);"
     "INSERT INTO meta (key, value) VALUES ('next_thing_id', 1), ('next_link_id', 1);"
     "CREATE TABLE things ("
     "  id INTEGER PRIMARY KEY, generation INTEGER NOT NULL, type INTEGER NOT NULL,"
     "  state INTEGER NOT NULL, detail_hex_size REAL NOT NULL, detail_per_adventure INTEGER NOT NULL,"
     "  adventure_per_domain INTEGER NOT NULL, domain_per_campaign INTEGER NOT NULL,"
     "  road_shape INTEGER NOT NULL, river_shape INTEGER NOT NULL, quantity INTEGER NOT NULL,"
     "  opaque INTEGER NOT NULL,"
     "  parent_id INTEGER NOT NULL, parent_generation INTEGER NOT NULL,"
     "  world_id INTEGER NOT NULL, world_generation INTEGER NOT NULL,"
     "  owner_id INTEGER NOT NULL, owner_generation INTEGER NOT NULL,"
     "  place_id INTEGER NOT NULL, place_generation INTEGER NOT NULL,"
     "  extra_a INTEGER NOT NULL, extra_b INTEGER NOT NULL, started_at INTEGER NOT NULL, time INTEGER NOT "
     "NULL,"
     "  hex_x INTEGER NOT NULL, hex_y INTEGER NOT NULL, hex_z INTEGER NOT NULL,"
     "  pos_x REAL NOT NULL, pos_y REAL NOT NULL,"
     "  name BLOB NOT NULL, description BLOB NOT NULL, notes BLOB NOT NULL);"
     "CREATE INDEX things_by_world ON things (world_id, id);"
     "CREATE INDEX things_by_type ON things (type, id);"
     "CREATE TABLE links ("
     "  id INTEGER PRIMARY KEY, generation INTEGER NOT NULL, type INTEGER NOT NULL, opaque INTEGER NOT NULL,"
     "  from_id INTEGER NOT NULL, from_generation INTEGER NOT NULL,"
     "  to_id INTEGER NOT NULL, to_generation INTEGER NOT NULL);"
     "CREATE INDEX links_by_from ON links (from_id, type);"
     "CREATE INDEX links_by_to ON links (to_id, type);"
     "CREATE TABLE accounts ("
     "  thing_id INTEGER PRIMARY KEY, name BLOB NOT NULL UNIQUE, password_hash TEXT NOT NULL);"),
    // 1 -> 2: quotas count by owner; a delete looks for children. (Parenthesised: one step of two
    // statements, not two steps.)
    ("CREATE INDEX things_by_owner ON things (owner_id, world_id);"
     "CREATE INDEX things_by_parent ON things (parent_id);"),
    // 2 -> 3: a delete looks for events that name the thing as their place.
    "CREATE INDEX things_by_place ON things (place_id);",
    // 3 -> 4: the host may disable an account.
    "ALTER TABLE accounts ADD COLUMN disabled INTEGER NOT NULL DEFAULT 0;",
    // 4 -> 5: what each account owns in each world is counted as rows come and go, so that a
    // quota costs one lookup however much a world holds (identifiers never repeat: the id alone
    // names a thing).
    ("CREATE TABLE owned_counts (owner_id INTEGER NOT NULL, world_id INTEGER NOT NULL,"
     "  n INTEGER NOT NULL, PRIMARY KEY (owner_id, world_id)) WITHOUT ROWID;"
     "INSERT INTO owned_counts SELECT owner_id, world_id, COUNT(*) FROM things GROUP BY owner_id, world_id;"
     "CREATE TRIGGER things_counted_in AFTER INSERT ON things BEGIN"
     "  INSERT INTO owned_counts VALUES (NEW.owner_id, NEW.world_id, 1) ON CONFLICT DO UPDATE SET n = n + 1;"
     " END;"
     "CREATE TRIGGER things_counted_out AFTER DELETE ON things BEGIN"
     "  UPDATE owned_counts SET n = n - 1 WHERE owner_id = OLD.owner_id AND world_id = OLD.world_id;"
     " END;"
     "CREATE TRIGGER things_counted_moved AFTER UPDATE OF owner_id, world_id ON things"
     "  WHEN OLD.owner_id != NEW.owner_id OR OLD.world_id != NEW.world_id BEGIN"
     "  UPDATE owned_counts SET n = n - 1 WHERE owner_id = OLD.owner_id AND world_id = OLD.world_id;"
     "  INSERT INTO owned_counts VALUES (NEW.owner_id, NEW.world_id, 1) ON CONFLICT DO UPDATE SET n = n + 1;"
     " END;"),
    // 5 -> 6: a world's count (every Create Thing) sums its own rows, where it read every account's
    // row of every world; a membership check (most commands) finds its one link, where it read
    // every member's link to the world.
    ("CREATE INDEX owned_counts_by_world ON owned_counts (world_id);"
     "CREATE INDEX links_by_pair ON links (from_id, to_id, type);"),
    // 6 -> 7: what servers sharing a PostgreSQL database tell each other; one server alone on its
    // file needs none of it.
    "",
};

// _thingRow, _thingFromColumns, the update bitmask and the upsert placeholders all use a column's
// place in this list: id is 0, generation 1, name 29.
static const char *const THING_COLUMNS =
    "id, generation, type, state, detail_hex_size, detail_per_adventure, adventure_per_domain,"
    " domain_per_campaign, road_shape, river_shape, quantity, opaque, parent_id, parent_generation,"
    " world_id, world_generation, owner_id, owner_generation, place_id, place_generation, extra_a, extra_b,"
    " started_at, time, hex_x, hex_y, hex_z, pos_x, pos_y, name, description, notes";
// The order matches _linkFromRow's column indexes and the ?1 to ?8 bindings in storeLinkPut.
static const char *const LINK_COLUMNS =
    "id, generation, type, opaque, from_id, from_generation, to_id, to_generation";

// ---------------------------------------------------------------------------------------------
// What this server has read and written, kept between its transactions while no other connection
// writes to the file (an administration command): the records every command reads again (its
// world, its sender's membership) then cost no statement. Only inside a transaction, whose write
// lock keeps everyone else out; anything undone empties it.

// Bounds on what is kept; past one, it starts afresh.
constexpr size_t STORE_CACHE_THINGS = 4096;
// 8u << 20 is 8 MiB of kept text.
constexpr u64 STORE_CACHE_TEXT_BYTES = 8u << 20;

// The texts are kept as owned copies, so a cached entry does not depend on any caller's pool.
struct StoreCachedThing {
    Thing t; // texts empty: they are below
    StoreKeptTexts texts;
};

// Answers of storeLinkFind: the link, or none (type 0).
using StoreLinkKey = std::array<u32, 5>;

struct StoreCache {
    // Keyed by id alone; a lookup also compares the generation before using an entry.
    std::unordered_map<u32, StoreCachedThing> things; // by id
    // Sum of storeKeptBytes over every entry, checked against STORE_CACHE_TEXT_BYTES.
    u64 textBytes;                                    // the texts of `things`
    // Keyed by type and the ids and generations of from and to. A Link with type 0 records a
    // lookup that found nothing.
    std::map<StoreLinkKey, Link> finds;
    u64 dataVersion; // the file's after this server's last transaction
};

// SQLite's file-control data version also changes on this connection's own commits, which is why
// storeCommit reads it again. It stays 0 if the call fails.
static u64 _dataVersion(Store *store) {
    unsigned v = 0;
    sqlite3_file_control(store->db, "main", SQLITE_FCNTL_DATA_VERSION, &v);
    return v;
}

// Empties the contents but keeps the cache object and its dataVersion.
static void _cacheForget(Store *store) {
    if (!store->cache) return;
    store->cache->things.clear();
    store->cache->textBytes = 0;
    store->cache->finds.clear();
}

// At the start of an outer transaction: a commit of another connection since ours empties it.
static void _cacheCheck(Store *store) {
    if (!store->cache) return;
    u64 version = _dataVersion(store);
    // Example: the version read at the end of our last commit was 12 and another connection has
    // committed since, so it now reads 13; every entry goes, and 13 becomes the new baseline.
    if (version != store->cache->dataVersion) _cacheForget(store);
    store->cache->dataVersion = version;
}

// Updates of some of a thing's columns are prepared once and kept. A client that changes ever
// other sets of fields must not grow the kept ones without bound: past the few that
// edits use, they start afresh.
constexpr size_t STORE_KEPT_UPDATES = 64;

// Finalizes every kept UPDATE before the list is cleared, so no prepared statement is left behind.
static void _forgetUpdates(Store *store) {
    for (const StoreUpdate &u : store->updates)
        sqlite3_finalize(u.stmt);
    store->updates.clear();
}

// sqlite3_exec runs every statement in the string in turn, which lets one migration entry hold
// several statements. An empty string runs nothing and succeeds.
static bool _execSql(Store *store, const char *sql) {
    char *message = nullptr;
    if (sqlite3_exec(store->db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        serverLogError("database error: %s", message ? message : sqlite3_errmsg(store->db));
        sqlite3_free(message);
        return false;
    }
    return true;
}

// *version is written only when a row came back.
static bool _readUserVersion(Store *store, u32 *version) {
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(store->db, "PRAGMA user_version", -1, &stmt, nullptr) != SQLITE_OK) return false;
    bool ok = sqlite3_step(stmt) == SQLITE_ROW;
    if (ok) *version = (u32)sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return ok;
}

// Each step runs its SQL and sets user_version in one BEGIN IMMEDIATE transaction, so an
// interrupted migration leaves the file at a whole version. Example: a file at user_version 4 runs
// entries 4, 5 and onward, one transaction each, until it reaches STORE_SCHEMA_VERSION. An empty
// entry still raises the version.
static bool _migrate(Store *store) {
    u32 version = 0;
    if (!_readUserVersion(store, &version)) {
        serverLogError("database error: %s", sqlite3_errmsg(store->db));
        return false;
    }
    if (version > STORE_SCHEMA_VERSION) {
        serverLogError("the database has schema version %u, newer than this server's %u; not touching it",
                       version, STORE_SCHEMA_VERSION);
        return false;
    }
    while (version < STORE_SCHEMA_VERSION) {
        char setVersion[64];
        snprintf(setVersion, sizeof(setVersion), "PRAGMA user_version = %u;", version + 1);
        // IMMEDIATE takes the write lock at once, so no other writer starts between the schema
        // change and the version bump.
        if (!_execSql(store, "BEGIN IMMEDIATE;")) return false;
        if (!_execSql(store, MIGRATIONS[version]) || !_execSql(store, setVersion) ||
            !_execSql(store, "COMMIT;")) {
            // Any failure rolls the step back: the version stays where it was and the open fails.
            _execSql(store, "ROLLBACK;");
            return false;
        }
        serverLog("database schema migrated to version %u", version + 1);
        version++;
    }
    return true;
}

// The names in a list of columns, in order.
static std::vector<std::string> _columnNames(const char *columns) {
    std::vector<std::string> names;
    for (const char *at = columns; *at;) {
        while (*at == ' ' || *at == ',')
            at++;
        const char *end = at;
        while (*end && *end != ',')
            end++;
        names.emplace_back(at, end);
        at = end;
    }
    return names;
}

// Insert, or change the row in place when the id exists: a replace would delete and re-insert it,
// touching every index twice.
static std::string _upsertSql(const char *table, const char *columns) {
    std::string values, updates;
    u32 n = 0;
    for (const std::string &column : _columnNames(columns)) {
        values += (n ? ", ?" : "?") + std::to_string(n + 1);
        if (column != "id") updates += (updates.empty() ? "" : ", ") + column + " = excluded." + column;
        n++;
    }
    return std::string("INSERT INTO ") + table + " (" + columns + ") VALUES (" + values +
           ") ON CONFLICT (id) DO UPDATE SET " + updates;
}

// Every kept statement, written once for both databases (PostgreSQL reads ?N as $N); the one
// that differs is the start of a transaction, which store_pg.cpp sends itself.
static const std::string *_statementSql() {
    // Built on the first call and kept for the life of the process. Each slot is indexed by its
    // STORE_STMT_ value, and both databases read the same array.
    static const std::string *const all = [] {
        std::string *sql = new std::string[STORE_STMT_COUNT];
        std::string thingCols = THING_COLUMNS, linkCols = LINK_COLUMNS;
        sql[STORE_STMT_BEGIN] = "BEGIN IMMEDIATE";
        sql[STORE_STMT_COMMIT] = "COMMIT";
        sql[STORE_STMT_ROLLBACK] = "ROLLBACK";
        sql[STORE_STMT_SAVEPOINT] = "SAVEPOINT nested";
        sql[STORE_STMT_RELEASE] = "RELEASE nested";
        sql[STORE_STMT_ROLLBACK_TO] = "ROLLBACK TO nested";
        sql[STORE_STMT_META_GET] = "SELECT value FROM meta WHERE key = ?1";
        sql[STORE_STMT_META_SET] = "UPDATE meta SET value = ?2 WHERE key = ?1";
        sql[STORE_STMT_THING_PUT] = _upsertSql("things", THING_COLUMNS);
        sql[STORE_STMT_THING_GET] = "SELECT " + thingCols + " FROM things WHERE id = ?1 AND generation = ?2";
        sql[STORE_STMT_THING_DELETE] = "DELETE FROM things WHERE id = ?1 AND generation = ?2";
        sql[STORE_STMT_THINGS_OF_WORLD] =
            "SELECT " + thingCols + " FROM things WHERE world_id = ?1 AND world_generation = ?2 ORDER BY id";
        sql[STORE_STMT_THINGS_OF_TYPE] = "SELECT " + thingCols + " FROM things WHERE type = ?1 ORDER BY id";
        // Keyset paging: rows with id greater than the last id already sent, in id order, at most
        // ?4 of them. _listPage supplies the last id.
        sql[STORE_STMT_THING_REFS_OF_WORLD] = "SELECT id, generation FROM things WHERE world_id = ?1 AND"
                                              " world_generation = ?2 AND id > ?3 ORDER BY id LIMIT ?4";
        sql[STORE_STMT_THING_REFS_OF_TYPE] =
            "SELECT id, generation FROM things WHERE type = ?1 AND id > ?2 ORDER BY id LIMIT ?3";
        sql[STORE_STMT_THINGS_UNDER] = "SELECT " + thingCols +
                                       " FROM things WHERE parent_id = ?1 AND parent_generation = ?2"
                                       " AND type = ?3 ORDER BY id";
        // Times are u64 kept in signed columns: the largest of the negative ones, if any, is the
        // latest, else the largest of the rest.
        sql[STORE_STMT_CALENDAR] =
            "WITH ended AS (SELECT id, generation, started_at, time FROM things WHERE world_id = ?1"
            " AND world_generation = ?2 AND type = ?3 AND state IN (?4, ?5)),"
            " times (v) AS (SELECT started_at FROM ended UNION ALL SELECT time FROM ended UNION ALL"
            " SELECT e.time FROM things e JOIN ended s ON e.parent_id = s.id AND e.parent_generation ="
            " s.generation WHERE e.type = ?6)"
            " SELECT MAX(CASE WHEN v < 0 THEN v END), MAX(CASE WHEN v >= 0 THEN v END) FROM times";
        // A zero ?3 drops the world filter, and a zero ?5 drops the type filter. Example: world 0
        // with type World counts every world the owner owns.
        sql[STORE_STMT_THINGS_OWNED] =
            "SELECT COUNT(*) FROM things WHERE owner_id = ?1 AND owner_generation = ?2"
            " AND (?3 = 0 OR (world_id = ?3 AND world_generation = ?4))"
            " AND (?5 = 0 OR type = ?5)";
        // Only ids are bound: owned_counts keeps no generations.
        sql[STORE_STMT_OWNED_IN_WORLD] = "SELECT n FROM owned_counts WHERE owner_id = ?1 AND world_id = ?2";
        // SUM over no rows is NULL, and COALESCE turns it into 0. The cast gives an integer on
        // PostgreSQL, whose SUM of integers returns a wider type.
        sql[STORE_STMT_THINGS_IN_WORLD] =
            "SELECT CAST(COALESCE(SUM(n), 0) AS BIGINT) FROM owned_counts WHERE world_id = ?1";
        // LIMIT 1: callers only need to know whether any row exists.
        sql[STORE_STMT_CHILD_FIND] =
            "SELECT id FROM things WHERE parent_id = ?1 AND parent_generation = ?2 LIMIT 1";
        sql[STORE_STMT_PLACE_FIND] =
            "SELECT id FROM things WHERE place_id = ?1 AND place_generation = ?2 LIMIT 1";
        sql[STORE_STMT_LINK_PUT] = _upsertSql("links", LINK_COLUMNS);
        sql[STORE_STMT_LINK_GET] = "SELECT " + linkCols + " FROM links WHERE id = ?1 AND generation = ?2";
        sql[STORE_STMT_LINK_DELETE] = "DELETE FROM links WHERE id = ?1 AND generation = ?2";
        // When several links match, the one with the lowest id is returned.
        sql[STORE_STMT_LINK_FIND] = "SELECT " + linkCols +
                                    " FROM links WHERE type = ?1 AND from_id = ?2 AND from_generation = ?3"
                                    " AND to_id = ?4 AND to_generation = ?5 ORDER BY id LIMIT 1";
        sql[STORE_STMT_LINKS_OF_THING] =
            "SELECT " + linkCols +
            " FROM links WHERE (from_id = ?1 AND from_generation = ?2) OR (to_id = ?1 AND to_generation = ?2)"
            " ORDER BY id";
        // Links from or to any thing in the world, plus links to the world itself, which is where
        // memberships and join requests point.
        sql[STORE_STMT_LINKS_OF_WORLD] =
            "SELECT " + linkCols +
            " FROM links WHERE from_id IN (SELECT id FROM things WHERE world_id = ?1 AND world_generation = "
            "?2)"
            " OR to_id IN (SELECT id FROM things WHERE world_id = ?1 AND world_generation = ?2)"
            " OR (to_id = ?1 AND to_generation = ?2) ORDER BY id";
        sql[STORE_STMT_LINKS_TO_OF_TYPE] =
            "SELECT " + linkCols +
            " FROM links WHERE to_id = ?1 AND to_generation = ?2 AND type = ?3 ORDER BY id";
        sql[STORE_STMT_ACCOUNT_FIND] = "SELECT thing_id, password_hash FROM accounts WHERE name = ?1";
        sql[STORE_STMT_ACCOUNT_PUT] =
            "INSERT INTO accounts (thing_id, name, password_hash) VALUES (?1, ?2, ?3)";
        return sql;
    }();
    return all;
}

// `olderSchema`: a read-only look at a database not yet migrated (a backup before an upgrade);
// statements that need a newer schema stay unprepared, and nothing on that path uses them.
static bool _prepareAll(Store *store, bool olderSchema) {
    const std::string *sql = _statementSql();
    for (u32 i = 0; i < STORE_STMT_COUNT; i++) {
        if (sqlite3_prepare_v3(store->db, sql[i].c_str(), -1, SQLITE_PREPARE_PERSISTENT, &store->stmts[i],
                               nullptr) != SQLITE_OK &&
            !olderSchema) {
            serverLogError("database error preparing statement %u: %s", i, sqlite3_errmsg(store->db));
            return false;
        }
    }
    return true;
}

// The files hold password hashes: the owner's alone. SQLite gives its -wal and -shm files the mode
// of the database, so the database is made 0600 before SQLite first opens it; files left by an
// older server are narrowed too.
static void _keepFilesPrivate(const char *path) {
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
    for (const char *suffix : {"", "-wal", "-shm"}) {
        std::string file = std::string(path) + suffix;
        struct stat st;
        if (stat(file.c_str(), &st) == 0 && (st.st_mode & 077) != 0) chmod(file.c_str(), st.st_mode & 0700);
    }
}

// The fd stays open until the database is closed: SQLite's own locks are POSIX locks, which the
// process would lose if any descriptor of the file were closed while it holds them.
static bool _lockShared(Store *store, const char *path, bool create) {
    store->lockFd = open(path, (create ? O_RDWR | O_CREAT : O_RDONLY) | O_CLOEXEC, 0600);
    if (store->lockFd < 0) {
        serverLogError("cannot open database %s: %s", path, strerror(errno));
        return false;
    }
    if (flock(store->lockFd, LOCK_SH | LOCK_NB) != 0) {
        serverLogError("cannot open database %s: a restore is replacing it", path);
        close(store->lockFd);
        store->lockFd = -1;
        return false;
    }
    return true;
}

// Every field is reset before anything can fail, so storeClose on a failure path finds nothing
// from an earlier use of the record.
static bool _openFile(Store *store, const char *path, int flags) {
    store->pg = nullptr;
    store->db = nullptr;
    store->cache = nullptr;
    for (sqlite3_stmt *&stmt : store->stmts)
        stmt = nullptr;
    store->updates.clear();
    store->depth = 0;
    store->bareDepth = 0;
    store->bareWritten = false;
    store->lockFd = -1;
    bool create = flags & SQLITE_OPEN_CREATE;
    if (create) _keepFilesPrivate(path);
    if (!_lockShared(store, path, create)) return false;
    // NOMUTEX: SQLite takes no per-connection mutex, so the connection must not be used by two
    // threads at once.
    if (sqlite3_open_v2(path, &store->db, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        serverLogError("cannot open database %s: %s", path,
                       store->db ? sqlite3_errmsg(store->db) : "out of memory");
        storeClose(store);
        return false;
    }
    // A lock held by another connection is waited on for up to 5000 ms before a statement reports
    // busy.
    sqlite3_busy_timeout(store->db, 5000);
    sqlite3_extended_result_codes(store->db, 1);
    return true;
}

// No cache is made on this path: _cacheUsable stays false, and every read goes to the database.
bool storeOpenReadOnly(Store *store, const char *path) {
    store->cache = nullptr;
    if (storePgIsLocation(path)) return storePgOpen(store, path, true);
    if (!_openFile(store, path, SQLITE_OPEN_READONLY)) return false;
    u32 version = 0;
    // An older schema is read as it is (a backup before an upgrade); none, or a newer one, is not.
    if (!_readUserVersion(store, &version) || version == 0 || version > STORE_SCHEMA_VERSION) {
        serverLogError("cannot read database %s: schema version %u, this server reads 1 to %u", path, version,
                       STORE_SCHEMA_VERSION);
        storeClose(store);
        return false;
    }
    if (!_prepareAll(store, version < STORE_SCHEMA_VERSION)) {
        storeClose(store);
        return false;
    }
    return true;
}

// The cache is made only after the migrations and the prepares succeed, starting from the file's
// current data version.
bool storeOpen(Store *store, const char *path) {
    store->cache = nullptr;
    if (storePgIsLocation(path)) return storePgOpen(store, path, false);
    if (!_openFile(store, path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) return false;
    // WAL with a full sync at every commit: an acknowledged command survives a crash of the
    // process and of the machine.
    sqlite3_stmt *stmt = nullptr;
    bool wal = false;
    if (sqlite3_prepare_v2(store->db, "PRAGMA journal_mode = WAL", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
        const unsigned char *mode = sqlite3_column_text(stmt, 0);
        wal = mode && strcmp((const char *)mode, "wal") == 0;
    }
    sqlite3_finalize(stmt);
    if (!wal) {
        serverLogError("cannot open database %s: %s", path, "it does not accept write-ahead logging");
        storeClose(store);
        return false;
    }
    if (!_execSql(store, "PRAGMA synchronous = FULL; PRAGMA foreign_keys = OFF;") || !_migrate(store) ||
        !_prepareAll(store, false)) {
        storeClose(store);
        return false;
    }
    store->cache = new StoreCache();
    store->cache->dataVersion = _dataVersion(store);
    return true;
}

// Statements are finalized before sqlite3_close, which cannot close a connection that still has
// unfinalized statements. The flock descriptor closes last, after SQLite has let go of the file.
void storeClose(Store *store) {
    storePgClose(store->pg);
    store->pg = nullptr;
    for (u32 i = 0; i < STORE_STMT_COUNT; i++) {
        if (store->stmts[i]) sqlite3_finalize(store->stmts[i]);
        store->stmts[i] = nullptr;
    }
    _forgetUpdates(store);
    delete store->cache;
    store->cache = nullptr;
    if (store->db) sqlite3_close(store->db);
    store->db = nullptr;
    if (store->lockFd > 0) close(store->lockFd); // 0: a record never opened
    store->lockFd = -1;
}

// Returns 0 when the version cannot be read.
u32 storeSchemaVersion(Store *store) {
    if (store->pg) return storePgSchemaVersion(store->pg);
    u32 version = 0;
    _readUserVersion(store, &version);
    return version;
}

// A statement ready for new bindings, on either database: a kept one (`which`), or `sql` once
// (which = STORE_STMT_COUNT).
struct StoreQuery {
    // lite is null on PostgreSQL. sql is kept so store_pg can be sent the text along with its
    // number.
    Store *store;
    u32 which;
    const char *sql;
    sqlite3_stmt *lite;
};

// Reset and clear_bindings give a kept statement a fresh start: every parameter left unbound reads
// as NULL.
static StoreQuery _queryStart(Store *store, StoreStatement which) {
    StoreQuery q = {store, which, _statementSql()[which].c_str(), nullptr};
    if (store->pg) return q;
    q.lite = store->stmts[which];
    if (!q.lite) fatal("a statement of a newer schema used on an older database");
    sqlite3_reset(q.lite);
    sqlite3_clear_bindings(q.lite);
    return q;
}

static void _bindInt(StoreQuery &q, int column, i64 value) {
    if (q.store->pg)
        storePgBindInt(q.store->pg, column, value);
    else
        sqlite3_bind_int64(q.lite, column, value);
}

static void _bindFloat(StoreQuery &q, int column, f64 value) {
    if (q.store->pg)
        storePgBindFloat(q.store->pg, column, value);
    else
        sqlite3_bind_double(q.lite, column, value);
}

// Bytes that stay put until the statement has run; never NULL: the columns are NOT NULL.
static void _bindBytes(StoreQuery &q, int column, const void *bytes, u32 length, bool text = false) {
    // A null pointer would bind SQL NULL in SQLite. SQLITE_STATIC means SQLite does not copy the
    // bytes.
    if (!length) bytes = "";
    if (q.store->pg)
        storePgBindBytes(q.store->pg, column, bytes, length, text);
    else if (text)
        sqlite3_bind_text(q.lite, column, (const char *)bytes, (int)length, SQLITE_STATIC);
    else
        sqlite3_bind_blob(q.lite, column, bytes, (int)length, SQLITE_STATIC);
}

static void _bindString(StoreQuery &q, int column, const char *text) {
    _bindBytes(q, column, text, (u32)strlen(text), true);
}

static i64 _columnInt(const StoreRow &row, int column) {
    return row.pg ? storePgInt(row.pg, row.index, column) : sqlite3_column_int64(row.lite, column);
}

static f64 _columnFloat(const StoreRow &row, int column) {
    return row.pg ? storePgFloat(row.pg, row.index, column) : sqlite3_column_double(row.lite, column);
}

static bool _columnNull(const StoreRow &row, int column) {
    return row.pg ? storePgIsNull(row.pg, row.index, column)
                  : sqlite3_column_type(row.lite, column) == SQLITE_NULL;
}

// The length is 0 when the column is NULL or empty.
static const u8 *_columnBytes(const StoreRow &row, int column, u32 *length) {
    if (row.pg) return storePgBytes(row.pg, row.index, column, length);
    const u8 *bytes = (const u8 *)sqlite3_column_blob(row.lite, column);
    *length = bytes ? (u32)sqlite3_column_bytes(row.lite, column) : 0;
    return bytes;
}

static void _undoBareLevel(Store *store);

// At a bare level, the first statement that writes is allowed and recorded. A second write undoes
// the whole bare level, and with it the outer transaction, before it runs. Statements that only
// read are not counted.
static bool _stepDone(StoreQuery &q) {
    if (q.store->pg) return storePgWrite(q.store->pg, q.which, q.sql);
    bool write = q.store->bareDepth && !sqlite3_stmt_readonly(q.lite);
    if (write && q.store->bareWritten) {
        serverLogError("database error: a second write where one was promised; the turn is undone");
        _undoBareLevel(q.store);
        return false;
    }
    int rc = sqlite3_step(q.lite);
    // Reset right after the step, so the statement ends its run before the next one starts.
    sqlite3_reset(q.lite);
    if (rc != SQLITE_DONE) {
        serverLogError("database error: %s", sqlite3_errmsg(q.store->db));
        return false;
    }
    if (write) q.store->bareWritten = true;
    return true;
}

// Runs a read, handing each row (or only the first) to `row`: the one place a failed read is
// logged. NOT_FOUND when there was no row.
template <typename RowFn> static StoreResult readRows(StoreQuery &q, bool firstOnly, RowFn row) {
    if (q.store->pg) {
        const PGresult *result = storePgRead(q.store->pg, q.which, q.sql);
        if (!result) return STORE_ERROR;
        int n = storePgRowCount(result);
        // The PostgreSQL result comes back whole; only the row handed to `row` is limited by
        // firstOnly.
        for (int i = 0; i < (firstOnly ? std::min(n, 1) : n); i++)
            row(StoreRow{nullptr, result, i});
        return n ? STORE_OK : STORE_NOT_FOUND;
    }
    int rc;
    bool any = false;
    while ((rc = sqlite3_step(q.lite)) == SQLITE_ROW) {
        row(StoreRow{q.lite, nullptr, 0});
        any = true;
        // Stopping after the first row counts as a finished run, not as an error.
        if (firstOnly) {
            rc = SQLITE_DONE;
            break;
        }
    }
    sqlite3_reset(q.lite);
    if (rc != SQLITE_DONE) {
        serverLogError("database error: %s", sqlite3_errmsg(q.store->db));
        return STORE_ERROR;
    }
    return any ? STORE_OK : STORE_NOT_FOUND;
}

static bool _runKept(Store *store, StoreStatement which) {
    StoreQuery q = _queryStart(store, which);
    return _stepDone(q);
}

// SQLite ends a transaction on its own after some failures (a full disk, an I/O error); what
// follows must not run, or be released, outside it.
static bool _outerLost(Store *store) {
    // depth says a transaction is open, but SQLite reports autocommit: the transaction was ended
    // underneath us.
    return store->depth > 0 && sqlite3_get_autocommit(store->db) != 0;
}

// Depth 0 runs BEGIN IMMEDIATE; deeper levels open a savepoint. Each savepoint takes the same
// name, and SQLite's RELEASE and ROLLBACK TO act on the newest one with that name. Example: begin
// gives depth 1 (BEGIN), begin again gives depth 2 (SAVEPOINT nested).
bool storeBegin(Store *store) {
    if (store->pg) {
        if (!storePgBegin(store->pg, store->depth)) return false;
        store->depth++;
        return true;
    }
    if (_outerLost(store)) return false;
    if (!_runKept(store, store->depth ? STORE_STMT_SAVEPOINT : STORE_STMT_BEGIN)) return false;
    // The cache is checked only at the outermost begin, once the write lock is held, so no other
    // connection can commit while our transaction lasts.
    if (store->depth == 0) _cacheCheck(store);
    store->depth++;
    return true;
}

// A bare level runs no statement. It is used only inside an outer transaction and when no bare
// level is already open; otherwise this is a plain storeBegin. bareDepth records which depth is
// bare.
bool storeBeginOne(Store *store) {
    if (store->pg || store->depth == 0 || store->bareDepth) return storeBegin(store);
    if (_outerLost(store)) return false;
    store->depth++;
    store->bareDepth = store->depth;
    store->bareWritten = false;
    return true;
}

// A write kept in a level without a savepoint can only be undone with everything around it: the
// outer transaction goes, and whatever follows in it fails.
static void _undoBareLevel(Store *store) {
    _cacheForget(store);
    // A rollback is needed only if the level wrote something and SQLite still has the transaction
    // open.
    if (store->bareWritten && sqlite3_get_autocommit(store->db) == 0) _runKept(store, STORE_STMT_ROLLBACK);
}

void storeCommandStart(Store *store) {
    if (store->pg) storePgCommandStart(store->pg);
}

// Example: begin (depth 1), beginOne (depth 2, bare), one write, commit (pops to 1 with no
// statement), commit (COMMIT, depth 0). A failed RELEASE or COMMIT rolls back this level and
// returns false.
bool storeCommit(Store *store) {
    if (store->depth == 0) return false;
    if (store->pg) return storePgCommit(store->pg, store->depth--);
    if (store->depth == store->bareDepth) {
        store->bareDepth = 0;
        store->depth--;
        return !_outerLost(store);
    }
    if (_outerLost(store) || !_runKept(store, store->depth > 1 ? STORE_STMT_RELEASE : STORE_STMT_COMMIT)) {
        storeRollback(store);
        return false;
    }
    store->depth--;
    // Read again after our own commit, so the next outer begin does not take our commit for
    // another connection's.
    if (store->depth == 0 && store->cache) store->cache->dataVersion = _dataVersion(store);
    return true;
}

// The cache is emptied before anything is undone, because it may hold values from the level going
// away.
void storeRollback(Store *store) {
    if (store->depth == 0) return;
    if (store->pg) return storePgRollback(store->pg, store->depth--);
    _cacheForget(store);
    if (store->depth == store->bareDepth) {
        _undoBareLevel(store);
        store->bareDepth = 0;
    } else if (store->depth > 1) {
        // Undone, then released: the savepoint must not stay open on the outer transaction.
        _runKept(store, STORE_STMT_ROLLBACK_TO);
        _runKept(store, STORE_STMT_RELEASE);
    } else if (sqlite3_get_autocommit(store->db) == 0) {
        _runKept(store, STORE_STMT_ROLLBACK);
    }
    store->depth--;
}

// A missing key is logged and returns false, the same as a failed read.
static bool _metaGet(Store *store, const char *key, u64 *value) {
    StoreQuery stmt = _queryStart(store, STORE_STMT_META_GET);
    _bindString(stmt, 1, key);
    StoreResult r = readRows(stmt, true, [&](const StoreRow &row) { *value = (u64)_columnInt(row, 0); });
    if (r == STORE_NOT_FOUND) serverLogError("database error reading %s: no such row", key);
    return r == STORE_OK;
}

static bool _metaSet(Store *store, const char *key, u64 value) {
    StoreQuery stmt = _queryStart(store, STORE_STMT_META_SET);
    _bindString(stmt, 1, key);
    _bindInt(stmt, 2, (i64)value);
    return _stepDone(stmt);
}

// Values divisible by homeSlots are never handed out. Example with homeSlots 4: a stored 7 returns
// 7, and 8 is skipped so 9 is stored; a stored 8 would return 9 and store 10. Past UINT32_MAX the
// call fails and the counter stays as it was.
static bool _nextId(Store *store, const char *key, u64 homeSlots, u32 *id) {
    u64 next = 0;
    if (!_metaGet(store, key, &next)) return false;
    if (next % homeSlots == 0) next++;
    if (next > UINT32_MAX) {
        serverLogError("every identifier for %s has been used", key);
        return false;
    }
    *id = (u32)next;
    next++;
    if (next % homeSlots == 0) next++;
    return _metaSet(store, key, next);
}

bool storeNextThingId(Store *store, u32 *id) {
    if (store->pg) return storePgNextId(store->pg, false, THING_HOME_SLOTS, id);
    return _nextId(store, "next_thing_id", THING_HOME_SLOTS, id);
}
bool storeNextLinkId(Store *store, u32 *id) {
    if (store->pg) return storePgNextId(store->pg, true, LINK_HOME_SLOTS, id);
    return _nextId(store, "next_link_id", LINK_HOME_SLOTS, id);
}

// Binds the id at `column` and the generation at the parameter after it.
static void _bindRef(StoreQuery &stmt, int column, u32 id, u32 generation) {
    _bindInt(stmt, column, id);
    _bindInt(stmt, column + 1, generation);
}

// Copies the chunk list into `storage` so the bound bytes are contiguous. Because the bind uses
// SQLITE_STATIC, the storage must not change until the statement has run.
static void _bindText(StoreQuery &stmt, int column, StringChunkList list, std::vector<u8> *storage) {
    storage->resize(list.length);
    if (list.length) stringChunkCopyToBuffer(list, storage->data(), (u32)list.length);
    _bindBytes(stmt, column, storage->data(), (u32)list.length);
}

// A thing's row, column by column in THING_COLUMNS' order: the one place that says which field
// is kept in which column, for whole writes and for updates alike.
constexpr u32 THING_COLUMN_COUNT = 32;
constexpr u32 THING_FIRST_TEXT_COLUMN = 29; // name, description, notes
enum StoreValueKind : u8 { STORE_VALUE_INT, STORE_VALUE_FLOAT, STORE_VALUE_TEXT };
// Only the member named by kind is meaningful; the others are zero.
struct StoreValue {
    StoreValueKind kind;
    i64 i;
    f64 f;
    StringChunkList text;
};

// Fills `row` in the THING_COLUMNS order for a put, for the update comparison, or for the cache.
// The texts are referenced, not copied.
static void _thingRow(const Thing *t, StoreValue *row) {
    using Ints = std::initializer_list<i64>;
    u32 c = 0;
    auto ints = [&](Ints values) {
        for (i64 v : values)
            row[c++] = StoreValue{STORE_VALUE_INT, v, 0.0, {}};
    };
    auto f = [&](f64 v) { row[c++] = StoreValue{STORE_VALUE_FLOAT, 0, v, {}}; };
    auto text = [&](StringChunkList v) { row[c++] = StoreValue{STORE_VALUE_TEXT, 0, 0.0, v}; };
    // A World keeps its scales where other things keep their state.
    bool world = t->type == THING_TYPE_WORLD;
    const WorldScales none = {};
    const WorldScales &scales = world ? t->scales : none;
    // A world stores 0 as its state and its scales in columns 4 to 7; every other type stores its
    // state and zero scales.
    ints({t->ref.id, t->ref.generation, t->type, world ? 0 : t->state});
    f(scales.detailHexSize);
    ints({scales.detailPerAdventure, scales.adventurePerDomain, scales.domainPerCampaign, t->roadShape,
          t->riverShape, t->quantity, t->opaque});
    for (ThingRef r : {t->parent, t->world, t->owner, t->place})
        ints({r.id, r.generation});
    // u64 values keep their bit pattern in the databases' signed 64-bit integers.
    ints({(i64)t->extraA, (i64)t->extraB, (i64)t->startedAt, (i64)t->time, t->hexCoord.x, t->hexCoord.y,
          t->hexCoord.z});
    f(t->worldPos.x);
    f(t->worldPos.y);
    text(t->name);
    // An account never stores a description: an empty text is written in its place.
    text(t->type == THING_TYPE_ACCOUNT ? StringChunkList{} : t->description);
    text(t->notes);
    if (c != THING_COLUMN_COUNT) fatal("a thing's row does not fill its columns");
}

// Texts are made contiguous in the store's buffers, which stay put until the statement has run.
static void _bindValue(Store *store, StoreQuery &stmt, u32 column, const StoreValue &v) {
    if (v.kind == STORE_VALUE_INT) return _bindInt(stmt, (int)column + 1, v.i);
    if (v.kind == STORE_VALUE_FLOAT) return _bindFloat(stmt, (int)column + 1, v.f);
    _bindText(stmt, (int)column + 1, v.text, &store->texts[column - THING_FIRST_TEXT_COLUMN]);
}

// A row's columns, as _thingRow lays them out, into a thing: `i`, `f` and `text` read a column.
template <class Int, class Float, class Text>
static void _thingFromColumns(Thing *t, Int i, Float f, Text text) {
    // Zeroed first, so a field a type does not keep (state for a world, scales for the rest) reads
    // 0. The indexes mirror _thingRow, and the u64 casts undo its signed storage.
    memset(t, 0, sizeof(*t));
    auto ref = [&](int c) { return ThingRef{(u32)i(c), (u32)i(c + 1)}; };
    t->ref = ref(0);
    t->type = (ThingType)i(2);
    if (t->type == THING_TYPE_WORLD) {
        t->scales.detailHexSize = (f32)f(4);
        t->scales.detailPerAdventure = (u8)i(5);
        t->scales.adventurePerDomain = (u8)i(6);
        t->scales.domainPerCampaign = (u8)i(7);
    } else {
        t->state = (u32)i(3);
    }
    t->roadShape = (u32)i(8);
    t->riverShape = (u32)i(9);
    t->quantity = (u32)i(10);
    t->opaque = (u16)i(11);
    t->parent = ref(12);
    t->world = ref(14);
    t->owner = ref(16);
    t->place = ref(18);
    t->extraA = (u64)i(20);
    t->extraB = (u64)i(21);
    t->startedAt = (u64)i(22);
    t->time = (u64)i(23);
    t->hexCoord.x = (i32)i(24);
    t->hexCoord.y = (i32)i(25);
    t->hexCoord.z = (i32)i(26);
    t->worldPos.x = (f32)f(27);
    t->worldPos.y = (f32)f(28);
    t->name = text(29);
    t->description = text(30);
    t->notes = text(31);
}

static bool _cacheUsable(Store *store) {
    // The cache is used only inside a transaction, where the write lock keeps other writers out.
    return store->cache && store->depth > 0;
}

static void _cacheDrop(Store *store, u32 id) {
    auto at = store->cache->things.find(id);
    if (at == store->cache->things.end()) return;
    // Takes the entry's text bytes off the running total before the entry goes.
    store->cache->textBytes -= storeKeptBytes(&at->second.texts);
    store->cache->things.erase(at);
}

static void _cacheThing(Store *store, const Thing *t, const StoreValue *row) {
    if (!_cacheUsable(store)) return;
    StoreCache *cache = store->cache;
    // The old entry is dropped first, so its text is not counted twice.
    _cacheDrop(store, t->ref.id);
    // Reaching either bound clears the whole cache rather than removing one entry at a time.
    if (cache->things.size() >= STORE_CACHE_THINGS || cache->textBytes >= STORE_CACHE_TEXT_BYTES) {
        cache->things.clear();
        cache->textBytes = 0;
    }
    StoreCachedThing &c = cache->things[t->ref.id];
    // The cached Thing gets empty texts; the texts are copied into c.texts below.
    _thingFromColumns(
        &c.t, [&](int i) { return row[i].i; }, [&](int i) { return row[i].f; },
        [](int) { return StringChunkList{}; });
    const StoreValue *texts = row + THING_FIRST_TEXT_COLUMN;
    cache->textBytes += storeKeepTexts(&c.texts, texts[0].text, texts[1].text, texts[2].text);
}

// Returns the total bytes now held in k, which the caller adds to its own count.
u64 storeKeepTexts(StoreKeptTexts *k, StringChunkList name, StringChunkList description,
                   StringChunkList notes) {
    const StringChunkList texts[3] = {name, description, notes};
    for (u32 i = 0; i < 3; i++) {
        k->text[i].resize(texts[i].length);
        if (texts[i].length) stringChunkCopyToBuffer(texts[i], (u8 *)k->text[i].data(), (u32)texts[i].length);
    }
    return storeKeptBytes(k);
}

u64 storeKeptBytes(const StoreKeptTexts *k) {
    return k->text[0].size() + k->text[1].size() + k->text[2].size();
}

// Each non-empty text is allocated afresh from `pool`, and the caller releases it. An empty text
// stays an empty list.
void storeKeptTextsGet(const StoreKeptTexts *k, StringChunkPool *pool, Thing *out) {
    StringChunkList *texts[3] = {&out->name, &out->description, &out->notes};
    for (u32 i = 0; i < 3; i++) {
        const std::string &text = k->text[i];
        *texts[i] = StringChunkList{};
        if (!text.empty())
            *texts[i] =
                allocStringChunkList(pool, String{(u32)text.size(), (u32)text.size(), (u8 *)text.data()});
    }
}

static bool _cachedThing(Store *store, ThingRef ref, StringChunkPool *pool, Thing *out) {
    if (!_cacheUsable(store)) return false;
    auto at = store->cache->things.find(ref.id);
    // A miss also when the id is cached under a different generation.
    if (at == store->cache->things.end() || !thingRefsEq(at->second.t.ref, ref)) return false;
    *out = at->second.t;
    storeKeptTextsGet(&at->second.texts, pool, out);
    return true;
}

// The cache keeps exactly the row written, and only after the write succeeded.
bool storeThingPut(Store *store, const Thing *t) {
    StoreValue row[THING_COLUMN_COUNT];
    _thingRow(t, row);
    StoreQuery stmt = _queryStart(store, STORE_STMT_THING_PUT);
    for (u32 c = 0; c < THING_COLUMN_COUNT; c++)
        _bindValue(store, stmt, c, row[c]);
    if (!_stepDone(stmt)) return false;
    if (store->pg) storePgThingWritten(store->pg, t);
    _cacheThing(store, t, row);
    return true;
}

// Whether a column of the stored row holds something else in the new one. A text that differs is
// left made contiguous in its buffer, ready to be bound.
static bool _valueChanged(Store *store, u32 column, const StoreValue &was, const StoreValue &now) {
    if (now.kind == STORE_VALUE_INT) return was.i != now.i;
    // By bits, so that -0.0 for 0.0 (or a NaN for itself) is written as it came.
    if (now.kind == STORE_VALUE_FLOAT) return std::bit_cast<u64>(was.f) != std::bit_cast<u64>(now.f);
    // The same first chunk and length count as unchanged without comparing bytes.
    if (was.text.first == now.text.first && was.text.length == now.text.length) return false;
    std::vector<u8> *buffer = &store->texts[column - THING_FIRST_TEXT_COLUMN];
    buffer->resize(now.text.length);
    if (now.text.length) stringChunkCopyToBuffer(now.text, buffer->data(), (u32)now.text.length);
    return !stringChunkListEqString(was.text,
                                    String{(u32)now.text.length, (u32)now.text.length, buffer->data()});
}

// The UPDATE of exactly these columns (bit c: column c), prepared once and kept.
static sqlite3_stmt *_updateStatement(Store *store, u32 columns) {
    for (const StoreUpdate &u : store->updates)
        if (u.columns == columns) return u.stmt;
    if (store->updates.size() >= STORE_KEPT_UPDATES) _forgetUpdates(store);
    static const std::vector<std::string> names = _columnNames(THING_COLUMNS);
    std::string sql = "UPDATE things SET ";
    // Starts at 2: id and generation appear only in the WHERE clause.
    for (u32 c = 2; c < THING_COLUMN_COUNT; c++)
        if (columns & (1u << c))
            sql += (sql.back() == ' ' ? "" : ", ") + names[c] + " = ?" + std::to_string(c + 1);
    sql += " WHERE id = ?1 AND generation = ?2";
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v3(store->db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) !=
        SQLITE_OK) {
        serverLogError("database error: %s", sqlite3_errmsg(store->db));
        return nullptr;
    }
    store->updates.push_back(StoreUpdate{columns, stmt});
    return stmt;
}

// Compares columns 2 to 31 of the stored and the new row and writes only those that differ. With
// no difference it returns true without running any statement. A changed ref falls back to a whole
// put.
bool storeThingUpdate(Store *store, const Thing *stored, const Thing *next) {
    // PostgreSQL keeps its statements by their number: the whole row goes.
    if (store->pg || !thingRefsEq(stored->ref, next->ref)) return storeThingPut(store, next);
    StoreValue was[THING_COLUMN_COUNT], now[THING_COLUMN_COUNT];
    _thingRow(stored, was);
    _thingRow(next, now);
    u32 columns = 0;
    for (u32 c = 2; c < THING_COLUMN_COUNT; c++)
        if (_valueChanged(store, c, was[c], now[c])) columns |= 1u << c;
    if (!columns) return true;
    StoreQuery stmt = {store, STORE_STMT_COUNT, "", _updateStatement(store, columns)};
    if (!stmt.lite) return false;
    sqlite3_reset(stmt.lite);
    for (u32 c = 0; c < THING_COLUMN_COUNT; c++) {
        if (c < 2) _bindInt(stmt, (int)c + 1, now[c].i);
        // A changed text is in its buffer already.
        else if (columns & (1u << c) && now[c].kind == STORE_VALUE_TEXT)
            _bindBytes(stmt, (int)c + 1, store->texts[c - THING_FIRST_TEXT_COLUMN].data(),
                       (u32)now[c].text.length);
        else if (columns & (1u << c))
            _bindValue(store, stmt, c, now[c]);
    }
    if (!_stepDone(stmt)) return false;
    // Exactly one row must match; zero means no row has that id and generation.
    if (sqlite3_changes(store->db) == 1) {
        _cacheThing(store, next, now);
        return true;
    }
    serverLogError("database error: thing (%u,%u) to update is not stored", next->ref.generation,
                   next->ref.id);
    return false;
}

static ThingRef _columnRef(const StoreRow &stmt, int column) {
    return ThingRef{(u32)_columnInt(stmt, column), (u32)_columnInt(stmt, column + 1)};
}

// A NULL or empty column gives an empty list without touching the pool.
static StringChunkList _columnText(const StoreRow &stmt, int column, StringChunkPool *pool) {
    u32 n = 0;
    const u8 *bytes = _columnBytes(stmt, column, &n);
    if (!bytes || n == 0) return StringChunkList{};
    String text = {n, n, (u8 *)bytes};
    return allocStringChunkList(pool, text);
}

static void _thingFromRow(const StoreRow &stmt, StringChunkPool *pool, Thing *t) {
    _thingFromColumns(
        t, [&](int c) { return _columnInt(stmt, c); }, [&](int c) { return _columnFloat(stmt, c); },
        [&](int c) { return _columnText(stmt, c, pool); });
}

// Looks in the PostgreSQL cache, then the local cache, then runs a SELECT. A row read from the
// database is cached as well. The caller releases the texts allocated in `pool` in every case.
StoreResult storeThingGet(Store *store, ThingRef ref, StringChunkPool *pool, Thing *out) {
    StoreResult r;
    if (store->pg && storePgCachedThing(store->pg, ref, pool, out, &r)) return r;
    if (_cachedThing(store, ref, pool, out)) return STORE_OK;
    StoreQuery stmt = _queryStart(store, STORE_STMT_THING_GET);
    _bindRef(stmt, 1, ref.id, ref.generation);
    r = readRows(stmt, true, [&](const StoreRow &row) { _thingFromRow(row, pool, out); });
    if (store->pg && r == STORE_OK) storePgThingRead(store->pg, out);
    if (r == STORE_OK && _cacheUsable(store)) {
        StoreValue row[THING_COLUMN_COUNT];
        _thingRow(out, row);
        _cacheThing(store, out, row);
    }
    return r;
}

bool storeThingDelete(Store *store, ThingRef ref) {
    StoreQuery stmt = _queryStart(store, STORE_STMT_THING_DELETE);
    _bindRef(stmt, 1, ref.id, ref.generation);
    if (store->pg) storePgThingDeleted(store->pg, ref);
    // The cache entry goes before the delete runs, whether or not the delete succeeds.
    if (store->cache) _cacheDrop(store, ref.id);
    return _stepDone(stmt);
}

// NOT_FOUND becomes OK, since an empty result is no error. On an error, the texts of everything in
// `out` are released and the vector is cleared.
static StoreResult _collectThings(StoreQuery &stmt, StringChunkPool *pool, std::vector<Thing> *out) {
    StoreResult r = readRows(stmt, false, [&](const StoreRow &row) {
        out->emplace_back();
        _thingFromRow(row, pool, &out->back());
    });
    if (r == STORE_ERROR) thingsReleaseTexts(pool, out);
    return r == STORE_ERROR ? STORE_ERROR : STORE_OK;
}

StoreResult storeThingsOfWorld(Store *store, ThingRef world, StringChunkPool *pool, std::vector<Thing> *out) {
    StoreQuery stmt = _queryStart(store, STORE_STMT_THINGS_OF_WORLD);
    _bindRef(stmt, 1, world.id, world.generation);
    return _collectThings(stmt, pool, out);
}

StoreResult storeThingsOfType(Store *store, ThingType type, StringChunkPool *pool, std::vector<Thing> *out) {
    StoreQuery stmt = _queryStart(store, STORE_STMT_THINGS_OF_TYPE);
    _bindInt(stmt, 1, type);
    return _collectThings(stmt, pool, out);
}

static StoreResult _collectRefs(StoreQuery &stmt, std::vector<ThingRef> *out) {
    StoreResult r = readRows(stmt, false, [&](const StoreRow &row) { out->push_back(_columnRef(row, 0)); });
    return r == STORE_ERROR ? STORE_ERROR : STORE_OK;
}

// `after` is the last id of the previous page, 0 for the first, since ids are handed out from 1.
StoreResult storeThingRefsOfWorld(Store *store, ThingRef world, u32 after, u32 limit,
                                  std::vector<ThingRef> *out) {
    StoreQuery stmt = _queryStart(store, STORE_STMT_THING_REFS_OF_WORLD);
    _bindRef(stmt, 1, world.id, world.generation);
    _bindInt(stmt, 3, after);
    _bindInt(stmt, 4, limit);
    return _collectRefs(stmt, out);
}

StoreResult storeThingRefsOfType(Store *store, ThingType type, u32 after, u32 limit,
                                 std::vector<ThingRef> *out) {
    StoreQuery stmt = _queryStart(store, STORE_STMT_THING_REFS_OF_TYPE);
    _bindInt(stmt, 1, type);
    _bindInt(stmt, 2, after);
    _bindInt(stmt, 3, limit);
    return _collectRefs(stmt, out);
}

StoreResult storeThingsUnder(Store *store, ThingRef parent, ThingType type, StringChunkPool *pool,
                             std::vector<Thing> *out) {
    StoreQuery stmt = _queryStart(store, STORE_STMT_THINGS_UNDER);
    _bindRef(stmt, 1, parent.id, parent.generation);
    _bindInt(stmt, 3, type);
    return _collectThings(stmt, pool, out);
}

// Stored as signed, a u64 of 2^63 or more reads as negative, so the query returns the largest
// negative and the largest non-negative separately. Column 0 wins when a negative exists. Example:
// times 5 and 2^63 + 1 give 2^63 + 1. With no times both columns are NULL, and SQLite reads NULL
// as 0.
bool storeLatestSessionTime(Store *store, ThingRef world, u64 *latest) {
    StoreQuery stmt = _queryStart(store, STORE_STMT_CALENDAR);
    _bindRef(stmt, 1, world.id, world.generation);
    _bindInt(stmt, 3, THING_TYPE_SESSION);
    _bindInt(stmt, 4, SESSION_STATE_REPLAYING);
    _bindInt(stmt, 5, SESSION_STATE_COMPLETE);
    _bindInt(stmt, 6, THING_TYPE_SESSION_EVENT);
    *latest = 0;
    return readRows(stmt, true, [&](const StoreRow &row) {
               int column = _columnNull(row, 0) ? 1 : 0;
               *latest = (u64)_columnInt(row, column);
           }) != STORE_ERROR;
}

// A missing owned_counts row leaves the count at 0 and still succeeds.
static bool _countOf(StoreQuery &stmt, u32 *count) {
    *count = 0;
    return readRows(stmt, true, [&](const StoreRow &row) { *count = (u32)_columnInt(row, 0); }) !=
           STORE_ERROR;
}

bool storeCountOwned(Store *store, ThingRef owner, ThingRef world, ThingType type, u32 *count) {
    // A world without a type costs one owned_counts lookup; any other mix counts rows with
    // COUNT(*).
    if (world.id != 0 && type == THING_TYPE_NULL) {
        StoreQuery stmt = _queryStart(store, STORE_STMT_OWNED_IN_WORLD);
        _bindInt(stmt, 1, owner.id);
        _bindInt(stmt, 2, world.id);
        return _countOf(stmt, count);
    }
    StoreQuery stmt = _queryStart(store, STORE_STMT_THINGS_OWNED);
    _bindRef(stmt, 1, owner.id, owner.generation);
    _bindRef(stmt, 3, world.id, world.generation);
    _bindInt(stmt, 5, type);
    *count = 0;
    return readRows(stmt, true, [&](const StoreRow &row) { *count = (u32)_columnInt(row, 0); }) == STORE_OK;
}

// Adds up every owner's count in the world.
bool storeCountInWorld(Store *store, ThingRef world, u32 *count) {
    StoreQuery stmt = _queryStart(store, STORE_STMT_THINGS_IN_WORLD);
    _bindInt(stmt, 1, world.id);
    return _countOf(stmt, count);
}

// *has is true when a row matched. Only a read error returns false.
static bool _anyNaming(Store *store, StoreStatement which, ThingRef ref, bool *has) {
    StoreQuery stmt = _queryStart(store, which);
    _bindRef(stmt, 1, ref.id, ref.generation);
    StoreResult r = readRows(stmt, true, [](const StoreRow &) {});
    *has = r == STORE_OK;
    return r != STORE_ERROR;
}

bool storeThingHasChildren(Store *store, ThingRef ref, bool *has) {
    return _anyNaming(store, STORE_STMT_CHILD_FIND, ref, has);
}

bool storeThingIsAPlace(Store *store, ThingRef ref, bool *is) {
    return _anyNaming(store, STORE_STMT_PLACE_FIND, ref, is);
}

bool storeLinkPut(Store *store, const Link *link) {
    StoreQuery stmt = _queryStart(store, STORE_STMT_LINK_PUT);
    _bindRef(stmt, 1, link->ref.id, link->ref.generation);
    _bindInt(stmt, 3, link->type);
    _bindInt(stmt, 4, link->opaque);
    _bindRef(stmt, 5, link->from.id, link->from.generation);
    _bindRef(stmt, 7, link->to.id, link->to.generation);
    if (!_stepDone(stmt)) return false;
    if (store->pg) storePgLinkWritten(store->pg, link);
    // Every cached find is dropped, including cached misses, since the new link may answer any of
    // them.
    if (store->cache) store->cache->finds.clear();
    return true;
}

static void _linkFromRow(const StoreRow &stmt, Link *link) {
    memset(link, 0, sizeof(*link));
    link->ref = LinkRef{(u32)_columnInt(stmt, 0), (u32)_columnInt(stmt, 1)};
    link->type = (LinkType)_columnInt(stmt, 2);
    link->opaque = (u8)_columnInt(stmt, 3);
    link->from = _columnRef(stmt, 4);
    link->to = _columnRef(stmt, 6);
}

static StoreResult _oneLink(StoreQuery &stmt, Link *out) {
    return readRows(stmt, true, [&](const StoreRow &row) { _linkFromRow(row, out); });
}

static StoreResult _collectLinks(StoreQuery &stmt, std::vector<Link> *out) {
    StoreResult r = readRows(stmt, false, [&](const StoreRow &row) {
        out->emplace_back();
        _linkFromRow(row, &out->back());
    });
    return r == STORE_ERROR ? STORE_ERROR : STORE_OK;
}

// Reads by ref and is not cached.
StoreResult storeLinkGet(Store *store, LinkRef ref, Link *out) {
    StoreQuery stmt = _queryStart(store, STORE_STMT_LINK_GET);
    _bindRef(stmt, 1, ref.id, ref.generation);
    return _oneLink(stmt, out);
}

bool storeLinkDelete(Store *store, LinkRef ref) {
    StoreQuery stmt = _queryStart(store, STORE_STMT_LINK_DELETE);
    _bindRef(stmt, 1, ref.id, ref.generation);
    if (store->pg) storePgLinkDeleted(store->pg, ref);
    if (store->cache) store->cache->finds.clear();
    return _stepDone(stmt);
}

StoreResult storeLinkFind(Store *store, LinkType type, ThingRef from, ThingRef to, Link *out) {
    // Memberships are kept with their world's records on PostgreSQL.
    bool member = store->pg && type == LINK_TYPE_ACCOUNT_IN_WORLD;
    StoreResult r;
    if (member && storePgCachedMember(store->pg, from, to, out, &r)) return r;
    StoreLinkKey key = {type, from.id, from.generation, to.id, to.generation};
    if (_cacheUsable(store)) {
        auto at = store->cache->finds.find(key);
        if (at != store->cache->finds.end()) {
            *out = at->second;
            return out->type ? STORE_OK : STORE_NOT_FOUND;
        }
    }
    StoreQuery stmt = _queryStart(store, STORE_STMT_LINK_FIND);
    _bindInt(stmt, 1, type);
    _bindRef(stmt, 2, from.id, from.generation);
    _bindRef(stmt, 4, to.id, to.generation);
    r = _oneLink(stmt, out);
    if (member && r != STORE_ERROR) storePgMemberRead(store->pg, from, to, r == STORE_OK ? out : nullptr);
    // Both hits and misses are cached; a miss is stored as a Link with type 0.
    if (r != STORE_ERROR && _cacheUsable(store)) store->cache->finds[key] = r == STORE_OK ? *out : Link{};
    return r;
}

StoreResult storeLinksOfThing(Store *store, ThingRef thing, std::vector<Link> *out) {
    StoreQuery stmt = _queryStart(store, STORE_STMT_LINKS_OF_THING);
    _bindRef(stmt, 1, thing.id, thing.generation);
    return _collectLinks(stmt, out);
}

StoreResult storeLinksOfWorld(Store *store, ThingRef world, std::vector<Link> *out) {
    StoreQuery stmt = _queryStart(store, STORE_STMT_LINKS_OF_WORLD);
    _bindRef(stmt, 1, world.id, world.generation);
    return _collectLinks(stmt, out);
}

StoreResult storeLinksToOfType(Store *store, ThingRef to, LinkType type, std::vector<Link> *out) {
    StoreQuery stmt = _queryStart(store, STORE_STMT_LINKS_TO_OF_TYPE);
    _bindRef(stmt, 1, to.id, to.generation);
    _bindInt(stmt, 3, type);
    return _collectLinks(stmt, out);
}

// The name is bound as bytes and matched exactly. NOT_FOUND when no account has that name.
StoreResult storeAccountFind(Store *store, const u8 *name, u32 nameLength, ThingRef *account,
                             std::string *passwordHash) {
    StoreQuery stmt = _queryStart(store, STORE_STMT_ACCOUNT_FIND);
    _bindBytes(stmt, 1, name, nameLength);
    return readRows(stmt, true, [&](const StoreRow &row) {
        // Accounts are made in generation 1 and never replaced.
        *account = ThingRef{(u32)_columnInt(row, 0), 1};
        u32 n = 0;
        const u8 *hash = _columnBytes(row, 1, &n);
        passwordHash->assign(hash ? (const char *)hash : "", n);
    });
}

// The name is UNIQUE, so a second account with the same name fails the insert, and false is
// returned.
bool storeAccountPut(Store *store, ThingRef account, const u8 *name, u32 nameLength,
                     const char *passwordHash) {
    StoreQuery stmt = _queryStart(store, STORE_STMT_ACCOUNT_PUT);
    _bindInt(stmt, 1, account.id);
    _bindBytes(stmt, 2, name, nameLength);
    _bindString(stmt, 3, passwordHash);
    return _stepDone(stmt);
}

// Releases each thing's texts, then empties the vector.
void thingsReleaseTexts(StringChunkPool *pool, std::vector<Thing> *things) {
    for (Thing &t : *things)
        thingReleaseTexts(pool, &t);
    things->clear();
}

// Administration runs each statement once: prepared on the spot, not kept.
struct OneShot {
    StoreQuery stmt;
    bool ok = true;
    // On PostgreSQL nothing is prepared and ok stays true; the SQL text travels with the query.
    // sqlite3_finalize on a null statement does nothing, so the destructor also runs after a
    // failed prepare.
    OneShot(Store *store, const char *sql) : stmt{store, STORE_STMT_COUNT, sql, nullptr} {
        if (store->pg) return;
        ok = sqlite3_prepare_v2(store->db, sql, -1, &stmt.lite, nullptr) == SQLITE_OK;
        if (!ok) serverLogError("database error: %s", sqlite3_errmsg(store->db));
    }
    ~OneShot() { sqlite3_finalize(stmt.lite); }
};

// The disabled column comes from the 3 to 4 migration. *disabled stays false when no account has
// that id.
StoreResult storeAccountDisabled(Store *store, ThingRef account, bool *disabled) {
    OneShot q(store, "SELECT disabled FROM accounts WHERE thing_id = ?1");
    if (!q.ok) return STORE_ERROR;
    _bindInt(q.stmt, 1, account.id);
    *disabled = false;
    return readRows(q.stmt, true, [&](const StoreRow &row) { *disabled = _columnInt(row, 0) != 0; });
}

bool storeDataVersion(Store *store, u64 *version) {
    // PostgreSQL's is counted by a trigger on the accounts table.
    OneShot q(store, store->pg ? "SELECT value FROM meta WHERE key = 'data_version'" : "PRAGMA data_version");
    return q.ok && readRows(q.stmt, true, [&](const StoreRow &row) { *version = (u64)_columnInt(row, 0); }) ==
                       STORE_OK;
}

// For each account, also counts the worlds it owns. Accounts are ordered by name.
StoreResult storeAccountList(Store *store, std::vector<StoreAccountInfo> *out) {
    OneShot q(store, "SELECT a.thing_id, a.name, a.disabled, (SELECT COUNT(*) FROM things w WHERE w.type = ?1"
                     " AND w.owner_id = a.thing_id) FROM accounts a ORDER BY a.name");
    if (!q.ok) return STORE_ERROR;
    _bindInt(q.stmt, 1, THING_TYPE_WORLD);
    StoreResult r = readRows(q.stmt, false, [&](const StoreRow &row) {
        u32 n = 0;
        const u8 *name = _columnBytes(row, 1, &n);
        out->push_back(StoreAccountInfo{ThingRef{(u32)_columnInt(row, 0), 1},
                                        std::string(name ? (const char *)name : "", n),
                                        _columnInt(row, 2) != 0, (u32)_columnInt(row, 3)});
    });
    return r == STORE_ERROR ? STORE_ERROR : STORE_OK;
}

// Runs a write of one account; false when it failed or there is no such account.
static bool _accountWrite(Store *store, const char *sql, ThingRef account, auto bind) {
    OneShot q(store, sql);
    if (!q.ok) return false;
    _bindInt(q.stmt, 1, account.id);
    bind(q.stmt);
    if (store->pg) {
        u64 changes = 0;
        return storePgRunCounted(store->pg, sql, &changes) && changes == 1;
    }
    return _stepDone(q.stmt) && sqlite3_changes(store->db) == 1;
}

bool storeAccountSetPassword(Store *store, ThingRef account, const char *passwordHash) {
    return _accountWrite(store, "UPDATE accounts SET password_hash = ?2 WHERE thing_id = ?1", account,
                         [&](StoreQuery &stmt) { _bindString(stmt, 2, passwordHash); });
}

bool storeAccountSetDisabled(Store *store, ThingRef account, bool disabled) {
    return _accountWrite(store, "UPDATE accounts SET disabled = ?2 WHERE thing_id = ?1", account,
                         [&](StoreQuery &stmt) { _bindInt(stmt, 2, disabled ? 1 : 0); });
}

// Both statements are prepared before anything runs, so a failed prepare deletes nothing. Links go
// first, because their query finds the world's things through rows the second delete removes. The
// id match also deletes the world's own row, and the owned_counts trigger decrements a count for
// each deleted thing.
bool storeWorldDelete(Store *store, ThingRef world) {
    OneShot links(store, "DELETE FROM links WHERE from_id IN (SELECT id FROM things WHERE world_id = ?1 AND"
                         " world_generation = ?2) OR to_id IN (SELECT id FROM things WHERE world_id = ?1 AND"
                         " world_generation = ?2) OR (to_id = ?1 AND to_generation = ?2)");
    OneShot things(store, "DELETE FROM things WHERE (world_id = ?1 AND world_generation = ?2) OR"
                          " (id = ?1 AND generation = ?2)");
    if (!links.ok || !things.ok) return false;
    _cacheForget(store);
    // Servers that keep the world's records forget them.
    if (store->pg && !storePgWorldDeleted(store->pg, world.id)) return false;
    // Bound one after the other: PostgreSQL's parameters are those of the next statement run.
    _bindRef(links.stmt, 1, world.id, world.generation);
    if (!_stepDone(links.stmt)) return false;
    _bindRef(things.stmt, 1, world.id, world.generation);
    return _stepDone(things.stmt);
}

// The server's storage: one SQLite database file holding things, links and account secrets.
// Every accepted command runs inside one transaction that is committed before any answer. The
// network layer may wrap many commands in one outer transaction (one disk flush for all); a
// command's own transaction is then a savepoint, so a refused command undoes only itself.
#pragma once

#include "world/things.h"

#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
struct StorePg;
struct StoreCache;

// Schema version kept in PRAGMA user_version; opening an older file migrates it forward.
constexpr u32 STORE_SCHEMA_VERSION = 7;

enum StoreStatement : u32 {
    STORE_STMT_BEGIN,
    STORE_STMT_COMMIT,
    STORE_STMT_ROLLBACK,
    STORE_STMT_SAVEPOINT,
    STORE_STMT_RELEASE,
    STORE_STMT_ROLLBACK_TO,
    STORE_STMT_META_GET,
    STORE_STMT_META_SET,
    STORE_STMT_THING_PUT,
    STORE_STMT_THING_GET,
    STORE_STMT_THING_DELETE,
    STORE_STMT_THINGS_OF_WORLD,
    STORE_STMT_THINGS_OF_TYPE,
    STORE_STMT_THING_REFS_OF_WORLD,
    STORE_STMT_THING_REFS_OF_TYPE,
    STORE_STMT_THINGS_UNDER,
    STORE_STMT_CALENDAR,
    STORE_STMT_THINGS_OWNED,
    STORE_STMT_OWNED_IN_WORLD,
    STORE_STMT_THINGS_IN_WORLD,
    STORE_STMT_CHILD_FIND,
    STORE_STMT_PLACE_FIND,
    STORE_STMT_LINK_PUT,
    STORE_STMT_LINK_GET,
    STORE_STMT_LINK_DELETE,
    STORE_STMT_LINK_FIND,
    STORE_STMT_LINKS_OF_THING,
    STORE_STMT_LINKS_OF_WORLD,
    STORE_STMT_LINKS_TO_OF_TYPE,
    STORE_STMT_ACCOUNT_FIND,
    STORE_STMT_ACCOUNT_PUT,
    STORE_STMT_COUNT
};

// A kept thing's texts (name, description, notes), in storage of their own rather than a pool's:
// both stores keep things between reads this way.
struct StoreKeptTexts {
    std::string text[3];
};
// Copies the texts in; the bytes now kept.
u64 storeKeepTexts(StoreKeptTexts *k, StringChunkList name, StringChunkList description,
                   StringChunkList notes);
// The bytes kept, as storeKeepTexts said.
u64 storeKeptBytes(const StoreKeptTexts *k);
// Gives `out` the kept texts, allocated from `pool`.
void storeKeptTextsGet(const StoreKeptTexts *k, StringChunkPool *pool, Thing *out);

// An UPDATE of some of a thing's columns (bit c: column c), kept once prepared.
struct StoreUpdate {
    u32 columns;
    sqlite3_stmt *stmt;
};

struct Store {
    sqlite3 *db;
    sqlite3_stmt *stmts[STORE_STMT_COUNT];
    u32 depth; // transactions open: the outermost a real one, the rest savepoints
    // The level opened by storeBeginOne without a savepoint (0: none), and whether a write in it has
    // been kept: its one statement undoes itself when it fails, but nothing undoes it once done.
    u32 bareDepth;
    bool bareWritten;
    std::vector<u8> texts[3]; // a thing's texts made contiguous for binding, kept for the next
    std::vector<StoreUpdate> updates;
    // A shared lock on the database file (flock) for as long as it is open: a restore takes it
    // exclusively, so it cannot pull the file from under a running server or administration.
    int lockFd;
    StorePg *pg;       // a PostgreSQL database (store_pg.cpp) in place of the file; null for SQLite
    StoreCache *cache; // records read and written by this server (store.cpp); null but for its own file
};

// Results of reads: a failed read is not the same as a missing record.
enum StoreResult : u32 {
    STORE_OK,
    STORE_NOT_FOUND,
    STORE_ERROR,
};

// Opens (creating if needed) and migrates the database; logs the reason and returns false when
// the file cannot be used (unreadable, not a database, written by a newer server). A location that
// starts postgresql:// or postgres:// is a PostgreSQL database (libpq's connection URI) instead.
bool storeOpen(Store *store, const char *path);
// Only an existing database, for reading (backups, exports, listings), not migrated.
bool storeOpenReadOnly(Store *store, const char *path);
void storeClose(Store *store);
u32 storeSchemaVersion(Store *store);

// Nest: inside an open transaction they open, release or undo a savepoint.
bool storeBegin(Store *store);
// A command of the turn begins: what the last one could not do is forgotten (PostgreSQL: a world
// another server held; nothing for SQLite).
void storeCommandStart(Store *store);
bool storeCommit(Store *store);
void storeRollback(Store *store);
// For a command that writes one statement, as its last step: inside an open transaction (SQLite)
// it opens no savepoint, since SQLite undoes a failed statement on its own. Should a second write
// come, or the level be undone after its write, the whole outer transaction is undone instead, so
// that a failed command still leaves nothing behind.
bool storeBeginOne(Store *store);

// A transaction that rolls back unless committed: every way out of a command but success undoes
// its writes.
struct StoreTransaction {
    Store *store;
    bool open;
    explicit StoreTransaction(Store *s, bool oneWrite = false)
        : store(s), open(oneWrite ? storeBeginOne(s) : storeBegin(s)) {}
    ~StoreTransaction() {
        if (open) storeRollback(store);
    }
    // False when the transaction never began or the commit failed (rolled back then).
    bool commit() {
        if (!open) return false;
        open = false;
        return storeCommit(store);
    }
    StoreTransaction(const StoreTransaction &) = delete;
    StoreTransaction &operator=(const StoreTransaction &) = delete;
};

// Identifiers are handed out once and never again. Those whose home slot in a client's table
// would be 0 are skipped so that every client can find every record.
bool storeNextThingId(Store *store, u32 *id);
bool storeNextLinkId(Store *store, u32 *id);

// Inserts or replaces by id. An Account's description is never stored.
bool storeThingPut(Store *store, const Thing *thing);
// Writes only the columns in which `next` differs from `stored`, the row as read in this
// transaction: a rename leaves the indexes and the owned counts alone. False when it failed or the
// row is not stored.
bool storeThingUpdate(Store *store, const Thing *stored, const Thing *next);
// Fills *out (its texts from `pool`) when a thing with exactly this reference exists.
StoreResult storeThingGet(Store *store, ThingRef ref, StringChunkPool *pool, Thing *out);
bool storeThingDelete(Store *store, ThingRef ref);
// Things whose `world` is the given world (the World thing itself included), in id order.
StoreResult storeThingsOfWorld(Store *store, ThingRef world, StringChunkPool *pool, std::vector<Thing> *out);
StoreResult storeThingsOfType(Store *store, ThingType type, StringChunkPool *pool, std::vector<Thing> *out);
// The same as references only, a page at a time: at most `limit` of those whose id is above
// `after`, for answers sent a few records at a time.
StoreResult storeThingRefsOfWorld(Store *store, ThingRef world, u32 after, u32 limit,
                                  std::vector<ThingRef> *out);
StoreResult storeThingRefsOfType(Store *store, ThingType type, u32 after, u32 limit,
                                 std::vector<ThingRef> *out);
// Things of one kind whose parent is the given thing, in id order.
StoreResult storeThingsUnder(Store *store, ThingRef parent, ThingType type, StringChunkPool *pool,
                             std::vector<Thing> *out);
// The latest time among the world's ended (replaying or complete) sessions, their start and end,
// and their events; 0 when there is none.
bool storeLatestSessionTime(Store *store, ThingRef world, u64 *latest);
// How many things the account owns: in one world (a null world: in any), of one type (null: any).
// Of any type in one world, a kept count: one lookup however much the world holds.
bool storeCountOwned(Store *store, ThingRef owner, ThingRef world, ThingType type, u32 *count);
// How many things a world holds (its World record among them), a kept count.
bool storeCountInWorld(Store *store, ThingRef world, u32 *count);
// Whether any thing names this one as its parent.
bool storeThingHasChildren(Store *store, ThingRef ref, bool *has);
// Whether any thing (a session event) names this one as its `place`.
bool storeThingIsAPlace(Store *store, ThingRef ref, bool *is);

bool storeLinkPut(Store *store, const Link *link);
StoreResult storeLinkGet(Store *store, LinkRef ref, Link *out);
bool storeLinkDelete(Store *store, LinkRef ref);
// The first link of this type between exactly these two things.
StoreResult storeLinkFind(Store *store, LinkType type, ThingRef from, ThingRef to, Link *out);
// Links that start or end at the thing.
StoreResult storeLinksOfThing(Store *store, ThingRef thing, std::vector<Link> *out);
// Links that start or end at the world or at any thing of the world.
StoreResult storeLinksOfWorld(Store *store, ThingRef world, std::vector<Link> *out);
StoreResult storeLinksToOfType(Store *store, ThingRef to, LinkType type, std::vector<Link> *out);

// Accounts by login name (compared byte for byte). The hash never leaves this layer but to
// the password check.
StoreResult storeAccountFind(Store *store, const u8 *name, u32 nameLength, ThingRef *account,
                             std::string *passwordHash);
bool storeAccountPut(Store *store, ThingRef account, const u8 *name, u32 nameLength,
                     const char *passwordHash);

// Whether the account has been disabled by the host: it cannot log in.
StoreResult storeAccountDisabled(Store *store, ThingRef account, bool *disabled);
// Changes when another connection (an administration command) commits to the database.
bool storeDataVersion(Store *store, u64 *version);

// Administration, each in the caller's transaction.
struct StoreAccountInfo {
    ThingRef ref;
    std::string name;
    bool disabled;
    u32 worldsOwned;
};
StoreResult storeAccountList(Store *store, std::vector<StoreAccountInfo> *out);
bool storeAccountSetPassword(Store *store, ThingRef account, const char *passwordHash);
bool storeAccountSetDisabled(Store *store, ThingRef account, bool disabled);
// Removes every thing of the world (the World itself too) and every link from or to one of them.
bool storeWorldDelete(Store *store, ThingRef world);

// Gives the texts of every record back to the pool.
void thingsReleaseTexts(StringChunkPool *pool, std::vector<Thing> *things);

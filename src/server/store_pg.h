// PostgreSQL under the store's interface: store.cpp's statements and rows, run through libpq in
// pipeline mode. Writes are queued and go out with the next read or commit, so a turn's writes,
// savepoints and releases cost no round trip of their own; a read costs one.
#pragma once

#include "server/store.h"

typedef struct pg_result PGresult;

// Statements of the PostgreSQL side's own kept prepared, numbered after the store's.
enum StorePgStatement : u32 {
    STORE_PG_STMT_LOCK = STORE_STMT_COUNT + 1,
    STORE_PG_STMT_TRY_LOCK,
    STORE_PG_STMT_LOCK_ROW,
    STORE_PG_STMT_ANNOUNCE,
    STORE_PG_STMT_END
};

// A row being read, from either database.
struct StoreRow {
    sqlite3_stmt *lite;
    const PGresult *pg;
    int index;
};

// Whether the location names a PostgreSQL database rather than a file.
bool storePgIsLocation(const char *location);
bool storePgOpen(Store *store, const char *url, bool readOnly);
void storePgClose(StorePg *pg);
u32 storePgSchemaVersion(StorePg *pg);

// Parameters of the next statement, numbered from 1 as in the SQL.
void storePgBindInt(StorePg *pg, int column, i64 value);
void storePgBindFloat(StorePg *pg, int column, f64 value);
void storePgBindBytes(StorePg *pg, int column, const void *bytes, u32 length, bool text);

// `which` names a statement kept prepared (its SQL given each time, used the first); STORE_STMT_COUNT
// runs `sql` once. A write is queued: its failure shows at the next read or commit, and fails the
// transaction then.
bool storePgWrite(StorePg *pg, u32 which, const char *sql);
// The rows, valid until the next statement; null when the read failed (logged).
const PGresult *storePgRead(StorePg *pg, u32 which, const char *sql);
// A read that goes with the next read or commit, its rows left for storePgRows after it.
bool storePgQueueRead(StorePg *pg, u32 which, const char *sql);
const PGresult *storePgRows(StorePg *pg);
// Runs at once; how many rows it changed.
bool storePgRunCounted(StorePg *pg, const char *sql, u64 *changes);
int storePgRowCount(const PGresult *result);
i64 storePgInt(const PGresult *result, int row, int column);
f64 storePgFloat(const PGresult *result, int row, int column);
bool storePgIsNull(const PGresult *result, int row, int column);
const u8 *storePgBytes(const PGresult *result, int row, int column, u32 *length);

// `depth`: transactions open before the call, as in Store.
bool storePgBegin(StorePg *pg, u32 depth);
bool storePgCommit(StorePg *pg, u32 depth);
void storePgRollback(StorePg *pg, u32 depth);

// Identifiers come from a sequence a block at a time, so servers sharing the database never hand
// out the same one and a new record rarely waits for a round trip.
bool storePgNextId(StorePg *pg, bool link, u64 homeSlots, u32 *id);

// Records of worlds kept between turns, so that a command rarely waits on a read. A world's kept
// records are used only in a transaction that holds the world's lock (its row of world_changes)
// and found there the change number this server has applied: no other server has changed the
// world since. Its own writes keep them current; other servers' changes, read from the change log,
// forget them by reference (storePgForget*); a number that differs forgets the whole world. An
// undone savepoint or transaction forgets everything. Off until enabled (a server that hears of
// the others' changes). While those changes are delivered, kept records are used without a lock
// (they are as new as the number applied) and nothing is kept.
void storePgCacheEnable(StorePg *pg, bool on);
void storePgDelivering(StorePg *pg, bool delivering);
// The world's lock for the open transaction: queued, its number checked when it comes back. False
// when another server holds it and this transaction holds a later world's: the command then may
// not write (storePgBegin refuses until storePgCommandStart).
bool storePgLockWorld(StorePg *pg, u32 world);
void storePgCommandStart(StorePg *pg);
// Locks are numbered as taken: whether the world's lock held now was taken at or after `mark` (a
// storePgLockMark from before the command's reads), when those reads may predate its number.
u64 storePgLockMark(const StorePg *pg);
bool storePgLockedSince(const StorePg *pg, u32 world, u64 mark);
// The world's change number this server has applied (delivered, or committed itself).
u64 storePgApplied(StorePg *pg, u32 world);
void storePgSetApplied(StorePg *pg, u32 world, u64 seq);
void storePgForgetThing(StorePg *pg, u32 id);
void storePgForgetWorld(StorePg *pg, u32 world);
// store.cpp's side: a kept record (true, the outcome in *result) or none; what was read or written.
bool storePgCachedThing(StorePg *pg, ThingRef ref, StringChunkPool *pool, Thing *out, StoreResult *result);
void storePgThingRead(StorePg *pg, const Thing *thing);
void storePgThingWritten(StorePg *pg, const Thing *thing);
void storePgThingDeleted(StorePg *pg, ThingRef ref);
// An account's "Account in World" link to a world: found (*out), or known to be missing.
bool storePgCachedMember(StorePg *pg, ThingRef account, ThingRef world, Link *out, StoreResult *result);
void storePgMemberRead(StorePg *pg, ThingRef account, ThingRef world, const Link *found);
void storePgLinkWritten(StorePg *pg, const Link *link);
void storePgLinkDeleted(StorePg *pg, LinkRef ref);
// A world deleted by the host: its number moves on, so that every server forgets what it kept.
bool storePgWorldDeleted(StorePg *pg, u32 world);

// The location with any password replaced, for log lines.
std::string storeLocationForLog(const std::string &location);

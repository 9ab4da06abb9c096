// PostgreSQL under the store's interface: store.cpp's statements and rows, run through libpq in
// pipeline mode. Writes are queued and go out with the next read or commit, so a turn's writes,
// savepoints and releases cost no round trip of their own; a read costs one.
#pragma once

#include "server/store.h"

typedef struct pg_result PGresult;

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
bool storePgQueueRead(StorePg *pg, const char *sql);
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

// The location with any password replaced, for log lines.
std::string storeLocationForLog(const std::string &location);

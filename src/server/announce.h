// Several servers on one PostgreSQL database. Each turn's changes are logged per world under a
// sequence number bumped in the committing transaction, and announced (NOTIFY: world and number);
// every server listens on a connection of its own, reads the rows past the last number it saw and
// delivers them to its own subscribers through the same sends as its own commits. Nothing of this
// exists for SQLite, which one server alone opens.
#pragma once

#include "server/server.h"

// What a logged change stands for; its record is read when the change is delivered.
enum AnnounceKind : u32 {
    ANNOUNCE_THING,      // upserted: to the world's subscribers (a World: to everyone logged in)
    ANNOUNCE_DROP_THING, // deleted: to the world's subscribers
    ANNOUNCE_LINK,
    ANNOUNCE_DROP_LINK,
};

// A change the turn's transaction holds, told to the other servers when it commits: called by the
// handlers beside their own sends. `also`: an account whose connections hear of it too.
void serverAnnounce(Server *server, AnnounceKind kind, ThingRef world, u32 id, u32 generation,
                    ThingRef also = {});

// A command is about to write the world: its number is locked first, so that the turns of two
// servers on one world take their locks in one order, never each waiting for the other, and the
// world's counted quotas are read by one at a time. (Create World takes its account's: numbers are
// kept by identifier, and identifiers are never shared.)
void serverAnnounceLock(Server *server, ThingRef world);
// For a command that reads before it knows its world: a mark taken before those reads, then the
// lock, true when it was taken after the mark (another server's change may have come between the
// reads and the lock: they are read again).
u64 serverAnnounceMark(Server *server);
bool serverAnnounceLockAfter(Server *server, ThingRef world, u64 mark);

// Listens when the store is PostgreSQL; false (logged) when it cannot. No-op for SQLite.
bool announceOpen(Server *server, const char *location);
void announceClose(Server *server);
// The listening connection's socket, or -1 (SQLite, or lost until announceSweep connects again).
int announceSocket(Server *server);
// Whether connections were told to start again (their world's changes missed) since last asked.
bool announceTakeResubscribed(Server *server);
// Around the turn's commit: the turn's changes logged and announced in its transaction; after it,
// the changes of other servers that came between the last seen and the turn's own delivered
// first, ahead of anything the turn holds back.
void announceBeforeCommit(Server *server);
void announceAfterCommit(Server *server, bool committed);
// What came in on the socket: other servers' changes delivered. False when the connection broke.
bool announceReceive(Server *server);
// Connects again when the listening connection broke (true then: a new socket to watch), catching
// up with every world; prunes the change log now and then.
bool announceSweep(Server *server);

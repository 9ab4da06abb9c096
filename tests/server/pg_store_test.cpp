// What only the PostgreSQL store does: statements queued in a pipeline whose failures show later,
// identifiers shared by servers on one database, schemas and locations. Run by the pg. tests
// (the scratch cluster); skipped without it.
#include "harness.h"
#include "server/store.h"
#include "server/store_pg.h"

#include <libpq-fe.h>

#include <functional>
#include <set>

namespace {

class PgStoreTest : public ::testing::Test {
  protected:
    TempDir dir;
    TestDatabase database{dir};
    Store store = {};
    StringChunkPool pool;
    void SetUp() override {
        if (!harnessPostgres()) GTEST_SKIP() << "needs the scratch PostgreSQL cluster (HW_PG_SOCKET)";
        stringChunkPoolInit(&pool);
        ASSERT_TRUE(storeOpen(&store, database.location.c_str()));
    }
    void TearDown() override { storeClose(&store); }
    // Runs SQL on the database behind the store's back.
    void rawSql(const char *sql) {
        PGconn *conn = PQconnectdb(database.location.c_str());
        PGresult *r = PQexec(conn, sql);
        EXPECT_TRUE(PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK)
            << PQerrorMessage(conn);
        PQclear(r);
        PQfinish(conn);
    }
    bool putThing(u32 id) {
        Thing t = {};
        t.ref = ThingRef{id, 1};
        t.type = THING_TYPE_POINT_OF_INTEREST;
        return storeThingPut(&store, &t);
    }
    bool exists(u32 id) {
        Thing t = {};
        StoreResult r = storeThingGet(&store, ThingRef{id, 1}, &pool, &t);
        thingReleaseTexts(&pool, &t);
        return r == STORE_OK;
    }
    bool putAccount(u32 id, const char *name) {
        return storeAccountPut(&store, ThingRef{id, 1}, (const u8 *)name, (u32)strlen(name),
                               "$argon2id$stub");
    }
};

} // namespace

// A queued write that fails is seen only at the next read or commit. Where that is still inside
// the failed command's savepoint, undoing the savepoint keeps the rest of the turn; where the
// savepoint was already released, the whole turn must fail rather than commit half of it.
TEST_F(PgStoreTest, AWriteThatFailsLaterUndoesExactlyWhatItMust) {
    ASSERT_TRUE(putAccount(1, "taken"));
    struct Case {
        const char *name;
        bool readBeforeRelease; // the failure shows inside the command's own savepoint
        bool readInNext;        // it shows in the next command, after its savepoint was released
        bool inner;             // it was made in a transaction inside the command's, released since
        bool committed;
    } cases[] = {
        {"seen inside its savepoint", true, false, false, true},
        {"seen by its command after an inner transaction", true, false, true, true},
        {"seen by the next command", false, true, false, false},
        {"seen only at the commit", false, false, false, false},
    };
    u32 id = 100;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        u32 before = ++id, failing = ++id, after = ++id;
        ASSERT_TRUE(storeBegin(&store));
        {
            StoreTransaction tx(&store);
            ASSERT_TRUE(putThing(before));
            ASSERT_TRUE(tx.commit());
        }
        {
            StoreTransaction tx(&store);
            ASSERT_TRUE(putThing(failing));
            if (c.inner) {
                StoreTransaction inner(&store);
                putAccount(failing, "taken");
                inner.commit();
            } else {
                putAccount(failing, "taken"); // queued: fails on the server
            }
            if (c.readBeforeRelease) {
                EXPECT_FALSE(exists(before)); // the read meets the failure
            } else {
                tx.commit();
            }
        }
        {
            StoreTransaction tx(&store);
            if (tx.open) {
                if (c.readInNext) exists(before);
                putThing(after);
                tx.commit();
            }
        }
        EXPECT_EQ(storeCommit(&store), c.committed);
        EXPECT_EQ(store.depth, 0u);
        EXPECT_EQ(exists(before), c.committed);
        EXPECT_FALSE(exists(failing));
        EXPECT_EQ(exists(after), c.committed);
    }
    // And the store goes on.
    ASSERT_TRUE(storeBegin(&store));
    ASSERT_TRUE(putThing(999));
    ASSERT_TRUE(storeCommit(&store));
    EXPECT_TRUE(exists(999));
}

// A connection that breaks (the database restarted, its backend ended) fails the transaction it
// broke in; the next one connects again, and nothing of the failed one was kept.
TEST_F(PgStoreTest, ABrokenConnectionFailsOneTransactionAndTheNextConnectsAgain) {
    ASSERT_TRUE(storeBegin(&store));
    ASSERT_TRUE(putThing(1));
    ASSERT_TRUE(storeCommit(&store));
    rawSql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database()"
           " AND pid <> pg_backend_pid()");
    if (storeBegin(&store)) {
        putThing(2);
        EXPECT_FALSE(exists(1));
        EXPECT_FALSE(storeCommit(&store));
    }
    EXPECT_EQ(store.depth, 0u);
    ASSERT_TRUE(storeBegin(&store));
    ASSERT_TRUE(putThing(3));
    ASSERT_TRUE(storeCommit(&store));
    EXPECT_TRUE(exists(1));
    EXPECT_FALSE(exists(2));
    EXPECT_TRUE(exists(3));
}

// Servers on one database draw identifiers from it: never the same one twice, never one that a
// client would keep in slot 0, across the blocks each takes.
TEST_F(PgStoreTest, ServersSharingADatabaseNeverShareAnIdentifier) {
    // The first block of each store holds a multiple of the home slots.
    rawSql(("SELECT setval('thing_ids', " + std::to_string(THING_HOME_SLOTS - 10) +
            "); SELECT setval('link_ids', " + std::to_string(LINK_HOME_SLOTS - 100) + ")")
               .c_str());
    Store other = {};
    ASSERT_TRUE(storeOpen(&other, database.location.c_str()));
    std::set<u32> things, links;
    for (u32 i = 0; i < 300; i++) {
        Store *s = i % 3 ? &store : &other;
        u32 id = 0;
        ASSERT_TRUE(storeNextThingId(s, &id));
        EXPECT_TRUE(things.insert(id).second) << id;
        EXPECT_NE(id % THING_HOME_SLOTS, 0u) << id;
        ASSERT_TRUE(storeNextLinkId(s, &id));
        EXPECT_TRUE(links.insert(id).second) << id;
        EXPECT_NE(id % LINK_HOME_SLOTS, 0u) << id;
    }
    EXPECT_GT(*things.rbegin(), THING_HOME_SLOTS);
    EXPECT_GT(*links.rbegin(), LINK_HOME_SLOTS);
    storeClose(&other);
}

// A database that a newer server has migrated is left alone, and the log says why; the start
// line never shows the password of the location.
TEST_F(PgStoreTest, NewerSchemaIsRefusedAndThePasswordNeverLogged) {
    storeClose(&store);
    rawSql("UPDATE schema_version SET version = 99");
    ServerProcess server;
    std::string location = database.location + "&password=Sesame-77";
    EXPECT_FALSE(server.start(location));
    EXPECT_NE(server.logText().find("schema version 99, newer than this server's"), std::string::npos)
        << server.logText();
    EXPECT_EQ(server.logText().find("Sesame-77"), std::string::npos) << server.logText();
    ASSERT_TRUE(storeOpenReadOnly(&store, database.location.c_str()) == false);
}

// The commands that copy the SQLite file refuse a PostgreSQL database and name its own tools.
TEST_F(PgStoreTest, FileCommandsNameThePostgreSqlTools) {
    for (const char *command : {"backup", "restore"}) {
        std::string out;
        EXPECT_EQ(runServerBinary({command, "--db", database.location, dir.file("copy.db")}, &out), 1);
        EXPECT_NE(out.find("pg_dump"), std::string::npos) << out;
    }
}

TEST(StoreLocation, PasswordsAreHiddenFromTheLog) {
    struct Case {
        const char *location, *logged;
    } cases[] = {
        {"postgresql://hw:Sesame@db.example/world", "postgresql://hw:***@db.example/world"},
        {"postgres://hw@db.example/world?password=Sesame&sslmode=require",
         "postgres://hw@db.example/world?password=***&sslmode=require"},
        {"postgresql:///world?host=/run/pg&password=Sesame", "postgresql:///world?host=/run/pg&password=***"},
        {"postgresql://db.example:5433/world", "postgresql://db.example:5433/world"},
        {"/var/lib/hexwarden/world.db", "/var/lib/hexwarden/world.db"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(storeLocationForLog(c.location), c.logged) << c.location;
}

// A turn undone while a write of it has failed unseen: the ROLLBACK must not share that write's
// stretch of the pipeline, which the failure skips, or the next turn runs inside the spoiled one.
TEST_F(PgStoreTest, AnUndoneTurnWithAnUnseenFailureLeavesNothingOpen) {
    ASSERT_TRUE(putAccount(1, "taken"));
    ASSERT_TRUE(storeBegin(&store));
    putAccount(2, "taken");
    storeRollback(&store);
    ASSERT_TRUE(storeBegin(&store));
    ASSERT_TRUE(putThing(500));
    EXPECT_TRUE(storeCommit(&store));
    EXPECT_TRUE(exists(500));
}

// Records kept between turns (storePgCacheEnable) are served again only while they are what is
// stored: a command whose savepoint is undone, a turn undone, and another server's change (the
// world's number moved on past what this one applied) each leave the next read with the database's
// own record, never the kept one.
TEST_F(PgStoreTest, KeptRecordsAreNeverOlderThanTheDatabase) {
    const u32 world = 10, place = 11, account = 12;
    auto thing = [&](u32 id, ThingType type, const char *name) {
        Thing t = {};
        t.ref = ThingRef{id, 1};
        t.type = type;
        t.world = ThingRef{world, 1};
        t.name = allocStringChunkList(&pool, String{(u32)strlen(name), (u32)strlen(name), (u8 *)name});
        bool ok = storeThingPut(&store, &t);
        thingReleaseTexts(&pool, &t);
        return ok;
    };
    auto name = [&](u32 id) {
        Thing t = {};
        std::string s = storeThingGet(&store, ThingRef{id, 1}, &pool, &t) == STORE_OK ? textOf(t.name) : "?";
        thingReleaseTexts(&pool, &t);
        return s;
    };
    auto member = [&] {
        Link l = {};
        return storeLinkFind(&store, LINK_TYPE_ACCOUNT_IN_WORLD, ThingRef{account, 1}, ThingRef{world, 1},
                             &l);
    };
    // Another server's commit: its change, and the world's number moved on.
    u64 seq = 0;
    auto elsewhere = [&](const char *sql) {
        rawSql(sql);
        rawSql("UPDATE world_changes SET seq = seq + 1 WHERE world_id = 10");
        seq++;
    };
    storePgCacheEnable(store.pg, true);
    ASSERT_TRUE(storeBegin(&store));
    ASSERT_TRUE(thing(world, THING_TYPE_WORLD, "world") &&
                thing(place, THING_TYPE_POINT_OF_INTEREST, "stored"));
    ASSERT_TRUE(storeCommit(&store));
    ASSERT_TRUE(putAccount(1, "taken"));
    // Read once: kept from now on.
    ASSERT_TRUE(storeBegin(&store));
    EXPECT_EQ(name(place), "stored");
    ASSERT_TRUE(storeCommit(&store));

    struct Case {
        const char *what;
        std::function<void()> turn; // kept the record, changed it somehow, and ended
        std::string name;
        StoreResult member;
    } cases[] = {
        {"a command undone",
         [&] {
             ASSERT_TRUE(storeBegin(&store));
             EXPECT_EQ(name(place), "stored");
             {
                 StoreTransaction command(&store);
                 ASSERT_TRUE(thing(place, THING_TYPE_POINT_OF_INTEREST, "undone"));
                 putAccount(2, "taken"); // fails on the server: the command's next read meets it
                 EXPECT_EQ(name(world), "?");
             }
             EXPECT_EQ(name(place), "stored");
             EXPECT_TRUE(storeCommit(&store));
         },
         "stored", STORE_NOT_FOUND},
        {"a turn undone",
         [&] {
             ASSERT_TRUE(storeBegin(&store));
             EXPECT_EQ(name(place), "stored");
             ASSERT_TRUE(thing(place, THING_TYPE_POINT_OF_INTEREST, "undone"));
             EXPECT_EQ(name(place), "undone");
             storeRollback(&store);
         },
         "stored", STORE_NOT_FOUND},
        {"renamed by another server",
         [&] {
             ASSERT_TRUE(storeBegin(&store));
             EXPECT_EQ(name(place), "stored");
             EXPECT_EQ(member(), STORE_NOT_FOUND);
             ASSERT_TRUE(storeCommit(&store));
             elsewhere("UPDATE things SET name = 'elsewhere' WHERE id = 11");
         },
         "elsewhere", STORE_NOT_FOUND},
        {"a member let in by another server",
         [&] {
             ASSERT_TRUE(storeBegin(&store));
             EXPECT_EQ(member(), STORE_NOT_FOUND);
             ASSERT_TRUE(storeCommit(&store));
             elsewhere("INSERT INTO links VALUES (20, 1, 1, 0, 12, 1, 10, 1)");
         },
         "elsewhere", STORE_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.turn();
        ASSERT_TRUE(storeBegin(&store));
        EXPECT_EQ(name(place), c.name);
        EXPECT_EQ(member(), c.member);
        EXPECT_TRUE(storeCommit(&store));
        // As the server does once it has read the change from the log.
        storePgSetApplied(store.pg, world, seq);
    }
}

// The storage layer on its own: schema versions, records kept exactly, identifiers.
#include "harness.h"
#include "server/store.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sqlite3.h>

namespace {

StringChunkList textIn(StringChunkPool *pool, const std::string &s) {
    return allocStringChunkList(pool, String{(u32)s.size(), (u32)s.size(), (u8 *)s.data()});
}

class StoreTest : public ::testing::Test {
  protected:
    TempDir dir;
    TestDatabase database{dir};
    Store store = {};
    StringChunkPool pool;
    std::string path() const { return database.location; }
    void SetUp() override { stringChunkPoolInit(&pool); }
    void TearDown() override { storeClose(&store); }
    StringChunkList text(const std::string &s) { return textIn(&pool, s); }
    // Runs SQL on the file behind the store's back.
    void rawSql(const char *sql) {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
};

// Two records are the same when they serialize to the same bytes.
std::vector<u8> bytesOf(const Thing *t) {
    return upsertBytes(t);
}

} // namespace

TEST_F(StoreTest, NewFileGetsTheCurrentSchemaInWalMode) {
    ASSERT_TRUE(storeOpen(&store, path().c_str()));
    EXPECT_EQ(storeSchemaVersion(&store), STORE_SCHEMA_VERSION);
    sqlite3_stmt *stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(store.db, "PRAGMA journal_mode", -1, &stmt, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_STREQ((const char *)sqlite3_column_text(stmt, 0), "wal");
    sqlite3_finalize(stmt);
    // Opening again migrates nothing and keeps the data.
    ASSERT_TRUE(storeBegin(&store));
    u32 id = 0;
    ASSERT_TRUE(storeNextThingId(&store, &id));
    ASSERT_TRUE(storeCommit(&store));
    storeClose(&store);
    ASSERT_TRUE(storeOpen(&store, path().c_str()));
    u32 next = 0;
    ASSERT_TRUE(storeBegin(&store));
    ASSERT_TRUE(storeNextThingId(&store, &next));
    storeRollback(&store);
    EXPECT_EQ(next, id + 1);
}

TEST_F(StoreTest, UnusableFilesAreRefused) {
    ASSERT_TRUE(storeOpen(&store, path().c_str()));
    storeClose(&store);
    rawSql("PRAGMA user_version = 99;");
    EXPECT_FALSE(storeOpen(&store, path().c_str())); // written by a newer server

    std::string junk = dir.file("junk.db");
    FILE *f = fopen(junk.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    for (int i = 0; i < 4096; i++)
        fputc((i * 7919) & 0xFF, f);
    fclose(f);
    EXPECT_FALSE(storeOpen(&store, junk.c_str()));
    EXPECT_FALSE(storeOpen(&store, dir.file("no/such/folder/x.db").c_str()));
}

TEST_F(StoreTest, ThingsComeBackExactly) {
    ASSERT_TRUE(storeOpen(&store, path().c_str()));
    Thing hex = {};
    hex.type = THING_TYPE_HEX;
    hex.ref = ThingRef{77, 1};
    hex.state = 18;
    hex.roadShape = 15;
    hex.riverShape = 7;
    hex.quantity = 4000000000u;
    hex.opaque = 0xBEEF;
    hex.parent = ThingRef{0xFFFFFFFFu, 0xFFFFFFFEu};
    hex.world = ThingRef{5, 1};
    hex.owner = ThingRef{6, 1};
    hex.place = ThingRef{7, 3};
    hex.extraA = 0xFFFFFFFFFFFFFFFFull;
    hex.extraB = 0x8000000000000000ull;
    hex.startedAt = 1765770000123456ull;
    hex.time = 1;
    hex.hexCoord = Xyz{-2147483647, 2147483647, 0};
    hex.worldPos = Vec2{-1.0e-30f, 3.4e38f};
    hex.name = text("Ünïcode name");
    hex.description = text(std::string(200, 'd')); // several chunks
    hex.notes = text("notes");
    Thing world = {};
    world.type = THING_TYPE_WORLD;
    world.ref = ThingRef{5, 1};
    world.scales = WorldScales{1759.75f, 6, 7, 255};
    world.world = world.ref;
    Thing account = {};
    account.type = THING_TYPE_ACCOUNT;
    account.ref = ThingRef{6, 1};
    account.name = text("someone");
    account.description = text("a password that must not be kept");
    for (Thing *t : {&hex, &world, &account})
        ASSERT_TRUE(storeThingPut(&store, t));

    for (Thing *t : {&hex, &world}) {
        Thing back = {};
        ASSERT_EQ(storeThingGet(&store, t->ref, &pool, &back), STORE_OK);
        EXPECT_EQ(bytesOf(&back), bytesOf(t)) << THING_TYPE_STRINGS[t->type];
        EXPECT_EQ(textOf(back.description), textOf(t->description));
        thingReleaseTexts(&pool, &back);
    }
    Thing back = {};
    ASSERT_EQ(storeThingGet(&store, account.ref, &pool, &back), STORE_OK);
    EXPECT_EQ(back.description.length, 0u);
    EXPECT_EQ(textOf(back.name), "someone");

    // A reference with the wrong generation finds nothing.
    EXPECT_EQ(storeThingGet(&store, ThingRef{77, 2}, &pool, &back), STORE_NOT_FOUND);
    std::vector<Thing> inWorld;
    ASSERT_EQ(storeThingsOfWorld(&store, world.ref, &pool, &inWorld), STORE_OK);
    ASSERT_EQ(inWorld.size(), 2u); // the world itself and the hex
    EXPECT_TRUE(thingRefsEq(inWorld[0].ref, world.ref));
    thingsReleaseTexts(&pool, &inWorld);

    // Putting again changes every column in place, the indexed ones too.
    Thing moved = hex;
    moved.ref.generation = 2;
    moved.state = 3;
    moved.world = ThingRef{9, 1};
    moved.parent = ThingRef{9, 1};
    moved.worldPos = Vec2{1.5f, -2.5f};
    moved.name = text("moved");
    moved.description = StringChunkList{};
    ASSERT_TRUE(storeThingPut(&store, &moved));
    ASSERT_EQ(storeThingGet(&store, moved.ref, &pool, &back), STORE_OK);
    EXPECT_EQ(bytesOf(&back), bytesOf(&moved));
    thingReleaseTexts(&pool, &back);
    ASSERT_EQ(storeThingsOfWorld(&store, world.ref, &pool, &inWorld), STORE_OK);
    EXPECT_EQ(inWorld.size(), 1u);
    thingsReleaseTexts(&pool, &inWorld);
}

TEST_F(StoreTest, IdentifiersSkipHomeSlotZeroAndNeverRepeat) {
    ASSERT_TRUE(storeOpen(&store, path().c_str()));
    storeClose(&store);
    const u32 home = THING_HOME_SLOTS;
    rawSql(("UPDATE meta SET value = " + std::to_string(home - 1) +
            " WHERE key = 'next_thing_id';"
            "UPDATE meta SET value = 65535 WHERE key = 'next_link_id';")
               .c_str());
    ASSERT_TRUE(storeOpen(&store, path().c_str()));
    ASSERT_TRUE(storeBegin(&store));
    u32 ids[3], links[3];
    for (u32 &id : ids)
        ASSERT_TRUE(storeNextThingId(&store, &id));
    for (u32 &id : links)
        ASSERT_TRUE(storeNextLinkId(&store, &id));
    ASSERT_TRUE(storeCommit(&store));
    EXPECT_EQ(ids[0], home - 1);
    EXPECT_EQ(ids[1], home + 1); // `home` would sit in a client's slot 0
    EXPECT_EQ(ids[2], home + 2);
    EXPECT_EQ(links[0], 65535u);
    EXPECT_EQ(links[1], 65537u);
    EXPECT_EQ(links[2], 65538u);

    // A rolled-back transaction hands the same identifier out again; a committed one never.
    ASSERT_TRUE(storeBegin(&store));
    u32 rolledBack = 0;
    ASSERT_TRUE(storeNextThingId(&store, &rolledBack));
    storeRollback(&store);
    ASSERT_TRUE(storeBegin(&store));
    u32 again = 0;
    ASSERT_TRUE(storeNextThingId(&store, &again));
    ASSERT_TRUE(storeCommit(&store));
    EXPECT_EQ(rolledBack, home + 3);
    EXPECT_EQ(again, home + 3);

    // The end of the range is an error, not a wrap to 0.
    storeClose(&store);
    rawSql("UPDATE meta SET value = 4294967296 WHERE key = 'next_thing_id';");
    ASSERT_TRUE(storeOpen(&store, path().c_str()));
    ASSERT_TRUE(storeBegin(&store));
    u32 none = 0;
    EXPECT_FALSE(storeNextThingId(&store, &none));
    storeRollback(&store);
}

// Many commands in one outer transaction: each inner one undoes only itself, and nothing is
// kept unless the outer one commits.
TEST_F(StoreTest, InnerTransactionsAreSavepoints) {
    ASSERT_TRUE(storeOpen(&store, path().c_str()));
    auto put = [&](u32 id) {
        Thing t = {};
        t.ref = ThingRef{id, 1};
        t.type = THING_TYPE_POINT_OF_INTEREST;
        return storeThingPut(&store, &t);
    };
    auto exists = [&](u32 id) {
        Thing t = {};
        StoreResult r = storeThingGet(&store, ThingRef{id, 1}, &pool, &t);
        thingReleaseTexts(&pool, &t);
        return r == STORE_OK;
    };
    ASSERT_TRUE(storeBegin(&store));
    for (u32 id : {10u, 11u, 12u}) {
        StoreTransaction tx(&store);
        ASSERT_TRUE(tx.open);
        ASSERT_TRUE(put(id));
        if (id != 11) {
            ASSERT_TRUE(tx.commit()); // 11 is refused: rolled back when tx goes
        }
    }
    EXPECT_TRUE(exists(10));
    EXPECT_FALSE(exists(11));
    EXPECT_TRUE(exists(12));
    ASSERT_TRUE(storeCommit(&store));
    EXPECT_EQ(store.depth, 0u);
    storeClose(&store);
    ASSERT_TRUE(storeOpen(&store, path().c_str()));
    EXPECT_TRUE(exists(10) && exists(12));
    EXPECT_FALSE(exists(11));

    // An outer rollback takes the released inner ones with it.
    ASSERT_TRUE(storeBegin(&store));
    {
        StoreTransaction tx(&store);
        ASSERT_TRUE(put(13));
        ASSERT_TRUE(tx.commit());
    }
    storeRollback(&store);
    EXPECT_EQ(store.depth, 0u);
    EXPECT_FALSE(exists(13));
}

// A quota is checked on every Create Thing: its counts come from an index, never from a scan of
// what every account owns in every world, which grows with the whole server.
TEST_F(StoreTest, QuotaCountsReadOnlyTheirOwnRows) {
    ASSERT_TRUE(storeOpen(&store, path().c_str()));
    const u32 owners = 40, worlds = 50;
    {
        StoreTransaction tx(&store);
        for (u32 o = 0; o < owners; o++)
            for (u32 w = 0; w < worlds; w++)
                for (u32 k = 0; k <= (o + w) % 3; k++) {
                    Thing t = {};
                    t.type = THING_TYPE_HEX;
                    ASSERT_TRUE(storeNextThingId(&store, &t.ref.id));
                    t.ref.generation = 1;
                    t.owner = ThingRef{100000 + o, 1};
                    t.world = ThingRef{200000 + w, 1};
                    ASSERT_TRUE(storeThingPut(&store, &t));
                }
        ASSERT_TRUE(tx.commit());
    }
    struct Case {
        u32 owner, world; // 0: the world's count, whoever owns
        u32 expected;
    } cases[] = {
        {0, 7, 0}, // filled in below
        {3, 7, (3 + 7) % 3 + 1},
        {39, 49, (39 + 49) % 3 + 1},
        {5, 999, 0}, // a world with nothing in it
    };
    for (u32 o = 0; o < owners; o++)
        cases[0].expected += (o + 7) % 3 + 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "owner " << c.owner << ", world " << c.world);
        StoreStatement which = c.owner ? STORE_STMT_OWNED_IN_WORLD : STORE_STMT_THINGS_IN_WORLD;
        sqlite3_stmt *stmt = store.stmts[which];
        sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_FULLSCAN_STEP, 1);
        u32 count = 12345;
        ThingRef world = {200000 + c.world, 1};
        if (c.owner)
            ASSERT_TRUE(
                storeCountOwned(&store, ThingRef{100000 + c.owner, 1}, world, THING_TYPE_NULL, &count));
        else
            ASSERT_TRUE(storeCountInWorld(&store, world, &count));
        EXPECT_EQ(count, c.expected);
        EXPECT_EQ(sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_FULLSCAN_STEP, 0), 0);
    }
}

// A membership check finds the one link it asks for: the work does not grow with the world's
// other members, nor with the account's other worlds.
TEST_F(StoreTest, LinkLookupsDoNotGrowWithOtherLinks) {
    ASSERT_TRUE(storeOpen(&store, path().c_str()));
    auto member = [&](u32 account, u32 world) {
        Link l = {};
        l.type = LINK_TYPE_ACCOUNT_IN_WORLD;
        l.from = ThingRef{account, 1};
        l.to = ThingRef{world, 1};
        ASSERT_TRUE(storeNextLinkId(&store, &l.ref.id));
        l.ref.generation = 1;
        ASSERT_TRUE(storeLinkPut(&store, &l));
    };
    // Steps of the lookup of (account 1, world 500), found or not.
    auto steps = [&](bool present) {
        sqlite3_stmt *stmt = store.stmts[STORE_STMT_LINK_FIND];
        sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_VM_STEP, 1);
        Link found = {};
        StoreResult r =
            storeLinkFind(&store, LINK_TYPE_ACCOUNT_IN_WORLD, ThingRef{1, 1}, ThingRef{500, 1}, &found);
        EXPECT_EQ(r, present ? STORE_OK : STORE_NOT_FOUND);
        return sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_VM_STEP, 0);
    };
    member(1, 500);
    int alone = steps(true);
    {
        StoreTransaction tx(&store);
        for (u32 i = 2; i < 400; i++) {
            member(i, 500);     // the world's other members
            member(1, 500 + i); // the account's other worlds
        }
        ASSERT_TRUE(tx.commit());
    }
    EXPECT_LE(steps(true), alone);
    {
        StoreTransaction tx(&store);
        sqlite3_exec(store.db, "DELETE FROM links WHERE from_id = 1 AND to_id = 500", nullptr, nullptr,
                     nullptr);
        ASSERT_TRUE(tx.commit());
    }
    EXPECT_LE(steps(false), alone);
}

TEST_F(StoreTest, LinksAndAccounts) {
    ASSERT_TRUE(storeOpen(&store, path().c_str()));
    Link a = {7, LINK_TYPE_ACCOUNT_IN_WORLD, {1, 1}, {10, 1}, {20, 1}};
    Link b = {0, LINK_TYPE_PERSON_IN_SESSION, {2, 1}, {30, 1}, {40, 1}};
    ASSERT_TRUE(storeLinkPut(&store, &a));
    ASSERT_TRUE(storeLinkPut(&store, &b));
    Link found = {};
    ASSERT_EQ(storeLinkFind(&store, LINK_TYPE_ACCOUNT_IN_WORLD, a.from, a.to, &found), STORE_OK);
    EXPECT_EQ(found.opaque, 7);
    EXPECT_TRUE(linkRefsEq(found.ref, a.ref));
    EXPECT_EQ(storeLinkFind(&store, LINK_TYPE_ACCOUNT_WANTS_TO_JOIN_WORLD, a.from, a.to, &found),
              STORE_NOT_FOUND);
    std::vector<Link> touching;
    ASSERT_EQ(storeLinksOfThing(&store, ThingRef{40, 1}, &touching), STORE_OK);
    ASSERT_EQ(touching.size(), 1u);
    EXPECT_TRUE(linkRefsEq(touching[0].ref, b.ref));
    ASSERT_TRUE(storeLinkDelete(&store, b.ref));
    EXPECT_EQ(storeLinkGet(&store, b.ref, &found), STORE_NOT_FOUND);

    // Names are bytes: no case folding, no trimming.
    const u8 name[] = {'A', 'n', 'n', 0xC3, 0xA9};
    ASSERT_TRUE(storeAccountPut(&store, ThingRef{10, 1}, name, sizeof(name), "$argon2id$stub"));
    ThingRef who = {};
    std::string hash;
    ASSERT_EQ(storeAccountFind(&store, name, sizeof(name), &who, &hash), STORE_OK);
    EXPECT_EQ(who.id, 10u);
    EXPECT_EQ(hash, "$argon2id$stub");
    const u8 lower[] = {'a', 'n', 'n', 0xC3, 0xA9};
    EXPECT_EQ(storeAccountFind(&store, lower, sizeof(lower), &who, &hash), STORE_NOT_FOUND);
    EXPECT_FALSE(storeAccountPut(&store, ThingRef{11, 1}, name, sizeof(name), "$argon2id$other"));
}

constexpr ThingRef OWNER_A = {500, 1}, OWNER_B = {501, 1}, WORLD_A = {600, 1}, WORLD_B = {601, 1};
constexpr ThingRef HEX_A = {700, 1}, HEX_B = {701, 1}, THING = {800, 1};

// The hex both tests below change: owner A's, in world A, under hex A.
Thing hexToChange(StringChunkPool *pool, const char *name) {
    Thing t = {};
    t.type = THING_TYPE_HEX;
    t.ref = THING;
    t.owner = OWNER_A;
    t.world = WORLD_A;
    t.parent = HEX_A;
    t.name = textIn(pool, name);
    return t;
}

// An update writes only the columns that changed: the row comes back exactly as meant, and the
// owned counts follow a thing that changes owner or world while a rename leaves them (and their
// trigger) alone. Each step starts from the row as stored, as the server's update does.
TEST_F(StoreTest, UpdatesWriteWhatChangedAndCountsFollow) {
    ASSERT_TRUE(storeOpen(&store, path().c_str()));
    Thing start = hexToChange(&pool, "first");
    start.description = text(std::string(120, 'd')); // several chunks
    {
        StoreTransaction tx(&store);
        ASSERT_TRUE(storeThingPut(&store, &start));
        // Neighbours in both worlds, so that a count that moves the wrong row shows.
        for (u32 i = 0; i < 4; i++) {
            Thing other = start;
            other.ref = ThingRef{900 + i, 1};
            other.owner = i & 1 ? OWNER_B : OWNER_A;
            other.world = i & 2 ? WORLD_B : WORLD_A;
            ASSERT_TRUE(storeThingPut(&store, &other));
        }
        ASSERT_TRUE(tx.commit());
    }
    thingReleaseTexts(&pool, &start);

    struct Step {
        const char *what;
        void (*change)(StringChunkPool *, Thing *);
        int rowsWritten; // the row itself and what its triggers write
    } steps[] = {
        {"a rename", [](StringChunkPool *p, Thing *t) { t->name = textIn(p, "second"); }, 1},
        {"the same texts again, from other chunks",
         [](StringChunkPool *p, Thing *t) {
             t->name = textIn(p, "second");
             t->description = textIn(p, std::string(120, 'd'));
         },
         0},
        {"texts emptied and filled",
         [](StringChunkPool *p, Thing *t) {
             t->description = StringChunkList{};
             t->notes = textIn(p, "notes");
         },
         1},
        {"plain columns, u64 bit patterns and floats",
         [](StringChunkPool *, Thing *t) {
             t->state = 9;
             t->extraA = 0x8000000000000001ull;
             t->hexCoord = Xyz{-3, 2, 1};
             t->worldPos = Vec2{0.25f, 2.5f};
         },
         1},
        {"an indexed column", [](StringChunkPool *, Thing *t) { t->parent = HEX_B; }, 1},
        {"another owner", [](StringChunkPool *, Thing *t) { t->owner = OWNER_B; }, 3},
        {"another world", [](StringChunkPool *, Thing *t) { t->world = WORLD_B; }, 3},
        {"both back",
         [](StringChunkPool *, Thing *t) {
             t->owner = OWNER_A;
             t->world = WORLD_A;
         },
         3},
        {"nothing", [](StringChunkPool *, Thing *) {}, 0},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        Thing stored = {};
        ASSERT_EQ(storeThingGet(&store, THING, &pool, &stored), STORE_OK);
        Thing next = stored;
        step.change(&pool, &next);
        int before = sqlite3_total_changes(store.db);
        {
            StoreTransaction tx(&store);
            ASSERT_TRUE(storeThingUpdate(&store, &stored, &next));
            ASSERT_TRUE(tx.commit());
        }
        EXPECT_EQ(sqlite3_total_changes(store.db) - before, step.rowsWritten);
        Thing back = {};
        ASSERT_EQ(storeThingGet(&store, next.ref, &pool, &back), STORE_OK);
        EXPECT_EQ(bytesOf(&back), bytesOf(&next));
        EXPECT_EQ(textOf(back.description), textOf(next.description));
        thingReleaseTexts(&pool, &back);
        thingReleaseTexts(&pool, &stored);
        // The kept counts against a count of the rows themselves (every thing here is a hex).
        for (ThingRef owner : {OWNER_A, OWNER_B})
            for (ThingRef world : {WORLD_A, WORLD_B}) {
                u32 kept = 0, rows = 0;
                ASSERT_TRUE(storeCountOwned(&store, owner, world, THING_TYPE_NULL, &kept));
                ASSERT_TRUE(storeCountOwned(&store, owner, world, THING_TYPE_HEX, &rows));
                EXPECT_EQ(kept, rows) << "owner " << owner.id << ", world " << world.id;
            }
        std::vector<Thing> under;
        ASSERT_EQ(storeThingsUnder(&store, next.parent, THING_TYPE_HEX, &pool, &under), STORE_OK);
        EXPECT_TRUE(std::any_of(under.begin(), under.end(),
                                [&](const Thing &t) { return thingRefsEq(t.ref, next.ref); }));
        thingsReleaseTexts(&pool, &under);
    }

    // A reference that is not stored (another generation) writes nothing and fails.
    Thing stored = {};
    ASSERT_EQ(storeThingGet(&store, THING, &pool, &stored), STORE_OK);
    Thing ghost = stored, renamed = stored;
    ghost.ref.generation = 2;
    renamed.ref.generation = 2;
    renamed.name = text("ghost");
    int before = sqlite3_total_changes(store.db);
    ASSERT_TRUE(storeBegin(&store));
    EXPECT_FALSE(storeThingUpdate(&store, &ghost, &renamed));
    storeRollback(&store);
    EXPECT_EQ(sqlite3_total_changes(store.db), before);
    thingReleaseTexts(&pool, &stored);
}

// What the store keeps of its reads between transactions is never served once it is stale: after
// another connection's commit (an administration command), after an undone write, after a new link.
TEST_F(StoreTest, KeptReadsFollowOtherWritersAndUndoneWrites) {
    ASSERT_TRUE(storeOpen(&store, path().c_str()));
    Thing start = hexToChange(&pool, "kept");
    Link member = {};
    member.type = LINK_TYPE_ACCOUNT_IN_WORLD;
    member.ref = LinkRef{30, 1};
    member.from = OWNER_A;
    member.to = WORLD_A;
    {
        StoreTransaction tx(&store);
        ASSERT_TRUE(storeThingPut(&store, &start));
        ASSERT_TRUE(storeLinkPut(&store, &member));
        ASSERT_TRUE(tx.commit());
    }
    thingReleaseTexts(&pool, &start);
    // Both read once inside a transaction, so that they are kept.
    auto nameNow = [&]() {
        Thing t = {};
        StoreResult r = storeThingGet(&store, THING, &pool, &t);
        std::string name = r == STORE_OK ? textOf(t.name) : r == STORE_NOT_FOUND ? "(none)" : "(error)";
        thingReleaseTexts(&pool, &t);
        return name;
    };
    auto memberNow = [&]() {
        Link l = {};
        return storeLinkFind(&store, LINK_TYPE_ACCOUNT_IN_WORLD, OWNER_A, WORLD_A, &l);
    };
    auto renameTo = [&](const char *name) {
        Thing t = {};
        EXPECT_EQ(storeThingGet(&store, THING, &pool, &t), STORE_OK);
        Thing next = t;
        next.name = text(name);
        EXPECT_TRUE(storeThingUpdate(&store, &t, &next));
        thingReleaseTexts(&pool, &t);
        releaseStringChunkList(&pool, &next.name);
    };
    ASSERT_TRUE(storeBegin(&store));
    EXPECT_EQ(nameNow(), "kept");
    EXPECT_EQ(memberNow(), STORE_OK);
    ASSERT_TRUE(storeCommit(&store));

    // Another connection renames the thing and drops the membership.
    rawSql("UPDATE things SET name = CAST('renamed elsewhere' AS BLOB) WHERE id = 800;"
           "DELETE FROM links WHERE id = 30;");
    ASSERT_TRUE(storeBegin(&store));
    EXPECT_EQ(nameNow(), "renamed elsewhere");
    EXPECT_EQ(memberNow(), STORE_NOT_FOUND);
    ASSERT_TRUE(storeCommit(&store));

    // A rename undone, in a savepoint and in the outer transaction.
    ASSERT_TRUE(storeBegin(&store));
    ASSERT_TRUE(storeBegin(&store));
    renameTo("undone inside");
    EXPECT_EQ(nameNow(), "undone inside");
    storeRollback(&store);
    EXPECT_EQ(nameNow(), "renamed elsewhere");
    renameTo("undone outside");
    storeRollback(&store);
    ASSERT_TRUE(storeBegin(&store));
    EXPECT_EQ(nameNow(), "renamed elsewhere");
    // A membership found missing is found once the link is there.
    EXPECT_EQ(memberNow(), STORE_NOT_FOUND);
    ASSERT_TRUE(storeLinkPut(&store, &member));
    EXPECT_EQ(memberNow(), STORE_OK);
    ASSERT_TRUE(storeCommit(&store));

    // Another connection deletes the thing.
    rawSql("DELETE FROM things WHERE id = 800;");
    ASSERT_TRUE(storeBegin(&store));
    EXPECT_EQ(nameNow(), "(none)");
    ASSERT_TRUE(storeCommit(&store));
}

// A command that writes one statement opens no savepoint: SQLite undoes that statement when it
// fails. What a savepoint would have undone besides (a second write, or the command refused after
// its write) undoes the whole turn instead, so a failed command never leaves anything behind.
TEST_F(StoreTest, ACommandOfOneWriteLeavesNothingBehindWhenItFails) {
    ASSERT_TRUE(storeOpen(&store, path().c_str()));
    Thing start = hexToChange(&pool, "first");
    {
        StoreTransaction tx(&store);
        ASSERT_TRUE(storeThingPut(&store, &start));
        ASSERT_TRUE(tx.commit());
    }
    thingReleaseTexts(&pool, &start);
    rawSql("CREATE TRIGGER refuse AFTER UPDATE ON things WHEN NEW.name = CAST('refused' AS BLOB) "
           "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    auto exists = [&](u32 id) {
        Thing t = {};
        StoreResult r = storeThingGet(&store, ThingRef{id, 1}, &pool, &t);
        std::string name = r == STORE_OK ? textOf(t.name) : "";
        thingReleaseTexts(&pool, &t);
        return r == STORE_OK ? name : std::string("(none)");
    };
    struct Case {
        const char *what, *name;
        bool statementOk, secondWrite, refusedAfter, turnKept;
    };
    const Case cases[] = {
        {"a rename kept", "renamed", true, false, false, true},
        {"a rename whose statement failed", "refused", false, false, false, true},
        {"a rename refused after its write", "undone", true, false, true, false},
        {"a second write", "undone too", true, true, false, false},
    };
    std::string name = "first";
    u32 id = 900;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(storeBegin(&store));
        // An earlier command of the same turn.
        Thing earlier = {};
        earlier.ref = ThingRef{++id, 1};
        earlier.type = THING_TYPE_POINT_OF_INTEREST;
        {
            StoreTransaction tx(&store);
            ASSERT_TRUE(storeThingPut(&store, &earlier));
            ASSERT_TRUE(tx.commit());
        }
        Thing t = {};
        ASSERT_EQ(storeThingGet(&store, THING, &pool, &t), STORE_OK);
        Thing next = t;
        next.name = text(c.name);
        {
            StoreTransaction tx(&store, true);
            ASSERT_TRUE(tx.open);
            EXPECT_EQ(storeThingUpdate(&store, &t, &next), c.statementOk);
            Thing other = earlier;
            other.ref.id += 1000;
            if (c.secondWrite) {
                EXPECT_FALSE(storeThingPut(&store, &other));
            }
            if (c.statementOk && !c.secondWrite && !c.refusedAfter) {
                EXPECT_TRUE(tx.commit());
            }
        }
        thingReleaseTexts(&pool, &t);
        releaseStringChunkList(&pool, &next.name);
        EXPECT_EQ(storeCommit(&store), c.turnKept);
        EXPECT_EQ(store.depth, 0u);
        if (c.statementOk && c.turnKept) name = c.name;
        EXPECT_EQ(exists(THING.id), name);
        EXPECT_EQ(exists(id) != "(none)", c.turnKept);
        EXPECT_EQ(exists(id + 1000), "(none)");
    }
}

// Edits that each change another set of fields keep a bounded number of prepared updates, and
// every one of them still writes what it should.
TEST_F(StoreTest, EditsOfEverOtherFieldsKeepFewStatements) {
    ASSERT_TRUE(storeOpen(&store, path().c_str()));
    Thing start = hexToChange(&pool, "start");
    {
        StoreTransaction tx(&store);
        ASSERT_TRUE(storeThingPut(&store, &start));
        ASSERT_TRUE(tx.commit());
    }
    thingReleaseTexts(&pool, &start);
    for (u32 i = 1; i < 200; i++) {
        SCOPED_TRACE(i);
        StoreTransaction tx(&store);
        Thing stored = {};
        ASSERT_EQ(storeThingGet(&store, THING, &pool, &stored), STORE_OK);
        Thing next = stored;
        // Bit b of i: field b changes.
        u32 *fields[] = {&next.state, &next.roadShape, &next.riverShape, &next.quantity};
        for (u32 b = 0; b < 4; b++)
            if (i & (1u << b)) *fields[b] += 1;
        if (i & 16) next.extraA++;
        if (i & 32) next.time++;
        if (i & 64) next.hexCoord.x++;
        if (i & 128) next.worldPos.y += 1.0f;
        ASSERT_TRUE(storeThingUpdate(&store, &stored, &next));
        ASSERT_TRUE(tx.commit());
        EXPECT_LE(store.updates.size(), 64u);
        Thing back = {};
        ASSERT_EQ(storeThingGet(&store, THING, &pool, &back), STORE_OK);
        EXPECT_EQ(bytesOf(&back), bytesOf(&next));
        thingReleaseTexts(&pool, &back);
        thingReleaseTexts(&pool, &stored);
    }
}

#include "world/things.h"

#include "world_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>

namespace {

class ThingTableTest : public ::testing::Test {
  protected:
    StringChunkPool pool;
    std::unique_ptr<ThingTable> table{new ThingTable()};

    void SetUp() override {
        stringChunkPoolInit(&pool);
        thingTableInit(table.get(), &pool);
    }

    Thing hex(u32 id, u32 generation, const char *name = nullptr) {
        Thing t = {};
        t.ref = {id, generation};
        t.type = THING_TYPE_HEX;
        if (name) t.name = allocStringChunkList(&pool, stringFromCString(name));
        return t;
    }

    // Slots holding `ref`, wherever they are.
    std::vector<u32> slotsOf(ThingRef ref) {
        std::vector<u32> out;
        for (u32 i = 0; i < THING_TABLE_SLOTS; i++) {
            if (thingRefsEq(thingByIndex(table.get(), i)->ref, ref)) out.push_back(i);
        }
        return out;
    }

    u32 slotOf(ThingRef ref) {
        std::vector<u32> s = slotsOf(ref);
        EXPECT_EQ(s.size(), 1u);
        return s.empty() ? 0 : s[0];
    }
};

TEST_F(ThingTableTest, MissingReferenceGivesTheNullThing) {
    EXPECT_EQ(thingGet(table.get(), {7, 1}), &NULL_THING);
    EXPECT_EQ(thingGet(table.get(), {7, 1})->type, THING_TYPE_NULL);
    // The null reference never finds a slot, not even an empty one.
    EXPECT_EQ(thingGet(table.get(), NULL_THING_REF), &NULL_THING);
    EXPECT_EQ(thingDeref(table.get(), NULL_THING_REF), 0u);
}

TEST_F(ThingTableTest, RecordGoesToItsHomeSlot) {
    Thing t = hex(THING_HOME_SLOTS * 3 + 7, 1);
    ThingRef stored = thingAdd(table.get(), &t);
    EXPECT_TRUE(thingRefsEq(stored, t.ref));
    EXPECT_EQ(thingDeref(table.get(), t.ref), 7u);
    EXPECT_EQ(thingGet(table.get(), t.ref), thingByIndex(table.get(), 7));
    // Same home, other generation: not this record.
    EXPECT_EQ(thingDeref(table.get(), {t.ref.id, 2}), 0u);
}

TEST_F(ThingTableTest, IdsSharingAHomeSlotAreBothFound) {
    Thing a = hex(5, 1), b = hex(5 + THING_HOME_SLOTS, 1), c = hex(5 + 2 * THING_HOME_SLOTS, 1);
    for (Thing *t : {&a, &b, &c})
        EXPECT_TRUE(thingRefsEq(thingAdd(table.get(), t), t->ref));
    EXPECT_EQ(slotOf(a.ref), 5u);
    EXPECT_EQ(slotOf(b.ref), THING_HOME_SLOTS);
    EXPECT_EQ(slotOf(c.ref), THING_HOME_SLOTS + 1);
    for (Thing *t : {&a, &b, &c})
        EXPECT_TRUE(thingRefsEq(thingGet(table.get(), t->ref)->ref, t->ref));
}

TEST_F(ThingTableTest, NewGenerationReplacesThePreviousOne) {
    Thing g1 = hex(7, 1, "old"), g2 = hex(7, 2, "new");
    thingAdd(table.get(), &g1);
    thingAdd(table.get(), &g2);
    EXPECT_EQ(slotOf(g2.ref), 7u);
    EXPECT_EQ(thingGet(table.get(), {7, 1}), &NULL_THING);
    EXPECT_EQ(textOf(thingGet(table.get(), g2.ref)->name), "new");
    EXPECT_EQ(chunksInUse(&pool), 1u);
}

TEST_F(ThingTableTest, NewGenerationReplacesThePreviousOneInOverflow) {
    Thing owner = hex(7, 1), g1 = hex(7 + THING_HOME_SLOTS, 1, "old"),
          g2 = hex(7 + THING_HOME_SLOTS, 2, "new");
    thingAdd(table.get(), &owner);
    thingAdd(table.get(), &g1);
    thingAdd(table.get(), &g2);
    EXPECT_TRUE(slotsOf(g1.ref).empty());
    EXPECT_GE(slotOf(g2.ref), THING_HOME_SLOTS);
    EXPECT_EQ(chunksInUse(&pool), 1u);
}

TEST_F(ThingTableTest, UpdateInTheHomeSlotReplacesTheRecord) {
    Thing a = hex(9, 1, "first");
    a.quantity = 1;
    thingAdd(table.get(), &a);
    Thing b = hex(9, 1, "second");
    b.quantity = 2;
    thingAdd(table.get(), &b);
    EXPECT_EQ(slotOf(a.ref), 9u);
    EXPECT_EQ(thingGet(table.get(), a.ref)->quantity, 2u);
    EXPECT_EQ(textOf(thingGet(table.get(), a.ref)->name), "second");
    EXPECT_EQ(chunksInUse(&pool), 1u); // "first" went back to the pool
}

// A record in an overflow slot is updated where it is: never a second copy that a removal would
// leave behind.
TEST_F(ThingTableTest, UpdateInAnOverflowSlotReplacesTheRecord) {
    Thing home = hex(5, 1), over = hex(5 + THING_HOME_SLOTS, 1, "first");
    thingAdd(table.get(), &home);
    thingAdd(table.get(), &over);
    u32 slot = slotOf(over.ref);
    ASSERT_GE(slot, THING_HOME_SLOTS);

    Thing update = hex(over.ref.id, 1, "second");
    update.quantity = 77;
    EXPECT_TRUE(thingRefsEq(thingAdd(table.get(), &update), update.ref));
    EXPECT_EQ(slotsOf(over.ref), std::vector<u32>{slot});
    EXPECT_EQ(thingGet(table.get(), over.ref)->quantity, 77u);
    EXPECT_EQ(chunksInUse(&pool), 1u);

    // Even once its home slot has emptied, the record stays the single copy.
    thingRemove(table.get(), home.ref);
    thingAdd(table.get(), &update);
    EXPECT_EQ(slotsOf(over.ref).size(), 1u);

    EXPECT_TRUE(thingRemove(table.get(), over.ref));
    EXPECT_EQ(thingGet(table.get(), over.ref), &NULL_THING);
    EXPECT_TRUE(slotsOf(over.ref).empty());
    EXPECT_EQ(chunksInUse(&pool), 0u);
}

// An id whose low bits are 0 would have slot 0, which lookups never examine: it lives in overflow.
TEST_F(ThingTableTest, HomeIndexZeroIsStoredInOverflow) {
    Thing t = hex(THING_HOME_SLOTS * 2, 1, "zero");
    EXPECT_TRUE(thingRefsEq(thingAdd(table.get(), &t), t.ref));
    EXPECT_EQ(thingByIndex(table.get(), 0)->type, THING_TYPE_NULL);
    EXPECT_GE(slotOf(t.ref), THING_HOME_SLOTS);
    EXPECT_EQ(textOf(thingGet(table.get(), t.ref)->name), "zero");
    EXPECT_TRUE(thingRemove(table.get(), t.ref));
    EXPECT_EQ(thingGet(table.get(), t.ref), &NULL_THING);
}

TEST_F(ThingTableTest, RemoveClearsTheSlotAndGivesBackTexts) {
    Thing t = hex(11, 1, std::string(120, 'x').c_str());
    t.description = allocStringChunkList(&pool, stringFromCString("d"));
    t.notes = allocStringChunkList(&pool, stringFromCString("n"));
    thingAdd(table.get(), &t);
    EXPECT_EQ(chunksInUse(&pool), 5u);

    EXPECT_FALSE(thingRemove(table.get(), {11, 2}));
    EXPECT_FALSE(thingRemove(table.get(), {12, 1}));
    EXPECT_EQ(thingGet(table.get(), t.ref)->type, THING_TYPE_HEX);

    EXPECT_TRUE(thingRemove(table.get(), t.ref));
    const Thing *slot = thingByIndex(table.get(), 11);
    EXPECT_EQ(slot->type, THING_TYPE_NULL);
    EXPECT_EQ(slot->ref.id, 0u);
    EXPECT_EQ(slot->name.first, nullptr);
    EXPECT_EQ(chunksInUse(&pool), 0u);
    EXPECT_FALSE(thingRemove(table.get(), t.ref));
}

// A screen edits a copy of a stored record and stores it again: the texts the copy shares with
// the stored record must survive.
TEST_F(ThingTableTest, UpdateWithSharedTextsKeepsThem) {
    Thing t = hex(21, 1, "shared");
    thingAdd(table.get(), &t);
    Thing copy = *thingGet(table.get(), t.ref);
    copy.quantity = 5;
    thingAdd(table.get(), &copy);
    EXPECT_EQ(textOf(thingGet(table.get(), t.ref)->name), "shared");
    EXPECT_EQ(chunksInUse(&pool), 1u);

    // Storing a slot onto itself changes nothing.
    thingAdd(table.get(), thingGet(table.get(), t.ref));
    EXPECT_EQ(textOf(thingGet(table.get(), t.ref)->name), "shared");

    // The next generation built from the old record keeps its name too.
    Thing next = *thingGet(table.get(), t.ref);
    next.ref.generation = 2;
    thingAdd(table.get(), &next);
    EXPECT_EQ(textOf(thingGet(table.get(), next.ref)->name), "shared");
    EXPECT_EQ(chunksInUse(&pool), 1u);
}

TEST_F(ThingTableTest, RefusedRecordsGiveBackTheirTexts) {
    Thing noId = hex(0, 3, "lost");
    EXPECT_TRUE(thingRefsEq(thingAdd(table.get(), &noId), NULL_THING_REF));
    EXPECT_EQ(chunksInUse(&pool), 0u);

    // Fill the overflow area through one crowded home slot.
    for (u32 i = 0; i <= THING_OVERFLOW_SLOTS; i++) {
        Thing t = hex(3 + i * THING_HOME_SLOTS, 1);
        ASSERT_TRUE(thingRefsEq(thingAdd(table.get(), &t), t.ref)) << i;
    }
    Thing extra = hex(3 + (THING_OVERFLOW_SLOTS + 1) * THING_HOME_SLOTS, 1, "no room");
    EXPECT_TRUE(thingRefsEq(thingAdd(table.get(), &extra), NULL_THING_REF));
    EXPECT_EQ(thingGet(table.get(), extra.ref), &NULL_THING);
    EXPECT_EQ(chunksInUse(&pool), 0u);

    // Room again once one leaves.
    EXPECT_TRUE(thingRemove(table.get(), {3 + 7 * THING_HOME_SLOTS, 1}));
    extra = hex(extra.ref.id, 1, "room");
    EXPECT_TRUE(thingRefsEq(thingAdd(table.get(), &extra), extra.ref));
    EXPECT_EQ(textOf(thingGet(table.get(), extra.ref)->name), "room");
}

TEST_F(ThingTableTest, ManyUpdatesDoNotGrowThePool) {
    for (u32 round = 0; round < 200; round++) {
        for (u32 id : {1u, 2u, 1u + THING_HOME_SLOTS, 2u * THING_HOME_SLOTS}) {
            Thing t = hex(id, 1, std::string(60 + round % 7, 'a').c_str());
            thingAdd(table.get(), &t);
        }
    }
    EXPECT_EQ(chunksInUse(&pool), 8u);
    u64 arena = pool.arena.position;
    for (u32 round = 0; round < 50; round++) {
        Thing t = hex(1, 1, std::string(100, 'b').c_str());
        thingAdd(table.get(), &t);
    }
    EXPECT_EQ(pool.arena.position, arena);
}

// The type index must list exactly what a pass over every slot finds, after any mix of adds,
// updates that change the type, new generations, records stored again after an edit in place,
// removals and re-initialisation. Ids share home slots, and some have home slot 0, so the
// overflow area is used too.
TEST_F(ThingTableTest, TypeIndexMatchesAScanOfEverySlot) {
    std::mt19937 random(17);
    auto pick = [&](u32 n) { return (u32)(random() % n); };
    auto someId = [&]() { return 1 + pick(40) + THING_HOME_SLOTS * pick(3); };
    // The ids used live in home slots 1..40 and the overflow, so most steps scan only those;
    // every 500th step scans the whole table (a scan of every slot per step and type took
    // minutes under the sanitizers).
    auto check = [&](u32 step) {
        bool whole = step % 500 == 0 || step == 3999;
        std::vector<std::vector<u32>> scanned(THING_TYPE_COUNT);
        for (u32 i = 1; i < THING_TABLE_SLOTS; i++) {
            if (!whole && i > 40 && i < THING_HOME_SLOTS) i = THING_HOME_SLOTS;
            scanned[thingByIndex(table.get(), i)->type].push_back(i);
        }
        for (u32 type = 1; type < THING_TYPE_COUNT; type++) {
            std::vector<u32> indexed;
            for (u32 i = thingTableNextOfType(table.get(), (ThingType)type, 0); i;
                 i = thingTableNextOfType(table.get(), (ThingType)type, i))
                indexed.push_back(i);
            ASSERT_EQ(indexed, scanned[type]) << "type " << type << " after step " << step;
        }
    };
    for (u32 step = 0; step < 4000; step++) {
        u32 op = pick(100);
        ThingRef ref = {someId(), 1 + pick(3)};
        if (op < 55) {
            Thing t = hex(ref.id, ref.generation);
            t.type = (ThingType)(1 + pick(THING_TYPE_COUNT - 1));
            thingAdd(table.get(), &t);
        } else if (op < 70) {
            Thing *stored = thingGet(table.get(), ref);
            if (stored->type != THING_TYPE_NULL) {
                stored->type = (ThingType)(1 + pick(THING_TYPE_COUNT - 1));
                thingAdd(table.get(), stored);
            }
        } else if (op < 99) {
            thingRemove(table.get(), ref);
        } else {
            thingTableInit(table.get(), &pool);
        }
        check(step);
        if (HasFatalFailure()) return;
    }
}

// Slots at the ends of the table and the words between them.
TEST_F(ThingTableTest, TypeIndexReachesEverySlot) {
    u32 ids[] = {1, 63, 64, 65, THING_HOME_SLOTS - 1, THING_HOME_SLOTS}; // the last lives in overflow
    for (u32 id : ids) {
        Thing t = hex(id, 1);
        thingAdd(table.get(), &t);
    }
    std::vector<u32> found;
    for (u32 i = thingTableNextOfType(table.get(), THING_TYPE_HEX, 0); i;
         i = thingTableNextOfType(table.get(), THING_TYPE_HEX, i))
        found.push_back(i);
    std::vector<u32> expected = {1, 63, 64, 65, THING_HOME_SLOTS - 1, THING_HOME_SLOTS};
    EXPECT_EQ(found, expected);
    EXPECT_EQ(thingTableNextOfType(table.get(), THING_TYPE_HEX, THING_TABLE_SLOTS - 1), 0u);
    EXPECT_EQ(thingTableNextOfType(table.get(), THING_TYPE_WORLD, 0), 0u);
}

// Lists worked out from the table are kept while its change count stays: every write must move it
// to a value no table held before, and a read or a write that stores nothing must leave it.
TEST_F(ThingTableTest, EveryWriteGivesANewChangeCountAndNothingElseDoes) {
    Thing kept = hex(7, 1);
    thingAdd(table.get(), &kept);
    Thing inOverflow = hex(THING_HOME_SLOTS + 7, 1);
    thingAdd(table.get(), &inOverflow);
    struct Case {
        const char *what;
        std::function<void()> step;
        bool changes;
    };
    auto add = [&](u32 id, u32 generation, const char *name) {
        Thing t = hex(id, generation, name);
        thingAdd(table.get(), &t);
    };
    const Case cases[] = {
        {"a new record", [&] { add(9, 1, nullptr); }, true},
        {"an update", [&] { add(9, 1, "Ford"); }, true},
        {"an update in overflow", [&] { thingAdd(table.get(), &inOverflow); }, true},
        {"a new generation", [&] { add(9, 2, nullptr); }, true},
        {"a removal",
         [&] {
             thingRemove(table.get(), ThingRef{9, 2});
         },
         true},
        {"a removal from overflow", [&] { thingRemove(table.get(), inOverflow.ref); }, true},
        {"a new table at the same address", [&] { thingTableInit(table.get(), &pool); }, true},
        {"a lookup", [&] { thingGet(table.get(), kept.ref); }, false},
        {"a removal of nothing",
         [&] {
             thingRemove(table.get(), ThingRef{9, 5});
         },
         false},
        {"a record with id 0",
         [&] {
             Thing t = hex(0, 1);
             thingAdd(table.get(), &t);
         },
         false},
    };
    std::vector<u64> seen = {table->changes};
    for (const Case &c : cases) {
        u64 before = table->changes;
        c.step();
        if (!c.changes) {
            EXPECT_EQ(table->changes, before) << c.what;
            continue;
        }
        EXPECT_EQ(std::count(seen.begin(), seen.end(), table->changes), 0) << c.what;
        seen.push_back(table->changes);
    }
    // Another table's writes never give a value this one held.
    std::unique_ptr<ThingTable> other{new ThingTable()};
    thingTableInit(other.get(), &pool);
    Thing t = hex(3, 1);
    thingAdd(other.get(), &t);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), other->changes), 0);
}

class LinkTableTest : public ::testing::Test {
  protected:
    std::unique_ptr<LinkTable> table{new LinkTable()};
    void SetUp() override { linkTableInit(table.get()); }
    Link link(u32 id, u32 generation, u32 to = 1) {
        return Link{0, LINK_TYPE_ACCOUNT_IN_WORLD, {id, generation}, {2, 1}, {to, 1}};
    }
};

TEST_F(LinkTableTest, SlotsLookupsAndRemoval) {
    Link a = link(4, 1), b = link(4 + LINK_HOME_SLOTS, 1), zero = link(LINK_HOME_SLOTS, 1);
    for (Link *l : {&a, &b, &zero})
        EXPECT_TRUE(linkRefsEq(linkAdd(table.get(), l), l->ref));
    EXPECT_EQ(linkDeref(table.get(), a.ref), 4u);
    EXPECT_EQ(linkDeref(table.get(), b.ref), 0u);
    EXPECT_EQ(linkGet(table.get(), b.ref), linkByIndex(table.get(), LINK_HOME_SLOTS));
    EXPECT_EQ(linkByIndex(table.get(), 0)->type, LINK_TYPE_NULL);
    EXPECT_TRUE(linkRefsEq(linkGet(table.get(), zero.ref)->ref, zero.ref));
    EXPECT_EQ(linkGet(table.get(), {99, 1}), &NULL_LINK);

    // Update of the overflow record in place.
    Link b2 = link(b.ref.id, 1, 42);
    linkAdd(table.get(), &b2);
    EXPECT_EQ(linkGet(table.get(), b.ref)->to.id, 42u);
    u32 copies = 0;
    for (u32 i = 0; i < LINK_TABLE_SLOTS; i++)
        copies += linkRefsEq(linkByIndex(table.get(), i)->ref, b.ref);
    EXPECT_EQ(copies, 1u);

    EXPECT_TRUE(linkRemove(table.get(), b.ref));
    EXPECT_FALSE(linkRemove(table.get(), b.ref));
    EXPECT_EQ(linkGet(table.get(), b.ref), &NULL_LINK);

    Link a2 = link(4, 2);
    linkAdd(table.get(), &a2);
    EXPECT_EQ(linkGet(table.get(), a.ref), &NULL_LINK);
    EXPECT_EQ(linkDeref(table.get(), a2.ref), 4u);
}

TEST(EnumStringTest, OutOfRangeValuesGetAPlaceholder) {
    EXPECT_STREQ(ENUM_STRING(THING_TYPE_STRINGS, THING_TYPE_LEDGER_ENTRY), "Ledger Entry");
    EXPECT_STREQ(ENUM_STRING(THING_TYPE_STRINGS, 200), "?");
    EXPECT_STREQ(ENUM_STRING(LINK_TYPE_STRINGS, LINK_TYPE_EVENT_IN_SESSION), "Event in Session");
    EXPECT_STREQ(ENUM_STRING(SETTLEMENT_TYPE_STRINGS, SETTLEMENT_TYPE_RUINED_TOMB), "Ruined Tomb");
    EXPECT_STREQ(COIN_TYPE_ABRV_STRINGS[COIN_TYPE_PLATINUM], "pp");
}

std::vector<u64> sortTimes(std::vector<u64> times) {
    std::vector<Thing> events(times.size());
    std::vector<Thing *> order;
    for (size_t i = 0; i < times.size(); i++) {
        events[i].time = times[i];
        order.push_back(&events[i]);
    }
    sessionEventThingQuicksort(order.data(), 0, (i32)order.size() - 1);
    std::vector<u64> out;
    for (Thing *t : order)
        out.push_back(t->time);
    return out;
}

TEST(SessionEventSortTest, SortsByTimeAscending) {
    EXPECT_EQ(sortTimes({30, 10, 20}), (std::vector<u64>{10, 20, 30}));
    EXPECT_EQ(sortTimes({}), std::vector<u64>{});
    EXPECT_EQ(sortTimes({5}), std::vector<u64>{5});
    // Compared as unsigned: the top bit set is later, not earlier.
    EXPECT_EQ(sortTimes({1ull << 63, 1, 0}), (std::vector<u64>{0, 1, 1ull << 63}));

    std::mt19937_64 rng(7);
    std::vector<u64> times(3000);
    for (u64 &t : times)
        t = rng() % 500;
    std::vector<u64> expected = times;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sortTimes(times), expected);
    // Already sorted and all-equal input: the worst case for this partition.
    EXPECT_EQ(sortTimes(expected), expected);
    EXPECT_EQ(sortTimes(std::vector<u64>(3000, 9)), std::vector<u64>(3000, 9));
}

// Removing the links of a thing removes what a pass over every slot would: every link of a type
// other than NULL with that thing at either end, also one with both ends there, and nothing else;
// listing the links to a thing lists what such a pass would.
TEST_F(LinkTableTest, RemovingAndListingAThingsLinksMatchAScanOfEverySlot) {
    std::mt19937 random(29);
    auto pick = [&](u32 n) { return (u32)(random() % n); };
    // Thing ids that share home slots, so that the rings hold other things' links too.
    auto someThing = [&]() { return ThingRef{1 + pick(12) + THING_HOME_SLOTS * pick(2), 1 + pick(2)}; };
    auto stored = [&]() {
        std::vector<std::pair<u32, u32>> out;
        for (u32 i = 1; i < LINK_TABLE_SLOTS; i++) {
            const Link *l = linkByIndex(table.get(), i);
            if (l->ref.id || l->ref.generation || l->type) out.push_back({l->ref.id, l->ref.generation});
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    for (u32 step = 0; step < 3000; step++) {
        u32 op = pick(100);
        LinkRef ref = {1 + pick(60) + LINK_HOME_SLOTS * pick(2), 1 + pick(2)};
        if (op < 60) {
            Link l = {0, (LinkType)pick(LINK_TYPE_COUNT), ref, someThing(), someThing()};
            if (pick(10) == 0) l.to = l.from;
            linkAdd(table.get(), &l); // an update may move either end
        } else if (op < 75) {
            linkRemove(table.get(), ref);
        } else if (op < 99) {
            ThingRef thing = someThing();
            std::vector<std::pair<u32, u32>> expected;
            u32 expectedRemoved = 0;
            for (u32 i = 1; i < LINK_TABLE_SLOTS; i++) {
                const Link *l = linkByIndex(table.get(), i);
                if (!l->ref.id && !l->ref.generation && !l->type) continue;
                bool touches = thingRefsEq(l->from, thing) || thingRefsEq(l->to, thing);
                if (l->type != LINK_TYPE_NULL && touches)
                    expectedRemoved++;
                else
                    expected.push_back({l->ref.id, l->ref.generation});
            }
            std::sort(expected.begin(), expected.end());
            // Listing the links to it finds, in slot order, what the same pass finds.
            std::vector<u32> to, listed(LINK_TABLE_SLOTS);
            for (u32 i = 1; i < LINK_TABLE_SLOTS; i++) {
                const Link *l = linkByIndex(table.get(), i);
                if (l->type != LINK_TYPE_NULL && thingRefsEq(l->to, thing)) to.push_back(i);
            }
            listed.resize(linkTableSlotsTo(table.get(), thing, listed.data()));
            ASSERT_EQ(listed, to) << "step " << step;
            ASSERT_EQ(linkRemoveTouching(table.get(), thing), expectedRemoved) << "step " << step;
            ASSERT_EQ(stored(), expected) << "step " << step;
        } else {
            linkTableInit(table.get());
        }
    }
}

} // namespace

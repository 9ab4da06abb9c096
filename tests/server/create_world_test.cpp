// Create World: the world, its three nested hexes, the town, the dungeon and the owner's
// membership, each exactly as a client expects them.
#include "rules_fixture.h"

#include "world/terrain.h"

#include <cmath>
#include <set>

// Creates a world, rebuilds each of the seven expected records locally and compares encoded bytes,
// so any difference in a field's value or encoding fails.
TEST_F(RulesTest, CreateWorldUpsertsEveryRecordByteForByte) {
    LocalClient gm, other;
    connectAs(&gm, "gm");
    connectAs(&other, "other");
    WorldSpec spec;
    ASSERT_TRUE(gm.sendPayload(createWorldPayload(spec)));
    std::vector<Msg> msgs = gm.sync();

    // The world first, then the campaign, domain and adventure hexes, the town, the dungeon and
    // the owner's link.
    ASSERT_EQ(msgs.size(), 7u);
    // The first six answers are thing upserts in a fixed order: world, campaign, domain and
    // adventure hexes, town, dungeon.
    for (int i = 0; i < 6; i++)
        ASSERT_EQ(msgs[i].m.kind, (u32)MESSAGE_TYPE_UPSERT_THING) << i;
    ASSERT_EQ(msgs[6].m.kind, (u32)MESSAGE_TYPE_UPSERT_LINK);
    ThingRef refs[6];
    std::set<u32> ids;
    // Every new thing is at generation 1 with an id that is non-zero modulo THING_HOME_SLOTS; the
    // set then shows the six ids are distinct.
    for (int i = 0; i < 6; i++) {
        refs[i] = msgs[i].m.thing.ref;
        EXPECT_EQ(refs[i].generation, 1u);
        EXPECT_NE(refs[i].id % THING_HOME_SLOTS, 0u);
        ids.insert(refs[i].id);
    }
    EXPECT_EQ(ids.size(), 6u);

    Thing world = {};
    world.type = THING_TYPE_WORLD;
    world.ref = refs[0];
    world.scales = spec.scales;
    // A world's own world field points at itself.
    world.world = refs[0];
    world.owner = gm.account;
    world.name = gm.text(spec.name);
    EXPECT_EQ(msgs[0].raw, upsertBytes(&world));

    Thing hexes[3] = {};
    u32 states[3] = {spec.climate, spec.habitation, spec.terrain};
    Xyz coords[3] = {{0, 0, 0}, spec.domainCoord, spec.adventureCoord};
    // Each level is a sixth of the one above: 380160 / 6 = 63360 and 63360 / 6 = 10560.
    u32 sizes[3] = {380160, 63360, 10560};
    Vec2 centre = {0, 0};
    for (int level = 0; level < 3; level++) {
        Thing *h = &hexes[level];
        h->type = THING_TYPE_HEX;
        h->ref = refs[1 + level];
        h->state = states[level];
        h->quantity = sizes[level];
        // The campaign hex hangs from the world, the domain hex from refs[1] (the campaign hex)
        // and the adventure hex from refs[2] (the domain hex).
        h->parent = level == 0 ? refs[0] : refs[level];
        h->world = refs[0];
        h->owner = gm.account;
        h->hexCoord = coords[level];
        // A level's centre is its parent's centre plus its coordinate's offset at its own size;
        // the campaign hex at (0,0,0) sits at the origin.
        centre = vec2Add(level == 0 ? Vec2{0, 0} : centre, xyFromHex(&coords[level], sizes[level]));
        h->worldPos = centre;
        EXPECT_EQ(msgs[1 + level].raw, upsertBytes(h)) << "hex level " << level;
    }
    // The chosen hexes lie where the wizard showed them: domain (1,-1,0) is east-south-east of
    // the campaign centre; the adventure hex adds its own offset to the domain's centre.
    EXPECT_NEAR(msgs[2].m.thing.worldPos.x, 54871.37f, 0.5f);
    // For the domain hex, 54871.37 is 63360·√3/2 and −95040 is −1.5·63360; the adventure hex then
    // adds −18290.46 (10560·√3) and +21120 (2·10560).
    EXPECT_NEAR(msgs[2].m.thing.worldPos.y, -95040.0f, 0.5f);
    EXPECT_NEAR(msgs[3].m.thing.worldPos.x, 54871.37f - 18290.46f, 0.5f);
    EXPECT_NEAR(msgs[3].m.thing.worldPos.y, -95040.0f + 21120.0f, 0.5f);

    const char *names[2] = {spec.townName.c_str(), spec.dungeonName.c_str()};
    u32 settlement[2] = {SETTLEMENT_TYPE_TOWN, SETTLEMENT_TYPE_OTHER};
    Vec2 offsets[2] = {spec.townPos, spec.dungeonPos};
    // Town and dungeon are points of interest under the adventure hex, placed at the spec's
    // offsets from its centre.
    for (int i = 0; i < 2; i++) {
        Thing p = {};
        p.type = THING_TYPE_POINT_OF_INTEREST;
        p.ref = refs[4 + i];
        p.state = settlement[i];
        p.parent = refs[3];
        p.world = refs[0];
        p.owner = gm.account;
        p.worldPos = vec2Add(hexes[2].worldPos, offsets[i]);
        p.name = gm.text(names[i]);
        EXPECT_EQ(msgs[4 + i].raw, upsertBytes(&p)) << names[i];
    }

    // The membership link is checked like the things, with its id non-zero modulo LINK_HOME_SLOTS.
    const Link &member = msgs[6].m.link;
    EXPECT_EQ(member.type, LINK_TYPE_ACCOUNT_IN_WORLD);
    EXPECT_TRUE(thingRefsEq(member.from, gm.account));
    EXPECT_TRUE(thingRefsEq(member.to, refs[0]));
    EXPECT_EQ(member.ref.generation, 1u);
    EXPECT_NE(member.ref.id % LINK_HOME_SLOTS, 0u);

    // Everyone else logged in hears of the world, and of nothing inside it.
    std::vector<Msg> seen = other.sync();
    // Another logged-in client gets exactly one message, byte-identical to the world upsert; none
    // of the other six records reach it.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].raw, msgs[0].raw);

    // The same records come back from the database on Get World.
    ASSERT_TRUE(gm.sendPayload(getWorldPayload(refs[0])));
    std::vector<Msg> got = gm.sync();
    // Get World answers can come in any order and mixed with other messages, so each record is
    // looked up by ref before comparing bytes.
    for (int i = 0; i < 6; i++) {
        const Msg *m = findThing(got, refs[i]);
        ASSERT_NE(m, nullptr) << i;
        EXPECT_EQ(m->raw, msgs[i].raw) << i;
    }
}

// Each case changes one field of a default spec; a refused Create World must produce no message at
// all, so the sync comes back empty.
TEST_F(RulesTest, CreateWorldWithBadFieldsChangesNothing) {
    LocalClient gm;
    connectAs(&gm, "gm");
    struct Case {
        const char *what;
        WorldSpec spec;
    };
    std::vector<Case> cases;
    // The generic lambda applies each one-line change to a fresh default spec, so the cases do not
    // affect one another.
    auto add = [&](const char *what, auto change) {
        WorldSpec s;
        change(s);
        cases.push_back({what, s});
    };
    add("zero detail size", [](WorldSpec &s) { s.scales.detailHexSize = 0.0f; });
    add("negative detail size", [](WorldSpec &s) { s.scales.detailHexSize = -1760.0f; });
    add("infinite detail size", [](WorldSpec &s) { s.scales.detailHexSize = INFINITY; });
    add("NaN detail size", [](WorldSpec &s) { s.scales.detailHexSize = NAN; });
    add("zero factor", [](WorldSpec &s) { s.scales.adventurePerDomain = 0; });
    // Multiplied out, 1e6·255·255·255 ≈ 1.66e13, far beyond the 4294967295 that a u32 holds.
    add("scale past 32 bits", [](WorldSpec &s) { s.scales = WorldScales{1.0e6f, 255, 255, 255}; });
    add("NaN town position", [](WorldSpec &s) { s.townPos.x = NAN; });
    add("infinite dungeon position", [](WorldSpec &s) { s.dungeonPos.y = -INFINITY; });
    // Cube coordinates must sum to zero: 1+1+1 = 3 here, and 0+2−1 = 1 in the next case.
    add("domain off the cube plane", [](WorldSpec &s) { s.domainCoord = Xyz{1, 1, 1}; });
    add("adventure off the cube plane", [](WorldSpec &s) { s.adventureCoord = Xyz{0, 2, -1}; });
    add("unknown climate", [](WorldSpec &s) { s.climate = CLIMATE_COUNT; });
    add("unknown habitation", [](WorldSpec &s) { s.habitation = HABITATION_COUNT; });
    add("unknown terrain", [](WorldSpec &s) { s.terrain = 200; });
    // 256 bytes is one over the limit; the check below shows that exactly 255 is accepted.
    add("world name of 256 bytes", [](WorldSpec &s) { s.name = std::string(256, 'w'); });
    add("town name of 256 bytes", [](WorldSpec &s) { s.townName = std::string(256, 't'); });
    for (const Case &k : cases) {
        ASSERT_TRUE(gm.sendPayload(createWorldPayload(k.spec)));
        EXPECT_TRUE(gm.sync().empty()) << k.what;
    }
    // A name of exactly 255 bytes is fine.
    WorldSpec longest;
    longest.name = std::string(255, 'n');
    ASSERT_TRUE(gm.sendPayload(createWorldPayload(longest)));
    // Only the world upsert is counted, since the answers also carry hexes, places and the link.
    EXPECT_EQ(thingsOfType(gm.sync(), THING_TYPE_WORLD).size(), 1u);

    // A new account's login lists exactly one world, so none of the refused cases left a world
    // behind, and its name comes back at its full 255 bytes.
    LocalClient later;
    later.open(&server);
    std::vector<Msg> answers = later.login("later", "pw");
    std::vector<const Msg *> worlds = thingsOfType(answers, THING_TYPE_WORLD);
    ASSERT_EQ(worlds.size(), 1u);
    EXPECT_EQ(worlds[0]->m.thing.name.length, 255u);
}

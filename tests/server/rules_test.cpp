// Who may make, change and delete what inside a world, and what the server keeps for itself.
#include "rules_fixture.h"
#include "world/terrain.h"

#include <cmath>

namespace {

// The world of RulesMembersTest and the helpers that make and read its records.
class WorldTest : public RulesMembersTest {
  protected:
    // Builds a character record but does not send it. It sits under the world's town, belongs to
    // `owner`'s account, and carries a stock description. Its texts are made through `owner`, the
    // same client that later sends it.
    Thing character(LocalClient *owner, const char *name) {
        Thing t = {};
        t.type = THING_TYPE_CHARACTER;
        t.parent = w.town;
        t.world = w.world;
        t.owner = owner->account;
        t.name = owner->text(name);
        t.description = owner->text("A wanderer.");
        return t;
    }
    // A place under the adventure hex, not sent yet.
    Thing pointOfInterest(const char *name) {
        return worldThing(THING_TYPE_POINT_OF_INTEREST, w.adventure, name);
    }
    // Sends Create Thing; returns the new thing as upserted to its maker (type 0 if refused).
    Thing create(LocalClient *c, const Thing &t, std::vector<Msg> *answers = nullptr) {
        // When the caller passes no `answers`, the sender's messages land in this local vector and
        // are dropped on return.
        std::vector<Msg> local;
        std::vector<Msg> &msgs = answers ? *answers : local;
        EXPECT_TRUE(c->sendPayload(createThingPayload(&t)));
        msgs = c->sync();
        // The other connections are synced after the sender. Their copies of this change are then
        // used up and do not show in their next sync().
        // PlayerChangesOnlyNameAndDescriptionOfOwnCharacter relies on this when it expects exactly
        // one message for bob.
        syncAll();
        std::vector<const Msg *> things = ofKind(msgs, MESSAGE_TYPE_UPSERT_THING);
        // The first upsert among the sender's answers is the created record as the server stored
        // it. A refusal sends nothing, so the empty Thing comes back and its ref id is 0.
        return things.empty() ? Thing{} : things[0]->m.thing;
    }
    // The world's contents as a member sees them now.
    std::vector<Msg> contents(LocalClient *c) {
        // The answer holds things and links alike. Callers filter it with findThing, thingsOfType,
        // findLink or ofKind.
        EXPECT_TRUE(c->sendPayload(getWorldPayload(w.world)));
        return c->sync();
    }
};

// Who may do what to each kind of thing, as a table: one row per kind, a column per command and
// role. The roles: the game master, the owner of the character the thing is or belongs to, any
// other member, and an account that is no member.
enum Who : u32 { GM, OWNER, MEMBER, OUTSIDER, WHO_COUNT };
// Indexed by Who. These names only label failure messages.
const char *const WHO_NAMES[WHO_COUNT] = {"the game master", "the owner", "a member", "an outsider"};
// Turns a Who or Probe value into its mask bit. `n` stays below 32 here, since neither enum has
// more than eight values.
constexpr u32 bit(u32 n) {
    return 1u << n;
}

// The changes Update Thing is tried with, one field at a time; SHORT is the state-only form.
enum Probe : u32 { NAME, DESCRIPTION, NOTES, STATE, QUANTITY, POSITION, PARENT, SHORT, PROBE_COUNT };
// Indexed by Probe and kept in the same order, for failure messages.
const char *const PROBE_NAMES[PROBE_COUNT] = {"name",     "description", "notes",  "state",
                                              "quantity", "position",    "parent", "short form"};
// bit(8) - 1 = 0xFF: all eight probes, including SHORT.
constexpr u32 EVERY_FIELD = bit(PROBE_COUNT) - 1;

// One row of ACCESS. `makers` is read by CreateThingByKindAndRole. `changes` is read by
// UpdateAndDeleteThingByKindAndRole, where a zero entry means the update is refused outright.
struct AccessRow {
    ThingType type;
    u32 makers;             // bits of Who: may Create Thing
    u32 changes[WHO_COUNT]; // bits of Probe: changed by Update Thing; a role with none is refused
};

// A role with some fields may send the others: they are kept, and the change is acknowledged.
// Only the game master deletes, and only the game master is sent `notes`.
const AccessRow ACCESS[] = {
    {THING_TYPE_CHARACTER,
     bit(GM) | bit(OWNER) | bit(MEMBER),
     {EVERY_FIELD, bit(NAME) | bit(DESCRIPTION), 0, 0}},
    {THING_TYPE_COIN_STACK, bit(GM) | bit(OWNER), {EVERY_FIELD, bit(QUANTITY), 0, 0}},
    {THING_TYPE_LEDGER_ENTRY, bit(GM) | bit(OWNER), {EVERY_FIELD, 0, 0, 0}},
    {THING_TYPE_SESSION, bit(GM), {EVERY_FIELD, 0, 0, 0}},
    {THING_TYPE_SESSION_EVENT, bit(GM), {EVERY_FIELD & ~bit(PARENT), 0, 0, 0}},
    {THING_TYPE_POINT_OF_INTEREST, bit(GM), {EVERY_FIELD, 0, 0, 0}},
    {THING_TYPE_HEX, bit(GM), {EVERY_FIELD, 0, 0, 0}},
};

// The world of WorldTest plus an outsider and the things the rows hang under: Tenser (the
// owner's character), Robilar (the game master's), two sessions and a second campaign hex.
class AccessTest : public WorldTest {
  protected:
    LocalClient carol;
    // Indexed by Who, so as[GM] is the game master's connection and as[OUTSIDER] is carol's.
    LocalClient *as[WHO_COUNT] = {&gm, &alice, &bob, &carol};
    // Filled by create() in SetUp. A refused creation would leave a ref with id 0.
    Thing tenser = {}, robilar = {}, firstSession = {}, secondSession = {}, otherCampaign = {};
    void SetUp() override {
        WorldTest::SetUp();
        // If the base world could not be built, the steps below would run against missing refs.
        if (HasFatalFailure()) return;
        connectAs(&carol, "carol");
        // Tenser is alice's, so alice is the OWNER role for anything sample() hangs under him.
        // Robilar is the game master's and only serves as a second holder in otherParent.
        tenser = create(&alice, character(&alice, "Tenser"));
        robilar = create(&gm, character(&gm, "Robilar"));
        Thing session = {};
        session.type = THING_TYPE_SESSION;
        session.world = w.world;
        // Two sessions, so a session event can be moved from the first to the second by the PARENT
        // probe.
        firstSession = create(&gm, session);
        secondSession = create(&gm, session);
        Thing hex = {};
        hex.type = THING_TYPE_HEX;
        hex.parent = w.world;
        hex.world = w.world;
        hex.hexCoord = Xyz{1, 0, -1};
        // A hex directly under the world. Sample hexes sit under w.campaign, and this one is the
        // place they move to.
        otherCampaign = create(&gm, hex);
        syncAll();
        // Carol is drained on her own as well, so the tests start with no setup messages pending
        // on any connection.
        carol.sync();
    }
    // A record of the kind that its makers may create, with notes for the game master.
    Thing sample(ThingType type) {
        Thing t = {};
        t.type = type;
        t.world = w.world;
        t.name = gm.text("Sample");
        t.notes = gm.text("for the game master");
        switch (type) {
        case THING_TYPE_CHARACTER:
            t.parent = w.town;
            break;
        case THING_TYPE_COIN_STACK:
        case THING_TYPE_LEDGER_ENTRY:
            t.parent = tenser.ref;
            t.state = COIN_TYPE_GOLD;
            t.quantity = 10;
            break;
        case THING_TYPE_SESSION_EVENT:
            t.parent = firstSession.ref;
            t.state = SESSION_EVENT_TYPE_FORMED;
            break;
        case THING_TYPE_POINT_OF_INTEREST:
            t.parent = w.adventure;
            break;
        case THING_TYPE_HEX:
            t.parent = w.campaign;
            t.state = HABITATION_WILDERNESS;
            t.hexCoord = Xyz{1, -1, 0};
            break;
        default:
            break;
        }
        return t;
    }
    // Another place for the thing, fitting its kind.
    ThingRef otherParent(const Thing &t) {
        switch (t.type) {
        case THING_TYPE_CHARACTER:
            return w.dungeon;
        case THING_TYPE_COIN_STACK:
        case THING_TYPE_LEDGER_ENTRY:
            return robilar.ref;
        case THING_TYPE_SESSION:
            return w.town;
        case THING_TYPE_SESSION_EVENT:
            return secondSession.ref;
        case THING_TYPE_POINT_OF_INTEREST:
            return w.domain;
        default:
            return otherCampaign.ref; // a hex keeps its level
        }
    }
    // Returns `stored` with exactly one field altered, so every probe is a real change. State
    // flips between 1 and 2: 1 becomes 2, and any other value, 0 included, becomes 1. Quantity
    // gains 7, position moves by (+10, +5), and texts are rewritten through `c`. SHORT and the
    // default leave the copy untouched, because the caller builds the short form itself.
    Thing probed(const Thing &stored, Probe p, LocalClient *c) {
        Thing t = stored;
        switch (p) {
        case NAME:
            t.name = c->text("Renamed");
            break;
        case DESCRIPTION:
            t.description = c->text("Described");
            break;
        case NOTES:
            t.notes = c->text("Noted");
            break;
        case STATE:
            t.state = stored.state == 1 ? 2 : 1;
            break;
        case QUANTITY:
            t.quantity = stored.quantity + 7;
            break;
        case POSITION:
            t.worldPos = Vec2{stored.worldPos.x + 10.0f, stored.worldPos.y + 5.0f};
            break;
        case PARENT:
            t.parent = otherParent(stored);
            break;
        default:
            break;
        }
        return t;
    }
    // The stored record, as the game master sees it.
    Thing storedRecord(ThingRef ref) {
        // The game master's view includes notes. After a delete the thing is not found, and the
        // empty Thing returned has type THING_TYPE_NULL.
        std::vector<Msg> now = contents(&gm);
        const Msg *m = findThing(now, ref);
        return m ? m->m.thing : Thing{};
    }
    // Serialises the record as `who` should receive it. Notes are cleared for everyone but the
    // game master, so raw bytes can be compared exactly.
    std::vector<u8> bytesFor(Who who, Thing t) {
        if (who != GM) t.notes = StringChunkList{};
        return upsertBytes(&t);
    }
};

// Each cell of the table is tried on a fresh sample. Samples pile up across cells, so success is
// judged by the count of things of that kind rising by one.
TEST_F(AccessTest, CreateThingByKindAndRole) {
    for (const AccessRow &row : ACCESS) {
        for (u32 who = 0; who < WHO_COUNT; who++) {
            std::string cell = std::string(THING_TYPE_STRINGS[row.type]) + " by " + WHO_NAMES[who];
            size_t before = thingsOfType(contents(&gm), row.type).size();
            Thing t = sample(row.type);
            ASSERT_TRUE(as[who]->sendPayload(createThingPayload(&t)));
            std::vector<Msg> answers = as[who]->sync();
            // The sender's answers are read first, then every other connection. Each role's view
            // of the creation ends up in seen[], indexed by Who.
            std::vector<Msg> seen[WHO_COUNT];
            for (u32 c = 0; c < WHO_COUNT; c++)
                if (c != who) seen[c] = as[c]->sync();
            seen[who] = answers;
            size_t after = thingsOfType(contents(&gm), row.type).size();
            // A role missing from `makers` gets no answer at all, nothing is stored, and no
            // connection hears anything.
            if (!(row.makers & bit(who))) {
                EXPECT_TRUE(answers.empty()) << cell;
                EXPECT_EQ(after, before) << cell;
                for (u32 c = 0; c < WHO_COUNT; c++)
                    EXPECT_TRUE(seen[c].empty()) << cell << ", seen by " << WHO_NAMES[c];
                continue;
            }
            EXPECT_EQ(after, before + 1) << cell;
            ASSERT_FALSE(answers.empty()) << cell;
            EXPECT_EQ(answers.back().m.ackCommand, (u32)COMMAND_TYPE_CREATE_THING) << cell;
            // Every member hears of it; only the game master gets its notes; the outsider nothing.
            ASSERT_FALSE(seen[GM].empty()) << cell;
            // The game master's first message is the new record with notes. This holds whether the
            // game master sent the command or only heard of it.
            Thing made = seen[GM][0].m.thing;
            EXPECT_EQ(textOf(made.notes), "for the game master") << cell;
            for (u32 c : {OWNER, MEMBER}) {
                ASSERT_FALSE(seen[c].empty()) << cell;
                // Owner and member get byte-for-byte the game master's record with the notes
                // emptied.
                EXPECT_EQ(seen[c][0].raw, bytesFor(Who(c), made)) << cell << ", seen by " << WHO_NAMES[c];
            }
            EXPECT_TRUE(seen[OUTSIDER].empty()) << cell;
        }
    }
}

TEST_F(AccessTest, UpdateAndDeleteThingByKindAndRole) {
    for (const AccessRow &row : ACCESS) {
        // A character is its owner's; everything else the game master's.
        Thing t = sample(row.type);
        // Characters are made by alice, so she is their OWNER. Other kinds are made by the game
        // master, and for coins and ledger entries alice stays OWNER through Tenser.
        ThingRef ref = create(row.type == THING_TYPE_CHARACTER ? &alice : &gm, t).ref;
        ASSERT_NE(ref.id, 0u) << THING_TYPE_STRINGS[row.type];
        // create() has synced the other connections but not carol.
        carol.sync();
        // The game master last, the parent last of all: a coin stack that moves changes owner.
        for (u32 who : {OWNER, MEMBER, OUTSIDER, GM}) {
            for (u32 p = 0; p < PROBE_COUNT; p++) {
                std::string cell = std::string(THING_TYPE_STRINGS[row.type]) + ", " + PROBE_NAMES[p] +
                                   " by " + WHO_NAMES[who];
                // Read again on every probe, since an earlier accepted probe may have changed the
                // record.
                Thing stored = storedRecord(ref);
                Thing edit = probed(stored, Probe(p), as[who]);
                // The short form carries only ref and a flipped state. For example, a stored state
                // of 1 sends 2.
                if (p == SHORT) {
                    edit = Thing{};
                    edit.ref = ref;
                    edit.state = stored.state == 1 ? 2 : 1;
                }
                ASSERT_TRUE(as[who]->sendPayload(updateThingPayload(&edit)));
                std::vector<Msg> answers = as[who]->sync();
                syncAll();
                // Whether this role may change this one field.
                bool changes = row.changes[who] & bit(p);
                // A role with a right takes the edit wholesale, since it differs from `stored`
                // only in the probed field. Without the right the record stays as stored. For
                // example, alice sending NAME on Tenser's coins leaves the coins unchanged.
                Thing expected = stored;
                if (changes && p == SHORT)
                    expected.state = edit.state;
                else if (changes)
                    expected = edit;
                // Refusal happens only when the role may change nothing, or when it sends the
                // short form without the SHORT right. Any other unpermitted field is quietly kept.
                // For example, the character owner's STATE probe is answered with the unchanged
                // record plus an ack. Likewise the game master's PARENT probe on a session event
                // is acknowledged while the parent stays.
                if (!row.changes[who] || (p == SHORT && !changes)) {
                    // Refused: the sender, if a member, gets the stored record back.
                    if (who == OUTSIDER) {
                        EXPECT_TRUE(answers.empty()) << cell;
                    } else {
                        ASSERT_EQ(answers.size(), 1u) << cell;
                        EXPECT_EQ(answers[0].raw, bytesFor(Who(who), stored)) << cell;
                    }
                } else {
                    ASSERT_EQ(answers.size(), 2u) << cell;
                    EXPECT_EQ(answers[0].raw, bytesFor(Who(who), expected)) << cell;
                    EXPECT_EQ(answers[1].m.ackCommand, (u32)COMMAND_TYPE_UPDATE_THING) << cell;
                }
                // Whatever the answer, the stored record must equal the expected one exactly,
                // notes included.
                EXPECT_EQ(upsertBytes(&expected), bytesFor(GM, storedRecord(ref))) << cell;
            }
        }
        // No role but the game master gets any answer to Delete Thing, and the record keeps its
        // kind.
        for (u32 who : {OWNER, MEMBER, OUTSIDER}) {
            ASSERT_TRUE(as[who]->sendPayload(deleteThingPayload(ref)));
            EXPECT_TRUE(as[who]->sync().empty())
                << THING_TYPE_STRINGS[row.type] << " deleted by " << WHO_NAMES[who];
            EXPECT_EQ(storedRecord(ref).type, row.type);
        }
        ASSERT_TRUE(gm.sendPayload(deleteThingPayload(ref)));
        std::vector<Msg> dropped = gm.sync();
        // The game master is sent only the drop, with no ack. A member also hears exactly one
        // message, and the record then reads as THING_TYPE_NULL.
        ASSERT_EQ(dropped.size(), 1u);
        EXPECT_EQ(dropped[0].m.kind, (u32)MESSAGE_TYPE_DROP_THING);
        EXPECT_EQ(bob.sync().size(), 1u);
        syncAll();
        EXPECT_EQ(storedRecord(ref).type, THING_TYPE_NULL);
    }
}

} // namespace

TEST_F(WorldTest, CharactersStartPendingForPlayersAndIdleForTheGameMaster) {
    Thing wanted = character(&alice, "Tenser");
    wanted.state = CHARACTER_STATE_ACTIVE; // not the client's choice
    wanted.ref = ThingRef{4242, 7};        // nor this
    wanted.owner = gm.account;             // nor this
    std::vector<Msg> answers;
    Thing made = create(&alice, wanted, &answers);
    // An upsert of the new record, then the ack.
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1].m.kind, (u32)MESSAGE_TYPE_ACK);
    EXPECT_EQ(answers[1].m.ackCommand, (u32)COMMAND_TYPE_CREATE_THING);
    EXPECT_EQ(made.state, (u32)CHARACTER_STATE_PENDING);
    EXPECT_TRUE(thingRefsEq(made.owner, alice.account));
    // The server picks the ref itself. A fresh record starts at generation 1, and the owner is the
    // sender's account whatever was sent.
    EXPECT_NE(made.ref.id, 4242u);
    EXPECT_EQ(made.ref.generation, 1u);
    EXPECT_EQ(textOf(made.name), "Tenser");

    // The same command from the game master starts the character idle rather than pending.
    Thing gmMade = create(&gm, character(&gm, "Robilar"));
    EXPECT_EQ(gmMade.state, (u32)CHARACTER_STATE_IDLE);

    // A non-member may not make one.
    LocalClient outsider;
    connectAs(&outsider, "outsider");
    Thing stray = character(&outsider, "Stray");
    ASSERT_TRUE(outsider.sendPayload(createThingPayload(&stray)));
    EXPECT_TRUE(outsider.sync().empty());
    EXPECT_EQ(thingsOfType(contents(&gm), THING_TYPE_CHARACTER).size(), 2u);
}

TEST_F(WorldTest, RefusedUpdateSendsTheStoredRecordBack) {
    Thing tenser = create(&alice, character(&alice, "Tenser"));
    std::vector<u8> storedTenser = upsertBytes(&tenser);
    // The domain hex as a member sees it, used for the player's hex case. The final check compares
    // the game master's copy against these same bytes.
    Thing hex = findThing(contents(&bob), w.domain)->m.thing;
    std::vector<u8> storedHex = upsertBytes(&hex);

    struct Case {
        const char *what;
        LocalClient *who;
        Thing record;
        const std::vector<u8> *stored;
    };
    Thing renamed = tenser;
    renamed.name = bob.text("Bob's now");
    Thing repainted = hex;
    repainted.state = 1;
    Thing tooLong = tenser;
    tooLong.name = gm.text(std::string(256, 'x'));
    Thing farAway = tenser;
    farAway.worldPos.x = NAN;
    Thing otherKind = tenser;
    otherKind.type = THING_TYPE_POINT_OF_INTEREST;
    // Each case is refused, and only its sender gets one message: the stored record's exact bytes.
    // The last three cases come from the game master, so refusing them turns on the values sent,
    // not on who sent them.
    std::vector<Case> cases = {
        {"another player's character", &bob, renamed, &storedTenser},
        {"a hex, by a player", &bob, repainted, &storedHex},
        {"the short form, by a player", &alice, Thing{}, &storedTenser},
        {"a name of 256 bytes", &gm, tooLong, &storedTenser},
        {"a position that is not finite", &gm, farAway, &storedTenser},
        {"a change of kind", &gm, otherKind, &storedTenser},
    };
    // The short-form case is filled in here because Thing{} cannot be set field by field inside
    // the initializer. Alice owns Tenser but lacks the short-form right.
    cases[2].record.ref = tenser.ref;
    cases[2].record.state = CHARACTER_STATE_IDLE;
    // syncAll() runs after each case, so a refusal that reached any other connection would leave
    // something behind to catch.
    for (const Case &k : cases) {
        ASSERT_TRUE(k.who->sendPayload(updateThingPayload(&k.record)));
        std::vector<Msg> back = k.who->sync();
        ASSERT_EQ(back.size(), 1u) << k.what;
        EXPECT_EQ(back[0].raw, *k.stored) << k.what;
        syncAll();
    }
    // Nobody else heard of anything, and nothing changed.
    std::vector<Msg> now = contents(&gm);
    EXPECT_EQ(findThing(now, tenser.ref)->raw, storedTenser);
    EXPECT_EQ(findThing(now, hex.ref)->raw, storedHex);
}

TEST_F(WorldTest, PlayerChangesOnlyNameAndDescriptionOfOwnCharacter) {
    Thing tenser = create(&alice, character(&alice, "Tenser"));
    Thing edit = tenser;
    edit.name = alice.text("Tenser the Arch-Mage");
    edit.description = alice.text("Castle builder.");
    // The state, quantity and parent below are dropped, yet the update is still acknowledged. Only
    // the name and description reach the stored record.
    edit.state = CHARACTER_STATE_ACTIVE; // a player cannot grant
    edit.quantity = 99;
    edit.parent = w.dungeon;
    ASSERT_TRUE(alice.sendPayload(updateThingPayload(&edit)));
    std::vector<Msg> answers = alice.sync();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1].m.ackCommand, (u32)COMMAND_TYPE_UPDATE_THING);
    Thing expected = tenser;
    expected.name = edit.name;
    expected.description = edit.description;
    EXPECT_EQ(answers[0].raw, upsertBytes(&expected));
    // Other members see the same change.
    std::vector<Msg> seen = bob.sync();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].raw, answers[0].raw);
}

TEST_F(WorldTest, GrantAndBanishChangeOnlyTheState) {
    Thing tenser = create(&alice, character(&alice, "Tenser"));
    Thing mordenkainen = create(&bob, character(&bob, "Mordenkainen"));
    struct Case {
        Thing target;
        u32 state;
    };
    // Tenser is moved from pending to idle, and Mordenkainen is rejected. In both cases every
    // other field of the record stays as it was.
    for (const Case &k : {Case{tenser, CHARACTER_STATE_IDLE}, Case{mordenkainen, CHARACTER_STATE_REJECTED}}) {
        Thing shortForm = {}; // the "Grant" and "Banish" buttons send nothing but ref and state
        shortForm.ref = k.target.ref;
        shortForm.state = k.state;
        ASSERT_TRUE(gm.sendPayload(updateThingPayload(&shortForm)));
        std::vector<Msg> answers = gm.sync();
        ASSERT_EQ(answers.size(), 2u);
        Thing expected = k.target;
        expected.state = k.state;
        EXPECT_EQ(answers[0].raw, upsertBytes(&expected));
        EXPECT_EQ(answers[1].m.ackCommand, (u32)COMMAND_TYPE_UPDATE_THING);
        syncAll();
    }
    // A state the character kind does not have is refused.
    Thing bad = {};
    bad.ref = tenser.ref;
    bad.state = CHARACTER_STATE_COUNT;
    ASSERT_TRUE(gm.sendPayload(updateThingPayload(&bad)));
    std::vector<Msg> refused = gm.sync();
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].m.thing.state, (u32)CHARACTER_STATE_IDLE);
}

TEST_F(WorldTest, GameMasterEditKeepsIdentityKindWorldAndMaker) {
    Thing tenser = create(&alice, character(&alice, "Tenser"));
    Thing moved = tenser;
    moved.parent = w.dungeon;
    moved.worldPos = Vec2{12.5f, -3.0f};
    moved.owner = gm.account;       // kept: alice made it
    moved.world = ThingRef{999, 1}; // kept
    // The expected record is built from `moved`, so this value is checked to be stored as sent,
    // along with the new parent and position.
    moved.extraA = 0x8000000000000001ull;
    ASSERT_TRUE(gm.sendPayload(updateThingPayload(&moved)));
    std::vector<Msg> answers = gm.sync();
    ASSERT_EQ(answers.size(), 2u);
    // Owner and world are sent back as they were stored, while everything else from the edit is
    // kept.
    Thing expected = moved;
    expected.owner = alice.account;
    expected.world = w.world;
    EXPECT_EQ(answers[0].raw, upsertBytes(&expected));

    // Moving it into another world's place is refused.
    WorldFixture other;
    // A second world made by the same game master. Its town is a real place, but in another world.
    WorldSpec spec;
    spec.name = "Other";
    ASSERT_TRUE(makeWorld(&gm, &other, spec));
    syncAll();
    Thing away = expected;
    away.parent = other.town;
    ASSERT_TRUE(gm.sendPayload(updateThingPayload(&away)));
    std::vector<Msg> refused = gm.sync();
    ASSERT_EQ(refused.size(), 1u);
    // The refusal repeats the previous accepted upsert byte for byte.
    EXPECT_EQ(refused[0].raw, answers[0].raw);
}

TEST_F(WorldTest, SessionEventGetsItsEventInSessionLink) {
    Thing session = {};
    session.type = THING_TYPE_SESSION;
    session.state = SESSION_STATE_STARTED;
    session.world = w.world;
    session.extraA = 2;
    session.description = gm.text("party formed at Hommlet");
    // Taken before the creation, so the server's startedAt must fall between this and the time
    // read just after.
    u64 before = osNowMicroseconds();
    Thing started = create(&gm, session);
    ASSERT_EQ(started.type, THING_TYPE_SESSION);
    // Started now, by the server's clock.
    EXPECT_GE(started.startedAt, before);
    EXPECT_LE(started.startedAt, osNowMicroseconds());

    Thing tenser = create(&alice, character(&alice, "Tenser"));
    Thing event = {};
    event.type = THING_TYPE_SESSION_EVENT;
    event.state = SESSION_EVENT_TYPE_DIED;
    event.parent = started.ref;
    event.world = w.world;
    event.owner = tenser.ref; // a death is recorded under the one who died
    event.place = w.town;
    // One second later, counting in microseconds as osNowMicroseconds() does.
    event.time = started.startedAt + 1000000;
    event.description = gm.text("Tenser died");
    ASSERT_TRUE(gm.sendPayload(createThingPayload(&event)));
    std::vector<Msg> answers = gm.sync();
    // Three messages go to the sender: the event, the event-in-session link from the event to the
    // session, and the ack.
    ASSERT_EQ(answers.size(), 3u);
    const Thing &made = answers[0].m.thing;
    EXPECT_TRUE(thingRefsEq(made.owner, tenser.ref));
    ASSERT_EQ(answers[1].m.kind, (u32)MESSAGE_TYPE_UPSERT_LINK);
    const Link &link = answers[1].m.link;
    EXPECT_EQ(link.type, LINK_TYPE_EVENT_IN_SESSION);
    EXPECT_TRUE(thingRefsEq(link.from, made.ref));
    EXPECT_TRUE(thingRefsEq(link.to, started.ref));
    EXPECT_EQ(answers[2].m.ackCommand, (u32)COMMAND_TYPE_CREATE_THING);
    // Subscribers get the event and its link too.
    std::vector<Msg> seen = alice.sync();
    // Alice hears the event and its link, with no ack.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].raw, answers[1].raw);

    // Edits keep the event in its session, which its link names.
    Thing retimed = made;
    // Five seconds later, with a new parent that the server ignores. The edit is still
    // acknowledged, keeping the new time and the old parent.
    retimed.time += 5000000;
    retimed.parent = w.town;
    ASSERT_TRUE(gm.sendPayload(updateThingPayload(&retimed)));
    std::vector<Msg> edited = gm.sync();
    ASSERT_EQ(edited.size(), 2u);
    EXPECT_EQ(edited[0].m.thing.time, made.time + 5000000);
    EXPECT_TRUE(thingRefsEq(edited[0].m.thing.parent, started.ref));
    syncAll();

    // Any other event is the game master's own, whatever owner it names.
    event.state = SESSION_EVENT_TYPE_STAYED;
    Thing stayed = create(&gm, event);
    EXPECT_TRUE(thingRefsEq(stayed.owner, gm.account));
    // An event belongs to a session.
    event.parent = w.town;
    ASSERT_TRUE(gm.sendPayload(createThingPayload(&event)));
    EXPECT_TRUE(gm.sync().empty());
}

TEST_F(WorldTest, DeleteThingDropsTheThingAndItsLinks) {
    Thing session = {};
    session.type = THING_TYPE_SESSION;
    session.state = SESSION_STATE_STARTED;
    session.world = w.world;
    Thing started = create(&gm, session);
    Thing tenser = create(&alice, character(&alice, "Tenser"));
    Link party = {};
    party.type = LINK_TYPE_PERSON_IN_SESSION;
    party.from = tenser.ref;
    party.to = started.ref;
    // A party link from Tenser to the session. Together with the event's own link, the session
    // ends up with two links to lose.
    ASSERT_TRUE(gm.sendPayload(createLinkPayload(&party)));
    ASSERT_EQ(ofKind(gm.sync(), MESSAGE_TYPE_UPSERT_LINK).size(), 1u);
    Thing event = {};
    event.type = THING_TYPE_SESSION_EVENT;
    event.state = SESSION_EVENT_TYPE_FORMED;
    event.parent = started.ref;
    event.world = w.world;
    Thing formed = create(&gm, event);
    ASSERT_EQ(formed.type, THING_TYPE_SESSION_EVENT);

    // Only the game master deletes.
    ASSERT_TRUE(alice.sendPayload(deleteThingPayload(started.ref)));
    EXPECT_TRUE(alice.sync().empty());

    // A thing with things under it stays until they are gone: the event goes first.
    ASSERT_TRUE(gm.sendPayload(deleteThingPayload(formed.ref)));
    // Both the game master and a member see the event dropped, and only then is its session
    // deleted.
    ASSERT_EQ(ofKind(gm.sync(), MESSAGE_TYPE_DROP_THING).size(), 1u);
    ASSERT_EQ(ofKind(bob.sync(), MESSAGE_TYPE_DROP_THING).size(), 1u);

    ASSERT_TRUE(gm.sendPayload(deleteThingPayload(started.ref)));
    std::vector<Msg> answers = gm.sync();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].m.kind, (u32)MESSAGE_TYPE_DROP_THING);
    EXPECT_TRUE(thingRefsEq(answers[0].m.ref, started.ref));
    std::vector<Msg> seen = bob.sync();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].raw, answers[0].raw);

    // The links are checked as alice sees the world afterwards. Neither of the session's links
    // survives, while Tenser, who was on one end of the party link, remains.
    std::vector<Msg> now = contents(&alice);
    EXPECT_EQ(findThing(now, started.ref), nullptr);
    EXPECT_EQ(findThing(now, formed.ref), nullptr);
    EXPECT_NE(findThing(now, tenser.ref), nullptr);
    for (const Msg *l : ofKind(now, MESSAGE_TYPE_UPSERT_LINK)) {
        EXPECT_FALSE(thingRefsEq(l->m.link.from, started.ref));
        EXPECT_FALSE(thingRefsEq(l->m.link.to, started.ref));
    }
    EXPECT_EQ(findLink(now, LINK_TYPE_PERSON_IN_SESSION), nullptr);
    EXPECT_EQ(findLink(now, LINK_TYPE_EVENT_IN_SESSION), nullptr);

    // Deleting it again, or the world or an account, does nothing.
    for (ThingRef r : {started.ref, w.world, alice.account}) {
        ASSERT_TRUE(gm.sendPayload(deleteThingPayload(r)));
        EXPECT_TRUE(gm.sync().empty());
    }
}

TEST_F(WorldTest, PartyLinksOnlyByTheGameMasterBetweenCharacterAndSession) {
    Thing session = {};
    session.type = THING_TYPE_SESSION;
    session.world = w.world;
    Thing started = create(&gm, session);
    Thing tenser = create(&alice, character(&alice, "Tenser"));
    Link party = {};
    party.type = LINK_TYPE_PERSON_IN_SESSION;
    party.from = tenser.ref;
    party.to = started.ref;

    struct Case {
        const char *what;
        LocalClient *who;
        Link link;
    };
    Link wrongType = party;
    wrongType.type = LINK_TYPE_ACCOUNT_IN_WORLD;
    Link fromPlace = party;
    fromPlace.from = w.town;
    Link toCharacter = party;
    toCharacter.to = tenser.ref;
    // Each case is refused without an answer. The player sends a valid link, and the game master
    // sends each of the three changed ones.
    for (const Case &k : {Case{"by a player", &alice, party}, Case{"another link type", &gm, wrongType},
                          Case{"from a place", &gm, fromPlace}, Case{"to a character", &gm, toCharacter}}) {
        ASSERT_TRUE(k.who->sendPayload(createLinkPayload(&k.link)));
        EXPECT_TRUE(k.who->sync().empty()) << k.what;
    }
    ASSERT_TRUE(gm.sendPayload(createLinkPayload(&party)));
    std::vector<Msg> made = gm.sync();
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[1].m.ackCommand, (u32)COMMAND_TYPE_CREATE_LINK);
    EXPECT_EQ(alice.sync().size(), 1u);
    // The same link again is not stored twice.
    ASSERT_TRUE(gm.sendPayload(createLinkPayload(&party)));
    std::vector<Msg> again = gm.sync();
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0].raw, made[0].raw);
    EXPECT_EQ(ofKind(contents(&gm), MESSAGE_TYPE_UPSERT_LINK).size(), 4u); // 3 members + the party

    // Links are never changed or deleted by command.
    Link changed = made[0].m.link;
    changed.to = w.town;
    ASSERT_TRUE(gm.sendPayload(updateLinkPayload(&changed)));
    ASSERT_TRUE(gm.sendPayload(deleteLinkPayload(changed.ref)));
    EXPECT_TRUE(gm.sync().empty());
    EXPECT_NE(findLink(contents(&gm), LINK_TYPE_PERSON_IN_SESSION), nullptr);
}

TEST_F(WorldTest, CoinsBelongToTheCharacterOwnerAndTheGameMaster) {
    Thing tenser = create(&alice, character(&alice, "Tenser"));
    Thing coins = {};
    coins.type = THING_TYPE_COIN_STACK;
    coins.state = COIN_TYPE_GOLD;
    coins.quantity = 100;
    coins.parent = tenser.ref;
    coins.world = w.world;
    // Bob may not give Tenser coins; Alice and the game master may.
    ASSERT_TRUE(bob.sendPayload(createThingPayload(&coins)));
    EXPECT_TRUE(bob.sync().empty());
    Thing stack = create(&alice, coins);
    ASSERT_EQ(stack.type, THING_TYPE_COIN_STACK);
    Thing entry = coins;
    entry.type = THING_TYPE_LEDGER_ENTRY;
    entry.state = COIN_TYPE_GOLD + LEDGER_EARNED_OFFSET;
    EXPECT_EQ(create(&gm, entry).type, THING_TYPE_LEDGER_ENTRY);

    // Spending: the owner changes the count and nothing else.
    Thing spent = stack;
    spent.quantity = 40;
    spent.state = COIN_TYPE_PLATINUM;
    ASSERT_TRUE(alice.sendPayload(updateThingPayload(&spent)));
    std::vector<Msg> answers = alice.sync();
    ASSERT_EQ(answers.size(), 2u);
    Thing expected = stack;
    expected.quantity = 40;
    EXPECT_EQ(answers[0].raw, upsertBytes(&expected));
    syncAll();
    // Bob's attempt is refused and he gets the truth back.
    Thing stolen = expected;
    stolen.quantity = 0;
    // Bob has no rights on coins, so he gets the stored record with the quantity still at 40.
    ASSERT_TRUE(bob.sendPayload(updateThingPayload(&stolen)));
    std::vector<Msg> refused = bob.sync();
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].m.thing.quantity, 40u);
}

TEST_F(WorldTest, CreateThingRefusals) {
    // Counts every message in the game master's view of the world. Since nothing of the cases may
    // be stored, the count only rises for the detail hex made just below.
    size_t before = contents(&gm).size();
    auto hex = [&](ThingRef parent, u32 state, Xyz coord) {
        Thing t = {};
        t.type = THING_TYPE_HEX;
        t.parent = parent;
        t.world = w.world;
        t.state = state;
        t.hexCoord = coord;
        return t;
    };
    // A detail hex is the deepest: make one to put another under.
    Thing detail = create(&gm, hex(w.adventure, 1, Xyz{0, 0, 0}));
    ASSERT_EQ(detail.type, THING_TYPE_HEX);
    before++;

    struct Case {
        const char *what;
        LocalClient *who;
        Thing thing;
    };
    // Each case differs from an acceptable record in the way its label names. The numeric states
    // and road shape are simply values outside what the server accepts.
    std::vector<Case> cases;
    cases.push_back({"a hex by a player", &alice, hex(w.campaign, 1, Xyz{1, 0, -1})});
    cases.push_back({"a hex under a detail hex", &gm, hex(detail.ref, 0, Xyz{0, 0, 0})});
    cases.push_back({"a climate that does not exist", &gm, hex(w.world, 6, Xyz{1, 0, -1})});
    cases.push_back({"a habitation that does not exist", &gm, hex(w.campaign, 3, Xyz{1, 0, -1})});
    cases.push_back({"a coordinate off the cube plane", &gm, hex(w.campaign, 1, Xyz{1, 1, 0})});
    Thing road = hex(w.campaign, 1, Xyz{1, 0, -1});
    road.roadShape = 16;
    cases.push_back({"a road shape that does not exist", &gm, road});
    Thing lost = hex(w.campaign, 1, Xyz{1, 0, -1});
    lost.world = ThingRef{w.world.id + 1000, 1};
    cases.push_back({"a world that does not exist", &gm, lost});
    Thing notWorld = hex(w.campaign, 1, Xyz{1, 0, -1});
    notWorld.world = w.town;
    cases.push_back({"a world that is a place", &gm, notWorld});
    Thing place = {};
    place.type = THING_TYPE_POINT_OF_INTEREST;
    place.world = w.world;
    place.parent = w.world;
    cases.push_back({"a place right under the world", &gm, place});
    // From here on the place hangs under the adventure hex. Each later case changes one thing
    // about a place the game master could otherwise create.
    place.parent = w.adventure;
    cases.push_back({"a place by a player", &alice, place});
    Thing named = place;
    named.name = gm.text(std::string(256, 'n'));
    cases.push_back({"a name of 256 bytes", &gm, named});
    Thing described = place;
    described.description = gm.text(std::string(8193, 'd'));
    cases.push_back({"a description of 8193 bytes", &gm, described});
    Thing noted = place;
    noted.notes = gm.text(std::string(8193, 'n'));
    cases.push_back({"notes of 8193 bytes", &gm, noted});
    Thing nowhere = place;
    nowhere.worldPos = Vec2{INFINITY, 0};
    cases.push_back({"a position that is not finite", &gm, nowhere});
    Thing typeless = place;
    typeless.type = THING_TYPE_NULL;
    cases.push_back({"no kind", &gm, typeless});
    // Kinds that Create Thing refuses, even from the game master, labelled by their type strings.
    for (ThingType kind : {THING_TYPE_WORLD, THING_TYPE_ACCOUNT, THING_TYPE_ITEM, THING_TYPE_ROOM}) {
        Thing t = place;
        t.type = kind;
        cases.push_back({THING_TYPE_STRINGS[kind], &gm, t});
    }
    Thing orphan = character(&alice, "Orphan");
    orphan.parent = w.world;
    cases.push_back({"a character right under the world", &alice, orphan});
    Thing coinsOnPlace = {};
    coinsOnPlace.type = THING_TYPE_COIN_STACK;
    coinsOnPlace.state = COIN_TYPE_GOLD;
    coinsOnPlace.world = w.world;
    coinsOnPlace.parent = w.town;
    cases.push_back({"coins held by a place", &gm, coinsOnPlace});
    Thing noCoinType = coinsOnPlace;
    noCoinType.state = 0;
    cases.push_back({"coins of no type", &gm, noCoinType});

    // Every case goes without an answer, and the final count shows none of them was stored.
    for (const Case &k : cases) {
        ASSERT_TRUE(k.who->sendPayload(createThingPayload(&k.thing)));
        EXPECT_TRUE(k.who->sync().empty()) << k.what;
    }
    EXPECT_EQ(contents(&gm).size(), before);
    // The largest texts allowed go through.
    Thing full = place;
    full.name = gm.text(std::string(255, 'n'));
    full.description = gm.text(std::string(8192, 'd'));
    full.notes = gm.text(std::string(8192, 'g'));
    EXPECT_EQ(create(&gm, full).description.length, 8192u);
}

TEST_F(WorldTest, GameMasterNotesReachOnlyTheGameMaster) {
    Thing place = pointOfInterest("Nulb");
    place.description = gm.text("A river town.");
    place.notes = gm.text("The temple's agents meet here.");
    ASSERT_TRUE(gm.sendPayload(createThingPayload(&place)));
    std::vector<Msg> made = gm.sync();
    // The upsert of the stored record and the ack. The stored record keeps the notes.
    ASSERT_EQ(made.size(), 2u);
    Thing stored = made[0].m.thing;
    EXPECT_EQ(textOf(stored.notes), "The temple's agents meet here.");
    Thing publicPart = stored;
    publicPart.notes = StringChunkList{};
    std::vector<u8> forPlayers = upsertBytes(&publicPart);
    // Alice's copy equals the stored record with the notes emptied, down to the byte. Bob's copy
    // is then drained unchecked.
    std::vector<Msg> seen = alice.sync();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].raw, forPlayers);
    bob.sync();

    // Every way a record reaches a connection: an edit, a refused edit, and the world's contents.
    Thing edited = stored;
    edited.description = gm.text("A river town of ill repute.");
    edited.notes = gm.text("The ferryman is a spy.");
    ASSERT_TRUE(gm.sendPayload(updateThingPayload(&edited)));
    std::vector<Msg> editAnswers = gm.sync();
    ASSERT_EQ(editAnswers.size(), 2u);
    EXPECT_EQ(textOf(editAnswers[0].m.thing.notes), "The ferryman is a spy.");
    std::vector<Msg> editSeen = alice.sync();
    ASSERT_EQ(editSeen.size(), 1u);
    EXPECT_EQ(textOf(editSeen[0].m.thing.description), "A river town of ill repute.");
    EXPECT_EQ(editSeen[0].m.thing.notes.length, 0u);
    bob.sync();

    // Bob resends the older record, and he has no rights on a place. The answer is the current
    // stored record, with its newer description and without notes.
    ASSERT_TRUE(bob.sendPayload(updateThingPayload(&stored)));
    std::vector<Msg> refused = bob.sync();
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].m.thing.notes.length, 0u);
    EXPECT_EQ(textOf(refused[0].m.thing.description), "A river town of ill repute.");

    // A request for the world's contents strips notes too: alice's copy has none, while the game
    // master's has them.
    std::vector<Msg> aliceSees = contents(&alice);
    const Msg *forAlice = findThing(aliceSees, stored.ref);
    ASSERT_NE(forAlice, nullptr);
    EXPECT_EQ(forAlice->m.thing.notes.length, 0u);
    std::vector<Msg> gmSees = contents(&gm);
    const Msg *forGm = findThing(gmSees, stored.ref);
    ASSERT_NE(forGm, nullptr);
    EXPECT_EQ(textOf(forGm->m.thing.notes), "The ferryman is a spy.");
}

// Every text of every kind of thing is checked on the way in: a name is UTF-8 without NUL, a
// description or notes UTF-8. Made by Create Thing for each kind, and changed on the World.
TEST_F(AccessTest, TextsThatAreNotUtf8AreRefusedInEveryKind) {
    struct Case {
        // A pointer to member, so one case table can aim at name, description or notes.
        StringChunkList Thing::*field;
        const char *what;
        std::string bytes;
        bool accepted;
    };
    // Strings with a NUL are built with explicit lengths so that std::string keeps the byte. A NUL
    // is refused in a name but accepted in a description. For the other strings the `accepted`
    // flag alone states what is expected.
    const Case cases[] = {
        {&Thing::name, "name", std::string("Keep\0Gate", 9), false},
        {&Thing::name, "name", "\xC3\x28", false},
        {&Thing::name, "name", "Ch\xC3\xA2teau \xF0\x9F\x8F\xB0", true},
        {&Thing::description, "description", "\xFF", false},
        {&Thing::description, "description", "Keep\xED\xA0\x80", false},
        {&Thing::description, "description", std::string("line\0break", 10), true},
        {&Thing::description, "description", "caf\xC3\xA9", true},
        {&Thing::notes, "notes", "\xC0\xAF", false},
        {&Thing::notes, "notes", "Tower \xE2\x82", false},
        {&Thing::notes, "notes", "\xE2\x9C\x93 secret", true},
    };
    std::vector<ThingType> kinds;
    for (const AccessRow &row : ACCESS)
        kinds.push_back(row.type);
    for (const Case &c : cases) {
        // Each case is tried once per kind in ACCESS, always as the game master. An accepted text
        // must come back with exactly the bytes sent.
        for (ThingType kind : kinds) {
            Thing t = sample(kind);
            t.*c.field = gm.text(c.bytes);
            std::vector<Msg> answers;
            Thing made = create(&gm, t, &answers);
            EXPECT_EQ(ofKind(answers, MESSAGE_TYPE_ACK).size(), c.accepted ? 1u : 0u)
                << c.what << " " << THING_TYPE_STRINGS[kind];
            if (c.accepted) {
                EXPECT_EQ(textOf(made.*c.field), c.bytes) << c.what << " " << THING_TYPE_STRINGS[kind];
            }
        }
        // The World: a refused change is answered with the stored record.
        Thing world = storedRecord(w.world);
        Thing changed = world;
        changed.*c.field = gm.text(c.bytes);
        ASSERT_TRUE(gm.sendPayload(updateThingPayload(&changed)));
        std::vector<Msg> answers = gm.sync();
        ASSERT_FALSE(answers.empty()) << c.what;
        EXPECT_EQ(ofKind(answers, MESSAGE_TYPE_ACK).size(), c.accepted ? 1u : 0u) << c.what;
        // A refusal is still answered. Its first message carries the world's previous text, not
        // the one sent.
        EXPECT_EQ(textOf(answers[0].m.thing.*c.field), c.accepted ? c.bytes : textOf(world.*c.field))
            << c.what;
        syncAll();
    }
    // Each kind of text refusal is logged at least once over the run.
    EXPECT_TRUE(server.logged("refused: name is not UTF-8 without NUL"));
    EXPECT_TRUE(server.logged("refused: description is not UTF-8"));
    EXPECT_TRUE(server.logged("refused: notes are not UTF-8"));
}

// The session log is the record of play: a place an event names stays while the event does.
TEST_F(WorldTest, APlaceThatASessionEventNamesIsNotDeleted) {
    Thing camp = create(&gm, pointOfInterest("Camp"));
    ASSERT_EQ(camp.type, THING_TYPE_POINT_OF_INTEREST);
    Thing session = {};
    session.type = THING_TYPE_SESSION;
    session.state = SESSION_STATE_STARTED;
    session.world = w.world;
    session = create(&gm, session);
    Thing event = {};
    event.type = THING_TYPE_SESSION_EVENT;
    event.state = SESSION_EVENT_TYPE_STAYED;
    event.parent = session.ref;
    event.world = w.world;
    event.place = camp.ref;
    // The event names the camp as its place. Its parent is the session, not the camp.
    event = create(&gm, event);
    ASSERT_EQ(event.type, THING_TYPE_SESSION_EVENT);

    // The whole view is saved, so the refused delete can be shown to change nothing down to the
    // byte. This relies on the contents coming back in the same order each time.
    std::vector<Msg> before = contents(&gm);
    ASSERT_TRUE(gm.sendPayload(deleteThingPayload(camp.ref)));
    // Neither the game master nor a member hears anything, and the reason is logged.
    EXPECT_TRUE(gm.sync().empty());
    EXPECT_TRUE(alice.sync().empty());
    EXPECT_TRUE(server.logged("Delete Thing refused: a session event names it as its place"));
    std::vector<Msg> after = contents(&gm);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); i++)
        EXPECT_EQ(after[i].raw, before[i].raw);
    // Once the event is gone, so may the place be.
    for (ThingRef gone : {event.ref, camp.ref}) {
        ASSERT_TRUE(gm.sendPayload(deleteThingPayload(gone)));
        std::vector<Msg> answers = gm.sync();
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].m.kind, (u32)MESSAGE_TYPE_DROP_THING);
    }
}

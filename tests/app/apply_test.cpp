/*
 * Exercises how server messages change the replica and the client's state: dropping things and
 * links, membership of the open world, acknowledgements, identity messages, a full thing table,
 * bursts applied across frames and the wait between frames. Most tests call applyServerMessage
 * directly; the burst and wait tests push onto the receive queue and let frames or
 * appWaitBetweenFrames apply them. ApplyTest adds builders for generation-1 links and their upsert
 * messages. FrameWaitTest adds opening a world from the list and a hex of that world whose arrival
 * can be checked.
 */
#include "app_fixture.h"

// The account the client is logged in as in these tests, generation 1.
static const ThingRef ME = {40, 1};

class ApplyTest : public AppTest {
  protected:
    // Builds a generation-1 link; `type` is a plain u32 so callers can pass either enum's
    // constants.
    Link link(u32 id, u32 type, ThingRef from, ThingRef to) {
        Link l{};
        l.ref = LinkRef{id, 1};
        l.type = (LinkType)type;
        l.from = from;
        l.to = to;
        return l;
    }
    ParsedServerMessage upsertLink(Link l) {
        ParsedServerMessage m{};
        m.kind = MESSAGE_TYPE_UPSERT_LINK;
        m.link = l;
        return m;
    }
};

TEST_F(ApplyTest, DroppingAThingRemovesItAndEveryLinkTouchingIt) {
    Thing character{};
    character.type = THING_TYPE_CHARACTER;
    character.ref = ThingRef{500, 1};
    thingAdd(state.things, &character);
    ThingRef session = {501, 1}, other = {502, 1};
    // `a` touches the character at `from`, `b` at `to`, `c` at neither end, so only `c` must
    // survive the drop.
    Link a = link(10, LINK_TYPE_PERSON_IN_SESSION, character.ref, session);
    Link b = link(11, LINK_TYPE_KNOWS_OF, other, character.ref);
    Link c = link(12, LINK_TYPE_PERSON_IN_SESSION, other, session);
    for (Link *l : {&a, &b, &c})
        linkAdd(state.links, l);

    ParsedServerMessage drop{};
    drop.kind = MESSAGE_TYPE_DROP_THING;
    drop.ref = character.ref;
    applyServerMessage(&drop);
    EXPECT_EQ(thingGet(state.things, character.ref)->type, THING_TYPE_NULL);
    EXPECT_EQ(linkGet(state.links, a.ref)->type, LINK_TYPE_NULL);
    EXPECT_EQ(linkGet(state.links, b.ref)->type, LINK_TYPE_NULL);
    EXPECT_EQ(linkGet(state.links, c.ref)->type, LINK_TYPE_PERSON_IN_SESSION);

    // Dropping what is not there, thing or link, changes nothing.
    applyServerMessage(&drop);
    ParsedServerMessage dropLink{};
    dropLink.kind = MESSAGE_TYPE_DROP_LINK;
    dropLink.link.ref = LinkRef{999, 1};
    applyServerMessage(&dropLink);
    // The same message now names a stored link, so `c` goes too.
    dropLink.link.ref = c.ref;
    applyServerMessage(&dropLink);
    EXPECT_EQ(linkGet(state.links, c.ref)->type, LINK_TYPE_NULL);
}

TEST_F(ApplyTest, MembershipOfTheOpenWorldAsksForItOnce) {
    state.accountId = ME;
    state.currentWorld = ThingRef{77, 1};
    ParsedServerMessage m = upsertLink(link(20, LINK_TYPE_ACCOUNT_IN_WORLD, ME, state.currentWorld));
    // Applied twice: the repeated membership link must not queue a second Get World.
    applyServerMessage(&m);
    applyServerMessage(&m);
    EXPECT_TRUE(state.view.inWorld);
    std::vector<std::vector<u8>> commands = sent();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0][0], COMMAND_TYPE_GET_WORLD);

    // Another world, or another account: only stored.
    state.view = WorldView{};
    ParsedServerMessage otherWorld = upsertLink(link(21, LINK_TYPE_ACCOUNT_IN_WORLD, ME, ThingRef{78, 1}));
    ParsedServerMessage otherAccount =
        upsertLink(link(22, LINK_TYPE_ACCOUNT_IN_WORLD, ThingRef{41, 1}, state.currentWorld));
    applyServerMessage(&otherWorld);
    applyServerMessage(&otherAccount);
    EXPECT_FALSE(state.view.inWorld);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(linkGet(state.links, LinkRef{22, 1})->type, LINK_TYPE_ACCOUNT_IN_WORLD);

    ParsedServerMessage wants =
        upsertLink(link(23, LINK_TYPE_ACCOUNT_WANTS_TO_JOIN_WORLD, ME, state.currentWorld));
    // A join request from this account to the open world marks the join as pending.
    applyServerMessage(&wants);
    EXPECT_TRUE(state.view.joinPending);
    ParsedServerMessage notIn{};
    notIn.kind = MESSAGE_TYPE_NOT_IN_WORLD;
    // Set by hand so that the clearing done by Not In World can be seen.
    state.view.inWorld = 1;
    applyServerMessage(&notIn);
    EXPECT_FALSE(state.view.inWorld);
}

TEST_F(ApplyTest, AcknowledgementsLogAndNeverStopTheClient) {
    struct Case {
        u32 command;
        const char *log;
    } cases[] = {
        {COMMAND_TYPE_CREATE_THING, "got CreateThing Ack\n"},
        {COMMAND_TYPE_UPDATE_THING, ""},
        {COMMAND_TYPE_ACCEPT_REQUEST, ""},
        {COMMAND_TYPE_LOGIN, "unsupported Ack type Login\n"},
        {250, "unsupported Ack type ?\n"},
    };
    // Stdout is captured around each acknowledgement alone; an empty expected log means that
    // command is acknowledged silently, and 250, outside the command names, is logged as "?".
    for (const Case &c : cases) {
        ParsedServerMessage ack{};
        ack.kind = MESSAGE_TYPE_ACK;
        ack.ackCommand = c.command;
        testing::internal::CaptureStdout();
        applyServerMessage(&ack);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.log) << c.command;
    }
    // A Join World acknowledgement leaves the join marked pending.
    ParsedServerMessage join{};
    join.kind = MESSAGE_TYPE_ACK;
    join.ackCommand = COMMAND_TYPE_JOIN_WORLD;
    applyServerMessage(&join);
    EXPECT_TRUE(state.view.joinPending);
}

TEST_F(ApplyTest, IdentityMessagesSetTheAccountOrCharacterAndShowTheWorldList) {
    state.screen = SCREEN_LOGIN;
    ParsedServerMessage created = account(MESSAGE_TYPE_NEW_ACCOUNT_CREATED, ME);
    testing::internal::CaptureStdout();
    applyServerMessage(&created);
    // The reference is logged as (generation,id): ME = {40, 1} prints (1,40).
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "account_id=(1,40) data_version=3\n");
    EXPECT_TRUE(thingRefsEq(state.accountId, ME));
    EXPECT_EQ(state.screen, SCREEN_LIST_WORLDS);

    state.screen = SCREEN_WORLD;
    state.view.inWorld = 1;
    // Generation 2 is not shown: only the id 9 is logged.
    ParsedServerMessage character = account(MESSAGE_TYPE_CHARACTER_ID, ThingRef{9, 2});
    testing::internal::CaptureStdout();
    applyServerMessage(&character);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "got character id: 9\n");
    EXPECT_EQ(state.screen, SCREEN_LIST_WORLDS);
    // Only the screen changes here; the world view keeps `inWorld`.
    EXPECT_TRUE(state.view.inWorld); // set directly: the world view is not cleared
}

// Opening a world brings far more messages than a frame used to take. A frame keeps applying them
// (up to its time budget, so more than the old queue of 16) and the order is kept.
TEST_F(ApplyTest, AThingTheFullTableCannotHoldIsCountedUntilTheReplicaIsEmptied) {
    // One home slot and every overflow slot taken by things that share that home.
    auto upsert = [](u32 k) {
        ParsedServerMessage m{};
        m.kind = MESSAGE_TYPE_UPSERT_THING;
        m.thing.type = THING_TYPE_ITEM;
        // Every id is a multiple of THING_HOME_SLOTS plus 5, so its low bits give home slot 5: k =
        // 1 gives id 0x20005, k = 2 gives 0x40005.
        m.thing.ref = ThingRef{k * THING_HOME_SLOTS + 5, 1};
        applyServerMessage(&m);
    };
    // k = 1 takes home slot 5 and k = 2 to 8193 take the 8192 overflow slots, so all of these are
    // stored.
    for (u32 k = 1; k <= THING_OVERFLOW_SLOTS + 1; k++)
        upsert(k);
    EXPECT_EQ(state.thingsRefused, 0u);
    // The 8194th has neither its home slot nor an overflow slot free and is refused.
    upsert(THING_OVERFLOW_SLOTS + 2);
    EXPECT_EQ(state.thingsRefused, 1u);
    // Emptying the replica also resets the refusal count.
    appReplicaEmpty();
    EXPECT_EQ(state.thingsRefused, 0u);
}

TEST_F(ApplyTest, FramesApplyABurstInArrivalOrder) {
    const u32 things = 2000;
    for (u32 id = 1; id <= things; id++) {
        ParsedServerMessage m{};
        m.kind = MESSAGE_TYPE_UPSERT_THING;
        m.thing.type = THING_TYPE_HEX;
        m.thing.ref = ThingRef{id, 1};
        m.thing.quantity = 1;
        receive(m);
    }
    // Queued after id 5's first upsert: if order is kept, id 5 ends with quantity 2.
    ParsedServerMessage later{};
    later.kind = MESSAGE_TYPE_UPSERT_THING;
    later.thing.type = THING_TYPE_HEX;
    later.thing.ref = ThingRef{5, 1};
    later.thing.quantity = 2;
    receive(later);
    // Queued after id 7's upsert, so in arrival order id 7 ends up absent.
    ParsedServerMessage drop{};
    drop.kind = MESSAGE_TYPE_DROP_THING;
    drop.ref = ThingRef{7, 1};
    receive(drop);

    frame();
    // 2002 messages are queued; fewer than 1986 left means the first frame applied more than 16.
    EXPECT_LT(network_recv_queue->count, (i32)things + 2 - 16);
    // The cap of 1000 frames stops a queue that never drains from hanging the test.
    for (u32 frames = 1; network_recv_queue->count > 0 && frames < 1000; frames++)
        frame();
    EXPECT_EQ(network_recv_queue->count, 0);
    for (u32 id = 1; id <= things; id++)
        ASSERT_EQ(thingGet(state.things, ThingRef{id, 1})->type, id == 7 ? THING_TYPE_NULL : THING_TYPE_HEX)
            << id;
    EXPECT_EQ(thingGet(state.things, ThingRef{5, 1})->quantity, 2u);
}

// Between frames, while a world's contents come in, the GUI thread waits on the receive queue itself
// and applies what arrives there and then; the platform is told not to pace the frames meanwhile.
// Otherwise the platform waits, and what arrives waits for the next frame.
class FrameWaitTest : public ApplyTest {
  protected:
    // A hex whose parent and world are world 77, the one openWorld opens.
    const ThingRef HEX = {600, 1};

    // Opens a world by clicking its name on the world list: the Get World goes out.
    void openWorld() {
        state.screen = SCREEN_LIST_WORLDS;
        state.accountId = ME;
        Thing w = world(77, ME, "Faraway");
        thingAdd(state.things, &w);
        // Clicking needs the frame that draws the list first; clickText runs it.
        clickText("Faraway");
        ASSERT_EQ(sent().size(), 1u);
        ASSERT_EQ(state.screen, SCREEN_WORLD);
    }
    void receiveHex() {
        ParsedServerMessage m{};
        m.kind = MESSAGE_TYPE_UPSERT_THING;
        m.thing.type = THING_TYPE_HEX;
        m.thing.ref = HEX;
        m.thing.parent = ThingRef{77, 1};
        m.thing.world = ThingRef{77, 1};
        receive(m);
    }
    bool hexApplied() { return thingGet(state.things, HEX)->type == THING_TYPE_HEX; }
    // A deadline 1 ms ahead keeps each wait short.
    static std::chrono::steady_clock::time_point soon() {
        return std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
    }
};

TEST_F(FrameWaitTest, AWorldThatIsComingInIsAppliedBetweenFrames) {
    openWorld();
    // A target of 0 frames per second: the platform leaves the pacing to the GUI thread's own
    // wait.
    EXPECT_EQ(scriptWindow().targetFps, 0) << "the GUI thread waits, not the platform";
    receiveHex();
    EXPECT_TRUE(appWaitBetweenFrames(soon()));
    EXPECT_TRUE(hexApplied()) << "applied before the next frame";
}

TEST_F(FrameWaitTest, WithNoWorldComingInThePlatformWaitsAndMessagesWaitForTheFrame) {
    state.screen = SCREEN_LIST_WORLDS;
    state.accountId = ME;
    frame();
    EXPECT_EQ(scriptWindow().targetFps, APP_FRAMES_PER_SECOND);
    receiveHex();
    // With no world coming in the wait applies nothing; the next frame does.
    EXPECT_FALSE(appWaitBetweenFrames(soon()));
    EXPECT_FALSE(hexApplied());
    frame();
    EXPECT_TRUE(hexApplied());
}

// A frame that showed the lost connection applied nothing, and neither does the wait after it;
// the frames are still paced.
TEST_F(FrameWaitTest, NothingIsAppliedBetweenFramesAfterAFrameWithoutTheConnection) {
    openWorld();
    // The frame that follows runs without the connection, so it and the wait after it apply
    // nothing.
    state.netClient.tcp.ready = false;
    frame();
    receiveHex();
    EXPECT_TRUE(appWaitBetweenFrames(soon())) << "the platform does not pace the frames meanwhile";
    EXPECT_FALSE(hexApplied());
}

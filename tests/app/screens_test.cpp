/*
 * Each test drives the client's frame loop through the AppTest fixture. It types keys, clicks and
 * turns the wheel, queues parsed server messages with receive, and runs frames. Then it checks
 * three things: the draw calls recorded for the last frame, the commands handed to the network
 * layer, and the global state. Input and queued messages take effect in the next frame. A call to
 * sent() takes the commands sent so far, so a later sent() holds only newer ones; some tests call
 * it just to empty it. The tests cover the login box and its connection, the trust window, lost
 * connections, the world list, and how each screen is cleared.
 */
#include "app_fixture.h"

#include <algorithm>
#include <functional>

// ME is the account that tests log in as or set as accountId. Worlds owned by OTHER are drawn in
// the second column of the world list.
static const ThingRef ME = {40, 1};
static const ThingRef OTHER = {41, 1};

TEST_F(AppTest, FirstFrameFocusesTheNameAndTabMovesToThePassword) {
    frame();
    EXPECT_TRUE(state.nameEdit.active);
    EXPECT_FALSE(state.passwordEdit.active);
    // The name buffer's capacity is 256, one more than the 255 bytes the later test says the
    // server keeps.
    EXPECT_EQ(state.nameEdit.text.capacity, 256u);
    tapKey(KEY_TAB);
    EXPECT_FALSE(state.nameEdit.active);
    EXPECT_TRUE(state.passwordEdit.active);
    EXPECT_TRUE(textCall("Please login"));
    EXPECT_EQ(scriptWindow().title, "Hexwarden");
}

TEST_F(AppTest, EnterInThePasswordSendsOneLoginWhileTheAnswerIsAwaited) {
    frame();
    type("ann");
    tapKey(KEY_TAB);
    type("pw");
    tapKey(KEY_ENTER);
    std::vector<std::vector<u8>> commands = sent();
    ASSERT_EQ(commands.size(), 1u);
    const std::vector<u8> &login = commands[0];
    // An 8-byte header followed by "ann" (3 bytes) and "pw" (2 bytes), with nothing between them.
    // Byte 7 holds the name's length (3 here, 80 in the long-name test), which marks where the
    // password starts.
    ASSERT_EQ(login.size(), 8u + 3 + 2);
    EXPECT_EQ(login[0], COMMAND_TYPE_LOGIN);
    // Bytes 1 and 2, read as a little-endian u16, must equal the low 16 bits of the complement of
    // 0x1234.
    EXPECT_EQ(login[1] | login[2] << 8, (~0x1234) & 0xFFFF);
    EXPECT_EQ(login[7], 3);
    EXPECT_EQ(std::string(login.begin() + 8, login.end()), "annpw");
    // The status is already waiting when Enter returns, and every later attempt in this test must
    // send nothing.
    EXPECT_EQ(state.loginStatus, (u32)LOGIN_STATUS_WAITING);
    EXPECT_TRUE(textCall("Loading..."));

    // Enter again in the password field, and the Proceed button: nothing more goes out.
    click(state.loginWindow.x + 250, state.loginWindow.y + 90);
    tapKey(KEY_ENTER);
    const ScriptDrawCall *proceed = textCall("Proceed");
    ASSERT_TRUE(proceed);
    // The click goes 5 px inside the drawn label, which lies within the button.
    click(proceed->points[0].x + 5, proceed->points[0].y + 5);
    EXPECT_TRUE(sent().empty());
}

// A name takes what the server keeps (255 bytes) and a password what is left of one Login payload;
// clicking again into the field being typed in keeps it focused.
TEST_F(AppTest, LongNamesAndPasswordsGoOutWholeAndASecondClickKeepsTheFocus) {
    frame();
    std::string name, password;
    // Each string is 80 characters long. The name runs forward through a..z and the password
    // backward, so a swapped or reordered join would fail the check at 393.
    for (u32 i = 0; i < 80; i++) {
        name += (char)('a' + i % 26);
        password += (char)('z' - i % 26);
    }
    type(name.c_str());
    // 250 px right and 90 px down from the window's corner is the password field, as in the
    // earlier test.
    click(state.loginWindow.x + 250, state.loginWindow.y + 90); // the password field
    ASSERT_TRUE(state.passwordEdit.active);
    type(password.substr(0, 40).c_str());
    // This second click is 10 px right of the first, over text already typed. Focus stays, and the
    // caret moves to the click, so its column is below 40.
    click(state.loginWindow.x + 260, state.loginWindow.y + 90);
    EXPECT_TRUE(state.passwordEdit.active) << "a second click does not end the typing";
    EXPECT_LT(state.passwordEdit.cursor.column, 40u) << "the caret goes where the click was";
    // End moves the caret back to the end, so the other 40 characters follow the first 40 instead
    // of landing where the click put the caret.
    tapKey(KEY_END);
    type(password.substr(40).c_str());
    tapKey(KEY_ENTER);
    std::vector<std::vector<u8>> commands = sent();
    ASSERT_EQ(commands.size(), 1u);
    const std::vector<u8> &login = commands[0];
    EXPECT_EQ(login[7], 80);
    EXPECT_EQ(std::string(login.begin() + 8, login.end()), name + password);
    // 8 + 255 + 245 makes 508 bytes; the password's capacity is 246, one more than its 245 bytes.
    EXPECT_EQ(state.passwordEdit.text.capacity, 246u) << "8 + 255 + 245 bytes: one inline payload";
}

TEST_F(AppTest, EmptyNameAndPasswordStillSendAnEightByteLogin) {
    frame();
    // Tab moves focus to the empty password field, and Enter there sends the Login.
    tapKey(KEY_TAB);
    tapKey(KEY_ENTER);
    std::vector<std::vector<u8>> commands = sent();
    ASSERT_EQ(commands.size(), 1u);
    // Only the header goes out, and its name-length byte is 0.
    EXPECT_EQ(commands[0].size(), 8u);
    EXPECT_EQ(commands[0][7], 0);
}

TEST_F(AppTest, LoginLogLineNeverShowsThePassword) {
    frame();
    type("ann");
    tapKey(KEY_TAB);
    type("zyx");
    // Output is captured around the Enter alone, so the log holds just what the login wrote.
    testing::internal::CaptureStdout();
    tapKey(KEY_ENTER);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("ann"), std::string::npos);
    EXPECT_EQ(log.find("zyx"), std::string::npos);
}

TEST_F(AppTest, RefusedPasswordShowsBadLoginDetailsAndAllowsAnotherTry) {
    frame();
    tapKey(KEY_TAB);
    tapKey(KEY_ENTER);
    // The first Login is taken here, so the count at 434 is only the retry.
    sent();
    ParsedServerMessage bad{};
    bad.kind = MESSAGE_TYPE_BAD_PW;
    receive(bad);
    frame();
    const ScriptDrawCall *text = textCall("Bad Login Details!");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->color.r, 100);
    EXPECT_EQ(state.screen, SCREEN_LOGIN);
    // The retry activates the password field directly. Its Enter sends exactly one more Login, so
    // a refusal does not block another try.
    state.passwordEdit.active = 1;
    tapKey(KEY_ENTER);
    EXPECT_EQ(sent().size(), 1u);
}

TEST_F(AppTest, AccountIdentityShowsTheWorldListInTheSameFrame) {
    frame();
    // The identity is queued here and applied by the next frame. The check below expects that same
    // frame to draw the world list, with no login box left over.
    receive(account(MESSAGE_TYPE_ACCOUNT_ID, ME));
    testing::internal::CaptureStdout();
    frame();
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(state.screen, SCREEN_LIST_WORLDS);
    EXPECT_TRUE(textCall("My Worlds"));
    EXPECT_TRUE(textCall("Other Worlds"));
    EXPECT_FALSE(textCall("Please login"));
    // The ref {40, 1} is logged as (1,40).
    EXPECT_NE(log.find("account_id=(1,40) data_version=3"), std::string::npos);
}

// The login box holds no connection (the server would drop one that sends nothing): "Proceed" asks
// for one, the Login goes once it is up, a logged-in user keeps it, and a logout lets it go.
TEST_F(AppTest, TheLoginBoxConnectsOnlyForALoginAndKeepsTheConnectionWhileLoggedIn) {
    TcpClient *tcp = &state.netClient.tcp;
    // The test starts with no connection up and none counted.
    tcp->ready = false;
    tcp->connections = 0;
    for (int i = 0; i < 3; i++)
        frame();
    EXPECT_TRUE(textCall("Please login"));
    EXPECT_FALSE(textCall("Network disconnected. Reconnecting...")) << "no connection is not a lost one";
    // While the login box is idle, no connection is wanted.
    EXPECT_EQ(tcp->want.load(), (u32)NET_WANT_NONE);

    type("ann");
    tapKey(KEY_TAB);
    type("pw");
    tapKey(KEY_ENTER);
    // Enter asks for a single connection rather than sending. The Login waits until the connection
    // is ready.
    EXPECT_EQ(tcp->want.load(), (u32)NET_WANT_ONCE);
    EXPECT_TRUE(textCall("Connecting..."));
    // A second Enter while connecting must not produce a second Login; 476 expects exactly one
    // once the connection is up.
    state.passwordEdit.active = 1;
    tapKey(KEY_ENTER);
    EXPECT_TRUE(sent().empty()) << "nothing goes out before the connection is up";

    // This stands in for the receive thread bringing the connection up: a connection is counted
    // and it is marked ready.
    tcp->connections = 1;
    tcp->ready = true;
    // This frame sends the waiting Login with no further input.
    frame();
    std::vector<std::vector<u8>> login = sent();
    ASSERT_EQ(login.size(), 1u);
    EXPECT_EQ(std::string(login[0].begin() + 8, login[0].end()), "annpw");
    EXPECT_TRUE(textCall("Loading..."));

    receive(account(MESSAGE_TYPE_ACCOUNT_ID, ME));
    frame();
    EXPECT_EQ(state.screen, SCREEN_LIST_WORLDS);
    // After login, the wanted connection changes from one attempt to keep.
    EXPECT_EQ(tcp->want.load(), (u32)NET_WANT_KEEP) << "a lost connection is now made again";

    // This leaves the state as a logout does: login screen and no account.
    state.screen = SCREEN_LOGIN; // as a logout leaves it
    state.accountId = NULL_THING_REF;
    frame();
    EXPECT_EQ(tcp->want.load(), (u32)NET_WANT_NONE);
    // Wanting no connection again must not be shown as a lost one.
    EXPECT_FALSE(textCall("Network disconnected. Reconnecting..."));
}

// What the login box says when a login's connection comes to nothing, and that "Proceed" tries again.
TEST_F(AppTest, ALoginsConnectionThatFailsOrEndsIsToldOnTheLoginBox) {
    struct Case {
        const char *name;
        bool sentLogin; // the connection came up and the Login went before it ended
        u32 failure;    // what the receive thread found
        const char *text;
    } cases[] = {
        {"no server", false, NET_FAILURE_UNREACHABLE, "Cannot reach the server."},
        {"closed before the answer", true, NET_FAILURE_CLOSED, "Connection lost."},
    };
    TcpClient *tcp = &state.netClient.tcp;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // State is reset at the start of each case so one case's status or readiness does not
        // carry into the next.
        tcp->ready = false;
        state.loginStatus = LOGIN_STATUS_IDLE;
        frame();
        state.nameEdit.active = 0;
        state.passwordEdit.active = 1;
        tapKey(KEY_ENTER);
        ASSERT_EQ(tcp->want.load(), (u32)NET_WANT_ONCE);
        if (c.sentLogin) {
            // Raising the count shows the GUI a new connection, which lets the waiting Login go
            // out.
            tcp->connections = tcp->connections + 1;
            tcp->ready = true;
            frame();
            EXPECT_EQ(sent().size(), 1u);
            // The connection then goes down after the Login was sent.
            tcp->ready = false;
        }
        // The failure is recorded as the receive thread would record it, and the want is
        // withdrawn.
        tcp->failure = c.failure;
        tcp->want = NET_WANT_NONE;
        frame();
        frame();
        EXPECT_EQ(state.screen, SCREEN_LOGIN);
        EXPECT_TRUE(textCall(c.text)) << ::testing::PrintToString(textsDrawn());
        EXPECT_FALSE(textCall("Network disconnected. Reconnecting..."));
        state.nameEdit.active = 0;
        state.passwordEdit.active = 1;
        tapKey(KEY_ENTER);
        EXPECT_EQ(tcp->want.load(), (u32)NET_WANT_ONCE) << "tried again";
        // A retry clears the recorded failure and asks for a new connection. Nothing is sent until
        // that connection is ready.
        EXPECT_EQ(tcp->failure.load(), (u32)NET_FAILURE_NONE);
        EXPECT_TRUE(sent().empty());
        // The want is reset so the next case starts from none.
        tcp->want = NET_WANT_NONE;
    }
}

// The trust window: what it shows for each question, what its buttons answer, and that nothing is
// sent while it is up.
TEST_F(AppTest, TheTrustWindowShowsTheFingerprintsAndCarriesTheAnswerBack) {
    // Static, so the client stays valid while state.netClient.tls points at it. 585 unhooks it
    // again.
    static TlsClient tls;
    state.netClient.tls = &tls;
    snprintf(tls.endpoint, sizeof(tls.endpoint), "10.0.0.7:7777");
    snprintf(tls.knownServers, sizeof(tls.knownServers), "/home/u/.config/hexwarden/known_servers");
    // Each fingerprint is 95 characters: a colon at index 2 and every third index after it, which
    // gives 32 pairs of letters split by 31 colons. The 96-byte memcpy also copies the terminating
    // NUL.
    std::string now(95, 'A'), kept(95, 'B');
    for (size_t i = 2; i < 95; i += 3)
        now[i] = kept[i] = ':';
    memcpy(tls.fingerprint, now.c_str(), 96);
    memcpy(tls.knownFingerprint, kept.c_str(), 96);
    struct Case {
        u32 prompt;
        const char *title;
        const char *button;
        bool showsKept;
        u32 answer;      // what the button leaves in `answer`
        u32 promptAfter; // and in `prompt`
    } cases[] = {
        {TLS_PROMPT_ASK, "Trust this server?", "Trust", false, TLS_ANSWER_TRUST, TLS_PROMPT_ASK},
        {TLS_PROMPT_ASK, "Trust this server?", "Leave", false, TLS_ANSWER_LEAVE, TLS_PROMPT_ASK},
        {TLS_PROMPT_CHANGED, "Server key changed!", "Leave", true, TLS_ANSWER_NONE, TLS_PROMPT_NONE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.button);
        tls.answer = TLS_ANSWER_NONE;
        tls.prompt = c.prompt;
        frame();
        EXPECT_TRUE(textCall(c.title));
        EXPECT_TRUE(textCall("10.0.0.7:7777"));
        // The current fingerprint is drawn as two lines, split after 48 characters.
        EXPECT_TRUE(textCall(now.substr(0, 48)));
        EXPECT_TRUE(textCall(now.substr(48)));
        // The stored fingerprint and the known-servers path are drawn only for the changed-key
        // prompt.
        EXPECT_EQ(textCall(kept.substr(0, 48)) != nullptr, c.showsKept);
        EXPECT_EQ(textCall(tls.knownServers) != nullptr, c.showsKept);
        state.nameEdit.active = 0;
        state.passwordEdit.active = 1;
        // Enter in the password field while the window is up must send nothing.
        tapKey(KEY_ENTER);
        EXPECT_TRUE(sent().empty()) << "nothing goes out while the window is up";
        const ScriptDrawCall *button = textCall(c.button);
        ASSERT_TRUE(button);
        click(button->points[0].x + 5, button->points[0].y + 5);
        // Trust and Leave on the first-time question set the answer and leave the prompt in place.
        // Leave on a changed key sets no answer and clears the prompt.
        EXPECT_EQ(tls.answer.load(), c.answer);
        EXPECT_EQ(tls.prompt.load(), c.promptAfter);
    }
    // With the prompt cleared, the next frame draws no trust window.
    tls.prompt = TLS_PROMPT_NONE;
    frame();
    EXPECT_FALSE(textCall("Trust this server?"));
    state.netClient.tls = nullptr;
}

TEST_F(AppTest, LostConnectionShowsOnlyTheNoticeThenAFreshLoginBox) {
    frame();
    // A refused status and the world list with the connection down: the state after a lost
    // connection.
    state.loginStatus = LOGIN_STATUS_REFUSED;
    state.screen = SCREEN_LIST_WORLDS;
    state.netClient.tcp.ready = false;
    // Received on the old connection but not yet applied when it went down.
    receive(account(MESSAGE_TYPE_ACCOUNT_ID, ME));
    ParsedServerMessage upsert{};
    upsert.kind = MESSAGE_TYPE_UPSERT_THING;
    upsert.thing = world(77, ME, "Stale");
    receive(upsert);
    // Counts the chunks on the pool's free list, so the test can see the stale world's name
    // returned to the pool.
    auto freeChunks = [] {
        u32 n = 0;
        for (StringChunk *c = state.chunkPool.freeList; c; c = c->next)
            n++;
        return n;
    };
    u32 freeBefore = freeChunks();
    testing::internal::CaptureStdout();
    frame();
    std::string log = testing::internal::GetCapturedStdout();
    // The frame that notices the loss draws only the notice.
    EXPECT_EQ(textsDrawn(), std::vector<std::string>{"Network disconnected. Reconnecting..."});
    EXPECT_EQ(state.screen, SCREEN_LOGIN);
    // Both queued messages were dropped unapplied, which matches "dropped 2" in the log and the
    // missing world 77.
    EXPECT_EQ(network_recv_queue->count, 0);
    EXPECT_EQ(freeChunks(), freeBefore + 1); // the dropped world's name went back
    EXPECT_NE(log.find("dropped 2 server messages from a lost connection"), std::string::npos);
    EXPECT_EQ(thingGet(state.things, ThingRef{77, 1})->type, THING_TYPE_NULL);

    // A second connection comes up. Two frames later the login box is fresh, with neither the
    // earlier refusal nor a loading text.
    state.netClient.tcp.connections = 2;
    state.netClient.tcp.ready = true;
    frame();
    frame();
    EXPECT_EQ(state.screen, SCREEN_LOGIN);
    EXPECT_TRUE(textCall("Please login"));
    EXPECT_FALSE(textCall("Bad Login Details!"));
    EXPECT_FALSE(textCall("Loading..."));
}

// The receive thread may lose and regain the connection between two frames; what the old
// connection left in the queue must still not log the new one in.
TEST_F(AppTest, ANewConnectionUnseenByTheGuiStillDropsTheOldOnesMessages) {
    frame();
    state.screen = SCREEN_LIST_WORLDS;
    receive(account(MESSAGE_TYPE_ACCOUNT_ID, ME));
    // ready stays true throughout, yet the changed connection count alone makes the frame drop the
    // queued identity and return to login.
    state.netClient.tcp.connections = 2;
    frame();
    EXPECT_EQ(state.screen, SCREEN_LOGIN);
    EXPECT_EQ(network_recv_queue->count, 0);
    EXPECT_TRUE(textCall("Please login"));

    // Messages of the connection in use are applied as usual.
    receive(account(MESSAGE_TYPE_ACCOUNT_ID, ME));
    frame();
    EXPECT_EQ(state.screen, SCREEN_LIST_WORLDS);
}

TEST_F(AppTest, NewerDataVersionShowsTheTooOldNotice) {
    // A dataVersion of 4 is the only change before the frame; it moves a waiting list screen back
    // to an idle login.
    state.dataVersion = 4;
    state.screen = SCREEN_LIST_WORLDS;
    state.loginStatus = LOGIN_STATUS_WAITING;
    frame();
    EXPECT_EQ(state.screen, SCREEN_LOGIN);
    EXPECT_EQ(state.loginStatus, (u32)LOGIN_STATUS_IDLE);
    EXPECT_EQ(textsDrawn(), std::vector<std::string>{"Your client version is too old. Please update."});
}

TEST_F(AppTest, WorldListColumnsShowWhatFitsTheWindowAndSayHowManyMoreLieBelow) {
    state.screen = SCREEN_LIST_WORLDS;
    state.accountId = ME;
    std::vector<std::string> names;
    // 20 worlds on each side, more rows than the window shows.
    for (u32 i = 0; i < 20; i++) {
        Thing own = world(100 + i, ME, ("Mine" + std::to_string(i)).c_str());
        thingAdd(state.things, &own);
        Thing theirs = world(200 + i, OTHER, ("Theirs" + std::to_string(i)).c_str());
        thingAdd(state.things, &theirs);
    }
    frame();
    std::vector<std::string> drawn = textsDrawn();
    auto count = [&](const char *prefix) {
        // rfind(prefix, 0) == 0 checks that the text starts with prefix.
        return std::count_if(drawn.begin(), drawn.end(),
                             [&](const std::string &s) { return s.rfind(prefix, 0) == 0; });
    };
    // As many rows as the window holds under the heading, the first ones first.
    long shown = count("Mine");
    EXPECT_LT(shown, 20);
    EXPECT_GT(shown, 10);
    EXPECT_EQ(count("Theirs"), shown);
    // The rows shown are the first ones in order: Mine0 up to Mine(shown-1).
    EXPECT_TRUE(textCall("Mine" + std::to_string(shown - 1)));
    EXPECT_FALSE(textCall("Mine" + std::to_string(shown)));
    // Each column says how many are hidden. With 15 shown, for example, "5 more" is drawn twice.
    EXPECT_EQ(std::count(drawn.begin(), drawn.end(), std::to_string(20 - shown) + " more"), 2);
    EXPECT_GT(textCall("Theirs0")->points[0].x, 600);
    EXPECT_LT(textCall("Mine0")->points[0].x, 100);
}

TEST_F(AppTest, ClickingAWorldSendsGetWorldAndOpensIt) {
    state.screen = SCREEN_LIST_WORLDS;
    state.accountId = ME;
    Thing theirs = world(77, OTHER, "Faraway");
    thingAdd(state.things, &theirs);
    clickText("Faraway");
    std::vector<std::vector<u8>> commands = sent();
    ASSERT_EQ(commands.size(), 1u);
    // The command byte is followed by the two u32 fields of ref {77, 1}, each little-endian.
    EXPECT_EQ(commands[0], (std::vector<u8>{COMMAND_TYPE_GET_WORLD, 77, 0, 0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(state.screen, SCREEN_WORLD);
    EXPECT_FALSE(state.view.inWorld); // someone else's world: membership comes from the server
    frame();
    EXPECT_EQ(scriptWindow().title, "Faraway");
}

// The world's contents are asked for once a visit: the membership link that comes with them
// asks for nothing more, unless the first answer was that the account is not in the world.
TEST_F(AppTest, OpeningAWorldAsksForItOnceUnlessRefused) {
    state.screen = SCREEN_LIST_WORLDS;
    state.accountId = ME;
    Thing theirs = world(77, OTHER, "Faraway");
    thingAdd(state.things, &theirs);
    // Applies a membership link directly, without waiting for a frame.
    auto membership = [&](u32 id) {
        ParsedServerMessage m = {};
        m.kind = MESSAGE_TYPE_UPSERT_LINK;
        m.link = Link{0, LINK_TYPE_ACCOUNT_IN_WORLD, LinkRef{id, 1}, ME, theirs.ref};
        applyServerMessage(&m);
    };
    auto open = [&]() { clickText("Faraway"); };
    open();
    membership(20);
    std::vector<std::vector<u8>> commands = sent();
    // On the first visit the arriving link asks for nothing more: one GET_WORLD in all.
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_TRUE(state.view.inWorld);

    // An outsider's visit: refused, then accepted while looking.
    screenChangeToListWorlds();
    linkRemove(state.links, LinkRef{20, 1});
    open();
    ParsedServerMessage refused = {};
    refused.kind = MESSAGE_TYPE_NOT_IN_WORLD;
    applyServerMessage(&refused);
    membership(21);
    commands = sent();
    // After a refusal, the link that arrives asks for the world again, giving a second GET_WORLD.
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[1][0], COMMAND_TYPE_GET_WORLD);
}

TEST_F(AppTest, AHundredWorldsScrollInTheirColumnAndEveryOneCanBeOpened) {
    state.screen = SCREEN_LIST_WORLDS;
    state.accountId = ME;
    for (u32 i = 0; i < 100; i++) {
        Thing w = world(1000 + i, ME, ("World " + std::to_string(i)).c_str());
        thingAdd(state.things, &w);
    }
    frame();
    ASSERT_TRUE(textCall("World 0"));
    EXPECT_FALSE(textCall("World 99"));
    const ScriptDrawCall *more = nullptr;
    for (const ScriptDrawCall &c : scriptDrawCalls())
        if (c.kind == SCRIPT_DRAW_TEXT && c.text.find(" more") != std::string::npos) more = &c;
    ASSERT_TRUE(more) << "the column says what lies below";
    // The wheel over the column, away from it, and down to the end.
    scriptSetMouse(60, 300);
    // The wheel scrolls down one notch per frame for 120 frames, with 100 rows in the column.
    for (int turn = 0; turn < 120; turn++) {
        scriptSetWheel(0, -1);
        frame();
    }
    // The wheel is reset so the frame that follows draws without scrolling further.
    scriptSetWheel(0, 0);
    frame();
    const ScriptDrawCall *last = textCall("World 99");
    ASSERT_TRUE(last);
    EXPECT_FALSE(textCall("World 0"));
    click(last->points[0].x + 4, last->points[0].y + 4);
    EXPECT_EQ(state.screen, SCREEN_WORLD);
    // {1099, 1} is the ref of "World 99", added as 1000 + 99.
    EXPECT_TRUE(thingRefsEq(state.currentWorld, ThingRef{1099, 1}));
}

TEST_F(AppTest, WorldDroppedWhileShownReturnsToTheListInTheSameFrame) {
    state.screen = SCREEN_WORLD;
    state.accountId = ME;
    Thing mine = world(78, ME, "Gone");
    thingAdd(state.things, &mine);
    state.currentWorld = mine.ref;
    state.view.inWorld = 1;
    frame();
    EXPECT_EQ(scriptWindow().title, "Gone");
    ParsedServerMessage drop{};
    drop.kind = MESSAGE_TYPE_DROP_THING;
    drop.ref = mine.ref;
    // The drop is applied by the next frame, which already draws the list.
    receive(drop);
    frame();
    EXPECT_EQ(state.screen, SCREEN_LIST_WORLDS);
    EXPECT_TRUE(textCall("My Worlds"));
    EXPECT_FALSE(state.view.inWorld);
    EXPECT_EQ(scriptWindow().title, "Hexwarden");
}

TEST_F(AppTest, ScreenChangesNeverLeaveTheLoginScreen) {
    // With no one logged in, both screen changes keep the login screen.
    screenChangeToNewWorld();
    EXPECT_EQ(state.screen, SCREEN_LOGIN);
    screenChangeToListWorlds();
    EXPECT_EQ(state.screen, SCREEN_LOGIN);
    state.screen = SCREEN_LIST_WORLDS;
    screenChangeToNewWorld();
    EXPECT_EQ(state.screen, SCREEN_NEW_WORLD);
    frame();
    EXPECT_EQ(scriptWindow().title, "New World Setup");
}

// A screen of one colour is cleared to it, not painted over: one clear a frame once the screen
// is showing, a second one only in the frame that changes the colour, and always before anything
// else is drawn.
TEST_F(AppTest, EachFrameIsClearedToItsScreensColourBeforeAnythingIsDrawn) {
    const Color grey = LOGIN_BACKDROP_COLOR, parchment = PARCHMENT_COLOR;
    struct Step {
        const char *name;
        std::function<void()> before;
        std::vector<Color> clears;
    } steps[] = {
        {"first login frame", [] {}, {parchment, grey}},
        {"login again", [] {}, {grey}},
        {"identity arrives: the world list",
         [this] { receive(account(MESSAGE_TYPE_ACCOUNT_ID, ME)); },
         {grey, parchment}},
        {"world list again", [] {}, {parchment}},
        {"back at the login box", [] { state.screen = SCREEN_LOGIN; }, {parchment, grey}},
        {"connection lost: the notice",
         [] {
             state.screen = SCREEN_LIST_WORLDS;
             state.netClient.tcp.ready = false;
         },
         {grey, parchment}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        step.before();
        frame();
        const std::vector<ScriptDrawCall> &calls = scriptDrawCalls();
        std::vector<Color> clears;
        // Collects only the run of clears at the very start of the frame's draw calls.
        for (size_t i = 0; i < calls.size() && calls[i].kind == SCRIPT_DRAW_CLEAR; i++)
            clears.push_back(calls[i].color);
        ASSERT_EQ(clears.size(), step.clears.size());
        for (size_t i = 0; i < clears.size(); i++)
            EXPECT_TRUE(ColorIsEqual(clears[i], step.clears[i])) << i;
        for (size_t i = clears.size(); i < calls.size(); i++) {
            EXPECT_NE(calls[i].kind, SCRIPT_DRAW_CLEAR) << "a clear after drawing";
            // No grey rectangle may follow, since the grey backdrop must come from a clear and not
            // be painted over.
            EXPECT_FALSE(calls[i].kind == SCRIPT_DRAW_RECT && ColorIsEqual(calls[i].color, grey))
                << "a painted backdrop";
        }
    }
}

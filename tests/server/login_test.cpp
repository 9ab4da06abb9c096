// Logging in: new and known accounts, refused passwords, what a login brings with it.
#include "harness.h"

#include <fstream>
#include <iterator>

TEST_F(ServerTest, NewNameCreatesAccountThenSameNameLogsIn) {
    TestClient a;
    ASSERT_TRUE(a.connect(server.port));
    std::vector<Msg> first = a.login("alice", "correct horse");
    ASSERT_GE(first.size(), 2u);
    EXPECT_EQ(first[0].m.kind, (u32)MESSAGE_TYPE_NEW_ACCOUNT_CREATED);
    // Account messages: kind, generation, id, data version 3.
    ASSERT_EQ(first[0].raw.size(), 13u);
    // With a one-byte kind in front, a new account's generation (always 1 here) sits at offset 1,
    // the id at offset 5 and the version at offset 9, so 1 + 4 + 4 + 4 gives the 13 bytes checked
    // above; both values are read little-endian.
    EXPECT_EQ(readU32FromBufferLE(first[0].raw.data() + 1), 1u);
    EXPECT_EQ(readU32FromBufferLE(first[0].raw.data() + 9), 3u);
    ThingRef account = first[0].m.ref;
    EXPECT_NE(account.id % THING_HOME_SLOTS, 0u);

    // The caller's own Account thing comes with the login, named, without any password.
    const Msg *self = findThing(first, account);
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(self->m.thing.type, THING_TYPE_ACCOUNT);
    EXPECT_EQ(textOf(self->m.thing.name), "alice");
    EXPECT_EQ(self->m.thing.description.length, 0u);
    // Starting from a zeroed Thing means every field not set here, description included, must also
    // be zero in what the server sent, because the raw bytes are compared whole against the
    // encoding of this value.
    Thing expected = {};
    expected.type = THING_TYPE_ACCOUNT;
    expected.ref = account;
    expected.name = a.text("alice");
    EXPECT_EQ(self->raw, upsertBytes(&expected));

    // A second connection with the same name and password is a known account: it gets Account Id,
    // not New Account Created, carrying the same ref.
    TestClient again;
    ASSERT_TRUE(again.connect(server.port));
    std::vector<Msg> second = again.login("alice", "correct horse");
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(second[0].m.kind, (u32)MESSAGE_TYPE_ACCOUNT_ID);
    EXPECT_TRUE(thingRefsEq(second[0].m.ref, account));

    TestClient wrong;
    ASSERT_TRUE(wrong.connect(server.port));
    // The password differs only in the case of its first letter, so the comparison is case
    // sensitive. A refusal is exactly one message and nothing else.
    std::vector<Msg> refused = wrong.login("alice", "Correct horse");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].m.kind, (u32)MESSAGE_TYPE_BAD_PW);
}

TEST_F(ServerTest, LoginListsEveryWorldOfEveryone) {
    TestClient gm;
    connectAs(&gm, "gm");
    WorldFixture w1, w2;
    ASSERT_TRUE(makeWorld(&gm, &w1));
    WorldSpec other;
    other.name = "Blackmoor";
    ASSERT_TRUE(makeWorld(&gm, &w2, other));

    TestClient player;
    ASSERT_TRUE(player.connect(server.port));
    std::vector<Msg> answers = player.login("player", "pw");
    // The worlds come in the order they were made. The player belongs to neither world, yet gets
    // both in its login answers.
    std::vector<const Msg *> worlds = thingsOfType(answers, THING_TYPE_WORLD);
    ASSERT_EQ(worlds.size(), 2u);
    EXPECT_EQ(textOf(worlds[0]->m.thing.name), "Greyhawk");
    EXPECT_EQ(textOf(worlds[1]->m.thing.name), "Blackmoor");
    // Nothing inside the worlds: no hexes, places or links before Get World.
    EXPECT_TRUE(thingsOfType(answers, THING_TYPE_HEX).empty());
    EXPECT_TRUE(ofKind(answers, MESSAGE_TYPE_UPSERT_LINK).empty());
}

TEST_F(ServerTest, FiveRefusedLoginsCloseTheConnection) {
    TestClient setup;
    connectAs(&setup, "bob", "right");

    TestClient c;
    ASSERT_TRUE(c.connect(server.port));
    // Each of the first four refusals is answered by one Bad Pw while the connection stays open.
    for (int attempt = 1; attempt <= 4; attempt++) {
        std::vector<Msg> answers = c.login("bob", "wrong");
        ASSERT_EQ(answers.size(), 1u) << "attempt " << attempt;
        EXPECT_EQ(answers[0].m.kind, (u32)MESSAGE_TYPE_BAD_PW);
    }
    // The fifth attempt goes out through sendPayload rather than login, because the server closes
    // the connection after its answer. The test reads that one answer, then waits for the close.
    ASSERT_TRUE(c.sendPayload(loginPayload("bob", "wrong")));
    Msg last;
    ASSERT_TRUE(c.recv(&last));
    EXPECT_EQ(last.m.kind, (u32)MESSAGE_TYPE_BAD_PW);
    EXPECT_TRUE(c.waitClosed());

    // Nobody else is affected, and the right password still works on a new connection.
    EXPECT_EQ(setup.sync().size(), 0u);
    // The lockout belongs to the connection, not the account: a new connection logs in with the
    // right password.
    TestClient fresh;
    connectAs(&fresh, "bob", "right");
}

TEST_F(ServerTest, MalformedLoginsAreRefusedWithBadPw) {
    struct Case {
        const char *what;
        std::vector<u8> payload;
    };
    std::vector<u8> truncated = loginPayload("carol", "pw");
    truncated.resize(7); // ends inside the header
    // With an empty password, a name length of 200 claims far more bytes than the payload holds.
    std::vector<u8> nameOverrun = loginPayload("carol", "");
    nameOverrun[7] = 200; // name length beyond the payload
    std::vector<Case> cases = {
        {"empty name", loginPayload("", "pw")},
        {"empty password", loginPayload("carol", "")},
        {"name not UTF-8", loginPayload(std::string("ca\xC3(rol"), "pw")},
        {"overlong UTF-8", loginPayload(std::string("\xC0\xAF"), "pw")},
        {"name with NUL", loginPayload(std::string("car\0ol", 6), "pw")},
        {"truncated header", truncated},
        {"name past the end", nameOverrun},
    };
    for (const Case &k : cases) {
        // Each case gets a fresh connection, so at most one refusal counts against any single
        // connection.
        TestClient c;
        ASSERT_TRUE(c.connect(server.port));
        ASSERT_TRUE(c.sendPayload(k.payload));
        Msg answer;
        ASSERT_TRUE(c.recv(&answer)) << k.what;
        EXPECT_EQ(answer.m.kind, (u32)MESSAGE_TYPE_BAD_PW) << k.what;
    }
    // None of them made an account.
    TestClient c;
    ASSERT_TRUE(c.connect(server.port));
    // carol still comes out as a new account, so no case created one, not even the empty-password
    // case, whose name is valid.
    std::vector<Msg> answers = c.login("carol", "pw");
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(answers[0].m.kind, (u32)MESSAGE_TYPE_NEW_ACCOUNT_CREATED);
}

TEST_F(ServerTest, SecondLoginOnAConnectionIsRefusedAndChangesNothing) {
    TestClient c;
    connectAs(&c, "dave", "one");
    ThingRef account = c.account;
    // The connection is already logged in as dave, so this login is refused with a single Bad Pw,
    // even though erin is an unused name.
    std::vector<Msg> answers = c.login("erin", "two");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].m.kind, (u32)MESSAGE_TYPE_BAD_PW);
    // Still dave: a world made now is dave's.
    ASSERT_TRUE(c.sendPayload(createWorldPayload(WorldSpec())));
    std::vector<Msg> made = c.sync();
    std::vector<const Msg *> worlds = thingsOfType(made, THING_TYPE_WORLD);
    ASSERT_EQ(worlds.size(), 1u);
    EXPECT_TRUE(thingRefsEq(worlds[0]->m.thing.owner, account));
    // And "erin" was never created.
    TestClient e;
    ASSERT_TRUE(e.connect(server.port));
    // Indexing [0] relies on the login answering at least once.
    EXPECT_EQ(e.login("erin", "two")[0].m.kind, (u32)MESSAGE_TYPE_NEW_ACCOUNT_CREATED);
}

TEST_F(ServerTest, CommandsBeforeLoginAreIgnored) {
    TestClient c;
    ASSERT_TRUE(c.connect(server.port));
    ASSERT_TRUE(c.sendPayload(createWorldPayload(WorldSpec())));
    ASSERT_TRUE(c.sendPayload(joinWorldPayload(ThingRef{1, 1})));
    // The login's answers come first: the two commands before it got none.
    std::vector<Msg> answers = c.login("frank", "pw");
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(answers[0].m.kind, (u32)MESSAGE_TYPE_NEW_ACCOUNT_CREATED);
    EXPECT_TRUE(thingsOfType(answers, THING_TYPE_WORLD).empty());
    EXPECT_TRUE(server.waitForLog("Create World ignored before login"));
}

TEST_F(ServerTest, PasswordsAppearNeitherInTheLogNorInTheDatabase) {
    const std::string password = "zebra-unicorn-7731";
    TestClient c;
    connectAs(&c, "grace", password);
    TestClient wrong;
    ASSERT_TRUE(wrong.connect(server.port));
    // The wrong password starts with the real one, so it too must not leak into the log.
    wrong.login("grace", password + "x");
    // The server is stopped before the log and the database files are read, and it must report a
    // clean exit code.
    EXPECT_EQ(server.stop(), 0);

    EXPECT_EQ(server.logText().find(password), std::string::npos);
    EXPECT_EQ(server.logText().find("$argon2id$"), std::string::npos);
    std::string all;
    for (const char *suffix : {"", "-wal"}) {
        std::ifstream in(dbPath() + suffix, std::ios::binary);
        // If a file cannot be opened, the stream reads nothing and bytes stays empty.
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes.find(password), std::string::npos) << suffix;
        all += bytes;
    }
    // What is kept instead is an Argon2id hash.
    EXPECT_NE(all.find("$argon2id$"), std::string::npos);
}

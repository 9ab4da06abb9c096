// Clients that follow the protocol and still try to hurt: large answers, quotas, idle and slow
// connections, guessing, floods, secrets left behind, orphans, names that are not text. The
// limits are set small on the command line so that each case takes moments.
#include "harness.h"
#include "server/server.h"

#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <poll.h>
#include <regex>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

size_t countOf(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

class AbuseTest : public ServerTest {
  protected:
    void restart(const std::vector<std::string> &flags) {
        ASSERT_EQ(server.stop(), 0);
        ASSERT_TRUE(server.start(dbPath(), flags)) << server.logText();
    }
    Thing place(TestClient *c, const WorldFixture &w, size_t descriptionBytes, ThingRef parent = {}) {
        Thing poi = {};
        poi.type = THING_TYPE_POINT_OF_INTEREST;
        poi.parent = refIsNullForTest(parent) ? w.adventure : parent;
        poi.world = w.world;
        poi.description = c->text(std::string(descriptionBytes, 'd'));
        return poi;
    }
    static bool refIsNullForTest(ThingRef r) { return r.id == 0 && r.generation == 0; }
    void gameMasterWithWorld(TestClient *gm, WorldFixture *w) {
        connectAs(gm, "gm");
        ASSERT_TRUE(makeWorld(gm, w));
    }
    // Waits (at most 10 s) until the log holds `text` `n` times; a line may follow the answer.
    bool waitForCount(const std::string &text, size_t n) {
        for (int i = 0; i < 1000 && countOf(server.logText(), text) < n; i++)
            usleep(10000);
        return countOf(server.logText(), text) == n;
    }
    // Sends a command and returns everything up to the barrier.
    std::vector<Msg> ask(TestClient *c, const std::vector<u8> &payload) {
        EXPECT_TRUE(c->sendPayload(payload));
        return c->sync();
    }
    std::vector<Msg> worldContents(TestClient *c, ThingRef world) { return ask(c, getWorldPayload(world)); }
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Large answers and quotas

TEST_F(AbuseTest, LargeAnswersGoOutWholeHoweverSmallTheOutputLimit) {
    // Every login and one Get World weigh more than a client may have waiting.
    restart({"--max-output-per-client", "0.25"});
    TestClient gm;
    WorldFixture w;
    gameMasterWithWorld(&gm, &w);
    const u32 worlds = 36;
    for (u32 i = 1; i < worlds; i++) {
        WorldSpec spec;
        spec.name = "World " + std::to_string(i);
        ASSERT_TRUE(gm.sendPayload(createWorldPayload(spec)));
    }
    std::vector<Msg> made = gm.sync();
    std::vector<const Msg *> records = thingsOfType(made, THING_TYPE_WORLD);
    ASSERT_EQ(records.size(), worlds - 1);
    std::vector<Thing> all = {};
    for (const Msg *m : records)
        all.push_back(m->m.thing);
    std::vector<Msg> first = worldContents(&gm, w.world);
    all.push_back(findThing(first, w.world)->m.thing);
    for (Thing t : all) {
        t.description = gm.text(std::string(8000, 'w'));
        ASSERT_TRUE(gm.sendPayload(updateThingPayload(&t)));
    }
    for (int i = 0; i < 40; i++) {
        Thing poi = place(&gm, w, 8000);
        ASSERT_TRUE(gm.sendPayload(createThingPayload(&poi)));
    }
    gm.sync();

    TestClient reader;
    connectAs(&reader, "reader");
    TestClient again;
    ASSERT_TRUE(again.connect(server.port));
    std::vector<Msg> answers = again.login("reader", "secret");
    std::vector<const Msg *> seen = thingsOfType(answers, THING_TYPE_WORLD);
    ASSERT_EQ(seen.size(), worlds);
    for (const Msg *m : seen)
        EXPECT_EQ(m->m.thing.description.length, 8000u);
    EXPECT_EQ(thingsOfType(answers, THING_TYPE_ACCOUNT).size(), 1u);

    std::vector<Msg> contents = worldContents(&gm, w.world);
    EXPECT_EQ(thingsOfType(contents, THING_TYPE_POINT_OF_INTEREST).size(), 42u);
    EXPECT_EQ(server.logText().find("unsent output passed the limit"), std::string::npos);
}

// Lists longer than one lookup: every record comes once, none is left out at a page's edge.
TEST_F(AbuseTest, LongListsGoOutWholeAndOnce) {
    TestClient gm;
    WorldFixture w;
    gameMasterWithWorld(&gm, &w);
    const u32 places = 3 * SERVER_STREAM_PAGE + 1, worlds = SERVER_STREAM_PAGE + 1;
    for (u32 i = 0; i < places; i++) {
        Thing poi = place(&gm, w, 10);
        ASSERT_TRUE(gm.sendPayload(createThingPayload(&poi)));
    }
    for (u32 i = 1; i < worlds; i++) {
        WorldSpec spec;
        spec.name = "World " + std::to_string(i);
        ASSERT_TRUE(gm.sendPayload(createWorldPayload(spec)));
    }
    gm.sync();

    TestClient again;
    ASSERT_TRUE(again.connect(server.port));
    std::vector<Msg> answers = again.login("gm", "secret");
    std::set<u32> worldIds;
    for (const Msg *m : thingsOfType(answers, THING_TYPE_WORLD))
        worldIds.insert(m->m.thing.ref.id);
    EXPECT_EQ(thingsOfType(answers, THING_TYPE_WORLD).size(), worlds);
    EXPECT_EQ(worldIds.size(), worlds);

    std::vector<Msg> contents = worldContents(&again, w.world);
    std::set<u32> ids;
    u32 upserts = 0;
    for (const Msg *m : ofKind(contents, MESSAGE_TYPE_UPSERT_THING)) {
        ids.insert(m->m.thing.ref.id);
        upserts++;
    }
    EXPECT_EQ(upserts, ids.size());
    // The fixture's town and dungeon besides the new places.
    EXPECT_EQ(thingsOfType(contents, THING_TYPE_POINT_OF_INTEREST).size(), places + 2);
    EXPECT_EQ(thingsOfType(contents, THING_TYPE_ACCOUNT).size(), 1u);
}

TEST_F(AbuseTest, QuotasRefuseWithALogLineAndNoAck) {
    restart({"--max-worlds-per-account", "2", "--max-things-per-member", "8", "--max-text-bytes", "100"});
    TestClient gm;
    WorldFixture w;
    gameMasterWithWorld(&gm, &w); // six things of the game master's
    ASSERT_FALSE(ask(&gm, createWorldPayload(WorldSpec())).empty());
    EXPECT_TRUE(ask(&gm, createWorldPayload(WorldSpec())).empty());
    EXPECT_TRUE(server.waitForLog("refused: quota: the account has 2 worlds"));

    struct Case {
        size_t descriptionBytes;
        bool accepted;
        const char *log;
    };
    const Case cases[] = {
        {101, false, "refused: quota: description of 101 bytes, more than the 100 allowed"},
        {100, true, nullptr},
        {0, true, nullptr},
        {0, true, nullptr}, // the ninth: a world's game master is not held to a member's share
    };
    ThingRef kept = {};
    for (const Case &c : cases) {
        Thing poi = place(&gm, w, c.descriptionBytes);
        std::vector<Msg> answers = ask(&gm, createThingPayload(&poi));
        EXPECT_EQ(ofKind(answers, MESSAGE_TYPE_ACK).size(), c.accepted ? 1u : 0u) << c.descriptionBytes;
        EXPECT_EQ(answers.empty(), !c.accepted);
        if (c.log) {
            EXPECT_TRUE(server.waitForLog(c.log)) << c.log;
        }
        if (c.accepted && c.descriptionBytes)
            kept = thingsOfType(answers, THING_TYPE_POINT_OF_INTEREST)[0]->m.thing.ref;
    }
    // An update past the text limit is refused and the stored record sent back.
    std::vector<Msg> contents = worldContents(&gm, w.world);
    const Msg *stored = findThing(contents, kept);
    ASSERT_NE(stored, nullptr);
    Thing longer = stored->m.thing;
    longer.description = gm.text(std::string(101, 'x'));
    std::vector<Msg> answers = ask(&gm, updateThingPayload(&longer));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].raw, stored->raw);
}

TEST_F(AbuseTest, AMemberIsHeldToTheirShareAndEveryoneToTheWorldsSize) {
    restart({"--max-things-per-member", "2", "--max-things-per-world", "14"});
    TestClient gm, player;
    WorldFixture w;
    gameMasterWithWorld(&gm, &w);
    connectAs(&player, "player");
    ASSERT_TRUE(joinAndAccept(&gm, &player, w.world));
    auto character = [&] {
        Thing c = {};
        c.type = THING_TYPE_CHARACTER;
        c.parent = w.town;
        c.world = w.world;
        c.name = player.text("Tenser");
        return !ask(&player, createThingPayload(&c)).empty();
    };
    EXPECT_TRUE(character());
    EXPECT_TRUE(character());
    EXPECT_FALSE(character());
    EXPECT_TRUE(server.waitForLog("refused: quota: the account has 2 things in this world"));
    // The game master paints on past any member's share, up to the world's size.
    u32 placed = 0;
    for (; placed < 20; placed++) {
        Thing poi = place(&gm, w, 0);
        if (ask(&gm, createThingPayload(&poi)).empty()) break;
    }
    EXPECT_GT(placed, 2u);
    EXPECT_LT(placed, 20u);
    EXPECT_TRUE(server.waitForLog("refused: quota: the world holds 14 things, the most allowed"));
    // Deleting makes room again: the count follows the rows.
    std::vector<Msg> contents = worldContents(&gm, w.world);
    const Msg *last = thingsOfType(contents, THING_TYPE_POINT_OF_INTEREST).back();
    Thing gone = last->m.thing;
    ASSERT_FALSE(ask(&gm, deleteThingPayload(gone.ref)).empty());
    Thing poi = place(&gm, w, 0);
    EXPECT_FALSE(ask(&gm, createThingPayload(&poi)).empty());
}

// ---------------------------------------------------------------------------------------------
// Connections that hold a slot

TEST_F(AbuseTest, ConnectionsThatDoNotLogInOrFinishAFrameAreClosed) {
    restart({"--login-timeout", "1", "--frame-timeout", "1"});
    TestClient idle;
    ASSERT_TRUE(idle.connect(server.port));
    TestClient half;
    connectAs(&half, "half");
    TestClient fine;
    connectAs(&fine, "fine");
    u8 promise[3] = {0, 20, COMMAND_TYPE_GET_WORLD};
    ASSERT_TRUE(half.sendRaw(promise, sizeof(promise)));
    EXPECT_TRUE(idle.waitClosed());
    EXPECT_TRUE(half.waitClosed());
    EXPECT_TRUE(server.waitForLog("closed: it did not log in in time"));
    EXPECT_TRUE(server.waitForLog("closed: it did not complete a frame in time"));
    // A logged-in client that merely says nothing stays.
    EXPECT_TRUE(fine.sync().empty());
    Msg answer;
    ASSERT_TRUE(fine.sendPayload(getWorldPayload(ThingRef{0x7FFFFFF0u, 1})));
    ASSERT_TRUE(fine.recv(&answer));
    EXPECT_EQ(answer.m.kind, (u32)MESSAGE_TYPE_NOT_IN_WORLD);
}

TEST_F(AbuseTest, IdleConnectionsMakeRoomAndOneAddressHasItsShare) {
    restart({"--max-connections", "4", "--max-connections-per-address", "2"});
    TestClient idle[4];
    const char *from[4] = {"127.0.0.2", "127.0.0.2", "127.0.0.3", "127.0.0.3"};
    for (int i = 0; i < 4; i++)
        ASSERT_TRUE(idle[i].connect(server.port, from[i]));
    TestClient third;
    ASSERT_TRUE(third.connect(server.port, "127.0.0.2"));
    EXPECT_TRUE(third.waitClosed());
    EXPECT_TRUE(
        server.waitForLog("connection refused from 127.0.0.2: already 2 connections from that address"));
    // Full of connections that never logged in: the oldest makes room for a user.
    TestClient user;
    connectAs(&user, "user");
    EXPECT_TRUE(idle[0].waitClosed());
    EXPECT_TRUE(server.waitForLog("closed: the oldest not logged in, making room for a new connection"));
    EXPECT_TRUE(user.sync().empty());
}

// ---------------------------------------------------------------------------------------------
// Guessing and hashing

TEST_F(AbuseTest, LoginsFromOneAddressDoNotStarveAnother) {
    restart({"--hash-threads", "1"});
    const int crowd = 12;
    std::vector<std::unique_ptr<TestClient>> busy;
    for (int i = 0; i < crowd; i++) {
        busy.push_back(std::make_unique<TestClient>());
        ASSERT_TRUE(busy.back()->connect(server.port, "127.0.0.2"));
        ASSERT_TRUE(busy.back()->sendPayload(loginPayload("crowd" + std::to_string(i), "pw")));
    }
    TestClient user;
    ASSERT_TRUE(user.connect(server.port));
    std::vector<Msg> answers = user.login("user", "pw");
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(answers[0].m.kind, (u32)MESSAGE_TYPE_NEW_ACCOUNT_CREATED);
    for (auto &c : busy) {
        Msg m;
        ASSERT_TRUE(c->recv(&m));
    }
    // Connections are numbered as they come: the user's is the last. The crowd's address gets
    // a turn, then the user's, however many of the crowd wait.
    ASSERT_TRUE(waitForCount("logged in as", crowd + 1));
    std::string log = server.logText();
    std::regex loggedIn("connection ([0-9]+): logged in as");
    std::vector<int> order;
    for (std::sregex_iterator it(log.begin(), log.end(), loggedIn), end; it != end; ++it)
        order.push_back(std::stoi((*it)[1]));
    ASSERT_EQ(order.size(), (size_t)crowd + 1);
    size_t position = std::find(order.begin(), order.end(), crowd + 1) - order.begin();
    EXPECT_LE(position, 2u) << log;
}

TEST_F(AbuseTest, RepeatedFailuresWaitLongerButNeverLockTheOwnerOut) {
    // Waits long enough that the guessing address's is not over by the time the owner is in, on
    // a loaded machine too.
    restart({"--login-backoff", "1"});
    TestClient owner;
    connectAs(&owner, "owner", "right");
    owner.close();
    // Five wrong guesses from elsewhere: the first two free, then each waits twice as long.
    TestClient guesser;
    ASSERT_TRUE(guesser.connect(server.port, "127.0.0.3"));
    for (int i = 0; i < 5; i++) {
        std::vector<Msg> answer = guesser.login("owner", "wrong");
        ASSERT_EQ(answer.size(), 1u);
        EXPECT_EQ(answer[0].m.kind, (u32)MESSAGE_TYPE_BAD_PW);
    }
    auto waits = [this](const char *address) {
        std::string log = server.logText();
        std::regex line(std::string("login from ") + address + " waits ([0-9.]+) s");
        std::vector<double> out;
        for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
            out.push_back(std::stod((*it)[1]));
        return out;
    };
    std::vector<double> slowed = waits("127.0.0.3");
    ASSERT_EQ(slowed.size(), 2u) << server.logText();
    EXPECT_LT(slowed[0], slowed[1]);
    EXPECT_LE(slowed[1], 2.0);
    // The owner, from where they logged in before, is not slowed by guesses at the account.
    ASSERT_TRUE(owner.connect(server.port));
    EXPECT_EQ(owner.login("owner", "right")[0].m.kind, (u32)MESSAGE_TYPE_ACCOUNT_ID);
    EXPECT_TRUE(waits("127.0.0.1").empty());
    // From the guessing address the right password still works, after its wait, and a success
    // starts the count afresh.
    TestClient later;
    ASSERT_TRUE(later.connect(server.port, "127.0.0.3"));
    EXPECT_EQ(later.login("owner", "right")[0].m.kind, (u32)MESSAGE_TYPE_ACCOUNT_ID);
    EXPECT_EQ(waits("127.0.0.3").size(), 3u);
    TestClient after;
    ASSERT_TRUE(after.connect(server.port, "127.0.0.3"));
    EXPECT_EQ(after.login("owner", "wrong")[0].m.kind, (u32)MESSAGE_TYPE_BAD_PW);
    EXPECT_EQ(waits("127.0.0.3").size(), 3u);
}

// Guesses from many addresses slow those addresses; the owner's right password from an address
// that never guessed is checked at once, while the guesses made before it still wait.
TEST_F(AbuseTest, GuessesFromManyAddressesDoNotKeepTheOwnerOutOfANewOne) {
    restart({"--login-backoff", "20", "--login-backoff-max", "60"});
    TestClient owner;
    ASSERT_TRUE(owner.connect(server.port, "127.0.5.1"));
    ASSERT_EQ(owner.login("owner", "right")[0].m.kind, (u32)MESSAGE_TYPE_NEW_ACCOUNT_CREATED);
    owner.close();
    // One guess from each of eight addresses: the account has failed far past its free tries.
    for (int i = 0; i < 8; i++) {
        TestClient guesser;
        ASSERT_TRUE(guesser.connect(server.port, ("127.0.6." + std::to_string(i + 1)).c_str()));
        std::vector<Msg> answer = guesser.login("owner", "wrong");
        ASSERT_EQ(answer.size(), 1u) << i;
        EXPECT_EQ(answer[0].m.kind, (u32)MESSAGE_TYPE_BAD_PW);
    }
    // A second guess from a guessing address waits on all the account's failures...
    TestClient again;
    ASSERT_TRUE(again.connect(server.port, "127.0.6.1"));
    ASSERT_TRUE(again.sendPayload(loginPayload("owner", "wrong again")));
    ASSERT_TRUE(server.waitForLog("login from 127.0.6.1 waits")) << server.logText();
    // ...while the owner, from an address never used before, is let in at once.
    TestClient newcomer;
    ASSERT_TRUE(newcomer.connect(server.port, "127.0.8.1"));
    std::vector<Msg> answers = newcomer.login("owner", "right");
    ASSERT_FALSE(answers.empty()) << server.logText();
    EXPECT_EQ(answers[0].m.kind, (u32)MESSAGE_TYPE_ACCOUNT_ID);
    EXPECT_EQ(server.logText().find("login from 127.0.8.1 waits"), std::string::npos);
    // The guess is still unanswered.
    pollfd ready = {again.fd, POLLIN, 0};
    EXPECT_EQ(poll(&ready, 1, 0), 0);
}

// A burst of first guesses from addresses of their own, queued for the one hashing thread before
// the owner comes from a new address: the owner's login is checked next, not after all of them.
TEST_F(AbuseTest, AQueuedBurstOfGuessesDoesNotHoldTheOwnerBack) {
    restart({"--hash-threads", "1"});
    TestClient owner;
    ASSERT_TRUE(owner.connect(server.port, "127.0.5.1"));
    ASSERT_EQ(owner.login("owner", "right")[0].m.kind, (u32)MESSAGE_TYPE_NEW_ACCOUNT_CREATED);
    const std::string refused = "login refused (wrong password)";
    const int burst = 8;
    std::vector<std::unique_ptr<TestClient>> guessers;
    for (int i = 0; i < burst; i++) {
        guessers.push_back(std::make_unique<TestClient>());
        ASSERT_TRUE(guessers.back()->connect(server.port, ("127.0.8." + std::to_string(i + 1)).c_str()));
        ASSERT_TRUE(guessers.back()->sendPayload(loginPayload("owner", "wrong")));
    }
    // The first is answered: the others have long been queued behind it.
    ASSERT_TRUE(server.waitForLog(refused.c_str()));
    TestClient newcomer;
    ASSERT_TRUE(newcomer.connect(server.port, "127.0.9.1"));
    std::vector<Msg> answers = newcomer.login("owner", "right");
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(answers[0].m.kind, (u32)MESSAGE_TYPE_ACCOUNT_ID);
    for (auto &g : guessers) {
        Msg m;
        ASSERT_TRUE(g->recv(&m));
        EXPECT_EQ(m.m.kind, (u32)MESSAGE_TYPE_BAD_PW);
    }
    // The first, and the one being checked when the owner came, at most.
    std::string log = server.logText();
    size_t owner2 = log.rfind("logged in as account");
    EXPECT_LE(countOf(log.substr(0, owner2), refused), 2u) << log;
}

// ---------------------------------------------------------------------------------------------
// Slow readers and floods

TEST_F(AbuseTest, TheClientFurthestBehindGoesWhenAllOutputPassesItsBound) {
    restart({"--max-output-total", "0.25"});
    TestClient gm;
    WorldFixture w;
    gameMasterWithWorld(&gm, &w);
    TestClient sleeper;
    connectAs(&sleeper, "gm");
    ASSERT_FALSE(worldContents(&sleeper, w.world).empty());
    // From now on it reads nothing, and its socket holds little.
    int small = 4096;
    setsockopt(sleeper.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    bool dropped = false;
    for (int round = 0; round < 100 && !dropped; round++) {
        for (int i = 0; i < 10; i++) {
            Thing poi = place(&gm, w, 8000);
            ASSERT_TRUE(gm.sendPayload(createThingPayload(&poi)));
        }
        gm.sync();
        dropped = server.logText().find("closed: furthest behind") != std::string::npos;
    }
    EXPECT_TRUE(dropped) << server.logText();
    EXPECT_GT(worldContents(&gm, w.world).size(), 10u);
}

TEST_F(AbuseTest, CommandsBeforeLoginCloseTheConnectionAndRepeatedLinesAreCounted) {
    restart({"--log-summary-interval", "0.2"});
    TestClient early;
    ASSERT_TRUE(early.connect(server.port));
    for (int i = 0; i < 10; i++)
        if (!early.sendPayload(joinWorldPayload(ThingRef{1, 1}))) break;
    EXPECT_TRUE(early.waitClosed());
    EXPECT_TRUE(server.waitForLog("closing after 5 commands before login"));
    EXPECT_EQ(countOf(server.logText(), "ignored before login"), 5u);

    // A logged-in flood of refused commands: the first few lines from its address, the rest
    // counted and summed up once the interval is over.
    TestClient noisy;
    connectAs(&noisy, "noisy");
    Link link = {};
    link.type = LINK_TYPE_ACCOUNT_IN_WORLD;
    std::vector<u8> refused = updateLinkPayload(&link);
    for (int i = 0; i < 2000; i++)
        ASSERT_TRUE(noisy.sendPayload(refused));
    noisy.sync();
    // Every refusal is written or counted in a summary; a long flood may take more than one.
    std::regex summary("([0-9,]+) lines on refused frames and connections from 1 address suppressed");
    u64 written = 0, suppressed = 0;
    for (int i = 0; i < 1000 && written + suppressed < 2000; i++) {
        usleep(10000);
        std::string log = server.logText();
        written = countOf(log, "Update Link refused");
        suppressed = 0;
        for (std::sregex_iterator it(log.begin(), log.end(), summary), end; it != end; ++it)
            suppressed += std::stoull(std::regex_replace((*it)[1].str(), std::regex(","), ""));
    }
    EXPECT_EQ(written, 20u);
    EXPECT_EQ(written + suppressed, 2000u) << server.logText();
}

// Garbage from many addresses: each address's first lines of each kind are written, the rest
// counted and summed up in one line, and the log stays small however many there are.
TEST_F(AbuseTest, AFloodOfGarbageLeavesEachAddresssFirstLinesAndASummary) {
    // Long enough that the first summary comes after a whole round of the flood.
    restart({"--log-summary-interval", "1"});
    size_t before = server.logText().size();
    const int addresses = 30, rounds = 40;
    auto from = [](int a) { return "127.0.7." + std::to_string(a + 1); };
    std::vector<u8> garbage = joinWorldPayload(ThingRef{1, 1});
    for (int round = 0; round < rounds; round++) {
        std::vector<std::unique_ptr<TestClient>> clients;
        for (int a = 0; a < addresses; a++) {
            clients.push_back(std::make_unique<TestClient>());
            ASSERT_TRUE(clients.back()->connect(server.port, from(a).c_str()));
            for (u32 i = 0; i < SERVER_MAX_IGNORED_BEFORE_LOGIN; i++)
                ASSERT_TRUE(clients.back()->sendPayload(garbage));
        }
        for (auto &c : clients)
            EXPECT_TRUE(c->waitClosed());
    }
    ASSERT_TRUE(server.waitForLog("lines on refused frames and connections from 30 addresses suppressed"))
        << server.logText().substr(before, 4000);
    std::string log = server.logText().substr(before);
    for (int a = 0; a < addresses; a++) {
        size_t opened = countOf(log, "opened from " + from(a) + ":");
        EXPECT_GE(opened, 1u) << from(a);
        EXPECT_LE(opened, 20u) << from(a);
    }
    // 1,200 connections of seven lines each would be about half a megabyte.
    EXPECT_LT(log.size(), 100u << 10);
    // Ordinary use goes on being logged.
    TestClient user;
    connectAs(&user, "user");
    EXPECT_TRUE(server.waitForLog("logged in as"));
}

// ---------------------------------------------------------------------------------------------
// Secrets

TEST_F(AbuseTest, DatabaseFilesAreTheOwnersAlone) {
    TestClient c;
    connectAs(&c, "someone");
    auto modes = [this] {
        std::vector<unsigned> out;
        for (const char *suffix : {"", "-wal", "-shm"}) {
            struct stat st;
            EXPECT_EQ(stat((dbPath() + suffix).c_str(), &st), 0) << suffix;
            out.push_back(st.st_mode & 0777);
        }
        return out;
    };
    EXPECT_EQ(modes(), std::vector<unsigned>({0600, 0600, 0600}));
    // Files left readable by an older server are narrowed when it opens them.
    c.close();
    ASSERT_EQ(server.stop(), 0);
    chmod(dbPath().c_str(), 0644);
    ASSERT_TRUE(server.start(dbPath())) << server.logText();
    connectAs(&c, "someone");
    EXPECT_EQ(modes(), std::vector<unsigned>({0600, 0600, 0600}));
}

TEST_F(AbuseTest, NoPasswordStaysInTheServersMemory) {
    const std::string password = "plum-sparrow-51473-quince";
    TestClient c;
    connectAs(&c, "keeper", password);
    TestClient wrong;
    ASSERT_TRUE(wrong.connect(server.port));
    wrong.login("keeper", password + "!");
    EXPECT_TRUE(c.sync().empty());
    // Read the server's writable memory, as a debugger would.
    std::ifstream maps("/proc/" + std::to_string(server.pid) + "/maps");
    int mem = open(("/proc/" + std::to_string(server.pid) + "/mem").c_str(), O_RDONLY);
    if (mem < 0 || !maps) GTEST_SKIP() << "the server's memory cannot be read here";
    std::string line;
    size_t scanned = 0, found = 0;
    while (std::getline(maps, line)) {
        unsigned long long from = 0, to = 0;
        char perms[5] = {};
        if (sscanf(line.c_str(), "%llx-%llx %4s", &from, &to, perms) != 3 || perms[0] != 'r' ||
            perms[1] != 'w')
            continue;
        // Skip the sanitizers' shadow and other vast reservations.
        if (to - from > (1ull << 30)) continue;
        std::vector<char> bytes(to - from);
        ssize_t n = pread(mem, bytes.data(), bytes.size(), (off_t)from);
        if (n <= 0) continue;
        scanned += (size_t)n;
        if (std::search(bytes.begin(), bytes.begin() + n, password.begin(), password.end()) !=
            bytes.begin() + n)
            found++;
    }
    close(mem);
    if (scanned == 0) GTEST_SKIP() << "the server's memory cannot be read here";
    EXPECT_EQ(found, 0u);
}

// ---------------------------------------------------------------------------------------------
// Orphans and names

TEST_F(AbuseTest, AThingWithThingsUnderItIsNotDeleted) {
    TestClient gm;
    WorldFixture w;
    gameMasterWithWorld(&gm, &w);
    Thing hero = {};
    hero.type = THING_TYPE_CHARACTER;
    hero.parent = w.town;
    hero.world = w.world;
    ThingRef character =
        thingsOfType(ask(&gm, createThingPayload(&hero)), THING_TYPE_CHARACTER)[0]->m.thing.ref;
    Thing coins = {};
    coins.type = THING_TYPE_COIN_STACK;
    coins.state = 1;
    coins.parent = character;
    coins.world = w.world;
    ThingRef stack =
        thingsOfType(ask(&gm, createThingPayload(&coins)), THING_TYPE_COIN_STACK)[0]->m.thing.ref;

    std::vector<Msg> before = worldContents(&gm, w.world);
    for (ThingRef parent : {w.campaign, w.domain, w.adventure, w.town, character}) {
        EXPECT_TRUE(ask(&gm, deleteThingPayload(parent)).empty());
    }
    EXPECT_TRUE(waitForCount("refused: it still has things under it", 5)) << server.logText();
    std::vector<Msg> after = worldContents(&gm, w.world);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); i++)
        EXPECT_EQ(after[i].raw, before[i].raw);
    // Leaves go, and then what held them.
    for (ThingRef leaf : {stack, character, w.dungeon}) {
        std::vector<Msg> answers = ask(&gm, deleteThingPayload(leaf));
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].m.kind, (u32)MESSAGE_TYPE_DROP_THING);
    }
}

TEST_F(AbuseTest, NamesThatAreNotUtf8AreRefused) {
    TestClient gm;
    WorldFixture w;
    gameMasterWithWorld(&gm, &w);
    const std::string bad[] = {"\xC3\x28", "Keep\xED\xA0\x80", "\xFF", "Tower \xE2\x82",
                               std::string("Keep\0Gate", 9)};
    for (const std::string &name : bad) {
        WorldSpec spec;
        spec.name = name;
        EXPECT_TRUE(ask(&gm, createWorldPayload(spec)).empty());
        spec = WorldSpec();
        spec.townName = name;
        EXPECT_TRUE(ask(&gm, createWorldPayload(spec)).empty());
        Thing poi = place(&gm, w, 0);
        poi.name = gm.text(name);
        EXPECT_TRUE(ask(&gm, createThingPayload(&poi)).empty());
        // A refused update puts the sender's copy back to the stored record.
        std::vector<Msg> contents = worldContents(&gm, w.world);
        const Msg *town = findThing(contents, w.town);
        ASSERT_NE(town, nullptr);
        Thing renamed = town->m.thing;
        renamed.name = gm.text(name);
        std::vector<Msg> answers = ask(&gm, updateThingPayload(&renamed));
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].raw, town->raw);
    }
    EXPECT_TRUE(waitForCount("refused: name is not UTF-8", 20)) << server.logText();
    // Real text in any script is welcome.
    Thing poi = place(&gm, w, 0);
    poi.name = gm.text("Château \xE2\x9C\x93 \xF0\x9F\x8F\xB0");
    EXPECT_EQ(ofKind(ask(&gm, createThingPayload(&poi)), MESSAGE_TYPE_ACK).size(), 1u);
}

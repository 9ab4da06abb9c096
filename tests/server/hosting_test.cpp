// What a host does around the server: its configuration file and reloads, backups and restores
// under load, moving a world between databases, and the administration of accounts and worlds
// on a database that a server is using.
#include "harness.h"
#include "server/options.h"
#include "server/store.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

using Json = nlohmann::ordered_json;

namespace {

void writeFile(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs an administration command; its exit status, and its output in *out.
int admin(std::vector<std::string> args, std::string *out = nullptr, const std::string *input = nullptr) {
    std::string ignored;
    return runServerBinary(args, out ? out : &ignored, input);
}

// The names of the worlds in a database, by reading it as the server would.
std::multiset<std::string> worldNames(const std::string &db) {
    Store store = {};
    std::multiset<std::string> names;
    if (!storeOpen(&store, db.c_str())) return names;
    StringChunkPool pool;
    stringChunkPoolInit(&pool);
    std::vector<Thing> worlds;
    storeThingsOfType(&store, THING_TYPE_WORLD, &pool, &worlds);
    for (const Thing &w : worlds)
        names.insert(textOf(w.name));
    thingsReleaseTexts(&pool, &worlds);
    storeClose(&store);
    return names;
}

// The first answer to a login on a new connection (0 when there is none).
u32 loginAnswer(u16 port, const std::string &name, const std::string &password, const char *from = nullptr) {
    TestClient c;
    if (!c.connect(port, from)) return 0;
    std::vector<Msg> answers = c.login(name, password);
    return answers.empty() ? 0 : answers[0].m.kind;
}

// A line of `accounts list`.
std::string accountRow(const char *name, const char *state, u32 worlds) {
    char line[128];
    snprintf(line, sizeof(line), "%-32s %-9s %u\n", name, state, worlds);
    return line;
}

bool ownWorldIn(const std::vector<Msg> &msgs, const std::string &name) {
    for (const Msg *m : thingsOfType(msgs, THING_TYPE_WORLD))
        if (textOf(m->m.thing.name) == name) return true;
    return false;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Configuration

TEST(Configuration, FileThenCommandLine) {
    TempDir dir;
    std::string conf = dir.file("server.conf");
    struct Case {
        const char *file;
        std::vector<std::string> args;
        bool ok;
        u32 maxConnections;
        f64 loginTimeout;
        const char *error; // part of the message when refused
    };
    const Case cases[] = {
        {"max-connections = 9\n", {}, true, 9, 30, nullptr},
        // The command line wins, wherever --config stands.
        {"max-connections = 9\n", {"--max-connections", "7"}, true, 7, 30, nullptr},
        {"max-connections = 9\nlogin-timeout=2.5\n", {"--max-connections", "7"}, true, 7, 2.5, nullptr},
        {"# a comment\n\n  max-connections   =   12   # why\n", {}, true, 12, 30, nullptr},
        {"max-connections = 9\nfrobnicate = 1\n",
         {},
         false,
         0,
         0,
         "server.conf:2: unknown setting 'frobnicate'"},
        {"max-connections = 2.5\n", {}, false, 0, 0, "server.conf:1: bad value for max-connections"},
        {"login-timeout = 0\n", {}, false, 0, 0, "bad value for login-timeout"},
        {"max-connections 9\n", {}, false, 0, 0, "server.conf:1: expected `name = value`"},
        {"config = other.conf\n", {}, false, 0, 0, "unknown setting 'config'"},
    };
    for (const Case &k : cases) {
        writeFile(conf, k.file);
        std::vector<std::string> args = k.args;
        args.insert(args.begin(), {"--config", conf});
        ServerOptions options;
        std::string error, asked;
        EXPECT_EQ(optionsParse(args, &options, &error, &asked), k.ok) << k.file << error;
        if (k.ok) {
            EXPECT_EQ(options.maxConnections, k.maxConnections) << k.file;
            EXPECT_EQ(options.loginTimeout, k.loginTimeout) << k.file;
        } else {
            EXPECT_NE(error.find(k.error), std::string::npos) << error;
        }
    }
    ServerOptions options;
    std::string error, asked;
    EXPECT_FALSE(optionsParse({"--config", dir.file("missing.conf")}, &options, &error, &asked));
    EXPECT_NE(error.find("missing.conf"), std::string::npos) << error;
}

// Every option of --help is also a key of the file, with the same effect as on the command line.
TEST(Configuration, EveryOptionIsAKeyOfTheFile) {
    TempDir dir;
    std::string conf = dir.file("server.conf"), help, asked, error;
    ASSERT_EQ(runServerBinary({"--help"}, &help), 0);
    // A value each kind of option takes, by the name of its value in the help.
    const std::map<std::string, std::string> values = {
        {"N", "7"}, {"S", "1.5"}, {"MIB", "2"}, {"PATH", "/tmp/x.db"}, {"ADDR", "127.0.0.3"}};
    auto settings = [](const ServerOptions &o) {
        return optionsSummary(&o) + " " + o.dbPath + " " + o.listenAddress + " " + std::to_string(o.port) +
               " " + std::to_string(o.hashThreads) + " " + o.tlsCertificate + " " + o.tlsKey + " " +
               std::to_string(o.plaintext);
    };
    const std::string defaults = settings(ServerOptions());
    std::istringstream lines(help);
    u32 seen = 0;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string flag, value;
        words >> flag >> value;
        if (flag.rfind("--", 0) != 0 || !values.count(value) || flag == "--config") continue;
        std::string name = flag.substr(2);
        writeFile(conf, name + " = " + values.at(value) + "\n");
        ServerOptions fromFile, fromLine;
        ASSERT_TRUE(optionsParse({"--config", conf}, &fromFile, &error, &asked)) << name << ": " << error;
        ASSERT_TRUE(optionsParse({flag, values.at(value)}, &fromLine, &error, &asked))
            << name << ": " << error;
        EXPECT_EQ(settings(fromFile), settings(fromLine)) << name;
        EXPECT_NE(settings(fromFile), defaults) << name;
        seen++;
    }
    EXPECT_GE(seen, 17u); // as many as today, or more
}

TEST(Configuration, VersionAndTheStartLine) {
    std::string out;
    EXPECT_EQ(runServerBinary({"--version"}, &out), 0);
    EXPECT_EQ(out, std::string("hexwarden-server ") + HW_VERSION + "\n");

    TempDir dir;
    writeFile(dir.file("server.conf"), "max-connections = 9\nmax-worlds-per-account = 3\n");
    ServerProcess server;
    ASSERT_TRUE(
        server.start(dir.file("w.db"), {"--config", dir.file("server.conf"), "--max-connections", "8"}));
    std::string log = server.logText();
    EXPECT_NE(
        log.find(std::string("hexwarden-server ") + HW_VERSION + " starting, database " + dir.file("w.db")),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("max-connections=8 "), std::string::npos) << log;
    EXPECT_NE(log.find("max-worlds-per-account=3 "), std::string::npos) << log;
    EXPECT_EQ(server.stop(), 0);
}

// SIGHUP applies the file's new limits to the running server; what needs a restart is named,
// and a broken file keeps the limits in force.
TEST(Configuration, HangUpReloadsTheLimits) {
    TempDir dir;
    std::string conf = dir.file("server.conf");
    writeFile(conf, "max-worlds-per-account = 1\n");
    ServerProcess server;
    ASSERT_TRUE(server.start(dir.file("w.db"), {"--config", conf}));
    TestClient gm;
    ASSERT_TRUE(gm.connect(server.port));
    ASSERT_FALSE(gm.login("gm", "secret").empty());
    auto created = [&](const char *name) {
        WorldSpec spec;
        spec.name = name;
        return gm.sendPayload(createWorldPayload(spec)) && ownWorldIn(gm.sync(), name);
    };
    ASSERT_TRUE(created("First"));
    EXPECT_FALSE(created("Refused"));

    writeFile(conf, "max-worlds-per-account = 2\nlisten = 127.0.0.2\n");
    kill(server.pid, SIGHUP);
    ASSERT_TRUE(server.waitForLog("configuration reloaded")) << server.logText();
    EXPECT_TRUE(server.waitForLog("warning: these take effect at the next start: listen"))
        << server.logText();
    EXPECT_TRUE(created("Second"));
    EXPECT_FALSE(created("Third"));

    writeFile(conf, "max-worlds-per-account = lots\n");
    kill(server.pid, SIGHUP);
    ASSERT_TRUE(server.waitForLog("error: configuration not reloaded")) << server.logText();
    EXPECT_FALSE(created("Fourth"));
    EXPECT_EQ(server.stop(), 0);
    EXPECT_EQ(worldNames(dir.file("w.db")), (std::multiset<std::string>{"First", "Second"}));
}

// ---------------------------------------------------------------------------------------------
// Backups

// Twenty clients keep creating worlds while a backup is taken: the backup holds every world
// acknowledged before it began, it opens, and it restores only where no server holds the file.
TEST(Backup, ConsistentUnderLoadAndRestoredOnlyWhenStopped) {
    TempDir dir;
    std::string db = dir.file("live.db"), copy = dir.file("copy.db");
    ServerProcess server;
    ASSERT_TRUE(server.start(db, {"--max-worlds-per-account", "100000"}));
    constexpr int CLIENTS = 20;
    std::mutex mutex;
    std::set<std::string> acknowledged;
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0}, ready{0};
    // Logged in one after the other (each login waits for its password's hash alone), then all
    // write together.
    std::vector<std::unique_ptr<TestClient>> logins;
    for (int i = 0; i < CLIENTS; i++) {
        logins.push_back(std::make_unique<TestClient>());
        ASSERT_TRUE(logins.back()->connect(server.port));
        ASSERT_FALSE(logins.back()->login("player" + std::to_string(i), "secret").empty());
    }
    std::vector<std::thread> clients;
    for (int i = 0; i < CLIENTS; i++) {
        clients.emplace_back([&, i] {
            TestClient &c = *logins[i];
            for (int n = 0; !stop; n++) {
                WorldSpec spec;
                spec.name = "w" + std::to_string(i) + "-" + std::to_string(n);
                if (!c.sendPayload(createWorldPayload(spec)) || !ownWorldIn(c.sync(), spec.name)) {
                    failures++;
                    return;
                }
                std::lock_guard<std::mutex> lock(mutex);
                acknowledged.insert(spec.name);
                if (n == 2) ready++;
            }
        });
    }
    while (ready < CLIENTS && failures == 0)
        std::this_thread::yield();
    std::set<std::string> before;
    std::string out;
    int status = 0;
    size_t duringBackup = 0;
    std::multiset<std::string> saved;
    // A backup proves something of a live database only if writes went on while it ran: on a busy
    // machine a quick one can fall between two of the server's turns, and is taken again.
    for (int attempt = 0; attempt < 5; attempt++) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            before = acknowledged;
        }
        std::remove(copy.c_str());
        status = admin({"backup", "--db", db, copy}, &out);
        {
            std::lock_guard<std::mutex> lock(mutex);
            duringBackup = acknowledged.size() - before.size();
        }
        if (status != 0) break;
        saved = worldNames(copy);
        if (duringBackup + (saved.size() - before.size()) > 0) break;
    }
    stop = true;
    for (std::thread &t : clients)
        t.join();
    ASSERT_EQ(failures, 0) << server.logText();
    printf("%zu worlds acknowledged before the backup, %zu during it\n", before.size(), duringBackup);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("checked"), std::string::npos) << out;
    for (const std::string &name : before)
        EXPECT_EQ(saved.count(name), 1u) << name;
    // The writes went on during the backup (else it proved nothing of a live database).
    EXPECT_GT(duringBackup + (saved.size() - before.size()), 0u);

    // Over the running server's file: refused, and the file is untouched.
    EXPECT_EQ(admin({"restore", "--db", db, copy}, &out), 1);
    EXPECT_NE(out.find("a running server"), std::string::npos) << out;
    ASSERT_EQ(server.stop(), 0);
    std::multiset<std::string> live = worldNames(db);
    EXPECT_GE(live.size(), saved.size());

    // Stopped: the database becomes the backup, and a server serves it.
    ASSERT_EQ(admin({"restore", "--db", db, copy}, &out), 0) << out;
    EXPECT_EQ(worldNames(db), saved);
    ASSERT_TRUE(server.start(db));
    TestClient c;
    ASSERT_TRUE(c.connect(server.port));
    std::vector<Msg> answers = c.login("player0", "secret");
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(answers[0].m.kind, (u32)MESSAGE_TYPE_ACCOUNT_ID);
    EXPECT_EQ(thingsOfType(answers, THING_TYPE_WORLD).size(), saved.size());
    EXPECT_EQ(server.stop(), 0);
}

// Refusals that would otherwise lose or invent a database.
TEST(Backup, RefusesWhatWouldHarmADatabase) {
    TempDir dir;
    std::string db = dir.file("w.db"), junk = dir.file("junk.db"), none = dir.file("none.db");
    {
        ServerProcess server;
        ASSERT_TRUE(server.start(db));
        EXPECT_EQ(server.stop(), 0);
    }
    writeFile(junk, std::string(8192, 'x'));
    std::string before = readFile(db);
    struct Case {
        std::vector<std::string> args;
        const char *says;
    };
    const Case cases[] = {
        {{"restore", "--db", db, junk}, "restore of"},
        {{"restore", "--db", db, db}, "the backup is the database itself"},
        {{"backup", "--db", db, db}, "not writing a backup over the database"},
        {{"backup", "--db", none, dir.file("b.db")}, "no database at"},
        {{"accounts", "list", "--db", none}, "no database at"},
        {{"worlds", "delete", "x", "--db", none}, "no database at"},
    };
    for (const Case &k : cases) {
        std::string out;
        EXPECT_EQ(admin(k.args, &out), 1) << k.says;
        EXPECT_NE(out.find(k.says), std::string::npos) << out;
    }
    EXPECT_EQ(readFile(db), before);
    EXPECT_NE(access(none.c_str(), F_OK), 0);
    EXPECT_NE(access(dir.file("b.db").c_str(), F_OK), 0);
}

// ---------------------------------------------------------------------------------------------
// Moving worlds

class WorldFileTest : public MembersTest {
  protected:
    std::string exportOf(const std::string &db, const char *world = "Greyhawk") {
        std::string out, file = dir.file("export.json");
        EXPECT_EQ(admin({"export-world", "--db", db, "--world", world, file}, &out), 0) << out;
        return readFile(file);
    }
    // A world with a bit of everything: a member's character, notes, a session with an event.
    void furnish() {
        Thing character = worldThing(THING_TYPE_CHARACTER, w.town, "Elmo");
        character.description = alice.text("A ranger");
        ASSERT_TRUE(alice.sendPayload(createThingPayload(&character)));
        Thing session = worldThing(THING_TYPE_SESSION, w.world, "Night one");
        session.notes = gm.text("The party \xE2\x80\x94 all of it");
        ASSERT_TRUE(gm.sendPayload(createThingPayload(&session)));
        syncAll();
    }
};

TEST_F(WorldFileTest, ExportImportExportGivesTheSameFile) {
    furnish();
    std::string first = exportOf(dbPath());
    Json doc = Json::parse(first);
    EXPECT_EQ(doc["version"], 1);
    std::set<std::string> names;
    for (const Json &a : doc["accounts"])
        names.insert(a["name"].get<std::string>());
    EXPECT_EQ(names, (std::set<std::string>{"alice", "bob", "gm"}));
    EXPECT_EQ(first.find("argon2"), std::string::npos); // no hash, whatever its field

    // Into a database where only bob exists, with another password.
    TempDir other;
    std::string target = other.file("target.db");
    {
        ServerProcess second;
        ASSERT_TRUE(second.start(target));
        TestClient b;
        ASSERT_TRUE(b.connect(second.port));
        ASSERT_FALSE(b.login("bob", "bobs own").empty());
        WorldSpec spec;
        spec.name = "Blackmoor";
        ASSERT_TRUE(makeWorld(&b, &w, spec));
        EXPECT_EQ(second.stop(), 0);
    }
    std::string file = dir.file("world.json"), out;
    writeFile(file, first);
    ASSERT_EQ(admin({"import-world", "--db", target, file}, &out), 0) << out;
    EXPECT_EQ(exportOf(target), first);
    EXPECT_EQ(worldNames(target), (std::multiset<std::string>{"Blackmoor", "Greyhawk"}));

    // Accounts made by the import have no password until the host gives one; bob keeps his.
    ServerProcess second;
    ASSERT_TRUE(second.start(target));
    struct Case {
        const char *name, *password;
        u32 answer;
    };
    const Case cases[] = {
        {"alice", "secret", MESSAGE_TYPE_BAD_PW},
        {"alice", "", MESSAGE_TYPE_BAD_PW},
        {"bob", "bobs own", MESSAGE_TYPE_ACCOUNT_ID},
    };
    for (const Case &k : cases)
        EXPECT_EQ(loginAnswer(second.port, k.name, k.password), k.answer) << k.name << " " << k.password;
    std::string password = "new one\n";
    ASSERT_EQ(admin({"accounts", "reset-password", "alice", "--db", target}, &out, &password), 0) << out;
    EXPECT_EQ(loginAnswer(second.port, "alice", "new one"), (u32)MESSAGE_TYPE_ACCOUNT_ID);
    EXPECT_EQ(second.stop(), 0);
}

// Each hostile file is refused with a message that names what is wrong, and changes nothing.
TEST_F(WorldFileTest, HostileFilesAreRefusedAndChangeNothing) {
    furnish();
    const std::string good = exportOf(dbPath());
    const Json doc = Json::parse(good);
    auto edited = [&](auto change) {
        Json d = doc;
        change(d);
        return d.dump();
    };
    // Things in export order: the World, three hexes, two places, then the character and session.
    auto thingIndex = [&](const char *type, int nth = 0) {
        for (size_t i = 0; i < doc["things"].size(); i++)
            if (doc["things"][i]["type"] == type && nth-- == 0) return i;
        return (size_t)0;
    };
    size_t campaign = thingIndex("Hex"), domain = thingIndex("Hex", 1);
    // Written around the serializer, which would take long over 100 MB.
    std::string hugeName = edited([&](Json &d) { d["things"][campaign]["name"] = "HUGE"; });
    hugeName.replace(hugeName.find("\"HUGE\""), 6, "\"" + std::string(100u << 20, 'a') + "\"");
    struct Case {
        const char *what;
        std::string text;
        const char *says;
    };
    const Case cases[] = {
        {"truncated", good.substr(0, good.size() / 2), "not a JSON file"},
        {"empty", "", "not a JSON file"},
        {"not an object", "[1, 2, 3]", "not a world file"},
        {"unknown version", edited([](Json &d) { d["version"] = 2; }), "unknown version 2"},
        {"other format", edited([](Json &d) { d["format"] = "maps"; }), "not a world file"},
        {"wrong type", edited([&](Json &d) { d["things"][campaign]["quantity"] = "lots"; }),
         "'quantity' must be a whole number"},
        {"negative", edited([&](Json &d) { d["things"][campaign]["roadShape"] = -1; }),
         "'roadShape' must be"},
        {"missing field", edited([&](Json &d) { d["things"][campaign].erase("notes"); }),
         "'notes' is missing"},
        {"cycle", edited([&](Json &d) { d["things"][campaign]["parent"] = d["things"][domain]["ref"]; }),
         "go round in a cycle"},
        {"dangling", edited([&](Json &d) { d["things"][domain]["owner"] = 9999; }), "names ref 9999"},
        {"second world", edited([&](Json &d) {
             Json copy = d["things"][0];
             copy["ref"] = 9999;
             d["things"].push_back(copy);
         }),
         "a second World"},
        {"huge string", hugeName, "a text of 104857600 bytes, longer than any field takes"},
        {"long name", edited([&](Json &d) { d["things"][campaign]["name"] = std::string(256, 'a'); }),
         "'name' is longer than 255 bytes"},
        {"bad text", edited([&](Json &d) { d["accounts"][0]["name"] = ""; }), "the name is empty"},
        {"deep", std::string(100000, '[') + std::string(100000, ']'), "nests deeper"},
        {"link end", edited([&](Json &d) { d["links"][0]["to"] = 0; }), "names ref 0"},
        {"hex state", edited([&](Json &d) { d["things"][campaign]["state"] = 200; }), "things["},
    };
    std::string before, after, out;
    ASSERT_EQ(admin({"worlds", "list", "--db", dbPath()}, &before), 0);
    std::string accountsBefore, accountsAfter;
    ASSERT_EQ(admin({"accounts", "list", "--db", dbPath()}, &accountsBefore), 0);
    std::string file = dir.file("hostile.json");
    for (const Case &k : cases) {
        writeFile(file, k.text);
        EXPECT_EQ(admin({"import-world", "--db", dbPath(), file}, &out), 1)
            << k.what << ": " << out.substr(0, 300);
        EXPECT_NE(out.find(k.says), std::string::npos) << k.what << ": " << out.substr(0, 300);
        EXPECT_NE(out.find("nothing was changed"), std::string::npos) << k.what;
    }
    ASSERT_EQ(admin({"worlds", "list", "--db", dbPath()}, &after), 0);
    ASSERT_EQ(admin({"accounts", "list", "--db", dbPath()}, &accountsAfter), 0);
    EXPECT_EQ(after, before);
    EXPECT_EQ(accountsAfter, accountsBefore);
    // The same file, unharmed, is taken.
    writeFile(file, good);
    EXPECT_EQ(admin({"import-world", "--db", dbPath(), file}, &out), 0) << out;
}

// ---------------------------------------------------------------------------------------------
// Administration while the server runs

TEST_F(MembersTest, DisablingAnAccountClosesItsConnectionsAndRefusesItsLogins) {
    std::string out;
    ASSERT_EQ(admin({"accounts", "disable", "alice", "--db", dbPath()}, &out), 0) << out;
    EXPECT_TRUE(alice.waitClosed());
    EXPECT_TRUE(server.waitForLog("its account was disabled")) << server.logText();
    EXPECT_EQ(loginAnswer(server.port, "alice", "secret"), (u32)MESSAGE_TYPE_BAD_PW);
    // The others go on.
    ASSERT_TRUE(bob.sendPayload(getWorldPayload(w.world)));
    EXPECT_NE(findThing(bob.sync(), w.town), nullptr);
    ASSERT_EQ(admin({"accounts", "list", "--db", dbPath()}, &out), 0);
    EXPECT_NE(out.find(accountRow("alice", "disabled", 0)), std::string::npos) << out;
    EXPECT_NE(out.find(accountRow("gm", "active", 1)), std::string::npos) << out;

    ASSERT_EQ(admin({"accounts", "enable", "alice", "--db", dbPath()}, &out), 0) << out;
    EXPECT_EQ(loginAnswer(server.port, "alice", "secret"), (u32)MESSAGE_TYPE_ACCOUNT_ID);
}

TEST_F(MembersTest, ResetPasswordPrintsARandomOneOnce) {
    std::string out;
    ASSERT_EQ(admin({"accounts", "reset-password", "bob", "--db", dbPath()}, &out), 0) << out;
    const std::string lead = "new password of bob (shown once): ";
    size_t at = out.find(lead);
    ASSERT_NE(at, std::string::npos) << out;
    std::string password = out.substr(at + lead.size(), out.find('\n', at) - at - lead.size());
    EXPECT_GE(password.size(), 16u);
    struct Case {
        const char *password;
        u32 answer;
    };
    for (const Case &k :
         {Case{"secret", MESSAGE_TYPE_BAD_PW}, Case{password.c_str(), MESSAGE_TYPE_ACCOUNT_ID}})
        EXPECT_EQ(loginAnswer(server.port, "bob", k.password,
                              k.answer == MESSAGE_TYPE_BAD_PW ? "127.0.0.9" : nullptr),
                  k.answer)
            << k.password;
    EXPECT_EQ(admin({"accounts", "reset-password", "nobody", "--db", dbPath()}, &out), 1);
    EXPECT_NE(out.find("no account named 'nobody'"), std::string::npos) << out;
}

TEST_F(MembersTest, WorldsListAndDelete) {
    WorldSpec spec;
    spec.name = "Blackmoor";
    WorldFixture second;
    ASSERT_TRUE(makeWorld(&gm, &second, spec));
    // The database named by the server's configuration file, as the packaged service has it.
    std::string conf = dir.file("server.conf"), out;
    writeFile(conf, "db = " + dbPath() + "\nport = 0\n");
    ASSERT_EQ(admin({"worlds", "list", "--config", conf}, &out), 0) << out;
    EXPECT_NE(out.find("Greyhawk"), std::string::npos) << out;
    EXPECT_NE(out.find("Blackmoor"), std::string::npos) << out;
    ASSERT_EQ(admin({"worlds", "delete", "Greyhawk", "--db", dbPath()}, &out), 0) << out;
    EXPECT_EQ(admin({"worlds", "delete", "Greyhawk", "--db", dbPath()}, &out), 1);
    EXPECT_NE(out.find("no world named 'Greyhawk'"), std::string::npos) << out;
    // The running server no longer finds it, nor anything of it.
    ASSERT_TRUE(gm.sendPayload(getWorldPayload(w.world)));
    std::vector<Msg> answers = gm.sync();
    EXPECT_EQ(findThing(answers, w.town), nullptr);
    TestClient late;
    ASSERT_TRUE(late.connect(server.port));
    answers = late.login("carol", "secret");
    std::vector<const Msg *> worlds = thingsOfType(answers, THING_TYPE_WORLD);
    ASSERT_EQ(worlds.size(), 1u);
    EXPECT_EQ(textOf(worlds[0]->m.thing.name), "Blackmoor");
}

// ---------------------------------------------------------------------------------------------
// The package

// Run by scripts/test.sh on the server package extracted into a scratch root: the packaged
// binary ($HW_SERVER_UNDER_TEST) with the packaged configuration, its paths moved into that root
// ($HW_PACKAGED_CONFIG), serves a login and a Create World.
TEST(Packaged, ServesWithItsOwnConfiguration) {
    const char *config = getenv("HW_PACKAGED_CONFIG");
    if (!config || !*config) GTEST_SKIP() << "only on an extracted package (scripts/test.sh)";
    ServerProcess server;
    ASSERT_TRUE(server.startWith({"--config", config})) << server.logText();
    // As packaged, the server speaks TLS only, with a key of its own made beside the database.
    TestClient gm;
    gm.tls = true;
    ASSERT_TRUE(gm.connect(server.port));
    std::vector<Msg> answers = gm.login("gm", "secret");
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(answers[0].m.kind, (u32)MESSAGE_TYPE_NEW_ACCOUNT_CREATED);
    WorldFixture w;
    EXPECT_TRUE(makeWorld(&gm, &w));
    EXPECT_EQ(server.stop(), 0) << server.logText();
}

// ---------------------------------------------------------------------------------------------
// The schema

// A database of the schema before accounts could be disabled: backed up as it is, then migrated
// by the first server to open it, its accounts enabled.
TEST(Schema, AccountsOfAnOlderDatabaseStayEnabled) {
    TempDir dir;
    std::string db = dir.file("old.db"), copy = dir.file("copy.db");
    {
        ServerProcess server;
        ASSERT_TRUE(server.start(db));
        TestClient c;
        ASSERT_TRUE(c.connect(server.port));
        ASSERT_FALSE(c.login("gm", "secret").empty());
        EXPECT_EQ(server.stop(), 0);
    }
    sqlite3 *raw = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw,
                           "DROP TRIGGER things_counted_in; DROP TRIGGER things_counted_out; DROP TRIGGER "
                           "things_counted_moved;"
                           " DROP TABLE owned_counts; DROP INDEX links_by_pair;"
                           " ALTER TABLE accounts DROP COLUMN disabled; PRAGMA user_version = 3;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(raw);
    sqlite3_close(raw);

    std::string out;
    ASSERT_EQ(admin({"backup", "--db", db, copy}, &out), 0) << out;
    Store store = {};
    ASSERT_TRUE(storeOpen(&store, copy.c_str()));
    EXPECT_EQ(storeSchemaVersion(&store), STORE_SCHEMA_VERSION);
    ThingRef gm;
    std::string hash;
    ASSERT_EQ(storeAccountFind(&store, (const u8 *)"gm", 2, &gm, &hash), STORE_OK);
    bool disabled = true;
    EXPECT_EQ(storeAccountDisabled(&store, gm, &disabled), STORE_OK);
    EXPECT_FALSE(disabled);
    storeClose(&store);
    ServerProcess server;
    ASSERT_TRUE(server.start(db));
    EXPECT_EQ(loginAnswer(server.port, "gm", "secret"), (u32)MESSAGE_TYPE_ACCOUNT_ID);
    EXPECT_EQ(server.stop(), 0);
}

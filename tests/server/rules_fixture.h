// The server's rules run in the test's own process: serverHandleCommand on a store of the test's
// own (SQLite, or PostgreSQL as the harness chooses), each payload the server sends recorded for
// its connection and decoded by the protocol's decoder. No socket, no process, no password hash:
// what crosses the transport, and logins themselves, are tested against the binary.
#pragma once

#include "harness.h"
#include "server/server.h"

#include <deque>
#include <memory>

struct LocalServer;

// One connection, the client's end of it included: sending a command applies it at once, with
// every answer it causes, to this connection and to the others.
struct LocalClient {
    LocalServer *server = nullptr;
    ServerConnection conn = {};
    std::deque<Msg> received; // sent to this connection and not read yet
    StringChunkPool pool;
    ThingRef account = {};

    LocalClient();
    ~LocalClient();
    LocalClient(const LocalClient &) = delete;
    LocalClient &operator=(const LocalClient &) = delete;
    // Opens the connection on the server; commands before a login are ignored, as on a socket.
    void open(LocalServer *on, const char *address = "127.0.0.1");
    // Applies a command and streams its whole answer; false for what no frame carries, and once
    // the server has closed the connection (or it was never opened).
    bool sendPayload(const u8 *payload, u32 length);
    bool sendPayload(const std::vector<u8> &payload) {
        return sendPayload(payload.data(), (u32)payload.size());
    }
    // The next message received; false when there is none.
    bool recv(Msg *out);
    // Everything received before the answer to a barrier command (a Get World of a world that
    // does not exist, answered with Not in World), as TestClient::sync.
    std::vector<Msg> sync();
    // Logs in and returns every answer, as TestClient::login.
    std::vector<Msg> login(const std::string &name, const std::string &password);
    StringChunkList text(const std::string &s) { return poolText(&pool, s); }
};

// The server core on a fresh database, its log kept in memory.
struct LocalServer {
    TempDir dir;
    TestDatabase database{dir};
    std::unique_ptr<Server> core = std::make_unique<Server>();
    bool started = false;
    u64 nextConnectionId = 1;
    std::string log;

    LocalServer() = default;
    ~LocalServer();
    LocalServer(const LocalServer &) = delete;
    LocalServer &operator=(const LocalServer &) = delete;
    bool start();
    std::string logText() const { return log; }
    // Whether a line holding `text` was logged (lines are written as commands are applied).
    bool logged(const char *text) const { return log.find(text) != std::string::npos; }
};

#include <gtest/gtest.h>

// A fresh in-process server on a fresh database for each test.
class RulesTest : public ::testing::Test {
  protected:
    LocalServer server;
    void SetUp() override { ASSERT_TRUE(server.start()) << server.logText(); }
    // An open, logged-in connection.
    void connectAs(LocalClient *c, const std::string &name, const std::string &password = "secret") {
        c->open(&server);
        ASSERT_TRUE(isLoginAnswer(c->login(name, password))) << server.logText();
    }
};

// The world of MembersTest, in-process.
class RulesMembersTest : public WorldMembers<RulesTest, LocalClient> {};

// The world server's rules: logins, commands, who may do and see what, and who hears of every
// change. Transport-free: the network layer hands in whole payloads and carries out the sends.
#pragma once

#include "protocol/wire.h"
#include "server/store.h"

#include <string>
#include <vector>

constexpr u32 SERVER_DATA_VERSION = 3;
constexpr u32 SERVER_MAX_BAD_LOGINS = 5;
constexpr u32 SERVER_NAME_MAX = 255;
constexpr u32 SERVER_TEXT_MAX = 8192;
// Hexes nest four deep: campaign, domain, adventure, detail.
constexpr u32 SERVER_HEX_LEVELS = 4;

struct ServerConnection {
    u64 id; // for log lines; unique for the run
    bool loggedIn;
    ThingRef account;
    u32 badLogins;
    bool closeAfterFlush;                // the transport closes it once everything queued has gone out
    std::vector<ThingRef> subscriptions; // worlds whose changes it receives
    void *transport;                     // the network layer's record
};

// The slow half of a login (Argon2id), which the transport may run on another thread: it touches
// neither the database nor the connections.
struct LoginJob {
    u64 connectionId;
    std::vector<u8> name;
    std::vector<u8> password; // wiped when the job ends
    bool existing;            // verify against storedHash, else hash a new password
    ThingRef account;         // the existing account
    std::string storedHash;
    // Results.
    bool passwordOk;
    std::string newHash;

    LoginJob() = default;
    LoginJob(const LoginJob &) = delete;
    LoginJob &operator=(const LoginJob &) = delete;
    ~LoginJob();
};

typedef void (*ServerSendFn)(void *ctx, ServerConnection *conn, const u8 *payload, u32 length);

struct Server {
    Store store;
    StringChunkPool pool;
    std::vector<ServerConnection *> connections;
    ServerSendFn send;
    void *sendContext;
    u64 commandsApplied; // accepted commands, for the log and the benchmark
    u8 encodeBuffer[MAX_PAYLOAD_LEN];
};

enum ServerStep : u32 {
    SERVER_STEP_DONE,          // the command is finished
    SERVER_STEP_LOGIN_PENDING, // run loginJobRun on the job, then serverLoginFinish
};

// Opens the database; false (with a log line) when it cannot be used.
bool serverInit(Server *server, const char *dbPath, ServerSendFn send, void *sendContext);
void serverShutdown(Server *server);

void serverConnectionAdd(Server *server, ServerConnection *conn);
void serverConnectionRemove(Server *server, ServerConnection *conn);

// Applies one command payload (the frame's contents, length at least 1) from the connection.
ServerStep serverHandleCommand(Server *server, ServerConnection *conn, const u8 *payload, u32 length,
                               LoginJob *job);
// Hashes or verifies the job's password. Thread-safe.
void loginJobRun(LoginJob *job);
// Completes a login after loginJobRun; may ask for another run (a name taken in the meantime).
ServerStep serverLoginFinish(Server *server, ServerConnection *conn, LoginJob *job);

// Checks of a decoded command that need no database: text sizes, finite numbers, known values,
// coordinates. Returns null when acceptable, else the reason for the log.
const char *serverValidateCommand(const WireCommand *cmd);
// Checks of a thing record's own fields, given the level of a Hex (its parent chain).
const char *serverValidateThingFields(const Thing *thing, u32 hexLevel);

// The world server's rules: logins, commands, who may do and see what, and who hears of every
// change. Transport-free: the network layer hands in whole payloads and carries out the sends.
#pragma once

#include "protocol/wire.h"
#include "server/passwords.h"
#include "server/store.h"

#include <deque>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

constexpr u32 SERVER_DATA_VERSION = 3;
constexpr u32 SERVER_MAX_BAD_LOGINS = 5;
// Commands sent before logging in that are ignored before the connection is closed.
constexpr u32 SERVER_MAX_IGNORED_BEFORE_LOGIN = 5;
constexpr u32 SERVER_NAME_MAX = 255;
constexpr u32 SERVER_TEXT_MAX = 8192;
// Hexes nest four deep: campaign, domain, adventure, detail.
constexpr u32 SERVER_HEX_LEVELS = 4;

// What one account may pile up, and how failed logins are slowed. The host may change them on
// the command line; the defaults suit a campaign among friends.
struct ServerLimits {
    u32 worldsPerAccount = 100;
    u32 thingsPerMember = 5000;   // things one account owns in one world; its game master is not held to it
    u32 thingsPerWorld = 1000000; // things in one world, whoever owns them
    u32 textBytes = SERVER_TEXT_MAX; // a description or notes; never more than SERVER_TEXT_MAX
    // After a few failed logins from an address, or on an account from an address that failed on
    // it before and never logged in to it, each try waits this long, doubling up to the maximum.
    // Seconds.
    f64 loginBackoff = 0.5;
    f64 loginBackoffMax = 30.0;
};

// What is still to go of a large answer: a record, loaded when its turn comes so that it goes out
// as it is then, after any change sent in the meantime; or a list of records, looked up when its
// turn comes, so that asking for a large answer costs no more than a small one.
enum ServerStreamKind : u32 {
    STREAM_THING,
    STREAM_LINK,
    STREAM_WORLDS,         // every World
    STREAM_WORLD_CONTENTS, // the things, members and links of the World `thing`
};
// A list is looked up a page at a time, so that no step of a large answer takes long.
constexpr u32 SERVER_STREAM_PAGE = 64;
struct ServerStreamItem {
    ServerStreamKind kind;
    bool ownGameMaster; // a World, whose own owner sees its notes
    ThingRef thing;
    ThingRef gameMaster;
    LinkRef link;
    u32 after = 0;  // a list's: the id whose records it goes on after
    u32 listed = 0; // a list's: how many records its pages so far held
};

struct ServerConnection {
    u64 id;              // for log lines; unique for the run
    std::string address; // the peer's IP address, for the limits kept per address
    bool loggedIn;
    ThingRef account;
    u32 badLogins;
    u32 ignoredBeforeLogin;
    u64 bytesSent;                       // payload bytes handed to the transport
    std::deque<ServerStreamItem> stream; // the rest of a large answer, sent as the socket drains
    bool closeAfterFlush;                // the transport closes it once everything queued has gone out
    const char *closeReason;             // why, for the log
    std::vector<ThingRef> subscriptions; // worlds whose changes it receives
    void *transport;                     // the network layer's record
};

// The slow half of a login (Argon2id), which the transport may run on another thread: it touches
// neither the database nor the connections.
struct LoginJob {
    u64 connectionId;
    std::vector<u8> name;
    SecretBytes password; // wiped when the job ends
    bool existing;        // verify against storedHash, else hash a new password
    ThingRef account;     // the existing account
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
// The same payload to each of `count` connections, as `send` to each in turn would.
typedef void (*ServerSendManyFn)(void *ctx, ServerConnection *const *conns, u32 count, const u8 *payload,
                                 u32 length);

// Failed logins remembered per address, per account name and per account name and address,
// forgotten after a quiet while.
struct LoginFailures {
    u32 count;
    f64 last; // seconds on the steady clock
};
struct LoginThrottle {
    std::unordered_map<std::string, LoginFailures> byAddress, byAccount, byAccountAddress;
    std::unordered_set<std::string> trusted; // account name and address of past successful logins
};

struct Announcer;

struct Server {
    Store store;
    // Servers sharing a PostgreSQL database hear of each other's commits (announce.h); null else.
    Announcer *announcer = nullptr;
    // What is being sent is committed already: it goes ahead of anything held for the open turn.
    bool committedOutput = false;
    ServerLimits limits;
    LoginThrottle throttle;
    StringChunkPool pool;
    std::vector<ServerConnection *> connections;
    // Each world's subscribed connections, kept as they subscribe and go: a change reaches its
    // subscribers without a look at every connection.
    std::unordered_map<u64, std::vector<ServerConnection *>> subscribers;
    ServerSendFn send;
    ServerSendManyFn sendMany = nullptr; // null: `send` to each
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
// Also out of every world's subscribers.
void serverConnectionRemove(Server *server, ServerConnection *conn);

// Applies one command payload (the frame's contents, length at least 1) from the connection.
ServerStep serverHandleCommand(Server *server, ServerConnection *conn, const u8 *payload, u32 length,
                               LoginJob *job);
// Sends the next records of the connection's large answer, about `budget` bytes of them. True
// while more remain; the transport applies no further command of the connection until then.
bool serverStreamStep(Server *server, ServerConnection *conn, u32 budget);
// Seconds the job must still wait before its password is checked, given the failures before it
// (its address's, and its account's when its address made some of them and is unfamiliar);
// `suspect` when there were any (its address's, or its account's from an unfamiliar address).
// Asked again when its turn comes, since other failures may have come in meanwhile.
f64 serverLoginWait(Server *server, const ServerConnection *conn, const LoginJob *job, bool *suspect);
// The same when the login arrives, with a log line when it must wait.
f64 serverLoginDelay(Server *server, const ServerConnection *conn, const LoginJob *job, bool *suspect);
// Forgets the failed logins that servers sharing a PostgreSQL database count together, once quiet.
void serverLoginForgetShared(Server *server);
// Hashes or verifies the job's password. Thread-safe.
void loginJobRun(LoginJob *job);
// A login whose connection went away before its answer: a wrong password still counts.
void serverLoginAbandoned(Server *server, const ServerConnection *conn, const LoginJob *job);
// Completes a login after loginJobRun; may ask for another run (a name taken in the meantime).
ServerStep serverLoginFinish(Server *server, ServerConnection *conn, LoginJob *job);

// Checks of a decoded command that need no database: text sizes, finite numbers, known values,
// coordinates. Returns null when acceptable, else the reason for the log.
const char *serverValidateCommand(const WireCommand *cmd);
// Checks of a thing record's own fields, given the level of a Hex (its parent chain).
const char *serverValidateThingFields(const Thing *thing, u32 hexLevel);

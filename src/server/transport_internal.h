// What the server's network files share: the connection and event-loop records, and the steps
// each file offers the others. Only transport.cpp, login_pool.cpp, admission.cpp, announce_net.cpp
// and server_run.cpp include it; the rest of the server sees transport.h.
#pragma once

#include "server/transport.h"

#include "server/announce.h"
#include "server/log.h"
#include "server/options.h"
#include "server/passwords.h"
#include "server/send_batch.h"
#include "server/tls_server.h"

#include "net/tls.h"

#include <asio.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <span>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>

namespace transport {

// A large answer goes out a batch at a time, whenever less than the low-water mark waits.
constexpr u32 STREAM_BATCH = 16 << 10;
constexpr size_t STREAM_LOW_WATER = 16 << 10;
// Bytes handed to the socket at once: a client that takes nothing for the write deadline is
// one that stopped reading, not one on a slow line.
constexpr size_t WRITE_CHUNK = 16 << 10;
// One chunk waiting in the kernel is enough to keep a socket busy; more only adds to what a
// client that stopped reading costs everyone else on the machine.
constexpr int KERNEL_UNSENT_LIMIT = 16 << 10;
// Whole frames of one connection applied in one turn: enough for a client's pipelined commands
// to share a commit, few enough that it cannot hold up the others.
constexpr u32 FRAMES_PER_TURN = 8;
constexpr size_t NOT_HELD = SIZE_MAX;
// Passes over the handler queue, each after a look at the sockets, that a turn waits for before
// its commit (see openBatch). Three carried half as many commands again as one at 10 and at 100
// players in the server bench; each pass with nothing new costs a poll.
constexpr u32 TURN_PASSES = 3;
// A client with this much of its output untaken sends its next command only once it takes some:
// its own answers never pile up, and it is never closed for what the server chose to send it.
constexpr size_t INPUT_PAUSE_OUTPUT = 64 << 10;

// Each connection's own buffer for what a read brings: a command of the usual size fits whole.
constexpr size_t LANDING_BYTES = 2 << 10;

struct Net;

inline f64 nowSeconds() {
    return std::chrono::duration<f64>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct NetConnection : std::enable_shared_from_this<NetConnection> {
    Net *net;
    asio::ip::tcp::socket socket;
    // What a change's fan-out looks at, beside the core record that chose the connection.
    bool closed = false;
    size_t heldFrom = NOT_HELD; // output from here on waits for the open batch to commit
    // The open turn's changes for it, still in Net::fanOut from fanOutFrom to fanOutTo: they go
    // behind `out` in one piece before anything else does, and when the turn ends.
    size_t fanOutFrom = 0, fanOutTo = 0;
    ServerConnection core = {};
    SecretBytes input; // received bytes not yet applied, from inputStart on
    size_t inputStart = 0;
    std::vector<u8> out; // framed output, from outStart on
    size_t outStart = 0;
    TlsSession tls;         // no `ssl` on a plain server
    std::vector<u8> sealed; // under TLS: records sealed from `out`, from sealedStart on
    size_t sealedStart = 0;
    bool anyInput = false;
    f64 openedAt = 0;
    f64 partialSince = 0; // when the unfinished frame at the front began; 0: none
    f64 outputSince = 0;  // when the client last took output, or output began to wait
    bool reading = false;
    bool writeWaiting = false; // for the socket to take output again
    bool writeQueued = false;
    bool flushPosted = false;
    bool loginPending = false; // waiting to be hashed, or the pool owns `job` until it posts back
    f64 loginAskedAt = 0;      // when the pending login came
    f64 loginReadyAt = 0;      // a pending login slowed after failures waits until then
    bool watching = false;     // for a hang-up while the login is pending
    bool hashingSuspect = false;
    bool pumpQueued = false;
    bool applyScheduled = false;
    bool inputPaused = false; // until it takes its output
    LoginJob job;
    u8 landing[LANDING_BYTES]; // where a read puts bytes, wiped once they are taken

    NetConnection(Net *n, asio::ip::tcp::socket s) : net(n), socket(std::move(s)) {}
    size_t pending() const {
        return out.size() - outStart + sealed.size() - sealedStart + fanOutTo - fanOutFrom;
    }
    // What may go to the socket now: nothing a batch has not yet committed.
    size_t writable() const { return (heldFrom == NOT_HELD ? out.size() : heldFrom) - outStart; }
};

typedef std::shared_ptr<NetConnection> ConnPtr;

// Argon2id on a few threads: hashes are memory-hungry, so the pool is small. It is fed one job
// per free thread, from the address that has had the least hashing lately, so that no number of
// connections from other addresses can make a newcomer wait for more than the jobs in hand; among
// addresses level on that, the newest login goes first, so that a burst of guesses from addresses
// of their own that came before it does not hold a newcomer back. Logins under suspicion never take
// the last free thread.
struct AddressLogins {
    std::deque<ConnPtr> waiting;
    // Hashes started lately, and logins given up before theirs (a guesser that asks again and
    // again), fading by half every USAGE_HALF_LIFE seconds.
    f64 usage = 0;
    f64 usageAt = 0;
};
constexpr f64 USAGE_HALF_LIFE = 10.0;

struct HashPool {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<ConnPtr> ready;
    bool stopping = false;
    std::vector<std::thread> threads;
    // Event-loop side.
    std::map<std::string, AddressLogins> byAddress;
    u32 busy = 0;
    u32 suspectBusy = 0;
};

void pumpStep(const ConnPtr &c);
void writeStep(const ConnPtr &c);

struct TurnQueue {
    std::deque<ConnPtr> queue;
    bool posted = false;
    bool NetConnection::*queued;
    void (*step)(const ConnPtr &);
};

struct Net {
    const ServerOptions *options; // `live`
    ServerOptions live;           // the settings in force: SIGHUP changes their limits
    u64 dataVersion = 0;          // the database's, at the last sweep
    asio::io_context io{1};
    asio::ip::tcp::acceptor acceptor{io};
    asio::signal_set signals{io};
    asio::signal_set reloads{io};
    asio::steady_timer sweepTimer{io};
    asio::posix::stream_descriptor announceWatch{io}; // other servers' changes, under PostgreSQL
    Server server;
    std::vector<ConnPtr> connections; // in the order they came
    std::map<std::string, u32> perAddress;
    u32 open = 0;
    u64 totalOutput = 0;
    u64 nextConnectionId = 1;
    u8 readBuffer[MAX_PAYLOAD_LEN + FRAME_LENGTH_BYTES];
    HashPool hasher;
    // Large answers with room for a batch, and connections with more output than one write.
    TurnQueue pumps{{}, false, &NetConnection::pumpQueued, pumpStep};
    TurnQueue writes{{}, false, &NetConnection::writeQueued, writeStep};
    // Everything applied in one turn of the event loop shares one transaction, so one disk flush
    // serves all of it; answers and broadcasts wait for its commit, so no client hears of a change
    // that a crash could still undo.
    bool batchOpen = false;
    std::vector<ConnPtr> held; // connections whose output waits for the batch
    // The open turn's changes that went to more than one connection, each framed once: a change
    // copied into each subscriber's output as it was made cost a cache miss per subscriber.
    std::vector<u8> fanOut;
    bool stopping = false;
    SendBatcher sender;
    ServerTls tls; // no context: plain TCP
    ~Net() {
        sendBatcherClose(&sender);
        serverTlsFree(&tls);
    }
};

// Buffers, output and its limits, writes and input (transport.cpp).
void closeConnection(const ConnPtr &c, const char *reason);
void openBatch(Net *net);
void closeBatch(Net *net);
void pumpStep(const ConnPtr &c);
void writeStep(const ConnPtr &c);
void startWrite(const ConnPtr &c);
void sendToConnection(void *ctx, ServerConnection *core, const u8 *payload, u32 length);
void sendToMany(void *ctx, ServerConnection *const *conns, u32 count, const u8 *payload, u32 length);
void applyInput(const ConnPtr &c);
void startRead(const ConnPtr &c);

// The password-checking pool and its fairness between addresses (login_pool.cpp).
void hashThreadMain(Net *net);
void dispatchLogins(Net *net);
void submitLogin(const ConnPtr &c);
void stopHashing(Net *net);
u32 hashThreadCount(const ServerOptions *options);

// Other servers' changes (announce_net.cpp): false when the database refuses to announce them.
bool startAnnouncements(Net *net);
void sweepAnnouncements(Net *net);
// After the turn's commit: other servers' changes numbered before its own go first.
void announcementsCommitted(Net *net, bool committed);
void stopAnnouncements(Net *net);

// Admission, deadlines and the sweep (admission.cpp).
void startAccept(Net *net);
void startSweep(Net *net);

} // namespace transport

#include "server/transport.h"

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

namespace {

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
// A client with this much of its output untaken sends its next command only once it takes some:
// its own answers never pile up, and it is never closed for what the server chose to send it.
constexpr size_t INPUT_PAUSE_OUTPUT = 64 << 10;

struct Net;

f64 nowSeconds() {
    return std::chrono::duration<f64>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct NetConnection : std::enable_shared_from_this<NetConnection> {
    Net *net;
    asio::ip::tcp::socket socket;
    ServerConnection core = {};
    SecretBytes input; // received bytes not yet applied, from inputStart on
    size_t inputStart = 0;
    std::vector<u8> out; // framed output, from outStart on
    size_t outStart = 0;
    TlsSession tls;         // no `ssl` on a plain server
    std::vector<u8> sealed; // under TLS: records sealed from `out`, from sealedStart on
    size_t sealedStart = 0;
    bool anyInput = false;
    size_t heldFrom = NOT_HELD; // output from here on waits for the open batch to commit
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
    bool closed = false;
    LoginJob job;

    NetConnection(Net *n, asio::ip::tcp::socket s) : net(n), socket(std::move(s)) {}
    size_t pending() const { return out.size() - outStart + sealed.size() - sealedStart; }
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
void writeEach(Net *net, const std::vector<ConnPtr> &conns);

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
    bool stopping = false;
    SendBatcher sender;
    ServerTls tls; // no context: plain TCP
    ~Net() {
        sendBatcherClose(&sender);
        serverTlsFree(&tls);
    }
};

void startRead(const ConnPtr &c);
void applyInput(const ConnPtr &c);
void startWrite(const ConnPtr &c);
void dispatchLogins(Net *net);
void closeBatch(Net *net);

// The connection's next commands, in a later turn; once however often it is asked for.
void scheduleApply(const ConnPtr &c) {
    if (c->applyScheduled) return;
    c->applyScheduled = true;
    asio::post(c->net->io, [c] { applyInput(c); });
}

void removeConnection(Net *net, NetConnection *c) {
    for (size_t i = 0; i < net->connections.size(); i++) {
        if (net->connections[i].get() == c) {
            net->connections.erase(net->connections.begin() + (long)i);
            break;
        }
    }
}

// Drops the bytes before `inputStart`, wiping what the move leaves behind: it may be a password.
void compactInput(NetConnection *c) {
    size_t rest = c->input.size() - c->inputStart;
    if (c->inputStart == 0) return;
    memmove(c->input.data(), c->input.data() + c->inputStart, rest);
    sodium_memzero(c->input.data() + rest, c->input.size() - rest);
    c->input.resize(rest);
    c->inputStart = 0;
}

void closeConnection(const ConnPtr &c, const char *reason) {
    if (c->closed) return;
    c->closed = true;
    Net *net = c->net;
    // One that never logged in is the address's doing: its lines are counted per address.
    if (c->core.loggedIn)
        serverLog("connection %llu closed: %s", (unsigned long long)c->core.id, reason);
    else
        serverLogFrom(c->core.address.c_str(), reason, "connection %llu closed: %s",
                      (unsigned long long)c->core.id, reason);
    asio::error_code ignored;
    c->socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    c->socket.close(ignored);
    net->totalOutput -= c->pending();
    c->out = std::vector<u8>();
    c->outStart = 0;
    c->sealed = std::vector<u8>();
    c->sealedStart = 0;
    tlsSessionClose(&c->tls);
    c->heldFrom = NOT_HELD;
    c->core.stream.clear();
    if (!c->loginPending) sodium_memzero(c->job.password.data(), c->job.password.size());
    // Unread input may hold a password.
    if (!c->input.empty()) sodium_memzero(c->input.data(), c->input.size());
    c->input.clear();
    net->open--;
    if (--net->perAddress[c->core.address] == 0) net->perAddress.erase(c->core.address);
    // Out of the broadcast lists at once; the record itself stays valid until the handlers that
    // run now (which may still hold its address) are done.
    serverConnectionRemove(&net->server, &c->core);
    asio::post(net->io, [c] { removeConnection(c->net, c.get()); });
}

// Opened by the first thing in a turn that may touch the database; its commit is posted behind
// everything already waiting, which so joins it.
void openBatch(Net *net) {
    if (net->batchOpen || !storeBegin(&net->server.store)) return;
    net->batchOpen = true;
    asio::post(net->io, [net] { closeBatch(net); });
}

void closeBatch(Net *net) {
    if (!net->batchOpen) return;
    net->batchOpen = false;
    bool committed = storeCommit(&net->server.store);
    std::vector<ConnPtr> held, now;
    held.swap(net->held);
    for (const ConnPtr &c : held) {
        if (c->closed || c->heldFrom == NOT_HELD) continue;
        if (committed) {
            // Written at once: the change is safe now, and its recipients are waiting for it.
            c->heldFrom = NOT_HELD;
            if (!c->writeWaiting && !c->writeQueued) now.push_back(c);
            continue;
        }
        // Nothing of the batch was kept: its answers must not go out, and the client must start
        // afresh from what is stored.
        net->totalOutput -= c->out.size() - c->heldFrom;
        c->out.resize(c->heldFrom);
        c->heldFrom = NOT_HELD;
        closeConnection(c, "a database error undid the changes it was to be told of");
    }
    writeEach(net, now);
    serverLogFlush();
}

// When all clients' output together passes its bound, the one furthest behind goes.
void enforceTotalOutput(Net *net) {
    while (net->totalOutput > net->options->maxTotalOutput) {
        ConnPtr worst;
        for (const ConnPtr &c : net->connections)
            if (!c->closed && (!worst || c->pending() > worst->pending())) worst = c;
        if (!worst || worst->pending() == 0) return;
        closeConnection(worst, "furthest behind when the output of all clients passed its limit");
    }
}

// The next batch of a large answer, when the client has taken the last one; once the answer is
// complete, the connection's commands go on.
void pumpStep(const ConnPtr &c) {
    if (c->closed || c->core.stream.empty() || c->pending() >= STREAM_LOW_WATER) return;
    openBatch(c->net);
    bool more = serverStreamStep(&c->net->server, &c->core, STREAM_BATCH);
    if (c->closed) return;
    startWrite(c);
    if (!more) scheduleApply(c);
}

// Connections that each get one step per turn, in the order they asked: one step, then whatever
// else is ready, so that one client's big answer never holds up another client's command.
void takeTurn(Net *net, TurnQueue *q) {
    q->posted = false;
    if (q->queue.empty()) return;
    ConnPtr c = q->queue.front();
    q->queue.pop_front();
    (*c).*(q->queued) = false;
    q->step(c);
    if (!q->queue.empty() && !q->posted) {
        q->posted = true;
        asio::post(net->io, [net, q] { takeTurn(net, q); });
    }
}

void enqueueTurn(Net *net, TurnQueue *q, const ConnPtr &c) {
    if ((*c).*(q->queued) || c->closed) return;
    (*c).*(q->queued) = true;
    q->queue.push_back(c);
    if (!q->posted) {
        q->posted = true;
        asio::post(net->io, [net, q] { takeTurn(net, q); });
    }
}

// Batches of large answers.
void pumpStream(const ConnPtr &c) {
    if (!c->core.stream.empty()) enqueueTurn(c->net, &c->net->pumps, c);
}

// Output beyond one write: clients filling their sockets never hold up another's answer.
void queueWrite(const ConnPtr &c) {
    enqueueTurn(c->net, &c->net->writes, c);
}

// Under TLS, output is sealed a chunk ahead of the socket: records are made from what may go out
// now (never from what waits for a commit), and only once the handshake is done.
void sealOutput(NetConnection *c) {
    size_t ahead = c->sealed.size() - c->sealedStart;
    size_t take = ahead < WRITE_CHUNK ? std::min(c->writable(), WRITE_CHUNK - ahead) : 0;
    if (take == 0 || !tlsSessionEstablished(&c->tls)) return;
    size_t before = c->sealed.size();
    if (!tlsSessionSeal(&c->tls, c->out.data() + c->outStart, take, &c->sealed)) {
        closeConnection(c->shared_from_this(), "TLS could not seal its output");
        return;
    }
    c->outStart += take;
    c->net->totalOutput += c->sealed.size() - before;
    c->net->totalOutput -= take;
}

// The bytes for the socket now: the plain output, or the records sealed from it.
std::span<const u8> wireOutput(NetConnection *c) {
    if (!c->tls.ssl) return {c->out.data() + c->outStart, c->writable()};
    sealOutput(c);
    if (c->closed) return {};
    return {c->sealed.data() + c->sealedStart, c->sealed.size() - c->sealedStart};
}

// Whether the connection has bytes for its socket now; when it has none, what that means (the
// next batch of an answer, a close after the last byte) is done here.
bool hasWrite(const ConnPtr &c) {
    if (c->writeWaiting || c->closed) return false;
    if (wireOutput(c.get()).size() > 0) return true;
    if (c->pending() > 0) return false; // held: the batch's commit writes it
    c->out.clear();
    c->outStart = 0;
    c->sealed.clear();
    c->sealedStart = 0;
    if (!c->core.stream.empty())
        pumpStream(c);
    else if (c->core.closeAfterFlush)
        closeConnection(c, c->core.closeReason ? c->core.closeReason : "done");
    return false;
}

// What one write did: bytes taken, or -errno. A socket that takes nothing is left alone until it
// is writable again: a client that does not read costs nothing meanwhile.
void afterWrite(const ConnPtr &c, i64 result) {
    if (result == -EAGAIN || result == -EWOULDBLOCK) {
        c->writeWaiting = true;
        c->socket.async_wait(asio::ip::tcp::socket::wait_write, [c](const asio::error_code &waitError) {
            c->writeWaiting = false;
            if (c->closed) return;
            if (waitError) return closeConnection(c, "write failed");
            queueWrite(c);
        });
        return;
    }
    if (result < 0) return closeConnection(c, "write failed");
    size_t written = (size_t)result;
    (c->tls.ssl ? c->sealedStart : c->outStart) += written;
    c->net->totalOutput -= written;
    c->outputSince = nowSeconds();
    if (c->inputPaused && c->pending() < INPUT_PAUSE_OUTPUT) {
        c->inputPaused = false;
        scheduleApply(c);
    }
    if (c->outStart >= WRITE_CHUNK) {
        c->out.erase(c->out.begin(), c->out.begin() + (long)c->outStart);
        if (c->heldFrom != NOT_HELD) c->heldFrom -= c->outStart;
        c->outStart = 0;
    }
    if (c->sealedStart >= WRITE_CHUNK || c->sealedStart == c->sealed.size()) {
        c->sealed.erase(c->sealed.begin(), c->sealed.begin() + (long)c->sealedStart);
        c->sealedStart = 0;
    }
    pumpStream(c);
    if (c->closed) return;
    if (wireOutput(c.get()).size() > 0)
        queueWrite(c);
    else
        hasWrite(c);
}

// One write of at most WRITE_CHUNK to each connection, all in one call into the kernel where it
// can: after a commit this is every subscriber at once.
void writeEach(Net *net, const std::vector<ConnPtr> &conns) {
    std::vector<ConnPtr> going;
    std::vector<SendItem> items;
    for (const ConnPtr &c : conns) {
        if (!hasWrite(c)) continue;
        std::span<const u8> bytes = wireOutput(c.get());
        going.push_back(c);
        items.push_back(
            SendItem{c->socket.native_handle(), bytes.data(), std::min(bytes.size(), WRITE_CHUNK)});
    }
    if (items.empty()) return;
    std::vector<i64> results(items.size());
    sendBatcherRun(&net->sender, items.data(), (u32)items.size(), results.data());
    for (size_t i = 0; i < going.size(); i++)
        afterWrite(going[i], results[i]);
}

void writeStep(const ConnPtr &c) {
    writeEach(c->net, {c});
}

// New output goes out once the handler that made it is done, in one write where it fits.
void startWrite(const ConnPtr &c) {
    if (c->writeWaiting || c->writeQueued || c->flushPosted || c->closed) return;
    c->flushPosted = true;
    asio::post(c->net->io, [c] {
        c->flushPosted = false;
        if (!c->writeQueued) writeStep(c);
    });
}

// The core's way out: frame the payload and queue it.
void sendToConnection(void *ctx, ServerConnection *core, const u8 *payload, u32 length) {
    Net *net = (Net *)ctx;
    NetConnection *raw = (NetConnection *)core->transport;
    if (raw->closed || length == 0 || length > MAX_PAYLOAD_LEN) return;
    if (raw->pending() == 0) raw->outputSince = nowSeconds();
    ConnPtr c = raw->shared_from_this();
    if (net->batchOpen && raw->heldFrom == NOT_HELD) {
        raw->heldFrom = raw->out.size();
        net->held.push_back(c);
    }
    u8 header[FRAME_LENGTH_BYTES];
    frameLengthWrite(header, (u16)length);
    raw->out.insert(raw->out.end(), header, header + FRAME_LENGTH_BYTES);
    raw->out.insert(raw->out.end(), payload, payload + length);
    net->totalOutput += FRAME_LENGTH_BYTES + length;
    // A large answer waits for the client to take it; only changes pushed to a client that
    // does not take them pile up.
    if (raw->pending() > net->options->maxPendingOutput)
        return closeConnection(c, "its unsent output passed the limit");
    enforceTotalOutput(net);
    startWrite(c);
}

// ---------------------------------------------------------------------------------------------
// Logins

void hashThreadMain(Net *net) {
    HashPool *pool = &net->hasher;
    for (;;) {
        ConnPtr c;
        {
            std::unique_lock<std::mutex> lock(pool->mutex);
            pool->wake.wait(lock, [pool] { return pool->stopping || !pool->ready.empty(); });
            if (pool->stopping) return;
            c = pool->ready.front();
            pool->ready.pop_front();
        }
        loginJobRun(&c->job);
        asio::post(net->io, [c] {
            Net *net = c->net;
            net->hasher.busy--;
            net->hasher.suspectBusy -= c->hashingSuspect;
            c->hashingSuspect = false;
            c->loginPending = false;
            openBatch(net);
            if (c->closed) {
                serverLoginAbandoned(&net->server, &c->core, &c->job);
            } else {
                ServerStep step = serverLoginFinish(&net->server, &c->core, &c->job);
                if (step == SERVER_STEP_LOGIN_PENDING) {
                    // The name was taken meanwhile: verify against it, at once.
                    c->loginPending = true;
                    net->hasher.byAddress[c->core.address].waiting.push_front(c);
                } else {
                    sodium_memzero(c->job.password.data(), c->job.password.size());
                    c->job.password.clear();
                    startWrite(c);
                    applyInput(c);
                }
            }
            dispatchLogins(net);
        });
    }
}

f64 fadedUsage(const AddressLogins *a, f64 now) {
    return a->usage * std::exp2(-(now - a->usageAt) / USAGE_HALF_LIFE);
}

void addUsage(AddressLogins *a, f64 now) {
    a->usage = fadedUsage(a, now) + 1.0;
    a->usageAt = now;
}

// Whether the address's front login goes before the other's.
bool goesFirst(const AddressLogins *a, const AddressLogins *other, f64 now) {
    f64 mine = fadedUsage(a, now), theirs = fadedUsage(other, now);
    if (mine != theirs) return mine < theirs;
    return a->waiting.front()->loginAskedAt > other->waiting.front()->loginAskedAt;
}

// Hands waiting logins to free threads: each time the one at the front of the address with the
// least use lately, among those not slowed down.
void dispatchLogins(Net *net) {
    HashPool *pool = &net->hasher;
    f64 now = nowSeconds();
    u32 suspectThreads = std::max<u32>(1, (u32)pool->threads.size() - 1);
    while (pool->busy < pool->threads.size()) {
        auto best = pool->byAddress.end();
        bool bestSuspect = false;
        for (auto it = pool->byAddress.begin(); it != pool->byAddress.end();) {
            std::deque<ConnPtr> &q = it->second.waiting;
            for (; !q.empty() && q.front()->closed; q.pop_front())
                addUsage(&it->second, now);
            if (q.empty() && fadedUsage(&it->second, now) < 0.01) {
                it = pool->byAddress.erase(it);
                continue;
            }
            // Asked afresh: failures that came in since it arrived may put it off again.
            bool suspect = false;
            bool ready = !q.empty() &&
                         serverLoginWait(&net->server, &q.front()->core, &q.front()->job, &suspect) <= 0.0 &&
                         (!suspect || pool->suspectBusy < suspectThreads);
            if (ready && (best == pool->byAddress.end() || goesFirst(&it->second, &best->second, now))) {
                best = it;
                bestSuspect = suspect;
            }
            ++it;
        }
        if (best == pool->byAddress.end()) return;
        AddressLogins *a = &best->second;
        addUsage(a, now);
        ConnPtr c = a->waiting.front();
        c->hashingSuspect = bestSuspect;
        a->waiting.pop_front();
        pool->busy++;
        pool->suspectBusy += c->hashingSuspect;
        std::lock_guard<std::mutex> lock(pool->mutex);
        pool->ready.push_back(c);
        pool->wake.notify_one();
    }
}

// A client that gives up while its login waits must not keep its slot for the whole wait. Its
// input is not read meanwhile (commands apply in order), so the socket is only peeked at.
void watchHangUp(const ConnPtr &c) {
    if (c->watching || c->closed || !c->loginPending) return;
    c->watching = true;
    c->socket.async_wait(asio::ip::tcp::socket::wait_read, [c](const asio::error_code &ec) {
        c->watching = false;
        if (c->closed || !c->loginPending) return;
        u8 byte;
        ssize_t n = ec ? -1 : recv(c->socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
            closeConnection(c, "hang-up while its login waited");
    });
}

void submitLogin(const ConnPtr &c) {
    Net *net = c->net;
    c->loginPending = true;
    bool suspect = false;
    c->loginAskedAt = nowSeconds();
    c->loginReadyAt = c->loginAskedAt + serverLoginDelay(&net->server, &c->core, &c->job, &suspect);
    watchHangUp(c);
    net->hasher.byAddress[c->core.address].waiting.push_back(c);
    dispatchLogins(net);
}

// ---------------------------------------------------------------------------------------------
// Input

// Applies the whole frames that are in, a few at most, then lets other connections have their turn.
void applyInput(const ConnPtr &c) {
    c->applyScheduled = false;
    for (u32 applied = 0;; applied++) {
        if (c->closed || c->loginPending || c->core.closeAfterFlush || !c->core.stream.empty()) return;
        size_t available = c->input.size() - c->inputStart;
        if (available < FRAME_LENGTH_BYTES) break;
        u8 *frame = c->input.data() + c->inputStart;
        u16 length = frameLengthRead(frame);
        if (length == 0) return closeConnection(c, "empty frame");
        if (available < FRAME_LENGTH_BYTES + (size_t)length) break;
        if (c->pending() >= INPUT_PAUSE_OUTPUT) {
            c->inputPaused = true;
            return startWrite(c);
        }
        if (applied == FRAMES_PER_TURN) return scheduleApply(c);
        u8 *payload = frame + FRAME_LENGTH_BYTES;
        bool isLogin = payload[0] == COMMAND_TYPE_LOGIN;
        c->partialSince = 0;
        openBatch(c->net);
        ServerStep step = serverHandleCommand(&c->net->server, &c->core, payload, length, &c->job);
        // A connection closed by its own command has already wiped and emptied its input.
        if (c->closed) return;
        // The password must not linger in the input buffer.
        if (isLogin) sodium_memzero(payload, length);
        c->inputStart += FRAME_LENGTH_BYTES + length;
        if (step == SERVER_STEP_LOGIN_PENDING) return submitLogin(c);
        if (c->core.closeAfterFlush) return startWrite(c);
        if (!c->core.stream.empty()) return pumpStream(c);
    }
    // No whole frame left: keep the partial one at the front and read on.
    compactInput(c.get());
    if (c->input.empty())
        c->partialSince = 0;
    else if (c->partialSince == 0)
        c->partialSince = nowSeconds();
    startRead(c);
}

// A client of the other kind (plain on a TLS server, TLS on a plain one) is told with a bare alert
// record, which both kinds of client recognise, and closed.
bool refuseOtherProtocol(const ConnPtr &c, const u8 *bytes, size_t n) {
    bool tlsClient = n >= 2 && tlsLooksLikeRecord(bytes, 2);
    const char *why = nullptr;
    if (c->tls.ssl && bytes[0] != 0x16) why = "not TLS: a plain client (--plaintext) on a TLS server";
    if (!c->tls.ssl && tlsClient) why = "TLS from a client, but the server runs with --plaintext";
    if (!why) return false;
    ssize_t sent = send(c->socket.native_handle(), TLS_PROTOCOL_ALERT, sizeof(TLS_PROTOCOL_ALERT),
                        MSG_DONTWAIT | MSG_NOSIGNAL);
    (void)sent;
    closeConnection(c, why);
    return true;
}

void startRead(const ConnPtr &c) {
    if (c->reading || c->closed || c->loginPending || c->applyScheduled || c->core.closeAfterFlush ||
        !c->core.stream.empty())
        return;
    c->reading = true;
    // Wait for bytes, then read them into the one shared buffer: an idle connection holds none.
    c->socket.async_wait(asio::ip::tcp::socket::wait_read, [c](const asio::error_code &waitError) {
        c->reading = false;
        if (c->closed) return;
        if (waitError) return closeConnection(c, "read failed");
        Net *net = c->net;
        asio::error_code ec;
        size_t n = c->socket.read_some(asio::buffer(net->readBuffer), ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) return startRead(c);
        if (ec) return closeConnection(c, ec == asio::error::eof ? "hang-up" : "read failed");
        bool first = !c->anyInput;
        c->anyInput = true;
        if (first && refuseOtherProtocol(c, net->readBuffer, n)) return;
        bool ok = true;
        const char *why = "";
        if (c->tls.ssl) {
            size_t before = c->sealed.size();
            // The write deadline counts from when output (here the handshake's) began to wait.
            if (c->pending() == 0) c->outputSince = nowSeconds();
            tlsSessionKeepBuffers(&c->tls, c->core.loggedIn);
            ok = tlsSessionReceive(&c->tls, net->readBuffer, n, &c->input, &c->sealed, &why);
            net->totalOutput += c->sealed.size() - before;
            if (ok && c->sealed.size() > before) startWrite(c);
        } else {
            c->input.insert(c->input.end(), net->readBuffer, net->readBuffer + n);
        }
        sodium_memzero(net->readBuffer, n);
        if (!ok) return closeConnection(c, why);
        applyInput(c);
    });
}

// ---------------------------------------------------------------------------------------------
// Admission and deadlines

// Room for a new connection: under the cap, or by closing the oldest that has not logged in,
// so that idle connections never keep a user out. One whose login is being checked, or waits
// only for its turn, is kept; one whose login is slowed after failures goes after the idle ones.
bool makeRoom(Net *net) {
    if (net->open < net->options->maxConnections) return true;
    f64 now = nowSeconds();
    for (bool slowedToo : {false, true}) {
        for (const ConnPtr &c : net->connections) {
            if (c->closed || c->core.loggedIn) continue;
            if (c->loginPending && !(slowedToo && c->loginReadyAt > now)) continue;
            closeConnection(c, slowedToo ? "the oldest slowed login, making room for a new connection"
                                         : "the oldest not logged in, making room for a new connection");
            return true;
        }
    }
    return false;
}

void admit(Net *net, asio::ip::tcp::socket socket) {
    asio::error_code ignored;
    asio::ip::tcp::endpoint peer = socket.remote_endpoint(ignored);
    std::string address = peer.address().to_string();
    auto known = net->perAddress.find(address);
    u32 fromAddress = known == net->perAddress.end() ? 0 : known->second;
    bool refused = true;
    if (fromAddress >= net->options->maxConnectionsPerAddress)
        serverLogFrom(address.c_str(), "per address",
                      "connection refused from %s: already %u connections from that address", address.c_str(),
                      fromAddress);
    else if (!makeRoom(net))
        serverLogFrom(address.c_str(), "full", "connection refused: already %u connections", net->open);
    else
        refused = false;
    if (refused) {
        // A clean end: the client reads end-of-stream.
        socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
        return;
    }
    net->perAddress[address]++;
    net->open++;
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    socket.non_blocking(true, ignored);
    // The kernel holds little unsent output for a client that does not read, so the server does
    // no work for it that it will not take; data in flight on a long line is not limited.
    int unsent = KERNEL_UNSENT_LIMIT;
    setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsent, sizeof(unsent));
    ConnPtr c = std::make_shared<NetConnection>(net, std::move(socket));
    if (net->tls.context && !tlsSessionOpen(&c->tls, net->tls.context)) {
        serverLog("connection refused: no memory for its TLS");
        if (--net->perAddress[address] == 0) net->perAddress.erase(address);
        net->open--;
        return;
    }
    c->core.id = net->nextConnectionId++;
    c->core.address = address;
    c->core.transport = c.get();
    c->openedAt = nowSeconds();
    net->connections.push_back(c);
    serverConnectionAdd(&net->server, &c->core);
    serverLogFrom(address.c_str(), "opened", "connection %llu opened from %s:%u",
                  (unsigned long long)c->core.id, address.c_str(), (unsigned)peer.port());
    startRead(c);
}

void startAccept(Net *net) {
    net->acceptor.async_accept([net](const asio::error_code &ec, asio::ip::tcp::socket socket) {
        if (net->stopping) return;
        if (!ec)
            admit(net, std::move(socket));
        else
            serverLog("accept failed: %s", ec.message().c_str());
        startAccept(net);
    });
}

// The deadlines, checked a few times per shortest deadline; slowed logins whose wait is over
// are handed on.
// An administration command may have disabled an account: its connections go. Looked for only
// when another process has written to the database since the last sweep.
void closeDisabled(Net *net) {
    u64 version = 0;
    if (!storeDataVersion(&net->server.store, &version) || version == net->dataVersion) return;
    net->dataVersion = version;
    std::vector<ConnPtr> all = net->connections;
    for (const ConnPtr &c : all) {
        bool disabled = false;
        if (!c->closed && c->core.loggedIn &&
            storeAccountDisabled(&net->server.store, c->core.account, &disabled) == STORE_OK && disabled)
            closeConnection(c, "its account was disabled");
    }
}

void sweep(Net *net) {
    const ServerOptions *o = net->options;
    f64 now = nowSeconds();
    std::vector<ConnPtr> all = net->connections;
    for (const ConnPtr &c : all) {
        if (c->closed) continue;
        if (!c->core.loggedIn && !c->loginPending && now - c->openedAt > o->loginTimeout)
            closeConnection(c, "it did not log in in time");
        else if (c->partialSince > 0 && now - c->partialSince > o->frameTimeout)
            closeConnection(c, "it did not complete a frame in time");
        else if (c->pending() > 0 && now - c->outputSince > o->writeTimeout)
            closeConnection(c, "it stopped taking its output");
    }
    dispatchLogins(net);
    closeDisabled(net);
    serverLogSummarize(false);
}

void startSweep(Net *net) {
    const ServerOptions *o = net->options;
    f64 shortest = std::min(o->loginTimeout, std::min(o->frameTimeout, o->writeTimeout));
    f64 every = std::clamp(shortest / 4.0, 0.05, 0.5);
    net->sweepTimer.expires_after(std::chrono::microseconds((i64)(every * 1e6)));
    net->sweepTimer.async_wait([net](const asio::error_code &ec) {
        if (ec || net->stopping) return;
        sweep(net);
        startSweep(net);
    });
}

// SIGHUP: the configuration file and the command line again; what a running server can change
// takes effect at once, the rest is named for the next start.
void startReloads(Net *net) {
    net->reloads.async_wait([net](const asio::error_code &error, int) {
        if (error || net->stopping) return;
        ServerOptions fresh;
        std::string why, asked;
        if (!optionsParse(net->live.commandLine, &fresh, &why, &asked)) {
            serverLogError("configuration not reloaded: %s", why.c_str());
        } else {
            std::string later;
            optionsApplyLive(&fresh, &net->live, &later);
            net->server.limits = net->live.limits;
            serverLogSetSummaryInterval(net->live.logSummaryInterval);
            serverLog("configuration reloaded: %s", optionsSummary(&net->live).c_str());
            if (!later.empty()) serverLogWarning("these take effect at the next start: %s", later.c_str());
        }
        startReloads(net);
    });
}

void stopHashing(Net *net) {
    std::lock_guard<std::mutex> lock(net->hasher.mutex);
    net->hasher.stopping = true;
    net->hasher.wake.notify_all();
}

void stopEverything(Net *net) {
    net->stopping = true;
    asio::error_code ignored;
    net->acceptor.close(ignored);
    net->sweepTimer.cancel();
    asio::error_code ignoredToo;
    net->reloads.cancel(ignoredToo);
    std::vector<ConnPtr> all = net->connections;
    for (const ConnPtr &c : all)
        closeConnection(c, "server stopping");
    stopHashing(net);
    net->io.stop();
}

u32 hashThreadCount(const ServerOptions *options) {
    if (options->hashThreads) return options->hashThreads;
    return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
}

} // namespace

int serverRun(const ServerOptions *options) {
    std::unique_ptr<Net> net(new Net());
    net->live = *options;
    net->options = &net->live;
    options = net->options;
    if (!serverInit(&net->server, options->dbPath.c_str(), sendToConnection, net.get())) return 1;
    net->server.limits = options->limits;
    serverLogSetSummaryInterval(options->logSummaryInterval);
    if (!options->plaintext) {
        std::string error;
        if (!serverTlsLoad(&net->tls, optionsOwnFilesBeside(options->dbPath), options->tlsCertificate,
                           options->tlsKey, &error)) {
            serverLog("cannot start TLS: %s", error.c_str());
            serverShutdown(&net->server);
            return 1;
        }
        serverLog("TLS 1.3, certificate fingerprint (SHA-256) %s", net->tls.fingerprint.c_str());
    } else {
        serverLog("plain TCP (--plaintext): passwords and everything else travel unencrypted");
    }

    asio::error_code ec;
    asio::ip::address address = asio::ip::make_address(options->listenAddress, ec);
    if (ec) {
        serverLogError("cannot listen on %s: not an IP address", options->listenAddress.c_str());
        serverShutdown(&net->server);
        return 1;
    }
    asio::ip::tcp::endpoint endpoint(address, options->port);
    net->acceptor.open(endpoint.protocol(), ec);
    if (!ec) net->acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
    if (!ec) net->acceptor.bind(endpoint, ec);
    if (!ec) net->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        serverLogError("cannot listen on %s port %u: %s", options->listenAddress.c_str(),
                       (unsigned)options->port, ec.message().c_str());
        serverShutdown(&net->server);
        return 1;
    }
    // A client that goes away mid-write must not kill the server.
    signal(SIGPIPE, SIG_IGN);
    net->signals.add(SIGINT);
    net->signals.add(SIGTERM);
    net->signals.async_wait([&net](const asio::error_code &error, int signo) {
        if (error) return;
        serverLog("stopping on signal %d", signo);
        stopEverything(net.get());
    });
    net->reloads.add(SIGHUP);
    startReloads(net.get());
    u32 threads = hashThreadCount(options);
    for (u32 i = 0; i < threads; i++)
        net->hasher.threads.emplace_back(hashThreadMain, net.get());
    const char *why = "";
    // Enough for a world's every subscriber in one call.
    if (!sendBatcherInit(&net->sender, 256, &why)) serverLog("sends go one call each: io_uring: %s", why);
    asio::ip::tcp::endpoint bound = net->acceptor.local_endpoint(ec);
    serverLog("listening on %s:%u", bound.address().to_string().c_str(), (unsigned)bound.port());
    serverLogSetFlushScheduler(
        [](void *ctx) {
            Net *net = (Net *)ctx;
            asio::post(net->io, [] { serverLogFlush(); });
        },
        net.get());
    startAccept(net.get());
    startSweep(net.get());

    net->io.run();

    stopHashing(net.get());
    for (std::thread &t : net->hasher.threads)
        t.join();
    net->hasher.ready.clear();
    net->hasher.byAddress.clear();
    net->pumps.queue.clear();
    net->writes.queue.clear();
    // Let the handlers of the closed sockets finish before the sockets go.
    net->io.restart();
    net->io.poll();
    closeBatch(net.get());
    net->connections.clear();
    serverLogSetFlushScheduler(nullptr, nullptr);
    serverLogSummarize(true);
    serverShutdown(&net->server);
    serverLog("stopped after %llu applied commands", (unsigned long long)net->server.commandsApplied);
    return 0;
}

#include "server/transport.h"

#include "server/log.h"
#include "server/passwords.h"
#include "server/server.h"

#include <asio.hpp>

#include <array>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace {

struct Net;

struct NetConnection : std::enable_shared_from_this<NetConnection> {
    Net *net;
    asio::ip::tcp::socket socket;
    ServerConnection core = {};
    std::vector<u8> input; // received bytes not yet applied, from inputStart on
    size_t inputStart = 0;
    std::array<u8, MAX_PAYLOAD_LEN> readBuffer;
    std::vector<u8> queued;  // framed output waiting for the current write to finish
    std::vector<u8> writing; // framed output being written
    bool reading = false;
    bool writeActive = false;
    bool loginPending = false; // the hash helper owns `job` until it posts back
    bool applyScheduled = false;
    bool closed = false;
    LoginJob job;

    NetConnection(Net *n, asio::ip::tcp::socket s) : net(n), socket(std::move(s)) {}
};

typedef std::shared_ptr<NetConnection> ConnPtr;

// One helper thread for Argon2id: hashes are memory-hungry, so they run one at a time.
struct HashWorker {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<ConnPtr> jobs;
    bool stopping = false;
    std::thread thread;
};

struct Net {
    const ServerOptions *options;
    asio::io_context io{1};
    asio::ip::tcp::acceptor acceptor{io};
    asio::signal_set signals{io};
    Server server;
    std::vector<ConnPtr> connections;
    u64 nextConnectionId = 1;
    HashWorker hasher;
    bool stopping = false;
};

void startRead(const ConnPtr &c);
void applyInput(const ConnPtr &c);

void removeConnection(Net *net, NetConnection *c) {
    for (size_t i = 0; i < net->connections.size(); i++) {
        if (net->connections[i].get() == c) {
            net->connections.erase(net->connections.begin() + (long)i);
            break;
        }
    }
}

void closeConnection(const ConnPtr &c, const char *reason) {
    if (c->closed) return;
    c->closed = true;
    serverLog("connection %llu closed: %s", (unsigned long long)c->core.id, reason);
    asio::error_code ignored;
    c->socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    c->socket.close(ignored);
    c->queued.clear();
    // Unread input may hold a password.
    if (!c->input.empty()) sodium_memzero(c->input.data(), c->input.size());
    c->input.clear();
    // Out of the broadcast lists at once; the record itself stays valid until the handlers that
    // run now (which may still hold its address) are done.
    serverConnectionRemove(&c->net->server, &c->core);
    asio::post(c->net->io, [c] { removeConnection(c->net, c.get()); });
}

void startWrite(const ConnPtr &c) {
    if (c->writeActive || c->closed) return;
    if (c->queued.empty()) {
        if (c->core.closeAfterFlush) closeConnection(c, "too many refused logins");
        return;
    }
    c->writing.swap(c->queued);
    c->queued.clear();
    c->writeActive = true;
    asio::async_write(c->socket, asio::buffer(c->writing), [c](const asio::error_code &ec, size_t) {
        c->writeActive = false;
        c->writing.clear();
        if (ec) return closeConnection(c, "write failed");
        startWrite(c);
    });
}

// The core's way out: frame the payload and queue it.
void sendToConnection(void *ctx, ServerConnection *core, const u8 *payload, u32 length) {
    Net *net = (Net *)ctx;
    NetConnection *raw = (NetConnection *)core->transport;
    if (raw->closed || length == 0 || length > MAX_PAYLOAD_LEN) return;
    u8 header[FRAME_LENGTH_BYTES];
    frameLengthWrite(header, (u16)length);
    raw->queued.insert(raw->queued.end(), header, header + FRAME_LENGTH_BYTES);
    raw->queued.insert(raw->queued.end(), payload, payload + length);
    ConnPtr c = raw->shared_from_this();
    if (raw->queued.size() + raw->writing.size() > net->options->maxPendingOutput)
        return closeConnection(c, "its unsent output passed the limit");
    startWrite(c);
}

void hashWorkerMain(Net *net) {
    HashWorker *w = &net->hasher;
    for (;;) {
        ConnPtr c;
        {
            std::unique_lock<std::mutex> lock(w->mutex);
            w->wake.wait(lock, [w] { return w->stopping || !w->jobs.empty(); });
            if (w->stopping) return;
            c = w->jobs.front();
            w->jobs.pop_front();
        }
        loginJobRun(&c->job);
        asio::post(net->io, [c] {
            c->loginPending = false;
            if (c->closed) return;
            if (serverLoginFinish(&c->net->server, &c->core, &c->job) == SERVER_STEP_LOGIN_PENDING) {
                c->loginPending = true;
                std::lock_guard<std::mutex> lock(c->net->hasher.mutex);
                c->net->hasher.jobs.push_back(c);
                c->net->hasher.wake.notify_one();
                return;
            }
            LoginJob &job = c->job;
            sodium_memzero(job.password.data(), job.password.size());
            job.password.clear();
            if (c->core.closeAfterFlush) startWrite(c);
            applyInput(c);
        });
    }
}

void submitLogin(const ConnPtr &c) {
    c->loginPending = true;
    std::lock_guard<std::mutex> lock(c->net->hasher.mutex);
    c->net->hasher.jobs.push_back(c);
    c->net->hasher.wake.notify_one();
}

// Applies at most one whole frame, then lets other connections have their turn.
void applyInput(const ConnPtr &c) {
    c->applyScheduled = false;
    if (c->closed || c->loginPending || c->core.closeAfterFlush) return;
    size_t available = c->input.size() - c->inputStart;
    if (available >= FRAME_LENGTH_BYTES) {
        u8 *frame = c->input.data() + c->inputStart;
        u16 length = frameLengthRead(frame);
        if (length == 0) return closeConnection(c, "empty frame");
        if (available >= FRAME_LENGTH_BYTES + (size_t)length) {
            u8 *payload = frame + FRAME_LENGTH_BYTES;
            bool isLogin = payload[0] == COMMAND_TYPE_LOGIN;
            ServerStep step = serverHandleCommand(&c->net->server, &c->core, payload, length, &c->job);
            // A connection closed by its own command has already wiped and emptied its input.
            if (c->closed) return;
            // The password must not linger in the input buffer.
            if (isLogin) sodium_memzero(payload, length);
            c->inputStart += FRAME_LENGTH_BYTES + length;
            if (step == SERVER_STEP_LOGIN_PENDING) return submitLogin(c);
            if (c->core.closeAfterFlush) return startWrite(c);
            c->applyScheduled = true;
            asio::post(c->net->io, [c] { applyInput(c); });
            return;
        }
    }
    // No whole frame left: keep the partial one at the front and read on.
    if (c->inputStart > 0) {
        c->input.erase(c->input.begin(), c->input.begin() + (long)c->inputStart);
        c->inputStart = 0;
    }
    startRead(c);
}

void startRead(const ConnPtr &c) {
    if (c->reading || c->closed || c->loginPending || c->applyScheduled || c->core.closeAfterFlush) return;
    c->reading = true;
    c->socket.async_read_some(asio::buffer(c->readBuffer), [c](const asio::error_code &ec, size_t n) {
        c->reading = false;
        if (c->closed) return;
        if (ec) return closeConnection(c, ec == asio::error::eof ? "hang-up" : "read failed");
        c->input.insert(c->input.end(), c->readBuffer.data(), c->readBuffer.data() + n);
        applyInput(c);
    });
}

void startAccept(Net *net) {
    net->acceptor.async_accept([net](const asio::error_code &ec, asio::ip::tcp::socket socket) {
        if (net->stopping) return;
        if (!ec) {
            if (net->connections.size() >= net->options->maxConnections) {
                serverLog("connection refused: already %zu connections", net->connections.size());
                asio::error_code ignored;
                socket.close(ignored);
            } else {
                asio::error_code ignored;
                socket.set_option(asio::ip::tcp::no_delay(true), ignored);
                ConnPtr c = std::make_shared<NetConnection>(net, std::move(socket));
                c->core.id = net->nextConnectionId++;
                c->core.transport = c.get();
                net->connections.push_back(c);
                serverConnectionAdd(&net->server, &c->core);
                asio::ip::tcp::endpoint peer = c->socket.remote_endpoint(ignored);
                serverLog("connection %llu opened from %s:%u", (unsigned long long)c->core.id,
                          peer.address().to_string().c_str(), (unsigned)peer.port());
                startRead(c);
            }
        } else {
            serverLog("accept failed: %s", ec.message().c_str());
        }
        startAccept(net);
    });
}

void stopEverything(Net *net) {
    net->stopping = true;
    asio::error_code ignored;
    net->acceptor.close(ignored);
    std::vector<ConnPtr> all = net->connections;
    for (const ConnPtr &c : all)
        closeConnection(c, "server stopping");
    {
        std::lock_guard<std::mutex> lock(net->hasher.mutex);
        net->hasher.stopping = true;
        net->hasher.wake.notify_all();
    }
    net->io.stop();
}

} // namespace

int serverRun(const ServerOptions *options) {
    std::unique_ptr<Net> net(new Net());
    net->options = options;
    if (!serverInit(&net->server, options->dbPath.c_str(), sendToConnection, net.get())) return 1;

    asio::error_code ec;
    asio::ip::address address = asio::ip::make_address(options->listenAddress, ec);
    if (ec) {
        serverLog("cannot listen on %s: not an IP address", options->listenAddress.c_str());
        serverShutdown(&net->server);
        return 1;
    }
    asio::ip::tcp::endpoint endpoint(address, options->port);
    net->acceptor.open(endpoint.protocol(), ec);
    if (!ec) net->acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
    if (!ec) net->acceptor.bind(endpoint, ec);
    if (!ec) net->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        serverLog("cannot listen on %s port %u: %s", options->listenAddress.c_str(), (unsigned)options->port,
                  ec.message().c_str());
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
    net->hasher.thread = std::thread(hashWorkerMain, net.get());
    asio::ip::tcp::endpoint bound = net->acceptor.local_endpoint(ec);
    serverLog("listening on %s:%u", bound.address().to_string().c_str(), (unsigned)bound.port());
    startAccept(net.get());

    net->io.run();

    {
        std::lock_guard<std::mutex> lock(net->hasher.mutex);
        net->hasher.stopping = true;
        net->hasher.wake.notify_all();
    }
    net->hasher.thread.join();
    net->hasher.jobs.clear();
    // Let the handlers of the closed sockets finish before the sockets go.
    net->io.restart();
    net->io.poll();
    net->connections.clear();
    serverShutdown(&net->server);
    serverLog("stopped after %llu applied commands", (unsigned long long)net->server.commandsApplied);
    return 0;
}

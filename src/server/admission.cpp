// Who may connect, the deadlines, and the _sweep that enforces them.
#include "server/transport_internal.h"

namespace transport {

// ---------------------------------------------------------------------------------------------
// Admission and deadlines

// Room for a new connection: under the cap, or by closing the oldest that has not logged in,
// so that idle connections never keep a user out. One whose login is being checked, or waits
// only for its turn, is kept; one whose login is slowed after failures goes after the idle ones.
static bool _makeRoom(Net *net) {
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

static void _admit(Net *net, asio::ip::tcp::socket socket) {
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
    else if (!_makeRoom(net))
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
            _admit(net, std::move(socket));
        else
            serverLog("accept failed: %s", ec.message().c_str());
        startAccept(net);
    });
}

// The deadlines, checked a few times per shortest deadline; slowed logins whose wait is over
// are handed on.
// An administration command may have disabled an account: its connections go. Looked for only
// when another process has written to the database since the last _sweep.
static void _closeDisabled(Net *net) {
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

static void _sweep(Net *net) {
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
    _closeDisabled(net);
    sweepAnnouncements(net);
    serverLogSummarize(false);
}

void startSweep(Net *net) {
    const ServerOptions *o = net->options;
    f64 shortest = std::min(o->loginTimeout, std::min(o->frameTimeout, o->writeTimeout));
    f64 every = std::clamp(shortest / 4.0, 0.05, 0.5);
    net->sweepTimer.expires_after(std::chrono::microseconds((i64)(every * 1e6)));
    net->sweepTimer.async_wait([net](const asio::error_code &ec) {
        if (ec || net->stopping) return;
        _sweep(net);
        startSweep(net);
    });
}

} // namespace transport

// The server's event loop: listening, signals, the configuration reload, and the orderly stop.
#include "server/transport_internal.h"

namespace transport {

// SIGHUP: the configuration file and the command line again; what a running server can change
// takes effect at once, the rest is named for the next start.
static void _startReloads(Net *net) {
    // A signal set's async_wait fires once, so the handler re-arms itself after each SIGHUP until
    // the wait is cancelled or the server is stopping.
    net->reloads.async_wait([net](const asio::error_code &error, int) {
        if (error || net->stopping) return;
        ServerOptions fresh;
        std::string why, asked;
        // Parses the stored command line again. A parse error keeps the running configuration
        // untouched.
        if (!optionsParse(net->live.commandLine, &fresh, &why, &asked)) {
            serverLogError("configuration not reloaded: %s", why.c_str());
        } else {
            std::string later;
            optionsApplyLive(&fresh, &net->live, &later);
            // The server holds its own copy of the limits, so it is refreshed from the live
            // options after they change.
            net->server.limits = net->live.limits;
            serverLogSetSummaryInterval(net->live.logSummaryInterval);
            serverLog("configuration reloaded: %s", optionsSummary(&net->live).c_str());
            if (!later.empty()) serverLogWarning("these take effect at the next start: %s", later.c_str());
        }
        _startReloads(net);
    });
}

// Sets stopping first, so the reload handler and other callbacks that check it stop re-arming.
static void _stopEverything(Net *net) {
    net->stopping = true;
    asio::error_code ignored;
    net->acceptor.close(ignored);
    net->sweepTimer.cancel();
    asio::error_code ignoredToo;
    net->reloads.cancel(ignoredToo);
    // Loops over a copy, so the loop does not depend on net->connections staying unchanged while
    // connections close.
    std::vector<ConnPtr> all = net->connections;
    for (const ConnPtr &c : all)
        closeConnection(c, "server stopping");
    stopHashing(net);
    // Makes io.run return in serverRun, where the rest of the teardown happens.
    net->io.stop();
}

} // namespace transport

using namespace transport;

int serverRun(const ServerOptions *options) {
    std::unique_ptr<Net> net(new Net());
    // Keeps its own copy, which reloads change in place; `options` is pointed at it so the rest of
    // this function reads the live values.
    net->live = *options;
    net->options = &net->live;
    options = net->options;
    // Every failure after this point calls serverShutdown before returning 1.
    if (!serverInit(&net->server, options->dbPath.c_str(), sendToConnection, net.get())) return 1;
    net->server.sendMany = sendToMany;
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
    // Each step runs only if the previous ones succeeded; the first error is the one reported.
    if (!ec) net->acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
    if (!ec) net->acceptor.bind(endpoint, ec);
    if (!ec) net->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        serverLogError("cannot listen on %s port %u: %s", options->listenAddress.c_str(),
                       (unsigned)options->port, ec.message().c_str());
        serverShutdown(&net->server);
        return 1;
    }
    if (!startAnnouncements(net.get())) {
        serverShutdown(&net->server);
        return 1;
    }
    // A client that goes away mid-write must not kill the server.
    signal(SIGPIPE, SIG_IGN);
    net->signals.add(SIGINT);
    net->signals.add(SIGTERM);
    // Captures the unique_ptr by reference, which holds only because net lives until this function
    // returns, after io.run.
    net->signals.async_wait([&net](const asio::error_code &error, int signo) {
        if (error) return;
        serverLog("stopping on signal %d", signo);
        _stopEverything(net.get());
    });
    net->reloads.add(SIGHUP);
    _startReloads(net.get());
    // Hashing threads start after the listener and signals are set up; stopHashing and the join
    // below end them.
    u32 threads = hashThreadCount(options);
    for (u32 i = 0; i < threads; i++)
        net->hasher.threads.emplace_back(hashThreadMain, net.get());
    const char *why = "";
    // Enough for a world's every subscriber in one call.
    if (!sendBatcherInit(&net->sender, 256, &why)) serverLog("sends go one call each: io_uring: %s", why);
    asio::ip::tcp::endpoint bound = net->acceptor.local_endpoint(ec);
    serverLog("listening on %s:%u", bound.address().to_string().c_str(), (unsigned)bound.port());
    // Log flushes requested from any thread are posted onto the event loop; the scheduler is
    // removed below before net is freed.
    serverLogSetFlushScheduler(
        [](void *ctx) {
            Net *loop = (Net *)ctx;
            asio::post(loop->io, [] { serverLogFlush(); });
        },
        net.get());
    startAccept(net.get());
    startSweep(net.get());

    net->io.run();

    // The hashing threads are stopped and joined before their queues are cleared, so no thread
    // touches them afterwards.
    stopHashing(net.get());
    for (std::thread &t : net->hasher.threads)
        t.join();
    net->hasher.ready.clear();
    net->hasher.byAddress.clear();
    net->pumps.queue.clear();
    net->writes.queue.clear();
    // Let the handlers of the closed sockets finish before the sockets go.
    net->io.restart();
    // poll runs the handlers that are already ready, without blocking, after run was stopped.
    net->io.poll();
    closeBatch(net.get());
    net->connections.clear();
    serverLogSetFlushScheduler(nullptr, nullptr);
    serverLogSummarize(true);
    stopAnnouncements(net.get());
    // The database and server state are shut down last, after every connection has gone.
    serverShutdown(&net->server);
    serverLog("stopped after %llu applied commands", (unsigned long long)net->server.commandsApplied);
    return 0;
}

// The server's network side: one thread running an event loop over non-blocking sockets, with
// password hashing on a small pool of helper threads so that a login never stalls the others.
#pragma once

#include "server/server.h"

#include <string>
#include <vector>

struct ServerOptions {
    std::string dbPath;
    std::string configPath;               // empty: none
    std::vector<std::string> commandLine; // as given, read again with the file on SIGHUP
    std::string listenAddress = "127.0.0.1";
    u16 port = 7777; // 0: any free port, named in the "listening on" log line
    u32 maxConnections = 256;
    u32 maxConnectionsPerAddress = 32;
    // Seconds from connecting to logging in, from a frame's first byte to its last, and that a
    // client may leave its output untaken before it is dropped.
    f64 loginTimeout = 30.0;
    f64 frameTimeout = 30.0;
    f64 writeTimeout = 30.0;
    // Changes pushed to one client that it has not taken yet, and the output of all clients
    // together; past the second, the client furthest behind is dropped.
    u64 maxPendingOutput = 8ull << 20;
    u64 maxTotalOutput = 128ull << 20;
    u32 hashThreads = 0; // 0: one per core, at most 4
    // Seconds from the first log line left out to the line that sums up what was.
    f64 logSummaryInterval = 60.0;
    // Plain TCP instead of TLS 1.3; a certificate and key from a CA instead of the ones made
    // beside the database (both or neither).
    bool plaintext = false;
    std::string tlsCertificate;
    std::string tlsKey;
    ServerLimits limits;
};

// Runs until SIGINT or SIGTERM; SIGHUP reads the configuration again and applies its limits. Returns the
// process exit code: 0 after a clean stop, 1 when the database or the listening socket cannot be opened.
int serverRun(const ServerOptions *options);

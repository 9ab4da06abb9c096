// The server's network side: one thread running an event loop over non-blocking sockets, with
// password hashing on a helper thread so that a login never stalls the others.
#pragma once

#include "base/base.h"

#include <string>

struct ServerOptions {
    std::string dbPath;
    std::string listenAddress = "127.0.0.1";
    u16 port = 7777; // 0: any free port, named in the "listening on" log line
    u32 maxConnections = 256;
    // A client that stops reading is closed once this much output waits for it.
    u64 maxPendingOutput = 32ull << 20;
};

// Runs until SIGINT or SIGTERM. Returns the process exit code: 0 after a clean stop, 1 when the
// database or the listening socket cannot be opened.
int serverRun(const ServerOptions *options);

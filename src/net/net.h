// The client's connection to the server: one TCP stream of framed payloads and a UDP socket beside
// it, the blocking read loop that turns both into whole payloads, and the senders.
#pragma once

#include "base/base.h"
#include "net/frame.h"
#include "net/tls.h"

#include <algorithm>
#include <atomic>
#include <netinet/in.h>

// What the GUI asks of the connection. A client sits unconnected on the login box: a connection
// that sends nothing would only be dropped by the server's login deadline.
enum NetWant : u32 {
    NET_WANT_NONE = 0, // not connected; the receive thread waits
    NET_WANT_ONCE = 1, // connect for a login; once that connection ends (or fails) back to NONE
    NET_WANT_KEEP = 2, // logged in: a lost connection is made again, on a growing schedule
};

// Why the last connection attempt came to nothing, for the login box.
enum NetFailure : u32 {
    NET_FAILURE_NONE = 0,
    NET_FAILURE_UNREACHABLE = 1,
    NET_FAILURE_CLOSED = 2,       // a connection for a login ended
    NET_FAILURE_PLAIN_SERVER = 3, // a TLS client met a plain server
    NET_FAILURE_TLS_SERVER = 4,   // a plain client met a TLS server
    NET_FAILURE_TLS = 5,          // the handshake failed otherwise
    NET_FAILURE_CHANGED = 6,      // the server's fingerprint is not the one kept for it
    NET_FAILURE_NOT_TRUSTED = 7,  // the user left rather than trust it
};
// Failures that trying again cannot mend: the client stops until the user acts.
bool netFailureFinal(u32 failure);

// One of the servers a client may reach: several servers on one database serve the same worlds,
// and a client given their addresses moves on to the next when one cannot be reached.
constexpr u32 NET_MAX_SERVERS = 8;
struct NetServer {
    char host[256]; // as given: the name TLS verifies and known_servers keeps, with the port
    u16 port;
    sockaddr_in address; // INADDR_NONE when the name does not resolve
};

// `ready` and `socket` are written by the receive thread and read by the GUI thread without a
// lock, hence atomic. Copying is only done while one thread owns the record (start-up, tests).
struct TcpClient {
    std::atomic<bool> ready{false};
    std::atomic<u32> want{NET_WANT_NONE};       // a NetWant, set by the GUI
    std::atomic<u32> failure{NET_FAILURE_NONE}; // a NetFailure, set by the receive thread
    sockaddr_in serverAddress{};                // the current server's
    NetServer servers[NET_MAX_SERVERS] = {};
    u32 serverCount = 0;
    u32 serverIndex = 0; // the current one
    std::atomic<i32> socket{-1};
    // Counts successful connects, so the GUI can tell a new connection from the one it logged in on
    // even when it never saw `ready` drop in between.
    std::atomic<u32> connections{0};

    TcpClient() = default;
    TcpClient(const TcpClient &other) { *this = other; }
    TcpClient &operator=(const TcpClient &other) {
        if (this == &other) return *this;
        ready.store(other.ready.load());
        serverAddress = other.serverAddress;
        std::copy(std::begin(other.servers), std::end(other.servers), std::begin(servers));
        serverCount = other.serverCount;
        serverIndex = other.serverIndex;
        socket.store(other.socket.load());
        connections.store(other.connections.load());
        want.store(other.want.load());
        failure.store(other.failure.load());
        return *this;
    }
};

struct UdpClient {
    bool ready;
    sockaddr_in serverAddress;
    u16 localPort; // host byte order
    i32 socket;
};

struct MultiClient {
    TcpClient tcp;
    UdpClient udp;
    TlsClient *tls = nullptr; // null: plain TCP (--plaintext)
};

struct OutgoingMessage {
    bool isTcp;
    u16 length;
    i32 socket;
    u8 *external; // the payload when length > UDP_MAX_MESSAGE_LEN
    sockaddr_in address;
    u8 inlinePayload[512];
};

// Called with each received payload. `length` is -1 when a datagram read failed.
typedef void (*NetMessageHandler)(u8 *payload, i32 length, sockaddr_in *sender, i32 socket);
// Called after the payloads of each read have been handled (and within a long read, after every
// half megabyte or so of them), and before the read loop returns: what the handler gathered may be
// passed on together.
typedef void (*NetReadDone)();

// A null address means "127.0.0.1".
TcpClient netCreateTCPClient(u16 port, const char *address);
UdpClient netCreateUDPClient(u16 port, const char *address);
MultiClient netCreateMultiClient(u16 port, const char *address);
// "host[:port][,host[:port]]...", each without a port on `port`; at most `capacity`. How many
// were read (0: none). An entry that cannot be read (a port that is not 1..65535, no host, one
// past `capacity`) is left out, and the first such is described in `error` when one is given.
// Names are not looked up here (`address` is left as it was): netPrepareMultiClient does that.
u32 netParseServers(const char *list, u16 port, NetServer *out, u32 capacity, char *error = nullptr,
                    u32 errorSize = 0);
// The UDP side and the servers' addresses (a list, as netParseServers reads it), with no TCP
// connection yet (the receive thread makes it).
MultiClient netPrepareMultiClient(u16 port, const char *address);
// Connects (and, with TLS, shakes hands and settles trust) and raises `ready`; on failure sets
// `tcp.failure` and closes the socket. With several servers, one that cannot be reached is
// followed by the next, each tried once, until one answers or a failure is final. `stop` at 1 ends
// a wait for the user.
bool netReconnectTCPClient(MultiClient *client, const std::atomic<u8> *stop = nullptr);
// The next server of the list becomes the current one, with a log line naming it; false (nothing
// changed) when there is only one.
bool netNextServer(MultiClient *client);
// The GUI's side of NetWant: a connection for a login (nothing if one is being made or is up), and
// none at all (a logout): the one that is up is shut, which ends the receive thread's read.
void netConnectRequest(TcpClient *client);
void netDisconnect(TcpClient *client);
// The login box's words for a NetFailure.
const char *netFailureText(u32 failure);

i32 netRecvExact(i32 socket, u8 *out, u16 n);
// `out` must hold MAX_PAYLOAD_LEN bytes. Returns the payload length, or <= 0 when the stream ended,
// failed or carried a zero-length frame.
i32 netRecvMessage(i32 socket, u8 *out);
// Returns when the TCP side fails (it is then closed and not ready) or `stop` holds 1. `done` may
// be null.
void netInfiniteReadMultiClient(MultiClient *client, const std::atomic<u8> *stop, NetMessageHandler handler,
                                NetReadDone done = nullptr);

i32 sendall(i32 socket, const u8 *bytes, u32 n);
i32 sendallto(i32 socket, const u8 *bytes, u32 n, const sockaddr_in *address);
i32 sendTCPMessage(OutgoingMessage *message);
i32 sendUDPu8List(i32 socket, const sockaddr_in *address, const u8 *bytes, u32 length);

// "a.b.c.d:port" for log lines.
void netAddressToText(const sockaddr_in *address, char *out, u32 capacity);

// The client's connection to the server: one TCP stream of framed payloads and a UDP socket beside
// it, the blocking read loop that turns both into whole payloads, and the senders.
#pragma once

#include "base/base.h"
#include "net/frame.h"

#include <atomic>
#include <netinet/in.h>

// `ready` and `socket` are written by the receive thread and read by the GUI thread without a
// lock, hence atomic. Copying is only done while one thread owns the record (start-up, tests).
struct TcpClient {
    std::atomic<bool> ready{false};
    sockaddr_in serverAddress{};
    std::atomic<i32> socket{-1};
    // Counts successful connects, so the GUI can tell a new connection from the one it logged in on
    // even when it never saw `ready` drop in between.
    std::atomic<u32> connections{0};

    TcpClient() = default;
    TcpClient(const TcpClient &other) { *this = other; }
    TcpClient &operator=(const TcpClient &other) {
        ready.store(other.ready.load());
        serverAddress = other.serverAddress;
        socket.store(other.socket.load());
        connections.store(other.connections.load());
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

// A null address means "127.0.0.1".
TcpClient netCreateTCPClient(u16 port, const char *address);
UdpClient netCreateUDPClient(u16 port, const char *address);
MultiClient netCreateMultiClient(u16 port, const char *address);
bool netReconnectTCPClient(MultiClient *client);

i32 netRecvExact(i32 socket, u8 *out, u16 n);
// `out` must hold MAX_PAYLOAD_LEN bytes. Returns the payload length, or <= 0 when the stream ended,
// failed or carried a zero-length frame.
i32 netRecvMessage(i32 socket, u8 *out);
// Returns when the TCP side fails (it is then closed and not ready) or `stop` holds 1.
void netInfiniteReadMultiClient(MultiClient *client, const std::atomic<u8> *stop, NetMessageHandler handler);

i32 sendall(i32 socket, const u8 *bytes, u32 n);
i32 sendallto(i32 socket, const u8 *bytes, u32 n, const sockaddr_in *address);
i32 sendTCPMessage(OutgoingMessage *message);
i32 sendUDPu8List(i32 socket, const sockaddr_in *address, const u8 *bytes, u32 length);

// "a.b.c.d:port" for log lines.
void netAddressToText(const sockaddr_in *address, char *out, u32 capacity);

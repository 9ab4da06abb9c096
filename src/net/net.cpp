#include "net/net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <memory>
#include <netdb.h>
#include <string>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

// A host name's first IPv4 address.
static bool _netResolve(const char *name, in_addr *out) {
    addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || !found) return false;
    *out = ((sockaddr_in *)found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

static sockaddr_in _netServerAddress(u16 port, const char *address, bool *valid) {
    sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (!address) address = "127.0.0.1";
    *valid = inet_pton(AF_INET, address, &a.sin_addr) == 1 || _netResolve(address, &a.sin_addr);
    if (!*valid) a.sin_addr.s_addr = INADDR_NONE;
    return a;
}

static bool _netConnect(i32 socket, const sockaddr_in *address) {
    for (;;) {
        if (connect(socket, (const sockaddr *)address, sizeof(*address)) == 0) return true;
        if (errno != EINTR) return false;
        // An interrupted connect goes on in the background; wait for its outcome.
        fd_set writable;
        int ready;
        do {
            FD_ZERO(&writable);
            FD_SET(socket, &writable);
            ready = select(socket + 1, nullptr, &writable, nullptr, nullptr);
        } while (ready < 0 && errno == EINTR);
        if (ready < 0) return false;
        int error = 0;
        socklen_t len = sizeof(error);
        if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return false;
        return error == 0;
    }
}

TcpClient netCreateTCPClient(u16 port, const char *address) {
    TcpClient client;
    bool valid = false;
    client.serverAddress = _netServerAddress(port, address, &valid);
    i32 s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    client.socket = s;
    if (s < 0) return client;
    // A text that is not a dotted address cannot be connected to.
    client.ready = valid && _netConnect(s, &client.serverAddress);
    if (client.ready) client.connections += 1;
    return client;
}

UdpClient netCreateUDPClient(u16 port, const char *address) {
    UdpClient client;
    memset(&client, 0, sizeof(client));
    bool valid = false;
    client.serverAddress = _netServerAddress(port, address, &valid);
    client.socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (client.socket < 0) return client;
    sockaddr_in local;
    memset(&local, 0, sizeof(local));
    local.sin_family = AF_INET;
    local.sin_port = 0;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    client.ready = bind(client.socket, (sockaddr *)&local, sizeof(local)) == 0;
    socklen_t len = sizeof(local);
    if (client.ready && getsockname(client.socket, (sockaddr *)&local, &len) == 0)
        client.localPort = ntohs(local.sin_port);
    return client;
}

MultiClient netCreateMultiClient(u16 port, const char *address) {
    MultiClient client;
    client.tcp = netCreateTCPClient(port, address);
    client.udp = netCreateUDPClient(port, address);
    return client;
}

u32 netParseServers(const char *list, u16 port, NetServer *out, u32 capacity, char *error, u32 errorSize) {
    if (!list) list = "127.0.0.1";
    if (error && errorSize) error[0] = 0;
    // The first mistake is kept for the caller to show; the entry is left out, never half read.
    auto refuse = [&](const std::string &entry, const char *why) {
        if (error && errorSize && !error[0]) snprintf(error, errorSize, "'%s': %s", entry.c_str(), why);
    };
    u32 n = 0;
    for (const char *at = list; *at;) {
        const char *end = strchr(at, ',');
        if (!end) end = at + strlen(at);
        std::string entry(at, end);
        at = *end ? end + 1 : end;
        entry.erase(0, entry.find_first_not_of(' '));
        entry.erase(entry.find_last_not_of(' ') + 1);
        if (entry.empty()) continue;
        if (n == capacity) {
            refuse(entry, "more servers than a list holds");
            continue;
        }
        NetServer *s = &out[n];
        s->port = port;
        std::string host = entry;
        size_t colon = entry.rfind(':');
        if (colon != std::string::npos) {
            const char *digits = entry.c_str() + colon + 1;
            char *stop = nullptr;
            unsigned long value = strtoul(digits, &stop, 10);
            if (!*digits || *stop || !isdigit((unsigned char)*digits) || value == 0 || value > 65535) {
                refuse(entry, "the port is not a number from 1 to 65535");
                continue;
            }
            s->port = (u16)value;
            host.resize(colon);
        }
        if (host.empty() || host.size() >= sizeof(s->host)) {
            refuse(entry, "no host name, or one too long");
            continue;
        }
        snprintf(s->host, sizeof(s->host), "%s", host.c_str());
        n++;
    }
    return n;
}

MultiClient netPrepareMultiClient(u16 port, const char *address) {
    MultiClient client;
    client.tcp.serverCount = netParseServers(address, port, client.tcp.servers, NET_MAX_SERVERS);
    if (client.tcp.serverCount == 0)
        client.tcp.serverCount = netParseServers(nullptr, port, client.tcp.servers, NET_MAX_SERVERS);
    for (u32 i = 0; i < client.tcp.serverCount; i++) {
        NetServer *s = &client.tcp.servers[i];
        bool valid = false;
        s->address = _netServerAddress(s->port, s->host, &valid);
    }
    const NetServer *first = &client.tcp.servers[0];
    client.tcp.serverAddress = first->address;
    client.udp = netCreateUDPClient(first->port, first->host);
    return client;
}

bool netNextServer(MultiClient *client) {
    TcpClient *tcp = &client->tcp;
    if (tcp->serverCount < 2) return false;
    tcp->serverIndex = (tcp->serverIndex + 1) % tcp->serverCount;
    const NetServer *next = &tcp->servers[tcp->serverIndex];
    tcp->serverAddress = next->address;
    client->udp.serverAddress = next->address;
    // Trust stays per host and port: the next server is known (or asked about) under its own.
    if (client->tls) {
        snprintf(client->tls->host, sizeof(client->tls->host), "%s", next->host);
        snprintf(client->tls->endpoint, sizeof(client->tls->endpoint), "%s:%u", next->host,
                 (unsigned)next->port);
    }
    printf("moving on to server %s:%u\n", next->host, (unsigned)next->port);
    return true;
}

void netConnectRequest(TcpClient *client) {
    u32 none = NET_WANT_NONE;
    if (client->want.compare_exchange_strong(none, NET_WANT_ONCE)) client->failure = NET_FAILURE_NONE;
}

void netDisconnect(TcpClient *client) {
    client->want = NET_WANT_NONE;
    i32 s = client->socket.load();
    if (client->ready.load() && s >= 0) shutdown(s, SHUT_RDWR);
}

static const char *const NET_FAILURE_TEXTS[] = {
    "",
    "Cannot reach the server.",
    "Connection lost.",
    "The server runs without TLS (--plaintext).",
    "The server uses TLS: leave out --plaintext.",
    "The secure connection failed.",
    "The server's key has changed!",
    "Server not trusted.",
};

bool netFailureFinal(u32 failure) {
    return failure >= NET_FAILURE_PLAIN_SERVER;
}

const char *netFailureText(u32 failure) {
    return failure < sizeof(NET_FAILURE_TEXTS) / sizeof(NET_FAILURE_TEXTS[0]) ? NET_FAILURE_TEXTS[failure]
                                                                              : "";
}

static bool _netLoopback(const sockaddr_in *address) {
    return (ntohl(address->sin_addr.s_addr) >> 24) == 127;
}

static bool _netConnectCurrent(MultiClient *client, const std::atomic<u8> *stop) {
    client->tcp.failure = NET_FAILURE_UNREACHABLE;
    i32 s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    // Keep the old value on failure: a negative socket must never reach a message builder.
    if (s < 0) return false;
    client->tcp.socket = s;
    bool connected = client->tcp.serverAddress.sin_addr.s_addr != INADDR_NONE &&
                     _netConnect(s, &client->tcp.serverAddress);
    if (connected) client->tcp.failure = NET_FAILURE_NONE;
    if (connected && client->tls) {
        u32 failure = tlsClientStart(client->tls, s, _netLoopback(&client->tcp.serverAddress), stop);
        client->tcp.failure = failure;
        connected = failure == NET_FAILURE_NONE;
    }
    // A failed attempt closes its socket so that retrying for hours does not leak descriptors.
    if (!connected) close(s);
    if (connected) client->tcp.connections += 1;
    client->tcp.ready = connected;
    return connected;
}

bool netReconnectTCPClient(MultiClient *client, const std::atomic<u8> *stop) {
    for (u32 tried = 1;; tried++) {
        bool connected = _netConnectCurrent(client, stop);
        if (connected || netFailureFinal(client->tcp.failure.load()) || tried >= client->tcp.serverCount ||
            (stop && stop->load() == 1))
            return connected;
        netNextServer(client);
    }
}

i32 netRecvExact(i32 socket, u8 *out, u16 n) {
    u32 got = 0;
    while (got < n) {
        ssize_t r = recv(socket, out + got, n - got, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return (i32)r;
        got += (u32)r;
    }
    return n;
}

i32 netRecvMessage(i32 socket, u8 *out) {
    u8 header[FRAME_LENGTH_BYTES];
    i32 r = netRecvExact(socket, header, FRAME_LENGTH_BYTES);
    if (r <= 0) return r;
    u16 length = frameLengthRead(header);
    return netRecvExact(socket, out, length);
}

static void _netCloseTcp(MultiClient *client) {
    client->tcp.ready = false;
    if (client->tls) tlsClientEnd(client->tls);
    close(client->tcp.socket);
}

// One read of the stream: recv on a plain socket, decrypted records under TLS (TLS_AGAIN: none now).
static i32 _netStreamRecv(MultiClient *client, i32 socket, u8 *out, u32 capacity) {
    if (client->tls) return tlsClientRecv(client->tls, out, capacity);
    ssize_t r;
    do {
        r = recv(socket, out, capacity, 0);
    } while (r < 0 && errno == EINTR);
    return (i32)r;
}

static bool _netSameEndpoint(const sockaddr_in *a, const sockaddr_in *b) {
    return a->sin_family == b->sin_family && a->sin_port == b->sin_port &&
           a->sin_addr.s_addr == b->sin_addr.s_addr;
}

// Frames read ahead of the one being handled: one recv takes everything that has arrived (a world's
// opening, megabytes of it) instead of a select and a recv for each slice of it; each syscall costs
// about as much as decoding a few dozen messages. After the partial frame left at the front, a
// whole frame of the largest payload still fits.
constexpr u32 NET_STREAM_BUFFER_BYTES = 1 << 20;
// A long read's messages are passed on in pieces of about this many bytes, so that the GUI thread
// applies the first while the rest are decoded, and is left little to do once the last has come.
constexpr u32 NET_PASS_ON_BYTES = 512 << 10;

// Hands every whole frame in bytes[*start, end) to the handler, in order, and calls `done` (when
// given) whenever *sinceDone, the bytes handled since it last ran, reaches NET_PASS_ON_BYTES.
// False at a zero-length frame, which ends the connection like a hang-up.
static bool _netHandleFrames(MultiClient *client, u8 *bytes, u32 *start, u32 end, NetMessageHandler handler,
                             NetReadDone done, u32 *sinceDone, i32 socket) {
    while (end - *start >= FRAME_LENGTH_BYTES) {
        u32 length = frameLengthRead(bytes + *start);
        if (length == 0) return false;
        if (end - *start - FRAME_LENGTH_BYTES < length) break;
        handler(bytes + *start + FRAME_LENGTH_BYTES, (i32)length, &client->tcp.serverAddress, socket);
        *start += FRAME_LENGTH_BYTES + length;
        *sinceDone += FRAME_LENGTH_BYTES + length;
        if (done && *sinceDone >= NET_PASS_ON_BYTES) {
            done();
            *sinceDone = 0;
        }
    }
    return true;
}

void netInfiniteReadMultiClient(MultiClient *client, const std::atomic<u8> *stop, NetMessageHandler handler,
                                NetReadDone done) {
    i32 tcpSocket = client->tcp.socket;
    i32 udpSocket = client->udp.socket;
    // select cannot watch descriptors past FD_SETSIZE; treat that like a failed select.
    if (tcpSocket < 0 || tcpSocket >= FD_SETSIZE || udpSocket >= FD_SETSIZE) {
        fprintf(stdout, "select: socket %d out of range\n", tcpSocket);
        _netCloseTcp(client);
        return;
    }
    i32 highest = tcpSocket > udpSocket ? tcpSocket : udpSocket;
    // Readable sockets are served in ascending order of their value.
    i32 watched[2];
    u32 watchedCount = 0;
    if (udpSocket >= 0 && udpSocket < tcpSocket) watched[watchedCount++] = udpSocket;
    watched[watchedCount++] = tcpSocket;
    if (udpSocket > tcpSocket) watched[watchedCount++] = udpSocket;
    std::unique_ptr<u8[]> streamBuffer(new u8[NET_STREAM_BUFFER_BYTES]);
    u8 *stream = streamBuffer.get();
    u32 streamEnd = 0; // bytes of a partial frame at the front of `stream`
    u8 datagram[UDP_MAX_MESSAGE_LEN];
    memset(datagram, 0, sizeof(datagram));

    bool failed = false;
    bool seenBytes = false;
    u32 handledSinceDone = 0; // bytes
    while (stop->load() != 1 && !failed) {
        fd_set readable;
        FD_ZERO(&readable);
        for (u32 i = 0; i < watchedCount; i++)
            FD_SET(watched[i], &readable);
        if (select(highest + 1, &readable, nullptr, nullptr, nullptr) < 0) {
            if (errno == EINTR) continue;
            perror("select");
            _netCloseTcp(client);
            return;
        }
        for (u32 i = 0; i < watchedCount && !failed; i++) {
            i32 s = watched[i];
            if (!FD_ISSET(s, &readable)) continue;
            if (s == tcpSocket) {
                // Under TLS, records are read until none is left, buffered ones included.
                for (;;) {
                    i32 r = _netStreamRecv(client, tcpSocket, stream + streamEnd,
                                           NET_STREAM_BUFFER_BYTES - streamEnd);
                    if (r == TLS_AGAIN) break;
                    // A plain client that meets a TLS server reads a record where a frame would be.
                    if (r > 0 && !client->tls && !seenBytes &&
                        tlsLooksLikeRecord(stream, streamEnd + (u32)r)) {
                        client->tcp.failure = NET_FAILURE_TLS_SERVER;
                        r = -1;
                    }
                    seenBytes = true;
                    u32 start = 0;
                    // TLS hands over a record at a time: what they carry is passed on in the
                    // pieces a long plain read is, not record by record.
                    if (r <= 0 || !_netHandleFrames(client, stream, &start, streamEnd + (u32)r, handler, done,
                                                    &handledSinceDone, tcpSocket)) {
                        failed = true;
                        _netCloseTcp(client);
                        break;
                    }
                    streamEnd += (u32)r - start;
                    memmove(stream, stream + start, streamEnd);
                    if (!client->tls) break;
                }
            } else {
                sockaddr_in sender;
                memset(&sender, 0, sizeof(sender));
                socklen_t senderLen = sizeof(sender);
                ssize_t r =
                    recvfrom(udpSocket, datagram, sizeof(datagram), 0, (sockaddr *)&sender, &senderLen);
                if (r >= 0 && !_netSameEndpoint(&sender, &client->udp.serverAddress)) {
                    // Only the server may speak to us; anyone else could forge world updates.
                    char from[32];
                    netAddressToText(&sender, from, sizeof(from));
                    fprintf(stdout, "dropped a datagram of %d bytes from %s, not the server\n", (int)r, from);
                } else {
                    handler(datagram, (i32)r, &sender, udpSocket);
                }
                // Only the datagram's bytes were written: the rest is still zero.
                if (r > 0) memset(datagram, 0, (size_t)r);
            }
        }
        // Also after a failure: frames handled before it are passed on, not left behind.
        if (done) done();
        handledSinceDone = 0;
    }
}

static i32 _sendAllFlags(i32 socket, const u8 *bytes, u32 n, int flags, const sockaddr_in *address) {
    u32 sent = 0;
    while (sent < n) {
        ssize_t r = address ? sendto(socket, bytes + sent, n - sent, flags | MSG_NOSIGNAL,
                                     (const sockaddr *)address, sizeof(*address))
                            : send(socket, bytes + sent, n - sent, flags | MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        sent += (u32)r;
    }
    return (i32)n;
}

i32 sendall(i32 socket, const u8 *bytes, u32 n) {
    return _sendAllFlags(socket, bytes, n, 0, nullptr);
}

i32 sendallto(i32 socket, const u8 *bytes, u32 n, const sockaddr_in *address) {
    return _sendAllFlags(socket, bytes, n, 0, address);
}

i32 sendTCPMessage(OutgoingMessage *message) {
    if (!message->isTcp) fatal("sendTCPMessage: not a TCP message");
    if (message->socket < 0) fatal("sendTCPMessage: negative socket %d", message->socket);
    u8 header[FRAME_LENGTH_BYTES];
    frameLengthWrite(header, message->length);
    // MSG_MORE keeps the length and its payload in one segment instead of waiting on Nagle.
    if (_sendAllFlags(message->socket, header, FRAME_LENGTH_BYTES, MSG_MORE, nullptr) < 0) return -1;
    const u8 *payload = message->length <= UDP_MAX_MESSAGE_LEN ? message->inlinePayload : message->external;
    if (!payload) fatal("sendTCPMessage: %u bytes without an external buffer", message->length);
    return sendall(message->socket, payload, message->length);
}

i32 sendUDPu8List(i32 socket, const sockaddr_in *address, const u8 *bytes, u32 length) {
    ssize_t r;
    do {
        r = sendto(socket, bytes, length, MSG_NOSIGNAL, (const sockaddr *)address, sizeof(*address));
    } while (r < 0 && errno == EINTR);
    return r < 0 ? -1 : (i32)r;
}

void netAddressToText(const sockaddr_in *address, char *out, u32 capacity) {
    char ip[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &address->sin_addr, ip, sizeof(ip));
    snprintf(out, capacity, "%s:%u", ip, (unsigned)ntohs(address->sin_port));
}

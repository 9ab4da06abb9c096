#include "protocol/protocol.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

u32 reconnectDelayNext(u32 delay) {
    f64 next = 1.5 * (f64)delay;
    return next < (f64)RECONNECT_DELAY_MAX ? (u32)next : RECONNECT_DELAY_MAX;
}

static void _netWait(u32 microseconds) {
    if (net_env.sleepMicroseconds)
        net_env.sleepMicroseconds(microseconds);
    else
        osSleepMicroseconds(microseconds);
}

// A one-off wish ends with its connection or its failed attempt, unless the GUI made it a lasting
// one meanwhile (a login that succeeded).
static void _netWantDone(TcpClient *tcp) {
    u32 once = NET_WANT_ONCE;
    tcp->want.compare_exchange_strong(once, NET_WANT_NONE);
}

i32 receiveNetworkUpdates(MultiClient *client) {
    TcpClient *tcp = &client->tcp;
    u32 delay = RECONNECT_DELAY_FIRST;
    bool retrying = false; // a kept connection went, or an attempt to make it again failed
    while (net_env.shouldQuit->load() != 1) {
        u32 want = tcp->want.load();
        if (want == NET_WANT_NONE) {
            osSleepMicroseconds(NET_IDLE_POLL_MICROSECONDS);
            retrying = false;
            continue;
        }
        if (!tcp->ready) {
            if (retrying) _netWait(delay);
            if (!netReconnectTCPClient(client, net_env.shouldQuit)) {
                // A refusal (a changed key, the wrong protocol) is not mended by asking again.
                if (netFailureFinal(tcp->failure.load())) tcp->want = NET_WANT_NONE;
                if (want == NET_WANT_ONCE || netFailureFinal(tcp->failure.load())) {
                    _netWantDone(tcp);
                    retrying = false;
                } else {
                    if (retrying) delay = reconnectDelayNext(delay);
                    retrying = true;
                }
                continue;
            }
        }
        delay = RECONNECT_DELAY_FIRST;
        netInfiniteReadMultiClient(client, net_env.shouldQuit, handleIncomingMessage, handleIncomingDone);
        if (netFailureFinal(tcp->failure.load()))
            tcp->want = NET_WANT_NONE;
        else if (tcp->want.load() == NET_WANT_ONCE)
            tcp->failure = NET_FAILURE_CLOSED;
        // A server that went away is likely gone for a while: another of the list serves the same.
        if (!netFailureFinal(tcp->failure.load()) && tcp->want.load() != NET_WANT_NONE &&
            net_env.shouldQuit->load() != 1)
            netNextServer(client);
        _netWantDone(tcp);
        retrying = true;
    }
    return 0;
}

// The frame goes out as one record: its length and payload together.
static void _sendTlsMessage(TlsClient *tls, const OutgoingMessage *message) {
    u8 frame[FRAME_LENGTH_BYTES + MAX_PAYLOAD_LEN];
    frameLengthWrite(frame, message->length);
    const u8 *payload = message->length <= UDP_MAX_MESSAGE_LEN ? message->inlinePayload : message->external;
    memcpy(frame + FRAME_LENGTH_BYTES, payload, message->length);
    tlsClientSend(tls, message->socket, frame, FRAME_LENGTH_BYTES + message->length);
    explicit_bzero(frame, FRAME_LENGTH_BYTES + message->length);
}

i32 sendNetworkUpdates(MultiClient *client) {
    while (net_env.shouldQuit->load() != 1) {
        OutgoingMessage message;
        memset(&message, 0, sizeof(message));
        outgoingMessageQueuePop(network_send_queue, &message);
        // A message that fails to go out is dropped: the server's answers are what the GUI waits on.
        if (message.isTcp && message.socket < 0) {
            printf("dropped a command built while not connected\n");
        } else if (message.isTcp) {
            printf("sending %d bytes on socket %d\n", (int)message.length, (int)message.socket);
            if (client->tls)
                _sendTlsMessage(client->tls, &message);
            else
                sendTCPMessage(&message);
        } else if (message.length <= UDP_MAX_MESSAGE_LEN) {
            sendUDPu8List(client->udp.socket, &message.address, message.inlinePayload, message.length);
        } else {
            printf("dropped a datagram of %d bytes, longer than UDP_MAX_MESSAGE_LEN\n", (int)message.length);
        }
        // Nor on this thread's stack while it waits for the next message.
        explicit_bzero(&message, sizeof(message));
    }
    return 0;
}

// The network threads get contexts of their own so that anything they call may use scratch memory.
static void _receiveThreadMain(void *arg) {
    ThreadContext context = {};
    tctxInit(&context);
    receiveNetworkUpdates((MultiClient *)arg);
}

static void _sendThreadMain(void *arg) {
    ThreadContext context = {};
    tctxInit(&context);
    sendNetworkUpdates((MultiClient *)arg);
}

i32 netStartup(Arena *arena, const NetEnv *env, const char *serverAddress, u16 port) {
    net_env = *env;
    network_send_queue = newOutgoingMessageQueue(arena);
    network_recv_queue = newPSMThreadQueue(arena);
    if (!osInitNetwork()) {
        printf("bad network startup");
        return 1;
    }
    MultiClient *client = net_env.netClient;
    // The TCP connection waits for the first login: see NetWant.
    *client = netPrepareMultiClient(port, serverAddress);
    if (!net_env.plaintext) {
        client->tls = new TlsClient();
        const NetServer *first = &client->tcp.servers[0];
        if (!tlsClientInit(client->tls, first->host, first->port)) {
            printf("no TLS context");
            return 1;
        }
    }
    if (!client->udp.ready) {
        printf("a net client wanst ready");
        if (client->udp.socket >= 0) close(client->udp.socket);
        return 1;
    }
    if (!spawnThread(_receiveThreadMain, client) || !spawnThread(_sendThreadMain, client)) {
        printf("could not start the network threads");
        return 1;
    }
    return 0;
}

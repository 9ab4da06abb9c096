#include "protocol/protocol.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

u32 reconnectDelayNext(u32 delay) {
    f64 next = 1.5 * (f64)delay;
    return next < (f64)RECONNECT_DELAY_MAX ? (u32)next : RECONNECT_DELAY_MAX;
}

i32 receiveNetworkUpdates(MultiClient *client) {
    u32 delay = RECONNECT_DELAY_FIRST;
    while (net_env.shouldQuit->load() != 1) {
        if (!client->tcp.ready) {
            if (net_env.sleepMicroseconds)
                net_env.sleepMicroseconds(delay);
            else
                osSleepMicroseconds(delay);
            netReconnectTCPClient(client);
        }
        if (client->tcp.ready) {
            delay = RECONNECT_DELAY_FIRST;
            netInfiniteReadMultiClient(client, net_env.shouldQuit, handleIncomingMessage);
        } else {
            delay = reconnectDelayNext(delay);
        }
    }
    return 0;
}

i32 sendNetworkUpdates(MultiClient *client) {
    while (net_env.shouldQuit->load() != 1) {
        OutgoingMessage message;
        memset(&message, 0, sizeof(message));
        outgoingMessageQueuePop(network_send_queue, &message);
        // A message that fails to go out is dropped: the server's answers are what the GUI waits on.
        if (message.isTcp) {
            printf("sending %d bytes on socket %d\n", (int)message.length, (int)message.socket);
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
    *client = netCreateMultiClient(port, serverAddress);
    if (!client->tcp.ready || !client->udp.ready) {
        printf("a net client wanst ready");
        if (client->tcp.socket >= 0) close(client->tcp.socket);
        if (client->udp.socket >= 0) close(client->udp.socket);
        return 1;
    }
    if (!spawnThread(_receiveThreadMain, client) || !spawnThread(_sendThreadMain, client)) {
        printf("could not start the network threads");
        return 1;
    }
    return 0;
}

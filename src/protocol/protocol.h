// The client's side of the protocol: the command builders (GUI thread), the message handler and
// the two network threads, and the network part of start-up.
#pragma once

#include "protocol/queues.h"

// What the builders, the handler and the network threads share with the rest of the client. The
// application owns the records; start-up hands their addresses over in one NetEnv.
struct NetEnv {
    MultiClient *netClient;             // the connection; tcp.ready/socket are written by the receive thread
    std::atomic<u32> *dataVersion;      // written by the receive thread from the account message
    StringChunkPool *chunkPool;         // texts of received things
    const std::atomic<u8> *shouldQuit;  // 1 stops both network threads
    const std::atomic<u64> *frameIndex; // the GUI's frame index, for log lines; may be null
    // The receive thread's wait between reconnection attempts (osSleepMicroseconds if null).
    void (*sleepMicroseconds)(u32 microseconds);
    u8 plaintext; // 1: plain TCP, no TLS (--plaintext)
};

extern NetEnv net_env;
extern OutgoingMessageQueue *network_send_queue;
extern PSMThreadQueue *network_recv_queue;

constexpr u32 RECONNECT_DELAY_FIRST = 1000000;
constexpr u32 RECONNECT_DELAY_MAX = 60000000;
// How often the receive thread looks for a wish to connect while there is none.
constexpr u32 NET_IDLE_POLL_MICROSECONDS = 20000;
// The wait after `delay` when a reconnection attempt failed.
u32 reconnectDelayNext(u32 delay);

// Command builders: each writes its payload in the current data version, addresses it to the
// connection as it is now and queues it (blocking while the send queue is full). They return
// false, with a log line, when the command cannot be built or there is no connection to take it;
// `commands_not_sent` counts those for the application, which tells the user once.
struct CommandsNotSent {
    u32 count;
    u32 lastKind;           // COMMAND_TYPE_...
    const char *lastReason; // why the last one did not go
};
extern CommandsNotSent commands_not_sent; // GUI thread only
// Get World commands queued (GUI thread only): a world's contents are then on their way.
extern u32 get_world_sent;
bool sendCommandLogin(String name, String password);
bool sendCommandCreateThing(Thing *thing);
bool sendCommandUpdateThing(Thing *thing);
bool sendCommandDeleteThing(Thing *thing); // only its ref is sent
bool sendCommandCreateLink(Link *link);
bool sendCommandCreateWorld(const WireCreateWorld *world);
bool sendCommandGetWorld(ThingRef world);
bool sendCommandJoinWorld(ThingRef world);
bool sendCommandAcceptRequest(LinkRef request);

// The read loop's handler (receive thread): parses the payload into the receive queue and gives
// it its log line. Malformed payloads and kinds without a layout are logged and dropped.
void handleIncomingMessage(u8 *payload, i32 length, sockaddr_in *sender, i32 socket);
// After each read's messages: their lines written, in order, and then the messages handed to the
// GUI thread together.
void handleIncomingDone();

// Thread bodies; both return 0 once they find `shouldQuit` at 1. The receive thread connects while
// the GUI wants a connection: at once for a login, on a growing schedule to keep one that went.
i32 receiveNetworkUpdates(MultiClient *client);
i32 sendNetworkUpdates(MultiClient *client);

// The network part of start-up: both queues from `arena`, the socket library, the UDP socket and
// the address of `serverAddress` on `port` (into *env->netClient), then the receive and the send
// thread. The TCP connection is made by the receive thread once the GUI asks (NetWant). Returns
// 0, or 1 after printing "bad network startup" or "a net client wanst ready".
i32 netStartup(Arena *arena, const NetEnv *env, const char *serverAddress, u16 port);

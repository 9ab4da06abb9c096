#include "protocol/protocol.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

NetEnv net_env;
OutgoingMessageQueue *network_send_queue;
PSMThreadQueue *network_recv_queue;

// The largest command payload built on the GUI thread.
constexpr u32 COMMAND_BUFFER_BYTES = 65534;

static OutgoingMessage _commandMessage() {
    OutgoingMessage message;
    memset(&message, 0, sizeof(message));
    message.isTcp = true;
    // Copied now: a command built before a reconnect goes to the connection it was built for.
    message.socket = net_env.netClient->tcp.socket;
    message.address = net_env.netClient->tcp.serverAddress;
    return message;
}

CommandsNotSent commands_not_sent;

static bool _sendCommandPayload(const u8 *payload, u32 length, u32 kind) {
    const char *why = length == 0                            ? "it could not be built"
                      : !net_env.netClient->tcp.ready.load() ? "not connected"
                                                             : nullptr;
    if (why) {
        printf("not sent: a %s command (%s)\n", commandTypeName(kind), why);
        commands_not_sent = CommandsNotSent{commands_not_sent.count + 1, kind, why};
        return false;
    }
    OutgoingMessage message = _commandMessage();
    message.length = (u16)length;
    if (length <= UDP_MAX_MESSAGE_LEN) {
        memcpy(message.inlinePayload, payload, length);
        outgoingMessageQueuePush(network_send_queue, &message);
    } else {
        printf("longer message than UDP_MAX_MESSAGE_LEN\n");
        outgoingMessageQueuePushExternal(network_send_queue, &message, payload);
    }
    return true;
}

static bool _sendCommandThing(Thing *thing, u32 kind) {
    Arena scratch = scratchGet();
    u8 *buffer = (u8 *)arenaAllocZero(&scratch, COMMAND_BUFFER_BYTES);
    u32 version = net_env.dataVersion->load();
    u32 length = kind == COMMAND_TYPE_CREATE_THING
                     ? wireEncodeCreateThing(buffer, COMMAND_BUFFER_BYTES, version, thing)
                     : wireEncodeUpdateThing(buffer, COMMAND_BUFFER_BYTES, version, thing);
    bool sent = _sendCommandPayload(buffer, length, kind);
    scratchReturn(scratch);
    return sent;
}

bool sendCommandLogin(String name, String password) {
    u8 payload[UDP_MAX_MESSAGE_LEN];
    u32 length = wireEncodeLogin(payload, sizeof(payload), net_env.netClient->udp.localPort, osLanIPAddress(),
                                 name, password);
    bool sent = _sendCommandPayload(payload, length, COMMAND_TYPE_LOGIN);
    memset(payload, 0, sizeof(payload)); // the password does not linger on the stack
    return sent;
}

bool sendCommandCreateThing(Thing *thing) {
    return _sendCommandThing(thing, COMMAND_TYPE_CREATE_THING);
}
bool sendCommandUpdateThing(Thing *thing) {
    return _sendCommandThing(thing, COMMAND_TYPE_UPDATE_THING);
}

bool sendCommandDeleteThing(Thing *thing) {
    u8 payload[WIRE_REF_PAYLOAD_LEN];
    return _sendCommandPayload(payload, wireEncodeDeleteThing(payload, sizeof(payload), thing->ref),
                               COMMAND_TYPE_DELETE_THING);
}

bool sendCommandCreateLink(Link *link) {
    u8 payload[WIRE_LINK_PAYLOAD_LEN];
    u32 length = wireEncodeCreateLink(payload, sizeof(payload), net_env.dataVersion->load(), link);
    return _sendCommandPayload(payload, length, COMMAND_TYPE_CREATE_LINK);
}

bool sendCommandCreateWorld(const WireCreateWorld *world) {
    Arena scratch = scratchGet();
    u8 *buffer = (u8 *)arenaAllocZero(&scratch, COMMAND_BUFFER_BYTES);
    u32 length = wireEncodeCreateWorld(buffer, COMMAND_BUFFER_BYTES, world);
    bool sent = _sendCommandPayload(buffer, length, COMMAND_TYPE_CREATE_WORLD);
    scratchReturn(scratch);
    return sent;
}

u32 get_world_sent;

bool sendCommandGetWorld(ThingRef world) {
    u8 payload[WIRE_REF_PAYLOAD_LEN];
    bool sent = _sendCommandPayload(payload, wireEncodeGetWorld(payload, sizeof(payload), world),
                                    COMMAND_TYPE_GET_WORLD);
    if (sent) get_world_sent++;
    return sent;
}

bool sendCommandJoinWorld(ThingRef world) {
    u8 payload[WIRE_REF_PAYLOAD_LEN];
    return _sendCommandPayload(payload, wireEncodeJoinWorld(payload, sizeof(payload), world),
                               COMMAND_TYPE_JOIN_WORLD);
}

bool sendCommandAcceptRequest(LinkRef request) {
    u8 payload[WIRE_REF_PAYLOAD_LEN];
    return _sendCommandPayload(payload, wireEncodeAcceptRequest(payload, sizeof(payload), request),
                               COMMAND_TYPE_ACCEPT_REQUEST);
}

// One log line put together in pieces; a piece that does not fit is cut.
struct LogLine {
    char text[512];
    u32 used;
};

__attribute__((format(printf, 2, 3))) static void _logLineAppend(LogLine *line, const char *format, ...) {
    u32 room = (u32)sizeof(line->text) - line->used;
    if (room <= 1) return;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line->text + line->used, room, format, args);
    va_end(args);
    // `used` counts what is in the text: a cut piece counts as far as it went.
    if (n > 0) line->used += (u32)n < room ? (u32)n : room - 1;
}

static unsigned long long _logFrame() {
    return net_env.frameIndex ? (unsigned long long)net_env.frameIndex->load() : 0;
}

// The replica's records come by the thousand when a world opens: a line each cost more than
// decoding them (a write each on a line-buffered output). The first few of each read get a line of
// their own, as every record of the everyday trickle of changes does; the rest of a read are counted
// by kind and said in one line. Every other kind keeps a line of its own.
constexpr u32 INCOMING_RECORD_LINES_PER_READ = 8;

static bool _incomingIsRecord(u32 kind) {
    return kind == MESSAGE_TYPE_UPSERT_THING || kind == MESSAGE_TYPE_UPSERT_LINK ||
           kind == MESSAGE_TYPE_DROP_THING || kind == MESSAGE_TYPE_DROP_LINK;
}

// Receive thread only. A read's lines are written together at its end: one write rather than a
// write for each line.
struct IncomingLog {
    u32 recordsThisRead;
    u32 notShown[MESSAGE_TYPE_COUNT];
    char text[8192];
    u32 used;
};
static IncomingLog incoming_log;

static void _incomingWrite() {
    if (incoming_log.used) fwrite(incoming_log.text, 1, incoming_log.used, stdout);
    incoming_log.used = 0;
}

static void _incomingSay(const LogLine *line) {
    if (incoming_log.used + line->used + 1 > sizeof(incoming_log.text)) _incomingWrite();
    memcpy(incoming_log.text + incoming_log.used, line->text, line->used);
    incoming_log.used += line->used;
    incoming_log.text[incoming_log.used++] = '\n';
}

// The line of the records not shown one by one since the last such line.
static void _incomingSayCounted() {
    LogLine line;
    line.used = 0;
    line.text[0] = 0;
    _logLineAppend(&line, "%llu incoming msgs not shown one by one: ", _logFrame());
    u32 total = 0;
    for (u32 kind = 0; kind < MESSAGE_TYPE_COUNT; kind++) {
        u32 *n = &incoming_log.notShown[kind];
        if (!*n) continue;
        _logLineAppend(&line, "%s%u %s", total ? ", " : "", *n, messageTypeName(kind));
        total += *n;
        *n = 0;
    }
    if (total) _incomingSay(&line);
}

void handleIncomingMessage(u8 *payload, i32 length, sockaddr_in *sender, i32 socket) {
    (void)sender; // the read loop has already refused datagrams from anyone but the server
    LogLine line;
    line.used = 0;
    line.text[0] = 0;
    if (length < 1) {
        _logLineAppend(&line, "len<=0 messages not supported. len=%d socket=%d", length, socket);
        _incomingSay(&line);
        return;
    }
    // Decoded where the GUI thread will find it; the slot is counted in only when it holds a message.
    ParsedServerMessage *message = psmQueueSlot(network_recv_queue);
    u32 announcedVersion = 0;
    WireStatus status = wireDecodeMessage(payload, (u32)length, net_env.dataVersion->load(),
                                          net_env.chunkPool, message, &announcedVersion);
    bool record = status == WIRE_OK && _incomingIsRecord(message->kind);
    if (record && ++incoming_log.recordsThisRead > INCOMING_RECORD_LINES_PER_READ) {
        incoming_log.notShown[message->kind]++;
        psmQueueFilled(network_recv_queue);
        return;
    }
    // Said in the order they came.
    if (!record) _incomingSayCounted();
    _logLineAppend(&line, "%llu incoming msg: len=%d, message=%s ", _logFrame(), length,
                   messageTypeName(payload[0]));
    if (status != WIRE_OK) {
        // Nothing half-parsed is ever queued: the decoder has already given back any text chunks.
        if (message->kind == MESSAGE_TYPE_INVALID) _logLineAppend(&line, "NOT IMPLEMENTED ");
        _logLineAppend(&line, "dropped: %s", WIRE_STATUS_STRINGS[status]);
        _incomingSay(&line);
        return;
    }
    switch (message->kind) {
    case MESSAGE_TYPE_CHARACTER_ID:
    case MESSAGE_TYPE_DROP_THING:
        _logLineAppend(&line, "character_id=(%d,%d) ", (int)message->ref.generation, (int)message->ref.id);
        break;
    case MESSAGE_TYPE_NEW_ACCOUNT_CREATED:
    case MESSAGE_TYPE_ACCOUNT_ID:
        // Stored before anything else is parsed: every later record is read in this version.
        net_env.dataVersion->store(announcedVersion);
        _logLineAppend(&line, "account_id=(%d,%d) data_version=%u", (int)message->ref.generation,
                       (int)message->ref.id, announcedVersion);
        break;
    case MESSAGE_TYPE_UPSERT_THING:
        _logLineAppend(&line, "id=(%d,%d) type=%s", (int)message->thing.ref.generation,
                       (int)message->thing.ref.id, ENUM_STRING(THING_TYPE_STRINGS, message->thing.type));
        break;
    case MESSAGE_TYPE_UPSERT_LINK:
        _logLineAppend(&line, "id=(%d,%d) type=%s ", (int)message->link.ref.generation,
                       (int)message->link.ref.id, ENUM_STRING(LINK_TYPE_STRINGS, message->link.type));
        break;
    case MESSAGE_TYPE_ACK:
        _logLineAppend(&line, "CommandType = %s", commandTypeName(message->ackCommand));
        break;
    default:
        break;
    }
    _incomingSay(&line);
    psmQueueFilled(network_recv_queue);
}

void handleIncomingDone() {
    _incomingSayCounted();
    _incomingWrite();
    incoming_log.recordsThisRead = 0;
    psmQueuePublish(network_recv_queue);
}

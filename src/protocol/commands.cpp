#include "protocol/protocol.h"

#include <cstdarg>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <unistd.h>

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

// The pieces every message's line has, without a format to parse: a world's opening brings tens
// of thousands of lines, and printf's work on them cost more than decoding the messages.
static void _logLineText(LogLine *line, const char *text) {
    size_t n = strlen(text), room = sizeof(line->text) - 1 - line->used;
    n = n < room ? n : room;
    memcpy(line->text + line->used, text, n);
    line->used += (u32)n;
    line->text[line->used] = 0;
}

static void _logLineUnsigned(LogLine *line, u64 value) {
    char digits[24];
    char *first = digits + sizeof(digits) - 1;
    *first = 0;
    do {
        *--first = (char)('0' + value % 10);
        value /= 10;
    } while (value);
    _logLineText(line, first);
}

// As printf's %d prints it.
static void _logLineInt(LogLine *line, i32 value) {
    if (value < 0) _logLineText(line, "-");
    _logLineUnsigned(line, value < 0 ? (u64)0 - (u64)(i64)value : (u64)value);
}

// "id=(generation,id) type=name", as both upserts print it.
static void _logLineRecord(LogLine *line, u32 generation, u32 id, const char *type) {
    _logLineText(line, "id=(");
    _logLineInt(line, (i32)generation);
    _logLineText(line, ",");
    _logLineInt(line, (i32)id);
    _logLineText(line, ") type=");
    _logLineText(line, type);
}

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

// Receive thread only. Every message has its line; a read's lines are written together at its end,
// one write rather than one for each line (the output is line-buffered, and a world's opening
// brings them by the ten thousand). Whole lines only: the GUI thread's own never land inside one.
struct IncomingLog {
    char text[16384];
    u32 used;
};
static IncomingLog incoming_log;

// Straight to the descriptor, with the stream held and emptied first so that no other thread's line
// comes between or inside: stdio's line buffering would write the block a line at a time.
static void _incomingWrite() {
    if (!incoming_log.used) return;
    flockfile(stdout);
    fflush_unlocked(stdout);
    const char *at = incoming_log.text;
    for (size_t left = incoming_log.used; left > 0;) {
        ssize_t n = write(fileno(stdout), at, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break; // a log that cannot be written is not the client's to stop for
        at += n;
        left -= (size_t)n;
    }
    funlockfile(stdout);
    incoming_log.used = 0;
}

static void _incomingSay(LogLine *line) {
    if (line->used + 2 > sizeof(line->text)) line->used = sizeof(line->text) - 2; // a cut line still ends
    _logLineText(line, "\n");
    if (incoming_log.used + line->used > sizeof(incoming_log.text)) _incomingWrite();
    memcpy(incoming_log.text + incoming_log.used, line->text, line->used);
    incoming_log.used += line->used;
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
    unsigned long long frame = net_env.frameIndex ? (unsigned long long)net_env.frameIndex->load() : 0;
    _logLineUnsigned(&line, frame);
    _logLineText(&line, " incoming msg: len=");
    _logLineInt(&line, length);
    _logLineText(&line, ", message=");
    _logLineText(&line, messageTypeName(payload[0]));
    _logLineText(&line, " ");
    // Decoded where the GUI thread will find it; the slot is counted in only when it holds a message.
    ParsedServerMessage *message = psmQueueSlot(network_recv_queue);
    u32 announcedVersion = 0;
    WireStatus status = wireDecodeMessage(payload, (u32)length, net_env.dataVersion->load(),
                                          net_env.chunkPool, message, &announcedVersion);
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
        _logLineRecord(&line, message->thing.ref.generation, message->thing.ref.id,
                       ENUM_STRING(THING_TYPE_STRINGS, message->thing.type));
        break;
    case MESSAGE_TYPE_UPSERT_LINK:
        _logLineRecord(&line, message->link.ref.generation, message->link.ref.id,
                       ENUM_STRING(LINK_TYPE_STRINGS, message->link.type));
        _logLineText(&line, " ");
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
    _incomingWrite();
    psmQueuePublish(network_recv_queue);
}

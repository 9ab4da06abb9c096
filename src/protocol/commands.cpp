#include "protocol/protocol.h"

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

// Receive thread only. Every message has its line, put together where it is written from: a
// world's opening brings tens of thousands of lines, and printf's work on them cost more than
// decoding the messages. A read's lines go out together at its end, in one write (the output is
// line-buffered and would be written a line at a time). Whole lines only: the GUI thread's own
// never land inside one.
// Room for the lines of what the read loop passes on at once (NET_PASS_ON_BYTES of records).
constexpr u32 INCOMING_LOG_BYTES = 512 << 10;
// No line is longer, with room to spare: pieces are copied in fixed-size moves that may run past
// their end (what follows writes over it).
constexpr u32 INCOMING_LINE_MAX = 512;
struct IncomingLog {
    char text[INCOMING_LOG_BYTES];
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

// Where the next line goes; INCOMING_LINE_MAX bytes are free from there.
static char *_incomingLine() {
    if (incoming_log.used + INCOMING_LINE_MAX > sizeof(incoming_log.text)) _incomingWrite();
    return incoming_log.text + incoming_log.used;
}

static void _incomingLineDone(char *end) {
    *end++ = '\n';
    incoming_log.used = (u32)(end - incoming_log.text);
}

// The pieces of a line, each returning the end of what it wrote.
template <size_t N> static char *_logPut(char *at, const char (&text)[N]) {
    memcpy(at, text, N - 1);
    return at + N - 1;
}

// A name as a line has it, kept whole in a block that is copied in one move.
constexpr u32 LOG_PIECE_BYTES = 48;
struct LogPiece {
    char text[LOG_PIECE_BYTES];
    u32 length;
};

static LogPiece _logPiece(const char *before, const char *name, const char *after) {
    LogPiece p = {};
    int n = snprintf(p.text, sizeof(p.text), "%s%s%s", before, name, after);
    if (n < 0 || n >= (int)sizeof(p.text))
        fatal("a log line's name is longer than %u bytes: %s", LOG_PIECE_BYTES, name);
    p.length = (u32)n;
    return p;
}

// Every name a line may carry, one past each table's end for a value outside it.
struct LogPieces {
    LogPiece kinds[MESSAGE_TYPE_COUNT + 1]; // ", message=Kind "
    LogPiece things[THING_TYPE_COUNT + 1];
    LogPiece links[LINK_TYPE_COUNT + 1];
    LogPiece commands[COMMAND_TYPE_COUNT + 1];
    LogPiece statuses[WIRE_STATUS_COUNT];
};

static const LogPieces &_logPieces() {
    static const LogPieces pieces = [] {
        LogPieces p = {};
        for (u32 i = 0; i <= MESSAGE_TYPE_COUNT; i++)
            p.kinds[i] = _logPiece(", message=", messageTypeName(i), " ");
        for (u32 i = 0; i <= THING_TYPE_COUNT; i++)
            p.things[i] = _logPiece("", ENUM_STRING(THING_TYPE_STRINGS, i), "");
        for (u32 i = 0; i <= LINK_TYPE_COUNT; i++)
            p.links[i] = _logPiece("", ENUM_STRING(LINK_TYPE_STRINGS, i), "");
        for (u32 i = 0; i <= COMMAND_TYPE_COUNT; i++)
            p.commands[i] = _logPiece("", commandTypeName(i), "");
        for (u32 i = 0; i < WIRE_STATUS_COUNT; i++)
            p.statuses[i] = _logPiece("", WIRE_STATUS_STRINGS[i], "");
        return p;
    }();
    return pieces;
}

static char *_logPutPiece(char *at, const LogPiece *table, u32 count, u32 value) {
    const LogPiece *p = &table[value < count ? value : count];
    memcpy(at, p->text, LOG_PIECE_BYTES);
    return at + p->length;
}
#define LOG_PUT_PIECE(at, table, value) _logPutPiece((at), (table), (u32)ARRAY_COUNT(table) - 1, (value))

struct DigitPairs {
    char text[200];
};
static constexpr DigitPairs DIGIT_PAIRS = [] {
    DigitPairs d{};
    for (u32 i = 0; i < 100; i++) {
        d.text[2 * i] = (char)('0' + i / 10);
        d.text[2 * i + 1] = (char)('0' + i % 10);
    }
    return d;
}();

// `value` in decimal, `digits` long, two digits at a time from the right.
template <typename T> static char *_logPutDigits(char *at, T value, u32 digits) {
    char *end = at + digits, *p = end;
    for (; value >= 100; value /= 100) {
        p -= 2;
        memcpy(p, DIGIT_PAIRS.text + 2 * (value % 100), 2);
    }
    if (value >= 10)
        memcpy(p - 2, DIGIT_PAIRS.text + 2 * value, 2);
    else
        p[-1] = (char)('0' + value);
    return end;
}

static char *_logPutUnsigned(char *at, u64 value) {
    u32 digits = 1;
    for (u64 v = value; v >= 10; v /= 10)
        digits++;
    return _logPutDigits(at, value, digits);
}

// Most numbers of a line are 32-bit: their length is found without dividing.
static char *_logPutU32(char *at, u32 v) {
    u32 digits = 1 + (v >= 10) + (v >= 100) + (v >= 1000) + (v >= 10000) + (v >= 100000) + (v >= 1000000) +
                 (v >= 10000000) + (v >= 100000000) + (v >= 1000000000);
    return _logPutDigits(at, v, digits);
}

// As printf's %d prints it.
static char *_logPutInt(char *at, i32 value) {
    if (value < 0) *at++ = '-';
    return _logPutU32(at, value < 0 ? 0u - (u32)value : (u32)value);
}

// "(generation,id)", each as %d.
static char *_logPutRef(char *at, u32 generation, u32 id) {
    *at++ = '(';
    at = _logPutInt(at, (i32)generation);
    *at++ = ',';
    at = _logPutInt(at, (i32)id);
    *at++ = ')';
    return at;
}

// "%llu incoming msg: len=", made again only when the frame has moved on: a read's lines share it.
struct IncomingPrefix {
    u64 frame;
    bool made;
    char text[LOG_PIECE_BYTES];
    u32 length;
};
static IncomingPrefix incoming_prefix;

static char *_logPutPrefix(char *at, u64 frame) {
    IncomingPrefix *p = &incoming_prefix;
    if (!p->made || p->frame != frame) {
        p->length = (u32)(_logPut(_logPutUnsigned(p->text, frame), " incoming msg: len=") - p->text);
        p->frame = frame;
        p->made = true;
    }
    memcpy(at, p->text, LOG_PIECE_BYTES);
    return at + p->length;
}

void handleIncomingMessage(u8 *payload, i32 length, sockaddr_in *sender, i32 socket) {
    (void)sender; // the read loop has already refused datagrams from anyone but the server
    const LogPieces &pieces = _logPieces();
    char *at = _incomingLine();
    if (length < 1) {
        at = _logPutInt(_logPut(at, "len<=0 messages not supported. len="), length);
        _incomingLineDone(_logPutInt(_logPut(at, " socket="), socket));
        return;
    }
    at = _logPutInt(_logPutPrefix(at, net_env.frameIndex ? net_env.frameIndex->load() : 0), length);
    at = LOG_PUT_PIECE(at, pieces.kinds, payload[0]);
    // Decoded where the GUI thread will find it; the slot is counted in only when it holds a message.
    ParsedServerMessage *message = psmQueueSlot(network_recv_queue);
    u32 announcedVersion = 0;
    WireStatus status = wireDecodeMessage(payload, (u32)length, net_env.dataVersion->load(),
                                          net_env.chunkPool, message, &announcedVersion);
    if (status != WIRE_OK) {
        // Nothing half-parsed is ever queued: the decoder has already given back any text chunks.
        if (message->kind == MESSAGE_TYPE_INVALID) at = _logPut(at, "NOT IMPLEMENTED ");
        _incomingLineDone(LOG_PUT_PIECE(_logPut(at, "dropped: "), pieces.statuses, status));
        return;
    }
    switch (message->kind) {
    case MESSAGE_TYPE_CHARACTER_ID:
    case MESSAGE_TYPE_DROP_THING:
        at = _logPut(_logPutRef(_logPut(at, "character_id="), message->ref.generation, message->ref.id), " ");
        break;
    case MESSAGE_TYPE_NEW_ACCOUNT_CREATED:
    case MESSAGE_TYPE_ACCOUNT_ID:
        // Stored before anything else is parsed: every later record is read in this version.
        net_env.dataVersion->store(announcedVersion);
        at = _logPutRef(_logPut(at, "account_id="), message->ref.generation, message->ref.id);
        at = _logPutU32(_logPut(at, " data_version="), announcedVersion);
        break;
    case MESSAGE_TYPE_UPSERT_THING:
        at = _logPutRef(_logPut(at, "id="), message->thing.ref.generation, message->thing.ref.id);
        at = LOG_PUT_PIECE(_logPut(at, " type="), pieces.things, message->thing.type);
        break;
    case MESSAGE_TYPE_UPSERT_LINK:
        at = _logPutRef(_logPut(at, "id="), message->link.ref.generation, message->link.ref.id);
        at = _logPut(LOG_PUT_PIECE(_logPut(at, " type="), pieces.links, message->link.type), " ");
        break;
    case MESSAGE_TYPE_ACK:
        at = LOG_PUT_PIECE(_logPut(at, "CommandType = "), pieces.commands, message->ackCommand);
        break;
    default:
        break;
    }
    _incomingLineDone(at);
    psmQueueFilled(network_recv_queue);
}

void handleIncomingDone() {
    _incomingWrite();
    psmQueuePublish(network_recv_queue);
}

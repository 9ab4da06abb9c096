// The one definition of every command and message payload, used by the client and the server.
// The first byte of a payload is its kind; numbers are little-endian; references are written as
// id then generation, except in the two account messages (generation then id). Payloads travel
// framed behind a 2-byte big-endian length (net/frame.h) or as one datagram.
#pragma once

#include "net/frame.h"
#include "world/serialize.h"

enum CommandType : u32 {
    COMMAND_TYPE_INVALID = 0,
    COMMAND_TYPE_LOGIN = 1,
    COMMAND_TYPE_CREATE_THING = 2,
    COMMAND_TYPE_UPDATE_THING = 3,
    COMMAND_TYPE_DELETE_THING = 4,
    COMMAND_TYPE_CREATE_LINK = 5,
    COMMAND_TYPE_UPDATE_LINK = 6, // not sent by the client
    COMMAND_TYPE_DELETE_LINK = 7, // not sent by the client
    COMMAND_TYPE_CREATE_WORLD = 8,
    COMMAND_TYPE_GET_WORLD = 9,
    COMMAND_TYPE_JOIN_WORLD = 10,
    COMMAND_TYPE_ACCEPT_REQUEST = 11,
    COMMAND_TYPE_COUNT
};

enum MessageType : u32 {
    MESSAGE_TYPE_INVALID = 0,
    MESSAGE_TYPE_CHARACTER_ID = 1,
    MESSAGE_TYPE_BAD_PW = 2,
    MESSAGE_TYPE_NEW_ACCOUNT_CREATED = 3,
    MESSAGE_TYPE_ACCOUNT_ID = 4,
    MESSAGE_TYPE_UPSERT_THING = 5,
    MESSAGE_TYPE_UPSERT_LINK = 6,
    MESSAGE_TYPE_NOT_IN_WORLD = 7,
    MESSAGE_TYPE_ACK = 8,
    MESSAGE_TYPE_DROP_THING = 9,
    MESSAGE_TYPE_DROP_LINK = 10,
    MESSAGE_TYPE_COUNT
};

extern const char *const COMMAND_TYPE_STRINGS[COMMAND_TYPE_COUNT];
extern const char *const MESSAGE_STRINGS[MESSAGE_TYPE_COUNT];
// Names for log lines; a kind outside the table is "Unknown".
const char *commandTypeName(u32 kind);
const char *messageTypeName(u32 kind);

// Sizes of the fixed-size payloads.
constexpr u32 WIRE_KIND_ONLY_LEN = 1;                        // BadPw, Not in World
constexpr u32 WIRE_REF_PAYLOAD_LEN = 9;                      // kind, id, generation
constexpr u32 WIRE_ACCOUNT_MESSAGE_LEN = 13;                 // kind, generation, id, data version
constexpr u32 WIRE_ACK_MESSAGE_LEN = 2;                      // kind, acknowledged command
constexpr u32 WIRE_LINK_PAYLOAD_LEN = 1 + LINK_RECORD_BYTES; // kind, link record
constexpr u32 WIRE_LOGIN_HEADER_LEN = 8;                     // kind, port, address, name length
constexpr u32 WIRE_LOGIN_NAME_MAX = 255;
constexpr u32 WIRE_CREATE_WORLD_FIXED_LEN = 75; // everything but the three names' bytes

// Why a payload was refused.
enum WireStatus : u32 {
    WIRE_OK = 0,
    WIRE_EMPTY,        // no kind byte
    WIRE_UNKNOWN_KIND, // a kind with no layout
    WIRE_TOO_SHORT,    // ends before its kind's fields, or a record or text runs past it
    WIRE_TOO_LONG,     // bytes left over after its kind's fields
    WIRE_BAD_VALUE,    // an enumeration value outside its table
    WIRE_BAD_VERSION,  // a record in a data version we cannot read or write
    WIRE_NO_ROOM,      // encoding: the payload does not fit the buffer or a 16-bit length
    WIRE_STATUS_COUNT
};
extern const char *const WIRE_STATUS_STRINGS[WIRE_STATUS_COUNT];

// A server message as the receive thread hands it to the GUI thread. Fields a kind does not use
// stay zero.
struct ParsedServerMessage {
    u32 kind;       // MessageType
    ThingRef ref;   // CharacterId, Drop Thing, NewAccountCreated and AccountId
    u32 ackCommand; // Ack: the CommandType acknowledged
    Thing thing;    // Upsert Thing, its texts taken from the pool
    Link link;      // Upsert Link; Drop Link fills only link.ref
};

// Login, decoded. The texts point into the payload they were decoded from.
struct WireLogin {
    u16 udpPort;    // the client's UDP port (sent complemented)
    u32 lanAddress; // the client's LAN IPv4 address in host order (sent complemented)
    String name;
    String password; // never log it
};

// Create World. When decoded, the texts point into the payload.
struct WireCreateWorld {
    String worldName;
    u32 climate;    // of the campaign hex
    u32 habitation; // of the domain hex
    u32 terrain;    // of the adventure hex
    Xyz domainCoord;
    Xyz adventureCoord;
    Vec2 townPos;
    Vec2 dungeonPos;
    String townName;
    String dungeonName;
    WorldScales scales;
};

// A command as the server receives it. Fields a kind does not use stay zero.
struct WireCommand {
    u32 kind;        // CommandType
    ThingRef ref;    // Delete Thing: the thing; Get World, Join World: the world
    LinkRef linkRef; // Accept Request: the join request; Delete Link: the link
    Thing thing;     // Create Thing, Update Thing, its texts taken from the pool
    Link link;       // Create Link, Update Link
    WireLogin login;
    WireCreateWorld createWorld;
};

// Encoders write one whole payload into `out`, which has room for `capacity` bytes, and return
// its length, or 0 when it does not fit (capacity, or the 16-bit frame length). Records are
// written in data version `version` (0 to DATA_VERSION_MAX); an Account never carries its
// description.
u32 wireEncodeLogin(u8 *out, u32 capacity, u16 udpPort, u32 lanAddress, String name, String password);
u32 wireEncodeCreateThing(u8 *out, u32 capacity, u32 version, const Thing *thing);
u32 wireEncodeUpdateThing(u8 *out, u32 capacity, u32 version, const Thing *thing);
u32 wireEncodeDeleteThing(u8 *out, u32 capacity, ThingRef thing);
u32 wireEncodeCreateLink(u8 *out, u32 capacity, u32 version, const Link *link);
u32 wireEncodeUpdateLink(u8 *out, u32 capacity, u32 version, const Link *link);
u32 wireEncodeDeleteLink(u8 *out, u32 capacity, LinkRef link);
u32 wireEncodeCreateWorld(u8 *out, u32 capacity, const WireCreateWorld *world);
u32 wireEncodeGetWorld(u8 *out, u32 capacity, ThingRef world);
u32 wireEncodeJoinWorld(u8 *out, u32 capacity, ThingRef world);
u32 wireEncodeAcceptRequest(u8 *out, u32 capacity, LinkRef request);

u32 wireEncodeCharacterId(u8 *out, u32 capacity, ThingRef character);
u32 wireEncodeBadPw(u8 *out, u32 capacity);
// `kind` is MESSAGE_TYPE_NEW_ACCOUNT_CREATED or MESSAGE_TYPE_ACCOUNT_ID.
u32 wireEncodeAccount(u8 *out, u32 capacity, u32 kind, ThingRef account, u32 dataVersion);
u32 wireEncodeUpsertThing(u8 *out, u32 capacity, u32 version, const Thing *thing);
u32 wireEncodeUpsertLink(u8 *out, u32 capacity, u32 version, const Link *link);
u32 wireEncodeNotInWorld(u8 *out, u32 capacity);
u32 wireEncodeAck(u8 *out, u32 capacity, u32 command);
u32 wireEncodeDropThing(u8 *out, u32 capacity, ThingRef thing);
u32 wireEncodeDropLink(u8 *out, u32 capacity, LinkRef link);

// Decoders check everything before anything is kept: the exact length of fixed-size kinds,
// records and texts inside the payload with nothing left over, known kinds and enumeration
// values. On failure *out is zeroed but for `kind` and no text chunk stays taken from `pool`.
// Records are read in data version `version`; `pool` gives the chunks of texts in records.
// For the account messages `*dataVersion` receives the announced version (may be null).
WireStatus wireDecodeMessage(const u8 *payload, u32 length, u32 version, StringChunkPool *pool,
                             ParsedServerMessage *out, u32 *dataVersion);
WireStatus wireDecodeCommand(const u8 *payload, u32 length, u32 version, StringChunkPool *pool,
                             WireCommand *out);

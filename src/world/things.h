// Things and links: the replica's records, their references, enumerations and the two tables.
#pragma once

#include "base/chunks.h"
#include "world/geometry.h"

struct ThingRef {
    u32 id;
    u32 generation;
};

struct LinkRef {
    u32 id;
    u32 generation;
};

constexpr ThingRef NULL_THING_REF = {0, 0};
constexpr LinkRef NULL_LINK_REF = {0, 0};

enum ThingType : u32 {
    THING_TYPE_NULL = 0, // empty slot
    THING_TYPE_WORLD = 1,
    THING_TYPE_ITEM = 2,
    THING_TYPE_DOOR = 3,
    THING_TYPE_CHARACTER = 4,
    THING_TYPE_HEX = 5,
    THING_TYPE_ROOM = 6,
    THING_TYPE_POINT_OF_INTEREST = 7,
    THING_TYPE_ACCOUNT = 8,
    THING_TYPE_COIN_STACK = 9,
    THING_TYPE_SESSION = 10,
    THING_TYPE_SESSION_EVENT = 11,
    THING_TYPE_LEDGER_ENTRY = 12,
    THING_TYPE_COUNT
};

enum LinkType : u32 {
    LINK_TYPE_NULL = 0,
    LINK_TYPE_ACCOUNT_IN_WORLD = 1,            // from the member account to the world
    LINK_TYPE_ACCOUNT_WANTS_TO_JOIN_WORLD = 2, // from the asking account to the world
    LINK_TYPE_HOLDING = 3,
    LINK_TYPE_KNOWS_OF = 4,
    LINK_TYPE_PERSON_IN_SESSION = 5, // from a character to the session
    LINK_TYPE_EVENT_IN_SESSION = 6,  // from a session event to the session
    LINK_TYPE_COUNT
};

// Values of a Character's `state`.
enum CharacterState : u32 {
    CHARACTER_STATE_NULL = 0,
    CHARACTER_STATE_PENDING = 1,
    CHARACTER_STATE_REJECTED = 2,
    CHARACTER_STATE_IDLE = 3,
    CHARACTER_STATE_ACTIVE = 4,
    CHARACTER_STATE_BUSY = 5,
    CHARACTER_STATE_DEAD = 6,
    CHARACTER_STATE_COUNT
};

// Values of a Point of Interest's `state`.
enum SettlementType : u32 {
    SETTLEMENT_TYPE_OTHER = 0,
    SETTLEMENT_TYPE_SINGLE_DWELLING = 1,
    SETTLEMENT_TYPE_THORP = 2,
    SETTLEMENT_TYPE_HAMLET = 3,
    SETTLEMENT_TYPE_VILLAGE = 4,
    SETTLEMENT_TYPE_TOWN = 5,
    SETTLEMENT_TYPE_CITY = 6,
    SETTLEMENT_TYPE_CASTLE = 7,
    SETTLEMENT_TYPE_RUINED_VILLAGE = 8,
    SETTLEMENT_TYPE_RUINED_CITY = 9,
    SETTLEMENT_TYPE_RUINED_SHRINE = 10,
    SETTLEMENT_TYPE_RUINED_TOMB = 11,
    SETTLEMENT_TYPE_COUNT
};

// Values of a Session's `state`.
enum SessionState : u32 {
    SESSION_STATE_NULL = 0,
    SESSION_STATE_STARTED = 1,
    SESSION_STATE_REPLAYING = 2,
    SESSION_STATE_COMPLETE = 3,
    SESSION_STATE_COUNT
};

// Values of a Session Event's `state`.
enum SessionEventType : u32 {
    SESSION_EVENT_TYPE_NULL = 0,
    SESSION_EVENT_TYPE_FORMED = 1,
    SESSION_EVENT_TYPE_STAYED = 2,
    SESSION_EVENT_TYPE_TRAVELLED = 3,
    SESSION_EVENT_TYPE_DIED = 4,
    SESSION_EVENT_TYPE_COUNT
};

// Values of a Coin Stack's `state`; a Ledger Entry holds the coin type of coins spent, or the
// coin type plus LEDGER_EARNED_OFFSET of coins earned.
enum CoinType : u32 {
    COIN_TYPE_NULL = 0,
    COIN_TYPE_COPPER = 1,
    COIN_TYPE_SILVER = 2,
    COIN_TYPE_ELECTRUM = 3,
    COIN_TYPE_GOLD = 4,
    COIN_TYPE_PLATINUM = 5,
    COIN_TYPE_COUNT
};
constexpr u32 LEDGER_EARNED_OFFSET = 5;

enum BaseClass : u32 {
    BASE_CLASS_NULL = 0,
    BASE_CLASS_CLERIC = 1,
    BASE_CLASS_FIGHTER = 2,
    BASE_CLASS_MAGIC_USER = 3,
    BASE_CLASS_THIEF = 4,
    BASE_CLASS_MONK = 5,
    BASE_CLASS_COUNT
};

extern const char *const THING_TYPE_STRINGS[THING_TYPE_COUNT];
extern const char *const LINK_TYPE_STRINGS[LINK_TYPE_COUNT];
extern const char *const CHARACTER_STATE_STRINGS[CHARACTER_STATE_COUNT];
extern const char *const SETTLEMENT_TYPE_STRINGS[SETTLEMENT_TYPE_COUNT];
extern const char *const SESSION_STATE_STRINGS[SESSION_STATE_COUNT];
extern const char *const SESSION_EVENT_TYPE_STRINGS[SESSION_EVENT_TYPE_COUNT];
extern const char *const COIN_TYPE_STRINGS[COIN_TYPE_COUNT];
extern const char *const COIN_TYPE_ABRV_STRINGS[COIN_TYPE_COUNT];
extern const char *const BASE_CLASS_STRINGS[BASE_CLASS_COUNT];

// The name of an enumerated value, or "?" for a value outside the table (values come from the
// network and are not trusted to index a table).
const char *enumString(const char *const *table, u32 count, u32 value);
#define ENUM_STRING(table, value) enumString((table), (u32)ARRAY_COUNT(table), (value))

struct Thing {
    // A World keeps its scales here; every other type a small per-type value (0 to 255).
    union {
        WorldScales scales;
        u32 state;
    };
    u32 roadShape;  // Hex: line shape 0-15 of the road crossing it
    u32 riverShape; // Hex: line shape 0-15 of the river crossing it
    u32 quantity;   // Hex: its size in yards; Coin Stack: coins; Ledger Entry: coins spent or earned
    ThingType type; // THING_TYPE_NULL marks an empty slot
    u16 opaque;     // kept for the server and sent back unchanged
    ThingRef ref;
    ThingRef parent; // where the thing is or what it belongs to
    ThingRef world;
    ThingRef owner;
    ThingRef place; // Session Event: where the party is after the event
    u64 extraA;     // carried for the server
    u64 extraB;     // carried for the server
    u64 startedAt;  // microseconds since 1970-01-01 UTC
    u64 time;       // microseconds since 1970-01-01 UTC
    Xyz hexCoord;   // Hex: cube coordinate within its parent
    Vec2 worldPos;  // yards
    StringChunkList name;
    StringChunkList description; // an Account's password: see thingSerDelizeV
    StringChunkList notes;
};

struct Link {
    u8 opaque; // kept for the server and sent back unchanged
    LinkType type;
    LinkRef ref;
    ThingRef from;
    ThingRef to;
};

// All-zero records in read-only memory, returned by lookups that find nothing.
extern const Thing NULL_THING;
extern const Link NULL_LINK;

constexpr u32 THING_HOME_SLOTS = 0x20000;
constexpr u32 THING_OVERFLOW_SLOTS = 8192;
constexpr u32 THING_TABLE_SLOTS = THING_HOME_SLOTS + THING_OVERFLOW_SLOTS;
constexpr u32 LINK_HOME_SLOTS = 0x8000;
constexpr u32 LINK_OVERFLOW_SLOTS = 2048;
constexpr u32 LINK_TABLE_SLOTS = LINK_HOME_SLOTS + LINK_OVERFLOW_SLOTS;

constexpr u32 THING_TABLE_WORDS = THING_TABLE_SLOTS / 64;
// Each end of every stored link is a node on the ring of that end's home slot in the thing table:
// node 2 * slot for `from`, 2 * slot + 1 for `to`; the rings' heads follow the link nodes.
constexpr u32 LINK_END_NODES = 2 * LINK_TABLE_SLOTS + THING_HOME_SLOTS;

// A record lives in its home slot (the low bits of its id) or else in the first free overflow
// slot; each reference occupies at most one slot. Slot 0 is never used: a reference whose home
// index is 0 lives in the overflow area. The table owns the texts of its records: they go back
// to `pool` when a record is replaced or removed. Fields of a stored record may be edited in place,
// but slots are filled and emptied, and a record's type or link ends changed, only by the add and
// remove operations (they keep the count of occupied overflow slots and the indices). Used by one
// thread only.
struct ThingTable {
    Thing slots[THING_TABLE_SLOTS];
    StringChunkPool *pool; // may be null when no record carries text
    u32 overflowInUse;     // occupied overflow slots; lets lookups skip an empty overflow area
    // Bit `slot` of typeBits[t] is set while the slot holds a thing of type t (1 to
    // THING_TYPE_COUNT - 1): screens list a type without reading every slot.
    u64 typeBits[THING_TYPE_COUNT][THING_TABLE_WORDS];
    // A new value, never held by any table before, after every write by the add and remove
    // operations (and at init): what a caller worked out from the table holds while it is unchanged.
    // Fields edited in place do not change it.
    u64 changes;
};

struct LinkTable {
    Link slots[LINK_TABLE_SLOTS];
    u32 overflowInUse;
    // Circular lists through LINK_END_NODES: dropping a thing finds its links without reading every slot.
    u32 endNext[LINK_END_NODES];
    u32 endPrev[LINK_END_NODES];
};

// Prepares a zeroed or used table: every slot empty (texts of a used table are not released).
void thingTableInit(ThingTable *table, StringChunkPool *pool);
void linkTableInit(LinkTable *table);

bool thingRefsEq(ThingRef a, ThingRef b);
bool linkRefsEq(LinkRef a, LinkRef b);
u32 refToIdx(ThingRef ref);
u32 linkRefToIdx(LinkRef ref);

// Home slot index when the home slot holds exactly `ref` (id not 0), else 0.
u32 thingDeref(const ThingTable *table, ThingRef ref);
// The slot holding `ref`, or &NULL_THING (type 0) when none does. The null reference finds nothing.
Thing *thingGet(ThingTable *table, ThingRef ref);
const Thing *thingGet(const ThingTable *table, ThingRef ref);
// Slot `index` (0 to THING_TABLE_SLOTS - 1); any other index is a programming error.
Thing *thingByIndex(ThingTable *table, u32 index);
// Stores a copy of the record, replacing the record with the same reference (wherever it lives)
// or the previous generation of the same id. The table takes the record's texts: they are
// released if the record cannot be stored. Returns the stored reference, or the null reference
// (with a log line) when the id is 0 or no slot is free.
ThingRef thingAdd(ThingTable *table, const Thing *thing);
// Clears the slot holding `ref` and releases its texts; false if no slot held it.
bool thingRemove(ThingTable *table, ThingRef ref);
// The first slot after `after` that holds a thing of `type` (not THING_TYPE_NULL), in slot order,
// or 0 when there is none:
//   for (u32 i = thingTableNextOfType(t, type, 0); i; i = thingTableNextOfType(t, type, i))
u32 thingTableNextOfType(const ThingTable *table, ThingType type, u32 after);
// Gives a thing's texts that no table holds back to `pool` and empties them.
void thingReleaseTexts(StringChunkPool *pool, Thing *thing);

u32 linkDeref(const LinkTable *table, LinkRef ref);
Link *linkGet(LinkTable *table, LinkRef ref);
const Link *linkGet(const LinkTable *table, LinkRef ref);
Link *linkByIndex(LinkTable *table, u32 index);
LinkRef linkAdd(LinkTable *table, const Link *link);
bool linkRemove(LinkTable *table, LinkRef ref);
// Removes every link (of a type other than LINK_TYPE_NULL) whose `from` or `to` is `thing`;
// returns how many.
u32 linkRemoveTouching(LinkTable *table, ThingRef thing);
// Writes the slots of the links whose `to` is `thing` into `out` (room for LINK_TABLE_SLOTS) in
// slot order, found on the thing's ring rather than by reading every slot; returns how many.
u32 linkTableSlotsTo(const LinkTable *table, ThingRef thing, u32 *out);

// Sorts the pointers in [low, high] by `time` ascending (equal times in no particular order).
void sessionEventThingQuicksort(Thing **events, i32 low, i32 high);

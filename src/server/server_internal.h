// What the server's own files share: records that give texts back to the pool, the recipients of
// a message, and each file's functions. Not for the transport or the tests.
#pragma once

#include "server/server.h"

#include <chrono>
#include <vector>

// Seconds on the clock that waits and prunings are counted in: it never jumps with the wall's.
inline f64 serverSteadySeconds() {
    return std::chrono::duration<f64>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline bool refIsNull(ThingRef ref) {
    return ref.id == 0 && ref.generation == 0;
}

// A thing read from the store whose texts go back to the pool when it goes out of scope.
struct HeldThing {
    StringChunkPool *pool;
    Thing t;
    explicit HeldThing(Server *server) : pool(&server->pool), t() {}
    ~HeldThing() { thingReleaseTexts(pool, &t); }
    HeldThing(const HeldThing &) = delete;
    HeldThing &operator=(const HeldThing &) = delete;
};

struct HeldThings {
    StringChunkPool *pool;
    std::vector<Thing> v;
    explicit HeldThings(Server *server) : pool(&server->pool) {}
    ~HeldThings() { thingsReleaseTexts(pool, &v); }
    HeldThings(const HeldThings &) = delete;
    HeldThings &operator=(const HeldThings &) = delete;
};

// A decoded command whose record texts go back to the pool at the end.
struct HeldCommand {
    StringChunkPool *pool;
    WireCommand cmd;
    explicit HeldCommand(Server *server) : pool(&server->pool), cmd() {}
    ~HeldCommand() { thingReleaseTexts(pool, &cmd.thing); }
    HeldCommand(const HeldCommand &) = delete;
    HeldCommand &operator=(const HeldCommand &) = delete;
};

// Everyone who gets one message, each once.
struct Recipients {
    std::vector<ServerConnection *> list;
    void add(ServerConnection *conn) {
        for (ServerConnection *c : list)
            if (c == conn) return;
        list.push_back(conn);
    }
};

enum Role : u32 { ROLE_NONE, ROLE_MEMBER, ROLE_GAME_MASTER };

// The one reason given when the database fails a command.
constexpr const char *SERVER_STORAGE_ERROR = "database error";

// The fields of a thing that Update Thing may change, one bit each.
enum ThingField : u32 {
    THING_FIELD_STATE = 1u << 0,
    THING_FIELD_SCALES = 1u << 1, // a World's, in place of a state
    THING_FIELD_ROAD_SHAPE = 1u << 2,
    THING_FIELD_RIVER_SHAPE = 1u << 3,
    THING_FIELD_QUANTITY = 1u << 4,
    THING_FIELD_OPAQUE = 1u << 5,
    THING_FIELD_PARENT = 1u << 6,
    THING_FIELD_PLACE = 1u << 7,
    THING_FIELD_EXTRA_A = 1u << 8,
    THING_FIELD_EXTRA_B = 1u << 9,
    THING_FIELD_STARTED_AT = 1u << 10,
    THING_FIELD_TIME = 1u << 11,
    THING_FIELD_HEX_COORD = 1u << 12,
    THING_FIELD_WORLD_POS = 1u << 13,
    THING_FIELD_NAME = 1u << 14,
    THING_FIELD_DESCRIPTION = 1u << 15,
    THING_FIELD_NOTES = 1u << 16,
};
// Every field but a World's scales; `ref`, `type`, `world` and `owner` are the server's own.
constexpr u32 THING_FIELDS_ALL = ((1u << 17) - 1) & ~THING_FIELD_SCALES;

// Who may make a kind of thing with Create Thing (the game master may whenever anyone may).
enum ThingMaker : u32 {
    MAKER_NOBODY,
    MAKER_GAME_MASTER,
    MAKER_MEMBER,
    MAKER_CHARACTER_OWNER, // the owner of the character that is its parent
};

// The access rules of one kind of thing.
struct ThingAccess {
    ThingType type;
    ThingMaker maker;
    u32 parents;          // bit (1 << type) per fitting parent's type; THING_TYPE_NULL: no parent
    u32 gameMasterFields; // what Update Thing may change, by role
    u32 ownerFields;      // the owner of the character the thing is or belongs to
    u32 memberFields;     // any other member
    bool gameMasterDeletes;
    u32 withheldFields; // sent empty to everyone but the world's game master
};

// server.cpp: the log lines of a command's outcome.
void serverRefuse(ServerConnection *conn, u32 kind, const char *reason);
void serverAccepted(Server *server, ServerConnection *conn, u32 kind, u32 generation, u32 id);

// server_send.cpp: recipients and sends. Each encodes into server->encodeBuffer.
bool serverIsSubscribed(const ServerConnection *conn, ThingRef world);
// The connection hears of the world's changes from now on (once however often it asks), or no more.
void serverSubscribe(Server *server, ServerConnection *conn, ThingRef world);
void serverUnsubscribe(Server *server, ServerConnection *conn, ThingRef world);
void serverAddSubscribers(Server *server, Recipients *r, ThingRef world);
void serverAddLoggedIn(Server *server, Recipients *r);
void serverAddAccountConnections(Server *server, Recipients *r, ThingRef account);
void serverDeliver(Server *server, const Recipients &r, u32 length);
void serverDeliverOne(Server *server, ServerConnection *conn, u32 length);
void serverSendThing(Server *server, const Recipients &r, const Thing *thing, ThingRef gameMaster);
void serverSendThingTo(Server *server, ServerConnection *conn, const Thing *thing, ThingRef gameMaster);
void serverSendLink(Server *server, const Recipients &r, const Link *link);
void serverSendLinkTo(Server *server, ServerConnection *conn, const Link *link);
void serverSendAck(Server *server, ServerConnection *conn, u32 command);
void serverSendBadPw(Server *server, ServerConnection *conn);
void serverSendNotInWorld(Server *server, ServerConnection *conn);

// server_validate.cpp
const char *serverValidateState(ThingType type, u32 state, u32 hexLevel);

// server_access.cpp: the rules and the lookups they need.
// The row of a kind of thing; kinds without one get a row that allows nothing.
const ThingAccess *serverThingAccess(ThingType type);
void serverCopyThingFields(Thing *to, const Thing *from, u32 fields);
// Why the connection may not make this thing (given its role in the thing's world), or null.
const char *serverCreateRefusal(Server *server, ServerConnection *conn, Role role, const Thing *in);
// Loads a World thing. False with a reason when it does not exist or the store failed.
bool serverLoadWorld(Server *server, ThingRef ref, Thing *out, const char **reason);
bool serverRoleIn(Server *server, ThingRef account, const Thing *world, Role *role);
// Type of a thing of the world, or THING_TYPE_NULL when it is missing or in another world.
bool serverTypeInWorld(Server *server, ThingRef ref, ThingRef world, ThingType *type);
// Level of a hex under `parent` (0 for a campaign hex, whose parent is the world), or
// SERVER_HEX_LEVELS when the parent chain does not lead up to the world through hexes.
bool serverHexLevelUnder(Server *server, ThingRef world, ThingRef parent, u32 *level);
bool serverParentFits(Server *server, ThingType type, ThingRef world, ThingRef parent, bool *fits);
// Whether the connection may see the stored record, and so may be sent it back.
bool serverCanSee(Server *server, ServerConnection *conn, const Thing *stored, const Thing *world);
// The outcome of checking an update: null and the new record, or a reason.
const char *serverDecideUpdate(Server *server, ServerConnection *conn, const Thing *stored,
                               const Thing *world, const Thing *in, Thing *next);

// server_things.cpp
// The host's quotas: null when within them, else the reason (valid until the next call).
// Things the owner has of a kind (null: any) in a world (null: any), against `limit`.
const char *serverOwnedQuotaRefusal(Server *server, ThingRef owner, ThingRef world, ThingType type,
                                    u32 limit);
// A world that holds as many things as the host allows one world.
const char *serverWorldQuotaRefusal(Server *server, ThingRef world);
// A description or notes longer than the host allows, unless the stored record had it so already.
const char *serverTextQuotaRefusal(const Server *server, const Thing *next, const Thing *stored);
bool serverNewThingRef(Server *server, ThingRef *ref);
bool serverNewLinkRef(Server *server, LinkRef *ref);
// Gives the link its reference and stores it in a transaction of its own.
bool serverStoreNewLink(Server *server, Link *link);
const Thing *serverWorldOf(Server *server, const Thing *stored, Thing *world);
// The world read under its lock (read again when the lock came after the first read).
bool serverLoadWorldLocked(Server *server, ThingRef ref, HeldThing *world, const char **reason);
// Takes the lock of the world `*worldRecord` (of `stored`, both read since `mark`). A lock taken
// after those reads may have waited for another server's commit: both are read again under it.
// STORE_NOT_FOUND: the thing is gone now; a world gone leaves `*worldRecord` null.
StoreResult serverLockWorldOf(Server *server, u64 mark, HeldThing *stored, HeldThing *world,
                              const Thing **worldRecord);
// Sends the stored record back to a connection that may see it, after a refused change.
void serverSendBack(Server *server, ServerConnection *conn, const Thing *stored, const Thing *world);
void serverHandleCreateThing(Server *server, ServerConnection *conn, Thing *in);
void serverHandleUpdateThing(Server *server, ServerConnection *conn, const Thing *in);
void serverHandleDeleteThing(Server *server, ServerConnection *conn, ThingRef ref);
void serverHandleCreateLink(Server *server, ServerConnection *conn, const Link *in);

// server_sessions.cpp
// A new Session's start: `startedAt` when the game master gave one, else where the world's
// calendar stands (the latest time of its ended sessions and their events), else now.
bool serverSessionStart(Server *server, ThingRef world, u64 *startedAt);
// The characters an update of a Session changes when it ends it: its party moved to the place and
// position of its last event, and the owners of its "died" events dead. Texts from the pool.
bool serverSessionEndChanges(Server *server, const Thing *stored, const Thing *next,
                             std::vector<Thing> *changed);

// server_worlds.cpp
void serverHandleCreateWorld(Server *server, ServerConnection *conn, const WireCreateWorld *w);
void serverHandleGetWorld(Server *server, ServerConnection *conn, ThingRef ref);
void serverHandleJoinWorld(Server *server, ServerConnection *conn, ThingRef ref);
void serverHandleAcceptRequest(Server *server, ServerConnection *conn, LinkRef ref);
// The next page of records a stream's list stands for, when its turn comes, followed by the
// list itself while more remain.
void serverListWorlds(Server *server, const ServerStreamItem *list, std::vector<ServerStreamItem> *out);
void serverListWorldContents(Server *server, ServerConnection *conn, const ServerStreamItem *list,
                             std::vector<ServerStreamItem> *out);

// server_login.cpp
ServerStep serverHandleLogin(Server *server, ServerConnection *conn, const u8 *payload, u32 length,
                             LoginJob *job);

// What the server's own files share: records that give texts back to the pool, the recipients of
// a message, and each file's functions. Not for the transport or the tests.
#pragma once

#include "server/server.h"

#include <vector>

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

// server.cpp: the log lines of a command's outcome.
void serverRefuse(ServerConnection *conn, u32 kind, const char *reason);
void serverAccepted(Server *server, ServerConnection *conn, u32 kind, u32 generation, u32 id);

// server_send.cpp: recipients and sends. Each encodes into server->encodeBuffer.
bool serverIsSubscribed(const ServerConnection *conn, ThingRef world);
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

// server_access.cpp: lookups and rules.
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
bool serverNewThingRef(Server *server, ThingRef *ref);
bool serverNewLinkRef(Server *server, LinkRef *ref);
void serverHandleCreateThing(Server *server, ServerConnection *conn, Thing *in);
void serverHandleUpdateThing(Server *server, ServerConnection *conn, const Thing *in);
void serverHandleDeleteThing(Server *server, ServerConnection *conn, ThingRef ref);
void serverHandleCreateLink(Server *server, ServerConnection *conn, const Link *in);

// server_worlds.cpp
void serverHandleCreateWorld(Server *server, ServerConnection *conn, const WireCreateWorld *w);
void serverHandleGetWorld(Server *server, ServerConnection *conn, ThingRef ref);
void serverHandleJoinWorld(Server *server, ServerConnection *conn, ThingRef ref);
void serverHandleAcceptRequest(Server *server, ServerConnection *conn, LinkRef ref);

// server_login.cpp
ServerStep serverHandleLogin(Server *server, ServerConnection *conn, const u8 *payload, u32 length,
                             LoginJob *job);

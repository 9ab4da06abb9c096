// Who may do what inside a world: roles, fitting parents, what an edit may change.
#include "server/server_internal.h"

// ---------------------------------------------------------------------------------------------
// Lookups shared by the commands

// Loads a World thing. False with a reason when it does not exist or the store failed.
bool serverLoadWorld(Server *server, ThingRef ref, Thing *out, const char **reason) {
    StoreResult r = storeThingGet(&server->store, ref, &server->pool, out);
    if (r == STORE_ERROR) {
        *reason = "database error";
        return false;
    }
    if (r == STORE_NOT_FOUND || out->type != THING_TYPE_WORLD) {
        *reason = "no such world";
        return false;
    }
    return true;
}

bool serverRoleIn(Server *server, ThingRef account, const Thing *world, Role *role) {
    if (thingRefsEq(world->owner, account)) {
        *role = ROLE_GAME_MASTER;
        return true;
    }
    Link link;
    StoreResult r = storeLinkFind(&server->store, LINK_TYPE_ACCOUNT_IN_WORLD, account, world->ref, &link);
    if (r == STORE_ERROR) return false;
    *role = r == STORE_OK ? ROLE_MEMBER : ROLE_NONE;
    return true;
}

// Type of a thing of the world, or THING_TYPE_NULL when it is missing or in another world.
bool serverTypeInWorld(Server *server, ThingRef ref, ThingRef world, ThingType *type) {
    HeldThing t(server);
    StoreResult r = storeThingGet(&server->store, ref, &server->pool, &t.t);
    if (r == STORE_ERROR) return false;
    *type = (r == STORE_OK && thingRefsEq(t.t.world, world)) ? t.t.type : THING_TYPE_NULL;
    return true;
}

// Level of a hex under `parent` (0 for a campaign hex, whose parent is the world), or
// SERVER_HEX_LEVELS when the parent chain does not lead up to the world through hexes.
bool serverHexLevelUnder(Server *server, ThingRef world, ThingRef parent, u32 *level) {
    ThingRef cur = parent;
    for (u32 depth = 0; depth < SERVER_HEX_LEVELS; depth++) {
        if (thingRefsEq(cur, world)) {
            *level = depth;
            return true;
        }
        HeldThing t(server);
        StoreResult r = storeThingGet(&server->store, cur, &server->pool, &t.t);
        if (r == STORE_ERROR) return false;
        if (r == STORE_NOT_FOUND || t.t.type != THING_TYPE_HEX || !thingRefsEq(t.t.world, world)) break;
        cur = t.t.parent;
    }
    *level = SERVER_HEX_LEVELS;
    return true;
}

// Whether `parent` is a fitting place for a thing of `type` in the world. A Hex's level is
// checked apart.
bool serverParentFits(Server *server, ThingType type, ThingRef world, ThingRef parent, bool *fits) {
    ThingType pt = THING_TYPE_NULL;
    if (type == THING_TYPE_HEX && thingRefsEq(parent, world)) {
        *fits = true;
        return true;
    }
    if (type == THING_TYPE_SESSION && refIsNull(parent)) {
        *fits = true;
        return true;
    }
    if (!serverTypeInWorld(server, parent, world, &pt)) return false;
    switch (type) {
    case THING_TYPE_HEX:
        *fits = pt == THING_TYPE_HEX;
        break;
    case THING_TYPE_POINT_OF_INTEREST:
        *fits = pt == THING_TYPE_HEX;
        break;
    case THING_TYPE_CHARACTER:
    case THING_TYPE_SESSION:
        *fits = pt == THING_TYPE_HEX || pt == THING_TYPE_POINT_OF_INTEREST;
        break;
    case THING_TYPE_SESSION_EVENT:
        *fits = pt == THING_TYPE_SESSION;
        break;
    case THING_TYPE_COIN_STACK:
    case THING_TYPE_LEDGER_ENTRY:
        *fits = pt == THING_TYPE_CHARACTER;
        break;
    default:
        *fits = false;
        break;
    }
    return true;
}
// Whether the connection may see the stored record, and so may be sent it back.
bool serverCanSee(Server *server, ServerConnection *conn, const Thing *stored, const Thing *world) {
    if (stored->type == THING_TYPE_WORLD) return true;
    if (stored->type == THING_TYPE_ACCOUNT) return thingRefsEq(stored->ref, conn->account);
    if (!world) return false;
    Role role;
    return serverRoleIn(server, conn->account, world, &role) && role != ROLE_NONE;
}

// The outcome of checking an update: null and the new record, or a reason.
const char *serverDecideUpdate(Server *server, ServerConnection *conn, const Thing *stored,
                               const Thing *world, const Thing *in, Thing *next) {
    if (stored->type == THING_TYPE_ACCOUNT) return "accounts are not changed this way";
    Role role;
    if (!serverRoleIn(server, conn->account, world, &role)) return "database error";
    if (role == ROLE_NONE) return "not a member of the world";
    bool gm = role == ROLE_GAME_MASTER;
    *next = *stored;

    u32 storedLevel = SERVER_HEX_LEVELS;
    if (stored->type == THING_TYPE_HEX &&
        !serverHexLevelUnder(server, world->ref, stored->parent, &storedLevel))
        return "database error";

    // The short form (type 0) changes the state alone: granting or banishing a character.
    if (in->type == THING_TYPE_NULL) {
        if (!gm) return "only the game master changes a state";
        if (stored->type == THING_TYPE_WORLD) return "a world has no state";
        if (const char *why = serverValidateState(stored->type, in->state, storedLevel)) return why;
        next->state = in->state;
        return nullptr;
    }
    if (in->type != stored->type) return "the kind of a thing cannot change";

    if (gm) {
        // Everything but the identity, the kind, the world and the maker.
        *next = *in;
        next->ref = stored->ref;
        next->type = stored->type;
        next->world = stored->world;
        next->owner = stored->owner;
        if (stored->type == THING_TYPE_WORLD) {
            next->parent = stored->parent;
            return serverValidateThingFields(next, SERVER_HEX_LEVELS);
        }
        // Its "Event in Session" link ties an event to its session for good.
        if (stored->type == THING_TYPE_SESSION_EVENT) next->parent = stored->parent;
        bool fits = false;
        if (!serverParentFits(server, next->type, world->ref, next->parent, &fits)) return "database error";
        if (!fits) return "parent missing, in another world or of the wrong kind";
        if (next->type == THING_TYPE_HEX) {
            u32 level = SERVER_HEX_LEVELS;
            if (!serverHexLevelUnder(server, world->ref, next->parent, &level)) return "database error";
            if (level != storedLevel) return "a hex keeps its level";
        }
        return serverValidateThingFields(next, storedLevel);
    }
    if (stored->type == THING_TYPE_CHARACTER && thingRefsEq(stored->owner, conn->account)) {
        next->name = in->name;
        next->description = in->description;
        return serverValidateThingFields(next, storedLevel);
    }
    if (stored->type == THING_TYPE_COIN_STACK) {
        HeldThing character(server);
        StoreResult r = storeThingGet(&server->store, stored->parent, &server->pool, &character.t);
        if (r == STORE_ERROR) return "database error";
        if (r == STORE_OK && character.t.type == THING_TYPE_CHARACTER &&
            thingRefsEq(character.t.owner, conn->account)) {
            next->quantity = in->quantity;
            return nullptr;
        }
    }
    return "not allowed to change this thing";
}

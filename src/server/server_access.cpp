// Who may do what inside a world: one row per kind of thing, roles, fitting parents, what an
// edit may change.
#include "server/server_internal.h"

#include <initializer_list>

// ---------------------------------------------------------------------------------------------
// The rules

constexpr u32 parentsOf(std::initializer_list<ThingType> types) {
    u32 mask = 0;
    for (ThingType t : types)
        mask |= 1u << t;
    return mask;
}

// What the game master may change of a thing inside a world: everything but its identity, kind,
// world and maker.
constexpr u32 GM_FIELDS = THING_FIELDS_ALL;
// An event's "Event in Session" link ties it to its session for good.
constexpr u32 GM_FIELDS_KEEP_PARENT = THING_FIELDS_ALL & ~THING_FIELD_PARENT;
constexpr u32 GM_FIELDS_WORLD =
    (THING_FIELDS_ALL & ~(THING_FIELD_PARENT | THING_FIELD_STATE)) | THING_FIELD_SCALES;

// A parent of type THING_TYPE_NULL is no parent at all; a campaign hex's parent is the World.
static const ThingAccess THING_ACCESS[] = {
    // type, maker, parents, game master's fields, owner's fields, other members' fields,
    // game master deletes, withheld from all but the game master
    {THING_TYPE_CHARACTER, MAKER_MEMBER, parentsOf({THING_TYPE_HEX, THING_TYPE_POINT_OF_INTEREST}), GM_FIELDS,
     THING_FIELD_NAME | THING_FIELD_DESCRIPTION, 0, true, THING_FIELD_NOTES},
    {THING_TYPE_COIN_STACK, MAKER_CHARACTER_OWNER, parentsOf({THING_TYPE_CHARACTER}), GM_FIELDS,
     THING_FIELD_QUANTITY, 0, true, THING_FIELD_NOTES},
    {THING_TYPE_LEDGER_ENTRY, MAKER_CHARACTER_OWNER, parentsOf({THING_TYPE_CHARACTER}), GM_FIELDS, 0, 0, true,
     THING_FIELD_NOTES},
    {THING_TYPE_SESSION, MAKER_GAME_MASTER,
     parentsOf({THING_TYPE_NULL, THING_TYPE_HEX, THING_TYPE_POINT_OF_INTEREST}), GM_FIELDS, 0, 0, true,
     THING_FIELD_NOTES},
    {THING_TYPE_SESSION_EVENT, MAKER_GAME_MASTER, parentsOf({THING_TYPE_SESSION}), GM_FIELDS_KEEP_PARENT, 0,
     0, true, THING_FIELD_NOTES},
    {THING_TYPE_POINT_OF_INTEREST, MAKER_GAME_MASTER, parentsOf({THING_TYPE_HEX}), GM_FIELDS, 0, 0, true,
     THING_FIELD_NOTES},
    {THING_TYPE_HEX, MAKER_GAME_MASTER, parentsOf({THING_TYPE_WORLD, THING_TYPE_HEX}), GM_FIELDS, 0, 0, true,
     THING_FIELD_NOTES},
    // Made by Create World and by logging in; never deleted.
    {THING_TYPE_WORLD, MAKER_NOBODY, parentsOf({THING_TYPE_NULL}), GM_FIELDS_WORLD, 0, 0, false,
     THING_FIELD_NOTES},
    {THING_TYPE_ACCOUNT, MAKER_NOBODY, 0, 0, 0, 0, false, THING_FIELD_NOTES},
};

// Kinds no command makes, changes or deletes.
static const ThingAccess NO_ACCESS = {THING_TYPE_NULL, MAKER_NOBODY, 0, 0, 0, 0, false, THING_FIELD_NOTES};

const ThingAccess *serverThingAccess(ThingType type) {
    for (const ThingAccess &row : THING_ACCESS)
        if (row.type == type) return &row;
    return &NO_ACCESS;
}

void serverCopyThingFields(Thing *to, const Thing *from, u32 fields) {
    if (fields & THING_FIELD_SCALES) to->scales = from->scales;
    if (fields & THING_FIELD_STATE) to->state = from->state;
    if (fields & THING_FIELD_ROAD_SHAPE) to->roadShape = from->roadShape;
    if (fields & THING_FIELD_RIVER_SHAPE) to->riverShape = from->riverShape;
    if (fields & THING_FIELD_QUANTITY) to->quantity = from->quantity;
    if (fields & THING_FIELD_OPAQUE) to->opaque = from->opaque;
    if (fields & THING_FIELD_PARENT) to->parent = from->parent;
    if (fields & THING_FIELD_PLACE) to->place = from->place;
    if (fields & THING_FIELD_EXTRA_A) to->extraA = from->extraA;
    if (fields & THING_FIELD_EXTRA_B) to->extraB = from->extraB;
    if (fields & THING_FIELD_STARTED_AT) to->startedAt = from->startedAt;
    if (fields & THING_FIELD_TIME) to->time = from->time;
    if (fields & THING_FIELD_HEX_COORD) to->hexCoord = from->hexCoord;
    if (fields & THING_FIELD_WORLD_POS) to->worldPos = from->worldPos;
    if (fields & THING_FIELD_NAME) to->name = from->name;
    if (fields & THING_FIELD_DESCRIPTION) to->description = from->description;
    if (fields & THING_FIELD_NOTES) to->notes = from->notes;
}

// ---------------------------------------------------------------------------------------------
// Lookups shared by the commands

// Loads a World thing. False with a reason when it does not exist or the store failed.
bool serverLoadWorld(Server *server, ThingRef ref, Thing *out, const char **reason) {
    StoreResult r = storeThingGet(&server->store, ref, &server->pool, out);
    if (r == STORE_ERROR) {
        *reason = SERVER_STORAGE_ERROR;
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
    if (!refIsNull(parent)) {
        if (!serverTypeInWorld(server, parent, world, &pt)) return false;
        // Missing or in another world: no kind of thing fits under it.
        if (pt == THING_TYPE_NULL) {
            *fits = false;
            return true;
        }
    }
    *fits = (serverThingAccess(type)->parents & (1u << pt)) != 0;
    return true;
}

// The account that owns the character a thing is or belongs to (its parent), if there is one.
static bool _characterOwner(Server *server, const Thing *thing, ThingRef *owner) {
    *owner = NULL_THING_REF;
    if (thing->type == THING_TYPE_CHARACTER) {
        *owner = thing->owner;
        return true;
    }
    HeldThing character(server);
    StoreResult r = storeThingGet(&server->store, thing->parent, &server->pool, &character.t);
    if (r == STORE_ERROR) return false;
    if (r == STORE_OK && character.t.type == THING_TYPE_CHARACTER) *owner = character.t.owner;
    return true;
}

const char *serverCreateRefusal(Server *server, ServerConnection *conn, Role role, const Thing *in) {
    const ThingAccess *row = serverThingAccess(in->type);
    if (role == ROLE_NONE) return "not a member of the world";
    if (row->maker == MAKER_NOBODY) return "this kind of thing cannot be made";
    if (role == ROLE_GAME_MASTER || row->maker == MAKER_MEMBER) return nullptr;
    if (row->maker == MAKER_GAME_MASTER) return "only the game master makes this kind of thing";
    ThingRef owner;
    if (!_characterOwner(server, in, &owner)) return SERVER_STORAGE_ERROR;
    return thingRefsEq(owner, conn->account) ? nullptr : "not the owner of the character";
}

// Whether the connection may see the stored record, and so may be sent it back.
bool serverCanSee(Server *server, ServerConnection *conn, const Thing *stored, const Thing *world) {
    if (stored->type == THING_TYPE_WORLD) return true;
    if (stored->type == THING_TYPE_ACCOUNT) return thingRefsEq(stored->ref, conn->account);
    if (!world) return false;
    Role role;
    return serverRoleIn(server, conn->account, world, &role) && role != ROLE_NONE;
}

// The fields the connection may change of a stored thing with Update Thing.
static bool _updateFields(Server *server, ServerConnection *conn, Role role, const Thing *stored,
                          u32 *fields) {
    const ThingAccess *row = serverThingAccess(stored->type);
    *fields = row->memberFields;
    if (role == ROLE_GAME_MASTER) {
        *fields = row->gameMasterFields;
    } else if (row->ownerFields) {
        ThingRef owner;
        if (!_characterOwner(server, stored, &owner)) return false;
        if (thingRefsEq(owner, conn->account)) *fields = row->ownerFields;
    }
    return true;
}

// The outcome of checking an update: null and the new record, or a reason.
const char *serverDecideUpdate(Server *server, ServerConnection *conn, const Thing *stored,
                               const Thing *world, const Thing *in, Thing *next) {
    if (stored->type == THING_TYPE_ACCOUNT) return "accounts are not changed this way";
    Role role;
    if (!serverRoleIn(server, conn->account, world, &role)) return SERVER_STORAGE_ERROR;
    if (role == ROLE_NONE) return "not a member of the world";
    u32 fields = 0;
    if (!_updateFields(server, conn, role, stored, &fields)) return SERVER_STORAGE_ERROR;
    *next = *stored;

    u32 storedLevel = SERVER_HEX_LEVELS;
    if (stored->type == THING_TYPE_HEX &&
        !serverHexLevelUnder(server, world->ref, stored->parent, &storedLevel))
        return SERVER_STORAGE_ERROR;

    // The short form (type 0) changes the state alone: granting or banishing a character.
    if (in->type == THING_TYPE_NULL) {
        if (!(fields & THING_FIELD_STATE)) return "not allowed to change the state";
        if (const char *why = serverValidateState(stored->type, in->state, storedLevel)) return why;
        next->state = in->state;
        return nullptr;
    }
    if (in->type != stored->type) return "the kind of a thing cannot change";
    if (!fields) return "not allowed to change this thing";
    serverCopyThingFields(next, in, fields);
    // The game master's edit must leave the thing in a fitting place, and a hex at its level. A
    // thing that stays where it is stays fitting: deleting a parent with things under it is refused.
    if (role == ROLE_GAME_MASTER && !thingRefsEq(next->parent, stored->parent)) {
        bool fits = false;
        if (!serverParentFits(server, next->type, world->ref, next->parent, &fits))
            return SERVER_STORAGE_ERROR;
        if (!fits) return "parent missing, in another world or of the wrong kind";
        if (next->type == THING_TYPE_HEX) {
            u32 level = SERVER_HEX_LEVELS;
            if (!serverHexLevelUnder(server, world->ref, next->parent, &level)) return SERVER_STORAGE_ERROR;
            if (level != storedLevel) return "a hex keeps its level";
        }
    }
    return serverValidateThingFields(next, storedLevel);
}

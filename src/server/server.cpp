#include "server/server.h"

#include "server/log.h"
#include "server/passwords.h"
#include "world/terrain.h"

#include <cmath>
#include <cstring>

LoginJob::~LoginJob() {
    if (!password.empty()) sodium_memzero(password.data(), password.size());
}

// ---------------------------------------------------------------------------------------------
// Small helpers

static bool refIsNull(ThingRef ref) {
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

static bool isSubscribed(const ServerConnection *conn, ThingRef world) {
    for (ThingRef w : conn->subscriptions)
        if (thingRefsEq(w, world)) return true;
    return false;
}

static void addSubscribers(Server *server, Recipients *r, ThingRef world) {
    for (ServerConnection *c : server->connections)
        if (c->loggedIn && isSubscribed(c, world)) r->add(c);
}

static void addLoggedIn(Server *server, Recipients *r) {
    for (ServerConnection *c : server->connections)
        if (c->loggedIn) r->add(c);
}

static void addAccountConnections(Server *server, Recipients *r, ThingRef account) {
    for (ServerConnection *c : server->connections)
        if (c->loggedIn && thingRefsEq(c->account, account)) r->add(c);
}

static void deliver(Server *server, const Recipients &r, u32 length) {
    if (length == 0) return;
    for (ServerConnection *c : r.list)
        server->send(server->sendContext, c, server->encodeBuffer, length);
}

static void deliverOne(Server *server, ServerConnection *conn, u32 length) {
    if (length == 0) return;
    server->send(server->sendContext, conn, server->encodeBuffer, length);
}

static u32 encodeThing(Server *server, const Thing *thing) {
    u32 n =
        wireEncodeUpsertThing(server->encodeBuffer, sizeof(server->encodeBuffer), SERVER_DATA_VERSION, thing);
    if (n == 0)
        serverLog("thing (%u,%u) does not fit one message; not sent", thing->ref.generation, thing->ref.id);
    return n;
}

// A thing's `notes` are its world's game master's own (a place sheet shows them to nobody else):
// every other connection gets the record without them.
static bool seesNotes(const ServerConnection *conn, ThingRef gameMaster) {
    return thingRefsEq(conn->account, gameMaster);
}

static Thing withoutNotes(const Thing *thing) {
    Thing plain = *thing;
    plain.notes = StringChunkList{};
    return plain;
}

static void sendThing(Server *server, const Recipients &r, const Thing *thing, ThingRef gameMaster) {
    if (thing->notes.length == 0) return deliver(server, r, encodeThing(server, thing));
    Recipients gm, others;
    for (ServerConnection *c : r.list)
        (seesNotes(c, gameMaster) ? gm : others).list.push_back(c);
    deliver(server, gm, encodeThing(server, thing));
    Thing plain = withoutNotes(thing);
    deliver(server, others, encodeThing(server, &plain));
}

static void sendThingTo(Server *server, ServerConnection *conn, const Thing *thing, ThingRef gameMaster) {
    if (thing->notes.length == 0 || seesNotes(conn, gameMaster))
        return deliverOne(server, conn, encodeThing(server, thing));
    Thing plain = withoutNotes(thing);
    deliverOne(server, conn, encodeThing(server, &plain));
}

static void sendLink(Server *server, const Recipients &r, const Link *link) {
    deliver(
        server, r,
        wireEncodeUpsertLink(server->encodeBuffer, sizeof(server->encodeBuffer), SERVER_DATA_VERSION, link));
}

static void sendLinkTo(Server *server, ServerConnection *conn, const Link *link) {
    deliverOne(
        server, conn,
        wireEncodeUpsertLink(server->encodeBuffer, sizeof(server->encodeBuffer), SERVER_DATA_VERSION, link));
}

static void sendAck(Server *server, ServerConnection *conn, u32 command) {
    deliverOne(server, conn, wireEncodeAck(server->encodeBuffer, sizeof(server->encodeBuffer), command));
}

static void sendBadPw(Server *server, ServerConnection *conn) {
    deliverOne(server, conn, wireEncodeBadPw(server->encodeBuffer, sizeof(server->encodeBuffer)));
}

static void sendNotInWorld(Server *server, ServerConnection *conn) {
    deliverOne(server, conn, wireEncodeNotInWorld(server->encodeBuffer, sizeof(server->encodeBuffer)));
}

static void refuse(ServerConnection *conn, u32 kind, const char *reason) {
    serverLog("connection %llu: %s refused: %s", (unsigned long long)conn->id, commandTypeName(kind), reason);
}

static void accepted(Server *server, ServerConnection *conn, u32 kind, u32 generation, u32 id) {
    server->commandsApplied++;
    serverLog("connection %llu: %s applied (%u,%u)", (unsigned long long)conn->id, commandTypeName(kind),
              generation, id);
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
static bool utf8Valid(const u8 *s, u32 n) {
    u32 i = 0;
    while (i < n) {
        u8 c = s[i];
        if (c < 0x80) {
            i++;
            continue;
        }
        u32 extra, cp;
        if (c >= 0xC2 && c <= 0xDF)
            extra = 1, cp = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF)
            extra = 2, cp = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4)
            extra = 3, cp = c & 0x07;
        else
            return false;
        if (n - i <= extra) return false;
        for (u32 k = 1; k <= extra; k++) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
        if (cp >= 0xD800 && cp <= 0xDFFF) return false;
        i += extra + 1;
    }
    return true;
}

static bool cubeValid(Xyz c) {
    return (i64)c.x + (i64)c.y + (i64)c.z == 0;
}
static bool vecFinite(Vec2 v) {
    return std::isfinite(v.x) && std::isfinite(v.y);
}

static const char *validateScales(WorldScales s) {
    if (!std::isfinite(s.detailHexSize) || !(s.detailHexSize > 0.0f))
        return "world scale is not positive and finite";
    if (s.detailPerAdventure == 0 || s.adventurePerDomain == 0 || s.domainPerCampaign == 0)
        return "world scale has a zero factor";
    // Every level's hex size must be a whole number of yards that a u32 holds and that is not 0.
    f64 largest = (f64)s.detailHexSize * s.detailPerAdventure * s.adventurePerDomain * s.domainPerCampaign;
    if (largest >= 4294967295.0) return "world scale too large";
    if (scaleFromWorldScalesAtLevel(s, MAP_LEVEL_ADVENTURE) == 0) return "detail hex smaller than a yard";
    return nullptr;
}

// Number of values of a hex's `state` at each level; SERVER_HEX_LEVELS means the level is not
// known yet (any value of any level).
static u32 hexStateCount(u32 level) {
    switch (level) {
    case 0:
        return CLIMATE_COUNT;
    case 1:
        return HABITATION_COUNT;
    case 2:
        return TERRAIN_COUNT;
    case 3:
        return DETAIL_FEATURE_COUNT;
    default:
        return TERRAIN_COUNT;
    }
}

static const char *validateState(ThingType type, u32 state, u32 hexLevel) {
    bool ok = true;
    switch (type) {
    case THING_TYPE_HEX:
        ok = state < hexStateCount(hexLevel);
        break;
    case THING_TYPE_CHARACTER:
        ok = state < CHARACTER_STATE_COUNT;
        break;
    case THING_TYPE_POINT_OF_INTEREST:
        ok = state < SETTLEMENT_TYPE_COUNT;
        break;
    case THING_TYPE_SESSION:
        ok = state < SESSION_STATE_COUNT;
        break;
    case THING_TYPE_SESSION_EVENT:
        ok = state < SESSION_EVENT_TYPE_COUNT;
        break;
    case THING_TYPE_COIN_STACK:
        ok = state >= 1 && state < COIN_TYPE_COUNT;
        break;
    case THING_TYPE_LEDGER_ENTRY:
        ok = state >= 1 && state < COIN_TYPE_COUNT + LEDGER_EARNED_OFFSET;
        break;
    case THING_TYPE_WORLD:
        break; // scales, checked apart
    default:
        ok = state == 0;
        break;
    }
    return ok ? nullptr : "state value unknown for its type";
}

const char *serverValidateThingFields(const Thing *t, u32 hexLevel) {
    if (t->name.length > SERVER_NAME_MAX) return "name too long";
    if (t->description.length > SERVER_TEXT_MAX) return "description too long";
    if (t->notes.length > SERVER_TEXT_MAX) return "notes too long";
    if (t->roadShape >= LINE_SHAPE_COUNT || t->riverShape >= LINE_SHAPE_COUNT) return "line shape unknown";
    if (!vecFinite(t->worldPos)) return "position not finite";
    if (t->type == THING_TYPE_HEX && !cubeValid(t->hexCoord)) return "hex coordinate off the cube plane";
    if (t->type == THING_TYPE_WORLD) return validateScales(t->scales);
    if (t->type == THING_TYPE_NULL) return t->state < 256 ? nullptr : "state out of range";
    return validateState(t->type, t->state, hexLevel);
}

const char *serverValidateCommand(const WireCommand *cmd) {
    switch (cmd->kind) {
    case COMMAND_TYPE_LOGIN:
        if (cmd->login.name.length == 0 || cmd->login.name.length > SERVER_NAME_MAX) return "name length";
        if (!utf8Valid(cmd->login.name.data, cmd->login.name.length)) return "name is not UTF-8";
        if (cmd->login.password.length == 0) return "empty password";
        return nullptr;
    case COMMAND_TYPE_CREATE_THING:
    case COMMAND_TYPE_UPDATE_THING:
        return serverValidateThingFields(&cmd->thing, SERVER_HEX_LEVELS);
    case COMMAND_TYPE_CREATE_WORLD: {
        const WireCreateWorld *w = &cmd->createWorld;
        if (w->worldName.length > SERVER_NAME_MAX || w->townName.length > SERVER_NAME_MAX ||
            w->dungeonName.length > SERVER_NAME_MAX)
            return "name too long";
        if (w->climate >= CLIMATE_COUNT || w->habitation >= HABITATION_COUNT || w->terrain >= TERRAIN_COUNT)
            return "hex value unknown";
        if (!cubeValid(w->domainCoord) || !cubeValid(w->adventureCoord))
            return "hex coordinate off the cube plane";
        if (!vecFinite(w->townPos) || !vecFinite(w->dungeonPos)) return "position not finite";
        return validateScales(w->scales);
    }
    case COMMAND_TYPE_CREATE_LINK:
        return cmd->link.type < LINK_TYPE_COUNT ? nullptr : "link type unknown";
    default:
        return nullptr;
    }
}

// ---------------------------------------------------------------------------------------------
// Lookups shared by the commands

enum Role : u32 { ROLE_NONE, ROLE_MEMBER, ROLE_GAME_MASTER };

// Loads a World thing. False with a reason when it does not exist or the store failed.
static bool loadWorld(Server *server, ThingRef ref, Thing *out, const char **reason) {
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

static bool roleIn(Server *server, ThingRef account, const Thing *world, Role *role) {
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
static bool typeInWorld(Server *server, ThingRef ref, ThingRef world, ThingType *type) {
    HeldThing t(server);
    StoreResult r = storeThingGet(&server->store, ref, &server->pool, &t.t);
    if (r == STORE_ERROR) return false;
    *type = (r == STORE_OK && thingRefsEq(t.t.world, world)) ? t.t.type : THING_TYPE_NULL;
    return true;
}

// Level of a hex under `parent` (0 for a campaign hex, whose parent is the world), or
// SERVER_HEX_LEVELS when the parent chain does not lead up to the world through hexes.
static bool hexLevelUnder(Server *server, ThingRef world, ThingRef parent, u32 *level) {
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
static bool parentFits(Server *server, ThingType type, ThingRef world, ThingRef parent, bool *fits) {
    ThingType pt = THING_TYPE_NULL;
    if (type == THING_TYPE_HEX && thingRefsEq(parent, world)) {
        *fits = true;
        return true;
    }
    if (type == THING_TYPE_SESSION && refIsNull(parent)) {
        *fits = true;
        return true;
    }
    if (!typeInWorld(server, parent, world, &pt)) return false;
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

static bool newThingRef(Server *server, ThingRef *ref) {
    u32 id;
    if (!storeNextThingId(&server->store, &id)) return false;
    *ref = ThingRef{id, 1};
    return true;
}

static bool newLinkRef(Server *server, LinkRef *ref) {
    u32 id;
    if (!storeNextLinkId(&server->store, &id)) return false;
    *ref = LinkRef{id, 1};
    return true;
}

// ---------------------------------------------------------------------------------------------
// Set-up

bool serverInit(Server *server, const char *dbPath, ServerSendFn send, void *sendContext) {
    if (!passwordsInit()) {
        serverLog("cannot start the password library");
        return false;
    }
    stringChunkPoolInit(&server->pool);
    server->send = send;
    server->sendContext = sendContext;
    server->commandsApplied = 0;
    return storeOpen(&server->store, dbPath);
}

void serverShutdown(Server *server) {
    storeClose(&server->store);
}

void serverConnectionAdd(Server *server, ServerConnection *conn) {
    server->connections.push_back(conn);
}

void serverConnectionRemove(Server *server, ServerConnection *conn) {
    for (size_t i = 0; i < server->connections.size(); i++) {
        if (server->connections[i] == conn) {
            server->connections.erase(server->connections.begin() + (long)i);
            return;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Login

static void badLogin(Server *server, ServerConnection *conn, const char *reason) {
    conn->badLogins++;
    serverLog("connection %llu: login refused (%s), %u of %u", (unsigned long long)conn->id, reason,
              conn->badLogins, SERVER_MAX_BAD_LOGINS);
    sendBadPw(server, conn);
    if (conn->badLogins >= SERVER_MAX_BAD_LOGINS) {
        serverLog("connection %llu: closing after %u refused logins", (unsigned long long)conn->id,
                  conn->badLogins);
        conn->closeAfterFlush = true;
    }
}

static void loginSucceeded(Server *server, ServerConnection *conn, ThingRef account, u32 kind) {
    conn->loggedIn = true;
    conn->account = account;
    deliverOne(server, conn,
               wireEncodeAccount(server->encodeBuffer, sizeof(server->encodeBuffer), kind, account,
                                 SERVER_DATA_VERSION));
    HeldThings worlds(server);
    if (storeThingsOfType(&server->store, THING_TYPE_WORLD, &server->pool, &worlds.v) == STORE_OK)
        for (const Thing &w : worlds.v)
            sendThingTo(server, conn, &w, w.owner);
    HeldThing self(server);
    if (storeThingGet(&server->store, account, &server->pool, &self.t) == STORE_OK)
        sendThingTo(server, conn, &self.t, account);
    serverLog("connection %llu: logged in as account (%u,%u)%s", (unsigned long long)conn->id,
              account.generation, account.id,
              kind == MESSAGE_TYPE_NEW_ACCOUNT_CREATED ? ", a new account" : "");
}

static ServerStep handleLogin(Server *server, ServerConnection *conn, const u8 *payload, u32 length,
                              LoginJob *job) {
    if (conn->loggedIn) {
        refuse(conn, COMMAND_TYPE_LOGIN, "already logged in");
        sendBadPw(server, conn);
        return SERVER_STEP_DONE;
    }
    HeldCommand held(server);
    WireStatus status = wireDecodeCommand(payload, length, SERVER_DATA_VERSION, &server->pool, &held.cmd);
    if (status != WIRE_OK) {
        badLogin(server, conn, WIRE_STATUS_STRINGS[status]);
        return SERVER_STEP_DONE;
    }
    if (const char *why = serverValidateCommand(&held.cmd)) {
        badLogin(server, conn, why);
        return SERVER_STEP_DONE;
    }
    const WireLogin *login = &held.cmd.login;
    ThingRef account = NULL_THING_REF;
    std::string hash;
    StoreResult r = storeAccountFind(&server->store, login->name.data, login->name.length, &account, &hash);
    if (r == STORE_ERROR) {
        refuse(conn, COMMAND_TYPE_LOGIN, "database error");
        sendBadPw(server, conn);
        return SERVER_STEP_DONE;
    }
    job->connectionId = conn->id;
    job->name.assign(login->name.data, login->name.data + login->name.length);
    job->password.assign(login->password.data, login->password.data + login->password.length);
    job->existing = r == STORE_OK;
    job->account = account;
    job->storedHash = hash;
    job->passwordOk = false;
    job->newHash.clear();
    return SERVER_STEP_LOGIN_PENDING;
}

void loginJobRun(LoginJob *job) {
    u32 n = (u32)job->password.size();
    if (job->existing) {
        job->passwordOk = passwordVerify(job->storedHash.c_str(), job->password.data(), n);
    } else {
        char hash[PASSWORD_HASH_BYTES];
        job->passwordOk = passwordHash(job->password.data(), n, hash);
        if (job->passwordOk) job->newHash = hash;
        sodium_memzero(hash, sizeof(hash));
    }
}

ServerStep serverLoginFinish(Server *server, ServerConnection *conn, LoginJob *job) {
    if (job->existing) {
        if (job->passwordOk)
            loginSucceeded(server, conn, job->account, MESSAGE_TYPE_ACCOUNT_ID);
        else
            badLogin(server, conn, "wrong password");
        return SERVER_STEP_DONE;
    }
    if (!job->passwordOk) {
        refuse(conn, COMMAND_TYPE_LOGIN, "password could not be hashed");
        sendBadPw(server, conn);
        return SERVER_STEP_DONE;
    }
    // Another connection may have taken the name while the hash was computed.
    ThingRef account;
    std::string hash;
    StoreResult r =
        storeAccountFind(&server->store, job->name.data(), (u32)job->name.size(), &account, &hash);
    if (r == STORE_OK) {
        job->existing = true;
        job->account = account;
        job->storedHash = hash;
        job->passwordOk = false;
        return SERVER_STEP_LOGIN_PENDING;
    }
    Thing thing = {};
    bool ok = r == STORE_NOT_FOUND && storeBegin(&server->store) && newThingRef(server, &thing.ref);
    if (ok) {
        thing.type = THING_TYPE_ACCOUNT;
        String name = {(u32)job->name.size(), (u32)job->name.size(), job->name.data()};
        thing.name = allocStringChunkList(&server->pool, name);
        ok = storeThingPut(&server->store, &thing) &&
             storeAccountPut(&server->store, thing.ref, job->name.data(), (u32)job->name.size(),
                             job->newHash.c_str()) &&
             storeCommit(&server->store);
        thingReleaseTexts(&server->pool, &thing);
    }
    if (!ok) {
        storeRollback(&server->store);
        refuse(conn, COMMAND_TYPE_LOGIN, "the account could not be stored");
        sendBadPw(server, conn);
        return SERVER_STEP_DONE;
    }
    loginSucceeded(server, conn, thing.ref, MESSAGE_TYPE_NEW_ACCOUNT_CREATED);
    return SERVER_STEP_DONE;
}

// ---------------------------------------------------------------------------------------------
// Create World

static void handleCreateWorld(Server *server, ServerConnection *conn, const WireCreateWorld *w) {
    const u32 kind = COMMAND_TYPE_CREATE_WORLD;
    Thing world = {}, campaign = {}, domain = {}, adventure = {}, town = {}, dungeon = {};
    Link member = {};
    Store *store = &server->store;
    if (!storeBegin(store)) return refuse(conn, kind, "database error");
    bool ok = newThingRef(server, &world.ref) && newThingRef(server, &campaign.ref) &&
              newThingRef(server, &domain.ref) && newThingRef(server, &adventure.ref) &&
              newThingRef(server, &town.ref) && newThingRef(server, &dungeon.ref) &&
              newLinkRef(server, &member.ref);
    if (!ok) {
        storeRollback(store);
        return refuse(conn, kind, "database error");
    }
    StringChunkPool *pool = &server->pool;
    world.type = THING_TYPE_WORLD;
    world.scales = w->scales;
    world.world = world.ref;
    world.owner = conn->account;
    world.name = allocStringChunkList(pool, w->worldName);

    Thing *hexes[3] = {&campaign, &domain, &adventure};
    ThingRef parents[3] = {world.ref, campaign.ref, domain.ref};
    u32 states[3] = {w->climate, w->habitation, w->terrain};
    Xyz coords[3] = {{0, 0, 0}, w->domainCoord, w->adventureCoord};
    Vec2 parentPos = {0, 0};
    for (u32 level = 0; level < 3; level++) {
        Thing *h = hexes[level];
        h->type = THING_TYPE_HEX;
        h->state = states[level];
        h->parent = parents[level];
        h->world = world.ref;
        h->owner = conn->account;
        h->hexCoord = coords[level];
        h->quantity = scaleFromWorldScalesAtLevel(w->scales, level);
        // A campaign hex sits at its own coordinate; deeper hexes add their parent's centre.
        h->worldPos = vec2Add(level == 0 ? Vec2{0, 0} : parentPos, xyFromHex(&h->hexCoord, h->quantity));
        parentPos = h->worldPos;
    }
    Thing *places[2] = {&town, &dungeon};
    u32 settlement[2] = {SETTLEMENT_TYPE_TOWN, SETTLEMENT_TYPE_OTHER};
    Vec2 offsets[2] = {w->townPos, w->dungeonPos};
    String names[2] = {w->townName, w->dungeonName};
    for (u32 i = 0; i < 2; i++) {
        Thing *p = places[i];
        p->type = THING_TYPE_POINT_OF_INTEREST;
        p->state = settlement[i];
        p->parent = adventure.ref;
        p->world = world.ref;
        p->owner = conn->account;
        p->worldPos = vec2Add(adventure.worldPos, offsets[i]);
        p->name = allocStringChunkList(pool, names[i]);
    }
    member.type = LINK_TYPE_ACCOUNT_IN_WORLD;
    member.from = conn->account;
    member.to = world.ref;

    Thing *all[6] = {&world, &campaign, &domain, &adventure, &town, &dungeon};
    for (Thing *t : all)
        ok = ok && storeThingPut(store, t);
    ok = ok && storeLinkPut(store, &member) && storeCommit(store);
    if (!ok) {
        storeRollback(store);
        refuse(conn, kind, "database error");
    } else {
        accepted(server, conn, kind, world.ref.generation, world.ref.id);
        Recipients everyone;
        addLoggedIn(server, &everyone);
        sendThing(server, everyone, &world, world.owner);
        for (u32 i = 1; i < 6; i++)
            sendThingTo(server, conn, all[i], world.owner);
        sendLinkTo(server, conn, &member);
    }
    for (Thing *t : all)
        thingReleaseTexts(pool, t);
}

// ---------------------------------------------------------------------------------------------
// Create Thing

static void handleCreateThing(Server *server, ServerConnection *conn, Thing *in) {
    const u32 kind = COMMAND_TYPE_CREATE_THING;
    const char *why = nullptr;
    HeldThing world(server);
    if (!loadWorld(server, in->world, &world.t, &why)) return refuse(conn, kind, why);
    Role role;
    if (!roleIn(server, conn->account, &world.t, &role)) return refuse(conn, kind, "database error");
    if (role == ROLE_NONE) return refuse(conn, kind, "not a member of the world");
    bool gm = role == ROLE_GAME_MASTER;

    switch (in->type) {
    case THING_TYPE_HEX:
    case THING_TYPE_POINT_OF_INTEREST:
    case THING_TYPE_SESSION:
    case THING_TYPE_SESSION_EVENT:
        if (!gm) return refuse(conn, kind, "only the game master makes this kind of thing");
        break;
    case THING_TYPE_CHARACTER:
    case THING_TYPE_COIN_STACK:
    case THING_TYPE_LEDGER_ENTRY:
        break;
    default:
        return refuse(conn, kind, "this kind of thing cannot be made");
    }
    bool fits = false;
    if (!parentFits(server, in->type, world.t.ref, in->parent, &fits))
        return refuse(conn, kind, "database error");
    if (!fits) return refuse(conn, kind, "parent missing, in another world or of the wrong kind");

    u32 hexLevel = SERVER_HEX_LEVELS;
    if (in->type == THING_TYPE_HEX) {
        if (!hexLevelUnder(server, world.t.ref, in->parent, &hexLevel))
            return refuse(conn, kind, "database error");
        if (hexLevel >= SERVER_HEX_LEVELS) return refuse(conn, kind, "hexes nest only four deep");
    }
    if ((why = serverValidateThingFields(in, hexLevel))) return refuse(conn, kind, why);

    if (in->type == THING_TYPE_COIN_STACK || in->type == THING_TYPE_LEDGER_ENTRY) {
        HeldThing character(server);
        if (storeThingGet(&server->store, in->parent, &server->pool, &character.t) != STORE_OK)
            return refuse(conn, kind, "database error");
        if (!gm && !thingRefsEq(character.t.owner, conn->account))
            return refuse(conn, kind, "not the owner of the character");
    }

    // The server decides who made it; a death is recorded under the character who died.
    ThingRef owner = conn->account;
    if (in->type == THING_TYPE_SESSION_EVENT && in->state == SESSION_EVENT_TYPE_DIED &&
        !refIsNull(in->owner)) {
        ThingType ot = THING_TYPE_NULL;
        if (!typeInWorld(server, in->owner, world.t.ref, &ot)) return refuse(conn, kind, "database error");
        if (ot == THING_TYPE_CHARACTER) owner = in->owner;
    }
    in->owner = owner;
    in->world = world.t.ref;
    if (in->type == THING_TYPE_CHARACTER) in->state = gm ? CHARACTER_STATE_IDLE : CHARACTER_STATE_PENDING;
    if (in->type == THING_TYPE_SESSION && in->startedAt == 0) in->startedAt = osNowMicroseconds();

    Store *store = &server->store;
    Link eventLink = {};
    bool withLink = in->type == THING_TYPE_SESSION_EVENT;
    if (!storeBegin(store)) return refuse(conn, kind, "database error");
    bool ok = newThingRef(server, &in->ref);
    if (ok && withLink) {
        eventLink.type = LINK_TYPE_EVENT_IN_SESSION;
        eventLink.from = in->ref;
        eventLink.to = in->parent;
        ok = newLinkRef(server, &eventLink.ref) && storeLinkPut(store, &eventLink);
    }
    ok = ok && storeThingPut(store, in) && storeCommit(store);
    if (!ok) {
        storeRollback(store);
        return refuse(conn, kind, "database error");
    }
    accepted(server, conn, kind, in->ref.generation, in->ref.id);
    Recipients r;
    addSubscribers(server, &r, world.t.ref);
    r.add(conn);
    sendThing(server, r, in, world.t.owner);
    if (withLink) sendLink(server, r, &eventLink);
    sendAck(server, conn, kind);
}

// ---------------------------------------------------------------------------------------------
// Update Thing

// Whether the connection may see the stored record, and so may be sent it back.
static bool canSee(Server *server, ServerConnection *conn, const Thing *stored, const Thing *world) {
    if (stored->type == THING_TYPE_WORLD) return true;
    if (stored->type == THING_TYPE_ACCOUNT) return thingRefsEq(stored->ref, conn->account);
    if (!world) return false;
    Role role;
    return roleIn(server, conn->account, world, &role) && role != ROLE_NONE;
}

// The outcome of checking an update: null and the new record, or a reason.
static const char *decideUpdate(Server *server, ServerConnection *conn, const Thing *stored,
                                const Thing *world, const Thing *in, Thing *next) {
    if (stored->type == THING_TYPE_ACCOUNT) return "accounts are not changed this way";
    Role role;
    if (!roleIn(server, conn->account, world, &role)) return "database error";
    if (role == ROLE_NONE) return "not a member of the world";
    bool gm = role == ROLE_GAME_MASTER;
    *next = *stored;

    u32 storedLevel = SERVER_HEX_LEVELS;
    if (stored->type == THING_TYPE_HEX && !hexLevelUnder(server, world->ref, stored->parent, &storedLevel))
        return "database error";

    // The short form (type 0) changes the state alone: granting or banishing a character.
    if (in->type == THING_TYPE_NULL) {
        if (!gm) return "only the game master changes a state";
        if (stored->type == THING_TYPE_WORLD) return "a world has no state";
        if (const char *why = validateState(stored->type, in->state, storedLevel)) return why;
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
        if (!parentFits(server, next->type, world->ref, next->parent, &fits)) return "database error";
        if (!fits) return "parent missing, in another world or of the wrong kind";
        if (next->type == THING_TYPE_HEX) {
            u32 level = SERVER_HEX_LEVELS;
            if (!hexLevelUnder(server, world->ref, next->parent, &level)) return "database error";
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

static void handleUpdateThing(Server *server, ServerConnection *conn, const Thing *in) {
    const u32 kind = COMMAND_TYPE_UPDATE_THING;
    HeldThing stored(server);
    StoreResult r = storeThingGet(&server->store, in->ref, &server->pool, &stored.t);
    if (r != STORE_OK) return refuse(conn, kind, r == STORE_ERROR ? "database error" : "no such thing");
    HeldThing world(server);
    const Thing *worldRecord = nullptr;
    const char *why = nullptr;
    if (stored.t.type == THING_TYPE_WORLD)
        worldRecord = &stored.t;
    else if (stored.t.type != THING_TYPE_ACCOUNT && loadWorld(server, stored.t.world, &world.t, &why))
        worldRecord = &world.t;

    Thing next = {};
    if (stored.t.type != THING_TYPE_ACCOUNT && !worldRecord)
        why = "the thing's world is gone";
    else
        why = decideUpdate(server, conn, &stored.t, worldRecord, in, &next);
    if (!why) {
        Store *store = &server->store;
        if (!storeBegin(store))
            why = "database error";
        else if (!storeThingPut(store, &next) || !storeCommit(store)) {
            storeRollback(store);
            why = "database error";
        }
    }
    if (why) {
        refuse(conn, kind, why);
        // The sender may have changed its copy already: put it back to the truth.
        if (canSee(server, conn, &stored.t, worldRecord))
            sendThingTo(server, conn, &stored.t, worldRecord ? worldRecord->owner : conn->account);
        return;
    }
    // `next` borrows its texts from `stored` or the command; both are released by their holders.
    accepted(server, conn, kind, next.ref.generation, next.ref.id);
    Recipients rcp;
    if (next.type == THING_TYPE_WORLD)
        addLoggedIn(server, &rcp);
    else
        addSubscribers(server, &rcp, worldRecord->ref);
    rcp.add(conn);
    sendThing(server, rcp, &next, worldRecord ? worldRecord->owner : conn->account);
    sendAck(server, conn, kind);
}

// ---------------------------------------------------------------------------------------------
// Delete Thing

static void handleDeleteThing(Server *server, ServerConnection *conn, ThingRef ref) {
    const u32 kind = COMMAND_TYPE_DELETE_THING;
    HeldThing stored(server);
    StoreResult r = storeThingGet(&server->store, ref, &server->pool, &stored.t);
    if (r != STORE_OK) return refuse(conn, kind, r == STORE_ERROR ? "database error" : "no such thing");
    if (stored.t.type == THING_TYPE_ACCOUNT) return refuse(conn, kind, "accounts are not deleted");
    if (stored.t.type == THING_TYPE_WORLD) return refuse(conn, kind, "worlds are not deleted");
    HeldThing world(server);
    const char *why = nullptr;
    if (!loadWorld(server, stored.t.world, &world.t, &why)) return refuse(conn, kind, why);
    if (!thingRefsEq(world.t.owner, conn->account)) return refuse(conn, kind, "only the game master deletes");

    std::vector<Link> links;
    Store *store = &server->store;
    if (storeLinksOfThing(store, ref, &links) != STORE_OK || !storeBegin(store))
        return refuse(conn, kind, "database error");
    bool ok = true;
    for (const Link &l : links)
        ok = ok && storeLinkDelete(store, l.ref);
    ok = ok && storeThingDelete(store, ref) && storeCommit(store);
    if (!ok) {
        storeRollback(store);
        return refuse(conn, kind, "database error");
    }
    accepted(server, conn, kind, ref.generation, ref.id);
    Recipients rcp;
    addSubscribers(server, &rcp, world.t.ref);
    rcp.add(conn);
    // A client drops the thing's links along with it.
    deliver(server, rcp, wireEncodeDropThing(server->encodeBuffer, sizeof(server->encodeBuffer), ref));
}

// ---------------------------------------------------------------------------------------------
// Create Link

static void handleCreateLink(Server *server, ServerConnection *conn, const Link *in) {
    const u32 kind = COMMAND_TYPE_CREATE_LINK;
    if (in->type != LINK_TYPE_PERSON_IN_SESSION)
        return refuse(conn, kind, "only a person joins a session this way");
    HeldThing session(server);
    StoreResult r = storeThingGet(&server->store, in->to, &server->pool, &session.t);
    if (r != STORE_OK || session.t.type != THING_TYPE_SESSION)
        return refuse(conn, kind, r == STORE_ERROR ? "database error" : "no such session");
    HeldThing world(server);
    const char *why = nullptr;
    if (!loadWorld(server, session.t.world, &world.t, &why)) return refuse(conn, kind, why);
    if (!thingRefsEq(world.t.owner, conn->account))
        return refuse(conn, kind, "only the game master forms a party");
    ThingType ft = THING_TYPE_NULL;
    if (!typeInWorld(server, in->from, world.t.ref, &ft)) return refuse(conn, kind, "database error");
    if (ft != THING_TYPE_CHARACTER) return refuse(conn, kind, "not a character of the session's world");

    Recipients rcp;
    addSubscribers(server, &rcp, world.t.ref);
    rcp.add(conn);
    Link link = {};
    r = storeLinkFind(&server->store, LINK_TYPE_PERSON_IN_SESSION, in->from, in->to, &link);
    if (r == STORE_ERROR) return refuse(conn, kind, "database error");
    if (r == STORE_OK) {
        // Already in the party: nothing to store, but the sender is told it is done.
        serverLog("connection %llu: %s repeated, link (%u,%u) kept", (unsigned long long)conn->id,
                  commandTypeName(kind), link.ref.generation, link.ref.id);
        sendLinkTo(server, conn, &link);
        sendAck(server, conn, kind);
        return;
    }
    link.type = LINK_TYPE_PERSON_IN_SESSION;
    link.opaque = in->opaque;
    link.from = in->from;
    link.to = in->to;
    Store *store = &server->store;
    if (!storeBegin(store)) return refuse(conn, kind, "database error");
    if (!newLinkRef(server, &link.ref) || !storeLinkPut(store, &link) || !storeCommit(store)) {
        storeRollback(store);
        return refuse(conn, kind, "database error");
    }
    accepted(server, conn, kind, link.ref.generation, link.ref.id);
    sendLink(server, rcp, &link);
    sendAck(server, conn, kind);
}

// ---------------------------------------------------------------------------------------------
// Get World, Join World, Accept Request

static void handleGetWorld(Server *server, ServerConnection *conn, ThingRef ref) {
    const u32 kind = COMMAND_TYPE_GET_WORLD;
    HeldThing world(server);
    const char *why = nullptr;
    Role role = ROLE_NONE;
    if (!loadWorld(server, ref, &world.t, &why) || !roleIn(server, conn->account, &world.t, &role) ||
        role == ROLE_NONE) {
        refuse(conn, kind, why ? why : "not a member of the world");
        sendNotInWorld(server, conn);
        return;
    }
    HeldThings things(server);
    HeldThings accounts(server);
    std::vector<Link> links;
    Store *store = &server->store;
    if (storeThingsOfWorld(store, ref, &server->pool, &things.v) != STORE_OK ||
        storeLinksOfWorld(store, ref, &links) != STORE_OK)
        return refuse(conn, kind, "database error");
    std::vector<ThingRef> accountRefs;
    for (const Link &l : links) {
        bool membership =
            l.type == LINK_TYPE_ACCOUNT_IN_WORLD || l.type == LINK_TYPE_ACCOUNT_WANTS_TO_JOIN_WORLD;
        if (!membership || !thingRefsEq(l.to, ref)) continue;
        bool seen = false;
        for (ThingRef a : accountRefs)
            seen = seen || thingRefsEq(a, l.from);
        if (!seen) accountRefs.push_back(l.from);
    }
    for (ThingRef a : accountRefs) {
        Thing t = {};
        if (storeThingGet(store, a, &server->pool, &t) == STORE_OK) accounts.v.push_back(t);
    }
    for (const Thing &t : things.v)
        sendThingTo(server, conn, &t, world.t.owner);
    for (const Thing &t : accounts.v)
        sendThingTo(server, conn, &t, world.t.owner);
    for (const Link &l : links)
        sendLinkTo(server, conn, &l);
    if (!isSubscribed(conn, ref)) conn->subscriptions.push_back(ref);
    serverLog("connection %llu: %s sent (%u,%u): %zu things, %zu accounts, %zu links",
              (unsigned long long)conn->id, commandTypeName(kind), ref.generation, ref.id, things.v.size(),
              accounts.v.size(), links.size());
}

static void handleJoinWorld(Server *server, ServerConnection *conn, ThingRef ref) {
    const u32 kind = COMMAND_TYPE_JOIN_WORLD;
    HeldThing world(server);
    const char *why = nullptr;
    if (!loadWorld(server, ref, &world.t, &why)) return refuse(conn, kind, why);
    Store *store = &server->store;
    Link existing = {};
    StoreResult member = storeLinkFind(store, LINK_TYPE_ACCOUNT_IN_WORLD, conn->account, ref, &existing);
    StoreResult asked =
        member == STORE_NOT_FOUND
            ? storeLinkFind(store, LINK_TYPE_ACCOUNT_WANTS_TO_JOIN_WORLD, conn->account, ref, &existing)
            : STORE_NOT_FOUND;
    if (member == STORE_ERROR || asked == STORE_ERROR) return refuse(conn, kind, "database error");
    if (member == STORE_OK || asked == STORE_OK) {
        // Nothing changes; the asker learns where it stands.
        refuse(conn, kind, member == STORE_OK ? "already a member" : "already asked");
        sendLinkTo(server, conn, &existing);
        return;
    }
    if (thingRefsEq(world.t.owner, conn->account)) return refuse(conn, kind, "the game master is a member");
    Link link = {};
    link.type = LINK_TYPE_ACCOUNT_WANTS_TO_JOIN_WORLD;
    link.from = conn->account;
    link.to = ref;
    if (!storeBegin(store)) return refuse(conn, kind, "database error");
    if (!newLinkRef(server, &link.ref) || !storeLinkPut(store, &link) || !storeCommit(store)) {
        storeRollback(store);
        return refuse(conn, kind, "database error");
    }
    accepted(server, conn, kind, link.ref.generation, link.ref.id);
    Recipients rcp;
    addSubscribers(server, &rcp, ref);
    rcp.add(conn);
    HeldThing account(server);
    if (storeThingGet(store, conn->account, &server->pool, &account.t) == STORE_OK)
        sendThing(server, rcp, &account.t, world.t.owner);
    sendLink(server, rcp, &link);
    sendAck(server, conn, kind);
}

static void handleAcceptRequest(Server *server, ServerConnection *conn, LinkRef ref) {
    const u32 kind = COMMAND_TYPE_ACCEPT_REQUEST;
    Link request = {};
    Store *store = &server->store;
    StoreResult r = storeLinkGet(store, ref, &request);
    if (r != STORE_OK || request.type != LINK_TYPE_ACCOUNT_WANTS_TO_JOIN_WORLD)
        return refuse(conn, kind, r == STORE_ERROR ? "database error" : "no such join request");
    HeldThing world(server);
    const char *why = nullptr;
    if (!loadWorld(server, request.to, &world.t, &why)) return refuse(conn, kind, why);
    if (!thingRefsEq(world.t.owner, conn->account)) return refuse(conn, kind, "only the game master accepts");
    Link member = {};
    member.type = LINK_TYPE_ACCOUNT_IN_WORLD;
    member.from = request.from;
    member.to = request.to;
    if (!storeBegin(store)) return refuse(conn, kind, "database error");
    if (!storeLinkDelete(store, request.ref) || !newLinkRef(server, &member.ref) ||
        !storeLinkPut(store, &member) || !storeCommit(store)) {
        storeRollback(store);
        return refuse(conn, kind, "database error");
    }
    accepted(server, conn, kind, member.ref.generation, member.ref.id);
    Recipients rcp;
    addSubscribers(server, &rcp, world.t.ref);
    addAccountConnections(server, &rcp, request.from);
    rcp.add(conn);
    deliver(server, rcp, wireEncodeDropLink(server->encodeBuffer, sizeof(server->encodeBuffer), request.ref));
    sendLink(server, rcp, &member);
    sendAck(server, conn, kind);
}

// ---------------------------------------------------------------------------------------------
// Dispatch

// The reference at the start of an Update Thing's record, if the payload holds one.
static bool peekUpdateRef(const u8 *payload, u32 length, ThingRef *ref) {
    if (length < 9) return false;
    ref->id = readU32FromBufferLE(payload + 1);
    ref->generation = readU32FromBufferLE(payload + 5);
    return true;
}

static void resendStored(Server *server, ServerConnection *conn, ThingRef ref) {
    HeldThing stored(server);
    if (storeThingGet(&server->store, ref, &server->pool, &stored.t) != STORE_OK) return;
    HeldThing world(server);
    const char *why = nullptr;
    const Thing *worldRecord = nullptr;
    if (stored.t.type == THING_TYPE_WORLD)
        worldRecord = &stored.t;
    else if (loadWorld(server, stored.t.world, &world.t, &why))
        worldRecord = &world.t;
    if (canSee(server, conn, &stored.t, worldRecord))
        sendThingTo(server, conn, &stored.t, worldRecord ? worldRecord->owner : conn->account);
}

ServerStep serverHandleCommand(Server *server, ServerConnection *conn, const u8 *payload, u32 length,
                               LoginJob *job) {
    if (length == 0) return SERVER_STEP_DONE;
    u32 kind = payload[0];
    if (kind == COMMAND_TYPE_LOGIN) return handleLogin(server, conn, payload, length, job);
    if (!conn->loggedIn) {
        serverLog("connection %llu: %s ignored before login", (unsigned long long)conn->id,
                  commandTypeName(kind));
        return SERVER_STEP_DONE;
    }
    HeldCommand held(server);
    WireCommand *cmd = &held.cmd;
    WireStatus status = wireDecodeCommand(payload, length, SERVER_DATA_VERSION, &server->pool, cmd);
    const char *why = status == WIRE_OK ? serverValidateCommand(cmd) : WIRE_STATUS_STRINGS[status];
    if (why) {
        refuse(conn, kind, why);
        ThingRef ref;
        if (kind == COMMAND_TYPE_UPDATE_THING && peekUpdateRef(payload, length, &ref))
            resendStored(server, conn, ref);
        return SERVER_STEP_DONE;
    }
    switch (kind) {
    case COMMAND_TYPE_CREATE_THING:
        handleCreateThing(server, conn, &cmd->thing);
        break;
    case COMMAND_TYPE_UPDATE_THING:
        handleUpdateThing(server, conn, &cmd->thing);
        break;
    case COMMAND_TYPE_DELETE_THING:
        handleDeleteThing(server, conn, cmd->ref);
        break;
    case COMMAND_TYPE_CREATE_LINK:
        handleCreateLink(server, conn, &cmd->link);
        break;
    case COMMAND_TYPE_CREATE_WORLD:
        handleCreateWorld(server, conn, &cmd->createWorld);
        break;
    case COMMAND_TYPE_GET_WORLD:
        handleGetWorld(server, conn, cmd->ref);
        break;
    case COMMAND_TYPE_JOIN_WORLD:
        handleJoinWorld(server, conn, cmd->ref);
        break;
    case COMMAND_TYPE_ACCEPT_REQUEST:
        handleAcceptRequest(server, conn, cmd->linkRef);
        break;
    default:
        refuse(conn, kind, "not accepted by this server");
        break;
    }
    return SERVER_STEP_DONE;
}

// Worlds and joining them: Create World, Get World, Join World, Accept Request.
#include "server/announce.h"
#include "server/server_internal.h"
#include "server/log.h"

// ---------------------------------------------------------------------------------------------
// Create World

void serverHandleCreateWorld(Server *server, ServerConnection *conn, const WireCreateWorld *w) {
    const u32 kind = COMMAND_TYPE_CREATE_WORLD;
    // The sender's account lock is taken before the quota is counted, so the count and the writes
    // below both happen under it.
    serverAnnounceLock(server, conn->account);
    // A non-null reason from the quota check goes back as the refusal, and nothing is allocated or
    // written.
    if (const char *why = serverOwnedQuotaRefusal(server, conn->account, NULL_THING_REF, THING_TYPE_WORLD,
                                                  server->limits.worldsPerAccount))
        return serverRefuse(conn, kind, why);
    // One request builds six things and one link: the world, three nested hexes (campaign, domain,
    // adventure), a town and a dungeon inside the adventure hex, and the creator's membership.
    Thing world = {}, campaign = {}, domain = {}, adventure = {}, town = {}, dungeon = {};
    Link member = {};
    Store *store = &server->store;
    StoreTransaction tx(store);
    // All seven identifiers are drawn inside the open transaction. The && chain stops at the first
    // failure, so later refs stay zero and nothing is put.
    bool ok = tx.open && serverNewThingRef(server, &world.ref) && serverNewThingRef(server, &campaign.ref) &&
              serverNewThingRef(server, &domain.ref) && serverNewThingRef(server, &adventure.ref) &&
              serverNewThingRef(server, &town.ref) && serverNewThingRef(server, &dungeon.ref) &&
              serverNewLinkRef(server, &member.ref);
    if (!ok) return serverRefuse(conn, kind, SERVER_STORAGE_ERROR);
    StringChunkPool *pool = &server->pool;
    world.type = THING_TYPE_WORLD;
    world.scales = w->scales;
    // A world names itself as its own world, so statements that select by world_id also return the
    // world's row.
    world.world = world.ref;
    world.owner = conn->account;
    // The pool copy is released at the end of this function, on both the refused and the accepted
    // path.
    world.name = allocStringChunkList(pool, w->worldName);

    // Each array is indexed by level: 0 is the campaign hex under the world, 1 the domain under
    // the campaign, 2 the adventure under the domain.
    Thing *hexes[3] = {&campaign, &domain, &adventure};
    ThingRef parents[3] = {world.ref, campaign.ref, domain.ref};
    u32 states[3] = {w->climate, w->habitation, w->terrain};
    // The campaign hex always takes the origin coordinate; the domain and adventure coordinates
    // come from the request.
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
        // Each hex keeps the scale of its own level in quantity, and that scale also sizes the hex
        // when its coordinate is turned into a position.
        h->quantity = scaleFromWorldScalesAtLevel(w->scales, level);
        // A campaign hex sits at its own coordinate; deeper hexes add their parent's centre.
        h->worldPos = vec2Add(level == 0 ? Vec2{0, 0} : parentPos, xyFromHex(&h->hexCoord, h->quantity));
        // Carried to the next level, so positions accumulate: domain.worldPos = campaign.worldPos
        // + xy(domainCoord), and adventure.worldPos = domain.worldPos + xy(adventureCoord).
        parentPos = h->worldPos;
    }
    // The town and the dungeon are both children of the adventure hex. Their request positions are
    // offsets from that hex's worldPos.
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
    // The creator becomes a member through the same link type that Get World's role check and Join
    // World's lookup read.
    member.type = LINK_TYPE_ACCOUNT_IN_WORLD;
    member.from = conn->account;
    member.to = world.ref;

    Thing *all[6] = {&world, &campaign, &domain, &adventure, &town, &dungeon};
    // Once one put fails, ok stays false for the rest, and the link put and the commit are never
    // tried.
    for (Thing *t : all)
        ok = ok && storeThingPut(store, t);
    ok = ok && storeLinkPut(store, &member) && tx.commit();
    if (!ok) {
        serverRefuse(conn, kind, SERVER_STORAGE_ERROR);
    } else {
        serverAccepted(server, conn, kind, world.ref.generation, world.ref.id);
        // Only the world record goes to every logged-in connection and is announced. Its hexes,
        // places and membership link go to the creator alone.
        Recipients everyone;
        serverAddLoggedIn(server, &everyone);
        serverSendThing(server, everyone, &world, world.owner);
        serverAnnounce(server, ANNOUNCE_THING, world.ref, world.ref.id, world.ref.generation);
        // Starts at 1 because all[0], the world, was already sent to everyone.
        for (u32 i = 1; i < 6; i++)
            serverSendThingTo(server, conn, all[i], world.owner);
        serverSendLinkTo(server, conn, &member);
    }
    for (Thing *t : all)
        thingReleaseTexts(pool, t);
}

// ---------------------------------------------------------------------------------------------
// Get World, Join World, Accept Request

void serverHandleGetWorld(Server *server, ServerConnection *conn, ThingRef ref) {
    const u32 kind = COMMAND_TYPE_GET_WORLD;
    HeldThing world(server);
    const char *why = nullptr;
    Role role = ROLE_NONE;
    // The refusal prefers the reason set by the load, if there is one. A failed role read and
    // ROLE_NONE share the generic reason.
    if (!serverLoadWorld(server, ref, &world.t, &why) ||
        !serverRoleIn(server, conn->account, &world.t, &role) || role == ROLE_NONE) {
        serverRefuse(conn, kind, why ? why : "not a member of the world");
        // Also tells the client it is not in this world, besides the refusal.
        serverSendNotInWorld(server, conn);
        return;
    }
    // A world may be large: its records go out as the connection takes them.
    conn->stream.push_back(ServerStreamItem{STREAM_WORLD_CONTENTS, false, ref, world.t.owner, {}});
    // Subscribed at once, so changes made while the pages go out still reach this connection.
    serverSubscribe(server, conn, ref);
}

// The page's records, then the list again to go on after them when the page was full.
static bool _listPage(const ServerStreamItem *list, const std::vector<ThingRef> &page,
                      std::vector<ServerStreamItem> *out) {
    // Each ref becomes a STREAM_THING item. The flag is true only when the list being paged is the
    // world list.
    for (ThingRef t : page)
        out->push_back(ServerStreamItem{STREAM_THING, list->kind == STREAM_WORLDS, t, list->gameMaster, {}});
    // A short page is the last one: false tells the caller nothing more is queued. If the total is
    // an exact multiple of the page size, one more fetch returns an empty page and ends the list.
    if (page.size() < SERVER_STREAM_PAGE) return false;
    // Otherwise a copy of the list item resumes after the page's last id, and listed adds this
    // page. Example: a full first page of SERVER_STREAM_PAGE refs ending at id 57 gives after =
    // 57, and listed grows by the page size.
    ServerStreamItem rest = *list;
    rest.after = page.back().id;
    rest.listed += (u32)page.size();
    out->push_back(rest);
    return true;
}

// The world list has nothing after its last page, so the result of _listPage is not needed.
void serverListWorlds(Server *server, const ServerStreamItem *list, std::vector<ServerStreamItem> *out) {
    std::vector<ThingRef> worlds;
    storeThingRefsOfType(&server->store, THING_TYPE_WORLD, list->after, SERVER_STREAM_PAGE, &worlds);
    _listPage(list, worlds, out);
}

void serverListWorldContents(Server *server, ServerConnection *conn, const ServerStreamItem *list,
                             std::vector<ServerStreamItem> *out) {
    const u32 kind = COMMAND_TYPE_GET_WORLD;
    ThingRef ref = list->thing;
    std::vector<ThingRef> things;
    std::vector<Link> links;
    Store *store = &server->store;
    StoreResult r = storeThingRefsOfWorld(store, ref, list->after, SERVER_STREAM_PAGE, &things);
    // A full page has already queued the continuation: the members and links wait until a later
    // call reaches the short page.
    if (r == STORE_OK && _listPage(list, things, out)) return;
    // The last page: the members and links follow.
    if (r != STORE_OK || storeLinksOfWorld(store, ref, &links) != STORE_OK) {
        serverRefuse(conn, kind, SERVER_STORAGE_ERROR);
        serverUnsubscribe(server, conn, ref);
        return;
    }
    std::vector<ThingRef> accounts;
    // Gathers, once each, every account that is a member of this world or has asked to join it.
    // Links of other types, or to other things, are skipped.
    for (const Link &l : links) {
        bool membership =
            l.type == LINK_TYPE_ACCOUNT_IN_WORLD || l.type == LINK_TYPE_ACCOUNT_WANTS_TO_JOIN_WORLD;
        if (!membership || !thingRefsEq(l.to, ref)) continue;
        bool seen = false;
        for (ThingRef a : accounts)
            seen = seen || thingRefsEq(a, l.from);
        if (!seen) accounts.push_back(l.from);
    }
    // Accounts are queued before any link.
    for (ThingRef a : accounts)
        out->push_back(ServerStreamItem{STREAM_THING, false, a, list->gameMaster, {}});
    for (const Link &l : links)
        out->push_back(ServerStreamItem{STREAM_LINK, false, {}, {}, l.ref});
    // The thing count adds the refs of earlier pages (listed) to this last page.
    serverLog("connection %llu: %s sent (%u,%u): %zu things, %zu accounts, %zu links",
              (unsigned long long)conn->id, commandTypeName(kind), ref.generation, ref.id,
              list->listed + things.size(), accounts.size(), links.size());
}

void serverHandleJoinWorld(Server *server, ServerConnection *conn, ThingRef ref) {
    const u32 kind = COMMAND_TYPE_JOIN_WORLD;
    HeldThing world(server);
    const char *why = nullptr;
    // Loads the world and takes its lock. A failure sends back the reason set by the load.
    if (!serverLoadWorldLocked(server, ref, &world, &why)) return serverRefuse(conn, kind, why);
    Store *store = &server->store;
    Link existing = {};
    // The request lookup runs only when no membership was found; otherwise it counts as NOT_FOUND,
    // so existing holds whichever link was found.
    StoreResult member = storeLinkFind(store, LINK_TYPE_ACCOUNT_IN_WORLD, conn->account, ref, &existing);
    StoreResult asked =
        member == STORE_NOT_FOUND
            ? storeLinkFind(store, LINK_TYPE_ACCOUNT_WANTS_TO_JOIN_WORLD, conn->account, ref, &existing)
            : STORE_NOT_FOUND;
    if (member == STORE_ERROR || asked == STORE_ERROR) return serverRefuse(conn, kind, SERVER_STORAGE_ERROR);
    if (member == STORE_OK || asked == STORE_OK) {
        // Nothing changes; the asker learns where it stands.
        serverRefuse(conn, kind, member == STORE_OK ? "already a member" : "already asked");
        // The found link is sent, so the client can see its membership or its pending request.
        serverSendLinkTo(server, conn, &existing);
        return;
    }
    // The owner is refused a request to join their own world.
    if (thingRefsEq(world.t.owner, conn->account))
        return serverRefuse(conn, kind, "the game master is a member");
    Link link = {};
    link.type = LINK_TYPE_ACCOUNT_WANTS_TO_JOIN_WORLD;
    link.from = conn->account;
    link.to = ref;
    if (!serverStoreNewLink(server, &link)) return serverRefuse(conn, kind, SERVER_STORAGE_ERROR);
    serverAccepted(server, conn, kind, link.ref.generation, link.ref.id);
    Recipients rcp;
    // Recipients are the world's subscribers plus the asker, who may not be subscribed.
    serverAddSubscribers(server, &rcp, ref);
    rcp.add(conn);
    HeldThing account(server);
    // The asker's account record goes before the link. If it cannot be read, only the link is
    // sent.
    if (storeThingGet(store, conn->account, &server->pool, &account.t) == STORE_OK)
        serverSendThing(server, rcp, &account.t, world.t.owner);
    serverSendLink(server, rcp, &link);
    serverAnnounce(server, ANNOUNCE_THING, ref, conn->account.id, conn->account.generation);
    serverAnnounce(server, ANNOUNCE_LINK, ref, link.ref.id, link.ref.generation);
    serverSendAck(server, conn, kind);
}

void serverHandleAcceptRequest(Server *server, ServerConnection *conn, LinkRef ref) {
    const u32 kind = COMMAND_TYPE_ACCEPT_REQUEST;
    Link request = {};
    Store *store = &server->store;
    HeldThing world(server);
    // Read again when the world's lock came after the first reading: another server may have
    // accepted the same request in between, and a second membership would be made.
    u64 mark = serverAnnounceMark(server);
    // At most two readings. The second runs only when the world's lock came after the mark.
    for (u32 reading = 0; reading < 2; reading++) {
        StoreResult r = storeLinkGet(store, ref, &request);
        if (r != STORE_OK || request.type != LINK_TYPE_ACCOUNT_WANTS_TO_JOIN_WORLD)
            return serverRefuse(conn, kind, r == STORE_ERROR ? SERVER_STORAGE_ERROR : "no such join request");
        // Texts from the previous reading are released before the world is read again into the
        // same holder.
        thingReleaseTexts(world.pool, &world.t);
        world.t = Thing{};
        const char *why = nullptr;
        if (!serverLoadWorld(server, request.to, &world.t, &why)) return serverRefuse(conn, kind, why);
        // Only the world's owner can accept. The check is repeated on the second reading against
        // the world read again.
        if (!thingRefsEq(world.t.owner, conn->account))
            return serverRefuse(conn, kind, "only the game master accepts");
        // After the second reading, or when serverAnnounceLockAfter returns false, the loop ends
        // and the request just read is used.
        if (reading == 1 || !serverAnnounceLockAfter(server, world.t.ref, mark)) break;
    }
    Link member = {};
    member.type = LINK_TYPE_ACCOUNT_IN_WORLD;
    member.from = request.from;
    member.to = request.to;
    // The request's deletion and the new membership commit together: either the request becomes a
    // membership or nothing changes.
    StoreTransaction tx(store);
    if (!tx.open || !storeLinkDelete(store, request.ref) || !serverNewLinkRef(server, &member.ref) ||
        !storeLinkPut(store, &member) || !tx.commit())
        return serverRefuse(conn, kind, SERVER_STORAGE_ERROR);
    serverAccepted(server, conn, kind, member.ref.generation, member.ref.id);
    Recipients rcp;
    // Recipients are the world's subscribers, every connection of the requesting account, and the
    // accepter.
    serverAddSubscribers(server, &rcp, world.t.ref);
    serverAddAccountConnections(server, &rcp, request.from);
    rcp.add(conn);
    // The drop of the request is delivered before the new membership link.
    serverDeliver(server, rcp,
                  wireEncodeDropLink(server->encodeBuffer, sizeof(server->encodeBuffer), request.ref));
    serverSendLink(server, rcp, &member);
    // Both announcements name the requesting account as well as the world.
    serverAnnounce(server, ANNOUNCE_DROP_LINK, world.t.ref, request.ref.id, request.ref.generation,
                   request.from);
    serverAnnounce(server, ANNOUNCE_LINK, world.t.ref, member.ref.id, member.ref.generation, request.from);
    serverSendAck(server, conn, kind);
}

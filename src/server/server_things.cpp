// Create, Update and Delete Thing, and Create Link: the commands on the records of a world.
#include "server/announce.h"
#include "server/server_internal.h"
#include "server/log.h"

#include <cstdio>

// A new thing always gets the store's next id and generation 1. Only the id comes from the store.
bool serverNewThingRef(Server *server, ThingRef *ref) {
    u32 id;
    if (!storeNextThingId(&server->store, &id)) return false;
    *ref = ThingRef{id, 1};
    return true;
}

bool serverNewLinkRef(Server *server, LinkRef *ref) {
    u32 id;
    if (!storeNextLinkId(&server->store, &id)) return false;
    *ref = LinkRef{id, 1};
    return true;
}

// The link's ref is taken and the link written inside one transaction. commit runs only when
// opening, the ref and the put all succeed, and the result is false if any of them fails.
bool serverStoreNewLink(Server *server, Link *link) {
    StoreTransaction tx(&server->store);
    return tx.open && serverNewLinkRef(server, &link->ref) && storeLinkPut(&server->store, link) &&
           tx.commit();
}

// ---------------------------------------------------------------------------------------------
// Quotas

static char quota_reason[128];

// All three quota checks format into one static buffer. A returned refusal therefore holds only
// until the next refusal is written.
const char *serverOwnedQuotaRefusal(Server *server, ThingRef owner, ThingRef world, ThingType type,
                                    u32 limit) {
    u32 count = 0;
    if (!storeCountOwned(&server->store, owner, world, type, &count)) return SERVER_STORAGE_ERROR;
    // The refusal comes only once the count reaches the limit. With a limit of 20, an account
    // holding 19 may add one more, and at 20 it is refused.
    if (count < limit) return nullptr;
    // snprintf cuts the text at 128 bytes. A null world drops " in this world", and every type
    // other than THING_TYPE_WORLD is called things.
    snprintf(quota_reason, sizeof(quota_reason), "quota: the account has %u %s%s, the most allowed", count,
             type == THING_TYPE_WORLD ? "worlds" : "things", refIsNull(world) ? "" : " in this world");
    return quota_reason;
}

const char *serverWorldQuotaRefusal(Server *server, ThingRef world) {
    u32 count = 0;
    if (!storeCountInWorld(&server->store, world, &count)) return SERVER_STORAGE_ERROR;
    if (count < server->limits.thingsPerWorld) return nullptr;
    snprintf(quota_reason, sizeof(quota_reason), "quota: the world holds %u things, the most allowed", count);
    return quota_reason;
}

const char *serverTextQuotaRefusal(const Server *server, const Thing *next, const Thing *stored) {
    u32 limit = server->limits.textBytes;
    const char *names[2] = {"description", "notes"};
    StringChunkList texts[2] = {next->description, next->notes};
    // On create, stored is null, so both earlier lengths are 0.
    u64 before[2] = {stored ? stored->description.length : 0, stored ? stored->notes.length : 0};
    for (u32 i = 0; i < 2; i++) {
        // A text is refused only if it is over the limit and longer than before. With a limit of
        // 1000, a stored 1500-byte description may be saved at 1200 but not at 1600. Only the
        // first offender is reported, description before notes.
        if (texts[i].length <= limit || texts[i].length <= before[i]) continue;
        snprintf(quota_reason, sizeof(quota_reason), "quota: %s of %llu bytes, more than the %u allowed",
                 names[i], (unsigned long long)texts[i].length, limit);
        return quota_reason;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Create Thing

void serverHandleCreateThing(Server *server, ServerConnection *conn, Thing *in) {
    const u32 kind = COMMAND_TYPE_CREATE_THING;
    const char *why = nullptr;
    HeldThing world(server);
    if (!serverLoadWorldLocked(server, in->world, &world, &why)) return serverRefuse(conn, kind, why);
    Role role;
    if (!serverRoleIn(server, conn->account, &world.t, &role))
        return serverRefuse(conn, kind, SERVER_STORAGE_ERROR);
    if ((why = serverCreateRefusal(server, conn, role, in))) return serverRefuse(conn, kind, why);
    bool gm = role == ROLE_GAME_MASTER;
    bool fits = false;
    if (!serverParentFits(server, in->type, world.t.ref, in->parent, &fits))
        return serverRefuse(conn, kind, SERVER_STORAGE_ERROR);
    if (!fits) return serverRefuse(conn, kind, "parent missing, in another world or of the wrong kind");

    // Non-hex things keep SERVER_HEX_LEVELS, which serverValidateState takes as any level. For a
    // hex, the level under its parent is found first, and a level at or past SERVER_HEX_LEVELS is
    // refused.
    u32 hexLevel = SERVER_HEX_LEVELS;
    if (in->type == THING_TYPE_HEX) {
        if (!serverHexLevelUnder(server, world.t.ref, in->parent, &hexLevel))
            return serverRefuse(conn, kind, SERVER_STORAGE_ERROR);
        if (hexLevel >= SERVER_HEX_LEVELS) return serverRefuse(conn, kind, "hexes nest only four deep");
    }
    // The fields are checked again here with the real hex level. serverValidateCommand could only
    // pass SERVER_HEX_LEVELS, because the parent was not yet known.
    if ((why = serverValidateThingFields(in, hexLevel))) return serverRefuse(conn, kind, why);
    // A world's game master paints the whole world: held to the world's size, not a member's share.
    if ((why = serverTextQuotaRefusal(server, in, nullptr)) ||
        (!gm && (why = serverOwnedQuotaRefusal(server, conn->account, world.t.ref, THING_TYPE_NULL,
                                               server->limits.thingsPerMember))) ||
        (why = serverWorldQuotaRefusal(server, world.t.ref)))
        return serverRefuse(conn, kind, why);

    // The server decides who made it; a death is recorded under the character who died.
    ThingRef owner = conn->account;
    // A death event keeps its owner only when that owner is a character of this same world. Any
    // other value, or a null owner, leaves the sender's account as owner.
    if (in->type == THING_TYPE_SESSION_EVENT && in->state == SESSION_EVENT_TYPE_DIED &&
        !refIsNull(in->owner)) {
        ThingType ot = THING_TYPE_NULL;
        if (!serverTypeInWorld(server, in->owner, world.t.ref, &ot))
            return serverRefuse(conn, kind, SERVER_STORAGE_ERROR);
        if (ot == THING_TYPE_CHARACTER) owner = in->owner;
    }
    // Owner and world overwrite whatever the command sent.
    in->owner = owner;
    in->world = world.t.ref;
    // A character's state is set by the server: idle when the game master makes it, pending
    // otherwise.
    if (in->type == THING_TYPE_CHARACTER) in->state = gm ? CHARACTER_STATE_IDLE : CHARACTER_STATE_PENDING;
    if (in->type == THING_TYPE_SESSION && !serverSessionStart(server, world.t.ref, &in->startedAt))
        return serverRefuse(conn, kind, SERVER_STORAGE_ERROR);

    Store *store = &server->store;
    Link eventLink = {};
    bool withLink = in->type == THING_TYPE_SESSION_EVENT;
    StoreTransaction tx(store);
    // The thing's ref is taken first, because the event link's from names it.
    bool ok = tx.open && serverNewThingRef(server, &in->ref);
    // A session event gets its Event in Session link in the same transaction, from the event to
    // its parent session.
    if (ok && withLink) {
        eventLink.type = LINK_TYPE_EVENT_IN_SESSION;
        eventLink.from = in->ref;
        eventLink.to = in->parent;
        ok = serverNewLinkRef(server, &eventLink.ref) && storeLinkPut(store, &eventLink);
    }
    // If any step fails, commit is never reached and the command is refused.
    if (!ok || !storeThingPut(store, in) || !tx.commit())
        return serverRefuse(conn, kind, SERVER_STORAGE_ERROR);
    // Acceptance is reported before any broadcast, and the Ack goes out last, after every record.
    serverAccepted(server, conn, kind, in->ref.generation, in->ref.id);
    Recipients r;
    serverAddSubscribers(server, &r, world.t.ref);
    // The sender is added even when it does not subscribe to the world.
    r.add(conn);
    // The world's owner is the game master who gets the full record, withheld fields included.
    serverSendThing(server, r, in, world.t.owner);
    serverAnnounce(server, ANNOUNCE_THING, world.t.ref, in->ref.id, in->ref.generation);
    if (withLink) {
        // The link is sent after the thing, so a client already holds the event when the link
        // naming it arrives.
        serverSendLink(server, r, &eventLink);
        serverAnnounce(server, ANNOUNCE_LINK, world.t.ref, eventLink.ref.id, eventLink.ref.generation);
    }
    serverSendAck(server, conn, kind);
}

// ---------------------------------------------------------------------------------------------
// Update Thing

void serverHandleUpdateThing(Server *server, ServerConnection *conn, const Thing *in) {
    const u32 kind = COMMAND_TYPE_UPDATE_THING;
    // The mark is taken before the first read. serverLockWorldOf compares against it to decide
    // whether the records must be read again.
    u64 mark = serverAnnounceMark(server);
    HeldThing stored(server);
    StoreResult r = storeThingGet(&server->store, in->ref, &server->pool, &stored.t);
    HeldThing world(server);
    const Thing *worldRecord = r == STORE_OK ? serverWorldOf(server, &stored.t, &world.t) : nullptr;
    // serverLockWorldOf may release and reread both records. r then holds the reread's result, and
    // worldRecord may have changed.
    if (r == STORE_OK) r = serverLockWorldOf(server, mark, &stored, &world, &worldRecord);
    if (r != STORE_OK)
        return serverRefuse(conn, kind, r == STORE_ERROR ? SERVER_STORAGE_ERROR : "no such thing");

    Thing next = {};
    const char *why = nullptr;
    // Only an Account may be updated without a world record.
    if (stored.t.type != THING_TYPE_ACCOUNT && !worldRecord)
        why = "the thing's world is gone";
    else
        why = serverDecideUpdate(server, conn, &stored.t, worldRecord, in, &next);
    // The text quota is checked after serverDecideUpdate, so it compares the merged next record
    // against the stored lengths.
    if (!why) why = serverTextQuotaRefusal(server, &next, &stored.t);
    // Ending a session moves its party in the same transaction.
    HeldThings moved(server);
    // moved is filled only when a session moves into replaying. For every other update it stays
    // empty.
    if (!why && !serverSessionEndChanges(server, &stored.t, &next, &moved.v)) why = SERVER_STORAGE_ERROR;
    if (!why) {
        // Without a moved party the update is one statement, the last step: no savepoint for it.
        StoreTransaction tx(&server->store, moved.v.empty());
        bool ok = tx.open && storeThingUpdate(&server->store, &stored.t, &next);
        // The moved characters are written after the update in the same transaction. The ok chain
        // stops writing at the first failure.
        for (const Thing &c : moved.v)
            ok = ok && storeThingPut(&server->store, &c);
        if (!ok || !tx.commit()) why = SERVER_STORAGE_ERROR;
    }
    if (why) {
        serverRefuse(conn, kind, why);
        // The sender may have changed its copy already: put it back to the truth.
        return serverSendBack(server, conn, &stored.t, worldRecord);
    }
    // `next` borrows its texts from `stored` or the command; both are released by their holders.
    serverAccepted(server, conn, kind, next.ref.generation, next.ref.id);
    if (!moved.v.empty())
        serverLog("connection %llu: session (%u,%u) ended, %zu characters moved or dead",
                  (unsigned long long)conn->id, next.ref.generation, next.ref.id, moved.v.size());
    Recipients rcp;
    // A World record goes to every logged-in connection. Any other record goes only to its world's
    // subscribers.
    if (next.type == THING_TYPE_WORLD)
        serverAddLoggedIn(server, &rcp);
    else
        serverAddSubscribers(server, &rcp, worldRecord->ref);
    rcp.add(conn);
    // Without a world record, the sender's own account stands as game master.
    serverSendThing(server, rcp, &next, worldRecord ? worldRecord->owner : conn->account);
    if (worldRecord)
        serverAnnounce(server, ANNOUNCE_THING, worldRecord->ref, next.ref.id, next.ref.generation);
    // Moved characters are sent and announced after the session itself, to the same recipients.
    for (const Thing &c : moved.v) {
        serverSendThing(server, rcp, &c, worldRecord->owner);
        serverAnnounce(server, ANNOUNCE_THING, worldRecord->ref, c.ref.id, c.ref.generation);
    }
    serverSendAck(server, conn, kind);
}

// The World a stored thing belongs to (a World its own), loaded into `world` when needed; null
// when it is gone or the thing is an Account.
const Thing *serverWorldOf(Server *server, const Thing *stored, Thing *world) {
    // A World needs no load and is returned as itself. The world argument is written only for
    // other types, and an Account never has one.
    if (stored->type == THING_TYPE_WORLD) return stored;
    const char *why = nullptr;
    if (stored->type != THING_TYPE_ACCOUNT && serverLoadWorld(server, stored->world, world, &why))
        return world;
    return nullptr;
}

StoreResult serverLockWorldOf(Server *server, u64 mark, HeldThing *stored, HeldThing *world,
                              const Thing **worldRecord) {
    // With no world, or when serverAnnounceLockAfter returns false, the records read before the
    // lock stand as they are.
    if (!*worldRecord || !serverAnnounceLockAfter(server, (*worldRecord)->ref, mark)) return STORE_OK;
    ThingRef ref = stored->t.ref;
    for (HeldThing *h : {stored, world}) {
        // Texts are released and each record is zeroed before the reread, so a holder never
        // releases the old texts a second time.
        thingReleaseTexts(h->pool, &h->t);
        h->t = Thing{};
    }
    // If the reread fails, worldRecord becomes null and the caller refuses using r.
    StoreResult r = storeThingGet(&server->store, ref, &server->pool, &stored->t);
    *worldRecord = r == STORE_OK ? serverWorldOf(server, &stored->t, &world->t) : nullptr;
    return r;
}

bool serverLoadWorldLocked(Server *server, ThingRef ref, HeldThing *world, const char **reason) {
    u64 mark = serverAnnounceMark(server);
    if (!serverLoadWorld(server, ref, &world->t, reason)) return false;
    // The same reread pattern as serverLockWorldOf, for a world loaded directly by its ref.
    if (!serverAnnounceLockAfter(server, ref, mark)) return true;
    thingReleaseTexts(world->pool, &world->t);
    world->t = Thing{};
    return serverLoadWorld(server, ref, &world->t, reason);
}

void serverSendBack(Server *server, ServerConnection *conn, const Thing *stored, const Thing *world) {
    // The stored record goes back only to a connection allowed to see it. Otherwise the refusal
    // alone is sent.
    if (serverCanSee(server, conn, stored, world))
        serverSendThingTo(server, conn, stored, world ? world->owner : conn->account);
}

// ---------------------------------------------------------------------------------------------
// Delete Thing

void serverHandleDeleteThing(Server *server, ServerConnection *conn, ThingRef ref) {
    const u32 kind = COMMAND_TYPE_DELETE_THING;
    u64 mark = serverAnnounceMark(server);
    HeldThing stored(server);
    StoreResult r = storeThingGet(&server->store, ref, &server->pool, &stored.t);
    HeldThing world(server);
    const Thing *worldRecord = r == STORE_OK ? serverWorldOf(server, &stored.t, &world.t) : nullptr;
    if (r == STORE_OK) r = serverLockWorldOf(server, mark, &stored, &world, &worldRecord);
    if (r != STORE_OK)
        return serverRefuse(conn, kind, r == STORE_ERROR ? SERVER_STORAGE_ERROR : "no such thing");
    // The type's access row decides whether it can be deleted at all, before world or owner are
    // checked.
    if (!serverThingAccess(stored.t.type)->gameMasterDeletes)
        return serverRefuse(conn, kind, "this kind of thing is not deleted");
    if (!worldRecord) return serverRefuse(conn, kind, "no such world");
    // Only the world's owner may delete.
    if (!thingRefsEq(worldRecord->owner, conn->account))
        return serverRefuse(conn, kind, "only the game master deletes");
    // A child left behind would name a parent that is gone; the client deletes only leaves.
    bool hasChildren = false, isAPlace = false;
    // Both lookups run before any write, and a failure of either refuses the command.
    if (!storeThingHasChildren(&server->store, ref, &hasChildren) ||
        !storeThingIsAPlace(&server->store, ref, &isAPlace))
        return serverRefuse(conn, kind, SERVER_STORAGE_ERROR);
    if (hasChildren) return serverRefuse(conn, kind, "it still has things under it");
    // The session log is the record of play: the places it names stay.
    if (isAPlace) return serverRefuse(conn, kind, "a session event names it as its place");

    std::vector<Link> links;
    Store *store = &server->store;
    // The links are listed before the transaction opens.
    if (storeLinksOfThing(store, ref, &links) != STORE_OK)
        return serverRefuse(conn, kind, SERVER_STORAGE_ERROR);
    StoreTransaction tx(store);
    bool ok = tx.open;
    // Each link is deleted first and then the thing, all in one transaction. The ok chain stops at
    // the first failure.
    for (const Link &l : links)
        ok = ok && storeLinkDelete(store, l.ref);
    if (!ok || !storeThingDelete(store, ref) || !tx.commit())
        return serverRefuse(conn, kind, SERVER_STORAGE_ERROR);
    serverAccepted(server, conn, kind, ref.generation, ref.id);
    Recipients rcp;
    serverAddSubscribers(server, &rcp, worldRecord->ref);
    rcp.add(conn);
    // A client drops the thing's links along with it.
    serverDeliver(server, rcp, wireEncodeDropThing(server->encodeBuffer, sizeof(server->encodeBuffer), ref));
    serverAnnounce(server, ANNOUNCE_DROP_THING, worldRecord->ref, ref.id, ref.generation);
}

// ---------------------------------------------------------------------------------------------
// Create Link

void serverHandleCreateLink(Server *server, ServerConnection *conn, const Link *in) {
    const u32 kind = COMMAND_TYPE_CREATE_LINK;
    if (in->type != LINK_TYPE_PERSON_IN_SESSION)
        return serverRefuse(conn, kind, "only a person joins a session this way");
    // The session is read again under its world's lock: another server may end it meanwhile.
    u64 mark = serverAnnounceMark(server);
    HeldThing session(server);
    StoreResult r = storeThingGet(&server->store, in->to, &server->pool, &session.t);
    HeldThing world(server);
    const Thing *worldRecord = r == STORE_OK ? serverWorldOf(server, &session.t, &world.t) : nullptr;
    if (r == STORE_OK) r = serverLockWorldOf(server, mark, &session, &world, &worldRecord);
    // A ref that names a thing of another type is refused as "no such session".
    if (r != STORE_OK || session.t.type != THING_TYPE_SESSION)
        return serverRefuse(conn, kind, r == STORE_ERROR ? SERVER_STORAGE_ERROR : "no such session");
    if (!worldRecord) return serverRefuse(conn, kind, "no such world");
    // Only the owner of the session's world may add to the party.
    if (!thingRefsEq(world.t.owner, conn->account))
        return serverRefuse(conn, kind, "only the game master forms a party");
    ThingType ft = THING_TYPE_NULL;
    if (!serverTypeInWorld(server, in->from, world.t.ref, &ft))
        return serverRefuse(conn, kind, SERVER_STORAGE_ERROR);
    // The from side must be a character of the session's own world.
    if (ft != THING_TYPE_CHARACTER) return serverRefuse(conn, kind, "not a character of the session's world");

    Recipients rcp;
    // Recipients are gathered before the duplicate lookup, but they are used only for a new link.
    serverAddSubscribers(server, &rcp, world.t.ref);
    rcp.add(conn);
    Link link = {};
    r = storeLinkFind(&server->store, LINK_TYPE_PERSON_IN_SESSION, in->from, in->to, &link);
    if (r == STORE_ERROR) return serverRefuse(conn, kind, SERVER_STORAGE_ERROR);
    if (r == STORE_OK) {
        // Already in the party: nothing to store, but the sender is told it is done.
        serverLog("connection %llu: %s repeated, link (%u,%u) kept", (unsigned long long)conn->id,
                  commandTypeName(kind), link.ref.generation, link.ref.id);
        // The existing link goes only to the sender. No serverAccepted is sent, no broadcast, and
        // no announcement.
        serverSendLinkTo(server, conn, &link);
        serverSendAck(server, conn, kind);
        return;
    }
    link.type = LINK_TYPE_PERSON_IN_SESSION;
    // opaque is copied from the command unchanged.
    link.opaque = in->opaque;
    link.from = in->from;
    link.to = in->to;
    if (!serverStoreNewLink(server, &link)) return serverRefuse(conn, kind, SERVER_STORAGE_ERROR);
    serverAccepted(server, conn, kind, link.ref.generation, link.ref.id);
    serverSendLink(server, rcp, &link);
    serverAnnounce(server, ANNOUNCE_LINK, world.t.ref, link.ref.id, link.ref.generation);
    serverSendAck(server, conn, kind);
}

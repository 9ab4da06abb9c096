// Who hears of a change, and the one place records are encoded and handed to the transport.
#include "server/server_internal.h"
#include "server/log.h"

// A linear scan of the connection's own list. serverSubscribe checks it first, so neither that
// list nor the server's map ever holds one world twice for one connection.
bool serverIsSubscribed(const ServerConnection *conn, ThingRef world) {
    for (ThingRef w : conn->subscriptions)
        if (thingRefsEq(w, world)) return true;
    return false;
}

// Packs a ref into one map key, with the generation in the high 32 bits and the id in the low 32.
// Generation 1 with id 5 gives 0x100000005, so two generations of one id never share a key.
static u64 _worldKey(ThingRef world) {
    return (u64)world.generation << 32 | world.id;
}

void serverSubscribe(Server *server, ServerConnection *conn, ThingRef world) {
    if (serverIsSubscribed(conn, world)) return;
    conn->subscriptions.push_back(world);
    // The connection's list and the per-world map are kept in step. serverUnsubscribe removes the
    // connection from both.
    server->subscribers[_worldKey(world)].push_back(conn);
}

void serverUnsubscribe(Server *server, ServerConnection *conn, ThingRef world) {
    if (!serverIsSubscribed(conn, world)) return;
    std::erase_if(conn->subscriptions, [world](ThingRef w) { return thingRefsEq(w, world); });
    auto at = server->subscribers.find(_worldKey(world));
    if (at == server->subscribers.end()) return;
    std::erase(at->second, conn);
    // A world's entry is erased once its last subscriber leaves. serverAddSubscribers then finds
    // no entry at all, rather than an empty list.
    if (at->second.empty()) server->subscribers.erase(at);
}

// The server's connections are distinct, so a list that starts empty needs no look for repeats:
// with it, every change's fan-out cost the square of its subscribers.
template <class Keep>
static void _addWhere(Recipients *r, const std::vector<ServerConnection *> &conns, Keep keep) {
    bool fresh = r->list.empty();
    if (fresh) r->list.reserve(conns.size() + 1); // and the sender, often added after
    for (ServerConnection *c : conns) {
        // Connections that are not logged in are skipped, whatever keep returns, for all three
        // callers.
        if (!c->loggedIn || !keep(c)) continue;
        // Only a batch added to a list that was empty is pushed directly. Any later batch goes
        // through add.
        if (fresh)
            r->list.push_back(c);
        else
            r->add(c);
    }
}

void serverAddSubscribers(Server *server, Recipients *r, ThingRef world) {
    auto at = server->subscribers.find(_worldKey(world));
    if (at != server->subscribers.end())
        _addWhere(r, at->second, [](const ServerConnection *) { return true; });
}

void serverAddLoggedIn(Server *server, Recipients *r) {
    _addWhere(r, server->connections, [](const ServerConnection *) { return true; });
}

void serverAddAccountConnections(Server *server, Recipients *r, ThingRef account) {
    _addWhere(r, server->connections,
              [account](const ServerConnection *c) { return thingRefsEq(c->account, account); });
}

// Every recipient gets the same bytes: whatever was last encoded into server->encodeBuffer. A
// length of 0 is how an encoding that did not fit arrives here, and then nothing is sent.
void serverDeliver(Server *server, const Recipients &r, u32 length) {
    if (length == 0 || r.list.empty()) return;
    // With no batch sender, or a single recipient, each connection goes through serverDeliverOne
    // instead.
    if (!server->sendMany || r.list.size() == 1) {
        for (ServerConnection *c : r.list)
            serverDeliverOne(server, c, length);
        return;
    }
    // The batch path adds the length to each connection itself, as serverDeliverOne does for one,
    // so serverStreamStep's budget counts these bytes on either path.
    for (ServerConnection *c : r.list)
        c->bytesSent += length;
    server->sendMany(server->sendContext, r.list.data(), (u32)r.list.size(), server->encodeBuffer, length);
}

void serverDeliverOne(Server *server, ServerConnection *conn, u32 length) {
    if (length == 0) return;
    conn->bytesSent += length;
    server->send(server->sendContext, conn, server->encodeBuffer, length);
}

// Returns 0 when the thing does not fit encodeBuffer. serverDeliver and serverDeliverOne treat
// that as nothing to send.
static u32 _encodeThing(Server *server, const Thing *thing) {
    u32 n =
        wireEncodeUpsertThing(server->encodeBuffer, sizeof(server->encodeBuffer), SERVER_DATA_VERSION, thing);
    if (n == 0)
        serverLog("thing (%u,%u) does not fit one message; not sent", thing->ref.generation, thing->ref.id);
    return n;
}

// What a row withholds (a thing's `notes` are its world's game master's own: a place sheet shows
// them to nobody else) every other connection gets empty. False when there is nothing to withhold.
static bool _withheldCopy(const Thing *thing, Thing *plain) {
    static const Thing EMPTY = {};
    u32 fields = serverThingAccess(thing->type)->withheldFields;
    *plain = *thing;
    // The copy keeps every field except the withheld ones, which are overwritten from a
    // zero-initialised Thing.
    serverCopyThingFields(plain, &EMPTY, fields);
    const u32 texts = THING_FIELD_NAME | THING_FIELD_DESCRIPTION | THING_FIELD_NOTES;
    // Any withheld field other than the three texts counts as withheld, even if the copy would
    // match. A text counts only when it is non-empty, so fields = NOTES with empty notes returns
    // false, and one encoding serves everyone.
    if (fields & ~texts) return true;
    return ((fields & THING_FIELD_NAME) && thing->name.length) ||
           ((fields & THING_FIELD_DESCRIPTION) && thing->description.length) ||
           ((fields & THING_FIELD_NOTES) && thing->notes.length);
}

void serverSendThing(Server *server, const Recipients &r, const Thing *thing, ThingRef gameMaster) {
    Thing plain;
    if (!_withheldCopy(thing, &plain)) return serverDeliver(server, r, _encodeThing(server, thing));
    Recipients gm, others;
    for (ServerConnection *c : r.list)
        (thingRefsEq(c->account, gameMaster) ? gm : others).list.push_back(c);
    // Each encode overwrites encodeBuffer. The game master's copy must therefore be delivered
    // before the plain copy is encoded; encoding both first would send the plain bytes to both
    // lists.
    serverDeliver(server, gm, _encodeThing(server, thing));
    serverDeliver(server, others, _encodeThing(server, &plain));
}

void serverSendThingTo(Server *server, ServerConnection *conn, const Thing *thing, ThingRef gameMaster) {
    Thing plain;
    bool gm = thingRefsEq(conn->account, gameMaster);
    // For the game master, _withheldCopy is never called and plain stays unfilled. plain is read
    // only when _withheldCopy returned true.
    serverDeliverOne(server, conn,
                     _encodeThing(server, gm || !_withheldCopy(thing, &plain) ? thing : &plain));
}

void serverSendLink(Server *server, const Recipients &r, const Link *link) {
    serverDeliver(
        server, r,
        wireEncodeUpsertLink(server->encodeBuffer, sizeof(server->encodeBuffer), SERVER_DATA_VERSION, link));
}

void serverSendLinkTo(Server *server, ServerConnection *conn, const Link *link) {
    serverDeliverOne(
        server, conn,
        wireEncodeUpsertLink(server->encodeBuffer, sizeof(server->encodeBuffer), SERVER_DATA_VERSION, link));
}

void serverSendAck(Server *server, ServerConnection *conn, u32 command) {
    serverDeliverOne(server, conn,
                     wireEncodeAck(server->encodeBuffer, sizeof(server->encodeBuffer), command));
}

void serverSendBadPw(Server *server, ServerConnection *conn) {
    serverDeliverOne(server, conn, wireEncodeBadPw(server->encodeBuffer, sizeof(server->encodeBuffer)));
}

void serverSendNotInWorld(Server *server, ServerConnection *conn) {
    serverDeliverOne(server, conn, wireEncodeNotInWorld(server->encodeBuffer, sizeof(server->encodeBuffer)));
}

bool serverStreamStep(Server *server, ServerConnection *conn, u32 budget) {
    u64 start = conn->bytesSent;
    // The budget is checked before each record, so one step may overrun it by up to a whole
    // record. A budget of 0 sends nothing.
    while (!conn->stream.empty() && conn->bytesSent - start < budget) {
        ServerStreamItem item = conn->stream.front();
        conn->stream.pop_front();
        if (item.kind == STREAM_WORLDS || item.kind == STREAM_WORLD_CONTENTS) {
            // The lookup is this step's work; the records follow in later ones.
            std::vector<ServerStreamItem> items;
            if (item.kind == STREAM_WORLDS)
                serverListWorlds(server, &item, &items);
            else
                serverListWorldContents(server, conn, &item, &items);
            // The listed items go ahead of everything already queued, so they are sent before any
            // later request in the stream.
            conn->stream.insert(conn->stream.begin(), items.begin(), items.end());
            // Each step does at most one listing and sends nothing after it.
            break;
        }
        // A record deleted since the answer began has had its Drop already: it is skipped.
        if (item.kind == STREAM_LINK) {
            Link link;
            if (storeLinkGet(&server->store, item.link, &link) == STORE_OK)
                serverSendLinkTo(server, conn, &link);
            continue;
        }
        HeldThing t(server);
        if (storeThingGet(&server->store, item.thing, &server->pool, &t.t) == STORE_OK)
            serverSendThingTo(server, conn, &t.t, item.ownGameMaster ? t.t.owner : item.gameMaster);
    }
    // True while items remain, so the caller knows another step is needed.
    return !conn->stream.empty();
}

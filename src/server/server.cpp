// Connections come and go here and every command starts here: decoded, checked, handed to its
// handler, refused with a log line.
#include "server/server_internal.h"

#include "server/log.h"
#include "server/passwords.h"

// ---------------------------------------------------------------------------------------------
// Outcomes

void serverRefuse(ServerConnection *conn, u32 kind, const char *reason) {
    // Refusing only writes a log line. Nothing is sent to the peer here, so any answer a refused
    // command gets comes from the caller.
    serverLogFrom(conn->address.c_str(), reason, "connection %llu: %s refused: %s",
                  (unsigned long long)conn->id, commandTypeName(kind), reason);
}

void serverAccepted(Server *server, ServerConnection *conn, u32 kind, u32 generation, u32 id) {
    // Counted before the log line. The pair logs the generation before the id, the reverse of the
    // order they sit in on the wire.
    server->commandsApplied++;
    serverLog("connection %llu: %s applied (%u,%u)", (unsigned long long)conn->id, commandTypeName(kind),
              generation, id);
}

// ---------------------------------------------------------------------------------------------
// Set-up

bool serverInit(Server *server, const char *dbPath, ServerSendFn send, void *sendContext) {
    // Started first: if it fails, the function returns before the store is opened, so nothing
    // needs closing.
    if (!passwordsInit()) {
        serverLogError("cannot start the password library");
        return false;
    }
    stringChunkPoolInit(&server->pool);
    server->send = send;
    server->sendContext = sendContext;
    server->commandsApplied = 0;
    // The pool and send callback are set even when the database then fails to open and false is
    // returned.
    return storeOpen(&server->store, dbPath);
}

void serverShutdown(Server *server) {
    storeClose(&server->store);
}

void serverConnectionAdd(Server *server, ServerConnection *conn) {
    server->connections.push_back(conn);
}

void serverConnectionRemove(Server *server, ServerConnection *conn) {
    // The loop walks a copy, so it stays valid if unsubscribing edits the connection's own list.
    std::vector<ThingRef> worlds = conn->subscriptions;
    for (ThingRef w : worlds)
        serverUnsubscribe(server, conn, w);
    // Linear search. Erasing keeps the other connections in order, and a connection that is not
    // listed is left alone.
    for (size_t i = 0; i < server->connections.size(); i++) {
        if (server->connections[i] == conn) {
            server->connections.erase(server->connections.begin() + (long)i);
            return;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Dispatch

// The reference at the start of an Update Thing's record, if the payload holds one.
static bool _peekUpdateRef(const u8 *payload, u32 length, ThingRef *ref) {
    // Holds the kind byte, then the id, then the generation, each four bytes little-endian: 1 + 4
    // + 4 = 9 bytes at least.
    if (length < 9) return false;
    ref->id = readU32FromBufferLE(payload + 1);
    ref->generation = readU32FromBufferLE(payload + 5);
    return true;
}

static void _resendStored(Server *server, ServerConnection *conn, ThingRef ref) {
    HeldThing stored(server);
    // A missing record or a store failure sends nothing back.
    if (storeThingGet(&server->store, ref, &server->pool, &stored.t) != STORE_OK) return;
    HeldThing world(server);
    serverSendBack(server, conn, &stored.t, serverWorldOf(server, &stored.t, &world.t));
}

ServerStep serverHandleCommand(Server *server, ServerConnection *conn, const u8 *payload, u32 length,
                               LoginJob *job) {
    // An empty payload is dropped before payload[0] is read.
    if (length == 0) return SERVER_STEP_DONE;
    u32 kind = payload[0];
    // Login is routed ahead of the loggedIn check, since it is the only command taken before
    // logging in.
    if (kind == COMMAND_TYPE_LOGIN) return serverHandleLogin(server, conn, payload, length, job);
    if (!conn->loggedIn) {
        // Once closing is decided, later commands are dropped without being counted or logged.
        if (conn->closeAfterFlush) return SERVER_STEP_DONE;
        conn->ignoredBeforeLogin++;
        serverLogFrom(conn->address.c_str(), "ignored", "connection %llu: %s ignored before login",
                      (unsigned long long)conn->id, commandTypeName(kind));
        // With the limit at 5, the fifth ignored command marks the connection. The transport then
        // closes it after flushing what is queued.
        if (conn->ignoredBeforeLogin >= SERVER_MAX_IGNORED_BEFORE_LOGIN) {
            serverLogFrom(conn->address.c_str(), "closing",
                          "connection %llu: closing after %u commands before login",
                          (unsigned long long)conn->id, conn->ignoredBeforeLogin);
            conn->closeAfterFlush = true;
            conn->closeReason = "too many commands before login";
        }
        return SERVER_STEP_DONE;
    }
    storeCommandStart(&server->store);
    HeldCommand held(server);
    WireCommand *cmd = &held.cmd;
    WireStatus status = wireDecodeCommand(payload, length, SERVER_DATA_VERSION, &server->pool, cmd);
    // A decode failure takes its reason from the status table; validation runs only on a command
    // that decoded.
    const char *why = status == WIRE_OK ? serverValidateCommand(cmd) : WIRE_STATUS_STRINGS[status];
    if (why) {
        serverRefuse(conn, kind, why);
        ThingRef ref;
        // A refused Update Thing that names its record is answered with the stored version, so the
        // sender's copy is put back.
        if (kind == COMMAND_TYPE_UPDATE_THING && _peekUpdateRef(payload, length, &ref))
            _resendStored(server, conn, ref);
        return SERVER_STEP_DONE;
    }
    switch (kind) {
    case COMMAND_TYPE_CREATE_THING:
        serverHandleCreateThing(server, conn, &cmd->thing);
        break;
    case COMMAND_TYPE_UPDATE_THING:
        serverHandleUpdateThing(server, conn, &cmd->thing);
        break;
    case COMMAND_TYPE_DELETE_THING:
        serverHandleDeleteThing(server, conn, cmd->ref);
        break;
    case COMMAND_TYPE_CREATE_LINK:
        serverHandleCreateLink(server, conn, &cmd->link);
        break;
    case COMMAND_TYPE_CREATE_WORLD:
        serverHandleCreateWorld(server, conn, &cmd->createWorld);
        break;
    case COMMAND_TYPE_GET_WORLD:
        serverHandleGetWorld(server, conn, cmd->ref);
        break;
    case COMMAND_TYPE_JOIN_WORLD:
        serverHandleJoinWorld(server, conn, cmd->ref);
        break;
    case COMMAND_TYPE_ACCEPT_REQUEST:
        serverHandleAcceptRequest(server, conn, cmd->linkRef);
        break;
    // Kinds that decode and validate but have no handler here are refused.
    default:
        serverRefuse(conn, kind, "not accepted by this server");
        break;
    }
    // Only a login can return anything but done.
    return SERVER_STEP_DONE;
}

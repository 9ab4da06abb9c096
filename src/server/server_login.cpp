// Logins: the quick checks, the slow password work the transport may run elsewhere, new accounts.
#include "server/server_internal.h"
#include "server/log.h"
#include "server/passwords.h"

LoginJob::~LoginJob() {
    if (!password.empty()) sodium_memzero(password.data(), password.size());
}

// ---------------------------------------------------------------------------------------------
// Login

static void badLogin(Server *server, ServerConnection *conn, const char *reason) {
    conn->badLogins++;
    serverLog("connection %llu: login refused (%s), %u of %u", (unsigned long long)conn->id, reason,
              conn->badLogins, SERVER_MAX_BAD_LOGINS);
    serverSendBadPw(server, conn);
    if (conn->badLogins >= SERVER_MAX_BAD_LOGINS) {
        serverLog("connection %llu: closing after %u refused logins", (unsigned long long)conn->id,
                  conn->badLogins);
        conn->closeAfterFlush = true;
    }
}

static void loginSucceeded(Server *server, ServerConnection *conn, ThingRef account, u32 kind) {
    conn->loggedIn = true;
    conn->account = account;
    serverDeliverOne(server, conn,
                     wireEncodeAccount(server->encodeBuffer, sizeof(server->encodeBuffer), kind, account,
                                       SERVER_DATA_VERSION));
    HeldThings worlds(server);
    if (storeThingsOfType(&server->store, THING_TYPE_WORLD, &server->pool, &worlds.v) == STORE_OK)
        for (const Thing &w : worlds.v)
            serverSendThingTo(server, conn, &w, w.owner);
    HeldThing self(server);
    if (storeThingGet(&server->store, account, &server->pool, &self.t) == STORE_OK)
        serverSendThingTo(server, conn, &self.t, account);
    serverLog("connection %llu: logged in as account (%u,%u)%s", (unsigned long long)conn->id,
              account.generation, account.id,
              kind == MESSAGE_TYPE_NEW_ACCOUNT_CREATED ? ", a new account" : "");
}

ServerStep serverHandleLogin(Server *server, ServerConnection *conn, const u8 *payload, u32 length,
                             LoginJob *job) {
    if (conn->loggedIn) {
        serverRefuse(conn, COMMAND_TYPE_LOGIN, "already logged in");
        serverSendBadPw(server, conn);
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
        serverRefuse(conn, COMMAND_TYPE_LOGIN, SERVER_STORAGE_ERROR);
        serverSendBadPw(server, conn);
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
        serverRefuse(conn, COMMAND_TYPE_LOGIN, "password could not be hashed");
        serverSendBadPw(server, conn);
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
    bool ok = false;
    if (r == STORE_NOT_FOUND) {
        StoreTransaction tx(&server->store);
        ok = tx.open && serverNewThingRef(server, &thing.ref);
        if (ok) {
            thing.type = THING_TYPE_ACCOUNT;
            String name = {(u32)job->name.size(), (u32)job->name.size(), job->name.data()};
            thing.name = allocStringChunkList(&server->pool, name);
            ok = storeThingPut(&server->store, &thing) &&
                 storeAccountPut(&server->store, thing.ref, job->name.data(), (u32)job->name.size(),
                                 job->newHash.c_str()) &&
                 tx.commit();
            thingReleaseTexts(&server->pool, &thing);
        }
    }
    if (!ok) {
        serverRefuse(conn, COMMAND_TYPE_LOGIN, "the account could not be stored");
        serverSendBadPw(server, conn);
        return SERVER_STEP_DONE;
    }
    loginSucceeded(server, conn, thing.ref, MESSAGE_TYPE_NEW_ACCOUNT_CREATED);
    return SERVER_STEP_DONE;
}

// Logins: the quick checks, the slow password work the transport may run elsewhere, new accounts.
#include "server/server_internal.h"
#include "server/log.h"
#include "server/passwords.h"
#include "server/store_pg.h"

#include <chrono>
#include <cmath>

// Zeroes the copied password bytes before the string's storage is freed, so the plaintext does not
// outlive the job in memory.
LoginJob::~LoginJob() {
    if (!password.empty()) sodium_memzero(password.data(), password.size());
}

// ---------------------------------------------------------------------------------------------
// Slowing down guesses

// Failures without a success that are free of any wait, and how long a quiet key is remembered.
constexpr u32 LOGIN_FREE_FAILURES = 2;
constexpr f64 LOGIN_FAILURES_FORGOTTEN = 900.0;
// Keys remembered at most; beyond, the quiet ones are forgotten first.
constexpr size_t LOGIN_THROTTLE_KEYS = 65536;

// The name's raw bytes used as a map key, so names are compared byte for byte.
static std::string _accountKey(const LoginJob *job) {
    return std::string(job->name.begin(), job->name.end());
}

// Joins the account name and the connection's address with a zero byte between them, giving one
// key per (account, address) pair for the pair map and the trusted set.
static std::string _trustKey(const LoginJob *job, const ServerConnection *conn) {
    return _accountKey(job) + '\0' + conn->address;
}

// When the next try of a key may be checked: a wait that doubles with each failure past the free
// ones, up to the maximum, counted from the last failure.
static f64 _failuresWait(const ServerLimits *limits, const LoginFailures *f, f64 now) {
    // No wait when there is no record, when the count is still within the free failures, or when
    // the last failure is more than 900 s old. Because count > 2 past this line, the exponent
    // below cannot wrap, and capping it at 30 keeps ldexp finite.
    if (!f || f->count <= LOGIN_FREE_FAILURES || now - f->last > LOGIN_FAILURES_FORGOTTEN) return 0.0;
    // Example: count 3 gives 2^0, one loginBackoff; count 5 gives 2^2, four times loginBackoff.
    f64 wait = limits->loginBackoff * std::ldexp(1.0, (int)std::min(f->count - LOGIN_FREE_FAILURES - 1, 30u));
    // The capped wait runs from the last failure, so time already passed counts: a 4 s wait whose
    // failure was 3 s ago leaves 1 s. It is never negative.
    return std::max(0.0, f->last + std::min(wait, limits->loginBackoffMax) - now);
}

// Null when the key has no record; the pointer is valid only until the map next changes.
static const LoginFailures *_findFailures(const std::unordered_map<std::string, LoginFailures> &map,
                                          const std::string &key) {
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

// Does nothing below the key limit. At the limit it drops every key quiet for more than 900 s.
static void _forgetQuiet(std::unordered_map<std::string, LoginFailures> *map, f64 now) {
    if (map->size() < LOGIN_THROTTLE_KEYS) return;
    for (auto it = map->begin(); it != map->end();)
        it = now - it->second.last > LOGIN_FAILURES_FORGOTTEN ? map->erase(it) : std::next(it);
    // Still full of _fresh failures: start over rather than grow without bound.
    if (map->size() >= LOGIN_THROTTLE_KEYS) map->clear();
}

// Prunes first, so the insert below never grows the map past LOGIN_THROTTLE_KEYS.
static void _recordFailure(std::unordered_map<std::string, LoginFailures> *map, const std::string &key,
                           f64 now) {
    _forgetQuiet(map, now);
    LoginFailures &f = (*map)[key];
    // A failure after a quiet spell starts a fresh count, so old failures do not carry into a new
    // wait. A new entry's last of 0 also resets here once the steady clock is past 900 s.
    if (now - f.last > LOGIN_FAILURES_FORGOTTEN) f.count = 0;
    f.count++;
    f.last = now;
}

// Whether the key has failures that still count, with the same 900 s window that _failuresWait
// uses.
static bool _fresh(const LoginFailures *f, f64 now) {
    return f && f->count > 0 && now - f->last <= LOGIN_FAILURES_FORGOTTEN;
}

// ---------------------------------------------------------------------------------------------
// Failures shared by the servers of one PostgreSQL database: a guesser gains nothing by spreading
// its guesses over them. Kept in wall-clock seconds there, the steady clock's here.

enum SharedKey : u32 { SHARED_ADDRESS, SHARED_ACCOUNT, SHARED_ACCOUNT_ADDRESS, SHARED_TRUSTED, SHARED_KEYS };
// A trusted pair (a past login from that address) is remembered this long.
constexpr f64 LOGIN_TRUST_KEPT = 90 * 86400.0;

// Wall-clock seconds, which every server sharing the database can compare, unlike each one's
// steady clock.
static f64 _wallSeconds() {
    return std::chrono::duration<f64>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Binds address, account key and pair key as ?1, ?2 and ?3, the order that every query here
// expects.
static void _bindKeys(StorePg *pg, const std::string keys[3]) {
    for (int i = 0; i < 3; i++)
        storePgBindBytes(pg, i + 1, keys[i].data(), (u32)keys[i].size(), false);
}

// The login's rows, read when it arrives: what other servers counted replaces what this one knew.
static void _loadShared(Server *server, const std::string keys[3]) {
    // Without PostgreSQL there is nothing shared: only this server's maps apply.
    StorePg *pg = server->store.pg;
    if (!pg) return;
    _bindKeys(pg, keys);
    const PGresult *r =
        storePgRead(pg, STORE_STMT_COUNT,
                    "SELECT kind, count, last FROM login_failures WHERE (kind = 0 AND key = ?1)"
                    " OR (kind = 1 AND key = ?2) OR (kind IN (2, 3) AND key = ?3)");
    // On a failed read the maps are left as they are rather than cleared.
    if (!r) return; // what this server knows still holds
    LoginThrottle *t = &server->throttle;
    std::unordered_map<std::string, LoginFailures> *maps[3] = {&t->byAddress, &t->byAccount,
                                                               &t->byAccountAddress};
    bool found[SHARED_KEYS] = {};
    // Moves a wall-clock time onto this server's steady clock. Example: steady 50 and wall 1000
    // give -950, so a row last failed at wall 990 becomes steady 40, 10 s ago.
    f64 steadyMinusWall = serverSteadySeconds() - _wallSeconds();
    for (int i = 0; i < storePgRowCount(r); i++) {
        u32 kind = (u32)storePgInt(r, i, 0);
        // Kinds outside the four known ones are skipped, so maps[kind] is only indexed with 0 to
        // 2.
        if (kind >= SHARED_KEYS) continue;
        found[kind] = true;
        // A trusted row only adds the pair to the local set; a missing one does not remove it.
        if (kind == SHARED_TRUSTED)
            t->trusted.insert(keys[2]);
        else
            (*maps[kind])[keys[kind]] =
                LoginFailures{(u32)storePgInt(r, i, 1), storePgFloat(r, i, 2) + steadyMinusWall};
    }
    // Gone from the database: a login succeeded elsewhere, or the failures were forgotten.
    for (u32 kind = 0; kind < 3; kind++)
        if (!found[kind]) maps[kind]->erase(keys[kind]);
}

// Writes the outcome for all three keys so that other servers see it on their next _loadShared.
static void _recordShared(Server *server, const std::string keys[3], bool ok) {
    StorePg *pg = server->store.pg;
    if (!pg) return;
    _bindKeys(pg, keys);
    storePgBindFloat(pg, 4, _wallSeconds());
    // Success deletes the failure rows of the address, the account and the pair, and inserts or
    // refreshes the pair's trusted row (kind 3, count 0) stamped with the current wall time.
    if (ok) {
        storePgWrite(
            pg, STORE_STMT_COUNT,
            "WITH d AS (DELETE FROM login_failures WHERE (kind = 0 AND key = ?1) OR (kind = 1 AND key = ?2)"
            "   OR (kind = 2 AND key = ?3))"
            " INSERT INTO login_failures VALUES (3, ?3, 0, ?4) ON CONFLICT (kind, key) DO UPDATE SET last = "
            "?4");
        return;
    }
    // A failure adds one to each of the three rows, restarting at 1 when the last failure is older
    // than the 900 s window. This matches _recordFailure locally.
    storePgBindFloat(pg, 5, LOGIN_FAILURES_FORGOTTEN);
    storePgWrite(
        pg, STORE_STMT_COUNT,
        "INSERT INTO login_failures SELECT k.kind, k.key, 1, ?4 FROM (VALUES (0, ?1), (1, ?2), (2, ?3))"
        "   AS k(kind, key)"
        " ON CONFLICT (kind, key) DO UPDATE SET last = ?4, count = CASE WHEN ?4 - login_failures.last > ?5"
        "   THEN 1 ELSE login_failures.count + 1 END");
}

// Deletes failure rows older than the failure window and trusted rows older than 90 days.
void serverLoginForgetShared(Server *server) {
    if (!server->store.pg) return;
    storePgBindFloat(server->store.pg, 1, _wallSeconds() - LOGIN_FAILURES_FORGOTTEN);
    storePgBindFloat(server->store.pg, 2, _wallSeconds() - LOGIN_TRUST_KEPT);
    u64 forgotten = 0;
    storePgRunCounted(
        server->store.pg,
        "DELETE FROM login_failures WHERE (kind <> 3 AND last < ?1) OR (kind = 3 AND last < ?2)", &forgotten);
}

// The wait comes from the address's failures, and also from the account's failures when this pair
// itself has failures that still count. Example: an account guessed from address A is not slowed
// from address B until B fails too.
f64 serverLoginWait(Server *server, const ServerConnection *conn, const LoginJob *job, bool *suspect) {
    LoginThrottle *t = &server->throttle;
    f64 now = serverSteadySeconds();
    const LoginFailures *byAddress = _findFailures(t->byAddress, conn->address);
    f64 wait = _failuresWait(&server->limits, byAddress, now);
    *suspect = _fresh(byAddress, now);
    // An account's failures slow only the addresses that made them: guesses from elsewhere never
    // slow its owner, from where they logged in before or from an address that has not guessed.
    std::string key = _trustKey(job, conn);
    // A trusted pair, or a name with no account, is never slowed by the account's failures.
    if (job->existing && !t->trusted.count(key)) {
        const LoginFailures *byAccount = _findFailures(t->byAccount, _accountKey(job));
        // Only this address's own fresh failures against the account bring in the account-wide
        // wait.
        if (_fresh(_findFailures(t->byAccountAddress, key), now))
            wait = std::max(wait, _failuresWait(&server->limits, byAccount, now));
        *suspect = *suspect || _fresh(byAccount, now);
    }
    return wait;
}

// Refreshes the three keys from the shared table before computing the wait, so failures counted by
// other servers apply here.
f64 serverLoginDelay(Server *server, const ServerConnection *conn, const LoginJob *job, bool *suspect) {
    const std::string keys[3] = {conn->address, _accountKey(job), _trustKey(job, conn)};
    _loadShared(server, keys);
    f64 wait = serverLoginWait(server, conn, job, suspect);
    if (wait > 0.0)
        serverLogFrom(conn->address.c_str(), "waits",
                      "connection %llu: login from %s waits %.2f s after repeated failures",
                      (unsigned long long)conn->id, conn->address.c_str(), wait);
    return wait;
}

// The shared rows are written first; the local maps are then changed to match them.
static void _loginOutcome(Server *server, const ServerConnection *conn, const LoginJob *job, bool ok) {
    LoginThrottle *t = &server->throttle;
    std::string key = _trustKey(job, conn);
    const std::string keys[3] = {conn->address, _accountKey(job), key};
    _recordShared(server, keys, ok);
    if (ok) {
        t->byAddress.erase(conn->address);
        t->byAccount.erase(_accountKey(job));
        t->byAccountAddress.erase(key);
        // The trusted set is cleared when full rather than growing without bound.
        if (t->trusted.size() >= LOGIN_THROTTLE_KEYS) t->trusted.clear();
        t->trusted.insert(key);
        return;
    }
    f64 now = serverSteadySeconds();
    // A failure counts against the address, the account and the pair, each with its own window.
    _recordFailure(&t->byAddress, conn->address, now);
    _recordFailure(&t->byAccount, _accountKey(job), now);
    _recordFailure(&t->byAccountAddress, key, now);
}

// ---------------------------------------------------------------------------------------------
// Login

static void _badLogin(Server *server, ServerConnection *conn, const char *reason) {
    // Counted per connection. Only decode, validation and wrong-password refusals call this, so
    // store errors and an "already logged in" refusal do not count.
    conn->badLogins++;
    serverLogFrom(conn->address.c_str(), reason, "connection %llu: login refused (%s), %u of %u",
                  (unsigned long long)conn->id, reason, conn->badLogins, SERVER_MAX_BAD_LOGINS);
    serverSendBadPw(server, conn);
    if (conn->badLogins >= SERVER_MAX_BAD_LOGINS) {
        serverLogFrom(conn->address.c_str(), "closing", "connection %llu: closing after %u refused logins",
                      (unsigned long long)conn->id, conn->badLogins);
        // The bad-password reply queued above is sent before the connection closes.
        conn->closeAfterFlush = true;
        conn->closeReason = "too many refused logins";
    }
}

static void _loginSucceeded(Server *server, ServerConnection *conn, ThingRef account, u32 kind) {
    conn->loggedIn = true;
    conn->account = account;
    // The account message goes out first; the worlds and the account record then follow through
    // the connection's stream.
    serverDeliverOne(server, conn,
                     wireEncodeAccount(server->encodeBuffer, sizeof(server->encodeBuffer), kind, account,
                                       SERVER_DATA_VERSION));
    // Every World, then the caller's Account: as many as there are, as the connection takes them.
    conn->stream.push_back(ServerStreamItem{STREAM_WORLDS, false, {}, {}, {}});
    // The account is both the thing to send and the key of the item.
    conn->stream.push_back(ServerStreamItem{STREAM_THING, false, account, account, {}});
    serverLog("connection %llu: logged in as account (%u,%u)%s", (unsigned long long)conn->id,
              account.generation, account.id,
              kind == MESSAGE_TYPE_NEW_ACCOUNT_CREATED ? ", a new account" : "");
}

ServerStep serverHandleLogin(Server *server, ServerConnection *conn, const u8 *payload, u32 length,
                             LoginJob *job) {
    // Refused without counting against the connection.
    if (conn->loggedIn) {
        serverRefuse(conn, COMMAND_TYPE_LOGIN, "already logged in");
        serverSendBadPw(server, conn);
        return SERVER_STEP_DONE;
    }
    // The decoded command's texts return to the pool when this function returns.
    HeldCommand held(server);
    WireStatus status = wireDecodeCommand(payload, length, SERVER_DATA_VERSION, &server->pool, &held.cmd);
    if (status != WIRE_OK) {
        _badLogin(server, conn, WIRE_STATUS_STRINGS[status]);
        return SERVER_STEP_DONE;
    }
    if (const char *why = serverValidateCommand(&held.cmd)) {
        _badLogin(server, conn, why);
        return SERVER_STEP_DONE;
    }
    const WireLogin *login = &held.cmd.login;
    ThingRef account = NULL_THING_REF;
    std::string hash;
    StoreResult r = storeAccountFind(&server->store, login->name.data, login->name.length, &account, &hash);
    // STORE_NOT_FOUND is not an error: it sends the login on as a new account.
    if (r == STORE_ERROR) {
        serverRefuse(conn, COMMAND_TYPE_LOGIN, SERVER_STORAGE_ERROR);
        serverSendBadPw(server, conn);
        return SERVER_STEP_DONE;
    }
    // Everything the slow step and serverLoginFinish need is copied into the job, because the
    // decoded command is released on return.
    job->connectionId = conn->id;
    job->name.assign(login->name.data, login->name.data + login->name.length);
    job->password.assign(login->password.data, login->password.data + login->password.length);
    job->existing = r == STORE_OK;
    job->account = account;
    job->storedHash = hash;
    job->passwordOk = false;
    job->newHash.clear();
    // The caller is expected to run loginJobRun and then serverLoginFinish.
    return SERVER_STEP_LOGIN_PENDING;
}

// Reads and writes only the job, none of the server. An existing account checks the stored hash; a
// new name gets a hash made, and passwordOk then means hashing succeeded.
void loginJobRun(LoginJob *job) {
    u32 n = (u32)job->password.size();
    if (job->existing) {
        job->passwordOk = passwordVerify(job->storedHash.c_str(), job->password.data(), n);
    } else {
        // The hash buffer on the stack is zeroed once copied into newHash.
        char hash[PASSWORD_HASH_BYTES];
        job->passwordOk = passwordHash(job->password.data(), n, hash);
        if (job->passwordOk) job->newHash = hash;
        sodium_memzero(hash, sizeof(hash));
    }
}

void serverLoginAbandoned(Server *server, const ServerConnection *conn, const LoginJob *job) {
    // Counts an unfinished or failed check of an existing account as a failure, so leaving during
    // the check does not escape the count. A new-name job records nothing.
    if (job->existing && !job->passwordOk) _loginOutcome(server, conn, job, false);
}

ServerStep serverLoginFinish(Server *server, ServerConnection *conn, LoginJob *job) {
    if (job->existing) {
        // Recorded before the disabled check, so a right password clears the failures and trusts
        // the pair even when the account turns out to be disabled.
        _loginOutcome(server, conn, job, job->passwordOk);
        // Asked only of the right password, so that a guesser learns nothing of the account.
        bool disabled = false;
        // When the disabled check fails, the account is treated as disabled.
        if (job->passwordOk && storeAccountDisabled(&server->store, job->account, &disabled) != STORE_OK)
            disabled = true;
        if (job->passwordOk && disabled) {
            serverRefuse(conn, COMMAND_TYPE_LOGIN, "the account is disabled");
            serverSendBadPw(server, conn);
        } else if (job->passwordOk) {
            _loginSucceeded(server, conn, job->account, MESSAGE_TYPE_ACCOUNT_ID);
        } else {
            _badLogin(server, conn, "wrong password");
        }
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
    // The name now exists: the job becomes a check of the new owner's stored hash and goes back
    // through the slow step. The hash made here is not used.
    if (r == STORE_OK) {
        job->existing = true;
        job->account = account;
        job->storedHash = hash;
        job->passwordOk = false;
        return SERVER_STEP_LOGIN_PENDING;
    }
    Thing thing = {};
    bool ok = false;
    // A STORE_ERROR from the second lookup leaves ok false and is refused as not stored.
    if (r == STORE_NOT_FOUND) {
        StoreTransaction tx(&server->store);
        // The reference, the Account thing and its account row (name and hash) are written in one
        // transaction. Any false result leaves ok false and skips the commit.
        ok = tx.open && serverNewThingRef(server, &thing.ref);
        if (ok) {
            thing.type = THING_TYPE_ACCOUNT;
            String name = {(u32)job->name.size(), (u32)job->name.size(), job->name.data()};
            thing.name = allocStringChunkList(&server->pool, name);
            ok = storeThingPut(&server->store, &thing) &&
                 storeAccountPut(&server->store, thing.ref, job->name.data(), (u32)job->name.size(),
                                 job->newHash.c_str()) &&
                 tx.commit();
            // The name's texts go back to the pool whether or not storing succeeded.
            thingReleaseTexts(&server->pool, &thing);
        }
    }
    if (!ok) {
        serverRefuse(conn, COMMAND_TYPE_LOGIN, "the account could not be stored");
        serverSendBadPw(server, conn);
        return SERVER_STEP_DONE;
    }
    // A new account's first login also clears the three keys and trusts the pair.
    _loginOutcome(server, conn, job, true);
    _loginSucceeded(server, conn, thing.ref, MESSAGE_TYPE_NEW_ACCOUNT_CREATED);
    return SERVER_STEP_DONE;
}

#include "rules_fixture.h"
#include "server/log.h"

// What one step of a large answer may take; the transport's batches are of this order.
constexpr u32 LOCAL_STREAM_BUDGET = 16 << 10;

// In place of loginJobRun, whose Argon2id these tests have no need to pay for: the stored "hash"
// is the password behind a marker no real hash starts with. What follows the check
// (serverLoginFinish) is the server's own.
static void cheapPasswordCheck(LoginJob *job) {
    std::string given = "in-process test:" + std::string(job->password.begin(), job->password.end());
    if (job->existing) {
        job->passwordOk = job->storedHash == given;
    } else {
        job->newHash = given;
        job->passwordOk = true;
    }
}

// The transport's part: each payload sent to a connection, decoded as a client decodes it.
static void recordSend(void *, ServerConnection *conn, const u8 *payload, u32 length) {
    LocalClient *c = (LocalClient *)conn->transport;
    EXPECT_LE(length, (u32)MAX_PAYLOAD_LEN) << "a payload no frame can carry";
    Msg m;
    m.raw.assign(payload, payload + length);
    u32 version = 0;
    WireStatus status = wireDecodeMessage(m.raw.data(), length, DATA_VERSION_MAX, &c->pool, &m.m, &version);
    if (status != WIRE_OK) {
        ADD_FAILURE() << "connection " << conn->id
                      << " was sent a message it cannot decode: " << WIRE_STATUS_STRINGS[status];
        return;
    }
    c->received.push_back(std::move(m));
}

static void keepLine(void *ctx, const char *line) {
    std::string *log = (std::string *)ctx;
    log->append(line);
    log->push_back('\n');
}

bool LocalServer::start() {
    serverLogSetTap(keepLine, &log);
    started = serverInit(core.get(), database.location.c_str(), recordSend, this);
    return started;
}

LocalServer::~LocalServer() {
    if (started) serverShutdown(core.get());
    serverLogSetTap(nullptr, nullptr);
    // Each pool reserves its own address space: a run of many tests gives it back as it goes.
    arenaRelease(&core->pool.arena);
}

LocalClient::LocalClient() {
    stringChunkPoolInit(&pool);
}

LocalClient::~LocalClient() {
    if (server) serverConnectionRemove(server->core.get(), &conn);
    arenaRelease(&pool.arena);
}

void LocalClient::open(LocalServer *on, const char *address) {
    server = on;
    conn.id = on->nextConnectionId++;
    conn.address = address;
    conn.transport = this;
    serverConnectionAdd(on->core.get(), &conn);
}

bool LocalClient::sendPayload(const u8 *payload, u32 length) {
    // No frame carries more, and the transport closes a connection that sends an empty one.
    if (!server || conn.closeAfterFlush || length == 0 || length > MAX_PAYLOAD_LEN) return false;
    Server *core = server->core.get();
    LoginJob job;
    ServerStep step = serverHandleCommand(core, &conn, payload, length, &job);
    while (step == SERVER_STEP_LOGIN_PENDING) {
        cheapPasswordCheck(&job);
        step = serverLoginFinish(core, &conn, &job);
    }
    // The transport applies no further command of the connection before its answer is out.
    while (serverStreamStep(core, &conn, LOCAL_STREAM_BUDGET)) {
    }
    return true;
}

bool LocalClient::recv(Msg *out) {
    if (received.empty()) return false;
    *out = std::move(received.front());
    received.pop_front();
    return true;
}

std::vector<Msg> LocalClient::sync() {
    return syncThrough(this);
}

std::vector<Msg> LocalClient::login(const std::string &name, const std::string &password) {
    return loginThrough(this, name, password);
}

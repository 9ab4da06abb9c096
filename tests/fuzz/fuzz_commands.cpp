// Arbitrary bytes as a command payload: the decoder, the server's checks and the whole command
// path (against a real database, from a logged-in game master who owns a world) must neither
// crash nor read or write out of bounds.
#include "server/log.h"
#include "server/server.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sqlite3.h>
#include <string>
#include <unistd.h>

static Server *fuzz_server;
static ServerConnection fuzz_conn;
static std::string fuzz_dir;

static void removeDatabase() {
    serverShutdown(fuzz_server);
    std::error_code ignored;
    std::filesystem::remove_all(fuzz_dir, ignored);
}

static void discard(void *, ServerConnection *, const u8 *, u32) {}

// Runs a command to its end, the login's hashing included.
static void apply(const u8 *payload, u32 length) {
    LoginJob job;
    ServerStep step = serverHandleCommand(fuzz_server, &fuzz_conn, payload, length, &job);
    while (step == SERVER_STEP_LOGIN_PENDING) {
        loginJobRun(&job);
        step = serverLoginFinish(fuzz_server, &fuzz_conn, &job);
    }
    // Large answers go out as the transport asks for them; here, all at once.
    while (serverStreamStep(fuzz_server, &fuzz_conn, 1u << 20)) {
    }
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    serverLogSetEnabled(false);
    char dir[] = "/tmp/hexwarden-fuzz-commands-XXXXXX";
    if (!mkdtemp(dir)) abort();
    fuzz_dir = dir;
    std::string path = fuzz_dir + "/fuzz.db";
    fuzz_server = new Server();
    if (!serverInit(fuzz_server, path.c_str(), discard, nullptr)) abort();
    atexit(removeDatabase);
    // Durability is not what is being fuzzed; syncing every accepted command would only slow it.
    sqlite3_exec(fuzz_server->store.db, "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
    fuzz_conn.id = 1;

    u8 buffer[512];
    String name = {2, 2, (u8 *)"gm"};
    String password = {2, 2, (u8 *)"pw"};
    apply(buffer, wireEncodeLogin(buffer, sizeof(buffer), 0, 0, name, password));
    if (!fuzz_conn.loggedIn) abort();
    // A world to aim at: its references are small numbers the fuzzer finds easily.
    WireCreateWorld w = {};
    w.worldName = name;
    w.climate = 1;
    w.habitation = 1;
    w.terrain = 1;
    w.domainCoord = Xyz{1, -1, 0};
    w.scales = NEW_WORLD_SCALES;
    apply(buffer, wireEncodeCreateWorld(buffer, sizeof(buffer), &w));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, size_t size) {
    if (size == 0 || size > MAX_PAYLOAD_LEN) return 0;
    WireCommand cmd;
    if (wireDecodeCommand(data, (u32)size, SERVER_DATA_VERSION, &fuzz_server->pool, &cmd) == WIRE_OK) {
        serverValidateCommand(&cmd);
        thingReleaseTexts(&fuzz_server->pool, &cmd.thing);
    }
    // A Login on this connection is refused, so the session lasts for every input.
    apply(data, (u32)size);
    if (!fuzz_conn.loggedIn) abort();
    return 0;
}

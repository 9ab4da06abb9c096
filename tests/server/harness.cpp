/*
 * Provides the harness for the server tests: a scratch directory, an optional scratch PostgreSQL
 * database, a child server process and a protocol client. The server runs as a child process whose
 * stdout and stderr go into one pipe, and a reader thread drains that pipe into a mutex-guarded
 * log. ServerProcess::start builds the command line and waits until the log shows the listening
 * port; stop sends SIGTERM and kill9 sends SIGKILL, and each joins the reader so the log is
 * complete afterwards. TestClient writes each payload behind a length header over TCP or TLS and
 * decodes answers into Msg. The payload builders and the filters below encode commands and pick
 * messages out of answers.
 */
#include "harness.h"
#include "world/world_test_util.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

using Clock = std::chrono::steady_clock;

static double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

TempDir::TempDir() {
    // mkdtemp fills in the XXXXXX in place and creates the directory; on failure path stays empty,
    // which the destructor reads as nothing to remove.
    char pattern[] = "/tmp/hexwarden-server-test-XXXXXX";
    char *made = mkdtemp(pattern);
    path = made ? made : "";
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
}

// ---------------------------------------------------------------------------------------------
// The server process

// The binary built beside the tests, or the one named by $HW_SERVER_UNDER_TEST (a packaged one).
static const char *serverBinary() {
    // An empty variable counts as unset.
    const char *other = getenv("HW_SERVER_UNDER_TEST");
    return other && *other ? other : HW_SERVER_BINARY;
}

// Standard input is `input` when given (small: it must fit the pipe), else /dev/null.
static pid_t spawn(const std::vector<std::string> &args, int *outFd, u64 fileSizeLimit,
                   const std::string *input = nullptr) {
    int fds[2], in[2];
    if (pipe(fds) != 0) return -1;
    // With input, a pipe whose read end becomes the child's stdin; without it, /dev/null opened
    // close-on-exec, with in[1] = -1 marking no writer, and the comma expression's value is
    // whether that open failed.
    if (input ? pipe(in) != 0 : (in[0] = open("/dev/null", O_RDONLY | O_CLOEXEC), in[1] = -1, in[0] < 0))
        return -1;
    if (input) {
        // The input is written whole before fork and the write end is closed, so the child reads
        // end of file after it; an input larger than the pipe buffer would block here.
        bool whole = write(in[1], input->data(), input->size()) == (ssize_t)input->size();
        ::close(in[1]);
        if (!whole) return -1;
    }
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        // In the child, stdout and stderr both go into one pipe, so the log keeps their
        // interleaving.
        dup2(in[0], STDIN_FILENO);
        ::close(in[0]);
        // The server must not outlive a test program that dies halfway.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(fds[1], STDOUT_FILENO);
        dup2(fds[1], STDERR_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        if (fileSizeLimit) {
            // Writes past the limit then fail with EFBIG instead of killing the process.
            signal(SIGXFSZ, SIG_IGN);
            // Soft and hard limits are equal, in bytes; zero skips this block and leaves the limit
            // as it was.
            rlimit limit = {fileSizeLimit, fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        std::vector<char *> argv;
        argv.push_back((char *)serverBinary());
        for (const std::string &a : args)
            argv.push_back((char *)a.c_str());
        argv.push_back(nullptr);
        // If exec fails, the child leaves with 127 through _exit, which runs no atexit handlers
        // and flushes no copied stdio buffers.
        execv(serverBinary(), argv.data());
        _exit(127);
    }
    ::close(fds[1]);
    ::close(in[0]);
    *outFd = fds[0];
    return pid;
}

// Waits for the child at most `seconds`; SIGKILL after that. Returns the exit status or -1.
static int reap(pid_t pid, double seconds) {
    Clock::time_point start = Clock::now();
    int status = 0;
    // Polls every 10 ms with WNOHANG; a death by signal gives -1 just as a timeout does, and after
    // SIGKILL the blocking waitpid reaps the child so no zombie stays.
    while (secondsSince(start) < seconds) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0) return -1;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

// A server still running is killed so no child outlives the object; the reader is joined before
// the descriptor it reads is closed.
ServerProcess::~ServerProcess() {
    if (pid > 0) kill9();
    if (reader.joinable()) reader.join();
    if (outFd >= 0) ::close(outFd);
}

bool harnessTls() {
    const char *mode = getenv("HW_SERVER_TLS");
    return mode && strcmp(mode, "1") == 0;
}

// Any non-empty HW_PG_SOCKET switches the tests to PostgreSQL.
bool harnessPostgres() {
    const char *socket = getenv("HW_PG_SOCKET");
    return socket && *socket;
}

// A database of the scratch cluster: the maintenance one makes and drops the tests' own.
static std::string clusterLocation(const char *database) {
    // Called only when harnessPostgres() holds, so getenv here does not return null.
    return std::string("postgresql:///") + database + "?host=" + getenv("HW_PG_SOCKET") + "&user=postgres";
}

static bool runSql(const std::string &location, const std::string &sql) {
    PGconn *conn = PQconnectdb(location.c_str());
    // PQexec is tried only on a good connection; PQclear accepts a null result, and PQfinish is
    // needed even after a failed connect.
    PGresult *r = PQstatus(conn) == CONNECTION_OK ? PQexec(conn, sql.c_str()) : nullptr;
    bool ok = r && (PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK);
    if (!ok) fprintf(stderr, "scratch cluster: %s: %s", sql.c_str(), PQerrorMessage(conn));
    PQclear(r);
    PQfinish(conn);
    return ok;
}

static bool clusterRun(const std::string &sql) {
    return runSql(clusterLocation("postgres"), sql);
}

bool TestDatabase::run(const std::string &sql) const {
    // A database that could not be created has an empty name, so run fails without connecting.
    return !name.empty() && runSql(location, sql);
}

TestDatabase::TestDatabase(const TempDir &dir) {
    // Without PostgreSQL the location is a file in the temp directory, and the name stays empty so
    // the destructor drops nothing.
    if (!harnessPostgres()) {
        location = dir.file("world.db");
        return;
    }
    // Unique across the test processes that ctest runs side by side.
    static u32 made = 0;
    // For example, process 4242's second database is hw_test_4242_2.
    name = "hw_test_" + std::to_string(getpid()) + "_" + std::to_string(++made);
    if (!clusterRun("CREATE DATABASE " + name)) name.clear();
    // After a failed CREATE, the server under test is pointed at a name the tests never create.
    location = clusterLocation(name.empty() ? "no_test_database" : name.c_str());
}

TestDatabase::~TestDatabase() {
    // WITH (FORCE) drops the database even while other sessions are still connected to it.
    if (!name.empty()) clusterRun("DROP DATABASE " + name + " WITH (FORCE)");
}

bool ServerProcess::start(const std::string &dbPath, const std::vector<std::string> &extra) {
    // Port 0 lets the system choose; startWith reads the chosen port back from the log.
    std::vector<std::string> args = {"--db", dbPath, "--port", "0"};
    if (plaintext) args.push_back("--plaintext");
    // --listen is passed only for an address other than 127.0.0.1.
    if (address != "127.0.0.1") args.insert(args.end(), {"--listen", address});
    args.insert(args.end(), extra.begin(), extra.end());
    return startWith(args);
}

bool ServerProcess::startWith(const std::vector<std::string> &args) {
    // A previous run's reader and pipe are finished first, so a restart after stop or kill9 begins
    // with an empty log.
    if (reader.joinable()) reader.join();
    if (outFd >= 0) ::close(outFd);
    {
        std::lock_guard<std::mutex> lock(logMutex);
        log.clear();
    }
    pid = spawn(args, &outFd, fileSizeLimit);
    if (pid < 0) return false;
    // The thread captures the descriptor by value, so it keeps reading its own pipe even after
    // outFd is reassigned.
    int fd = outFd;
    // The log is drained all the time: a full pipe would stall the server.
    reader = std::thread([this, fd] {
        char buffer[4096];
        for (;;) {
            ssize_t n = read(fd, buffer, sizeof(buffer));
            if (n <= 0) return;
            std::lock_guard<std::mutex> lock(logMutex);
            log.append(buffer, (size_t)n);
        }
    });
    Clock::time_point begin = Clock::now();
    std::string listening = "listening on " + address + ":";
    while (secondsSince(begin) < 20.0) {
        {
            std::lock_guard<std::mutex> lock(logMutex);
            size_t at = log.find(listening);
            if (at != std::string::npos) {
                size_t end = log.find('\n', at);
                if (end != std::string::npos) {
                    port = (u16)atoi(log.c_str() + at + listening.size());
                    // A port that reads as 0 counts as a failed start.
                    return port != 0;
                }
            }
        }
        // A server that has exited ends the wait at once instead of after 20 s.
        if (!running()) {
            // Its last lines (why it stopped) may still be in the pipe: read to the end first.
            if (reader.joinable()) reader.join();
            return false;
        }
        usleep(10000);
    }
    return false;
}

bool ServerProcess::running() {
    if (pid <= 0) return false;
    int status;
    // A child that has exited is reaped here and pid set to -1, so stop and kill9 then do nothing.
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
        pid = -1;
        return false;
    }
    return true;
}

int ServerProcess::stop() {
    if (pid <= 0) return -1;
    kill(pid, SIGTERM);
    // Up to 20 s for a clean exit, then SIGKILL; the result is the exit code, or -1 for a death by
    // signal or a timeout.
    int status = reap(pid, 20.0);
    pid = -1;
    if (reader.joinable()) reader.join();
    return status;
}

void ServerProcess::kill9() {
    if (pid <= 0) return;
    // SIGKILL cannot be caught, so the server runs no shutdown code, and the blocking waitpid
    // returns once it is gone.
    kill(pid, SIGKILL);
    int status;
    waitpid(pid, &status, 0);
    pid = -1;
    // The reader ends at end of file, which follows the child's death because the parent holds no
    // write end.
    if (reader.joinable()) reader.join();
}

std::string ServerProcess::logText() {
    std::lock_guard<std::mutex> lock(logMutex);
    // Returns a copy, so callers can search it while the reader keeps appending.
    return log;
}

// Polls the log every 10 ms until the text appears or `seconds` pass.
bool ServerProcess::waitForLog(const char *text, double seconds) {
    Clock::time_point begin = Clock::now();
    while (secondsSince(begin) < seconds) {
        if (logText().find(text) != std::string::npos) return true;
        usleep(10000);
    }
    return false;
}

// For one-shot runs, with no file size limit: output is collected on this thread, and poll's 100
// ms timeout lets the 20 s limit be checked even when the child prints nothing. End of file or a
// read error ends the loop, and then the child is reaped under its own 20 s limit.
int runServerBinary(const std::vector<std::string> &args, std::string *output, const std::string *input) {
    int fd = -1;
    pid_t pid = spawn(args, &fd, 0, input);
    if (pid < 0) return -1;
    std::string text;
    Clock::time_point begin = Clock::now();
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char buffer[4096];
            ssize_t n = read(fd, buffer, sizeof(buffer));
            if (n <= 0) break;
            text.append(buffer, (size_t)n);
        }
        if (secondsSince(begin) > 20.0) break;
    }
    ::close(fd);
    if (output) *output = text;
    return reap(pid, 20.0);
}

// ---------------------------------------------------------------------------------------------
// The protocol client

TestClient::TestClient() {
    stringChunkPoolInit(&pool);
}
TestClient::~TestClient() {
    close();
}

// When `from` is given, it is bound as the local address before connecting, so a test chooses
// which IPv4 source address the server sees.
bool TestClient::connect(u16 port, const char *from, const char *to) {
    close();
    fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    if (from) {
        sockaddr_in local = {};
        local.sin_family = AF_INET;
        if (inet_pton(AF_INET, from, &local.sin_addr) != 1 ||
            bind(fd, (sockaddr *)&local, sizeof(local)) != 0) {
            close();
            return false;
        }
    }
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (inet_pton(AF_INET, to, &addr.sin_addr) != 1 || ::connect(fd, (sockaddr *)&addr, sizeof(addr)) != 0) {
        close();
        return false;
    }
    int one = 1;
    // TCP_NODELAY sends small frames at once; the 10 s send and receive timeouts make a silent
    // server fail the read or write instead of hanging the test.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    timeval tv = {10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    // A handshake the server refuses (no room, say) shows as a closed connection to what follows,
    // as a plain refusal does.
    if (tls) tlsStreamStart(&stream, fd);
    return true;
}

void TestClient::close() {
    tlsStreamEnd(&stream);
    if (fd >= 0) ::close(fd);
    fd = -1;
}

ssize_t TestClient::recvSome(void *out, size_t n) {
    return tls ? tlsStreamRead(&stream, out, n) : ::recv(fd, out, n, 0);
}

bool TestClient::sendRaw(const void *bytes, size_t n) {
    const u8 *p = (const u8 *)bytes;
    while (n > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE; a short
        // send moves the pointer on and loops.
        ssize_t sent = tls ? tlsStreamWrite(&stream, p, n) : send(fd, p, n, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        p += sent;
        n -= (size_t)sent;
    }
    return true;
}

bool TestClient::sendPayload(const u8 *payload, u32 length) {
    // The length goes into the header as a u16, and the header is put in front of a copy of the
    // payload so one sendRaw writes the whole frame.
    if (length > MAX_PAYLOAD_LEN) return false;
    std::vector<u8> frame(payload, payload + length);
    u8 header[FRAME_LENGTH_BYTES];
    frameLengthWrite(header, (u16)length);
    frame.insert(frame.begin(), header, header + FRAME_LENGTH_BYTES);
    return sendRaw(frame.data(), frame.size());
}

static bool recvExact(TestClient *c, u8 *out, size_t n) {
    while (n > 0) {
        ssize_t got = c->recvSome(out, n);
        // Zero (peer closed) or an error, including a receive timeout, ends the read as a failure.
        if (got <= 0) return false;
        out += got;
        n -= (size_t)got;
    }
    return true;
}

bool TestClient::recv(Msg *out) {
    u8 header[FRAME_LENGTH_BYTES];
    if (fd < 0 || !recvExact(this, header, sizeof(header))) return false;
    u16 length = frameLengthRead(header);
    out->raw.assign(length, 0);
    // An empty frame counts as a failure, as does one that does not decode under DATA_VERSION_MAX;
    // either way the raw bytes stay in out->raw.
    if (length == 0 || !recvExact(this, out->raw.data(), length)) return false;
    u32 version = 0;
    return wireDecodeMessage(out->raw.data(), length, DATA_VERSION_MAX, &pool, &out->m, &version) == WIRE_OK;
}

std::vector<Msg> TestClient::sync() {
    return syncThrough(this);
}

bool TestClient::waitClosed() {
    Clock::time_point begin = Clock::now();
    u8 buffer[4096];
    while (secondsSince(begin) < 10.0) {
        ssize_t n = recvSome(buffer, sizeof(buffer));
        if (n == 0) return true;
        // On a plain socket only an orderly end or a reset counts as closed, while a timeout
        // (EAGAIN) means it is still open; under TLS, any error other than EAGAIN counts as
        // closed.
        if (n < 0) return errno == ECONNRESET || (tls && errno != EAGAIN);
    }
    return false;
}

std::vector<Msg> TestClient::login(const std::string &name, const std::string &password) {
    return loginThrough(this, name, password);
}

// ---------------------------------------------------------------------------------------------
// Payloads

// By reference: the encoder fills `buffer` before it is resized, whatever order the arguments go in.
static std::vector<u8> finish(std::vector<u8> &buffer, u32 n) {
    // Shrinks to the length the encoder returned; a returned length of 0 gives an empty vector.
    buffer.resize(n);
    return buffer;
}

std::vector<u8> loginPayload(const std::string &name, const std::string &password) {
    std::vector<u8> b(MAX_PAYLOAD_LEN);
    // These String values point into the std::string bytes, which stay alive until the encoder has
    // returned.
    String n = {(u32)name.size(), (u32)name.size(), (u8 *)name.data()};
    String p = {(u32)password.size(), (u32)password.size(), (u8 *)password.data()};
    return finish(b, wireEncodeLogin(b.data(), (u32)b.size(), 40000, 0x7F000001, n, p));
}

std::vector<u8> createThingPayload(const Thing *thing) {
    std::vector<u8> b(MAX_PAYLOAD_LEN);
    return finish(b, wireEncodeCreateThing(b.data(), (u32)b.size(), DATA_VERSION_MAX, thing));
}

std::vector<u8> updateThingPayload(const Thing *thing) {
    std::vector<u8> b(MAX_PAYLOAD_LEN);
    return finish(b, wireEncodeUpdateThing(b.data(), (u32)b.size(), DATA_VERSION_MAX, thing));
}

std::vector<u8> deleteThingPayload(ThingRef ref) {
    // Commands without text get 64 bytes; those carrying a Thing or a world spec get
    // MAX_PAYLOAD_LEN.
    std::vector<u8> b(64);
    return finish(b, wireEncodeDeleteThing(b.data(), (u32)b.size(), ref));
}

std::vector<u8> createLinkPayload(const Link *link) {
    std::vector<u8> b(64);
    return finish(b, wireEncodeCreateLink(b.data(), (u32)b.size(), DATA_VERSION_MAX, link));
}

std::vector<u8> updateLinkPayload(const Link *link) {
    std::vector<u8> b(64);
    return finish(b, wireEncodeUpdateLink(b.data(), (u32)b.size(), DATA_VERSION_MAX, link));
}

std::vector<u8> deleteLinkPayload(LinkRef ref) {
    std::vector<u8> b(64);
    return finish(b, wireEncodeDeleteLink(b.data(), (u32)b.size(), ref));
}

std::vector<u8> getWorldPayload(ThingRef world) {
    std::vector<u8> b(64);
    return finish(b, wireEncodeGetWorld(b.data(), (u32)b.size(), world));
}

std::vector<u8> joinWorldPayload(ThingRef world) {
    std::vector<u8> b(64);
    return finish(b, wireEncodeJoinWorld(b.data(), (u32)b.size(), world));
}

std::vector<u8> acceptRequestPayload(LinkRef request) {
    std::vector<u8> b(64);
    return finish(b, wireEncodeAcceptRequest(b.data(), (u32)b.size(), request));
}

std::vector<u8> createWorldPayload(const WorldSpec &spec) {
    // Zero-initialised, so any field not copied from the spec is sent as zero.
    WireCreateWorld w = {};
    w.worldName = viewOf(spec.name);
    w.climate = spec.climate;
    w.habitation = spec.habitation;
    w.terrain = spec.terrain;
    w.domainCoord = spec.domainCoord;
    w.adventureCoord = spec.adventureCoord;
    w.townPos = spec.townPos;
    w.dungeonPos = spec.dungeonPos;
    w.townName = viewOf(spec.townName);
    w.dungeonName = viewOf(spec.dungeonName);
    w.scales = spec.scales;
    std::vector<u8> b(MAX_PAYLOAD_LEN);
    return finish(b, wireEncodeCreateWorld(b.data(), (u32)b.size(), &w));
}

// The returned pointers point into msgs, so msgs must outlive them and must not be resized while
// they are in use.
std::vector<const Msg *> ofKind(const std::vector<Msg> &msgs, u32 kind) {
    std::vector<const Msg *> out;
    for (const Msg &m : msgs)
        if (m.m.kind == kind) out.push_back(&m);
    return out;
}

std::vector<const Msg *> thingsOfType(const std::vector<Msg> &msgs, ThingType type) {
    std::vector<const Msg *> out;
    for (const Msg &m : msgs)
        if (m.m.kind == MESSAGE_TYPE_UPSERT_THING && m.m.thing.type == type) out.push_back(&m);
    return out;
}

// Returns the first match, or nullptr when the thing is absent, e.g. after a deletion.
const Msg *findThing(const std::vector<Msg> &msgs, ThingRef ref) {
    for (const Msg &m : msgs)
        if (m.m.kind == MESSAGE_TYPE_UPSERT_THING && thingRefsEq(m.m.thing.ref, ref)) return &m;
    return nullptr;
}

// Returns the first link of the given type, whatever its ends.
const Msg *findLink(const std::vector<Msg> &msgs, LinkType type) {
    for (const Msg &m : msgs)
        if (m.m.kind == MESSAGE_TYPE_UPSERT_LINK && m.m.link.type == type) return &m;
    return nullptr;
}

std::string textOf(StringChunkList list) {
    // The string is sized to the list's length and then filled from the chunks; an empty list
    // gives an empty string without touching the chunks.
    std::string s(list.length, '\0');
    if (list.length) stringChunkCopyToBuffer(list, (u8 *)s.data(), (u32)s.size());
    return s;
}

// Encodes a thing as an upsert message, so tests can compare expected and received bytes exactly.
std::vector<u8> upsertBytes(const Thing *thing) {
    std::vector<u8> b(MAX_PAYLOAD_LEN);
    return finish(b, wireEncodeUpsertThing(b.data(), (u32)b.size(), DATA_VERSION_MAX, thing));
}

// Only the type and both ends are set; the ref and every other field stay zero.
Link personInSession(ThingRef character, ThingRef session) {
    Link link = {};
    link.type = LINK_TYPE_PERSON_IN_SESSION;
    link.from = character;
    link.to = session;
    return link;
}

/*
 * Sets up the client's TLS 1.3 context, runs the handshake on a non-blocking socket in polled
 * slices, decides trust, then shares the SSL object between the receive and send threads.
 * tlsClientInit must run first, since tlsClientStart takes the context from it. Trust is settled
 * in this order: a chain that verifies for the typed host, then the known_servers file, then
 * loopback, then the user through the `prompt`/`answer` pair. The SSL object and its socket are
 * stored under `mutex` only after trust is settled. tlsClientRecv and tlsClientSend use them only
 * under that lock, and tlsClientEnd clears them.
 */
#include "net/tls.h"

#include "net/net.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// A server that takes longer than this over its handshake is not worth waiting for.
constexpr i32 TLS_HANDSHAKE_MILLISECONDS = 20000;
// Waits are cut into slices this long so that a quit is noticed.
constexpr i32 TLS_WAIT_SLICE_MILLISECONDS = 100;

// Each of the 32 bytes takes three characters, "XX:", and the last takes "XX". That is 31*3+2 = 95
// characters plus the terminator, which fills TLS_FINGERPRINT_CHARS. Each snprintf's terminator is
// overwritten by the next pair.
bool tlsFingerprint(x509_st *certificate, char out[TLS_FINGERPRINT_CHARS]) {
    u8 digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    out[0] = 0;
    if (!certificate || !X509_digest(certificate, EVP_sha256(), digest, &length) || length != 32)
        return false;
    for (unsigned i = 0; i < length; i++)
        snprintf(out + 3 * i, 4, i + 1 < length ? "%02X:" : "%02X", digest[i]);
    return true;
}

bool tlsLooksLikeRecord(const u8 *bytes, u32 length) {
    // 0x15 is an alert and 0x16 a handshake record; 0x03 is the major version byte of every TLS
    // record header.
    return length >= 2 && (bytes[0] == 0x15 || bytes[0] == 0x16) && bytes[1] == 0x03;
}

static void _tlsConfigPath(char *out, u32 capacity) {
    char folder[900];
    // When no user config folder is found, the path falls back to one relative to the working
    // directory.
    if (!osUserConfigFolder(folder, sizeof(folder))) snprintf(folder, sizeof(folder), "./.config/hexwarden");
    snprintf(out, capacity, "%s/known_servers", folder);
}

bool tlsClientInit(TlsClient *tls, const char *host, u16 port) {
    // OpenSSL writes to the socket without MSG_NOSIGNAL: a server that went must not end the client.
    signal(SIGPIPE, SIG_IGN);
    snprintf(tls->host, sizeof(tls->host), "%s", host ? host : "127.0.0.1");
    snprintf(tls->endpoint, sizeof(tls->endpoint), "%s:%u", tls->host, (unsigned)port);
    _tlsConfigPath(tls->knownServers, sizeof(tls->knownServers));
    const char *loopback = getenv("HEXWARDEN_TRUST_LOOPBACK");
    // Any value other than exactly "0", and an unset variable, keeps loopback trusted.
    tls->trustLoopback = !(loopback && strcmp(loopback, "0") == 0);
    SSL_CTX *context = SSL_CTX_new(TLS_client_method());
    if (!context) return false;
    // Minimum and maximum are both 1.3, so no older version is negotiated.
    SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION);
    SSL_CTX_set_default_verify_paths(context);
    // The chain is checked, but a failure goes to the user (trust on first use), not to the handshake.
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_mode(context, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    tls->context = context;
    return true;
}

// Waits for the socket to become ready for what OpenSSL asked, a slice at a time.
static bool _tlsWait(i32 socket, int error, const std::atomic<u8> *stop, i32 *budget) {
    // The budget drops one slice per poll, whatever time actually passed. The default 20000 ms
    // budget therefore allows at most 200 polls, and an EINTR poll also uses one up.
    while (*budget > 0) {
        if (stop && stop->load() == 1) return false;
        pollfd p = {socket, (short)(error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
        int r = poll(&p, 1, TLS_WAIT_SLICE_MILLISECONDS);
        *budget -= TLS_WAIT_SLICE_MILLISECONDS;
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
    return false;
}

// Why a handshake failed: a plain server answers a ClientHello with a bare alert.
static u32 _tlsHandshakeFailure() {
    // The queue is emptied after it is read. An empty queue (error 0) means the peer closed
    // without any OpenSSL error, which is reported as CLOSED.
    unsigned long error = ERR_peek_last_error();
    ERR_clear_error();
    int reason = ERR_GET_REASON(error);
    if (reason == SSL_R_TLSV1_ALERT_PROTOCOL_VERSION || reason == SSL_R_WRONG_VERSION_NUMBER)
        return NET_FAILURE_PLAIN_SERVER;
    return error ? NET_FAILURE_TLS : NET_FAILURE_CLOSED;
}

static bool _tlsIsAddress(const char *host) {
    in_addr a;
    return inet_pton(AF_INET, host, &a) == 1;
}

static u32 _tlsAsk(TlsClient *tls, const std::atomic<u8> *stop) {
    printf("asking whether to trust %s %s\n", tls->endpoint, tls->fingerprint);
    // `answer` is reset before `prompt` is raised, so the GUI never sees a stale answer. A stop
    // leaves the answer NONE, which is reported as NOT_TRUSTED.
    tls->answer = TLS_ANSWER_NONE;
    tls->prompt = TLS_PROMPT_ASK;
    u32 answer = TLS_ANSWER_NONE;
    while ((answer = tls->answer.load()) == TLS_ANSWER_NONE && !(stop && stop->load() == 1))
        osSleepMicroseconds(20000);
    tls->prompt = TLS_PROMPT_NONE;
    if (answer != TLS_ANSWER_TRUST) return NET_FAILURE_NOT_TRUSTED;
    // Failing to save the fingerprint only logs it; this connection is still trusted.
    if (!tlsKnownAdd(tls->knownServers, tls->endpoint, tls->fingerprint))
        printf("could not write %s\n", tls->knownServers);
    printf("trusted %s %s\n", tls->endpoint, tls->fingerprint);
    return NET_FAILURE_NONE;
}

// A certificate that verifies for the typed name is trusted; otherwise the one kept for the
// server, a loopback server, or the user's word.
static u32 _tlsTrust(TlsClient *tls, SSL *ssl, bool loopback, const std::atomic<u8> *stop) {
    // The get1 call takes a reference, so the certificate is freed once it has been hashed.
    X509 *certificate = SSL_get1_peer_certificate(ssl);
    bool hashed = tlsFingerprint(certificate, tls->fingerprint);
    X509_free(certificate);
    if (!hashed) return NET_FAILURE_TLS;
    if (SSL_get_verify_result(ssl) == X509_V_OK) return NET_FAILURE_NONE;
    // The file is checked before the loopback rule, so a changed fingerprint is refused even on
    // loopback.
    u32 known = tlsKnownLookup(tls->knownServers, tls->endpoint, tls->fingerprint, tls->knownFingerprint);
    if (known == TLS_KNOWN_MATCH) return NET_FAILURE_NONE;
    if (known == TLS_KNOWN_CHANGED) {
        printf("refused %s: its fingerprint %s is not the one in %s\n", tls->endpoint, tls->fingerprint,
               tls->knownServers);
        tls->prompt = TLS_PROMPT_CHANGED;
        return NET_FAILURE_CHANGED;
    }
    if (loopback && tls->trustLoopback) return NET_FAILURE_NONE;
    return _tlsAsk(tls, stop);
}

u32 tlsClientStart(TlsClient *tls, i32 socket, bool loopback, const std::atomic<u8> *stop) {
    // A non-blocking socket lets every SSL call return WANT_READ or WANT_WRITE instead of
    // blocking, including later while `mutex` is held.
    fcntl(socket, F_SETFL, fcntl(socket, F_GETFL) | O_NONBLOCK);
    SSL *ssl = SSL_new(tls->context);
    if (!ssl) return NET_FAILURE_TLS;
    SSL_set_fd(ssl, socket);
    // An IP literal is checked against the certificate's IP entries. A name is sent as SNI and
    // checked as the host name.
    if (_tlsIsAddress(tls->host)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), tls->host);
    } else {
        SSL_set_tlsext_host_name(ssl, tls->host);
        SSL_set1_host(ssl, tls->host);
    }
    i32 budget = TLS_HANDSHAKE_MILLISECONDS;
    u32 failure = NET_FAILURE_NONE;
    for (;;) {
        // The queue is cleared first, so _tlsHandshakeFailure reads only this call's errors.
        ERR_clear_error();
        int r = SSL_connect(ssl);
        if (r == 1) break;
        int error = SSL_get_error(ssl, r);
        if ((error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) &&
            _tlsWait(socket, error, stop, &budget))
            continue;
        // A WANT that is still pending after _tlsWait gave up (budget spent or stop) counts as a
        // TLS failure, not as a closed connection.
        failure = error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE ? NET_FAILURE_TLS
                                                                                : _tlsHandshakeFailure();
        break;
    }
    if (failure == NET_FAILURE_NONE) failure = _tlsTrust(tls, ssl, loopback, stop);
    if (failure != NET_FAILURE_NONE) {
        SSL_free(ssl);
        return failure;
    }
    // The SSL object and the socket are set together under the lock, so the send thread never sees
    // one without the other.
    std::lock_guard<std::mutex> lock(tls->mutex);
    tls->ssl = ssl;
    tls->socket = socket;
    return NET_FAILURE_NONE;
}

void tlsClientEnd(TlsClient *tls) {
    std::lock_guard<std::mutex> lock(tls->mutex);
    if (tls->ssl) SSL_free(tls->ssl);
    tls->ssl = nullptr;
    // With the socket set to -1, a send still naming the old socket fails in tlsClientSend.
    tls->socket = -1;
}

i32 tlsClientRecv(TlsClient *tls, u8 *out, u32 capacity) {
    std::lock_guard<std::mutex> lock(tls->mutex);
    if (!tls->ssl) return -1;
    ERR_clear_error();
    int r = SSL_read(tls->ssl, out, (int)capacity);
    if (r > 0) return r;
    int error = SSL_get_error(tls->ssl, r);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return TLS_AGAIN;
    // A syscall error with an empty OpenSSL queue is taken as the peer hanging up, so it returns 0
    // like a clean close.
    if (error == SSL_ERROR_ZERO_RETURN || (error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)) return 0;
    return -1;
}

i32 tlsClientSend(TlsClient *tls, i32 socket, const u8 *bytes, u32 length) {
    std::unique_lock<std::mutex> lock(tls->mutex);
    u32 sent = 0;
    while (sent < length) {
        // This is checked on every pass because the lock is dropped while waiting. If tlsClientEnd
        // or a new connection ran meanwhile, the send returns -1 rather than writing to another
        // connection.
        if (!tls->ssl || tls->socket != socket) return -1;
        ERR_clear_error();
        int r = SSL_write(tls->ssl, bytes + sent, (int)(length - sent));
        if (r > 0) {
            sent += (u32)r;
            continue;
        }
        int error = SSL_get_error(tls->ssl, r);
        if (error != SSL_ERROR_WANT_WRITE && error != SSL_ERROR_WANT_READ) return -1;
        // The receive thread may read meanwhile; the write is tried again with the same bytes.
        lock.unlock();
        pollfd p = {socket, (short)(error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
        // The poll result is not used; the loop simply tries the write again.
        poll(&p, 1, TLS_WAIT_SLICE_MILLISECONDS);
        lock.lock();
    }
    return (i32)length;
}

u32 tlsKnownLookup(const char *path, const char *endpoint, const char *fingerprint,
                   char known[TLS_FINGERPRINT_CHARS]) {
    known[0] = 0;
    FILE *f = fopen(path, "r");
    if (!f) return TLS_KNOWN_NONE;
    char line[1024];
    u32 result = TLS_KNOWN_NONE;
    // Scanning stops at the first matching line. A mismatching line for the endpoint gives CHANGED
    // unless a later line matches, and `known` keeps the last mismatching fingerprint.
    while (result != TLS_KNOWN_MATCH && fgets(line, sizeof(line), f)) {
        char name[512], print[TLS_FINGERPRINT_CHARS + 8];
        // The %103s width fits `print`, which is TLS_FINGERPRINT_CHARS + 8 = 104 bytes.
        if (line[0] == '#' || sscanf(line, "%511s %103s", name, print) != 2 || strcmp(name, endpoint) != 0)
            continue;
        if (strcmp(print, fingerprint) == 0) {
            result = TLS_KNOWN_MATCH;
        } else {
            result = TLS_KNOWN_CHANGED;
            print[TLS_FINGERPRINT_CHARS - 1] = 0; // a longer one is no fingerprint of ours anyway
            memcpy(known, print, TLS_FINGERPRINT_CHARS);
        }
    }
    fclose(f);
    return result;
}

static void _tlsMakeParents(const std::string &path) {
    // Starting at index 1 skips a leading root slash. Only the prefixes before each later slash
    // are made, so the file itself is not created here. A mkdir that fails, for example because
    // the folder exists, is ignored.
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        mkdir(path.substr(0, at).c_str(), 0700);
}

bool tlsKnownAdd(const char *path, const char *endpoint, const char *fingerprint) {
    _tlsMakeParents(path);
    // Because the file is opened for appending, trusting an endpoint again adds another line
    // instead of replacing the old one.
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::string line = std::string(endpoint) + " " + fingerprint + "\n";
    bool written = write(fd, line.data(), line.size()) == (ssize_t)line.size();
    return close(fd) == 0 && written;
}

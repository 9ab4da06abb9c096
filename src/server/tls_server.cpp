#include "server/tls_server.h"

#include "net/tls.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <malloc.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

// A self-made certificate is pinned by its fingerprint, not trusted for its dates: it may as well
// outlive the server.
constexpr long TLS_CERTIFICATE_SECONDS = 100L * 366 * 24 * 3600;

static std::string _tlsDirectory(const std::string &dbPath) {
    size_t slash = dbPath.rfind('/');
    return slash == std::string::npos ? std::string(".") : dbPath.substr(0, slash == 0 ? 1 : slash);
}

std::string serverTlsKeyPath(const std::string &dbPath) {
    return _tlsDirectory(dbPath) + "/tls-key.pem";
}

std::string serverTlsCertificatePath(const std::string &dbPath) {
    return _tlsDirectory(dbPath) + "/tls-certificate.pem";
}

static std::string _tlsError(const char *what) {
    char reason[256] = {};
    ERR_error_string_n(ERR_get_error(), reason, sizeof(reason));
    ERR_clear_error();
    return std::string(what) + ": " + reason;
}

// Written whole under a temporary name, then renamed: a crash leaves no half file to trip on.
static bool _tlsWritePem(const std::string &path, bool (*write)(FILE *, void *), void *object) {
    std::string temporary = path + ".new";
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    FILE *f = fdopen(fd, "w");
    if (!f) {
        close(fd);
        return false;
    }
    bool ok = write(f, object);
    ok = fflush(f) == 0 && fsync(fileno(f)) == 0 && ok;
    ok = fclose(f) == 0 && ok;
    return ok && rename(temporary.c_str(), path.c_str()) == 0;
}

static bool _tlsWriteKey(FILE *f, void *key) {
    return PEM_write_PrivateKey(f, (EVP_PKEY *)key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
}

static bool _tlsWriteCertificate(FILE *f, void *certificate) {
    return PEM_write_X509(f, (X509 *)certificate) == 1;
}

static bool _tlsMake(const std::string &keyPath, const std::string &certificatePath, std::string *error) {
    EVP_PKEY *key = EVP_EC_gen("P-256");
    X509 *certificate = X509_new();
    bool ok = key && certificate;
    if (ok) {
        u8 serial[16];
        randombytes_buf(serial, sizeof(serial));
        serial[0] &= 0x7F;
        BIGNUM *number = BN_bin2bn(serial, sizeof(serial), nullptr);
        ok = number && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate));
        BN_free(number);
        X509_set_version(certificate, 2);
        X509_gmtime_adj(X509_getm_notBefore(certificate), -24 * 3600);
        X509_gmtime_adj(X509_getm_notAfter(certificate), TLS_CERTIFICATE_SECONDS);
        X509_NAME *name = X509_get_subject_name(certificate);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, (const u8 *)"hexwarden-server", -1, -1, 0);
        X509_set_issuer_name(certificate, name);
        ok = ok && X509_set_pubkey(certificate, key) && X509_sign(certificate, key, EVP_sha256()) > 0;
    }
    if (!ok) *error = _tlsError("cannot make a key and certificate");
    if (ok && !(_tlsWritePem(keyPath, _tlsWriteKey, key) &&
                _tlsWritePem(certificatePath, _tlsWriteCertificate, certificate))) {
        *error = "cannot write " + keyPath + " and " + certificatePath + ": " + strerror(errno);
        ok = false;
    }
    X509_free(certificate);
    EVP_PKEY_free(key);
    return ok;
}

// OpenSSL decrypts a record where it read it and frees the buffer later: a password would outlive
// its login there. Every block it frees is wiped first.
static void *_tlsMalloc(size_t n, const char *, int) {
    return malloc(n);
}

static void _tlsFree(void *p, const char *, int) {
    if (!p) return;
    sodium_memzero(p, malloc_usable_size(p));
    free(p);
}

static void *_tlsRealloc(void *p, size_t n, const char *file, int line) {
    if (!p) return malloc(n);
    if (n == 0) {
        _tlsFree(p, file, line);
        return nullptr;
    }
    size_t old = malloc_usable_size(p);
    if (n <= old) return p; // the block already holds it: nothing is left behind
    void *moved = malloc(n);
    if (!moved) return nullptr;
    memcpy(moved, p, old);
    _tlsFree(p, file, line);
    return moved;
}

static void _tlsWipeFreedMemory() {
    static bool once = false;
    if (once) return;
    once = true;
    CRYPTO_set_mem_functions(_tlsMalloc, _tlsRealloc, _tlsFree);
}

static bool _tlsExists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool serverTlsLoad(ServerTls *tls, const std::string &dbPath, const std::string &certificatePath,
                   const std::string &keyPath, std::string *error) {
    _tlsWipeFreedMemory();
    std::string certificateFile = certificatePath, keyFile = keyPath;
    if (certificateFile.empty() != keyFile.empty()) {
        *error = "--tls-cert and --tls-key go together";
        return false;
    }
    if (certificateFile.empty()) {
        certificateFile = serverTlsCertificatePath(dbPath);
        keyFile = serverTlsKeyPath(dbPath);
        bool haveKey = _tlsExists(keyFile), haveCertificate = _tlsExists(certificateFile);
        if (haveKey != haveCertificate) {
            *error = "only one of " + keyFile + " and " + certificateFile + " exists";
            return false;
        }
        if (!haveKey && !_tlsMake(keyFile, certificateFile, error)) return false;
    }
    SSL_CTX *context = SSL_CTX_new(TLS_server_method());
    if (!context) {
        *error = _tlsError("no TLS context");
        return false;
    }
    SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION);
    // Nothing resumes a session: tickets would only be bytes on every connection.
    SSL_CTX_set_num_tickets(context, 0);
    SSL_CTX_set_options(context, SSL_OP_NO_TICKET);
    // Until a connection has logged in, its read buffer goes (wiped) once its records are taken,
    // so a login's plaintext does not stay; see tlsSessionKeepBuffers.
    SSL_CTX_set_mode(context, SSL_MODE_RELEASE_BUFFERS);
    if (SSL_CTX_use_certificate_chain_file(context, certificateFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(context) != 1) {
        *error = _tlsError(("cannot use " + certificateFile + " with " + keyFile).c_str());
        SSL_CTX_free(context);
        return false;
    }
    char fingerprint[TLS_FINGERPRINT_CHARS];
    tlsFingerprint(SSL_CTX_get0_certificate(context), fingerprint);
    tls->context = context;
    tls->fingerprint = fingerprint;
    return true;
}

void serverTlsFree(ServerTls *tls) {
    if (tls->context) SSL_CTX_free(tls->context);
    *tls = ServerTls{};
}

// Records go straight onto the wire buffer that the call making them names: a memory buffer in
// between cost a copy into it, its growth, and a zero-filled copy back out, for every record.
static int _wireWrite(BIO *bio, const char *bytes, int length) {
    std::vector<u8> *wire = (std::vector<u8> *)BIO_get_data(bio);
    if (!wire || length < 0) return -1;
    wire->insert(wire->end(), (const u8 *)bytes, (const u8 *)bytes + length);
    return length;
}

// Nothing is ever held back, so a flush is always done.
static long _wireCtrl(BIO *, int command, long, void *) {
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

static int _wireCreate(BIO *bio) {
    BIO_set_init(bio, 1);
    return 1;
}

static BIO_METHOD *_wireMethod() {
    static BIO_METHOD *method = [] {
        BIO_METHOD *m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "wire buffer");
        if (m && (!BIO_meth_set_write(m, _wireWrite) || !BIO_meth_set_ctrl(m, _wireCtrl) ||
                  !BIO_meth_set_create(m, _wireCreate))) {
            BIO_meth_free(m);
            m = nullptr;
        }
        return m;
    }();
    return method;
}

// Output goes to `wire` until the call is over; a record made outside one would have nowhere to go.
struct WireTarget {
    BIO *out;
    WireTarget(BIO *o, std::vector<u8> *wire) : out(o) { BIO_set_data(out, wire); }
    ~WireTarget() { BIO_set_data(out, nullptr); }
};

bool tlsSessionOpen(TlsSession *session, ssl_ctx_st *context) {
    session->ssl = SSL_new(context);
    session->in = BIO_new(BIO_s_mem());
    session->out = _wireMethod() ? BIO_new(_wireMethod()) : nullptr;
    if (!session->ssl || !session->in || !session->out) {
        if (session->in) BIO_free(session->in);
        if (session->out) BIO_free(session->out);
        if (session->ssl) SSL_free(session->ssl);
        *session = TlsSession{};
        return false;
    }
    // An empty input buffer means "more to come", not the end.
    BIO_set_mem_eof_return(session->in, -1);
    SSL_set_bio(session->ssl, session->in, session->out);
    SSL_set_accept_state(session->ssl);
    return true;
}

void tlsSessionClose(TlsSession *session) {
    if (session->ssl) SSL_free(session->ssl);
    *session = TlsSession{};
}

void tlsSessionKeepBuffers(TlsSession *session, bool keep) {
    if (keep)
        SSL_clear_mode(session->ssl, SSL_MODE_RELEASE_BUFFERS);
    else
        SSL_set_mode(session->ssl, SSL_MODE_RELEASE_BUFFERS);
}

bool tlsSessionEstablished(const TlsSession *session) {
    return session->ssl && SSL_is_init_finished(session->ssl);
}

bool tlsSessionReceive(TlsSession *session, const u8 *bytes, size_t length, SecretBytes *plain,
                       std::vector<u8> *wire, const char **why) {
    if (length > 0 && BIO_write(session->in, bytes, (int)length) != (int)length) {
        *why = "out of memory for TLS input";
        return false;
    }
    WireTarget target(session->out, wire);
    u8 buffer[16 << 10];
    size_t used = 0; // what needs wiping after
    bool ok = true;
    for (;;) {
        // Asked before the read: a failed one leaves the session in an error state.
        bool established = SSL_is_init_finished(session->ssl);
        ERR_clear_error();
        int r = SSL_read(session->ssl, buffer, sizeof(buffer));
        if (r > 0) {
            plain->insert(plain->end(), buffer, buffer + r);
            used = std::max(used, (size_t)r);
            // Everything taken: another read would only say so, at the cost of an error state.
            if (BIO_ctrl_pending(session->in) == 0 && !SSL_has_pending(session->ssl)) break;
            continue;
        }
        int error = SSL_get_error(session->ssl, r);
        if (error == SSL_ERROR_WANT_READ) break;
        ok = false;
        if (error == SSL_ERROR_ZERO_RETURN) {
            *why = "hang-up";
        } else {
            *why = established ? "a bad TLS record" : "a failed TLS handshake";
            ERR_clear_error();
        }
        break;
    }
    sodium_memzero(buffer, used);
    return ok;
}

bool tlsSessionSeal(TlsSession *session, const u8 *bytes, size_t length, std::vector<u8> *wire) {
    size_t before = wire->size();
    WireTarget target(session->out, wire);
    if (length == 0 || SSL_write(session->ssl, bytes, (int)length) == (int)length) return true;
    // Nothing of a failed seal goes out: the caller counts only what a good one made.
    wire->resize(before);
    return false;
}

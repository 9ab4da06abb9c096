// A blocking TLS 1.3 client end for test programs, tools and benchmarks: it takes any
// certificate (the tests check fingerprints themselves) and keeps the server's fingerprint.
#pragma once

#include "net/tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>
#include <csignal>
#include <sys/types.h>

struct TlsStream {
    SSL_CTX *context = nullptr;
    SSL *ssl = nullptr;
    char fingerprint[TLS_FINGERPRINT_CHARS] = {};
};

inline void tlsStreamEnd(TlsStream *s) {
    if (s->ssl) SSL_free(s->ssl);
    if (s->context) SSL_CTX_free(s->context);
    s->ssl = nullptr;
    s->context = nullptr;
}

// The handshake on a connected blocking socket. False when it fails (the socket stays open).
inline bool tlsStreamStart(TlsStream *s, int fd) {
    tlsStreamEnd(s);
    // OpenSSL writes without MSG_NOSIGNAL: a peer that closed must not end the program.
    signal(SIGPIPE, SIG_IGN);
    s->context = SSL_CTX_new(TLS_client_method());
    if (!s->context) return false;
    SSL_CTX_set_min_proto_version(s->context, TLS1_3_VERSION);
    s->ssl = SSL_new(s->context);
    if (!s->ssl || SSL_set_fd(s->ssl, fd) != 1 || SSL_connect(s->ssl) != 1) return false;
    X509 *certificate = SSL_get1_peer_certificate(s->ssl);
    tlsFingerprint(certificate, s->fingerprint);
    X509_free(certificate);
    return true;
}

// All of it in one record where it fits; -1 on failure.
inline ssize_t tlsStreamWrite(TlsStream *s, const void *bytes, size_t n) {
    int r = SSL_write(s->ssl, bytes, (int)n);
    return r > 0 ? r : -1;
}

// As recv: > 0 bytes, 0 at the peer's end (with or without its close alert), -1 on failure or
// the socket's time limit (errno EAGAIN).
inline ssize_t tlsStreamRead(TlsStream *s, void *out, size_t n) {
    errno = 0;
    int r = SSL_read(s->ssl, out, (int)n);
    if (r > 0) return r;
    int error = SSL_get_error(s->ssl, r);
    if (error == SSL_ERROR_ZERO_RETURN) return 0;
    if (error == SSL_ERROR_SYSCALL && errno == 0) return 0;
    if (error == SSL_ERROR_SSL && ERR_GET_REASON(ERR_peek_last_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
        return 0;
    return -1;
}

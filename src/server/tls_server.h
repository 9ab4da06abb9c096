// The server's TLS: its key and certificate (made on first start beside the database, or given),
// and each connection's TLS over memory buffers, so that records go out through the same one
// write submission per turn as plain output.
#pragma once

#include "server/passwords.h"

#include <string>
#include <vector>

struct ssl_st;
struct ssl_ctx_st;
struct bio_st;

struct ServerTls {
    ssl_ctx_st *context = nullptr;
    std::string fingerprint; // SHA-256 of the certificate, as clients show it
};

// Where the key and certificate made for a database live: beside it.
std::string serverTlsKeyPath(const std::string &dbPath);
std::string serverTlsCertificatePath(const std::string &dbPath);
// The key and certificate at the given paths, or (both empty) those beside the database, made
// (0600) when there are none yet. TLS 1.3 only. False with `error` set when they cannot be had.
bool serverTlsLoad(ServerTls *tls, const std::string &dbPath, const std::string &certificatePath,
                   const std::string &keyPath, std::string *error);
void serverTlsFree(ServerTls *tls);

struct TlsSession {
    ssl_st *ssl = nullptr;
    bio_st *in = nullptr;  // received records, owned by `ssl`
    bio_st *out = nullptr; // records to send, onto the wire buffer of the call; owned by `ssl`
};

bool tlsSessionOpen(TlsSession *session, ssl_ctx_st *context);
void tlsSessionClose(TlsSession *session);
bool tlsSessionEstablished(const TlsSession *session);
// Only a login carries a password: once logged in, a connection keeps its record buffers rather
// than allocating, wiping and freeing them for every record.
void tlsSessionKeepBuffers(TlsSession *session, bool keep);
// Takes received bytes: plaintext is appended to `plain`, records to send (the handshake's, an
// alert) to `wire`. False at a bad record, a failed handshake or the peer's close; `why` says which.
bool tlsSessionReceive(TlsSession *session, const u8 *bytes, size_t length, SecretBytes *plain,
                       std::vector<u8> *wire, const char **why);
// Seals plaintext into records appended to `wire` (left as it was when it fails). Only once
// established.
bool tlsSessionSeal(TlsSession *session, const u8 *bytes, size_t length, std::vector<u8> *wire);

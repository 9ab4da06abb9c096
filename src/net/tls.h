// TLS 1.3 for the connection between client and server: certificate fingerprints, the client's
// side of a connection (one SSL object shared by the receive and the send thread) and its list of
// trusted servers, trusted on first use.
#pragma once

#include "base/base.h"

#include <atomic>
#include <mutex>

struct ssl_st;
struct ssl_ctx_st;
struct x509_st;

// 32 bytes of SHA-256 as colon-separated upper-case hex pairs, and a terminator.
constexpr u32 TLS_FINGERPRINT_CHARS = 96;
// A fatal protocol_version alert: what either end sends, raw, to a peer that speaks the other way
// (a plain client on a TLS port, a TLS client on a plain one), so that it can say why.
constexpr u8 TLS_PROTOCOL_ALERT[7] = {0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x46};

// False when the certificate cannot be hashed.
bool tlsFingerprint(x509_st *certificate, char out[TLS_FINGERPRINT_CHARS]);
// Whether a stream's first two bytes are a TLS record's (a handshake or an alert): no first frame of
// the plain protocol is that long.
bool tlsLooksLikeRecord(const u8 *bytes, u32 length);

enum TlsPrompt : u32 {
    TLS_PROMPT_NONE = 0,
    TLS_PROMPT_ASK = 1,     // first meeting: trust the fingerprint or leave
    TLS_PROMPT_CHANGED = 2, // the fingerprint is not the one kept: refused, the window says so
};

enum TlsAnswer : u32 {
    TLS_ANSWER_NONE = 0,
    TLS_ANSWER_TRUST = 1,
    TLS_ANSWER_LEAVE = 2,
};

// The client's TLS. `ssl` is used by the receive and the send thread, only under `mutex`, on a
// non-blocking socket: neither ever waits while holding it.
struct TlsClient {
    std::mutex mutex;
    ssl_st *ssl = nullptr;
    i32 socket = -1; // the socket `ssl` runs on; -1 once it ended
    ssl_ctx_st *context = nullptr;
    char host[256] = {};          // as typed: for the server's name, verification and known_servers
    char endpoint[280] = {};      // "host:port", the key in known_servers
    char knownServers[1024] = {}; // the file's path
    bool trustLoopback = true;    // HEXWARDEN_TRUST_LOOPBACK=0 asks for loopback servers too
    // The trust window's question: the fields are written by the receive thread before `prompt`
    // and read by the GUI after it; `answer` goes back the other way.
    std::atomic<u32> prompt{TLS_PROMPT_NONE};
    std::atomic<u32> answer{TLS_ANSWER_NONE};
    char fingerprint[TLS_FINGERPRINT_CHARS] = {};
    char knownFingerprint[TLS_FINGERPRINT_CHARS] = {};
};

// The context, the names and the known_servers path ($XDG_CONFIG_HOME or ~/.config, then
// hexwarden/known_servers). False when OpenSSL cannot make a context.
bool tlsClientInit(TlsClient *tls, const char *host, u16 port);
// Handshake and trust on a connected socket (made non-blocking): a NetFailure, 0 when the
// connection may carry the login. Waits for the user's answer when asked; `stop` at 1 gives up.
u32 tlsClientStart(TlsClient *tls, i32 socket, bool loopback, const std::atomic<u8> *stop);
// Frees the connection's SSL object; the caller closes the socket afterwards.
void tlsClientEnd(TlsClient *tls);
// Decrypted bytes: > 0, 0 at a clean end or hang-up, -1 on a failure, TLS_AGAIN for none now.
constexpr i32 TLS_AGAIN = -2;
i32 tlsClientRecv(TlsClient *tls, u8 *out, u32 capacity);
// All of `bytes` as records on the connection of `socket`; -1 when it failed or is no longer the one.
i32 tlsClientSend(TlsClient *tls, i32 socket, const u8 *bytes, u32 length);

enum TlsKnown : u32 {
    TLS_KNOWN_NONE = 0,
    TLS_KNOWN_MATCH = 1,
    TLS_KNOWN_CHANGED = 2, // `known` holds the fingerprint kept for it
};
// known_servers holds "host:port fingerprint" lines; '#' starts a comment.
u32 tlsKnownLookup(const char *path, const char *endpoint, const char *fingerprint,
                   char known[TLS_FINGERPRINT_CHARS]);
// Appends a line, making the folders (0700) and the file (0600) as needed.
bool tlsKnownAdd(const char *path, const char *endpoint, const char *fingerprint);

// hexwarden-server: the world server that Hexwarden clients connect to.
#include "server/log.h"
#include "server/tls_server.h"
#include "server/transport.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

static const char *const USAGE =
    "usage: hexwarden-server [--db PATH] [--listen ADDR] [--port N] [tls] [limits]\n"
    "       hexwarden-server fingerprint [--db PATH]   print the certificate's fingerprint\n"
    "\n"
    "  --db PATH      the database file (default: hexwarden/hexwarden.db under the user's data\n"
    "                 directory, or ./hexwarden.db when there is none)\n"
    "  --listen ADDR  the address to listen on (default 127.0.0.1; 0.0.0.0 to host players on a LAN)\n"
    "  --port N       the TCP port (default 7777; 0 picks a free one, named in the log)\n"
    "  --help         this text\n"
    "\n"
    "TLS 1.3 (players check the fingerprint that the log and 'fingerprint' show):\n"
    "  --tls-cert PATH  a certificate (chain) from a CA, with --tls-key; by default the server\n"
    "                   makes its own key and certificate beside the database on first start\n"
    "  --tls-key PATH   the certificate's private key\n"
    "  --plaintext      plain TCP, no TLS: passwords travel in clear (clients need --plaintext)\n"
    "\n"
    "Quotas (a command past one is refused, with a log line and no Ack):\n"
    "  --max-worlds-per-account N   worlds one account may create (default 100)\n"
    "  --max-things-per-member N    things one account may own in one world (default 5000)\n"
    "  --max-text-bytes N           bytes of a description or notes (default and most 8192)\n"
    "\n"
    "Limits against abuse (times in seconds, fractions allowed):\n"
    "  --max-connections N          connections at once (default 256); when full, the oldest\n"
    "                               connection that has not logged in makes room\n"
    "  --max-connections-per-address N  from one IP address (default 32)\n"
    "  --login-timeout S            from connecting to logging in (default 30)\n"
    "  --frame-timeout S            from a command's first byte to its last (default 30)\n"
    "  --write-timeout S            a client that takes none of its output this long is\n"
    "                               dropped (default 30)\n"
    "  --max-output-per-client MIB  changes waiting for one client (default 8)\n"
    "  --max-output-total MIB       output waiting for all clients together; past it the\n"
    "                               client furthest behind is dropped (default 128)\n"
    "  --hash-threads N             password hashing threads (default: one per core, at most 4)\n"
    "  --login-backoff S            after 2 failed logins from an address, or on an account\n"
    "                               from an address that failed on it and never logged in to\n"
    "                               it, each try waits this long, doubling (default 0.5)\n"
    "  --login-backoff-max S        the longest such wait (default 30)\n"
    "  --log-summary-interval S     lines left out of the log (past a few of a kind from one\n"
    "                               address, or past its daily budget) are counted and summed\n"
    "                               up this long after the first (default 60)\n";

static bool makeDirectory(const std::string &path) {
    return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

// $XDG_DATA_HOME/hexwarden, else ~/.local/share/hexwarden; the current directory as a last resort.
static std::string defaultDatabasePath() {
    std::string base;
    const char *xdg = getenv("XDG_DATA_HOME");
    const char *home = getenv("HOME");
    if (xdg && xdg[0] == '/')
        base = xdg;
    else if (home && home[0] == '/') {
        base = std::string(home) + "/.local";
        makeDirectory(base);
        base += "/share";
    }
    if (base.empty() || !makeDirectory(base) || !makeDirectory(base + "/hexwarden")) return "./hexwarden.db";
    return base + "/hexwarden/hexwarden.db";
}

static bool parsePort(const char *text, u16 *port) {
    if (!text || !*text) return false;
    char *end = nullptr;
    errno = 0;
    unsigned long value = strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || text[0] == '-' || text[0] == '+' || value > 65535) return false;
    *port = (u16)value;
    return true;
}

static bool parseNumber(const char *text, f64 lowest, f64 highest, f64 *out) {
    if (!text || !*text) return false;
    char *end = nullptr;
    errno = 0;
    f64 value = strtod(text, &end);
    if (errno != 0 || *end != '\0' || !(value >= lowest && value <= highest)) return false;
    *out = value;
    return true;
}

// A numeric option: where it goes, and the values it takes.
struct NumberFlag {
    const char *name;
    f64 lowest, highest;
    f64 *seconds;
    u32 *count;
    u64 *mebibytes; // given in MiB (fractions allowed), kept in bytes
};

// A text option: where it goes.
struct TextFlag {
    const char *name;
    std::string *value;
};

// An option without a value.
struct SwitchFlag {
    const char *name;
    bool *value;
};

// `hexwarden-server fingerprint`: what players are to compare, made now if the server has not
// started yet.
static int printFingerprint(const std::string &dbPath) {
    ServerTls tls;
    std::string error;
    if (!serverTlsLoad(&tls, dbPath, "", "", &error)) {
        fprintf(stderr, "hexwarden-server: %s\n", error.c_str());
        return 1;
    }
    printf("%s\n", tls.fingerprint.c_str());
    serverTlsFree(&tls);
    return 0;
}

int main(int argc, char **argv) {
    ServerOptions options;
    ServerLimits *limits = &options.limits;
    bool fingerprint = argc > 1 && strcmp(argv[1], "fingerprint") == 0;
    const TextFlag texts[] = {
        {"--tls-cert", &options.tlsCertificate},
        {"--tls-key", &options.tlsKey},
    };
    const SwitchFlag switches[] = {
        {"--plaintext", &options.plaintext},
    };
    const NumberFlag numbers[] = {
        {"--max-worlds-per-account", 1, 1e6, nullptr, &limits->worldsPerAccount, nullptr},
        {"--max-things-per-member", 6, 1e7, nullptr, &limits->thingsPerMember, nullptr},
        {"--max-text-bytes", 0, SERVER_TEXT_MAX, nullptr, &limits->textBytes, nullptr},
        {"--max-connections", 1, 1e6, nullptr, &options.maxConnections, nullptr},
        {"--max-connections-per-address", 1, 1e6, nullptr, &options.maxConnectionsPerAddress, nullptr},
        {"--login-timeout", 0.05, 86400, &options.loginTimeout, nullptr, nullptr},
        {"--frame-timeout", 0.05, 86400, &options.frameTimeout, nullptr, nullptr},
        {"--write-timeout", 0.05, 86400, &options.writeTimeout, nullptr, nullptr},
        {"--max-output-per-client", 0.25, 65536, nullptr, nullptr, &options.maxPendingOutput},
        {"--max-output-total", 0.25, 65536, nullptr, nullptr, &options.maxTotalOutput},
        {"--hash-threads", 1, 64, nullptr, &options.hashThreads, nullptr},
        {"--login-backoff", 0, 3600, &limits->loginBackoff, nullptr, nullptr},
        {"--login-backoff-max", 0, 86400, &limits->loginBackoffMax, nullptr, nullptr},
        {"--log-summary-interval", 0.05, 86400, &options.logSummaryInterval, nullptr, nullptr},
    };
    bool haveDb = false;
    for (int i = fingerprint ? 2 : 1; i < argc; i++) {
        const char *arg = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        // `fingerprint` takes --db and nothing else.
        if (fingerprint && strcmp(arg, "--db") != 0) {
            fprintf(stderr, "hexwarden-server: bad argument '%s'\n\n%s", arg, USAGE);
            return 2;
        }
        if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
            fputs(USAGE, stdout);
            return 0;
        } else if (strcmp(arg, "--db") == 0 && value && *value) {
            options.dbPath = value;
            haveDb = true;
            i++;
        } else if (strcmp(arg, "--listen") == 0 && value && *value) {
            options.listenAddress = value;
            i++;
        } else if (strcmp(arg, "--port") == 0 && parsePort(value, &options.port)) {
            i++;
        } else {
            const TextFlag *text = nullptr;
            for (const TextFlag &f : texts)
                if (strcmp(arg, f.name) == 0) text = &f;
            if (text && value && *value) {
                *text->value = value;
                i++;
                continue;
            }
            bool switched = false;
            for (const SwitchFlag &f : switches)
                if (strcmp(arg, f.name) == 0) switched = *f.value = true;
            if (switched) continue;
            const NumberFlag *flag = nullptr;
            for (const NumberFlag &f : numbers)
                if (strcmp(arg, f.name) == 0) flag = &f;
            f64 number = 0;
            bool whole = flag && flag->count;
            if (flag && parseNumber(value, flag->lowest, flag->highest, &number) &&
                (!whole || number == (f64)(u64)number)) {
                if (flag->seconds) *flag->seconds = number;
                if (flag->count) *flag->count = (u32)number;
                if (flag->mebibytes) *flag->mebibytes = (u64)(number * (1 << 20));
                i++;
                continue;
            }
            fprintf(stderr, "hexwarden-server: bad argument '%s'\n\n%s", arg, USAGE);
            return 2;
        }
    }
    if (!haveDb) options.dbPath = defaultDatabasePath();
    if (fingerprint) return printFingerprint(options.dbPath);
    serverLog("hexwarden-server starting, database %s", options.dbPath.c_str());
    return serverRun(&options);
}

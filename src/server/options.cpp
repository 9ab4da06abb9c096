/*
 * Defines every server setting once, in a table, and uses that table to parse the command line and
 * a `name = value` configuration file, print the usage text, and compare, copy and print settings.
 * Each row ties a name to a kind, a range and an accessor that returns the field's address inside
 * a ServerOptions, and parsing writes through that address according to the kind. optionsParse
 * reads the file named by --config first, then applies the command line over it. optionsApplyLive
 * copies the rows marked live from a freshly parsed ServerOptions into another, and lists the
 * other changed names as needing a restart.
 */
#include "server/options.h"

#include "server/store_pg.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

// The order of these kinds also indexes KIND_BYTES below, so the two must stay in step.
enum OptionKind : u32 {
    OPTION_TEXT,    // std::string, not empty
    OPTION_PORT,    // u16
    OPTION_COUNT,   // u32, a whole number in range
    OPTION_SECONDS, // f64
    OPTION_MIB,     // u64 bytes, given in MiB (fractions allowed)
    OPTION_FLAG,    // bool: present on the command line, or `true`/`false` in the file
};

struct Option {
    const char *name; // without the leading dashes; also the configuration file's key
    // The placeholder printed after the name in the usage text; null for flags, which take no
    // value.
    const char *value;
    OptionKind kind;
    // Inclusive bounds, checked only for numeric kinds; for OPTION_MIB they are in MiB, before
    // conversion to bytes.
    f64 lowest, highest;
    // Null on heading rows; otherwise returns the address of the setting's member in the options
    // it is given.
    void *(*field)(ServerOptions *);
    bool live; // applied by a running server on SIGHUP
    const char *help;
};

// A lambda without captures, so it converts to the plain function pointer that Option::field
// holds.
#define FIELD(member) ([](ServerOptions *o) -> void * { return &o->member; })

// Each group's heading, and its options below; rows with a null name start a new group.
static const Option OPTIONS[] = {
    {"config", "PATH", OPTION_TEXT, 0, 0, FIELD(configPath), false,
     "settings from this file, one `name = value` a line (names as here, no dashes;\n"
     "# starts a comment); the command line wins over it, SIGHUP reads it again"},
    {"db", "PATH", OPTION_TEXT, 0, 0, FIELD(dbPath), false,
     "the database file (default: hexwarden/hexwarden.db under the user's data\n"
     "directory, or ./hexwarden.db when there is none), or a PostgreSQL database:\n"
     "postgresql://USER@HOST/NAME (libpq's form; a password is best kept in ~/.pgpass)"},
    {"listen", "ADDR", OPTION_TEXT, 0, 0, FIELD(listenAddress), false,
     "the address to listen on (default 127.0.0.1; 0.0.0.0 to host players on a LAN)"},
    {"port", "N", OPTION_PORT, 0, 65535, FIELD(port), false,
     "the TCP port (default 7777; 0 picks a free one, named in the log)"},
    {nullptr, nullptr, OPTION_TEXT, 0, 0, nullptr, false,
     "TLS 1.3 (players check the fingerprint that the log and `fingerprint` show):"},
    {"tls-cert", "PATH", OPTION_TEXT, 0, 0, FIELD(tlsCertificate), false,
     "a certificate (chain) from a CA, with tls-key; by default the server\n"
     "makes its own key and certificate beside the database on first start"},
    {"tls-key", "PATH", OPTION_TEXT, 0, 0, FIELD(tlsKey), false, "the certificate's private key"},
    {"plaintext", nullptr, OPTION_FLAG, 0, 0, FIELD(plaintext), false,
     "plain TCP, no TLS: passwords travel in clear (clients need --plaintext)"},
    {nullptr, nullptr, OPTION_TEXT, 0, 0, nullptr, false,
     "Quotas (a command past one is refused, with a log line and no Ack):"},
    {"max-worlds-per-account", "N", OPTION_COUNT, 1, 1e6, FIELD(limits.worldsPerAccount), true,
     "worlds one account may create (default 100)"},
    {"max-things-per-member", "N", OPTION_COUNT, 1, 1e7, FIELD(limits.thingsPerMember), true,
     "things a member may own in one world; not its game master (default 5000)"},
    {"max-things-per-world", "N", OPTION_COUNT, 6, 1e9, FIELD(limits.thingsPerWorld), true,
     "things one world may hold, the game master's among them (default 1000000)"},
    {"max-text-bytes", "N", OPTION_COUNT, 0, SERVER_TEXT_MAX, FIELD(limits.textBytes), true,
     "bytes of a description or notes (default and most 8192)"},
    {nullptr, nullptr, OPTION_TEXT, 0, 0, nullptr, false,
     "Limits against abuse (times in seconds, fractions allowed):"},
    {"max-connections", "N", OPTION_COUNT, 1, 1e6, FIELD(maxConnections), true,
     "connections at once (default 256); when full, the oldest\n"
     "connection that has not logged in makes room"},
    {"max-connections-per-address", "N", OPTION_COUNT, 1, 1e6, FIELD(maxConnectionsPerAddress), true,
     "from one IP address (default 32)"},
    {"login-timeout", "S", OPTION_SECONDS, 0.05, 86400, FIELD(loginTimeout), true,
     "from connecting to logging in (default 30)"},
    {"frame-timeout", "S", OPTION_SECONDS, 0.05, 86400, FIELD(frameTimeout), true,
     "from a command's first byte to its last (default 30)"},
    {"write-timeout", "S", OPTION_SECONDS, 0.05, 86400, FIELD(writeTimeout), true,
     "a client that takes none of its output this long is\ndropped (default 30)"},
    {"max-output-per-client", "MIB", OPTION_MIB, 0.25, 65536, FIELD(maxPendingOutput), true,
     "changes waiting for one client (default 8)"},
    {"max-output-total", "MIB", OPTION_MIB, 0.25, 65536, FIELD(maxTotalOutput), true,
     "output waiting for all clients together; past it the\nclient furthest behind is dropped (default 128)"},
    {"hash-threads", "N", OPTION_COUNT, 1, 64, FIELD(hashThreads), false,
     "password hashing threads (default: one per core, at most 4)"},
    {"login-backoff", "S", OPTION_SECONDS, 0, 3600, FIELD(limits.loginBackoff), true,
     "after 2 failed logins from an address, or on an account\n"
     "from an address that failed on it and never logged in to\n"
     "it, each try waits this long, doubling (default 0.5)"},
    {"login-backoff-max", "S", OPTION_SECONDS, 0, 86400, FIELD(limits.loginBackoffMax), true,
     "the longest such wait (default 30)"},
    {"log-summary-interval", "S", OPTION_SECONDS, 0.05, 86400, FIELD(logSummaryInterval), true,
     "lines left out of the log (past a few of a kind from one\n"
     "address, or past its daily budget) are counted and summed\n"
     "up this long after the first (default 60)"},
};

#undef FIELD

// Heading rows are skipped, so a heading's text can never match; an unknown name gives null.
static const Option *_findOption(const char *name) {
    for (const Option &o : OPTIONS)
        if (o.name && strcmp(o.name, name) == 0) return &o;
    return nullptr;
}

// Stores `text` as the option's value; false when it is not one the option takes.
static bool _setOption(const Option *o, const char *text, ServerOptions *options) {
    void *field = o->field(options);
    if (o->kind == OPTION_FLAG) {
        // Any other text leaves the flag unchanged and fails.
        bool yes = strcmp(text, "true") == 0 || strcmp(text, "yes") == 0 || strcmp(text, "1") == 0;
        bool no = strcmp(text, "false") == 0 || strcmp(text, "no") == 0 || strcmp(text, "0") == 0;
        if (yes || no) *(bool *)field = yes;
        return yes || no;
    }
    // An empty value fails for every non-flag kind, text included.
    if (!*text) return false;
    if (o->kind == OPTION_TEXT) {
        *(std::string *)field = text;
        return true;
    }
    char *end = nullptr;
    // errno is cleared so that an ERANGE seen below comes from this strtod call alone.
    errno = 0;
    f64 value = strtod(text, &end);
    // Written as a negation so that NaN, which fails every comparison, is refused too; "inf" falls
    // outside every highest.
    if (errno != 0 || *end != '\0' || !(value >= o->lowest && value <= o->highest)) return false;
    // A leading sign makes the value not whole, so "+5" and even "-0" are refused wherever whole
    // numbers are required.
    bool whole = value == std::floor(value) && text[0] != '+' && text[0] != '-';
    switch (o->kind) {
    case OPTION_PORT:
        // strtod also reads "80.0", "8e1" and "0x50" as whole numbers; this refuses them, so a
        // port must be plain digits.
        if (!whole || strpbrk(text, ".eEx")) return false;
        *(u16 *)field = (u16)value;
        return true;
    case OPTION_COUNT:
        // Counts still accept the other forms strtod reads: "1e3" gives 1000 and "0x10" gives 16.
        if (!whole) return false;
        *(u32 *)field = (u32)value;
        return true;
    case OPTION_SECONDS:
        *(f64 *)field = value;
        return true;
    case OPTION_MIB:
        *(u64 *)field = (u64)(value * (1 << 20));
        return true;
    default:
        return false;
    }
}

static std::string _trim(const std::string &s) {
    // Strips spaces, tabs and carriage returns from both ends; a line of only these becomes empty.
    size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

bool optionsReadFile(const char *path, ServerOptions *options, std::string *error) {
    std::ifstream in(path);
    // The message names the path and the reason that errno gives for the failed open.
    if (!in) {
        *error = std::string(path) + ": " + strerror(errno);
        return false;
    }
    std::string line;
    // Lines are numbered from 1 for the messages; the first bad line stops the read, and settings
    // from the lines before it stay stored.
    for (u32 number = 1; std::getline(in, line); number++) {
        // A '#' anywhere starts a comment, so no value can contain one.
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        line = _trim(line);
        if (line.empty()) continue;
        std::string where = std::string(path) + ":" + std::to_string(number) + ": ";
        // Only the first '=' splits the line, so a value may itself contain '='.
        size_t eq = line.find('=');
        if (eq == std::string::npos) {
            *error = where + "expected `name = value`";
            return false;
        }
        std::string key = _trim(line.substr(0, eq)), value = _trim(line.substr(eq + 1));
        const Option *o = _findOption(key.c_str());
        // The file may not name another file through config, so reading never chains.
        if (!o || o->field == nullptr || key == "config") {
            *error = where + "unknown setting '" + key + "'";
            return false;
        }
        if (!_setOption(o, value.c_str(), options)) {
            *error = where + "bad value for " + key + ": '" + value + "'";
            return false;
        }
    }
    return true;
}

bool optionsParse(const std::vector<std::string> &args, ServerOptions *options, std::string *error,
                  std::string *asked) {
    asked->clear();
    options->commandLine = args;
    // The file first, so that whatever the command line says wins.
    for (size_t i = 0; i + 1 < args.size(); i++)
        if (args[i] == "--config") options->configPath = args[i + 1];
    // Only the last --config counts, since each one found overwrites the path; a trailing --config
    // with no value is skipped here and then refused by the loop below.
    if (!options->configPath.empty() && !optionsReadFile(options->configPath.c_str(), options, error))
        return false;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string &arg = args[i];
        // Ends parsing at once with success: later arguments go unchecked, while earlier ones are
        // already applied.
        if (arg == "--help" || arg == "-h" || arg == "--version") {
            *asked = arg == "--version" ? "version" : "help";
            return true;
        }
        // Only the `--name` form is looked up; a lone "--" or a single-dash word other than -h
        // fails as a bad argument.
        const Option *o =
            arg.size() > 2 && arg.compare(0, 2, "--") == 0 ? _findOption(arg.c_str() + 2) : nullptr;
        bool ok = o != nullptr;
        // A flag on the command line takes no value and is always set to true.
        if (ok && o->kind == OPTION_FLAG)
            ok = _setOption(o, "true", options);
        else if (ok)
            ok = i + 1 < args.size() && _setOption(o, args[++i].c_str(), options);
        if (!ok) {
            *error = "bad argument '" + arg + "'";
            return false;
        }
    }
    return true;
}

std::string optionsUsage() {
    std::string out =
        "usage: hexwarden-server [--db PATH] [--listen ADDR] [--port N] [--config PATH] [limits]\n"
        "       hexwarden-server COMMAND --db PATH ...   (administration: see below)\n\n";
    for (const Option &o : OPTIONS) {
        if (!o.name) {
            out += std::string("\n") + o.help + "\n";
            continue;
        }
        std::string head =
            std::string("  --") + o.name + (o.kind == OPTION_FLAG ? "" : std::string(" ") + o.value);
        // Pads to column 31 with at least two spaces: "  --port N" (10 characters) becomes 31,
        // while the 33-character head for max-connections-per-address becomes 35.
        head.resize(std::max<size_t>(head.size() + 2, 31), ' ');
        out += head;
        // Help text is split at each newline, and every line after the first is indented to column
        // 31.
        for (const char *at = o.help; *at;) {
            const char *end = strchr(at, '\n');
            size_t n = end ? (size_t)(end - at) : strlen(at);
            if (at != o.help) out += std::string(31, ' ');
            out.append(at, n);
            out += '\n';
            at += n + (end ? 1 : 0);
        }
    }
    out += "  --help                       this text\n"
           "  --version                    the version\n";
    return out;
}

// The cast only serves the accessor's signature; callers given const options only read through the
// pointer.
static void *_fieldOf(const Option *o, const ServerOptions *options) {
    return o->field(const_cast<ServerOptions *>(options));
}

// Bytes of each kind's field, for copies and comparisons; text is copied as a string.
static const size_t KIND_BYTES[] = {0, sizeof(u16), sizeof(u32), sizeof(f64), sizeof(u64), sizeof(bool)};

// Numeric kinds and flags compare the field's exact bytes; text compares as strings.
static bool _sameValue(const Option *o, const ServerOptions *a, const ServerOptions *b) {
    if (o->kind == OPTION_TEXT) return *(std::string *)_fieldOf(o, a) == *(std::string *)_fieldOf(o, b);
    return memcmp(_fieldOf(o, a), _fieldOf(o, b), KIND_BYTES[o->kind]) == 0;
}

// The option's value as the configuration file would give it.
static std::string _valueText(const Option *o, const ServerOptions *options) {
    // Numbers are printed with %g, so 0.5 seconds prints "0.5" and 8388608 bytes prints "8" (MiB).
    const void *field = _fieldOf(o, options);
    char buffer[64] = "";
    switch (o->kind) {
    case OPTION_TEXT:
        return *(const std::string *)field;
    case OPTION_PORT:
        return std::to_string(*(const u16 *)field);
    case OPTION_COUNT:
        return std::to_string(*(const u32 *)field);
    case OPTION_SECONDS:
        snprintf(buffer, sizeof(buffer), "%g", *(const f64 *)field);
        break;
    case OPTION_MIB:
        snprintf(buffer, sizeof(buffer), "%g", (f64) * (const u64 *)field / (1 << 20));
        break;
    case OPTION_FLAG:
        return *(const bool *)field ? "true" : "false";
    }
    return buffer;
}

// needRestart collects the names of changed settings that are not live, comma-separated, such as
// "port, hash-threads"; an empty result means everything changed was applied.
void optionsApplyLive(const ServerOptions *from, ServerOptions *to, std::string *needRestart) {
    needRestart->clear();
    for (const Option &o : OPTIONS) {
        // Headings have no field, and config is where the settings came from, not a setting to
        // apply.
        if (!o.name || _sameValue(&o, from, to) || strcmp(o.name, "config") == 0) continue;
        // Live options are all numbers: none of them is text.
        if (o.live)
            memcpy(_fieldOf(&o, to), _fieldOf(&o, from), KIND_BYTES[o.kind]);
        else
            *needRestart += std::string(needRestart->empty() ? "" : ", ") + o.name;
    }
}

// Lists only live settings, space-separated, such as "max-worlds-per-account=100
// login-timeout=30".
std::string optionsSummary(const ServerOptions *options) {
    std::string out;
    for (const Option &o : OPTIONS) {
        if (!o.name || !o.live) continue;
        out += std::string(out.empty() ? "" : " ") + o.name + "=" + _valueText(&o, options);
    }
    return out;
}

// The directory is created for its owner alone; a path that already exists counts as success.
static bool _makeDirectory(const std::string &path) {
    return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

std::string optionsDefaultDatabasePath() {
    std::string base;
    const char *xdg = getenv("XDG_DATA_HOME");
    const char *home = getenv("HOME");
    // XDG_DATA_HOME is used only when it is absolute, and HOME likewise.
    if (xdg && xdg[0] == '/')
        base = xdg;
    else if (home && home[0] == '/') {
        base = std::string(home) + "/.local";
        // The result is ignored here: if this fails, making the share directory below fails too.
        _makeDirectory(base);
        base += "/share";
    }
    // Any failure to make a directory falls back to the working directory, for example with
    // HOME=/home/x and no XDG_DATA_HOME the result is /home/x/.local/share/hexwarden/hexwarden.db.
    if (base.empty() || !_makeDirectory(base) || !_makeDirectory(base + "/hexwarden"))
        return "./hexwarden.db";
    return base + "/hexwarden/hexwarden.db";
}

// For a PostgreSQL location, which has no local file, the default local database path stands in
// for it, creating its directories as a side effect; any other path is returned as given.
std::string optionsOwnFilesBeside(const std::string &database) {
    return storePgIsLocation(database.c_str()) ? optionsDefaultDatabasePath() : database;
}

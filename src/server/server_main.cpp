// hexwarden-server: the world server that Hexwarden clients connect to.
#include "server/log.h"
#include "server/transport.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

static const char *const USAGE =
    "usage: hexwarden-server [--db PATH] [--listen ADDR] [--port N]\n"
    "\n"
    "  --db PATH      the database file (default: hexwarden/hexwarden.db under the user's data\n"
    "                 directory, or ./hexwarden.db when there is none)\n"
    "  --listen ADDR  the address to listen on (default 127.0.0.1; 0.0.0.0 to host players on a LAN)\n"
    "  --port N       the TCP port (default 7777; 0 picks a free one, named in the log)\n"
    "  --help         this text\n";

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

int main(int argc, char **argv) {
    ServerOptions options;
    bool haveDb = false;
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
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
            fprintf(stderr, "hexwarden-server: bad argument '%s'\n\n%s", arg, USAGE);
            return 2;
        }
    }
    if (!haveDb) options.dbPath = defaultDatabasePath();
    serverLog("hexwarden-server starting, database %s", options.dbPath.c_str());
    return serverRun(&options);
}

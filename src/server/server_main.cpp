// hexwarden-server: the world server that Hexwarden clients connect to, and its administration
// commands (backups, moving worlds, accounts) run on the same database.
#include "server/admin.h"
#include "server/log.h"
#include "server/options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#ifndef HW_VERSION
#define HW_VERSION "dev"
#endif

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

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && adminIsCommand(args[0].c_str())) return adminMain(args);

    ServerOptions options;
    std::string error, asked;
    if (!optionsParse(args, &options, &error, &asked)) {
        fprintf(stderr, "hexwarden-server: %s\n\n%s", error.c_str(), optionsUsage().c_str());
        return 2;
    }
    if (asked == "help") {
        fputs(optionsUsage().c_str(), stdout);
        fputs(adminUsage(), stdout);
        return 0;
    }
    if (asked == "version") {
        printf("hexwarden-server %s\n", HW_VERSION);
        return 0;
    }
    if (options.dbPath.empty()) options.dbPath = defaultDatabasePath();
    serverLog("hexwarden-server %s starting, database %s, configuration %s, %s", HW_VERSION,
              options.dbPath.c_str(), options.configPath.empty() ? "none" : options.configPath.c_str(),
              optionsSummary(&options).c_str());
    return serverRun(&options);
}

// hexwarden-server: the world server that Hexwarden clients connect to, and its administration
// commands (backups, moving worlds, accounts) run on the same database.
#include "server/admin.h"
#include "server/log.h"
#include "server/options.h"
#include "server/store_pg.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#ifndef HW_VERSION
#define HW_VERSION "dev"
#endif

// argv[0] is dropped. When the first argument is an admin command, the rest goes to adminMain and
// the server does not start.
int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && adminIsCommand(args[0].c_str())) return adminMain(args);

    ServerOptions options;
    std::string error, asked;
    if (!optionsParse(args, &options, &error, &asked)) {
        fprintf(stderr, "hexwarden-server: %s\n\n%s", error.c_str(), optionsUsage().c_str());
        // Exit status 2 for bad options, 1 for a failed start (from serverRun), 0 for help and
        // version.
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
    // The default path is filled in before the log line and serverRun, so both see the same
    // database.
    if (options.dbPath.empty()) options.dbPath = optionsDefaultDatabasePath();
    serverLog("hexwarden-server %s starting, database %s, configuration %s, %s", HW_VERSION,
              storeLocationForLog(options.dbPath).c_str(),
              options.configPath.empty() ? "none" : options.configPath.c_str(),
              optionsSummary(&options).c_str());
    return serverRun(&options);
}

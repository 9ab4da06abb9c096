// The server's settings: one table of options, read from the command line and from a
// configuration file whose keys are the options' names (`max-connections = 256`, # comments).
// The command line wins over the file.
#pragma once

#include "server/transport.h"

#include <string>
#include <vector>

// Parses `args` (the command line less the program and any subcommand) into *options, reading the
// file named by `--config` first. On failure returns false with the reason in *error. `--help`
// and `--version` set *asked to "help" or "version" and stop there.
bool optionsParse(const std::vector<std::string> &args, ServerOptions *options, std::string *error,
                  std::string *asked);
// Reads one configuration file into *options; false with "PATH:LINE: reason" in *error.
bool optionsReadFile(const char *path, ServerOptions *options, std::string *error);
// The --help text, built from the table.
std::string optionsUsage();
// Copies what a running server may change without a restart (quotas, limits, timeouts) from `from`;
// names in *needRestart the options that differ but only take effect at the next start.
void optionsApplyLive(const ServerOptions *from, ServerOptions *to, std::string *needRestart);
// $XDG_DATA_HOME/hexwarden/hexwarden.db, else under ~/.local/share; ./hexwarden.db as a last resort.
std::string optionsDefaultDatabasePath();
// The path the server's own files (its TLS key and certificate) sit beside: the database file, or
// for a PostgreSQL database the default database path, on this machine.
std::string optionsOwnFilesBeside(const std::string &database);
// One line of the settings in force, for the log at start and after a reload.
std::string optionsSummary(const ServerOptions *options);

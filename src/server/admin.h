// The host's commands on a database, safe while a server runs on it: each goes through the store
// and its transactions, and a running server sees the change at its next read.
#pragma once

#include <string>
#include <vector>

// Whether `word` names one of the commands (backup, restore, accounts, worlds, export-world,
// import-world).
bool adminIsCommand(const char *word);
// Runs one: `args` from the command's name on. Returns the exit status (0 done, 1 failed, 2 bad
// arguments), having said why on standard error.
int adminMain(const std::vector<std::string> &args);
// Their part of --help.
const char *adminUsage();

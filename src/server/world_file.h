// One world as a JSON file (docs/world-format.md): its things, its links and the accounts they
// name, by name and never with a password hash. For moving a world between servers.
#pragma once

#include "server/store.h"

#include <string>

constexpr u32 WORLD_FILE_VERSION = 1;
// Larger files are refused before they are read.
constexpr u64 WORLD_FILE_MAX_BYTES = 256ull << 20;

// The world as JSON text; false with the reason in *error.
bool worldFileExport(Store *store, ThingRef world, std::string *json, std::string *error);
// Reads the text into the store under new references in one transaction: all of it, or (false,
// with the reason in *error) nothing. Accounts are found by name; a missing one is created
// without a usable password. *world is the new World's reference.
bool worldFileImport(Store *store, const std::string &json, ThingRef *world, std::string *error);

// What this machine remembers between runs for a world of one server: small text files in the
// user's configuration folder ($XDG_CONFIG_HOME/hexwarden, else ~/.config/hexwarden), readable
// by the user alone.
#pragma once

#include "world/things.h"

// The party's Move Speed last used in `world` of `server` ("host:port"); 0 when none is known. With
// no server named (a client not started against one) nothing is remembered.
u8 prefsMoveSpeed(const char *server, ThingRef world);
// Keeps `speed` for `world` of `server`. A failure to write is logged and costs only the memory.
void prefsSetMoveSpeed(const char *server, ThingRef world, u8 speed);

#!/usr/bin/env bash
# Installs what is needed, builds, starts the world server with its database, then the client
# connected to it. Closing the client window stops the server too.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/env.sh
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target hexwarden hexwarden-server

DATA_DIR="${HEXWARDEN_DATA:-${XDG_DATA_HOME:-$HOME/.local/share}/hexwarden}"
mkdir -p "$DATA_DIR"
echo "[run] world database: $DATA_DIR/world.db, server log: $DATA_DIR/server.log"
build/hexwarden-server --db "$DATA_DIR/world.db" --listen 127.0.0.1 --port 7777 >>"$DATA_DIR/server.log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null || true' EXIT

for _ in $(seq 1 100); do
  if (exec 3<>/dev/tcp/127.0.0.1/7777) 2>/dev/null; then break; fi
  if ! kill -0 "$server" 2>/dev/null; then
    echo "[run] the server did not start; see $DATA_DIR/server.log" >&2
    exit 1
  fi
  sleep 0.1
done
build/hexwarden 127.0.0.1 "$@"

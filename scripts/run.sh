#!/usr/bin/env bash
# Installs what is needed, builds, and runs the client.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target hexwarden
exec build/hexwarden "$@"

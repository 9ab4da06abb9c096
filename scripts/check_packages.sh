#!/usr/bin/env bash
# Builds the two Debian packages from a build folder and checks them: lintian (no errors), the
# service unit (systemd-analyze verify and its exposure score), and the server package extracted
# into a scratch root, started as packaged with its configuration moved into that root, serving a
# login and a Create World. Usage: scripts/check_packages.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${1:-build}"

(cd "$BUILD" && rm -f ./*.deb && cpack -G DEB >/dev/null)
server_deb=$(ls "$BUILD"/hexwarden-server_*.deb)
client_deb=$(ls "$BUILD"/hexwarden_*.deb)
echo "-- built $(basename "$server_deb") and $(basename "$client_deb")"

echo "-- lintian"
# Errors fail the run; warnings are listed.
lintian --fail-on error --tag-display-limit 0 "$server_deb" "$client_deb"

SCRATCH=$(mktemp -d /tmp/hexwarden-package-XXXXXX)
trap 'rm -rf "$SCRATCH"' EXIT
dpkg-deb -x "$server_deb" "$SCRATCH"
unit="$SCRATCH/lib/systemd/system/hexwarden-server.service"

echo "-- systemd-analyze"
if systemd-analyze --version >/dev/null 2>&1; then
  # The unit names /usr/bin/hexwarden-server: verify it against the scratch root's copy.
  mkdir -p "$SCRATCH/verify"
  sed "s|/usr/bin/hexwarden-server|$SCRATCH/usr/bin/hexwarden-server|" "$unit" >"$SCRATCH/verify/hexwarden-server.service"
  if out=$(systemd-analyze verify --man=no "$SCRATCH/verify/hexwarden-server.service" 2>&1); then
    echo "verify: no complaints"
  elif grep -q -i -E "failed to (connect|initialize)|no such file or directory.*bus|System has not been booted" <<<"$out"; then
    echo "verify: skipped, systemd-analyze cannot run in this container: $out"
  else
    echo "$out" >&2
    exit 1
  fi
  systemd-analyze security --offline=yes --no-pager "$SCRATCH/verify/hexwarden-server.service" | tail -n 1 ||
    echo "security: skipped, systemd-analyze cannot rate the unit here"
else
  echo "skipped: no systemd-analyze"
fi

echo "-- the packaged server"
conf="$SCRATCH/etc/hexwarden/server.conf"
mkdir -p "$SCRATCH/var/lib/hexwarden"
# Only the paths move into the scratch root, and the port is one the kernel picks.
sed -i -e "s|^db = /|db = $SCRATCH/|" -e "s|^port = .*|port = 0|" "$conf"
# A skip would pass: the run must say that its one test passed.
out=$(HW_SERVER_UNDER_TEST="$SCRATCH/usr/bin/hexwarden-server" HW_PACKAGED_CONFIG="$conf" \
  "$BUILD/tests/server/test_server" --gtest_filter='Packaged.*' 2>&1) || { echo "$out" >&2; exit 1; }
if ! grep -q "PASSED  \] 1 test" <<<"$out" || grep -q "SKIPPED" <<<"$out"; then
  echo "$out" >&2
  exit 1
fi
echo "login and Create World served by the packaged binary and configuration"
test -s "$SCRATCH/var/lib/hexwarden/hexwarden.db"
echo "-- packages fine"

#!/usr/bin/env bash
# Installs everything Hexwarden needs on Debian 12 and builds raylib once into a cache
# outside the repository. Safe to run again: every step checks before it acts.
set -euo pipefail

say() { printf '[setup] %s\n' "$*"; }
# shellcheck source=scripts/env.sh
. "$(dirname "$0")/env.sh"

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates dpkg-dev
  libsdl2-dev libgl-dev libx11-dev libstb-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev libpq-dev libsodium-dev libasio-dev liburing-dev nlohmann-json3-dev libssl-dev
  # the PostgreSQL store's tests start a scratch cluster of their own
  postgresql-15
  # the packages: built by cpack, checked by lintian, their service unit by systemd-analyze
  lintian fakeroot systemd
  # a developer's rebuilds reuse unchanged objects
  ccache
  clang libfuzzer-14-dev libclang-rt-14-dev clang-format clang-tidy
  xvfb xauth xdotool x11-utils imagemagick python3
  # xmodmap: journeys type letters beyond ASCII through a spare key of the display's layout
  x11-xserver-utils
  # the client draws what its display font lacks from these (Greek, Cyrillic, CJK, symbols)
  fonts-dejavu-core fonts-droid-fallback fonts-symbola
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ "${#missing[@]}" -gt 0 ]; then
  say "installing Debian packages: ${missing[*]}"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
else
  say "Debian packages already installed"
fi

# raylib is not packaged for Debian 12; build the source package from Debian's unstable suite.
CACHE="$HEXWARDEN_CACHE"
PREFIX="$CACHE/raylib"
if [ -f "$PREFIX/lib/libraylib.a" ] && [ -f "$PREFIX/include/raylib.h" ]; then
  say "raylib already built in $PREFIX"
  exit 0
fi

say "fetching raylib source from Debian unstable"
WORK="$CACHE/raylib-src"
rm -rf "$WORK"
mkdir -p "$WORK/lists/partial" "$WORK/archives/partial"
cat > "$WORK/sources.list" <<SRC
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian sid main
SRC
APT_OPTS=(-o "Dir::Etc::sourcelist=$WORK/sources.list" -o "Dir::Etc::sourceparts=-"
          -o "Dir::State::Lists=$WORK/lists" -o "Dir::Cache::Archives=$WORK/archives"
          -o "APT::Sandbox::User=root")
apt-get "${APT_OPTS[@]}" update -q
(cd "$WORK" && apt-get "${APT_OPTS[@]}" source --download-only raylib)
tarball=$(ls "$WORK"/raylib_*.orig.tar.* | head -n 1)
mkdir -p "$WORK/src"
tar -xf "$tarball" -C "$WORK/src" --strip-components=1

say "building raylib (PLATFORM=SDL) into $PREFIX"
cmake -S "$WORK/src" -B "$WORK/build" -G Ninja \
  -DPLATFORM=SDL -DBUILD_SHARED_LIBS=OFF -DCMAKE_BUILD_TYPE=Release -DBUILD_EXAMPLES=OFF \
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DCMAKE_INSTALL_PREFIX="$PREFIX"
cmake --build "$WORK/build"
cmake --install "$WORK/build"
rm -rf "$WORK"
say "raylib ready in $PREFIX"

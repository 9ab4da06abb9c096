# Sourced by the other scripts: where the raylib build is cached, outside the repository.
if [ -z "${HOME:-}" ]; then
  HOME="$(getent passwd "$(id -u)" | cut -d: -f6)"
  export HOME
fi
export HEXWARDEN_CACHE="${HEXWARDEN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/hexwarden}"

#!/usr/bin/env bash
# A scratch PostgreSQL cluster for the server's tests, reached only through a Unix socket in DIR:
#   pg_cluster.sh start DIR [durable]   (removes whatever DIR held, then starts a fresh cluster
#                                        there; `durable` keeps PostgreSQL's flushes, for benchmarks)
#   pg_cluster.sh stop DIR    (stops it and removes DIR)
# initdb refuses root, so as root the cluster runs as the postgres user.
set -euo pipefail
command="$1"
dir="$2"
bin="${HW_PG_BIN:-/usr/lib/postgresql/15/bin}"

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

stop() {
  if [ -f "$dir/data/postmaster.pid" ]; then
    as_owner "$bin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$dir"
}

case "$command" in
start)
  stop
  mkdir -p "$dir"
  chmod 0755 "$dir"
  if [ "$(id -u)" -eq 0 ]; then chown postgres: "$dir"; fi
  as_owner "$bin/initdb" -D "$dir/data" -U postgres -A trust --no-sync >"$dir/initdb.log" 2>&1 ||
    { cat "$dir/initdb.log"; exit 1; }
  # No TCP port, the socket in DIR; scratch data needs no flush to disk.
  settings="-c listen_addresses='' -k $dir -c max_connections=200"
  if [ "${3:-}" != durable ]; then settings="$settings -c fsync=off -c full_page_writes=off"; fi
  as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 -o "$settings" start \
    >/dev/null || { cat "$dir/server.log"; exit 1; }
  echo "PostgreSQL scratch cluster on $dir"
  ;;
stop)
  stop
  ;;
*)
  echo "usage: pg_cluster.sh start|stop DIR" >&2
  exit 2
  ;;
esac

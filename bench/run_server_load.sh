#!/usr/bin/env bash
# Runs bench/load_server on both engines: SQLite in a temporary folder, then PostgreSQL in a
# cluster of its own (initdb into a temporary folder, Unix socket only, removed afterwards).
#   bench/run_server_load.sh BUILD_DIR [DEVICES] [SECONDS]
set -euo pipefail
build=${1:-build/release}
devices=${2:-200}
seconds=${3:-60}
program="$build/bench/load_server"

"$program" --devices "$devices" --seconds "$seconds"

bin=/usr/lib/postgresql/15/bin
if [ ! -x "$bin/initdb" ]; then
  echo "PostgreSQL 15 is not installed: PostgreSQL run skipped" >&2
  exit 0
fi
folder=$(mktemp -d /tmp/velmora-load-pg-XXXXXX)
as=()
if [ "$(id -u)" -eq 0 ]; then
  chown postgres "$folder"
  as=(runuser -u postgres --)
fi
cleanup() {
  "${as[@]}" "$bin/pg_ctl" -D "$folder/data" -m fast -w stop >/dev/null 2>&1 || true
  rm -rf "$folder"
}
trap cleanup EXIT
"${as[@]}" "$bin/initdb" -D "$folder/data" -U velmora -A trust -E UTF8 >/dev/null
"${as[@]}" "$bin/pg_ctl" -D "$folder/data" -l "$folder/server.log" -w \
  -o "-c listen_addresses='' -k $folder -c max_connections=100" start >/dev/null
"$program" --devices "$devices" --seconds "$seconds" --database "postgresql://velmora@/postgres?host=$folder"

#!/usr/bin/env bash
# Runs bench/load_server on both engines for each device count: SQLite in a temporary folder,
# then PostgreSQL in a cluster of its own (initdb into a temporary folder, Unix socket only,
# removed afterwards). Every device keeps one connection open, as phones do.
#   bench/run_server_load.sh BUILD_DIR ["DEVICE COUNTS"] [SECONDS]
set -euo pipefail
build=${1:-build/release}
counts=${2:-"200 1000 2000"}
seconds=${3:-60}
program="$build/bench/load_server"

for devices in $counts; do
  "$program" --devices "$devices" --seconds "$seconds"
done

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
url="postgresql://velmora@/postgres?host=$folder"
for devices in $counts; do
  # Each run starts from empty tables.
  "${as[@]}" psql -q -h "$folder" -U velmora -d postgres \
    -c "DROP SCHEMA public CASCADE; CREATE SCHEMA public;" >/dev/null 2>&1 || true
  "$program" --devices "$devices" --seconds "$seconds" --database "$url"
done

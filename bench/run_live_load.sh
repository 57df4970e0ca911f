#!/usr/bin/env bash
# Runs bench/live_devices against a velmora-server on PostgreSQL: a cluster of its own (initdb
# into a temporary folder, Unix socket only, removed afterwards), the server on a free loopback
# port behind a "proxy" so each simulated phone signs up from an address of its own.
#   bench/run_live_load.sh BUILD_DIR [DEVICES] [SECONDS]
set -euo pipefail
build=${1:-build/release}
devices=${2:-1000}
seconds=${3:-60}
bin=/usr/lib/postgresql/15/bin
if [ ! -x "$bin/initdb" ]; then
  echo "PostgreSQL 15 is not installed" >&2
  exit 1
fi
folder=$(mktemp -d /tmp/velmora-live-pg-XXXXXX)
chmod 755 "$folder"
as=()
if [ "$(id -u)" -eq 0 ]; then
  chown postgres "$folder"
  as=(runuser -u postgres --)
fi
server_pid=
data=$(mktemp -d /tmp/velmora-live-data-XXXXXX)
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  "${as[@]}" "$bin/pg_ctl" -D "$folder/data" -m fast -w stop >/dev/null 2>&1 || true
  rm -rf "$folder" "$data"
}
trap cleanup EXIT INT TERM
"${as[@]}" "$bin/initdb" -D "$folder/data" -U velmora -A trust -E UTF8 >/dev/null
"${as[@]}" "$bin/pg_ctl" -D "$folder/data" -l "$folder/server.log" -w \
  -o "-c listen_addresses='' -k $folder -c max_connections=100" start >/dev/null
url="postgresql://velmora@/postgres?host=$folder"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
echo "signing up $devices accounts (password hashing: takes a while)" >&2
"$build/apps/velmora-server/velmora-server" --data "$data" --database "$url" serve --init --allow-signup \
  --behind-proxy --listen "127.0.0.1:$port" --public-url "http://127.0.0.1:$port" >/dev/null 2>&1 &
server_pid=$!
for _ in $(seq 100); do
  (echo >"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done
"$build/bench/live_devices" --server "http://127.0.0.1:$port/" --server-pid "$server_pid" \
  --devices "$devices" --seconds "$seconds"

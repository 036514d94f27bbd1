#!/usr/bin/env bash
# Spins on an operator's wallet against guest spins, in one run on one
# server: the Release mosvek-server with sessions in a local redis-server,
# the reference mosvek-wallet on a local PostgreSQL (durable settings), and
# wrk on POST /mosvek/slot/spin for $PLAYERS operator players, then for
# $PLAYERS guests. Prints spins per second and latency percentiles of each.
#
#   bench/wrk/wallet.sh
#   SERVER_THREADS="8 32" DURATION=10s CONNECTIONS=64 bench/wrk/wallet.sh
#
# SERVER_THREADS lists the request-thread counts to measure (default: the
# server's own default, four per hardware thread with Redis).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$root/bench/common.sh"
here="$root/bench/wrk"
PLAYERS="${PLAYERS:-200}"
DURATION="${DURATION:-10s}"
CONNECTIONS="${CONNECTIONS:-64}"
THREADS="${THREADS:-2}"
BUILD_DIR="${BUILD_DIR:-$root/build/ops-release}"
SERVER_THREADS="${SERVER_THREADS:-0}"
for tool in wrk python3 redis-server; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (scripts/install-deps)" >&2; exit 1; }
done
pgbin="$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n1)"
[[ -x "$pgbin/initdb" ]] || { echo "PostgreSQL is not installed (scripts/install-deps)" >&2; exit 1; }

release_server "$BUILD_DIR"
cmake --build "$BUILD_DIR" --target mosvek-wallet >/dev/null
WALLET_BIN="$(realpath "$BUILD_DIR/src/MOSVEK/wallet/mosvek-wallet")"

tmp="$(mktemp -d)"
chmod 755 "$tmp"
pids=()
as_pg=()
if [[ "$(id -u)" == 0 ]]; then as_pg=(runuser -u postgres --); fi
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  "${as_pg[@]}" "$pgbin/pg_ctl" -D "$tmp/pg" -m immediate stop >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# PostgreSQL, durable (fsync on), as its own user when run as root.
mkdir -p "$tmp/pg"
if [[ "$(id -u)" == 0 ]]; then chown postgres "$tmp/pg"; fi
pg_port="$(free_port)"
"${as_pg[@]}" "$pgbin/initdb" -D "$tmp/pg" -U postgres -A trust >/dev/null
"${as_pg[@]}" "$pgbin/pg_ctl" -D "$tmp/pg" -l "$tmp/pg/log" -w start \
  -o "-p $pg_port -k $tmp/pg -c listen_addresses=127.0.0.1" >/dev/null
conninfo="host=127.0.0.1 port=$pg_port user=postgres dbname=postgres"

redis_port="$(free_port)"
redis-server --port "$redis_port" --bind 127.0.0.1 --save "" --appendonly no \
  --dir "$tmp" >"$tmp/redis.log" 2>&1 &
pids+=($!)
wait_port "$redis_port" "${pids[-1]}" "$tmp/redis.log"

export MOSVEK_BENCH_WALLET_SECRET="bench-secret"
wallet_port="$(free_port)"
"$WALLET_BIN" --listen "127.0.0.1:$wallet_port" --postgres "$conninfo" \
  --secret-env MOSVEK_BENCH_WALLET_SECRET >"$tmp/wallet.log" 2>&1 &
pids+=($!)
wait_port "$wallet_port" "${pids[-1]}" "$tmp/wallet.log"
for i in $(seq "$PLAYERS"); do
  "$WALLET_BIN" --postgres "$conninfo" --add-player bench "p$i" "tok-$i" 1000000000 >/dev/null
done

server_tree "$tmp"
measure() {  # measure NAME SCRIPT: one wrk run, its spins/s and latencies
  local name="$1" script="$2"
  echo "== $name"
  wrk -t"$THREADS" -c"$CONNECTIONS" -d"$DURATION" --latency -s "$script" \
    "http://127.0.0.1:$port" | grep -E "Requests/sec|^ +(50|90|99)%|not played|Non-2xx"
}
for threads in $SERVER_THREADS; do
  port="$(free_port)"
  cat > "$tmp/conf/server.yml" <<YAML
Logger:
  Stdout: stdout
  Level: warn
  AccessLog: off
MOSVEK:
  Server:
    Listen: 127.0.0.1:$port
    Name: bench
    SimulationSpins: 0
    SessionStore: redis://127.0.0.1:$redis_port/0
    Threads: $threads
  Wallet:
    URL: http://127.0.0.1:$wallet_port/wallet
    Secret: env:MOSVEK_BENCH_WALLET_SECRET
    Operators: [bench]
YAML
  (cd "$tmp/a/b" && exec "$SERVER_BIN" >"$tmp/server.out" 2>"$tmp/server.err") &
  server_pid=$!
  pids+=($server_pid)
  wait_port "$port" "$server_pid" "$tmp/server.err"
  echo "## request threads: $threads (0: the server's default)"
  python3 "$here/login.py" "$port" "$PLAYERS" bench > "$tmp/wallet_players.lua"
  echo "select_every = 4" >> "$tmp/wallet_players.lua"
  cat "$tmp/wallet_players.lua" "$here/spin.lua" > "$tmp/wallet_spin.lua"
  python3 "$here/login.py" "$port" "$PLAYERS" > "$tmp/guest_players.lua"
  echo "select_every = 4" >> "$tmp/guest_players.lua"
  cat "$tmp/guest_players.lua" "$here/spin.lua" > "$tmp/guest_spin.lua"
  measure "guests" "$tmp/guest_spin.lua"
  measure "operator players on the wallet" "$tmp/wallet_spin.lua"
  measure "guests again" "$tmp/guest_spin.lua"
  kill "$server_pid"; wait "$server_pid" 2>/dev/null || true
done

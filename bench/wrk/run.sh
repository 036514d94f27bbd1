#!/usr/bin/env bash
# HTTP load benchmark of the spin endpoint with wrk.
#
#   bench/wrk/run.sh                 # builds Release, then measures
#   PLAYERS=500 DURATION=20s CONNECTIONS=128 bench/wrk/run.sh
#
# Starts the Release mosvek-server on a free loopback port in a temporary
# tree holding the shipped configuration, logs in $PLAYERS guests, and runs
# wrk (keep-alive) on POST /mosvek/slot/spin with a static SpinReq (bet 1),
# rotating the players' uid/gt/token headers, and on an OPTIONS preflight for
# comparison. The start-up simulation plays 10M spins in the background and
# competes for the CPU, so everything is measured twice: while it runs and
# after its "RTP:" line has appeared.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$root/bench/common.sh"
here="$root/bench/wrk"
PLAYERS="${PLAYERS:-200}"
DURATION="${DURATION:-10s}"
CONNECTIONS="${CONNECTIONS:-64}"
THREADS="${THREADS:-2}"
BUILD_DIR="${BUILD_DIR:-$root/build/ops-release}"
SIM_TIMEOUT="${SIM_TIMEOUT:-900}"  # seconds to wait for the simulation's RTP: line
# SIM_SPINS=0 skips the start-up simulation (measured once, without it);
# SESSION_STORE=redis://host:port/db (or redis-sentinel://, redis-cluster://)
# keeps the sessions in that Redis.
SIM_SPINS="${SIM_SPINS:-}"
SESSION_STORE="${SESSION_STORE:-}"
# SERVER_CPUS / WRK_CPUS (taskset lists, e.g. 0 and 1) pin the server and wrk.
server_pin=()
wrk_pin=()
if [[ -n "${SERVER_CPUS:-}" ]]; then server_pin=(taskset -c "$SERVER_CPUS"); fi
if [[ -n "${WRK_CPUS:-}" ]]; then wrk_pin=(taskset -c "$WRK_CPUS"); fi

command -v wrk >/dev/null || { echo "wrk is not installed (apt-get install wrk)" >&2; exit 1; }
command -v python3 >/dev/null || { echo "python3 is needed for the logins" >&2; exit 1; }

release_server "$BUILD_DIR"
tmp="$(mktemp -d)"
server_pid=""
cleanup() {
  if [[ -n "$server_pid" ]]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

port="$(free_port)"
server_tree "$tmp"
cat > "$tmp/conf/server.yml" <<YAML
Logger:
  Stdout: stdout
  Level: warn
MOSVEK:
  Server:
    Listen: 127.0.0.1:$port
    Name: bench
YAML
if [[ -n "$SIM_SPINS" ]]; then echo "    SimulationSpins: $SIM_SPINS" >> "$tmp/conf/server.yml"; fi
if [[ -n "$SESSION_STORE" ]]; then echo "    SessionStore: $SESSION_STORE" >> "$tmp/conf/server.yml"; fi
# STORE_REPLICAS=N makes each commit wait for N replicas.
if [[ -n "${STORE_REPLICAS:-}" ]]; then echo "    SessionStoreReplicas: $STORE_REPLICAS" >> "$tmp/conf/server.yml"; fi
if [[ -n "${SERVER_THREADS:-}" ]]; then echo "    Threads: $SERVER_THREADS" >> "$tmp/conf/server.yml"; fi

(cd "$tmp/a/b" && exec "${server_pin[@]}" "$SERVER_BIN" >"$tmp/server.out" 2>"$tmp/server.err") &
server_pid=$!
wait_port "$port" "$server_pid" "$tmp/server.err"

python3 "$here/login.py" "$port" "$PLAYERS" > "$tmp/players.lua"
# KEYED=1: every spin carries an Idempotency-Key of its own.
if [[ "${KEYED:-0}" == 1 ]]; then echo "keyed = true" >> "$tmp/players.lua"; fi
# SELECT_EVERY=n: every n-th pass over the players is a mode choice each.
if [[ -n "${SELECT_EVERY:-}" ]]; then echo "select_every = $SELECT_EVERY" >> "$tmp/players.lua"; fi
cat "$tmp/players.lua" "$here/spin.lua" > "$tmp/spin.lua"
cat > "$tmp/options.lua" <<'LUA'
wrk.method = "OPTIONS"
wrk.headers["Origin"] = "http://example.com"
wrk.headers["Access-Control-Request-Method"] = "POST"
LUA

# CPU seconds (user + system) the server has used so far.
server_cpu() {
  awk -v hz="$(getconf CLK_TCK)" '{printf "%.2f", ($14 + $15) / hz}' "/proc/$server_pid/stat"
}

measure() {
  echo "== $1: POST /mosvek/slot/spin ($PLAYERS players, bet 1${KEYED:+, KEYED=$KEYED})"
  local cpu_before
  cpu_before="$(server_cpu)"
  "${wrk_pin[@]}" wrk -t"$THREADS" -c"$CONNECTIONS" -d"$DURATION" --latency -s "$tmp/spin.lua" \
    "http://127.0.0.1:$port/mosvek/slot/spin" | tee "$tmp/wrk.out"
  python3 -c "import sys; cpu = $(server_cpu) - $cpu_before; n = int(sys.argv[1]); print('server CPU: %.2f s, %.1f us per spin' % (cpu, 1e6 * cpu / max(n, 1)))" \
    "$(awk '/requests in/ {print $1; exit}' "$tmp/wrk.out")"
  echo "== $1: OPTIONS preflight"
  "${wrk_pin[@]}" wrk -t"$THREADS" -c"$CONNECTIONS" -d"$DURATION" --latency -s "$tmp/options.lua" \
    "http://127.0.0.1:$port/mosvek/slot/spin"
}

if [[ "$SIM_SPINS" == "0" ]]; then
  measure "without the start-up simulation${SESSION_STORE:+, sessions in $SESSION_STORE}"
  exit 0
fi
if grep -q "RTP:" "$tmp/server.out"; then
  echo "(the start-up simulation had already finished)"
else
  measure "while the start-up simulation runs"
fi
echo "waiting for the simulation's RTP: line ..."
waited=0
until grep -q "RTP:" "$tmp/server.out"; do
  sleep 1
  waited=$((waited + 1))
  if (( waited > SIM_TIMEOUT )); then echo "no RTP: line after ${SIM_TIMEOUT}s; not measuring again" >&2; exit 0; fi
done
grep -m1 "RTP:" "$tmp/server.out"
measure "after the simulation"

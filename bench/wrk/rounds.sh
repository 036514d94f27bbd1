#!/usr/bin/env bash
# What recording rounds, keeping replies under idempotency keys and
# archiving rounds to the Redis stream cost a spin: spins/s, p99 and server
# CPU per spin of this build against a base build that does none of it
# (BASE_SERVER_BIN, e.g. built from the commit before rounds), sessions in
# memory and in Redis (append-only file, fsync every second), each without
# and with an Idempotency-Key per spin (the base build ignores the header:
# its keyed rows show what the keyed load costs wrk, which shares a core with
# Redis). Same wrk load for every row; the
# server pinned to the first core, wrk and Redis to the second.
#
#   BASE_SERVER_BIN=/tmp/old/build/rel/src/MOSVEK/mosvek-server bench/wrk/rounds.sh
#   DURATION=20s ROUNDS=3 BASE_SERVER_BIN=... bench/wrk/rounds.sh   # 3 passes
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$root/bench/common.sh"
[[ -n "${BASE_SERVER_BIN:-}" ]] || { echo "set BASE_SERVER_BIN to a server built without rounds" >&2; exit 2; }
command -v redis-server >/dev/null || { echo "redis-server is not installed (scripts/install-deps)" >&2; exit 1; }
release_server "$root/build/ops-release"
new_bin="$SERVER_BIN"
base_bin="$(realpath "$BASE_SERVER_BIN")"
tmp="$(mktemp -d)"
redis_pid=""
cleanup() {
  if [[ -n "$redis_pid" ]]; then kill "$redis_pid" 2>/dev/null || true; wait "$redis_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
# Every 8th pass over the players chooses a mode for each, so that no player
# stays refused behind a won series; the rates are of that mix.
export SERVER_CPUS="${SERVER_CPUS:-0}" WRK_CPUS="${WRK_CPUS:-1}" SIM_SPINS=0
export SELECT_EVERY="${SELECT_EVERY:-8}"
rport="$(free_port)"
taskset -c "$WRK_CPUS" redis-server --port "$rport" --bind 127.0.0.1 --dir "$tmp" --save "" \
  --appendonly yes --appendfsync everysec --auto-aof-rewrite-percentage 0 \
  --daemonize no --logfile "$tmp/redis.log" &
redis_pid=$!
for _ in $(seq 100); do redis-cli -p "$rport" ping >/dev/null 2>&1 && break; sleep 0.1; done

redis_cpu() {  # Redis's processor seconds so far (user + system)
  redis-cli -p "$rport" info cpu | tr -d '\r' |
    awk -F: '/^used_cpu_(user|sys):/ {s += $2} END {printf "%.3f", s}'
}
row() {  # name, then the environment of run.sh
  local name="$1"; shift
  # No archiver runs here: the stream is emptied before each row, as the
  # archiver keeps it, and the append-only file is never rewritten (a
  # rewrite forks Redis, whatever grew it).
  redis-cli -p "$rport" del mosvek:rounds >/dev/null
  local before
  before="$(redis_cpu)"
  env "$@" "$root/bench/wrk/run.sh" > "$tmp/run.out"
  echo "redis cpu: $(python3 -c "print('%.3f' % ($(redis_cpu) - $before))")" >> "$tmp/run.out"
  awk -v name="$name" '/POST \/mosvek/ {spin = 1} /OPTIONS preflight/ {spin = 0}
    spin && / 99%/ {p99 = $2} spin && /Requests\/sec/ {rate = $2}
    spin && /server CPU/ {cpu = $5} spin && /not played/ {bad = $NF}
    spin && /requests in/ {n = $1} /^redis cpu:/ {rcpu = $3}
    END {printf "%-18s %7.0f req/s  p99 %-8s  server %5s us/req  redis %5.1f us/req  %d requests, %s not played\n",
                name, rate, p99, cpu, 1e6 * rcpu / (n ? n : 1), n, bad}' "$tmp/run.out"
}
redis="redis://127.0.0.1:$rport/0"
# STORES="redis" measures the Redis rows only.
for pass in $(seq "${ROUNDS:-1}"); do
  echo "pass $pass"
  if [[ "${STORES:-memory redis}" == *memory* ]]; then
    row "memory base"       SERVER_BIN="$base_bin"
    row "memory rounds"     SERVER_BIN="$new_bin"
    row "memory base+key"   SERVER_BIN="$base_bin" KEYED=1
    row "memory rounds+key" SERVER_BIN="$new_bin" KEYED=1
  fi
  if [[ "${STORES:-memory redis}" == *redis* ]]; then
    row "redis base"        SERVER_BIN="$base_bin" SESSION_STORE="$redis"
    row "redis rounds"      SERVER_BIN="$new_bin"  SESSION_STORE="$redis"
    row "redis base+key"    SERVER_BIN="$base_bin" SESSION_STORE="$redis" KEYED=1
    row "redis rounds+key"  SERVER_BIN="$new_bin"  SESSION_STORE="$redis" KEYED=1
  fi
done
echo "stream mosvek:rounds: $(redis-cli -p "$rport" xlen mosvek:rounds) entries (no archiver ran)"
# Bytes per idle player in Redis: new guests play 10 spins (ten rounds
# kept), then 40 spins with a key each (ten rounds and 32 kept replies).
redis-cli -p "$rport" flushall >/dev/null
port="$(free_port)"
server_tree "$tmp/srv"
printf 'Logger:\n  Stdout: stdout\n  Level: warn\nMOSVEK:\n  Server:\n    Listen: 127.0.0.1:%s\n    SimulationSpins: 0\n    SessionStore: %s\n' \
  "$port" "$redis" > "$tmp/srv/conf/server.yml"
(cd "$tmp/srv/a/b" && exec "$new_bin" >"$tmp/srv.out" 2>"$tmp/srv.err") &
srv_pid=$!
wait_port "$port" "$srv_pid" "$tmp/srv.err"
bytes() {
  while read -r k; do redis-cli -p "$rport" memory usage "$k"; done |
    awk '{s += $1; n++} END {if (n) printf "%.0f bytes (mean of %d keys)", s / n, n}'
}
python3 "$root/bench/wrk/round_bytes.py" "$port" 100 0 > "$tmp/k0"
python3 "$root/bench/wrk/round_bytes.py" "$port" 100 10 > "$tmp/k10"
python3 "$root/bench/wrk/round_bytes.py" "$port" 100 40 keyed > "$tmp/k40"
echo "Redis bytes per session key (MEMORY USAGE):"
echo "  logged in, no spin:              $(bytes < "$tmp/k0")"
echo "  10 spins (ten rounds kept):      $(bytes < "$tmp/k10")"
echo "  40 keyed spins (+32 replies):    $(bytes < "$tmp/k40")"
echo "  archive stream entries: $(redis-cli -p "$rport" xlen mosvek:rounds), Redis used_memory: $(redis-cli -p "$rport" info memory | grep '^used_memory:' | tr -d '\r' | cut -d: -f2)"
kill "$srv_pid"; wait "$srv_pid" 2>/dev/null || true

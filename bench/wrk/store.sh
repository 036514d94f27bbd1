#!/usr/bin/env bash
# Spins per second and latency with the sessions in memory against the
# sessions in Redis (append-only file, fsync every second), same machine,
# same wrk load, plus the Redis commands each spin costs.
#
#   bench/wrk/store.sh               # builds Release, then measures both
#   CONNECTIONS=64 DURATION=10s PLAYERS=200 bench/wrk/store.sh
#   PIN=0 bench/wrk/store.sh         # let the scheduler place everything
#
# On a machine of two or more cores the server runs pinned to the first core
# and wrk and redis-server to the second, so both rows give the server the
# same CPU and Redis costs it only what a Redis on a host of its own would:
# the round trips. The server's request threads are its defaults (one per
# hardware thread in memory, four with Redis) unless SERVER_THREADS is set.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$root/bench/common.sh"
command -v redis-server >/dev/null || { echo "redis-server is not installed (scripts/install-deps)" >&2; exit 1; }
tmp="$(mktemp -d)"
redis_pid=""
cleanup() {
  if [[ -n "$redis_pid" ]]; then kill "$redis_pid" 2>/dev/null || true; wait "$redis_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
redis_pin=()
if [[ "${PIN:-1}" != 0 && "$(nproc)" -ge 2 ]]; then
  export SERVER_CPUS="${SERVER_CPUS:-0}" WRK_CPUS="${WRK_CPUS:-1}"
  redis_pin=(taskset -c "$WRK_CPUS")
fi
rport="$(free_port)"
"${redis_pin[@]}" redis-server --port "$rport" --bind 127.0.0.1 --dir "$tmp" --save "" \
  --appendonly yes --appendfsync everysec --daemonize no --logfile "$tmp/redis.log" &
redis_pid=$!
for _ in $(seq 100); do redis-cli -p "$rport" ping >/dev/null 2>&1 && break; sleep 0.1; done

echo "######## sessions in memory"
SIM_SPINS=0 "$root/bench/wrk/run.sh" | tee "$tmp/memory.out"

# Commands clients sent (round trips); the commands a script runs inside
# Redis are not round trips and are left out.
calls() {
  redis-cli -p "$rport" info commandstats | tr -d '\r' |
    awk -F'[:=,]' '/^cmdstat_(evalsha|eval|incr|script|ping|auth|select)/ {n += $3} END {print n + 0}'
}
before="$(calls)"
echo "######## sessions in Redis (appendfsync everysec)"
SIM_SPINS=0 SESSION_STORE="redis://127.0.0.1:$rport/0" "$root/bench/wrk/run.sh" | tee "$tmp/redis.out"
after="$(calls)"
spins="$(awk '/requests in/ {print $1; exit}' "$tmp/redis.out")"
players="${PLAYERS:-200}"
echo "Redis round trips during the Redis run: $((after - before)) for $spins spins and $players logins (2 each)"
python3 -c "print('round trips per spin: %.3f' % (($((after - before)) - 2 * $players) / $spins))"
echo "bytes per session (MEMORY USAGE of 20 session keys):"
# (head closing the pipe early makes redis-cli fail; that is not an error)
redis-cli -p "$rport" --scan --pattern 'mosvek:sess:*' 2>/dev/null | head -20 |
  while read -r k; do redis-cli -p "$rport" memory usage "$k"; done |
  awk '{s += $1; n++} END {if (n) printf "  mean %.0f bytes over %d keys\n", s / n, n}' || true
echo "Redis memory: $(redis-cli -p "$rport" info memory | grep '^used_memory:' | tr -d '\r'), keys: $(redis-cli -p "$rport" dbsize)"

# The spin rows side by side: rate, p99 and the server's CPU per spin.
summary() {
  awk -v name="$1" '/POST \/mosvek/ {spin = 1} /OPTIONS preflight/ {spin = 0}
    spin && / 99%/ {p99 = $2} spin && /Requests\/sec/ {rate = $2}
    spin && /server CPU/ {cpu = $5}
    END {printf "%-7s %9.0f spins/s  p99 %-8s  server CPU %s us/spin\n", name, rate, p99, cpu}' "$2"
}
echo "summary:"
summary memory "$tmp/memory.out"
summary redis "$tmp/redis.out"
awk '/POST \/mosvek/ {spin = 1} /OPTIONS preflight/ {spin = 0} spin && /Requests\/sec/ {print $2}' \
  "$tmp/memory.out" "$tmp/redis.out" | paste -sd' ' | awk '{printf "redis / memory: %.2f\n", $2 / $1}'

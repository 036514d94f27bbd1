#!/usr/bin/env bash
# Spins per second and latency with the sessions in memory against the
# sessions in Redis (append-only file, fsync every second), same machine,
# same wrk load, plus the Redis commands each spin costs.
#
#   bench/wrk/store.sh               # builds Release, then measures both
#   CONNECTIONS=64 DURATION=10s PLAYERS=200 bench/wrk/store.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
command -v redis-server >/dev/null || { echo "redis-server is not installed (scripts/install-deps)" >&2; exit 1; }
tmp="$(mktemp -d)"
redis_pid=""
cleanup() {
  if [[ -n "$redis_pid" ]]; then kill "$redis_pid" 2>/dev/null || true; wait "$redis_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
rport="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
redis-server --port "$rport" --bind 127.0.0.1 --dir "$tmp" --save "" \
  --appendonly yes --appendfsync everysec --daemonize no --logfile "$tmp/redis.log" &
redis_pid=$!
for _ in $(seq 100); do redis-cli -p "$rport" ping >/dev/null 2>&1 && break; sleep 0.1; done

echo "######## sessions in memory"
SIM_SPINS=0 "$root/bench/wrk/run.sh"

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
redis-cli -p "$rport" --scan --pattern 'mosvek:sess:*' | head -20 |
  while read -r k; do redis-cli -p "$rport" memory usage "$k"; done |
  awk '{s += $1; n++} END {if (n) printf "  mean %.0f bytes over %d keys\n", s / n, n}'
echo "Redis memory: $(redis-cli -p "$rport" info memory | grep '^used_memory:' | tr -d '\r'), keys: $(redis-cli -p "$rport" dbsize)"

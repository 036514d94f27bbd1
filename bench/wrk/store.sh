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

calls() { redis-cli -p "$rport" info stats | awk -F: '/^total_commands_processed/ {print $2}' | tr -d '\r'; }
before="$(calls)"
echo "######## sessions in Redis (appendfsync everysec)"
SIM_SPINS=0 SESSION_STORE="redis://127.0.0.1:$rport/0" "$root/bench/wrk/run.sh" | tee "$tmp/redis.out"
after="$(calls)"
requests="$(awk '/requests in/ {print $1}' "$tmp/redis.out" | paste -sd+ | bc)"
echo "Redis commands during the Redis run: $((after - before)) for $requests requests"
echo "(logins and the preflight run included; preflights touch no session)"
echo "Redis memory: $(redis-cli -p "$rport" info memory | grep '^used_memory:' | tr -d '\r'), keys: $(redis-cli -p "$rport" dbsize)"

#!/usr/bin/env bash
# Spins per second and latency with the sessions on one Redis, on a primary
# with one replica under a sentinel (commits waiting for 0 and for 1
# replica), and on a three-primary Redis Cluster: the same server, the same
# wrk load (bench/wrk/run.sh), every Redis with an append-only file fsynced
# every second. Then the Redis commands one spin costs and the bytes a
# session and a round take.
#
#   bench/wrk/store_ha.sh
#   DURATION=10s PLAYERS=200 CONNECTIONS=64 bench/wrk/store_ha.sh
#
# On two or more cores the server runs pinned to the first core, and wrk
# and every redis-server to the second.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$root/bench/common.sh"
for c in redis-server redis-cli; do
  command -v "$c" >/dev/null || { echo "$c is not installed (scripts/install-deps)" >&2; exit 1; }
done
tmp="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT
pin=()
if [[ "${PIN:-1}" != 0 && "$(nproc)" -ge 2 ]]; then
  export SERVER_CPUS="${SERVER_CPUS:-0}" WRK_CPUS="${WRK_CPUS:-1}"
  pin=(taskset -c "$WRK_CPUS")
fi

# redis NAME [ARGS...]: a redis-server in $tmp/NAME, its port in $port.
redis() {
  local name="$1"; shift
  port="$(free_port)"
  mkdir -p "$tmp/$name"
  "${pin[@]}" redis-server --port "$port" --bind 127.0.0.1 --dir "$tmp/$name" --save "" \
    --appendonly yes --appendfsync everysec --repl-diskless-sync-delay 0 \
    --daemonize no --logfile "$tmp/$name/redis.log" "$@" &
  pids+=($!)
  for _ in $(seq 100); do redis-cli -p "$port" ping >/dev/null 2>&1 && break; sleep 0.1; done
}

measure() {  # LABEL URL [REPLICAS]
  echo "######## $1"
  SIM_SPINS=0 SESSION_STORE="$2" STORE_REPLICAS="${3:-}" "$root/bench/wrk/run.sh" |
    tee "$tmp/out" | grep -E "Requests/sec|99%|requests in" || true
}

redis single; single="$port"
measure "one Redis" "redis://127.0.0.1:$single/0"

redis primary; primary="$port"
redis replica --replicaof 127.0.0.1 "$primary"
sport="$(free_port)"
mkdir -p "$tmp/sentinel"
cat > "$tmp/sentinel/sentinel.conf" <<CONF
sentinel monitor mosvek 127.0.0.1 $primary 1
sentinel down-after-milliseconds mosvek 5000
CONF
"${pin[@]}" redis-server "$tmp/sentinel/sentinel.conf" --sentinel --port "$sport" --bind 127.0.0.1 \
  --dir "$tmp/sentinel" --daemonize no --logfile "$tmp/sentinel/redis.log" &
pids+=($!)
for _ in $(seq 100); do
  redis-cli -p "$primary" info replication | grep -q "state=online" && break; sleep 0.1
done
measure "Sentinel, commits wait for no replica" "redis-sentinel://127.0.0.1:$sport/mosvek"
measure "Sentinel, commits wait for 1 replica (WAIT 1)" "redis-sentinel://127.0.0.1:$sport/mosvek" 1

nodes=()
for i in 1 2 3; do
  redis "node$i" --cluster-enabled yes --cluster-config-file nodes.conf --cluster-port "$(free_port)"
  nodes+=("127.0.0.1:$port")
done
redis-cli --cluster create "${nodes[@]}" --cluster-replicas 0 --cluster-yes >/dev/null
for _ in $(seq 100); do
  redis-cli -p "${nodes[0]##*:}" cluster info | grep -q "cluster_state:ok" && break; sleep 0.1
done
sleep 1
measure "Redis Cluster, 3 primaries" "redis-cluster://$(IFS=,; echo "${nodes[*]}")"

# Round trips (commands clients sent) and commands Redis ran (those of the
# scripts included) per spin, and Redis's own CPU per spin, on the one
# Redis (a fresh run so the counts hold only it).
count() {  # REGEX of command names
  redis-cli -p "$single" info commandstats | tr -d '\r' |
    awk -F'[:=,]' -v re="$1" '$1 ~ re {n += $3} END {print n + 0}'
}
trips='^cmdstat_(evalsha|eval|incr|incrby|script|ping|auth|select|wait|asking)$'
cpu() {
  redis-cli -p "$single" info cpu | tr -d '\r' |
    awk -F: '/^used_cpu_(sys|user):/ {s += $2} END {printf "%.3f", s}'
}
redis-cli -p "$single" flushall >/dev/null
redis-cli -p "$single" config resetstat >/dev/null
cpu0="$(cpu)"
measure "one Redis again, for the counts" "redis://127.0.0.1:$single/0"
cpu1="$(cpu)"
spins="$(awk '/requests in/ {print $1; exit}' "$tmp/out")"
players="${PLAYERS:-200}"
python3 - "$(count "$trips")" "$(count '^cmdstat_')" "$spins" "$players" "$cpu0" "$cpu1" <<'PY'
import sys
trips, cmds, spins, players = map(int, sys.argv[1:5])
cpu = float(sys.argv[6]) - float(sys.argv[5])
print("round trips per spin: %.3f (logins' 3 each left out)" % ((trips - 3 * players) / spins))
print("commands Redis ran per spin (the scripts' included): %.2f" % (cmds / spins))
print("Redis CPU per spin: %.1f us, so one Redis core carries about %.0f spins/s"
      % (cpu / spins * 1e6, spins / cpu))
PY
mean() {  # PATTERN: mean MEMORY USAGE of up to 20 keys
  redis-cli -p "$single" --scan --pattern "$1" 2>/dev/null | head -20 |
    while read -r k; do redis-cli -p "$single" memory usage "$k"; done |
    awk '{s += $1; n++} END {if (n) printf "%.0f bytes (mean of %d keys)", s / n, n}' || true
}
echo "bytes per session key (with its 10 kept rounds): $(mean 'mosvek:sess:*')"
streams=0; entries=0
for s in $(redis-cli -p "$single" --scan --pattern 'mosvek:rounds:*'); do
  streams=$((streams + $(redis-cli -p "$single" memory usage "$s")))
  entries=$((entries + $(redis-cli -p "$single" xlen "$s")))
done
if [[ "$entries" -gt 0 ]]; then
  echo "bytes per round waiting in the rounds streams: $((streams / entries)) ($entries rounds)"
fi
echo "Redis memory: $(redis-cli -p "$single" info memory | grep '^used_memory:' | tr -d '\r')"

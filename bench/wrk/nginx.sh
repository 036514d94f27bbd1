#!/usr/bin/env bash
# The spin against nginx serving a static file, side by side on one core.
#
#   bench/wrk/nginx.sh                         # builds Release, then measures
#   ROUNDS=3 DURATION=10s bench/wrk/nginx.sh
#   SERVER_BIN=/path/to/mosvek-server bench/wrk/nginx.sh
#
# The server (one request thread, start-up simulation off, sessions in
# memory, its access log on) and nginx (one worker, access log on) each run
# pinned to core 0 in turn; wrk runs pinned to core 1 with keep-alive
# connections. nginx serves a file as long as a spin's reply body. For each
# connection count (CONNECTIONS, default "64 1000") and each round, nginx and
# the spin are measured one after the other, so both see the same machine;
# the summary gives each round's rate ratio (spin / nginx) and p99 ratio.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$root/bench/common.sh"
here="$root/bench/wrk"
PLAYERS="${PLAYERS:-200}"
DURATION="${DURATION:-10s}"
ROUNDS="${ROUNDS:-2}"
CONNECTIONS="${CONNECTIONS:-64 1000}"
BUILD_DIR="${BUILD_DIR:-$root/build/ops-release}"

for tool in wrk nginx taskset python3; do
  command -v "$tool" >/dev/null ||
    { echo "$tool is not installed (scripts/install-deps)" >&2; exit 1; }
done
(( $(nproc) >= 2 )) || { echo "needs two cores (one for the servers, one for wrk)" >&2; exit 1; }
release_server "$BUILD_DIR"
# Enough descriptors for 1000 connections on both sides.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

tmp="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

# The server.
sport="$(free_port)"
server_tree "$tmp/srv"
cat > "$tmp/srv/conf/server.yml" <<YAML
Logger:
  Stdout: stdout
  Level: warn
  AccessLog: stdout
MOSVEK:
  Server:
    Listen: 127.0.0.1:$sport
    Name: bench
    AdminListen: ""
    SimulationSpins: 0
    Threads: 1
YAML
(cd "$tmp/srv/a/b" && exec taskset -c 0 "$SERVER_BIN" >"$tmp/server.out" 2>"$tmp/server.err") &
pids+=($!)
wait_port "$sport" "${pids[-1]}" "$tmp/server.err"
python3 "$here/login.py" "$sport" "$PLAYERS" > "$tmp/players.lua"
cat "$tmp/players.lua" "$here/spin.lua" > "$tmp/spin.lua"

# A spin's reply body, for the file nginx serves.
body_bytes="$(cd "$tmp" && taskset -c 1 wrk -t1 -c1 -d1s -s spin.lua "http://127.0.0.1:$sport/" |
  sed -n 's/^reply body: \([0-9]*\) bytes$/\1/p')"
[[ -n "$body_bytes" && "$body_bytes" -gt 0 ]] || { echo "could not play a spin" >&2; exit 1; }

# nginx.
nport="$(free_port)"
mkdir -p "$tmp/nginx/html" "$tmp/nginx/logs"
head -c "$body_bytes" /dev/urandom > "$tmp/nginx/html/spin"
cat > "$tmp/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
master_process off;
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/logs/error.log warn;
events { worker_connections 4096; }
http {
  access_log $tmp/nginx/logs/access.log;
  keepalive_requests 1000000;
  client_body_temp_path $tmp/nginx/body;
  proxy_temp_path $tmp/nginx/proxy;
  fastcgi_temp_path $tmp/nginx/fastcgi;
  uwsgi_temp_path $tmp/nginx/uwsgi;
  scgi_temp_path $tmp/nginx/scgi;
  server {
    listen 127.0.0.1:$nport;
    location / { root $tmp/nginx/html; default_type application/x-protobuf; }
  }
}
CONF
taskset -c 0 nginx -c "$tmp/nginx/nginx.conf" -p "$tmp/nginx" >"$tmp/nginx.out" 2>&1 &
pids+=($!)
wait_port "$nport" "${pids[-1]}" "$tmp/nginx.out"

# run <label> <connections> <url> [script]: prints "label conns rate p99_ms"
run() {
  local args=(-t1 -c"$2" -d"$DURATION" --latency --timeout 10s)
  [[ -n "${4:-}" ]] && args+=(-s "$4")
  (cd "$tmp" && taskset -c 1 wrk "${args[@]}" "$3") > "$tmp/wrk.out"
  grep -q 'not played (status, empty body or err set): [1-9]' "$tmp/wrk.out" && { cat "$tmp/wrk.out" >&2; echo "spins failed" >&2; exit 1; }
  if grep -q 'Non-2xx' "$tmp/wrk.out"; then cat "$tmp/wrk.out" >&2; echo "$1: errors" >&2; exit 1; fi
  [[ -n "${VERBOSE:-}" ]] && cat "$tmp/wrk.out" >&2
  awk -v label="$1" -v c="$2" '
    function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; return v * 1000 }
    / 99%/ {p99 = ms($2)} /Requests\/sec/ {rate = $2}
    END {printf "%-6s %5d %10.0f %9.2f\n", label, c, rate, p99}' "$tmp/wrk.out"
}

echo "reply body: $body_bytes bytes; server and nginx on core 0, wrk on core 1, $DURATION each"
printf '%-6s %5s %10s %9s\n' what conns req/s p99_ms | tee "$tmp/rows"
for c in $CONNECTIONS; do
  for r in $(seq "$ROUNDS"); do
    run nginx "$c" "http://127.0.0.1:$nport/spin" | tee -a "$tmp/rows"
    run spin "$c" "http://127.0.0.1:$sport/mosvek/slot/spin" spin.lua | tee -a "$tmp/rows"
  done
done
echo "summary (each spin row against the nginx row before it):"
awk '$1 == "nginx" {rate = $3; p99 = $4; c = $2}
  $1 == "spin" {printf "  %5d connections: spin rate %.2f of nginx, spin p99 %.2f x nginx (%.2f ms against %.2f ms)\n", c, $3 / rate, $4 / p99, $4, p99}' "$tmp/rows"

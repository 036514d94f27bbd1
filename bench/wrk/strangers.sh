#!/usr/bin/env bash
# What refused requests leave behind: a fresh Release server, then COUNT
# getInfo and COUNT spin requests with made-up player ids and a wrong token
# (bench/wrk/strangers.py); prints resident memory and the sessions held
# before and after. Neither may grow: a refused request keeps no session.
#
#   bench/wrk/strangers.sh                 # builds Release, COUNT=30000
#   COUNT=100000 SERVER_BIN=build/release/src/MOSVEK/mosvek-server bench/wrk/strangers.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
COUNT="${COUNT:-30000}"
BUILD_DIR="${BUILD_DIR:-$root/build/ops-release}"
if [[ -z "${SERVER_BIN:-}" ]]; then
  cmake -S "$root" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DMOSVEK_TESTS=OFF -DMOSVEK_BENCHMARKS=OFF >/dev/null
  cmake --build "$BUILD_DIR" --target mosvek-server
  SERVER_BIN="$BUILD_DIR/src/MOSVEK/mosvek-server"
fi
SERVER_BIN="$(realpath "$SERVER_BIN")"
tmp="$(mktemp -d)"
pid=""
trap 'if [[ -n "$pid" ]]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi; rm -rf "$tmp"' EXIT
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
port="$(free_port)"; admin="$(free_port)"
mkdir -p "$tmp/a/b" "$tmp/conf" "$tmp/config/mosvek"
cp "$root"/config/mosvek/*.json "$tmp/config/mosvek/"
cat > "$tmp/conf/server.yml" <<YAML
Logger:
  Stdout: $tmp/console.log
  Level: warn
MOSVEK:
  Server:
    Listen: 127.0.0.1:$port
    AdminListen: 127.0.0.1:$admin
    Name: strangers
    SimulationSpins: 0
    Threads: 1
YAML
(cd "$tmp/a/b" && exec "$SERVER_BIN" >"$tmp/server.out" 2>"$tmp/server.err") &
pid=$!
for _ in $(seq 300); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1', $admin), 0.2)" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || { cat "$tmp/server.err" >&2; exit 1; }
  sleep 0.1
done
python3 "$root/bench/wrk/strangers.py" "$port" "$admin" "$pid" "$COUNT"
echo "\"token error\" warnings logged: $(grep -c 'token error' "$tmp/console.log" || true)"

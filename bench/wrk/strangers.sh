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
source "$root/bench/common.sh"
release_server "${BUILD_DIR:-$root/build/ops-release}"
tmp="$(mktemp -d)"
pid=""
trap 'if [[ -n "$pid" ]]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi; rm -rf "$tmp"' EXIT
port="$(free_port)"; admin="$(free_port)"
server_tree "$tmp"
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
wait_port "$admin" "$pid" "$tmp/server.err"
python3 "$root/bench/wrk/strangers.py" "$port" "$admin" "$pid" "$COUNT"
echo "\"token error\" warnings logged: $(grep -c 'token error' "$tmp/console.log" || true)"

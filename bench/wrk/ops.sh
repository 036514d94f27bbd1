#!/usr/bin/env bash
# Logging costs under HTTP load, with wrk:
#
#   bench/wrk/ops.sh                        # builds Release, then measures
#   SERVER_BIN=/path/to/mosvek-server bench/wrk/ops.sh   # e.g. an older build
#   SCENARIOS="flood spin" DURATION=10s bench/wrk/ops.sh
#
# Scenarios, each on a fresh server (start-up simulation off) pinned to core 0
# with wrk on core 1 when taskset is available:
#   flood    POST /mosvek/slot/spin with an undecodable body and no headers:
#            every request logs "unmarshal body error" at ERROR; console at
#            info to a file, whose growth gives the log bytes per second
#   spin     played spins (logged-in guests), same logging
#   filelog  played spins, console at error, rotating file at info with the
#            access log through the logger, rotated every 2 MB and gzipped
#   off      played spins, console at error, no file, no access log
# Prints requests/s, latency percentiles and log bytes written per second.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$root/bench/common.sh"
here="$root/bench/wrk"
PLAYERS="${PLAYERS:-200}"
DURATION="${DURATION:-10s}"
CONNECTIONS="${CONNECTIONS:-32}"
SCENARIOS="${SCENARIOS:-flood spin filelog off}"
BUILD_DIR="${BUILD_DIR:-$root/build/ops-release}"

command -v wrk >/dev/null || { echo "wrk is not installed (apt-get install wrk)" >&2; exit 1; }
release_server "$BUILD_DIR"
pin_server=(); pin_wrk=()
if command -v taskset >/dev/null && (( $(nproc) >= 2 )); then
  pin_server=(taskset -c 0); pin_wrk=(taskset -c 1)
fi

tmp="$(mktemp -d)"
server_pid=""
stop_server() {
  if [[ -n "$server_pid" ]]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  server_pid=""
}
trap 'stop_server; rm -rf "$tmp"' EXIT

# start_server <logger yaml lines>
start_server() {
  port="$(free_port)"
  rm -rf "$tmp/run"; server_tree "$tmp/run"; mkdir -p "$tmp/run/logs"
  { echo "Logger:"; printf '%s\n' "$1"; cat <<YAML
MOSVEK:
  Server:
    Listen: 127.0.0.1:$port
    Name: bench
    SimulationSpins: 0
    Threads: 1
YAML
  } > "$tmp/run/conf/server.yml"
  (cd "$tmp/run/a/b" && exec "${pin_server[@]}" "$SERVER_BIN" >"$tmp/run/server.out" 2>"$tmp/run/server.err") &
  server_pid=$!
  wait_port "$port" "$server_pid" "$tmp/run/server.err" "$tmp/run/server.out"
}

log_bytes() { du -sb "$tmp/run/server.out" "$tmp/run/server.err" "$tmp/run/logs" | awk '{s+=$1} END {print s}'; }

# run_wrk <name> <lua>
run_wrk() {
  local before after secs
  before="$(log_bytes)"
  secs="${DURATION%s}"
  echo "== $1"
  "${pin_wrk[@]}" wrk -t1 -c"$CONNECTIONS" -d"$DURATION" --latency -s "$2" \
    "http://127.0.0.1:$port/mosvek/slot/spin" | grep -E "Requests/sec|50%|90%|99%|requests in|Non-2xx|not played"
  after="$(log_bytes)"
  echo "log bytes/s: $(( (after - before) / secs ))"
}

cat > "$tmp/flood.lua" <<'LUA'
wrk.method = "POST"
wrk.body = "\255\255\255"
wrk.headers["Content-Type"] = "application/x-protobuf"
LUA

spin_lua() {
  python3 "$here/login.py" "$port" "$PLAYERS" > "$tmp/players.lua"
  cat "$tmp/players.lua" "$here/spin.lua" > "$tmp/spin.lua"
}

console_info=$'  Stdout: stdout\n  Level: info'
for scenario in $SCENARIOS; do
  case "$scenario" in
    flood) start_server "$console_info"; run_wrk "flood of undecodable bodies (console at info)" "$tmp/flood.lua" ;;
    spin) start_server "$console_info"; spin_lua; run_wrk "played spins (console at info)" "$tmp/spin.lua" ;;
    filelog)
      start_server $'  Stdout: stdout\n  Level: error\n  AccessLog: logger\n  LogFileConfig:\n    Enable: true\n    Filename: ../../logs/mosvek.log\n    MaxSize: 2\n    MaxBackups: 5\n    Compress: true\n    Level: info'
      spin_lua; run_wrk "played spins, file at info rotated every 2 MB + gzip, access log in the file" "$tmp/spin.lua"
      echo "files: $(ls "$tmp/run/logs" | wc -l) ($(ls "$tmp/run/logs" | grep -c '\.gz$') gzipped)" ;;
    off)
      start_server $'  Stdout: stdout\n  Level: error\n  AccessLog: off'
      spin_lua; run_wrk "played spins, logging off" "$tmp/spin.lua" ;;
    *) echo "unknown scenario $scenario" >&2; exit 1 ;;
  esac
  stop_server
done

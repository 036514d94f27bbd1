# Helpers the load and soak scripts share: the Release server, free loopback
# ports, a server's working tree, waiting for a listener. Sourced, not run;
# the sourcing script sets $root to the repository first.
#
#   root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
#   source "$root/bench/common.sh"
#   release_server "$root/build/ops-release"   # sets SERVER_BIN
#   port="$(free_port)"; server_tree "$tmp"
#   (cd "$tmp/a/b" && exec "$SERVER_BIN") & pid=$!
#   wait_port "$port" "$pid" "$tmp/server.err"

# Sets SERVER_BIN to an absolute path: SERVER_BIN as given, or else the
# Release server (tests and benchmarks off) built in build directory $1.
release_server() {
  if [[ -z "${SERVER_BIN:-}" ]]; then
    cmake -S "$root" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DMOSVEK_TESTS=OFF -DMOSVEK_BENCHMARKS=OFF >/dev/null
    cmake --build "$1" --target mosvek-server
    SERVER_BIN="$1/src/MOSVEK/mosvek-server"
  fi
  SERVER_BIN="$(realpath "$SERVER_BIN")"
}

# A TCP port on 127.0.0.1 that nothing listens on now.
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# The tree a server started in $1/a/b reads: $1/conf (for server.yml, which
# the caller writes) and the shipped maths files in $1/config/mosvek.
server_tree() {
  mkdir -p "$1/a/b" "$1/conf" "$1/config/mosvek"
  cp "$root"/config/mosvek/*.json "$1/config/mosvek/"
}

# wait_port PORT [PID [FILE...]]: returns once 127.0.0.1:PORT accepts a
# connection. Fails after 30 s, or as soon as process PID has exited, and
# then prints the FILEs (the server's own output) to standard error.
wait_port() {
  local port="$1" pid="${2:-}"
  shift $(( $# < 2 ? $# : 2 ))
  for _ in $(seq 300); do
    python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 0.2)" 2>/dev/null && return 0
    if [[ -n "$pid" ]] && ! kill -0 "$pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  echo "nothing listens on 127.0.0.1:$port${pid:+ (process $pid)}" >&2
  if (( $# > 0 )); then cat "$@" >&2 || true; fi
  return 1
}

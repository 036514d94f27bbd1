#!/usr/bin/env bash
# Checks deploy/mosvek.service with `systemd-analyze verify` (any complaint
# fails, since verify itself exits 0 on values it ignores) and that its stop
# timeout leaves room for a full drain. The binary's path is pointed at the
# built one, which verify requires to exist. Exits 77 (skipped) when
# systemd-analyze is not installed.
# Usage: deploy/check-systemd.sh PATH-TO-mosvek-server
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
binary="${1:?usage: check-systemd.sh PATH-TO-mosvek-server}"
if ! command -v systemd-analyze >/dev/null 2>&1; then
  echo "SKIP: systemd-analyze not installed (Debian package systemd)"
  exit 77
fi
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
sed "s#/usr/bin/mosvek-server#$binary#g" "$here/mosvek.service" > "$tmp/mosvek.service"
if ! out="$(systemd-analyze verify "$tmp/mosvek.service" 2>&1)" || [ -n "$out" ]; then
  echo "systemd-analyze verify complains about mosvek.service:"
  echo "$out"
  exit 1
fi
# The default drain delay (5 s) plus the default ShutdownGrace (10 s).
drain=15
stop="$(sed -n 's/^TimeoutStopSec=\([0-9]*\)$/\1/p' "$here/mosvek.service")"
if [ -z "$stop" ] || [ "$stop" -le "$drain" ]; then
  echo "TimeoutStopSec='$stop' must be a number of seconds above $drain (drain delay + ShutdownGrace)"
  exit 1
fi
echo "mosvek.service: verified, stop timeout ${stop} s > ${drain} s"

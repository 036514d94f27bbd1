#!/usr/bin/env bash
# Checks the shipped Prometheus configuration and alert rules with promtool:
# syntax, and the rules' unit tests in alerts_test.yml. Exits 77 (skipped)
# when promtool is not installed.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
if ! command -v promtool >/dev/null 2>&1; then
  echo "SKIP: promtool not installed (Debian package prometheus)"
  exit 77
fi
promtool check config prometheus.yml
promtool check rules alerts.yml
promtool test rules alerts_test.yml

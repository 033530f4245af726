#!/usr/bin/env bash
# rtu_get_status from the app's page (window, channel, core, simulator) against curl over one
# kept-alive connection, in the same run (page_status_bench.mjs).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
export OSTREL_BIN_DIR="${OSTREL_BIN_DIR:-$root/build/bin}"
command -v Xvfb >/dev/null || { echo "Xvfb is needed (Debian package xvfb)" >&2; exit 2; }
command -v curl >/dev/null || { echo "curl is needed for the peer measurement" >&2; exit 2; }
. "$root/bench/lib/e2e-packages.sh"
exec node "$root/bench/page_status_bench.mjs"

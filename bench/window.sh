#!/usr/bin/env bash
# The app's window against a minimal web-view window built the same way (window_bench.mjs):
# start-up, idle memory, idle CPU on the Dashboard and the bridge's round trip, as ratios.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
export OSTREL_BIN_DIR="${OSTREL_BIN_DIR:-$root/build/bin}"
command -v Xvfb >/dev/null || { echo "Xvfb is needed (Debian package xvfb)" >&2; exit 2; }
. "$root/bench/lib/e2e-packages.sh"
exec node "$root/bench/window_bench.mjs"

#!/usr/bin/env bash
# The app's window against a minimal web-view window built the same way (window_bench.mjs):
# start-up, idle memory, idle CPU on the Dashboard and the bridge's round trip, as ratios.
set -euo pipefail
. "$(dirname "$0")/lib/window-bench-setup.sh"
exec node "$root/bench/window_bench.mjs"

#!/usr/bin/env bash
# Idle CPU of every page in the app's window against the ticking peer window (idle_pages_bench.mjs).
set -euo pipefail
. "$(dirname "$0")/lib/window-bench-setup.sh"
exec node "$root/bench/idle_pages_bench.mjs"

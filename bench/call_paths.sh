#!/usr/bin/env bash
# A call's cost on the page's two ways to the core: serve mode in Chromium and the desktop
# window's channel, no-ops and the whole-log export's reads (call_paths_bench.mjs).
set -euo pipefail
. "$(dirname "$0")/lib/window-bench-setup.sh"
exec node "$root/bench/call_paths_bench.mjs"

#!/usr/bin/env bash
# A firmware image sent from the page (a call whose arguments are megabytes of JSON): how long
# the window's main thread works on it and how long other calls wait meanwhile, the app against
# the peer window in the same run (large_call_bench.mjs).
set -euo pipefail
. "$(dirname "$0")/lib/window-bench-setup.sh"
exec node "$root/bench/large_call_bench.mjs"

#!/usr/bin/env bash
# A firmware image sent from the page (a call whose arguments are megabytes of JSON): how long
# the window's main thread works on it and how long other calls wait meanwhile, the app against
# the peer window in the same run (large_call_bench.mjs); then the served process's peak memory
# over a call with a 25 MB body (large_call_memory.mjs).
set -euo pipefail
. "$(dirname "$0")/lib/window-bench-setup.sh"
node "$root/bench/large_call_bench.mjs"
echo
echo "peak memory of a 25 MB argument body in serve mode (large_call_memory.mjs)"
exec node "$root/bench/large_call_memory.mjs"

#!/usr/bin/env bash
# The Log page's whole-log export, click to file, in the desktop window and in serve mode,
# against Node reading the same ranges from the simulator (log_export_bench.mjs).
set -euo pipefail
. "$(dirname "$0")/lib/window-bench-setup.sh"
exec node "$root/bench/log_export_bench.mjs"

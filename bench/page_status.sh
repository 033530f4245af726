#!/usr/bin/env bash
# rtu_get_status from the app's page (window, channel, core, simulator) against curl over one
# kept-alive connection, in the same run (page_status_bench.mjs).
set -euo pipefail
. "$(dirname "$0")/lib/window-bench-setup.sh"
command -v curl >/dev/null || { echo "curl is needed for the peer measurement" >&2; exit 2; }
exec node "$root/bench/page_status_bench.mjs"

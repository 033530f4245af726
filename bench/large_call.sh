#!/usr/bin/env bash
# A firmware image sent from the page (a call whose arguments are megabytes of JSON): how long
# the window's main thread works on it and how long other calls wait meanwhile, the app against
# the peer window in the same run (large_call_bench.mjs).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
export OSTREL_BIN_DIR="${OSTREL_BIN_DIR:-$root/build/bin}"
command -v Xvfb >/dev/null || { echo "Xvfb is needed (Debian package xvfb)" >&2; exit 2; }
. "$root/bench/lib/e2e-packages.sh"
exec node "$root/bench/large_call_bench.mjs"

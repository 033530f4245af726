#!/usr/bin/env bash
# The page benchmarks in Debian's Chromium against the simulator: the Debug console holding
# 5000 lines (pages_bench.mjs) and the Script page (script_page_bench.mjs), each with its peer.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
export OSTREL_BIN_DIR="${OSTREL_BIN_DIR:-$root/build/bin}"
# The browser driver comes from the end-to-end tests' own packages (their lockfile).
[ -d "$root/tests/e2e/node_modules/puppeteer-core" ] ||
  (cd "$root/tests/e2e" && npm ci --no-audit --no-fund)
node "$root/bench/pages_bench.mjs"
exec node "$root/bench/script_page_bench.mjs"

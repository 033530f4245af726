#!/usr/bin/env bash
# The trend chart's redraw against bare uPlot in Debian's Chromium (trend_chart_bench.mjs).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
[ -d "$root/tests/e2e/node_modules/puppeteer-core" ] ||
  (cd "$root/tests/e2e" && npm ci --no-audit --no-fund)
exec node "$root/bench/trend_chart_bench.mjs"

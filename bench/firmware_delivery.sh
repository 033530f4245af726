#!/usr/bin/env bash
# The core's firmware delivery server against busybox httpd, both downloaded by curl.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${OSTREL_BIN_DIR:-$root/build/bin}"
"$bin/ostrel_delivery_bench" 2>/dev/null

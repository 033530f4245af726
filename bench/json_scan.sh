#!/usr/bin/env bash
# The arguments' parser on a 16 MiB byte list and a 25 MB text, with its dedicated scanners
# against the general JSON parser alone, in the same run (json_scan_bench.cpp).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
exec "${OSTREL_BIN_DIR:-$root/build/bin}/ostrel_json_scan_bench"

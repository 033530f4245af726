#!/usr/bin/env bash
# A firmware image from the window's page and through --batch until the simulated device has
# every byte, against busybox httpd receiving the same file from curl (firmware_image_bench.mjs).
set -euo pipefail
. "$(dirname "$0")/lib/window-bench-setup.sh"
exec node "$root/bench/firmware_image_bench.mjs"

#!/usr/bin/env bash
# Starts the simulator (when built) and the app: the window when there is a display,
# serve mode otherwise (open the printed address in a browser on this computer).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${OSTREL_BIN_DIR:-$root/build/bin}"

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT INT TERM

# The demo device's password is a setting (SIM_PASSWORD, default in the Makefile); it is
# never printed.
if [ -x "$bin/nodeq-sim" ] && [ -n "${SIM_PASSWORD:-}" ]; then
  "$bin/nodeq-sim" --http "${SIM_ADDRESS:-127.0.0.1:8080}" --password "$SIM_PASSWORD" &
  pids+=($!)
  echo "Simulated NodeQ at ${SIM_ADDRESS:-127.0.0.1:8080}: log in over TCP/IP with the SIM_PASSWORD setting."
fi

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "$bin/ostrel-configurator" "$@"
else
  echo "No display: serving the app instead. Open the address below in a browser here."
  "$bin/ostrel-configurator" --serve "$@"
fi

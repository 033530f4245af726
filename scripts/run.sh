#!/usr/bin/env bash
# Starts the simulator (when built) and the app: the window when there is a display,
# serve mode otherwise (open the printed address in a browser on this computer).
# Beside the app's address it says where the simulated device listens and how to log in.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${OSTREL_BIN_DIR:-$root/build/bin}"

pids=()
tmp="$(mktemp -d)"
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# What to tell the user about the simulated device, printed next to the app's address.
device_line=""
if [ -x "$bin/nodeq-sim" ] && [ -n "${SIM_PASSWORD:-}" ]; then
  "$bin/nodeq-sim" --http "${SIM_ADDRESS:-127.0.0.1:8080}" --password "$SIM_PASSWORD" \
    >"$tmp/sim.out" 2>"$tmp/sim.err" &
  pids+=($!)
  # The simulator names the address it really listens on in its first line.
  listening=""
  for _ in $(seq 100); do
    listening="$(sed -n 's/^nodeq-sim: HTTP API on //p' "$tmp/sim.out")"
    [ -n "$listening" ] && break
    kill -0 "${pids[-1]}" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$listening" ]; then
    echo "The simulated NodeQ did not start:" >&2
    cat "$tmp/sim.err" >&2
  elif [ "$SIM_PASSWORD" = "${SIM_DEMO_PASSWORD:-}" ]; then
    # The demo password is public (it is written in the Makefile); a password the user
    # chose is never echoed.
    device_line="Simulated NodeQ: log in with TCP/IP, device IP $listening, password $SIM_PASSWORD"
  else
    device_line="Simulated NodeQ: log in with TCP/IP, device IP $listening, password: the SIM_PASSWORD you set"
  fi
fi

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  [ -n "$device_line" ] && echo "$device_line"
  "$bin/ostrel-configurator" "$@"
else
  echo "No display: serving the app instead. Open the address below in a browser here."
  # Serve mode prints its address as one line; the device line follows it.
  mkfifo "$tmp/app.out"
  "$bin/ostrel-configurator" --serve "$@" >"$tmp/app.out" &
  pids+=($!)
  app=$!
  while IFS= read -r line; do
    printf '%s\n' "$line"
    if [[ "$line" == http://* ]] && [ -n "$device_line" ]; then
      printf '%s\n' "$device_line"
    fi
  done <"$tmp/app.out"
  wait "$app"
fi

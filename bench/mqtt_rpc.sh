#!/usr/bin/env bash
# mqtt_rpc getStatus round trips through the core (batch mode, one line at a time) against the
# NodeQ simulator through a real mosquitto broker, and the same round trips by a minimal
# libmosquitto client with TCP_NODELAY, in the same run. Prints both medians and their ratio
# (core / peer; lower is better).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${OSTREL_BIN_DIR:-$root/build/bin}"
count="${COUNT:-2000}"
command -v mosquitto >/dev/null || [ -x /usr/sbin/mosquitto ] ||
  { echo "mosquitto is needed for the broker" >&2; exit 2; }
"$bin/ostrel_mqtt_rpc_bench" "$bin/ostrel-configurator" "$bin/nodeq-sim" "$count"

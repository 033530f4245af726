#!/usr/bin/env bash
# rtu_get_status round trips through the core (batch mode, one reused connection) against
# the NodeQ simulator, and the same GETs by curl reusing one connection, in the same run.
# Prints both times and their ratio (core / curl; lower is better).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${OSTREL_BIN_DIR:-$root/build/bin}"
count="${COUNT:-2000}"
command -v curl >/dev/null || { echo "curl is needed for the peer measurement" >&2; exit 2; }

tmp="$(mktemp -d)"
cleanup() { [ -n "${sim:-}" ] && kill "$sim" 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT

"$bin/nodeq-sim" --http 127.0.0.1:0 --password bench > "$tmp/sim.out" &
sim=$!
for _ in $(seq 100); do grep -q "HTTP API on" "$tmp/sim.out" 2>/dev/null && break; sleep 0.05; done
host="$(sed -n 's/.*HTTP API on \([0-9.:]*\).*/\1/p' "$tmp/sim.out")"

token="$(printf '{"command":"rtu_auth","args":{"host":"%s","password":"bench"}}\n' "$host" |
  "$bin/ostrel-configurator" --batch | sed -n 's/.*"result":"\([^"]*\)".*/\1/p')"
[ -n "$token" ] || { echo "login to the simulator failed" >&2; exit 1; }

line="$(printf '{"command":"rtu_get_status","args":{"host":"%s","token":"%s"}}' "$host" "$token")"
for _ in $(seq "$count"); do echo "$line"; done > "$tmp/calls.jsonl"
# The process start-up is measured apart and taken off: the calls are what is compared.
startup_start=$(date +%s%N)
"$bin/ostrel-configurator" --batch < /dev/null > /dev/null
startup_ns=$(( $(date +%s%N) - startup_start ))
core_start=$(date +%s%N)
"$bin/ostrel-configurator" --batch < "$tmp/calls.jsonl" > "$tmp/answers.jsonl"
core_ns=$(( $(date +%s%N) - core_start - startup_ns ))
ok=$(grep -c '"ok":true' "$tmp/answers.jsonl" || true)
[ "$ok" -eq "$count" ] || { echo "only $ok of $count calls succeeded" >&2; exit 1; }

# curl fetches every URL given on one command line over one kept-alive connection.
urls=()
for _ in $(seq "$count"); do urls+=("http://$host/api/v1/status"); done
curl_start=$(date +%s%N)
curl -s -H "X-Token: $token" "${urls[@]}" > /dev/null
curl_ns=$(( $(date +%s%N) - curl_start ))

awk -v c="$core_ns" -v p="$curl_ns" -v n="$count" 'BEGIN {
  printf "rtu_get_status x%d: core %.1f ms (%.3f ms/call), curl %.1f ms (%.3f ms/call), ratio core/curl %.2f\n",
         n, c/1e6, c/1e6/n, p/1e6, p/1e6/n, c/p }'

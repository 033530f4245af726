#!/usr/bin/env bash
# Runs the end-to-end tests: the desktop window under a private Xvfb (started by the tests
# themselves) and serve mode in Debian's Chromium. Installs the tests' npm packages from the
# committed lockfile when they are missing or stale. Works as root, without a display and
# without a D-Bus session; leaves no process behind.
#
#   OSTREL_BIN_DIR   folder of ostrel-configurator and nodeq-sim (default: <repo>/build/bin)
#   arguments        test files to run instead of all of them
#   --screenshots DIR   write the product screenshots into DIR instead (screenshots.mjs)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
export OSTREL_BIN_DIR="${OSTREL_BIN_DIR:-$root/build/bin}"

fail() { echo "e2e: $*" >&2; exit 2; }
[ -x "$OSTREL_BIN_DIR/ostrel-configurator" ] ||
  fail "no ostrel-configurator in $OSTREL_BIN_DIR (build first: cmake --build build)"
[ -x "$OSTREL_BIN_DIR/nodeq-sim" ] ||
  fail "no nodeq-sim in $OSTREL_BIN_DIR (build first: cmake --build build)"
command -v Xvfb >/dev/null || fail "Xvfb is missing (Debian package xvfb)"
[ -x "${OSTREL_E2E_CHROMIUM:-/usr/bin/chromium}" ] || fail "Chromium is missing (Debian package chromium)"
node -e 'const [a, b] = process.versions.node.split(".").map(Number); process.exit(a > 18 || (a === 18 && b >= 19) ? 0 : 1)' ||
  fail "node 18.19 or newer is needed, found $(node --version)"

# npm packages, from the lockfile, only when they changed.
(
  cd "$here"
  stamp=node_modules/.ostrel-lock-stamp
  if ! { [ -f "$stamp" ] && cmp -s package-lock.json "$stamp"; }; then
    npm ci --no-audit --no-fund
    cp package-lock.json "$stamp"
  fi
)

# Every process the tests start inherits this marker, so whatever outlives them can be found
# (and ended) by process id, even after a crash or an interrupt.
run_id="ostrel-e2e-$$-$(date +%s%N)"

# Processes still running with the marker, plus every member of a session such a process
# leads: the tests start the app and browsers as session leaders, and the web engines'
# helper processes overwrite their environment (so the marker is not visible in theirs).
marked_processes() {
  local dir pid stat state ppid pgrp sid
  local -A leaders=() marked=()
  for dir in /proc/[0-9]*; do
    pid="${dir#/proc/}"
    grep -qxz -- "OSTREL_E2E_RUN=$run_id" "$dir/environ" 2>/dev/null || continue
    marked[$pid]=1
    read -r stat <"$dir/stat" 2>/dev/null || continue
    read -r state ppid pgrp sid _ <<<"${stat##*) }"
    [ "$sid" = "$pid" ] && leaders[$pid]=1
  done
  for dir in /proc/[0-9]*; do
    pid="${dir#/proc/}"
    read -r stat <"$dir/stat" 2>/dev/null || continue
    read -r state ppid pgrp sid _ <<<"${stat##*) }"
    [ "$state" = Z ] && continue # ended, waiting to be reaped
    if [ -n "${marked[$pid]:-}" ] || [ -n "${leaders[$sid]:-}" ]; then
      echo "$pid"
    fi
  done
  return 0
}

# Waits up to ~5 s for those processes to end by themselves; prints the ones that did not.
leftovers() {
  local left i
  for i in $(seq 50); do
    left="$(marked_processes)"
    [ -z "$left" ] && return 0
    sleep 0.1
  done
  echo "$left"
}

runner_pid=""
cleanup() {
  local status=$? left pid
  trap - EXIT INT TERM
  if [ -n "$runner_pid" ] && kill -0 "$runner_pid" 2>/dev/null; then
    # `timeout` leads its own process group: the runner and each test file's process.
    kill -TERM -- "-$runner_pid" 2>/dev/null || kill -TERM "$runner_pid" 2>/dev/null || true
    wait "$runner_pid" 2>/dev/null || true
  fi
  left="$(leftovers)"
  if [ -n "$left" ]; then
    echo "e2e: processes left running by the tests, now ended:" >&2
    for pid in $left; do
      echo "  $pid $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | cut -c1-120)" >&2
    done
    kill -KILL $left 2>/dev/null || true
    [ "$status" -ne 0 ] || status=1
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mkdir -p "$root/test-results"
if [ "${1:-}" = --screenshots ]; then
  [ $# -eq 2 ] || fail "usage: run.sh --screenshots DIR"
  OSTREL_E2E_RUN="$run_id" timeout -k 10 900 node "$here/screenshots.mjs" "$2" &
else
  # Every test file unless told: a new file cannot be left out by mistake.
  files=("$@")
  [ ${#files[@]} -gt 0 ] || files=("$here"/*.test.mjs)
  # The guard only ends a hung run; each test has its own, shorter, time limit. The files run
  # one after the other and take about 10 minutes on 2 cores: the guard leaves room for a
  # loaded machine.
  OSTREL_E2E_RUN="$run_id" timeout -k 10 2400 node --test "${files[@]}" &
fi
runner_pid=$!
status=0
wait "$runner_pid" || status=$?
runner_pid=""
exit "$status"

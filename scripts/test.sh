#!/usr/bin/env bash
# Runs the test suites: core (CTest: the C++ tests and the Debian package), ui (the page's unit tests and checks), e2e (the real
# window under Xvfb and serve mode in Chromium). No argument: all of them.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
suites=("$@")
[ ${#suites[@]} -gt 0 ] || suites=(core ui e2e)

run_core() {
  echo "== core tests"
  # A private D-Bus session with an unlocked keyring, so the credential store is real.
  "$root/scripts/with-test-keyring.sh" ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
}

run_ui() {
  echo "== page checks and unit tests"
  # The unit tests record the real core's answers first (tests/answer-fixtures).
  (cd "$root/ui" && npm run --silent typecheck && npm run --silent lint &&
    OSTREL_BIN_DIR="$build/bin" npm test)
}

run_e2e() {
  echo "== end-to-end tests"
  OSTREL_BIN_DIR="$build/bin" "$root/tests/e2e/run.sh"
}

for s in "${suites[@]}"; do
  case "$s" in
    core) run_core ;;
    ui) run_ui ;;
    e2e) run_e2e ;;
    *) echo "unknown suite: $s" >&2; exit 2 ;;
  esac
done

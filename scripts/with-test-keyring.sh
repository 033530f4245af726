#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with a fresh, unlocked GNOME keyring in a
# temporary home, so credential-store code talks to a real Secret Service and touches
# nothing of the user's.
set -euo pipefail
if [ "${1:-}" = "--inside" ]; then
  shift
  printf 'test-keyring' | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$@"
fi
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir -m 700 "$tmp/runtime"
HOME="$tmp" XDG_RUNTIME_DIR="$tmp/runtime" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" \
  dbus-run-session -- "$0" --inside "$@"

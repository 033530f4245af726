#!/usr/bin/env bash
# Installs the Debian packages the project needs, only when something is missing.
# Runs as root directly, or through sudo for a normal user (the apt step only).
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang
  # Qt 6: window, web view, bridge, transports
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev qt6-webengine-dev-tools
  qt6-webchannel-dev qt6-serialbus-dev qt6-serialport-dev qt6-connectivity-dev
  libqt6webenginecore6-bin libgl-dev libxkbcommon-dev
  # libraries
  qcoro-qt6-dev nlohmann-json3-dev qtkeychain-qt6-dev antlr4 libantlr4-runtime-dev
  zlib1g-dev libmosquitto-dev libcurl4-openssl-dev libssl-dev libmimalloc-dev
  # tests and their peers
  libgtest-dev libgmock-dev libbenchmark-dev mosquitto socat xvfb xauth curl busybox
  python3-pymodbus python3-serial python3-serial-asyncio
  dbus dbus-x11 gnome-keyring chromium fonts-dejavu-core openssl valgrind
  # the page's build
  nodejs npm
  # the Debian package (make package) and its checks
  dpkg-dev lintian desktop-file-utils
)

missing=()
for p in "${PACKAGES[@]}"; do
  # a package counts as present when dpkg says it is installed ("ii")
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# Node may come from another repackaging of nodejs that already ships npm.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]}")
fi

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=()
if [ "$(id -u)" -ne 0 ]; then SUDO=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -q
"${SUDO[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"

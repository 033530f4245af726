# Sourced by the window benchmarks: sets $root (the repository) and $OSTREL_BIN_DIR (the built
# binaries, default build/bin), checks for Xvfb, and installs the end-to-end tests' packages
# (puppeteer-core comes with them) from their lockfile when it changed.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
export OSTREL_BIN_DIR="${OSTREL_BIN_DIR:-$root/build/bin}"
command -v Xvfb >/dev/null || { echo "Xvfb is needed (Debian package xvfb)" >&2; exit 2; }
(
  cd "$root/tests/e2e"
  stamp=node_modules/.ostrel-lock-stamp
  if ! { [ -f "$stamp" ] && cmp -s package-lock.json "$stamp"; }; then
    npm ci --no-audit --no-fund >&2
    cp package-lock.json "$stamp"
  fi
)

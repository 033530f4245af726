# Sourced by the window benchmarks: puppeteer-core comes with the end-to-end tests' packages,
# installed from their lockfile when it changed. Needs $root (the repository).
(
  cd "$root/tests/e2e"
  stamp=node_modules/.ostrel-lock-stamp
  if ! { [ -f "$stamp" ] && cmp -s package-lock.json "$stamp"; }; then
    npm ci --no-audit --no-fund >&2
    cp package-lock.json "$stamp"
  fi
)

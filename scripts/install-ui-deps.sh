#!/usr/bin/env bash
# Installs the page's npm packages from the committed lockfile when they are missing or stale.
set -euo pipefail
cd "$(dirname "$0")/../ui"
stamp=node_modules/.ostrel-lock-stamp
if [ -f "$stamp" ] && cmp -s package-lock.json "$stamp"; then
  exit 0
fi
npm ci --no-audit --no-fund
cp package-lock.json "$stamp"

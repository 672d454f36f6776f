#!/usr/bin/env bash
# Runs every suite (native, frontend, end-to-end), even when an earlier one fails, and exits
# non-zero if any failed.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case "$build" in /*) ;; *) build="$here/$build" ;; esac
jobs=$(nproc)
status=0

echo "== native tests"
(cd "$build" && ctest --output-on-failure -j"$jobs" --timeout 900) || status=1

echo "== frontend type check"
(cd "$here/frontend" && npm run --silent typecheck) || status=1

echo "== frontend tests"
(cd "$here/frontend" && npx vitest run --passWithNoTests) || status=1

if [ -f "$here/scripts/e2e.sh" ]; then
  echo "== end-to-end tests"
  bash "$here/scripts/e2e.sh" "$build" || status=1
fi

exit $status

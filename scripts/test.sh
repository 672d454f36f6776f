#!/usr/bin/env bash
# Runs every suite (native, frontend, end-to-end), even when an earlier one fails, and exits
# non-zero if any failed. It ends with a summary of what failed, so the last lines of a long log
# name the suite and the tests to look at.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case "$build" in /*) ;; *) build="$here/$build" ;; esac
jobs=$(nproc)
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
failed=()

# suite NAME PATTERN COMMAND...: runs COMMAND with its output shown and kept; on failure the
# summary repeats the kept lines that match PATTERN.
suite() {
  local name=$1 pattern=$2
  shift 2
  echo "== $name"
  if ! "$@" 2>&1 | tee "$logs/$name.log"; then
    failed+=("$name")
    grep -E -- "$pattern" "$logs/$name.log" | sed 's/\x1b\[[0-9;]*m//g' | head -40 > "$logs/$name.summary"
  fi
}

suite "native tests" '\*\*\*Failed|\*\*\*Timeout|\*\*\*Exception|Not Run|tests failed out of' \
  bash -c 'cd "$1" && ctest --output-on-failure -j"$2" --timeout 900' x "$build" "$jobs"
suite "frontend type check" 'error TS' \
  bash -c 'cd "$1/frontend" && npm run --silent typecheck' x "$here"
suite "frontend tests" '(FAIL|×) |Test Files|Tests  |Error:' \
  bash -c 'cd "$1/frontend" && npx vitest run --passWithNoTests' x "$here"
if [ -f "$here/scripts/e2e.sh" ]; then
  suite "end-to-end tests" '^FAIL |passed, [0-9]+ failed|^e2e:' bash "$here/scripts/e2e.sh" "$build"
fi

echo "== summary"
if [ ${#failed[@]} -eq 0 ]; then
  echo "every suite passed"
  exit 0
fi
for name in "${failed[@]}"; do
  echo "failed: $name"
  sed 's/^/  /' "$logs/$name.summary"
done
exit 1

#!/usr/bin/env bash
# End-to-end tests of the real application window: a private X display (Xvfb), a private D-Bus
# session with an unlocked keyring, WebKitWebDriver, and the built binary.
#   scripts/e2e.sh [build folder]
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case "$build" in /*) ;; *) build="$here/$build" ;; esac
binary="$build/src/shell/caldora"
artefacts="$build/e2e-artifacts"

for tool in Xvfb xvfb-run dbus-run-session WebKitWebDriver gnome-keyring-daemon node; do
  if ! command -v "$tool" >/dev/null; then
    echo "e2e: $tool is missing (scripts/deps.sh installs it)"
    echo "0 passed, 1 failed"
    exit 1
  fi
done
# The checks' WebDriver client is WebdriverIO, installed with the frontend's packages.
if ! node -e "require.resolve('webdriverio', { paths: [process.argv[1]] })" "$here/frontend" 2>/dev/null; then
  echo "e2e: webdriverio is missing (scripts/deps.sh installs the frontend packages)"
  echo "0 passed, 1 failed"
  exit 1
fi
if [ ! -x "$binary" ]; then
  echo "e2e: $binary is not built"
  echo "0 passed, 1 failed"
  exit 1
fi

export NO_AT_BRIDGE=0
# A keyring of this run's own: runs side by side (or the user's own keyring) never see each
# other's secrets.
keyrings=$(mktemp -d)
timeout --kill-after=20 2700 xvfb-run -a -s "-screen 0 1600x1000x24" \
  dbus-run-session -- bash -c '
    echo -n e2e-keyring | XDG_DATA_HOME="$3" gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
    sleep 1
    exec node "$0/tests/e2e/run.mjs" "$1" "$2"
  ' "$here" "$binary" "$artefacts" "$keyrings" 2> >(grep -v -e "Failed to set fd limit" -e "Activating service" -e "Successfully activated" >&2)
status=$?
rm -rf "$keyrings"
if [ $status -eq 124 ] || [ $status -eq 137 ]; then
  echo "e2e: timed out"
  echo "0 passed, 1 failed"
fi
exit $status

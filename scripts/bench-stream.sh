#!/usr/bin/env bash
# Reply benchmark: long replies streamed from a local chat-completions service into the AI page
# against the page only reading the same stream, a long stored conversation, and the memory of a
# window in use, in the built application on a private X display, D-Bus session and keyring.
#   scripts/bench-stream.sh [build folder] [--parts fast,paced,huge,stop,conversation,use] [options]
# Options and figures: tests/bench/README.md. Prints figures; it never fails on a figure.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=build
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then build=$1; shift; fi
case "$build" in /*) ;; *) build="$here/$build" ;; esac
binary="$build/src/shell/caldora"

for tool in Xvfb xvfb-run dbus-run-session WebKitWebDriver gnome-keyring-daemon node; do
  command -v "$tool" >/dev/null || { echo "bench-stream: $tool is missing (scripts/deps.sh installs it)" >&2; exit 1; }
done
[ -x "$binary" ] || { echo "bench-stream: $binary is not built (make build)" >&2; exit 1; }

export NO_AT_BRIDGE=1
keyrings=$(mktemp -d)
trap 'rm -rf "$keyrings"' EXIT
xvfb-run -a -s "-screen 0 1600x1000x24" \
  dbus-run-session -- bash -c '
    echo -n bench-keyring | XDG_DATA_HOME="$1" gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
    sleep 1
    shift
    exec node "$0/tests/bench/stream.mjs" "$@"
  ' "$here" "$keyrings" "$binary" "$@" 2> >(grep -v -e "Failed to set fd limit" -e "Activating service" -e "Successfully activated" >&2)

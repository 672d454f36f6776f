#!/usr/bin/env bash
# Window benchmark: start to a ready editor and idle CPU of the built application against a bare
# WebKitGTK window with a <textarea>, on a private X display, D-Bus session and keyring.
#   scripts/bench-window.sh [build folder] [--runs N] [--idle-seconds S] [--settle-seconds S] [--large-runs N]
#   scripts/bench-window.sh [build folder] --start [--runs N] [--block-seconds S]
# (--start: the start without a handed file, to the AI page and on to the editor; tests/bench/start.mjs)
# Prints figures (min/median/max and ratios); it never fails on a figure. tests/bench/README.md
# says what is measured and how.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=build
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then build=$1; shift; fi
case "$build" in /*) ;; *) build="$here/$build" ;; esac
binary="$build/src/shell/caldora"
bench=window.mjs
args=()
for a in "$@"; do
  if [ "$a" = --start ]; then bench=start.mjs; else args+=("$a"); fi
done
set -- ${args[@]+"${args[@]}"}

for tool in Xvfb xvfb-run dbus-run-session WebKitWebDriver gnome-keyring-daemon node cc pkg-config; do
  command -v "$tool" >/dev/null || { echo "bench-window: $tool is missing (scripts/deps.sh installs it)" >&2; exit 1; }
done
[ -x "$binary" ] || { echo "bench-window: $binary is not built (make build)" >&2; exit 1; }

bare="$build/bench/bare-window"
mkdir -p "$build/bench"
if [ ! -x "$bare" ] || [ "$here/tests/bench/bare_window.c" -nt "$bare" ]; then
  # shellcheck disable=SC2046
  cc -O2 -Wall -o "$bare" "$here/tests/bench/bare_window.c" $(pkg-config --cflags --libs webkit2gtk-4.1)
fi

export NO_AT_BRIDGE=1
keyrings=$(mktemp -d)
trap 'rm -rf "$keyrings"' EXIT
xvfb-run -a -s "-screen 0 1600x1000x24" \
  dbus-run-session -- bash -c '
    echo -n bench-keyring | XDG_DATA_HOME="$1" gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
    sleep 1
    bench=$2
    shift 2
    exec node "$0/tests/bench/$bench" "$@"
  ' "$here" "$keyrings" "$bench" "$binary" "$bare" "$@" 2> >(grep -v -e "Failed to set fd limit" -e "Activating service" -e "Successfully activated" >&2)

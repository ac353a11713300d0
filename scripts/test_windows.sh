#!/usr/bin/env bash
# Builds the Windows programs and tests (scripts/build_windows.sh) and runs the tests under
# Wine, in a Wine prefix of their own that is removed afterwards. Prints the time of each part.
# Usage: scripts/test_windows.sh [build-dir [ctest options...]]   (default build-windows; e.g.
# `scripts/test_windows.sh build-windows -R hl_window` runs one suite)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-windows}
shift || true
bash scripts/install-deps.sh > /dev/null
# The Windows programs are tested against the Linux stand-in server.
if [[ ! -x build/testserver/hl-testserver ]]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
  cmake --build build --target hl-testserver
fi
bash scripts/build_windows.sh "$build"

prefix=$(mktemp -d)
xvfb=
trap 'wineserver -k 2>/dev/null || true; [[ -n $xvfb ]] && kill $xvfb; rm -rf "$prefix"' EXIT
# No debugger on a crash: it would wait for a user, and the test with it.
export WINEPREFIX=$prefix/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
# Wine hands balloons to the session's notification service when it finds one: not the
# user's desktop while testing.
export DBUS_SESSION_BUS_ADDRESS=unix:path=$prefix/no-bus
start=$SECONDS
# A desktop with a notification area, for the notifications: Wine's own, on a virtual display.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3> "$prefix/display" > /dev/null 2>&1 &
xvfb=$!
for _ in $(seq 50); do [[ -s $prefix/display ]] && break; sleep 0.1; done
export DISPLAY=:$(cat "$prefix/display")
# The prefix is made on the first start; the tests then start in a second, not in six.
wineboot --init > /dev/null 2>&1
wine explorer /desktop=hourloom,1024x768 > /dev/null 2>&1 &
echo "windows: Wine prefix and desktop ready in $((SECONDS - start)) s"
start=$SECONDS
ctest --test-dir "$build" --output-on-failure "$@"
echo "windows: tests ran in $((SECONDS - start)) s"

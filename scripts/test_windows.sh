#!/usr/bin/env bash
# Builds the Windows programs and tests (scripts/build_windows.sh) and runs the tests under
# Wine, in a Wine prefix of their own that is removed afterwards. Prints the time of each part.
# Usage: scripts/test_windows.sh [build-dir]   (default build-windows)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-windows}
bash scripts/install-deps.sh > /dev/null
# The Windows programs are tested against the Linux stand-in server.
if [[ ! -x build/testserver/hl-testserver ]]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
  cmake --build build --target hl-testserver
fi
bash scripts/build_windows.sh "$build"

prefix=$(mktemp -d)
trap 'wineserver -k 2>/dev/null || true; rm -rf "$prefix"' EXIT
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
start=$SECONDS
# The prefix is made on the first start; the tests then start in a second, not in six.
wineboot --init > /dev/null 2>&1
echo "windows: Wine prefix ready in $((SECONDS - start)) s"
start=$SECONDS
ctest --test-dir "$build" --output-on-failure
echo "windows: tests ran in $((SECONDS - start)) s"

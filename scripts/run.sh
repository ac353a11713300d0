#!/usr/bin/env bash
# Installs what is missing, builds, and runs the stand-in data server in the foreground
# (Ctrl-C stops it). Options are passed on to hl-testserver, e.g. --port 5666 --testing.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
echo "Starting the stand-in server; it prints the address it listens on."
exec build/testserver/hl-testserver "$@"

#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
# Without debug information: even line tables make this header-heavy build a third slower,
# a failing test names its own file and line, and the sanitizer stages of CI keep line tables
# for their reports.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG"
cmake --build build
ctest --test-dir build --output-on-failure -j "$(nproc)"

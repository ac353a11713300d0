#!/usr/bin/env bash
# Compiles the self-contained Windows sources with the mingw-w64 cross compiler, so that they
# do not rot unseen on a Linux-only CI. The header-only libraries they include come from the
# Debian packages; nothing is linked (Debian has no Windows builds of the other libraries).
set -euo pipefail
cd "$(dirname "$0")/.."

compiler=x86_64-w64-mingw32-g++-posix  # the win32 thread model lacks std::thread
sources=(
  hl_client/single_instance_windows.cpp
  hl_client/http.cpp
  hl_core/dirs_windows.cpp
  hl_core/platform_windows.cpp
  hl_core/stop_signals_windows.cpp
  hl_watcher_afk/input_hook_windows.cpp
  hl_watcher_afk/last_input_windows.cpp
)

headers=$(mktemp -d)
out=$(mktemp -d)
trap 'rm -rf "$headers" "$out"' EXIT
# Only the header-only libraries: the rest of /usr/include is the Linux C library's.
for library in nlohmann spdlog fmt toml++ date CLI boost; do
  ln -s "/usr/include/$library" "$headers/$library"
done

status=0
for source in "${sources[@]}"; do
  if "$compiler" -std=c++20 -O1 -Wall -Wextra -Wpedantic -Wshadow -Werror \
    -DFMT_HEADER_ONLY -DSPDLOG_HEADER_ONLY -D_WIN32_WINNT=0x0A00 \
    -I. -isystem "$headers" -c "$source" -o "$out/$(basename "$source" .cpp).o"; then
    echo "cross-windows: $source compiles"
  else
    echo "cross-windows: $source does NOT compile" >&2
    status=1
  fi
done
exit "$status"

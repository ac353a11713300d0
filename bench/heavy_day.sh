#!/usr/bin/env bash
# Figures of hl-notify and the stand-in server on heavy days: for days of 1 000, 10 000 and
# 100 000 window events and as many AFK events (or the sizes given after the build directory),
#  - `hl-notify status`, `hl-notify checkin` (median of 5 runs each) and the first look of
#    `hl-notify start` (its start up to the check-in shown, median of 3): wall time, CPU (user +
#    system) and peak resident size, as the kernel counts them for the process (wait4 rusage;
#    /proc for start, which goes on running);
#  - the stand-in server's resident size after the day was stored, after the runs above, and
#    through 40 more queries of the day that return its events too, one at a time, then 32 by 4
#    clients at once: it must stay bounded however many of its workers served them.
# Runs on a virtual desktop of its own (Xvfb, a private session bus, dunst) in a temporary home;
# nothing of the user's is touched.
# Usage: bench/heavy_day.sh [build-dir] [events...]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
shift || true
sizes=("$@")
((${#sizes[@]})) || sizes=(1000 10000 100000)
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=../scripts/home.sh
source "$root/scripts/home.sh"
work=$(mktemp -d)
use_home "$work" "$work/runtime"
desktop_pids=()
server_pid=
cleanup() {
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null
  for ((i = ${#desktop_pids[@]} - 1; i >= 0; i--)); do kill "${desktop_pids[$i]}" 2>/dev/null; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
start_virtual_desktop "$work" "$work/desktop.log"

printf '%-7s %-8s %10s %10s %10s\n' events command "wall ms" "CPU ms" "peak MiB"
for size in "${sizes[@]}"; do
  start_testserver "$build/testserver/hl-testserver" "$work/server-$size.out" --testing --hostname bench
  write_client_settings "$port" server server-testing
  python3 "$root/bench/heavy_day.py" "$build/hl_notify/hl-notify" "$port" "$server_pid" "$size" \
    "$work"
  kill "$server_pid"
  wait "$server_pid" 2>/dev/null || true
  server_pid=
done

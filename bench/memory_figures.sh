#!/usr/bin/env bash
# Memory of the three companions idle, as the system counts it: RSS, PSS and private
# (Private_Clean + Private_Dirty) from /proc/PID/smaps_rollup, after each has started, done its
# first requests against the stand-in server (with a demo day) and shown its first
# notification, then sat for a while (default 20 s; first argument).
# Runs on a virtual desktop of its own in a temporary home; nothing of the user's is touched.
# Usage: bench/memory_figures.sh [seconds] [build-dir]
set -euo pipefail
seconds=${1:-20}
build=$(cd "${2:-build}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=../scripts/home.sh
source "$root/scripts/home.sh"
work=$(mktemp -d)
use_home "$work"
desktop_pids=()
pids=()
cleanup() {
  for p in "${pids[@]}" "${desktop_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
start_virtual_desktop "$work" "$work/desktop.log"

start_testserver "$build/testserver/hl-testserver" "$work/server.out" --testing --demo-day
pids+=("$server_pid")  # first: the programs are pids 1 to 3
write_client_settings "$port" server-testing

"$build/hl_watcher_afk/hl-watcher-afk" --testing > "$work/afk.log" 2>&1 &
pids+=($!)
"$build/hl_watcher_input/hl-watcher-input" --testing > "$work/input.log" 2>&1 &
pids+=($!)
"$build/hl_notify/hl-notify" --testing start --testing > "$work/notify.log" 2>&1 &
pids+=($!)
sleep "$seconds"

for i in 1 2 3; do
  if ! kill -0 "${pids[$i]}" 2>/dev/null; then
    echo "program $i ended early:" >&2; tail -n 3 "$work"/*.log >&2; exit 1
  fi
  pid=${pids[$i]}
  name=$(tr '\0' ' ' < "/proc/$pid/cmdline" | awk '{print $1}' | xargs basename)
  awk -v name="$name" '
    /^Rss:/ {rss = $2} /^Pss:/ {pss = $2}
    /^Private_Clean:/ {priv += $2} /^Private_Dirty:/ {priv += $2}
    END {printf "%-17s RSS %5.1f MiB  PSS %4.1f MiB  private %4.1f MiB\n", name, rss / 1024, pss / 1024, priv / 1024}
  ' "/proc/$pid/smaps_rollup"
done

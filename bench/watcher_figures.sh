#!/usr/bin/env bash
# Figures of the watchers on this machine, printed as text:
#  - CPU time of hl-watcher-input while 1 000 000 XTest motions are injected, against a bare
#    RECORD reader taking the same storm in the same run, with both travels: on a loaded
#    machine (LOAD busy loops, default 3, run beside the storm), where counts went missing;
#  - RSS of hl-watcher-input and hl-watcher-afk after a while of mixed input (default 600 s),
#    and their CPU while idle (default 300 s);
#  - the time from SIGTERM to exit of hl-watcher-input with the server away (its window and
#    held heartbeat go to the queue file only).
# Runs on its own Xvfb, with a stand-in server, in a temporary home.
# Usage: bench/watcher_figures.sh [mixed-seconds] [idle-seconds] [build-dir]
set -euo pipefail
mixed=${1:-600}
idle=${2:-300}
build=$(cd "${3:-build}" && pwd)
source "$(dirname "$0")/../scripts/home.sh"
work=$(mktemp -d)
use_home "$work"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1280x1024x24 -noreset -nolisten tcp 3> "$work/display" > /dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do [[ -s $work/display ]] && break; sleep 0.1; done
export DISPLAY=:$(cat "$work/display")
start_testserver "$build/testserver/hl-testserver" "$work/server.out" --testing
server=$server_pid
url=http://127.0.0.1:$port
pids+=($server)
# The testing server, with a desktop's commit interval (the testing section's is 5 s).
write_client_settings "$port" server-testing
printf '[client-testing]\ncommit_interval = 10\n' >>"$client_settings"

ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$1/stat"; }
rss() { awk '/VmRSS/ {printf "%.1f", $2 / 1024}' "/proc/$1/status"; }

"$build/hl_watcher_input/hl-watcher-input" --testing > "$work/input.log" 2>&1 &
input=$!
pids+=($input)
"$build/bench/hl_record_reader" > "$work/reader.out" &
reader=$!
pids+=($reader)
# The first window's line comes after the watcher's hooks are on.
for _ in $(seq 100); do grep -q ready "$work/reader.out" && grep -q "No new input" "$work/input.log" && break; sleep 0.1; done
sleep 1
loads=()
for _ in $(seq "${LOAD:-3}"); do sh -c 'while :; do :; done' & loads+=($!); pids+=($!); done
i0=$(cpu $input); r0=$(cpu $reader)
"$build/bench/hl_xtest_storm" motions 1000000
for p in "${loads[@]}"; do kill "$p"; done
sleep 6
i1=$(cpu $input); r1=$(cpu $reader)
kill -TERM $reader; wait $reader || true
echo "1000000 XTest motions beside ${LOAD:-3} busy loops: hl-watcher-input $(echo "scale=2; ($i1 - $i0) / $ticks" | bc) s of CPU, bare RECORD reader $(echo "scale=2; ($r1 - $r0) / $ticks" | bc) s, ratio $(echo "scale=2; ($i1 - $i0) / ($r1 - $r0)" | bc)"
echo "  reader counted: $(tail -1 "$work/reader.out")"
sleep 6
curl -s "$url/api/0/buckets/hl-watcher-input_$(hostname)/events" | python3 -c '
import json, sys
events = json.load(sys.stdin)
dx, dy = sum(e["data"]["deltaX"] for e in events), sum(e["data"]["deltaY"] for e in events)
print("  hl-watcher-input counted: deltaX %d deltaY %d (expected 3000000 and 4000000): %s" % (
    dx, dy, "exact" if (dx, dy) == (3000000, 4000000) else "SHORT"))'

# The defaults of a desktop (the testing section polls every second).
"$build/hl_watcher_afk/hl-watcher-afk" --testing --timeout 180 --poll-time 5 > "$work/afk.log" 2>&1 &
afk=$!
pids+=($afk)
"$build/bench/hl_xtest_storm" mixed "$mixed"
echo "after ${mixed} s of mixed input: RSS hl-watcher-input $(rss $input) MiB, hl-watcher-afk $(rss $afk) MiB"
i0=$(cpu $input); a0=$(cpu $afk); t0=$(date +%s.%N)
sleep "$idle"
i1=$(cpu $input); a1=$(cpu $afk); t1=$(date +%s.%N)
pct() { echo "scale=4; ($2 - $1) / $ticks / ($t1 - $t0) * 100" | bc; }
echo "idle ${idle} s: CPU hl-watcher-input $(pct $i0 $i1) %, hl-watcher-afk $(pct $a0 $a1) % of one core"

kill -TERM $server; wait $server || true
"$build/bench/hl_xtest_storm" mixed 2
start=$(date +%s.%N)
kill -TERM $input; wait $input || true
end=$(date +%s.%N)
echo "SIGTERM to exit of hl-watcher-input, server away: $(echo "($end - $start) * 1000" | bc | cut -d. -f1) ms"
kill -TERM $afk; wait $afk || true
echo "  queued in the file: $(python3 -c "
import sqlite3, glob
for f in sorted(glob.glob('$XDG_DATA_HOME/hourloom/hl-client/queued/*.sqlite')):
    print(f.split('/')[-1], sqlite3.connect(f).execute('select count(*) from queue').fetchone()[0], end='; ')")"

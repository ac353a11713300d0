#!/usr/bin/env bash
# Outage figures, not part of CI: the real hl-watcher-input under Xvfb, with a key pressed in
# every window, against the stand-in server while it plays one outage after another (each with
# a fresh server and home): 503 for 60 s, 429 with Retry-After for 60 s, no reply to data for
# 5 min, stored-then-dropped replies for 30 s, 301 for 12 s, 503 to 5 of every 6 data posts for
# 120 s (a server shedding load), 503 with "Retry-After: 0" for 30 s. Prints for each the
# windows with input the watcher produced, those on the server, those there more than once, the
# requests set aside, and the tries that failed (each a line in the watcher's log). All should
# be: every window on the server, once, none set aside, and tries spaced by the backoff.
# Usage: bash scripts/outage_figures.sh [NAME...]   (HL_BUILD_DIR: build directory, default build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${HL_BUILD_DIR:-build}
cmake --build "$build" --target hl-watcher-input hl-testserver >/dev/null
source scripts/home.sh

declare -A faults=(
  [503-60s]='"status": 503, "seconds": 60'
  [429-retry-after]='"status": 429, "retry_after": "30", "seconds": 60'
  [no-reply-5min]='"delay_ms": 35000, "drop": true, "seconds": 300'
  [lost-replies-30s]='"store": true, "drop": true, "seconds": 30'
  [301-12s]='"status": 301, "location": "/elsewhere", "seconds": 12'
  [shed-5-of-6-120s]='"status": 503, "pass_one_in": 6, "seconds": 120'
  [retry-after-0-30s]='"status": 503, "retry_after": "0", "seconds": 30'
)
order=(503-60s 429-retry-after no-reply-5min lost-replies-30s 301-12s shed-5-of-6-120s
  retry-after-0-30s)
(($#)) && order=("$@")

work=$(mktemp -d /tmp/hl-outages.XXXXXX)
desktop_pids=()
server=
watcher=
cleanup() {
  [[ -n $watcher ]] && kill -TERM "$watcher" 2>/dev/null
  [[ -n $server ]] && kill -KILL "$server" 2>/dev/null
  for pid in "${desktop_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT
start_display "$work" "$work/xvfb.log" || exit 1

printf '%-18s %8s %8s %7s %10s %8s\n' outage produced "on server" copies "set aside" retries
for name in "${order[@]}"; do
  run=$work/$name
  use_home "$run/home"
  start_testserver "$build/testserver/hl-testserver" "$run.server.log" || exit 1
  server=$server_pid
  write_client_settings "$port"
  "$build/hl_watcher_input/hl-watcher-input" >"$run.watcher.log" 2>&1 &
  watcher=$!
  sleep 1
  curl -fsS -m 2 -o /dev/null -X POST -H 'Content-Type: application/json' \
    -d "{\"method\": \"POST\", \"path\": \"/api/0/buckets/\", ${faults[$name]}}" \
    "http://127.0.0.1:$port/_testserver/faults"
  seconds=$(sed -n 's/.*"seconds": \([0-9]*\).*/\1/p' <<<"${faults[$name]}")
  # A key in every window while the outage lasts, and for 10 s after.
  end=$((SECONDS + seconds + 10))
  while ((SECONDS < end)); do
    xdotool key --delay 0 a
    sleep 2.5
  done
  # Until every window with input is on the server (at most 3 minutes), then a clean stop.
  produced() { grep -c "New input: " "$run.watcher.log" || true; }
  on_server() {
    curl -fsS -m 5 "http://127.0.0.1:$port/api/0/buckets/hl-watcher-input_$(hostname)/events?limit=-1" |
      python3 -c 'import json,sys; print(sum(1 for e in json.load(sys.stdin) if e["data"]["presses"]))'
  }
  for ((k = 0; k < 180; k++)); do
    [[ $(on_server 2>/dev/null || echo 0) -ge $(produced) ]] && break
    sleep 1
  done
  kill -TERM "$watcher"
  wait "$watcher" || true
  watcher=
  events=$(curl -fsS -m 5 \
    "http://127.0.0.1:$port/api/0/buckets/hl-watcher-input_$(hostname)/events?limit=-1")
  kill -TERM "$server"
  wait "$server" 2>/dev/null || true
  server=
  queue=$(ls "$XDG_DATA_HOME"/hourloom/hl-client/queued/hl-watcher-input.v1.sqlite)
  retries=$(grep -c -E 'retrying|Connection refused or timeout|No whole reply' "$run.watcher.log" || true)
  python3 - "$name" "$(produced)" "$queue" "$retries" <<PY
import collections, json, sqlite3, sys
name, produced, queue, retries = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
events = json.loads('''$events''')
windows = [json.dumps([e["timestamp"], e["duration"], e["data"]]) for e in events
           if e["data"]["presses"]]
copies = sum(n - 1 for n in collections.Counter(windows).values())
with sqlite3.connect(queue) as db:
    aside = db.execute("select count(*) from dead_letter").fetchone()[0]
print(f"{name:<18} {produced:>8} {len(set(windows)):>8} {copies:>7} {aside:>10} {retries:>8}")
PY
done

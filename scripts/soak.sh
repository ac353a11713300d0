#!/usr/bin/env bash
# Soak test of hl-watcher-input, not part of CI: CYCLES runs (default 100) under Xvfb with
# injected input, each ended by SIGKILL or SIGTERM at a random moment, while the stand-in
# server (keeping its buckets in a file) is stopped and started at random; then a final run
# drains the queue. Between restarts the server plays outages: phases of 503 to every data
# post (some with Retry-After, of 1 s or 0) or to two of every three, and phases where it stores a post and then drops the
# connection without a reply. Prints the cycles, the heartbeats whose commit to the queue file
# had returned, how many of those are missing on the server (must be 0), how many windows with
# input are on the server more than once (must be 0), and how many windows with input SIGKILL
# took from the pending slot (allowed, counted). Fails when anything committed, or anything at
# a SIGTERM, is missing, or anything is there twice.
# Usage: bash scripts/soak.sh [CYCLES]     (HL_BUILD_DIR: build directory, default build)
set -euo pipefail
cd "$(dirname "$0")/.."
cycles=${1:-100}
build=${HL_BUILD_DIR:-build}
cmake --build "$build" --target hl-watcher-input hl-testserver >/dev/null
source scripts/home.sh

work=$(mktemp -d /tmp/hl-soak.XXXXXX)
# Copies, so that a rebuild while the soak runs changes nothing under it.
mkdir -p "$work/bin"
cp "$build/hl_watcher_input/hl-watcher-input" "$build/testserver/hl-testserver" "$work/bin/"
use_home "$work/home" "$work/runtime"
# A port of its own: the server is stopped and started again on it.
port=$((20000 + RANDOM % 30000))
write_client_settings "$port"

desktop_pids=()
server=
injector=
cleanup() {
  [[ -n $injector ]] && kill "$injector" 2>/dev/null
  [[ -n $server ]] && kill -TERM "$server" 2>/dev/null && wait "$server" 2>/dev/null
  for pid in "${desktop_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

start_display "$work" "$work/xvfb.log" || exit 1

server_answers() { curl -fsS -m 1 -o /dev/null "http://127.0.0.1:$port/api/0/info"; }
# Arms a fault on the next COUNT data posts: JSON fields as the stand-in server takes them.
arm_fault() {
  curl -fsS -m 2 -o /dev/null -X POST -H 'Content-Type: application/json' \
    -d "{\"method\": \"POST\", \"path\": \"/api/0/buckets/hl-watcher-input_\", $1}" \
    "http://127.0.0.1:$port/_testserver/faults"
}
start_server() {
  "$work/bin/hl-testserver" --port "$port" --store "$work/store.json" \
    >>"$work/server.log" 2>&1 &
  server=$!
  await server_answers || { echo "the stand-in server did not start" >&2; exit 1; }
}
stop_server() {
  kill -TERM "$server"
  wait "$server" || { echo "the stand-in server failed to write its store" >&2; exit 1; }
  server=
}

# Keys, clicks, scrolls and motion in random bursts for as long as the soak runs.
(
  while true; do
    xdotool mousemove_relative -- $((RANDOM % 40 - 20)) $((RANDOM % 40 - 20)) 2>/dev/null
    ((RANDOM % 3 == 0)) && xdotool key --delay 0 a s d 2>/dev/null
    ((RANDOM % 5 == 0)) && xdotool click 1 2>/dev/null
    ((RANDOM % 7 == 0)) && xdotool click 4 2>/dev/null
    sleep "0.$((RANDOM % 9 + 1))"
  done
) &
injector=$!

start_server
restarts=0
outages=0
lost_replies=0
: >"$work/cycles"
for ((cycle = 1; cycle <= cycles; cycle++)); do
  "$work/bin/hl-watcher-input" --verbose >"$work/cycle-$cycle.log" 2>&1 &
  watcher=$!
  life_ms=$((1000 + RANDOM % 8000))
  toggle_ms=$((RANDOM % life_ms))
  sleep "$((toggle_ms / 1000)).$(printf '%03d' $((toggle_ms % 1000)))"
  case $((RANDOM % 4)) in
    0)
      if [[ -n $server ]]; then stop_server; else start_server; restarts=$((restarts + 1)); fi
      ;;
    1)
      if [[ -n $server ]]; then
        case $((RANDOM % 4)) in
          0) retry=', "retry_after": "1"' ;;
          1) retry=', "retry_after": "0"' ;;
          2) retry=', "pass_one_in": 3' ;;  # shedding load: one post in three gets through
          *) retry= ;;
        esac
        arm_fault "\"status\": 503, \"count\": $((5 + RANDOM % 25))$retry"
        outages=$((outages + 1))
      fi
      ;;
    2)
      if [[ -n $server ]]; then
        arm_fault "\"drop\": true, \"store\": true, \"count\": $((1 + RANDOM % 5))"
        lost_replies=$((lost_replies + 1))
      fi
      ;;
  esac
  rest_ms=$((life_ms - toggle_ms))
  sleep "$((rest_ms / 1000)).$(printf '%03d' $((rest_ms % 1000)))"
  if ((RANDOM % 2)); then signal=KILL; else signal=TERM; fi
  if ! kill -"$signal" "$watcher" 2>/dev/null; then
    signal=ENDED  # it ended by itself: its log says why
  fi
  wait "$watcher" 2>/dev/null || true
  echo "$cycle $signal" >>"$work/cycles"
  printf '\rsoak: cycle %d of %d (%s)   ' "$cycle" "$cycles" "$signal"
done
echo

# The final run delivers what the file still holds.
[[ -n $server ]] || start_server
curl -fsS -m 2 -o /dev/null -X DELETE "http://127.0.0.1:$port/_testserver/faults"
"$work/bin/hl-watcher-input" --verbose >"$work/cycle-drain.log" 2>&1 &
watcher=$!
sleep 30
kill -TERM "$watcher"
wait "$watcher" || true
echo "drain TERM" >>"$work/cycles"
kill "$injector"
injector=
stop_server

python3 - "$work" "$restarts" "$outages" "$lost_replies" <<'EOF'
import collections, json, pathlib, re, sqlite3, sys
from datetime import datetime, timedelta

work = pathlib.Path(sys.argv[1])
restarts, outages, lost_replies = (int(a) for a in sys.argv[2:5])

def span(event):
    start = datetime.fromisoformat(event["timestamp"])
    return start, start + timedelta(seconds=event["duration"])

def covers(outer, inner):
    (a, b), (c, d) = span(outer), span(inner)
    slack = timedelta(milliseconds=1)  # timestamps are kept to the millisecond
    return outer["data"] == inner["data"] and a - slack <= c and d <= b + slack

store = json.loads((work / "store.json").read_text())
server = [e for id, b in store["buckets"].items() if id.startswith("hl-watcher-input_")
          for e in b["events"]]
committed, windows = [], []
for line in (work / "cycles").read_text().split("\n"):
    if not line:
        continue
    cycle, signal = line.split()
    for text in (work / f"cycle-{cycle}.log").read_text().split("\n"):
        if "Queued heartbeat for " in text:
            body = text.split("Queued heartbeat for ", 1)[1].split(": ", 1)[1].rsplit("  (", 1)[0]
            committed.append((signal, json.loads(body)))
        elif "New input: " in text:
            found = re.search(r"timestamp=(\S+) duration=([-\d.e]+)s data=(\{.*\})>", text)
            windows.append((signal, {"timestamp": found[1], "duration": float(found[2]),
                                     "data": json.loads(found[3])}))

missing = [e for _, e in committed if not any(covers(s, e) for s in server)]
# A window with input is inserted: on the server once, or it was counted twice.
with_input = collections.Counter(
    json.dumps([e["timestamp"], e["duration"], e["data"]]) for e in server
    if any(v != 0 for v in e["data"].values()))
twice = [k for k, n in with_input.items() if n > 1]
uncommitted = [(sig, w) for sig, w in windows if not any(covers(c, w) for _, c in committed)]
lost_kill = sum(1 for sig, _ in uncommitted if sig == "KILL")
lost_term = sum(1 for sig, _ in uncommitted if sig == "TERM")
queue = next((work / "home/.local/share/hourloom/hl-client/queued").glob("hl-watcher-input*.sqlite"))
with sqlite3.connect(queue) as db:
    tables = {r[0] for r in db.execute("select name from sqlite_master where type = 'table'")}
    left = db.execute("select count(*) from queue").fetchone()[0] if "queue" in tables else 0
    aside = (db.execute("select count(*) from dead_letter").fetchone()[0]
             if "dead_letter" in tables else 0)
cycles = sum(1 for l in (work / "cycles").read_text().split("\n") if l and not l.startswith("drain"))
kills = sum(1 for l in (work / "cycles").read_text().split("\n") if l.endswith("KILL"))
ended = sum(1 for l in (work / "cycles").read_text().split("\n") if l.endswith("ENDED"))
print(f"soak: cycles {cycles} ({kills} SIGKILL, {cycles - kills - ended} SIGTERM, {ended} ended "
      f"by themselves), server restarts {restarts}, phases of 503 {outages}, phases of lost "
      f"replies {lost_replies}")
print(f"soak: windows with input {len(windows)}; heartbeats whose commit had returned "
      f"{len(committed)}; events on the server {len(server)}; requests left in the queue {left}; "
      f"set aside {aside} (must be 0)")
print(f"soak: committed but missing on the server: {len(missing)} (must be 0)")
print(f"soak: windows with input on the server more than once: {len(twice)} (must be 0)")
print(f"soak: windows lost to SIGKILL in the pending slot: {lost_kill} (allowed); "
      f"lost at SIGTERM: {lost_term} (must be 0)")
for e in missing[:5]:
    print("missing:", json.dumps(e))
for k in twice[:5]:
    print("twice:", k)
sys.exit(1 if missing or twice or lost_term or left or aside or ended else 0)
EOF

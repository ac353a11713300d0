#!/usr/bin/env bash
# Soak test of hl-watcher-input, not part of CI: CYCLES runs (default 100) under Xvfb with
# injected input, each ended by SIGKILL or SIGTERM at a random moment, while the stand-in
# server (keeping its buckets in a file) is stopped and started at random; then a final run
# drains the queue. Prints the cycles, the heartbeats whose commit to the queue file had
# returned, how many of those are missing on the server (must be 0), and how many windows with
# input SIGKILL took from the pending slot (allowed, counted). Fails when anything committed,
# or anything at a SIGTERM, is missing.
# Usage: bash scripts/soak.sh [CYCLES]     (HL_BUILD_DIR: build directory, default build)
set -euo pipefail
cd "$(dirname "$0")/.."
cycles=${1:-100}
build=${HL_BUILD_DIR:-build}
cmake --build "$build" --target hl-watcher-input hl-testserver >/dev/null
source scripts/desktop.sh

work=$(mktemp -d /tmp/hl-soak.XXXXXX)
# Copies, so that a rebuild while the soak runs changes nothing under it.
mkdir -p "$work/bin"
cp "$build/hl_watcher_input/hl-watcher-input" "$build/testserver/hl-testserver" "$work/bin/"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
export XDG_CACHE_HOME=$work/home/.cache XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/hourloom/hl-client"
port=$((20000 + RANDOM % 30000))
printf '[server]\nhostname = "127.0.0.1"\nport = "%s"\n' "$port" \
  >"$XDG_CONFIG_HOME/hourloom/hl-client/hl-client.toml"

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
: >"$work/cycles"
for ((cycle = 1; cycle <= cycles; cycle++)); do
  "$work/bin/hl-watcher-input" --verbose >"$work/cycle-$cycle.log" 2>&1 &
  watcher=$!
  life_ms=$((1000 + RANDOM % 8000))
  toggle_ms=$((RANDOM % life_ms))
  sleep "$((toggle_ms / 1000)).$(printf '%03d' $((toggle_ms % 1000)))"
  if ((RANDOM % 3 == 0)); then
    if [[ -n $server ]]; then stop_server; else start_server; restarts=$((restarts + 1)); fi
  fi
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
"$work/bin/hl-watcher-input" --verbose >"$work/cycle-drain.log" 2>&1 &
watcher=$!
sleep 15
kill -TERM "$watcher"
wait "$watcher" || true
echo "drain TERM" >>"$work/cycles"
kill "$injector"
injector=
stop_server

python3 - "$work" "$restarts" <<'EOF'
import json, pathlib, re, sqlite3, sys
from datetime import datetime, timedelta

work = pathlib.Path(sys.argv[1])
restarts = int(sys.argv[2])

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
uncommitted = [(sig, w) for sig, w in windows if not any(covers(c, w) for _, c in committed)]
lost_kill = sum(1 for sig, _ in uncommitted if sig == "KILL")
lost_term = sum(1 for sig, _ in uncommitted if sig == "TERM")
queue = next((work / "home/.local/share/hourloom/hl-client/queued").glob("hl-watcher-input*.sqlite"))
with sqlite3.connect(queue) as db:
    left = db.execute("select count(*) from queue").fetchone()[0] if db.execute(
        "select count(*) from sqlite_master where name = 'queue'").fetchone()[0] else 0
cycles = sum(1 for l in (work / "cycles").read_text().split("\n") if l and not l.startswith("drain"))
kills = sum(1 for l in (work / "cycles").read_text().split("\n") if l.endswith("KILL"))
ended = sum(1 for l in (work / "cycles").read_text().split("\n") if l.endswith("ENDED"))
print(f"soak: cycles {cycles} ({kills} SIGKILL, {cycles - kills - ended} SIGTERM, {ended} ended "
      f"by themselves), server restarts {restarts}")
print(f"soak: windows with input {len(windows)}; heartbeats whose commit had returned "
      f"{len(committed)}; events on the server {len(server)}; requests left in the queue {left}")
print(f"soak: committed but missing on the server: {len(missing)} (must be 0)")
print(f"soak: windows lost to SIGKILL in the pending slot: {lost_kill} (allowed); "
      f"lost at SIGTERM: {lost_term} (must be 0)")
for e in missing[:5]:
    print("missing:", json.dumps(e))
sys.exit(1 if missing or lost_term or left or ended else 0)
EOF

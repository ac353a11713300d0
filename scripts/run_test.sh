#!/usr/bin/env bash
# Runs scripts/run.sh as CI sees it (no display, no session bus, no data server) for a few
# seconds and checks what it leaves: a PNG screenshot, one check-in at the start, data of the
# three watchers on the stand-in server it started (the window watcher's of both windows of
# the virtual desktop, before the check-in), and no process of its own still running.
# Usage: run_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
source "$source_dir/scripts/home.sh"

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
use_home "$home" "$home/run"
unset DISPLAY DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY

fail() { echo "FAIL: $*" >&2; exit 1; }
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
port=
for _ in {1..50}; do
  candidate=$((20000 + RANDOM % 30000))
  if ! listening "$candidate"; then port=$candidate; break; fi
done
[[ -n $port ]] || fail "no free port"
write_client_settings "$port"

out="$home/run.log"
setsid bash "$source_dir/scripts/run.sh" --build-dir "$build" --port "$port" --seconds 15 \
  >"$out" 2>&1 &
runner=$!
# setsid runs the script in a new session whose id is its pid.
session=$runner

if ! wait "$runner"; then cat "$out"; fail "run.sh ended with an error"; fi
cat "$out"

host=$(hostname)
server_log=$(sed -n 's/^run\.sh: the stand-in server logs each request to //p' "$out")
[[ -f $server_log ]] || fail "run.sh did not say where the stand-in server logs"
# Heartbeats, and the input watcher's windows with input (the demo types on a virtual
# display), which it inserts as events.
for watcher in hl-watcher-afk hl-watcher-input hl-watcher-window; do
  grep -Eq "POST /api/0/buckets/${watcher}_$host/(heartbeat|events) 200" "$server_log" ||
    fail "no heartbeat or event reached the bucket of $watcher"
done

grep -Eq "^\[hl-watcher-window\] .*[Ss]tart" "$out" || fail "hl-watcher-window did not say it started"
# Both windows on the server before hl-notify starts, so that its check-in counts them.
sent=$(grep -n '^run\.sh: hl-watcher-window sent both windows' "$out" | cut -d: -f1 || true)
first=$(grep -n '^\[hl-notify\] ' "$out" | head -n1 | cut -d: -f1 || true)
[[ -n $sent ]] || fail "the window watcher's windows did not reach the server"
[[ -z $first || $sent -lt $first ]] || fail "hl-notify started before the windows reached the server"

shot=$(sed -n 's/^run\.sh: screenshot of the first notifications: //p' "$out")
[[ -n $shot ]] || fail "run.sh printed no screenshot path"
[[ $(head -c 8 "$shot" | od -An -tx1 | tr -d ' \n') == 89504e470d0a1a0a ]] ||
  fail "$shot is not a PNG"
identify "$shot" >/dev/null || fail "$shot does not decode"

# One check-in at the start, the service's, not a second one beside it, shown or printed by a
# program of its own (two only where the run crossed a whole hour, whose check-in comes too).
# A notification's log line goes on over the lines of its body, up to its closing quote: an
# "- All:" line there is that notification's, not one printed beside it.
checkins=$(awk '
  /Showing: "Time today/ { n++; inside = ($0 !~ /"  \(hl_notify\./); next }
  inside { if ($0 ~ /"$/) inside = 0; next }
  /^\[[a-z -]*\] - All: / { n++ }
  END { print n + 0 }' "$out")
hours=$(sed -n 's/^\[hl-notify\] [0-9-]* \([0-9][0-9]\):.*/\1/p' "$out" | sort -u | wc -l)
((checkins == 1 || (checkins == 2 && hours > 1))) || fail "$checkins check-ins at the start"

for name in hl-watcher-afk hl-watcher-input hl-watcher-window hl-notify; do
  grep -qi "^\[$name\] .*stopped" "$out" || fail "$name did not stop cleanly"
done
# Orphaned zombies are the init process's to reap; anything else must have ended.
left=
for _ in {1..20}; do
  left=$(ps -eo sid=,stat=,pid=,args= | awk -v s="$session" '$1 == s && $2 !~ /^Z/' || true)
  [[ -z $left ]] && break
  sleep 0.1
done
[[ -z $left ]] || fail "processes of run.sh still running:
$left"
echo "PASS"

#!/usr/bin/env bash
# Installs what is missing, builds, and runs the companions (hl-watcher-afk, hl-watcher-input,
# hl-watcher-window, hl-notify) with their logs labelled, against the data server that answers
# on 127.0.0.1:PORT, or else against the stand-in server started there with an invented day.
# Without a display or a session bus it brings up a virtual desktop of its own (Xvfb, a
# private D-Bus session bus, dunst, openbox with two windows whose visit the first check-in
# counts) and saves a screenshot of the first notifications.
# Ctrl-C stops everything it started; the companions flush what they hold first.
#
# Usage: bash scripts/run.sh [--seconds N] [--port PORT] [--build-dir DIR]
#   --seconds N      stop after N seconds (also HL_RUN_SECONDS); default: run until Ctrl-C
#   --port PORT      the port the companions are configured for (default 5600)
#   --build-dir DIR  build directory (default build)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${HL_RUN_SECONDS:-0}
port=5600
build=build
while (($#)); do
  case $1 in
    --seconds) seconds=$2; shift 2 ;;
    --port) port=$2; shift 2 ;;
    --build-dir) build=$2; shift 2 ;;
    -h | --help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run.sh: unknown option '$1' (see --help)" >&2; exit 2 ;;
  esac
done

say() { echo "run.sh: $*"; }
label() { sed -u "s/^/[$1] /"; }

bash scripts/install-deps.sh
if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target hl-watcher-afk hl-watcher-input hl-watcher-window hl-notify \
  hl-testserver

run_dir="$build/run"
mkdir -p "$run_dir"
run_dir=$(cd "$run_dir" && pwd)

declare -A names
companions=()  # stopped first, so that they flush to a server that is still there
services=()    # stopped last, in the reverse order of their start

stop_all() {
  local status=$?
  trap - EXIT INT TERM
  local pid
  if [[ -n ${timer:-} ]]; then kill "$timer" 2>/dev/null || true; fi
  for pid in "${companions[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${companions[@]}"; do wait "$pid" 2>/dev/null || true; done
  for ((i = ${#services[@]} - 1; i >= 0; i--)); do
    kill -TERM "${services[i]}" 2>/dev/null || true
    wait "${services[i]}" 2>/dev/null || true
  done
  # The labelling filters end with the programs whose output they read.
  wait 2>/dev/null || true
  say "stopped"
  exit "$status"
}
trap stop_all EXIT
trap 'exit 0' INT TERM
# Each program gets a process group of its own, so that Ctrl-C reaches only this script,
# which then stops the companions before the server and the desktop they flush to.
set -m

source scripts/desktop.sh
server_answers() { curl -fsS -m 2 -o /dev/null "http://127.0.0.1:$port/api/0/info"; }

if [[ -z ${DISPLAY:-} || -z ${DBUS_SESSION_BUS_ADDRESS:-} ]]; then
  say "no display or no session bus here: starting a virtual desktop (Xvfb, a private D-Bus session bus, dunst, openbox)"
  rm -f "$run_dir/first-notifications.png"
  # Their chatter goes to a file: it says nothing about the companions.
  desktop_log="$run_dir/desktop.log"
  : >"$desktop_log"
  desktop_pids=()
  started=0
  # Two windows for the window watcher to see, the second one focused; both count as work by
  # the demo's category rules.
  windows=("notes.md - kate" "main.cpp - hourloom - vim")
  start_virtual_desktop "$run_dir" "$desktop_log" && start_window_manager "$desktop_log" &&
    open_window "${windows[0]}" "$desktop_log" && open_window "${windows[1]}" "$desktop_log" &&
    started=1
  services+=("${desktop_pids[@]}")
  ((started)) || exit 1
  virtual=1
  say "virtual desktop on DISPLAY=$DISPLAY (its own messages: $desktop_log)"
else
  virtual=0
fi

if server_answers; then
  say "using the data server that answers on 127.0.0.1:$port"
else
  say "no data server on 127.0.0.1:$port: starting the stand-in server with an invented day"
  # Every request it answers goes to a file of its own rather than between the companions.
  "$build/testserver/hl-testserver" --port "$port" --demo-day --verbose \
    >"$run_dir/hl-testserver.log" 2>&1 &
  services+=($!)
  await server_answers || {
    cat "$run_dir/hl-testserver.log"
    say "the stand-in server did not start"
    exit 1
  }
  say "the stand-in server logs each request to $run_dir/hl-testserver.log"
fi

"$build/hl_watcher_afk/hl-watcher-afk" > >(label hl-watcher-afk) 2>&1 &
companions+=($!)
names[$!]=hl-watcher-afk
"$build/hl_watcher_input/hl-watcher-input" > >(label hl-watcher-input) 2>&1 &
companions+=($!)
names[$!]=hl-watcher-input
"$build/hl_watcher_window/hl-watcher-window" > >(label hl-watcher-window) 2>&1 &
companions+=($!)
names[$!]=hl-watcher-window
if ((virtual)); then
  # The check-in below counts the windows the watcher saw: it starts once both are on the
  # server, the focused one first, then the other after a switch to it.
  window_bucket="http://127.0.0.1:$port/api/0/buckets/hl-watcher-window_$(hostname)/events"
  window_sent() {
    curl -fsS -m 2 "$window_bucket" | python3 -c '
import json, sys
sys.exit(0 if any(e["data"].get("title") == sys.argv[1] for e in json.load(sys.stdin)) else 1)' "$1"
  }
  if await window_sent "${windows[1]}" && wmctrl -a "${windows[0]}" &&
    await window_sent "${windows[0]}"; then
    say "hl-watcher-window sent both windows of the virtual desktop (\"${windows[1]}\", then \"${windows[0]}\")"
  else
    say "hl-watcher-window did not send both windows of the virtual desktop in time (see its lines above)"
  fi
fi
# The demo turns break reminders on with short durations (a reminder within the first
# minute), in settings of its own: a copy of the user's with its [breaks] replaced, so that the
# user's own stay as they are.
demo_config="$run_dir/config"
rm -rf "$demo_config"
mkdir -p "$demo_config/hourloom/hl-notify"
user_config=${XDG_CONFIG_HOME:-$HOME/.config}/hourloom
if [[ -d $user_config ]]; then cp -r "$user_config/." "$demo_config/hourloom/"; fi
notify_settings="$demo_config/hourloom/hl-notify/hl-notify.toml"
touch "$notify_settings"
awk '/^\[/ { skip = ($0 ~ /^\[breaks\]/) } !skip' "$notify_settings" >"$notify_settings.new"
printf '\n[breaks]\nevery = "40s"\nlength = "10s"\nrepeat = "1m"\n' >>"$notify_settings.new"
mv "$notify_settings.new" "$notify_settings"
say "break reminders on for the demo: after 40 s at the keyboard, a 10-s pause counts as a break ($notify_settings)"
if ((virtual)); then
  # Nobody types on a virtual display: a key every two seconds stands in for the user, so that
  # the watchers count something and the break reminder comes.
  (while sleep 2; do xdotool key shift 2>/dev/null || exit 0; done) &
  services+=($!)
fi
# Its lines are kept too, to see when its first check-in is shown.
notify_log="$run_dir/hl-notify.log"
: >"$notify_log"
XDG_CONFIG_HOME="$demo_config" "$build/hl_notify/hl-notify" start \
  > >(tee "$notify_log" | label hl-notify) 2>&1 &
companions+=($!)
names[$!]=hl-notify

# The service shows today's check-in as soon as the server gives the day: that is the sign that
# notifications arrive. A day with nothing in it yet shows none.
checkin_shown() { grep -q 'Showing: "Time today' "$notify_log"; }
for ((tenths = 0; tenths < 300; tenths++)); do
  checkin_shown && break
  sleep 0.1
done
if checkin_shown; then
  say "first notification shown ${SECONDS} s after the start"
else
  say "no check-in shown in 30 s (nothing recorded today yet, or see hl-notify's lines above)"
fi
if ((virtual)); then
  sleep 1  # dunst draws it a moment after accepting it
  import -window root "$run_dir/first-notifications.png"
  say "screenshot of the first notifications: $run_dir/first-notifications.png"
fi

waitees=("${companions[@]}")
if ((seconds > 0)); then
  say "running for $seconds s"
  sleep "$seconds" &
  timer=$!
  waitees+=("$timer")
else
  say "running; Ctrl-C stops everything"
fi
if wait -n -p finished "${waitees[@]}"; then status=0; else status=$?; fi
if [[ $finished == "${timer:-}" ]]; then exit 0; fi
say "${names[$finished]} ended with status $status; stopping the others"
exit 1

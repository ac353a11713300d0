#!/usr/bin/env bash
# The Windows programs under Wine against the Linux stand-in server on 127.0.0.1: the input
# watcher counts injected input exactly in its windows and keeps a second instance out, the AFK
# watcher goes not-afk, afk and not-afk again, the window watcher sends Notepad's window, a
# Ctrl-C ends each with what it holds sent, and
# hl-notify's check-in prints what the Linux one prints. Runs in the Wine prefix (and desktop)
# of WINEPREFIX when set, else in one of its own.
# Usage: scripts/windows_programs_test.sh WINDOWS-BUILD-DIR LINUX-TESTSERVER [LINUX-HL-NOTIFY]
set -euo pipefail
build=$(cd "$1" && pwd)
server_program=$2
linux_notify=${3:-$(dirname "$server_program")/../hl_notify/hl-notify}
work=$(mktemp -d)
own_prefix=
if [[ -z ${WINEPREFIX:-} ]]; then
  export WINEPREFIX=$work/prefix
  own_prefix=1
fi
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
# A program started from a shell gets SIGINT as Ctrl-C only when Wine has no display to use;
# the notification area is the desktop's, which runs in the prefix with its own display.
display=${DISPLAY:-}
unset DISPLAY
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [[ -n $own_prefix ]] && { wineserver -k 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

wineboot --init > /dev/null 2>&1
# The programs name their buckets after the DNS host name (under Wine, the Linux one).
host=$(hostname)
# With a day of this host's events, for the check-in.
"$server_program" --testing --port 0 --demo-day --hostname "$host" > "$work/server.out" 2>&1 &
pids+=($!)
for _ in $(seq 50); do grep -q listening "$work/server.out" && break; sleep 0.1; done
url=$(grep -o 'http://[0-9.:]*' "$work/server.out")
# The programs read their settings from the prefix's %APPDATA%.
appdata=$(wine cmd /c echo %APPDATA% 2> /dev/null | tr -d '\r')
config=$(winepath -u "$appdata")/hourloom/hl-client
mkdir -p "$config"
printf '[server-testing]\nhostname = "127.0.0.1"\nport = "%s"\n' "${url##*:}" \
  > "$config/hl-client.toml"
events() { curl -sf "$url/api/0/buckets/$1_$host/events"; }
input() { wine "$build/testsupport/hl_send_input.exe" "$@"; }

# The input watcher: one burst inside one run, stopped by Ctrl-C a window later.
wine "$build/hl_watcher_input/hl-watcher-input.exe" --testing > "$work/input.log" 2>&1 &
watcher=$!
pids+=($watcher)
for _ in $(seq 100); do grep -q "No new input" "$work/input.log" && break; sleep 0.1; done
# A second instance leaves at once, with the status -1 of its lock.
status=0
wine "$build/hl_watcher_input/hl-watcher-input.exe" --testing > "$work/second.log" 2>&1 || status=$?
[[ $status == 255 ]] || fail "second instance ended with $status"
grep -q "Another instance is already running, quitting." "$work/second.log" ||
  fail "second instance said: $(cat "$work/second.log")"
input keys 7
input clicks 2
input moves 11  # the first move only gives the position: 10 steps of (3, 4)
input scroll 2 -3
sleep 6
kill -INT $watcher
status=0
wait $watcher || status=$?
[[ $status == 0 ]] || fail "hl-watcher-input ended with $status: $(tail -3 "$work/input.log")"
counts=$(events hl-watcher-input | python3 -c '
import json, sys
events = json.load(sys.stdin)
keys = ["presses", "clicks", "deltaX", "deltaY", "scrollX", "scrollY"]
sums = " ".join(str(sum(e["data"][k] for e in events)) for k in keys)
# Each window with input is one event of its own, 5 s long.
lengths = sorted({round(e["duration"], 1) for e in events if any(e["data"][k] for k in keys)})
print(sums, "in windows of", " ".join(map(str, lengths)))')
[[ $counts == "7 2 30 40 3 2 in windows of 5.0" ]] ||
  fail "input watcher counted presses clicks deltaX deltaY scrollX scrollY = $counts"
echo "hl-watcher-input.exe: counts exact ($counts), second instance refused, Ctrl-C exit 0"

# The AFK watcher: input, then 3 s without, then input again. The server holds a demo day of
# this host's AFK events before it (for the check-in); only the run's own count.
since=$(date -u +%Y-%m-%dT%H:%M:%S)
wine "$build/hl_watcher_afk/hl-watcher-afk.exe" --testing --timeout 2 --poll-time 0.5 \
  > "$work/afk.log" 2>&1 &
afk=$!
pids+=($afk)
for _ in $(seq 100); do grep -q "started" "$work/afk.log" && break; sleep 0.1; done
input keys 1
sleep 1
input keys 1
sleep 4
input keys 1
sleep 2
kill -INT $afk
status=0
wait $afk || status=$?
[[ $status == 0 ]] || fail "hl-watcher-afk ended with $status: $(tail -3 "$work/afk.log")"
# The states in order (a change is sent as two heartbeats, so a state can come twice in a row).
statuses=$(events hl-watcher-afk | python3 -c '
import itertools, json, sys
events = sorted((e for e in json.load(sys.stdin) if e["timestamp"] >= sys.argv[1]),
                key=lambda e: e["timestamp"])
print(" ".join(k for k, _ in itertools.groupby(e["data"]["status"] for e in events)))' "$since")
[[ $statuses == "not-afk afk not-afk" || $statuses == "afk not-afk afk not-afk" ]] ||
  fail "AFK statuses: $statuses"
echo "hl-watcher-afk.exe: $statuses, Ctrl-C exit 0"

# The window watcher: Notepad in the foreground (on the prefix's desktop), its window sent with
# the program's file name, and the window so far sent on Ctrl-C.
DISPLAY=$display wine notepad > /dev/null 2>&1 &
notepad=$!
pids+=($notepad)
wine "$build/hl_watcher_window/hl-watcher-window.exe" --testing > "$work/window.log" 2>&1 &
window=$!
pids+=($window)
notepad_sent() {
  events hl-watcher-window | python3 -c '
import json, sys
sys.exit(0 if any(e["data"] == {"app": "notepad.exe", "title": "Untitled - Notepad"}
                  for e in json.load(sys.stdin)) else 1)'
}
for _ in $(seq 150); do notepad_sent && break; sleep 0.1; done
notepad_sent || fail "hl-watcher-window sent no Notepad window: $(events hl-watcher-window) $(tail -3 "$work/window.log")"
kill -INT $window
status=0
wait $window || status=$?
[[ $status == 0 ]] || fail "hl-watcher-window ended with $status: $(tail -3 "$work/window.log")"
kill $notepad 2>/dev/null || true
echo "hl-watcher-window.exe: Notepad's window sent as notepad.exe, Ctrl-C exit 0"

# The check-in: the same lines as the Linux program's, from the same server, and back at once
# while a keeper shows its balloon.
localappdata=$(winepath -u "$(wine cmd /c echo %LOCALAPPDATA% 2> /dev/null | tr -d '\r')")
asked=$(date +%s%N)
wine "$build/hl_notify/hl-notify.exe" checkin --testing > "$work/checkin.out" 2> "$work/checkin.log" ||
  fail "hl-notify.exe checkin: $(tail -3 "$work/checkin.log")"
alone=$((($(date +%s%N) - asked) / 1000000))
kept() { grep -rqs 'Showing: "Time today' "$localappdata/hourloom/Logs/hl-notify-balloons"; }
for _ in $(seq 300); do kept && break; sleep 0.1; done
kept || fail "no keeper shows the check-in: $(cat "$work/checkin.log")"
mkdir -p "$work/linux/config/hourloom/hl-client"
cp "$config/hl-client.toml" "$work/linux/config/hourloom/hl-client/"
# The Linux program prints once its notification is shown: a private bus with a notification
# daemon on the display.
[[ -n $display ]] || fail "no display for the Linux check-in's notification daemon"
DISPLAY=$display HOME=$work/linux XDG_CONFIG_HOME=$work/linux/config \
  XDG_CACHE_HOME=$work/linux/cache XDG_DATA_HOME=$work/linux/data \
  dbus-run-session -- bash -c 'dunst > /dev/null 2>&1 &
    for _ in $(seq 200); do
      dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications 2> /dev/null |
        grep -q "boolean true" && break
      sleep 0.05
    done
    "$0" checkin --testing' \
  "$linux_notify" > "$work/linux.out" 2> "$work/linux.log" ||
  fail "Linux check-in: $(tail -3 "$work/linux.log")"
diff <(tr -d '\r' < "$work/checkin.out") "$work/linux.out" || fail "the check-ins differ"
echo "hl-notify.exe checkin: $(tr -d '\r' < "$work/checkin.out" | paste -sd ' '), back in $alone ms"

# hl-notify start's icon: a click opens its menu (a screenshot of it is kept in the build
# folder), "Snooze 1 h" there snoozes, a check-in asked for in cmd goes through the running
# service, so the prompt comes back at once, and "Quit" ends it. On the desktop's display, as a
# user's: a menu needs one.
DISPLAY=$display wine "$build/hl_notify/hl-notify.exe" -v start --testing > "$work/start.log" 2>&1 &
service=$!
pids+=($service)
for _ in $(seq 300); do grep -q "Tray icon shown" "$work/start.log" && break; sleep 0.1; done
grep -q "Tray icon shown" "$work/start.log" || fail "no tray icon: $(tail -3 "$work/start.log")"
title="hl-notify start --testing"
input tray-menu "$title" || fail "the icon's menu did not open: $(tail -3 "$work/start.log")"
DISPLAY=$display import -window root "$build/wine-tray-menu.png"
input tray-choose "$title" 2  # Time today, Snooze 1 h
snoozed=
for _ in $(seq 50); do
  snoozed=$(wine "$build/hl_notify/hl-notify.exe" snooze --testing 2> /dev/null | tr -d '\r')
  [[ $snoozed == "Snoozed until "* ]] && break
  sleep 0.2
done
[[ $snoozed == "Snoozed until "* ]] || fail "after Snooze 1 h in the menu: $snoozed"
asked=$(date +%s%N)
wine "$build/hl_notify/hl-notify.exe" -v checkin --testing > "$work/checkin2.out" 2> "$work/checkin2.log" ||
  fail "hl-notify.exe checkin beside start: $(tail -3 "$work/checkin2.log")"
took=$((($(date +%s%N) - asked) / 1000000))
grep -q "The running hl-notify start shows the day" "$work/checkin2.log" ||
  fail "the check-in did not go through start: $(cat "$work/checkin2.log")"
diff <(tr -d '\r' < "$work/checkin2.out") "$work/linux.out" || fail "the check-in beside start differs"
for _ in $(seq 100); do grep -q 'Showing: "Time today' "$work/start.log" && break; sleep 0.1; done
grep -q 'Showing: "Time today' "$work/start.log" || fail "start did not show the day"
input tray-menu "$title" || fail "the icon's menu did not open again"
input tray-choose "$title" 5  # Time today, Snoozed until (disabled), Resume notifications, Open Hourloom, Quit
status=0
wait $service || status=$?
grep -q "Quit chosen in the tray menu" "$work/start.log" || fail "not ended by Quit: $(tail -3 "$work/start.log")"
[[ $status == 0 ]] || fail "hl-notify.exe start ended with $status: $(tail -3 "$work/start.log")"
wine "$build/hl_notify/hl-notify.exe" snooze off --testing > /dev/null 2>&1
echo "hl-notify.exe start: the icon's menu opened, snoozed ($snoozed) and quit; a check-in in cmd went through it in $took ms"

# Started without a console (as at log-on, through hl-launch.exe) with settings it cannot use,
# hl-notify says so in one notification, and ends.
notify_config=$(winepath -u "$appdata")/hourloom/hl-notify
mkdir -p "$notify_config"
printf '[notify]\nalerts = 5\n' > "$notify_config/hl-notify.toml"
# The launcher starts only programs beside it, as they are installed.
mkdir -p "$work/bin"
cp "$build/hl-launch.exe" "$build/hl_notify/hl-notify.exe" "$work/bin/"
wine "$work/bin/hl-launch.exe" hl-notify.exe -v start --testing ||
  fail "hl-launch.exe hl-notify.exe ended with $?"
told() { grep -rqs 'Balloon taken: {"title":"hl-notify cannot go on"' "$localappdata/hourloom/Logs/hl-notify"; }
for _ in $(seq 300); do told && break; sleep 0.1; done
told || fail "no notification of the error: $(cat "$localappdata"/hourloom/Logs/hl-notify/*.log 2>&1 | tail -5)"
grep -rqs '\[ERROR\]: .*hl-notify.toml: "alerts" in \[notify\] must be an array of alerts' \
  "$localappdata/hourloom/Logs/hl-notify" || fail "the error is not in the log"
rm "$notify_config/hl-notify.toml"
echo "hl-notify.exe without a console: the settings error in one notification"

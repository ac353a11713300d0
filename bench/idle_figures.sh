#!/usr/bin/env bash
# What the four companions cost while nothing happens, printed as a table per case and program:
# wakeups a minute (context switches of all threads, voluntary and not, from
# /proc/PID/task/*/status), bytes written to storage (/proc/PID/io write_bytes, as MB an hour),
# CPU (ticks over the window, and as a share of one core), private memory at the end
# (Private_Clean + Private_Dirty) and threads. Each case starts the programs in their normal
# mode on a virtual desktop of its own (Xvfb, a private bus, dunst, openbox and an xterm that
# has the focus, which hl-watcher-window follows) in a temporary home on disk, lets them
# settle, then measures SECONDS with nobody at the keyboard:
#   up      the stand-in server up; hl-watcher-afk with its default timeout (not AFK yet)
#   away    the same, with hl-watcher-afk --timeout 10, so that it reports "afk" all along
#   down    no server at all, and the user away as in "away"
#   breaks  the server up, hl-notify with break reminders on ([breaks] every = "50m",
#           length = "20s": on a break from 20 s on); its log's "Break stretch from" lines are
#           counted too (there is no input, so there should be none after the first)
#   tray    the server up, with a tray on the desktop (build/testsupport/hl-tray-watcher, which
#           reads the icon and its tooltip as a host does): hl-notify shows its icon there
#   notray  the server up, hl-notify with [tray] show = "off": the figures without the icon
#   afk     the server up and hl-watcher-afk alone: how long after its start its first heartbeat
#           is on the server (default settings, waited for up to 240 s), then, with --timeout 20
#           --poll-time 1, what changes of state cost: HL_IDLE_CHANGES times (default 3) a motion
#           through XTest (build/bench/hl_xtest_storm) ends an AFK stretch and 20 s later the
#           next begins; bytes written (write_bytes) from before the motion to 2 s after both
#           changes are on the server, the pages added to the queue file's log meanwhile, and
#           how long each change took to get there after its log line.
#           SECONDS is a quiet stretch measured while AFK, for what nothing costs
#   window-x11    the server up and hl-watcher-window alone on X11: Xvfb, a private bus,
#                 openbox and an xterm that has the focus and keeps its title
#   window-sway   the same on headless sway (a foot window), window-gnome on headless GNOME
#                 Shell with our window extension (a GTK 4 window), window-kde on headless
#                 KWin (a GTK 4 window); each started by build/bench/hl_headless_desktop as the
#                 tests start them, on a private bus. The window the watcher last sent is
#                 printed after the figures, as the server holds it
# With IDLE_THREADS=1 each program's wakeups are also given per thread; with HL_IDLE_TRAY=off
# every case runs hl-notify with [tray] show = "off"; with HL_IDLE_KEEP=1 the homes (and the
# programs' logs in them) stay in /var/tmp.
# Usage: bench/idle_figures.sh [SECONDS] [CASE...]   (default 120 s, all cases; HL_BUILD_DIR:
# build directory, default build; HL_IDLE_SETTLE: seconds before measuring, default 20)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-120}
shift || true
cases=("$@")
((${#cases[@]})) ||
  cases=(up away down breaks tray notray afk window-x11 window-sway window-gnome window-kde)
build=$(cd "${HL_BUILD_DIR:-$root/build}" && pwd)
settle=${HL_IDLE_SETTLE:-20}
# shellcheck source=../scripts/home.sh
source "$root/scripts/home.sh"
# On disk, not in a memory file system, so that writes are counted as the user's disk sees them.
work=$(mktemp -d /var/tmp/hl-idle.XXXXXX)
desktop_pids=()
pids=()
stop_all() {
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  pids=()
  for p in "${desktop_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  desktop_pids=()
}
trap 'stop_all; [[ -n ${HL_IDLE_KEEP:-} ]] || rm -rf "$work"' EXIT
ticks_per_second=$(getconf CLK_TCK)

# switches PID [per-thread]: context switches of all its threads so far.
switches() {
  local total=0 task n
  for task in /proc/"$1"/task/*; do
    n=$(awk '/ctxt_switches/ {s += $2} END {print s + 0}' "$task/status" 2>/dev/null || echo 0)
    total=$((total + n))
    [[ ${2:-} ]] && printf '%s %s %s\n' "${task##*/}" "$(cat "$task/comm" 2>/dev/null)" "$n"
  done
  [[ ${2:-} ]] || echo "$total"
}
written() { awk '/^write_bytes:/ {print $2}' "/proc/$1/io"; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
private_kib() { awk '/^Private_(Clean|Dirty):/ {s += $2} END {print s}' "/proc/$1/smaps_rollup"; }

# measure CASE: lets the programs of the caller's arrays `programs` and `program_pids` settle,
# then prints their figures over SECONDS, a line each.
measure() {
  local name=$1 home=$work/$1
  sleep "$settle"
  local k before_switches=() before_written=() before_ticks=()
  for k in "${!program_pids[@]}"; do
    kill -0 "${program_pids[$k]}" 2>/dev/null ||
      { echo "${programs[$k]} ended early:" >&2; tail -n 5 "$home"/*.log >&2; exit 1; }
    before_switches[k]=$(switches "${program_pids[$k]}")
    before_written[k]=$(written "${program_pids[$k]}")
    before_ticks[k]=$(cpu_ticks "${program_pids[$k]}")
    switches "${program_pids[$k]}" per-thread >"$home/threads-$k"
  done
  sleep "$seconds"
  for k in "${!program_pids[@]}"; do
    local pid=${program_pids[$k]}
    kill -0 "$pid" 2>/dev/null || { echo "${programs[$k]} ended early" >&2; exit 1; }
    local woke=$(($(switches "$pid") - before_switches[k]))
    local bytes=$(($(written "$pid") - before_written[k]))
    local ticks=$(($(cpu_ticks "$pid") - before_ticks[k]))
    awk -v c="$name" -v p="${programs[$k]}" -v w="$woke" -v b="$bytes" -v t="$ticks" \
      -v s="$seconds" -v hz="$ticks_per_second" -v m="$(private_kib "$pid")" \
      -v th="$(ls "/proc/$pid/task" | wc -l)" 'BEGIN {
        printf "%-12s %-17s %8.1f %10.3f %6d %8.3f %9.2f %7d\n", c, p, w * 60 / s,
          b * 3600 / s / 1e6, t, t * 100 / (s * hz), m / 1024, th }'
    if [[ ${IDLE_THREADS:-} ]]; then
      switches "$pid" per-thread | awk -v s="$seconds" '
        NR == FNR {before[$1] = $NF; next}
        {printf "               thread %-8s %-16s %8.1f a minute\n", $1, $2,
          ($NF - before[$1]) * 60 / s}
      ' "$home/threads-$k" -
    fi
  done
}

run_case() {
  local name=$1 home=$work/$1
  use_home "$home" "$home/runtime"
  mkdir -p "$XDG_CONFIG_HOME/hourloom/hl-notify"
  start_virtual_desktop "$home" "$home/desktop.log" || exit 1
  start_window_manager "$home/desktop.log" || exit 1
  open_window "A quiet window" "$home/desktop.log" || exit 1
  # Down: a port that nothing answers on.
  local port=$((20000 + RANDOM % 30000))
  if [[ $name != down ]]; then
    start_testserver "$build/testserver/hl-testserver" "$home/server.log" --demo-day || exit 1
    pids+=("$server_pid")
  fi
  write_client_settings "$port"
  # A short break length, so that most of the window is spent on a break: the common idle of a
  # user away with reminders on.
  [[ $name == breaks ]] && printf '[breaks]\nevery = "50m"\nlength = "20s"\n' \
    >"$XDG_CONFIG_HOME/hourloom/hl-notify/hl-notify.toml"
  [[ $name == notray || ${HL_IDLE_TRAY:-} == off ]] && printf '[tray]\nshow = "off"\n' \
    >>"$XDG_CONFIG_HOME/hourloom/hl-notify/hl-notify.toml"
  if [[ $name == tray ]]; then
    "$build/testsupport/hl-tray-watcher" >"$home/tray.log" 2>&1 &
    pids+=($!)
  fi
  local afk_args=()
  [[ $name == away || $name == down ]] && afk_args=(--timeout 10)
  local programs=(hl-watcher-input hl-watcher-afk hl-notify hl-watcher-window) program_pids=()
  "$build/hl_watcher_input/hl-watcher-input" >"$home/input.log" 2>&1 &
  program_pids+=($!)
  "$build/hl_watcher_afk/hl-watcher-afk" "${afk_args[@]}" >"$home/afk.log" 2>&1 &
  program_pids+=($!)
  "$build/hl_notify/hl-notify" start >"$home/notify.log" 2>&1 &
  program_pids+=($!)
  "$build/hl_watcher_window/hl-watcher-window" >"$home/window.log" 2>&1 &
  program_pids+=($!)
  pids+=("${program_pids[@]}")
  measure "$name"
  if [[ $name == tray ]]; then
    printf '%-12s the tray: %s\n' "$name" "$(head -n1 "$home/tray.log" | cut -c1-90)"
  fi
  if [[ $name == breaks ]]; then
    printf '%-12s hl-notify log: %s "Break stretch from", %s "On a break" in all\n' "$name" \
      "$(grep -c 'Break stretch from' "$home/notify.log" || true)" \
      "$(grep -c 'On a break' "$home/notify.log" || true)"
  fi
  stop_all
}

# now: seconds since the epoch, to the millisecond.
now() { date +%s.%3N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN {printf "%.1f", b - a}'; }
# statuses API BUCKET STATUS: how many events of STATUS the bucket holds on the server.
statuses() {
  curl -sf "$1/buckets/$2/events?limit=-1" | jq --arg s "$3" '[.[] | select(.data.status == $s)] | length'
}
# until_true LIMIT COMMAND...: polls every 0.1 s, at most LIMIT seconds; false when it never held.
until_true() {
  local limit=$1 start
  shift
  start=$(now)
  until "$@" 2>/dev/null; do
    awk -v a="$start" -v b="$(now)" -v l="$limit" 'BEGIN {exit !(b - a > l)}' && return 1
    sleep 0.1
  done
}

run_afk_case() {
  local home=$work/afk
  use_home "$home" "$home/runtime"
  start_virtual_desktop "$home" "$home/desktop.log" || exit 1
  start_testserver "$build/testserver/hl-testserver" "$home/server.log" || exit 1
  pids+=("$server_pid")
  write_client_settings "$port"
  local api=http://127.0.0.1:$port/api/0 bucket
  bucket=hl-watcher-afk_$(hostname)
  has_events() { [[ $(curl -sf "$api/buckets/$bucket/events?limit=-1" | jq length) -gt 0 ]]; }
  local started first
  started=$(now)
  "$build/hl_watcher_afk/hl-watcher-afk" >"$home/afk-default.log" 2>&1 &
  local pid=$!
  pids+=("$pid")
  if until_true 240 has_events; then first="$(since "$started") s"; else first="none in 240 s"; fi
  kill -TERM "$pid"
  wait "$pid" || true
  printf '%-12s first heartbeat on the server (default settings): %s after the start\n' afk "$first"
  curl -sf -X DELETE "$api/buckets/$bucket?force=1" >/dev/null || true
  # A queue file of its own, so that nothing of the first run is in it.
  export XDG_DATA_HOME=$home/data-changes
  local log=$home/afk-changes.log
  started=$(now)
  "$build/hl_watcher_afk/hl-watcher-afk" --timeout 20 --poll-time 1 >"$log" 2>&1 &
  pid=$!
  pids+=("$pid")
  if until_true 30 has_events; then first="$(since "$started") s"; else first="none in 30 s"; fi
  printf '%-12s first heartbeat on the server (--timeout 20): %s after the start\n' afk "$first"
  # count LINE: the watcher's log lines so far that hold LINE.
  count() { grep -c "$1" "$log" || true; }
  # cycle: a motion ends the AFK stretch; then 20 s without input start the next. Polls until
  # both changes are on the server and prints when each was, after its log line ("-": not in
  # 90 s).
  cycle() {
    local back=$(count "No longer AFK") away=$(count "Became AFK") started t
    local not_afk=$(statuses "$api" "$bucket" not-afk) afk=$(statuses "$api" "$bucket" afk)
    local said_back="" heard_back="" said_away="" heard_away=""
    started=$(now)
    "$build/bench/hl_xtest_storm" motions 2
    while [[ -z $heard_away ]]; do
      t=$(now)
      [[ -z $said_back && $(count "No longer AFK") -gt $back ]] && said_back=$t
      [[ -z $said_away && $(count "Became AFK") -gt $away ]] && said_away=$t
      [[ -n $said_back && -z $heard_back && $(statuses "$api" "$bucket" not-afk) -gt $not_afk ]] &&
        heard_back=$t
      [[ -n $said_away && $(statuses "$api" "$bucket" afk) -gt $afk ]] && heard_away=$t
      awk -v a="$started" -v b="$t" 'BEGIN {exit !(b - a > 90)}' && break
      sleep 0.1
    done
    awk -v a="$said_back" -v b="$heard_back" -v c="$said_away" -v d="$heard_away" '
      function gap(x, y) { return (x == "" || y == "") ? "-" : sprintf("%.1f s", y - x) }
      BEGIN {printf "to not-afk on the server %s after the change, to afk %s after", gap(a, b),
        gap(c, d)}'
  }
  # frames: pages written to the queue file's log so far (it only grows until its first
  # checkpoint, a thousand pages on).
  local wal=$XDG_DATA_HOME/hourloom/hl-client/queued/hl-watcher-afk.v1.sqlite-wal
  frames() { if [[ -f $wal ]]; then echo $((($(stat -c %s "$wal") - 32) / 4120)); else echo 0; fi; }
  local pairs=${HL_IDLE_CHANGES:-3} k b0 f0 heard
  # The first change (after 20 s without input) starts the measured ones from a known state.
  until_true 60 eval '[[ $(statuses "$api" "$bucket" afk) -gt 0 ]]' || true
  sleep 2
  for ((k = 0; k < pairs; k++)); do
    b0=$(written "$pid")
    f0=$(frames)
    heard=$(cycle)
    sleep 2
    printf '%-12s two changes: %6d bytes written (%d a change), %d pages to the queue file; %s\n' \
      afk $(($(written "$pid") - b0)) $((($(written "$pid") - b0) / 2)) $(($(frames) - f0)) \
      "$heard"
    if ((k == 0)); then
      b0=$(written "$pid")
      sleep "$seconds"
      printf '%-12s while afk:  %7d bytes written in %s s without a change\n' afk \
        $(($(written "$pid") - b0)) "$seconds"
    fi
  done
  stop_all
}

# run_window_case NAME: hl-watcher-window alone on the desktop NAME names, the server up.
run_window_case() {
  local name=$1 home=$work/$1
  use_home "$home" "$home/runtime"
  start_session_bus "$home" "$home/desktop.log" || exit 1
  unset DISPLAY WAYLAND_DISPLAY XDG_SESSION_TYPE XDG_CURRENT_DESKTOP
  if [[ $name == window-x11 ]]; then
    start_display "$home" "$home/desktop.log" || exit 1
    start_window_manager "$home/desktop.log" || exit 1
    open_window "A quiet window" "$home/desktop.log" || exit 1
  else
    local kind=${name#window-} line
    [[ $kind == kde ]] && kind=kwin
    "$build/bench/hl_headless_desktop" "$kind" >"$home/desktop.env" 2>>"$home/desktop.log" &
    desktop_pids+=($!)
    until_true 90 grep -qx ready "$home/desktop.env" ||
      { echo "the $kind desktop did not start:" >&2; tail -n 20 "$home/desktop.log" >&2; exit 1; }
    while IFS= read -r line; do [[ $line == *=* ]] && export "${line?}"; done <"$home/desktop.env"
  fi
  start_testserver "$build/testserver/hl-testserver" "$home/server.log" || exit 1
  pids+=("$server_pid")
  write_client_settings "$port"
  local programs=(hl-watcher-window) program_pids=()
  "$build/hl_watcher_window/hl-watcher-window" >"$home/window.log" 2>&1 &
  program_pids+=($!)
  pids+=("${program_pids[@]}")
  measure "$name"
  local bucket
  bucket=hl-watcher-window_$(hostname)
  printf '%-12s the window on the server: %s; the watcher: %s\n' "$name" \
    "$(curl -sf "http://127.0.0.1:$port/api/0/buckets/$bucket/events?limit=1" |
      jq -c '.[0] | .data + {duration}' || echo none)" \
    "$(grep -m1 -o 'Watching .*' "$home/window.log" | sed 's/  (.*//' || echo "no source")"
  stop_all
  # The cases after it run on X11.
  unset WAYLAND_DISPLAY XDG_SESSION_TYPE XDG_CURRENT_DESKTOP
}

printf '%-12s %-17s %8s %10s %6s %8s %9s %7s\n' case program "wakeups" "MB/hour" ticks "CPU %" \
  "priv MiB" threads
printf '%-12s %-17s %8s %10s %6s %8s %9s %7s\n' "" "" "a minute" written "" "" "" ""
for name in "${cases[@]}"; do
  case $name in
  up | away | down | breaks | tray | notray) run_case "$name" ;;
  afk) run_afk_case ;;
  window-x11 | window-sway | window-gnome | window-kde) run_window_case "$name" ;;
  *)
    echo "unknown case $name (up, away, down, breaks, tray, notray, afk, window-x11," \
      "window-sway, window-gnome, window-kde)" >&2
    exit 2
    ;;
  esac
done

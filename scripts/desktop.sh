# Sourced by the scripts that need a desktop of their own: helpers to wait for things and to
# bring up a virtual desktop (Xvfb, a private D-Bus session bus, dunst), with a window manager
# and windows for the window watcher.

# Waits up to 10 s for a command to succeed; false when it never did.
await() {
  local i
  for ((i = 0; i < 100; i++)); do
    if "$@" 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  return 1
}

file_has_line() { [[ -s $1 ]] && grep -q . "$1"; }

notifications_owned() {
  dbus-send --session --print-reply --reply-timeout=1000 --dest=org.freedesktop.DBus \
    /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner \
    string:org.freedesktop.Notifications | grep -q true
}

# start_display DIR LOG: starts Xvfb on a free display, exports DISPLAY, appends its process id
# to the array `desktop_pids` and sends its messages to LOG. Returns 1 when it does not start.
start_display() {
  local dir=$1 log=$2
  rm -f "$dir/display"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$dir/display" >>"$log" 2>&1 &
  desktop_pids+=($!)
  await file_has_line "$dir/display" || { echo "Xvfb did not start" >&2; return 1; }
  export DISPLAY=":$(head -n1 "$dir/display")"
}

# start_session_bus DIR LOG: starts a private session bus, exports DBUS_SESSION_BUS_ADDRESS,
# appends its process id to the array `desktop_pids` and sends its messages to LOG. Returns 1
# when it does not start.
start_session_bus() {
  local dir=$1 log=$2
  local conf
  conf="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/session-bus.conf"
  rm -f "$dir/bus-address"
  dbus-daemon --config-file="$conf" --nofork --print-address=3 3>"$dir/bus-address" \
    >>"$log" 2>&1 &
  desktop_pids+=($!)
  await file_has_line "$dir/bus-address" || { echo "dbus-daemon did not start" >&2; return 1; }
  DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$dir/bus-address")
  export DBUS_SESSION_BUS_ADDRESS
}

# start_virtual_desktop DIR LOG: starts Xvfb, a private session bus and dunst, exports DISPLAY
# and DBUS_SESSION_BUS_ADDRESS, appends the three process ids to the array `desktop_pids` (the
# caller stops them, last first) and sends their messages to LOG. Returns 1 when one of them
# does not come up.
start_virtual_desktop() {
  local dir=$1 log=$2
  start_display "$dir" "$log" || return 1
  start_session_bus "$dir" "$log" || return 1
  dunst >>"$log" 2>&1 &
  desktop_pids+=($!)
  await notifications_owned || { echo "dunst did not take the notification service" >&2; return 1; }
}

window_manager_running() { wmctrl -m >/dev/null; }

# start_window_manager LOG: starts openbox on $DISPLAY, appends its process id to the array
# `desktop_pids` and sends its messages to LOG. It sets the active window, which the window
# watcher reads. Returns 1 when it does not take the display.
start_window_manager() {
  local log=$1
  openbox --sm-disable >>"$log" 2>&1 &
  desktop_pids+=($!)
  await window_manager_running || { echo "openbox did not start" >&2; return 1; }
}

# open_window TITLE LOG: opens an xterm titled TITLE that stays until it is stopped, appends its
# process id to `desktop_pids`, and waits until the window manager shows it (it then has the
# focus). Returns 1 when it does not.
open_window() {
  local title=$1 log=$2
  xterm -T "$title" -e sleep infinity >>"$log" 2>&1 &
  desktop_pids+=($!)
  await window_shown "$title" || { echo "the window \"$title\" did not open" >&2; return 1; }
}

window_shown() { wmctrl -l | grep -qF " $1"; }

#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks the installed tree: the programs run
# from there against the stand-in server on a virtual desktop and find their data files, the
# units and autostart entries pass their validators, notifications name the application entry
# that is installed, the GNOME Shell extension is where the Shell looks for it, and the .deb
# holds what it must.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
source "$source_dir/scripts/home.sh"

work=$(mktemp -d)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill -TERM "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

use_home "$work/home" "$work/runtime"

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

programs=(hl-notify hl-watcher-afk hl-watcher-input hl-watcher-window)
extension=share/gnome-shell/extensions/hourloom-window@hourloom.invalid
# Relative to the prefix; the package holds them under /usr, etc/ under /etc.
installed=(share/hourloom/hl_core/schemas/event.json share/hourloom/media/logo/logo.png
  share/applications/hl-notify.desktop "$extension/metadata.json" "$extension/extension.js")
for program in "${programs[@]}"; do
  installed+=("bin/$program" "lib/systemd/user/$program.service"
    "etc/xdg/autostart/$program.desktop" "share/man/man1/$program.1")
done

echo "== data files where the programs look for them"
for file in "${installed[@]}"; do
  [[ -s $prefix/$file ]] || fail "$file is not installed"
done
# The Shell loads an extension only from the folder named after the uuid in its metadata.
python3 - "$prefix/$extension" <<'PY' || fail "the extension's metadata does not fit its folder"
import json, os, sys
folder = sys.argv[1]
metadata = json.load(open(os.path.join(folder, "metadata.json")))
sys.exit(0 if metadata.get("uuid") == os.path.basename(folder) else 1)
PY
compgen -G "$prefix/share/hourloom/kwin/*" >/dev/null || fail "the KWin script is not installed"

echo "== the programs, run from the prefix"
desktop_pids=()
start_virtual_desktop "$work" "$work/desktop.log" || { pids+=("${desktop_pids[@]}"); fail "no desktop"; }
pids+=("${desktop_pids[@]}")
# A window manager and a window, for the window watcher.
desktop_pids=()
start_window_manager "$work/desktop.log" && open_window "installed tree" "$work/desktop.log" ||
  { pids+=("${desktop_pids[@]}"); fail "no window on the desktop"; }
pids+=("${desktop_pids[@]}")
dbus-monitor --session "interface='org.freedesktop.Notifications',member='Notify'" \
  >"$work/notify-calls" 2>&1 &
pids+=($!)
if ! start_testserver "$build/testserver/hl-testserver" "$work/server.log" --demo-day --verbose; then
  pids+=("$server_pid")
  fail "the stand-in server did not start"
fi
pids+=("$server_pid")
write_client_settings "$port"

"$prefix/bin/hl-notify" checkin >"$work/checkin.log" 2>&1 || { cat "$work/checkin.log"; fail "hl-notify checkin failed"; }
icon="file://$prefix/share/hourloom/media/logo/logo.png"
await grep -qF "string \"$icon\"" "$work/notify-calls" ||
  { cat "$work/notify-calls"; fail "the check-in did not carry the installed icon $icon"; }
# Services take the name and icon from the application entry the notification names.
entry=$(grep -A1 -F 'string "desktop-entry"' "$work/notify-calls" | sed -n 's/.*variant *string "\(.*\)"/\1/p')
[[ -n $entry && -f $prefix/share/applications/$entry.desktop ]] ||
  { cat "$work/notify-calls"; fail "the desktop entry \"$entry\" of the notifications is not installed"; }

for program in hl-watcher-afk hl-watcher-input hl-watcher-window "hl-notify start"; do
  name=${program%% *}
  # shellcheck disable=SC2086  # the subcommand is a word of its own
  "$prefix/bin/"$program >"$work/$name.log" 2>&1 &
  pid=$!
  await grep -q "Connection to hl-server established\|Starting\.\.\.\| started$" "$work/$name.log" ||
    { cat "$work/$name.log"; fail "$name did not start"; }
  sleep 1
  kill -TERM "$pid"
  status=0
  wait "$pid" || status=$?
  ((status == 0)) || { cat "$work/$name.log"; fail "$name ended with status $status"; }
done
for watcher in hl-watcher-afk hl-watcher-input hl-watcher-window; do
  # The window watcher inserts a window that follows none as an event; heartbeats extend it.
  grep -Eq "POST /api/0/buckets/${watcher}_$(hostname)/(heartbeat|events) 200" "$work/server.log" ||
    fail "$watcher sent no heartbeat from the installed tree"
done

echo "== units and autostart entries"
MANPATH=$prefix/share/man systemd-analyze verify --user "$prefix"/lib/systemd/user/*.service
grep -q "^ExecStart=$prefix/bin/hl-notify start$" "$prefix/lib/systemd/user/hl-notify.service" ||
  fail "the unit does not start the installed program"
desktop-file-validate "$prefix"/etc/xdg/autostart/*.desktop "$prefix"/share/applications/*.desktop
for program in "${programs[@]}"; do
  grep -q "^X-systemd-skip=true$" "$prefix/etc/xdg/autostart/$program.desktop" ||
    fail "$program.desktop would double-start beside the unit"
done

echo "== the .deb"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/package" >/dev/null
deb=$(ls "$work"/package/*.deb)
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for file in "${installed[@]}"; do
  if [[ $file == etc/* ]]; then file=./$file; else file=./usr/$file; fi
  grep -qxF "$file" <<<"$contents" || fail "the package lacks $file"
done
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for library in libglib2.0-0 libsqlite3-0 libxtst6 libdbusmenu-glib4; do
  grep -q "$library" <<<"$depends" || fail "the package does not depend on $library"
done
dpkg-deb -x "$deb" "$work/unpacked"
grep -q "^ExecStart=/usr/bin/hl-notify start$" "$work/unpacked/usr/lib/systemd/user/hl-notify.service" ||
  fail "the packaged unit does not start /usr/bin/hl-notify"
echo "PASS"

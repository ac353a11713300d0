#!/usr/bin/env bash
# The Windows setup program under Wine, as a user gets it, against the Linux stand-in server:
# a silent install puts the files, the "Apps & features" entry and the log-on entries in place
# and starts the programs without a console; the installed input watcher counts injected input
# (fine wheel steps as whole notches) and --stop ends it with the current window sent; the
# programs print into a pipe; a silent update over the running programs keeps the settings and
# the queue files and starts the new programs, and keeps "Start at log-on" as it was; a silent
# uninstall started in the install folder takes the files, the folders and the entries away and
# leaves the user's data. Prints the times of install, update and uninstall.
# Usage: scripts/windows_setup_test.sh WINDOWS-BUILD-DIR LINUX-TESTSERVER
set -euo pipefail
build=$(cd "$1" && pwd)
server_program=$2
setup=$(ls "$build"/hourloom-companions-*-setup.exe)
work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
unset DISPLAY  # as in windows_programs_test.sh: the hooks see injected input without one
server=
cleanup() {
  [[ -n $server ]] && kill "$server" 2>/dev/null
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
now_ms() { date +%s%3N; }
# Waits up to $1 tenths of a second for the command after it to succeed.
wait_for() {
  local tenths=$1
  shift
  for _ in $(seq "$tenths"); do "$@" && return 0; sleep 0.1; done
  return 1
}

wineboot --init > /dev/null 2>&1
"$server_program" --testing --port 0 > "$work/server.out" 2>&1 &
server=$!
wait_for 50 grep -q listening "$work/server.out"
url=$(grep -o 'http://[0-9.:]*' "$work/server.out")
winpath() { winepath -u "$(wine cmd /c echo "$1" 2> /dev/null | tr -d '\r')"; }
appdata=$(winpath %APPDATA%)
localappdata=$(winpath %LOCALAPPDATA%)
# The installed programs run in normal mode: the [server] section.
mkdir -p "$appdata/hourloom/hl-client"
printf '[server]\nhostname = "127.0.0.1"\nport = "%s"\n' "${url##*:}" \
  > "$appdata/hourloom/hl-client/hl-client.toml"
config_sum=$(md5sum < "$appdata/hourloom/hl-client/hl-client.toml")
dir=$localappdata/Programs/Hourloom
bin_win='C:\users\'"$(whoami)"'\AppData\Local\Programs\Hourloom\bin'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\HourloomCompanions'
query() { wine reg query "$@" 2> /dev/null | tr -d '\r'; }
running() { pgrep -f "Hourloom.bin.$1" > /dev/null; }
# The DNS host name, as the server and the Linux programs know the machine.
host=$(hostname)
# The programs the setup installs, starts and starts at log-on.
programs=(hl-watcher-afk hl-watcher-input hl-watcher-window hl-notify)

# Install.
start=$(now_ms)
wine "$setup" /S || fail "setup ended with $?"
install_ms=$(( $(now_ms) - start ))
for file in $(printf 'bin/%s.exe ' "${programs[@]}") bin/hl-launch.exe \
            LICENSE.txt THIRD-PARTY-NOTICES.txt README.txt uninstall.exe; do
  [[ -f $dir/$file ]] || fail "not installed: $file"
done
entry=$(query "$uninstall_key")
for value in "DisplayName    REG_SZ    Hourloom companions" "DisplayVersion    REG_SZ    " \
             "Publisher    REG_SZ    Hourloom" "QuietUninstallString    REG_SZ    \"" \
             "DisplayIcon" "EstimatedSize"; do
  grep -qF "$value" <<< "$entry" || fail "uninstall entry without '$value': $entry"
done
[[ $(query "$run_key" | grep -c 'hl-launch.exe" hl-') == "${#programs[@]}" ]] ||
  fail "log-on entries: $(query "$run_key")"
# Nothing shows a console: the launcher is a program of the Windows subsystem. Each program
# carries its version resource.
file "$dir/bin/hl-launch.exe" | grep -q "(GUI)" || fail "hl-launch.exe: $(file "$dir/bin/hl-launch.exe")"
for program in "${programs[@]}" hl-launch; do
  python3 - "$dir/bin/$program.exe" <<'PY' || fail "$program.exe has no version resource"
import sys
data = open(sys.argv[1], "rb").read()
wanted = ["VS_VERSION_INFO", "FileDescription", "Hourloom companions", "ProductVersion"]
sys.exit(0 if all(w.encode("utf-16-le") in data for w in wanted) else 1)
PY
done
for program in "${programs[@]}"; do
  wait_for 100 running $program || fail "the setup did not start $program"
done
# Started without a console, the input watcher keeps a log file.
input_log() { compgen -G "$localappdata/hourloom/Logs/hl-watcher-input/*.log" > /dev/null; }
wait_for 100 input_log || fail "hl-watcher-input started at log-on keeps no log file"
menu=$(winpath '%APPDATA%')/Microsoft/Windows/Start\ Menu/Programs/Hourloom
for shortcut in "Time today" "Start Hourloom companions" "Uninstall Hourloom companions"; do
  [[ -f "$menu/$shortcut.lnk" ]] || fail "no Start menu entry \"$shortcut\": $(ls "$menu" 2>&1)"
done
echo "install: $install_ms ms; files, uninstall entry, ${#programs[@]} log-on entries, Start menu, programs running"

# The installed input watcher counts exactly; --stop sends the window it is in.
bucket_events() { curl -sf "$url/api/0/buckets/$1_$host/events"; }
wait_for 150 bucket_events hl-watcher-input > /dev/null ||
  fail "no bucket hl-watcher-input_$host: $(curl -s "$url/api/0/buckets/")"
send_input() { wine "$build/testsupport/hl_send_input.exe" "$@"; }
send_input keys 5
send_input wheel 12 40
sleep 1
stopped=$(wine "$dir/bin/hl-watcher-input.exe" --stop | tr -d '\r') || fail "--stop: $stopped"
[[ $stopped == "hl-watcher-input has stopped" ]] || fail "--stop said: $stopped"
running hl-watcher-input && fail "hl-watcher-input still runs after --stop"
counts=$(bucket_events hl-watcher-input | python3 -c '
import json, sys
events = json.load(sys.stdin)
print(sum(e["data"]["presses"] for e in events), sum(e["data"]["scrollY"] for e in events))')
[[ $counts == "5 4" ]] || fail "presses and wheel notches after --stop: $counts (wanted 5 4)"
echo "hl-watcher-input.exe: 5 presses and 12 wheel steps of 40 as 4 notches, sent on --stop"

# The programs print into a pipe.
wine "$dir/bin/hl-notify.exe" --help | grep -q -- "--stop" || fail "hl-notify --help into a pipe"
status_line=$(wine "$dir/bin/hl-notify.exe" status | tr -d '\r') || true
[[ -n $status_line ]] || fail "hl-notify status printed nothing into a pipe"

# Text outside ASCII: arguments arrive as UTF-8 (the unknown field is named back intact), and
# a profile folder named "Jürgen Ü" gets the log files.
export LC_ALL=C.UTF-8  # Wine reads the environment's and the arguments' bytes as UTF-8
said=$(wine "$dir/bin/hl-notify.exe" status --format '{Café ☕}' 2>&1 | tr -d '\r') || true
grep -qF "{Café ☕}" <<< "$said" || fail "status --format '{Café ☕}' said: $said"
profile=$(winepath -u 'C:\users')/"Jürgen Ü"
mkdir -p "$profile/AppData/Local" "$profile/AppData/Roaming/hourloom"
cp -r "$appdata/hourloom/hl-client" "$profile/AppData/Roaming/hourloom/"
# The check-in writes a log file and ends (whether its notification shows does not matter here).
# Wine sets the profile's variables itself: they are set in a Windows shell.
wine cmd /c "set LOCALAPPDATA=C:\\users\\Jürgen Ü\\AppData\\Local&& set APPDATA=C:\\users\\Jürgen Ü\\AppData\\Roaming&& $bin_win\\hl-notify.exe checkin" \
  > "$work/checkin-profile.log" 2>&1 || true
compgen -G "$profile/AppData/Local/hourloom/Logs/hl-notify/*.log" > /dev/null ||
  fail "no log file under Jürgen Ü: $(cat "$work/checkin-profile.log")"
unset LC_ALL
echo "UTF-8: '{Café ☕}' named back intact, the log file under 'Jürgen Ü'"

# Update over the running programs (the input watcher started again first).
wine "$dir/bin/hl-launch.exe" hl-watcher-input.exe
wait_for 100 running hl-watcher-input || fail "hl-launch.exe did not start hl-watcher-input"
queues=$(ls "$localappdata/hourloom/hl-client/queued/" | grep "sqlite$" | sort | paste -sd ' ')
old_afk=$(pgrep -f "Hourloom.bin.hl-watcher-afk")
start=$(now_ms)
wine "$setup" /S || fail "update ended with $?"
update_ms=$(( $(now_ms) - start ))
[[ $(md5sum < "$appdata/hourloom/hl-client/hl-client.toml") == "$config_sum" ]] ||
  fail "the update changed the settings"
[[ $(ls "$localappdata/hourloom/hl-client/queued/" | grep "sqlite$" | sort | paste -sd ' ') == "$queues" ]] ||
  fail "queue files before ($queues) and after the update differ"
for program in hl-watcher-afk hl-watcher-window; do
  grep -q "$program stopped on request" "$localappdata"/hourloom/Logs/$program/*.log ||
    fail "the update did not stop $program cleanly"
done
for program in "${programs[@]}"; do
  wait_for 100 running $program || fail "the update did not start $program again"
done
[[ $(pgrep -f "Hourloom.bin.hl-watcher-afk") != "$old_afk" ]] || fail "hl-watcher-afk not restarted"
echo "update: $update_ms ms; stopped cleanly, settings and queues kept, programs started again"

# "Start at log-on" as the user left it: a silent update (as an automatic one runs) keeps it
# off, also over an older install that recorded no choice but whose entries the user removed,
# and keeps it on; /LOGON decides.
logon_entries() { query "$run_key" | grep -c 'hl-launch.exe" hl-' || true; }
logon_after() {
  local wanted=$1
  shift
  wine "$setup" /S "$@" || fail "setup /S $* ended with $?"
  [[ $(logon_entries) == "$wanted" ]] ||
    fail "after setup /S $*: $(logon_entries) log-on entries, wanted $wanted: $(query "$run_key")"
}
logon_after 0 /LOGON=0
logon_after 0
wine reg delete "$uninstall_key" /v StartAtLogon /f > /dev/null 2>&1 ||
  fail "no StartAtLogon value recorded"
logon_after 0
logon_after "${#programs[@]}" /LOGON=1
logon_after "${#programs[@]}"
wait_for 100 running hl-notify || fail "the updates did not leave hl-notify running"
echo "silent updates: \"Start at log-on\" kept off (also after an older setup) and kept on"

# Uninstall, as the Start menu's shortcut starts it (in the install folder): done when it
# returns, the folder gone with it, and the Start menu's folder too.
start=$(now_ms)
(cd "$dir" && wine "$dir/uninstall.exe" /S) || fail "uninstall ended with $?"
uninstall_ms=$(( $(now_ms) - start ))
[[ ! -e $dir ]] || fail "uninstall returned and left $(ls -R "$dir")"
[[ ! -e $dir/bin ]] || fail "uninstall left $(ls -R "$dir/bin")"
[[ ! -e $menu ]] || fail "uninstall left the Start menu's folder: $(ls -R "$menu")"
for program in "${programs[@]}"; do
  running $program && fail "$program still runs after the uninstall"
done
query "$run_key" | grep -q "Hourloom" && fail "log-on entries left: $(query "$run_key")"
query "$uninstall_key" > /dev/null && fail "uninstall entry left"
[[ -f $appdata/hourloom/hl-client/hl-client.toml && -n $(ls "$localappdata/hourloom/hl-client/queued/") ]] ||
  fail "the uninstall took the user's data"
echo "uninstall: $uninstall_ms ms; files, entries and programs gone, the user's data kept"

# Installed again and removed with the user's data: nothing of the programs' is left.
wine "$setup" /S || fail "the second setup ended with $?"
wait_for 100 running hl-notify || fail "the second setup did not start hl-notify"
wine "$dir/uninstall.exe" /S /REMOVEDATA || fail "uninstall /REMOVEDATA ended with $?"
data_left() {
  find "$localappdata/hourloom" "$appdata/hourloom" 2> /dev/null |
    grep -E 'hl-notify|hl-watcher|client_locks' || true
}
[[ ! -e $dir && -z $(data_left) ]] || fail "uninstall /REMOVEDATA left: $(data_left) $(ls "$dir" 2>&1)"
echo "uninstall /REMOVEDATA: the programs' settings, logs, queues, snooze and locks gone"
echo "setup: $(( $(stat -c %s "$setup") / 1024 )) KiB"

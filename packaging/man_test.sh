#!/usr/bin/env bash
# Checks that hl-notify's man page covers what the program has: every command its --help
# lists, every table and key of the settings template it writes on first use, its snooze and
# stretch files, and the exit statuses; and that each watcher's page names its files, every
# key of the settings template it writes on first use, and its exit statuses.
# Usage: man_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
source "$source_dir/scripts/home.sh"
program=$build/hl_notify/hl-notify
page=$build/packaging/hl-notify.1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
use_home "$work/home"

# Wide, so that no entry is broken over lines.
text=$(MANWIDTH=250 man -l "$page" 2>/dev/null | col -b)
section() { awk -v name="$1" '/^[A-Z][A-Z ]*$/ { inside = ($0 == name); next } inside' <<<"$text"; }
commands=$(section COMMANDS)
settings=$(section SETTINGS)
files=$(section FILES)
statuses=$(section "EXIT STATUS")
[[ -n $commands && -n $settings && -n $files && -n $statuses ]] ||
  fail "the page lacks a section: $text"

echo "== commands"
listed=$("$program" --help | awk '/^Subcommands:/ { on = 1; next } /^$/ { on = 0 } on && /^  [a-z]/ { print $1 }')
[[ -n $listed ]] || fail "hl-notify --help lists no commands"
for command in $listed; do
  grep -Eq "^ +hl-notify $command( |$)" <<<"$commands" || fail "no entry for \"hl-notify $command\""
  echo "hl-notify $command"
done

echo "== settings"
# The template is written on first use, by any command that reads the settings.
"$program" snooze >/dev/null
template=$XDG_CONFIG_HOME/hourloom/hl-notify/hl-notify.toml
[[ -s $template ]] || fail "no settings template at $template"
keys=$(sed 's/^[# ]*//' "$template" | awk '
  /^\[[a-z-]+\]/ { table = $1; next }
  /^[a-z_]+ *=/ { print table " " $1 }
  /^ *\{/ { while (match($0, /[a-z_]+ *=/)) { key = substr($0, RSTART, RLENGTH); sub(/ *=$/, "", key); print "field " key; $0 = substr($0, RSTART + RLENGTH) } }' | sort -u)
[[ $(wc -l <<<"$keys") -ge 8 ]] || fail "too few keys read from the template: $keys"
while read -r table key; do
  if [[ $table == field ]]; then
    grep -Eq "\\b$key\\b" <<<"$settings" || fail "the alert field \"$key\" is not described"
  else
    grep -Fq "$table $key" <<<"$settings" || fail "the setting \"$table $key\" is not described"
  fi
  echo "$table $key"
done <<<"$keys"

echo "== files"
"$program" snooze 5m >/dev/null
snooze=$(find "$XDG_DATA_HOME/hourloom/hl-notify" -type f -printf '%f\n')
[[ -n $snooze ]] || fail "snooze 5m wrote no file"
for file in hl-notify.toml hl-client.toml "$snooze" stretch.json log/hl-notify; do
  grep -Fq "$file" <<<"$files" || fail "FILES does not name $file"
  echo "$file"
done

echo "== exit statuses"
for status in 0 1 2 255; do
  grep -Eq "^ +$status( |$)" <<<"$statuses" || fail "EXIT STATUS does not say what $status means"
  echo "$status"
done
echo "== the watchers' pages"
# program, its folder in the build, the files its FILES must name
while read -r name folder named; do
  [[ -n $name ]] || continue
  text=$(MANWIDTH=250 man -l "$build/packaging/$name.1" 2>/dev/null | col -b)
  settings=$(section SETTINGS)
  files=$(section FILES)
  statuses=$(section "EXIT STATUS" | paste -sd ' ')
  for file in $named; do
    grep -Fq "$file" <<<"$files" || fail "the FILES of $name do not name $file"
  done
  # The template is written on first use, also by --help, which reads the settings for the
  # defaults it shows.
  "$build/$folder/$name" --help >/dev/null || fail "$name --help failed"
  template=$XDG_CONFIG_HOME/hourloom/$name/$name.toml
  if [[ $named == *"$name.toml"* ]]; then
    [[ -s $template ]] || fail "$name wrote no settings template at $template"
    for key in $(sed 's/^[# ]*//' "$template" | awk '/^[a-z_]+ *=/ { print $1 }' | sort -u); do
      grep -Eq "^ +$key( |$)" <<<"$settings" || fail "the setting \"$key\" of $name is not described"
    done
  else
    [[ ! -e $template ]] || fail "$name writes $template, which its page does not name"
  fi
  for status in 0 1 2; do
    grep -Eq "(^|;) *$status (when|on) " <<<"$statuses" ||
      fail "the EXIT STATUS of $name does not say what $status means"
  done
  echo "$name"
done <<'ROWS'
hl-watcher-afk     hl_watcher_afk     hl-watcher-afk.toml hl-client.toml queued/hl-watcher-afk.v1.sqlite log/hl-watcher-afk
hl-watcher-input   hl_watcher_input   hl-client.toml queued/hl-watcher-input.v1.sqlite
hl-watcher-window  hl_watcher_window  hl-watcher-window.toml hl-client.toml queued/hl-watcher-window.v1.sqlite log/hl-watcher-window
ROWS
echo "PASS"

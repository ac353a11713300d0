#!/usr/bin/env bash
# Figures of hl-notify on this machine, printed as text:
#  - wall time of `hl-notify checkin` against a stand-in server holding a day of 10 000 window
#    events (median of 5 runs);
#  - RSS, private memory and CPU of an idle `hl-notify start` over a while (default 300 s;
#    first argument), without and with break reminders (the machine idle all along);
#  - the time from the end of a break reminder's `every` to the notification on the bus;
#  - `hl-notify status`: the one-shot's wall time on the same day (median of 5), and
#    `status --json --follow` over the same while, idle (memory, CPU, requests) and then with
#    the figures changing (a new event every 20 s: requests and lines printed).
# Runs in a temporary home with its own D-Bus session bus; nothing of the user's is touched.
# Usage: bench/notify_figures.sh [seconds] [build-dir]
set -euo pipefail
seconds=${1:-300}
build=${2:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$build" && pwd)
source "$root/scripts/home.sh"
work=$(mktemp -d)
use_home "$work"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT

# A virtual display with a real notification daemon on a private session bus.
display=:$((100 + RANDOM % 800))
Xvfb "$display" -screen 0 1024x768x24 -noreset > /dev/null 2>&1 &
pids+=($!)
export DISPLAY=$display
dbus-daemon --session --fork --print-address=1 --print-pid=1 > "$work/bus"
export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p "$work/bus")
pids+=("$(sed -n 2p "$work/bus")")
sleep 1
dunst > /dev/null 2>&1 &
pids+=($!)
sleep 1

start_testserver "$build/testserver/hl-testserver" "$work/server.out" --testing --hostname bench
pids+=("$server_pid")
url=http://127.0.0.1:$port
write_client_settings "$port" server server-testing

python3 - "$url" <<'PY'
import datetime, json, sys, urllib.request
url = sys.argv[1]
def post(path, body):
    req = urllib.request.Request(url + path, data=json.dumps(body).encode(),
                                 headers={"Content-Type": "application/json"}, method="POST")
    urllib.request.urlopen(req).read()
now = datetime.datetime.now(datetime.timezone.utc)
start = (now - datetime.timedelta(hours=4)).replace(hour=4, minute=0, second=0, microsecond=0)
post("/api/0/buckets/hl-watcher-window_bench", {"type": "currentwindow"})
post("/api/0/buckets/hl-watcher-afk_bench", {"type": "afkstatus"})
apps = ["vim", "firefox", "Slack", "gedit", "libreoffice"]
titles = ["main.cpp", "YouTube - a video", "general", "notes", "report"]
events = [{"timestamp": (start + datetime.timedelta(seconds=5 * k)).isoformat(), "duration": 5.0,
           "data": {"app": apps[k % 5], "title": titles[k % 5]}} for k in range(10000)]
post("/api/0/buckets/hl-watcher-window_bench/events", events)
post("/api/0/buckets/hl-watcher-afk_bench/events",
     [{"timestamp": start.isoformat(), "duration": 86400.0, "data": {"status": "not-afk"}}])
PY

# Wall time of 5 runs of hl-notify COMMAND...: "median M s of 5 runs (t1 ... t5)"; the last
# run's output in $work/COMMAND.out.
median_of_five() {
  local times=() start end
  for _ in 1 2 3 4 5; do
    start=$(date +%s.%N)
    "$build/hl_notify/hl-notify" "$@" --testing > "$work/$1.out" 2> /dev/null
    end=$(date +%s.%N)
    times+=("$(echo "$end - $start" | bc)")
  done
  echo "median $(printf '%s\n' "${times[@]}" | sort -n | sed -n 3p) s of 5 runs (${times[*]})"
}

echo "hl-notify checkin, a day of 10000 window events: $(median_of_five checkin)"
echo "  it printed: $(tr '\n' ' ' < "$work/checkin.out")"

ticks=$(getconf CLK_TCK)
cpu_at() { awk '{print $14 + $15}' "/proc/$svc/stat"; }
private_kib() { awk '/^Private_(Clean|Dirty):/ {sum += $2} END {print sum}' "/proc/$1/smaps_rollup"; }
kib_text() { echo "$(($1 / 1024)).$(( ($1 % 1024) * 10 / 1024 )) MiB"; }
notify_settings=$XDG_CONFIG_HOME/hourloom/hl-notify/hl-notify.toml
mkdir -p "$(dirname "$notify_settings")"

# The service as it idles after its start-up check-in (shown through dunst) and first alerts,
# without break reminders and then with them (nobody types: the machine is idle throughout).
for breaks in off on; do
  if [[ $breaks == on ]]; then
    printf '[breaks]\nevery = "50m"\nlength = "5m"\nrepeat = "10m"\n' > "$notify_settings"
  else
    rm -f "$notify_settings"
  fi
  "$build/hl_notify/hl-notify" start --testing > "$work/notify.out" 2>&1 &
  svc=$!
  pids+=("$svc")
  sleep 5
  c0=$(cpu_at); t0=$(date +%s.%N)
  sleep "$seconds"
  c1=$(cpu_at); t1=$(date +%s.%N)
  rss=$(awk '/VmRSS/ {print $2}' "/proc/$svc/status")
  if [[ -n ${SMAPS:-} ]]; then
    awk '/^[0-9a-f]+-/{name=$6} /^Rss:/{rss[name]+=$2} END{for(n in rss) print rss[n], n}' \
      "/proc/$svc/smaps" | sort -rn | head -25
  fi
  hwm=$(awk '/VmHWM/ {print $2}' "/proc/$svc/status")
  cpu=$(echo "scale=4; ($c1 - $c0) / $ticks / ($t1 - $t0) * 100" | bc)
  echo "hl-notify start, breaks $breaks, idle ${seconds} s: RSS $(kib_text "$rss") (peak $((hwm / 1024)) MiB), private $(kib_text "$(private_kib "$svc")") ($(private_kib "$svc") KiB), CPU ${cpu} % of one core ($((c1 - c0)) ticks of 1/${ticks} s)"
  kill -TERM "$svc"; wait "$svc" || true
  echo "  errors logged by the service: $(grep -c "ERROR" "$work/notify.out" || true)"
done

# From the end of `every` (the stretch's start, as the service keeps it for the status, plus
# `every`) to the Notify call on the bus, with a key pressed every half second: 5 runs.
printf '[breaks]\nevery = "5s"\nlength = "3s"\nrepeat = "0"\n' > "$notify_settings"
(while sleep 0.5; do xdotool key shift 2> /dev/null || exit 0; done) &
typist=$!
pids+=("$typist")
latencies=()
for _ in 1 2 3 4 5; do
  dbus-monitor --session "interface='org.freedesktop.Notifications',member='Notify'" > "$work/bus.log" 2>&1 &
  monitor=$!
  sleep 0.5
  "$build/hl_notify/hl-notify" start --testing > "$work/notify.out" 2>&1 &
  svc=$!
  for _ in $(seq 200); do grep -q "Time for a break" "$work/bus.log" && break; sleep 0.1; done
  kill -TERM "$svc"; wait "$svc" || true
  kill "$monitor"; wait "$monitor" 2> /dev/null || true
  # The Notify call just before the reminder's text, and the stretch's start of the log line.
  latencies+=("$(python3 - "$work/bus.log" "$work/notify.out" <<'PY'
import datetime, re, sys
bus = open(sys.argv[1]).read()
at = bus.index('"Time for a break"')
sent = float(re.findall(r"method call time=([0-9.]+)", bus[:at])[-1])
start = re.search(r"Break stretch from (\S+)", open(sys.argv[2]).read()).group(1)
begun = datetime.datetime.fromisoformat(start).timestamp()
print(f"{(sent - begun - 5) * 1000:.1f}")
PY
)")
done
kill "$typist"
rm -f "$notify_settings"
echo "break reminder, end of 'every' to Notify on the bus: median $(printf '%s\n' "${latencies[@]}" | sort -n | sed -n 3p) ms of 5 runs (${latencies[*]} ms)"

# hl-notify status, once: the same day.
echo "hl-notify status, the same day: $(median_of_five status)"
echo "  it printed: $(cat "$work/status.out")"

requests() { curl -sf "$url/_testserver/requests" | python3 -c 'import json,sys; print(len(json.load(sys.stdin)))'; }

# status --follow as a bar runs it, first with nothing changing.
curl -sf -X DELETE "$url/_testserver/requests" > /dev/null
"$build/hl_notify/hl-notify" status --testing --json --follow > "$work/follow.out" 2> "$work/follow.err" &
fol=$!
pids+=("$fol")
svc=$fol
sleep 5
c0=$(cpu_at); t0=$(date +%s.%N); r0=$(requests)
sleep "$seconds"
c1=$(cpu_at); t1=$(date +%s.%N); r1=$(requests)
rss=$(awk '/VmRSS/ {print $2}' "/proc/$fol/status")
cpu=$(echo "scale=4; ($c1 - $c0) / $ticks / ($t1 - $t0) * 100" | bc)
per_hour=$(echo "($r1 - $r0) * 3600 / ($t1 - $t0)" | bc)
echo "hl-notify status --follow, idle ${seconds} s: RSS $(kib_text "$rss"), private $(kib_text "$(private_kib "$fol")"), CPU ${cpu} % of one core, $((r1 - r0)) requests (${per_hour} per hour), $(wc -l < "$work/follow.out") line(s) printed"

# Then with a new minute of chat every 20 s.
lines0=$(wc -l < "$work/follow.out"); r0=$(requests); t0=$(date +%s.%N)
end=$(( $(date +%s) + seconds ))
k=0
while (( $(date +%s) < end )); do
  python3 - "$url" "$k" <<'PY'
import datetime, json, sys, urllib.request
url, k = sys.argv[1], int(sys.argv[2])
now = datetime.datetime.now(datetime.timezone.utc)
start = (now - datetime.timedelta(hours=4)).replace(hour=4, minute=0, second=0, microsecond=0)
event = {"timestamp": (start + datetime.timedelta(seconds=50000 + 60 * k)).isoformat(),
         "duration": 60.0, "data": {"app": "Slack", "title": "general"}}
req = urllib.request.Request(url + "/api/0/buckets/hl-watcher-window_bench/events",
                             data=json.dumps([event]).encode(),
                             headers={"Content-Type": "application/json"}, method="POST")
urllib.request.urlopen(req).read()
PY
  k=$((k + 1))
  sleep 20
done
t1=$(date +%s.%N); r1=$(requests)
per_hour=$(echo "($r1 - $r0 - $k) * 3600 / ($t1 - $t0)" | bc)
echo "hl-notify status --follow, figures changing for ${seconds} s ($k new events): $((r1 - r0 - k)) requests of its own (${per_hour} per hour), $(( $(wc -l < "$work/follow.out") - lines0 )) line(s) printed"
kill -TERM "$fol"; wait "$fol" || true

"""One size of bench/heavy_day.sh: fills the stand-in server with a day of SIZE window and SIZE
AFK events, times hl-notify's status, checkin and first look of start against it, and follows
the server's resident size through 72 queries of the day with its events.

Usage: heavy_day.py HL_NOTIFY PORT SERVER_PID SIZE WORKDIR
"""
import concurrent.futures
import datetime
import json
import os
import re
import signal
import statistics
import subprocess
import sys
import time
import urllib.request

notify, port, server_pid, size, work = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(
    sys.argv[4]), sys.argv[5]
url = f"http://127.0.0.1:{port}"


def post(path, body):
    request = urllib.request.Request(url + path, data=json.dumps(body).encode(),
                                     headers={"Content-Type": "application/json"}, method="POST")
    with urllib.request.urlopen(request) as reply:
        return reply.read()


# The offset day of now: from 04:00 UTC (of yesterday before 04:00).
now = datetime.datetime.now(datetime.timezone.utc)
start = (now - datetime.timedelta(hours=4)).replace(hour=4, minute=0, second=0, microsecond=0)
post("/api/0/buckets/hl-watcher-window_bench", {"type": "currentwindow"})
post("/api/0/buckets/hl-watcher-afk_bench", {"type": "afkstatus"})
# Windows of every default category and none, switched every few seconds over 22 hours, and
# as many AFK events, one in four of them away: every window is cut by the AFK periods.
windows = [("vim", "main.cpp - hl-notify"), ("Firefox", "YouTube - a talk"),
           ("Thunderbird", "Inbox"), ("libreoffice", "report.odt"), ("Terminal", "bash"),
           ("Firefox", "reddit: the front page"), ("Slack", "general"), ("gimp", "logo.xcf")]
step = 22 * 3600 / size
for first in range(0, size, 20000):
    count = min(20000, size - first)
    at = [(start + datetime.timedelta(seconds=step * k)).isoformat() for k in
          range(first, first + count)]
    post("/api/0/buckets/hl-watcher-window_bench/events",
         [{"timestamp": at[i], "duration": step,
           "data": {"app": windows[(first + i) % 8][0], "title": windows[(first + i) % 8][1]}}
          for i in range(count)])
    post("/api/0/buckets/hl-watcher-afk_bench/events",
         [{"timestamp": at[i], "duration": step,
           "data": {"status": "afk" if (first + i) % 4 == 3 else "not-afk"}}
          for i in range(count)])


def server_mib(field="VmRSS"):
    with open(f"/proc/{server_pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024
    return float("nan")


def run_once(command):
    """Wall ms, CPU ms, peak MiB of one run of hl-notify COMMAND, and what it printed."""
    with open(f"{work}/out", "w") as out, open(f"{work}/err", "w") as err:
        began = time.perf_counter()
        # The peak from GNU time: a child forked from this interpreter would count the
        # interpreter's pages before its exec as its own. The CPU of time itself is nothing.
        process = subprocess.Popen(
            ["/usr/bin/time", "-f", "%M", "-o", f"{work}/peak", notify, command, "--testing"],
            stdout=out, stderr=err)
        _, _, usage = os.wait4(process.pid, 0)
        wall = time.perf_counter() - began
    with open(f"{work}/out") as out:
        printed = out.read().strip().replace("\n", " | ")
    with open(f"{work}/peak") as peak:
        peak_kib = int(peak.read().split()[-1])
    return wall * 1000, (usage.ru_utime + usage.ru_stime) * 1000, peak_kib / 1024, printed


def first_look():
    """The same for `start` up to the check-in shown (the look of the day and its balloon)."""
    log_path = f"{work}/start.log"
    with open(log_path, "w") as log:
        began = time.perf_counter()
        process = subprocess.Popen([notify, "start", "--testing"], stdout=log, stderr=log)
    try:
        while True:
            with open(log_path) as log:
                text = log.read()
            if "Showing: " in text:
                break
            if process.poll() is not None or time.perf_counter() - began > 120:
                raise RuntimeError("hl-notify start showed no check-in:\n" + text)
            time.sleep(0.005)
        wall = time.perf_counter() - began
        # The time on the processor of every thread so far, in nanoseconds (ticks of the
        # process's stat are 10 ms, the whole of a light look).
        cpu = sum(int(open(f"/proc/{process.pid}/task/{task}/schedstat").read().split()[0])
                  for task in os.listdir(f"/proc/{process.pid}/task")) / 1e9
        with open(f"/proc/{process.pid}/status") as status:
            peak = next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))
        shown = text[text.index("Showing: "):].splitlines()[0]
    finally:
        process.send_signal(signal.SIGTERM)
        process.wait()
    return wall * 1000, cpu * 1000, peak / 1024, shown


def median_row(name, runs):
    wall = statistics.median(r[0] for r in runs)
    cpu = statistics.median(r[1] for r in runs)
    peak = max(r[2] for r in runs)
    print(f"{size:<7} {name:<8} {wall:10.0f} {cpu:10.0f} {peak:10.1f}", flush=True)
    return runs[-1][3]


stored = server_mib()
status_said = median_row("status", [run_once("status") for _ in range(5)])
checkin_said = median_row("checkin", [run_once("checkin") for _ in range(5)])
start_said = median_row("start", [first_look() for _ in range(3)])
print(f"        status printed: {status_said}")
print(f"        checkin printed: {checkin_said}")
print(f"        start {start_said}")
after_runs = server_mib()

# The day as a client that reads the events too asks for it (hl-notify did before it asked for
# the sums only): the category-time query hl-notify sent, with the events in its answer. Asked
# 40 times one after the other by curl, each on a connection of its own (the server's workers
# take turns, so that many of them serve one); then 32 times by 4 clients at once.
with urllib.request.urlopen(url + "/_testserver/requests") as reply:
    journal = json.load(reply)
body = json.loads([r for r in journal if r["target"].startswith("/api/0/query")][-1]["body"])
# Today's (the start may have asked for yesterday last).
body["timeperiods"] = [f"{start.isoformat()}/{(start + datetime.timedelta(days=1)).isoformat()}"]
body["query"] = [re.sub(r"RETURN = .*",
                        'RETURN = {"events": events, "duration": duration, "cat_events": cat_events};',
                        line) for line in body["query"]]
seen = []
began = time.perf_counter()
with open(f"{work}/query.json", "w") as query:
    json.dump(body, query)
for k in range(40):
    replied = len(subprocess.run(
        ["curl", "-sf", "-H", "Content-Type: application/json", "--data-binary",
         f"@{work}/query.json", url + "/api/0/query/"], check=True, capture_output=True).stdout)
    if k % 10 == 9:
        seen.append(f"{server_mib():.0f}")
took = time.perf_counter() - began
print(f"        server RSS: {stored:.0f} MiB with the day stored, {after_runs:.0f} MiB after the "
      f"runs; after 10, 20, 30, 40 queries of the day with its events ({replied / 2**20:.1f} MiB "
      f"each, {took / 40 * 1000:.0f} ms each): {', '.join(seen)} MiB", flush=True)
began = time.perf_counter()
with concurrent.futures.ThreadPoolExecutor(4) as clients:
    list(clients.map(lambda _: post("/api/0/query/", body), range(32)))
took = time.perf_counter() - began
print(f"        then 32 more by 4 clients at once in {took:.1f} s: {server_mib():.0f} MiB "
      f"(peak {server_mib('VmHWM'):.0f} MiB)", flush=True)

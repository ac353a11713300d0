#!/usr/bin/env bash
# Runs the queue benchmarks and prints the figures with their ratios to the raw baselines.
# Each is the median of 7 repetitions run in random interleaving, so that a drift of the
# machine's speed during the run does not fall on one side of a ratio.
# Usage: bench/run_queue.sh [build-dir]
set -euo pipefail
build=${1:-build}
out=$(mktemp)
"$build/bench/hl_queue_bench" --benchmark_out="$out" --benchmark_out_format=json \
  --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true > /dev/null
python3 - "$out" <<'PY'
import json, sys
unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1}
t = {b["run_name"].split("/")[0]: b["real_time"] * unit[b["time_unit"]]
     for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("aggregate_name") == "median"}
merge = t["BM_QueuedHeartbeatMergeOnly"]
print(f"queued heartbeat that only merges: {merge * 1e6:.3f} us (target < 2 us)")
commit, raw_commit = t["BM_QueuedHeartbeatCommit"], t["BM_RawSqliteInsertCommit"]
print(f"durable commits: {1 / commit:.0f}/s, raw SQLite insert+commit: {1 / raw_commit:.0f}/s, "
      f"ratio {raw_commit / commit:.2f} (target >= 0.8)")
drain, raw_drain = t["BM_Drain10000Queued"], t["BM_Drain10000RawCurl"]
print(f"drain of 10000 queued heartbeats: {10000 / drain:.0f}/s, raw libcurl loop: "
      f"{10000 / raw_drain:.0f}/s, ratio {raw_drain / drain:.2f} (target >= 0.8)")
PY
rm -f "$out"

#!/usr/bin/env bash
# Runs the transform benchmarks and prints each one's throughput and its ratio to the baseline
# that the targets name. Usage: bench/run_transforms.sh [build-dir] [extra benchmark flags]
set -euo pipefail
build=${1:-build}
shift || true
out=$(mktemp)
"$build/bench/hl_transforms_bench" --benchmark_format=json --benchmark_out="$out" \
  --benchmark_out_format=json --benchmark_repetitions=7 --benchmark_report_aggregates_only=true \
  "$@" > /dev/null
python3 - "$out" <<'PY'
import json, sys
runs = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("aggregate_name") != "median":
        continue
    name, n = b["run_name"].split("/")
    runs[(name, int(n))] = b["real_time"] * {"ms": 1e-3, "us": 1e-6, "ns": 1e-9, "s": 1}[b["time_unit"]]
sizes = sorted({n for _, n in runs})
names = list(dict.fromkeys(name for name, _ in runs))
print(f"{'benchmark':28} " + " ".join(f"{n:>14}" for n in sizes) + "   ratio@max   growth")
for name in names:
    base = "BM_RawPcre2Baseline" if name in ("BM_Categorize", "BM_CategorizeFresh", "BM_Tag") else "BM_StableSortBaseline"
    if name.endswith("Baseline"):
        base = name
    if (base, sizes[-1]) not in runs:
        continue
    rates = [n / runs[(name, n)] for n in sizes]
    ratio = runs[(name, sizes[-1])] / runs[(base, sizes[-1])]
    # time per event at the largest size over time per event at the smallest
    growth = (runs[(name, sizes[-1])] / sizes[-1]) / (runs[(name, sizes[0])] / sizes[0])
    print(f"{name:28} " + " ".join(f"{r/1e6:11.3f}M/s" for r in rates) +
          f"   {ratio:6.2f}x     {growth:5.2f}")
print("ratio: time over the baseline at the largest size (RawPcre2 for categorize/tag, "
      "StableSort otherwise); growth: time per event at the largest size over the smallest")
PY
rm -f "$out"

#!/usr/bin/env bash
# Counts the instructions the period functions execute per event at 10^4, 10^5 and 10^6 events
# (valgrind's callgrind, only inside the function): a figure that, unlike time, does not move
# with caches or a busy machine, so it shows how the work grows with n.
# Usage: bench/count_instructions.sh [build-dir]
set -euo pipefail
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for pair in Flood:flood UnionNoOverlap:union_no_overlap FilterPeriodIntersect:filter_period_intersect \
            PeriodUnion:period_union FloodShuffled:flood; do
  bench=${pair%%:*}
  function=${pair##*:}
  for n in 10000 100000 1000000; do
    valgrind --tool=callgrind --callgrind-out-file="$work/cg" --toggle-collect="hl_transform::$function(*" \
      "$build/bench/hl_transforms_bench" --benchmark_filter="BM_$bench/$n\$" \
      --benchmark_min_time=0.000001 > "$work/out" 2>&1
    total=$(callgrind_annotate "$work/cg" | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}')
    iterations=$(awk -v name="BM_$bench/$n" '$1 == name {print $6}' "$work/out")
    awk -v b="$bench" -v n="$n" -v t="$total" -v i="$iterations" \
      'BEGIN { printf "%-24s n=%-8s %8.1f instructions per event\n", b, n, t / (n * i) }'
  done
done

#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz/) and runs each for a bounded time from
# its seed corpus in fuzz/corpus/, one target per core at a time. Prints the executions of
# each target; a crash leaves its input in build-fuzz/artifacts/ and makes the script fail.
# Usage: bash scripts/fuzz.sh [SECONDS_PER_TARGET]   (default 20)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}

# Line tables only, as for the sanitized test builds: a crash report needs file and line.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
  -DHL_FUZZ=ON -DHL_BUILD_TESTS=OFF -DHL_BUILD_BENCHMARKS=OFF >/dev/null
# Only the targets, not the programs: every library they use is instrumented already.
targets=()
for target in fuzz/corpus/*/; do targets+=("$(basename "$target")"); done
cmake --build build-fuzz --target "${targets[@]}"

artifacts=$PWD/build-fuzz/artifacts
mkdir -p "$artifacts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Found units go to a scratch corpus; the seeds in the repository stay as they are.
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

# One target per core at a time: each fuzzer runs on one thread.
fuzz_target() {
  local target=$1 status=0
  mkdir -p "$work/$target"
  "build-fuzz/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$artifacts/$target-" "$work/$target" "fuzz/corpus/$target" \
    >"$work/$target.log" 2>&1 || status=$?
  echo "$status" >"$work/$target.status"
}
names=()
for target in fuzz/corpus/*/; do
  names+=("$(basename "$target")")
  while (($(jobs -rp | wc -l) >= $(nproc))); do wait -n || true; done
  fuzz_target "${names[-1]}" &
done
wait

failed=()
for target in "${names[@]}"; do
  log="$work/$target.log"
  status=$(cat "$work/$target.status")
  runs=$(sed -n 's/^Done \([0-9]*\) runs in \([0-9]*\) second.*/\1 executions in \2 s/p' "$log")
  if ((status == 0)); then
    echo "fuzz: $target: ${runs:-?}, no crash"
  else
    echo "fuzz: $target: CRASH (status $status); input in $artifacts" >&2
    grep -E "^==|ERROR|SUMMARY|runtime error|terminate|what\(\)" "$log" | head -20 >&2
    failed+=("$target")
  fi
done
if ((${#failed[@]})); then
  echo "fuzz: crashes in ${failed[*]}" >&2
  exit 1
fi

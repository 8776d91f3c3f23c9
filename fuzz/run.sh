#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a while, all at once, each on a fresh copy of its
# seed corpus. A crash, leak, time-out or property failure fails the run and prints the input.
# Usage: fuzz/run.sh <fuzz build folder> [seconds per target, default 30] [target...]
set -uo pipefail
build=${1:?usage: fuzz/run.sh <fuzz build folder> [seconds] [target...]}
seconds=${2:-30}
shift $(( $# >= 2 ? 2 : $# ))
bin="$build/fuzz"
work="$build/fuzz-run"
rm -rf "$work"
mkdir -p "$work"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for t in "$bin"/fuzz_*; do targets+=("$(basename "$t")"); done
fi

declare -A pids
for t in "${targets[@]}"; do
  reader=${t#fuzz_}
  mkdir -p "$work/$reader/corpus" "$work/$reader/crash"
  cp "$bin/seeds/$reader"/* "$work/$reader/corpus/"
  # Leaks are checked at the end of the run too; -timeout marks any input slower than 10 s.
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$bin/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=262144 -print_final_stats=1 \
      -artifact_prefix="$work/$reader/crash/" "$work/$reader/corpus" >"$work/$reader/log" 2>&1 &
  pids[$t]=$!
done

failed=0
for t in "${targets[@]}"; do
  reader=${t#fuzz_}
  if wait "${pids[$t]}"; then
    echo "$t: $(grep -E '^stat::number_of_executed_units' "$work/$reader/log" | awk '{print $2}') inputs, no fault"
  else
    failed=1
    echo "== $t FAILED; the end of its log:"
    tail -n 60 "$work/$reader/log"
    for input in "$work/$reader/crash"/*; do
      [ -f "$input" ] || continue
      echo "== the input $input ($(stat -c %s "$input") bytes), as base64:"
      base64 "$input"
    done
  fi
done
exit $failed

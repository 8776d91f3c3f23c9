#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a while, as many at once as there are cores
# (KRV_FUZZ_JOBS overrides), each on a fresh copy of its seed corpus. One target to a core: run all
# at once on two cores, a target had a thirteenth of a core, too little to run its own seeds within
# the time-out (a patch of three reverbs takes 2.4 s alone under the sanitizers). A crash, leak, time-out or property failure fails the run and prints the input; so
# does a target whose seed folder is missing or empty (it would start from nothing). Each target's
# line gives its starting corpus (seed files, bytes, coverage points once they ran) and where it
# ended.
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
  for t in "$bin"/fuzz_*; do [ -x "$t" ] && targets+=("$(basename "$t")"); done
fi
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz/run.sh: no fuzz target in $bin (build the fuzz configuration first)"
  exit 1
fi

jobs=${KRV_FUZZ_JOBS:-$(nproc)}
failed=0
declare -A pids
declare -A status
running=0
# Waits for one running target to end and keeps its exit status.
reap() {
  local pid rc k
  wait -n -p pid
  rc=$?
  for k in "${!pids[@]}"; do
    [ "${pids[$k]}" = "$pid" ] && status[$k]=$rc
  done
  running=$((running - 1))
}
for t in "${targets[@]}"; do
  reader=${t#fuzz_}
  seeds="$bin/seeds/$reader"
  if [ ! -x "$bin/$t" ]; then
    echo "== $t FAILED: no such target in $bin"
    failed=1
    continue
  fi
  if [ -z "$(ls -A "$seeds" 2>/dev/null)" ]; then
    echo "== $t FAILED: its seed folder $seeds is missing or empty (the fuzz build makes it:" \
         "krv_fuzz_seed_corpora, from fuzz/seeds/ and fuzz/regressions/$reader/)"
    failed=1
    continue
  fi
  while [ "$running" -ge "$jobs" ]; do reap; done
  mkdir -p "$work/$reader/corpus" "$work/$reader/crash"
  cp -r "$seeds"/. "$work/$reader/corpus/"
  # Leaks are checked at the end of the run too; -timeout marks any input slower than 10 s.
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$bin/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=262144 -print_final_stats=1 \
      -artifact_prefix="$work/$reader/crash/" "$work/$reader/corpus" >"$work/$reader/log" 2>&1 &
  pids[$t]=$!
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do reap; done

# "<files> seeds (<bytes> bytes), <points> coverage points at start": libFuzzer's own count of the
# seed corpus and its coverage once every seed ran.
start_of() {
  local log=$1
  local files bytes cov
  files=$(sed -nE 's/^INFO: seed corpus: files: ([0-9]+).*/\1/p' "$log" | head -n 1)
  bytes=$(sed -nE 's/^INFO: seed corpus: .* total: ([0-9]+)b.*/\1/p' "$log" | head -n 1)
  cov=$(sed -nE 's/^#[0-9]+[[:space:]]+INITED cov: ([0-9]+).*/\1/p' "$log" | head -n 1)
  echo "${files:-?} seeds (${bytes:-?} bytes), ${cov:-?} coverage points at start"
}

for t in "${targets[@]}"; do
  [ -n "${pids[$t]:-}" ] || continue
  reader=${t#fuzz_}
  log="$work/$reader/log"
  if [ "${status[$t]}" -eq 0 ]; then
    inputs=$(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}')
    cov=$(grep -oE ' cov: [0-9]+' "$log" | tail -n 1 | awk '{print $2}')
    echo "$t: $(start_of "$log"); ${inputs:-?} inputs, ${cov:-?} coverage points, no fault"
  else
    failed=1
    echo "== $t FAILED ($(start_of "$log")); the end of its log:"
    tail -n 60 "$log"
    for input in "$work/$reader/crash"/*; do
      [ -f "$input" ] || continue
      echo "== the input $input ($(stat -c %s "$input") bytes), as base64:"
      base64 "$input"
    done
  fi
done
exit $failed

#!/usr/bin/env bash
# Runs every fuzz target for a bounded time (60 s each by default), side by side, from the
# committed seeds in fuzz/corpus. Any finding fails the run; the input that shows it is kept in
# BUILD/findings and becomes a regression test in tests/unit.
#   bash fuzz/run.sh [SECONDS [BUILD]]      (BUILD: the VESPALUN_FUZZ build, build-fuzz)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
build="$(cd "${2:-$root/build-fuzz}" && pwd)"
findings="$build/findings"
mkdir -p "$findings"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Stops at the first report. Short allocation stacks: collecting the usual 30 frames at every
# allocation of the memory host was a fifth of each scanner run.
export ASAN_OPTIONS="halt_on_error=1:malloc_context_size=4"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

targets=(scanner take_item file_name)
# Small read buffers bring every buffer edge within a few hundred bytes of tape.
declare -A max_len=([scanner]=600 [take_item]=4096 [file_name]=4096)
pids=()
for target in "${targets[@]}"; do
  mkdir -p "$work/$target"
  # New inputs go to the scratch corpus first; the committed seeds are only read.
  "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len="${max_len[$target]}" \
    -print_final_stats=1 -artifact_prefix="$findings/$target-" \
    "$work/$target" "$root/fuzz/corpus/$target" >"$build/fuzz_$target.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  if wait "${pids[$i]}"; then
    echo "fuzz_${targets[$i]}: $(grep -m1 -o 'stat::number_of_executed_units: [0-9]*' \
      "$build/fuzz_${targets[$i]}.log" | grep -o '[0-9]*$') runs, no finding"
  else
    failed=1
    echo "fuzz_${targets[$i]}: FINDING (log: $build/fuzz_${targets[$i]}.log)"
    grep -E -A20 'ERROR|fuzz_scanner:|resolve_dos_name|take_item:' \
      "$build/fuzz_${targets[$i]}.log" | head -40
  fi
done
exit "$failed"

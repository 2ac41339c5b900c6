#!/usr/bin/env bash
# vespalun-batch on a collection: COUNT tape images (10000) of 1 to 20 blocks in one folder,
# converted by
#   - a loop of vespalun runs through links, as a script had to before (a directory, a link
#     named tape.k7, a run, the image moved back under the tape's name), once;
#   - vespalun-batch -j 1, and -j with every processor (JOBS, nproc by default), RUNS times (3);
#   - the same two on the same number of tapes spread over FOLDERS folders (100), with -r: in one
#     folder, the system makes one file at a time;
# every run's images checked against those the tape maker promises. Prints the time per tape of
# each (medians), the ratios against their targets (the batch at most half the loop's time per
# tape; -j all at least 6 times -j 1 on 15 processors), the peak resident memory of each batch run
# and per job (target: 3 MiB a job), and the machine's load, which a shared machine shows in the
# timings.
#
#   bash bench/batch.sh      (or COUNT=2000 RUNS=5 JOBS=8 BENCH_DIR=/dev/shm bash bench/batch.sh)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
count="${COUNT:-10000}"
runs="${RUNS:-3}"
jobs="${JOBS:-$(nproc)}"

source "$root/bench/common.sh"
prepare "vespalun-batch vespalun_make_collection" batch
batch="$build/vespalun-batch"
folders="${FOLDERS:-100}"
mkdir tapes expected spread spread-expected
"$build/bench/vespalun_make_collection" tapes expected "$count" 29
"$build/bench/vespalun_make_collection" spread spread-expected "$count" 29 "$folders"

check() {  # DIRECTORY [EXPECTED]: holds the images promised (beside the tapes), nothing else
  if ! diff -rq -x '*.k7' "$1" "${2:-expected}" >/dev/null; then
    echo "$1 differs from the images promised" >&2
    diff -rq -x '*.k7' "$1" "${2:-expected}" | head >&2
    exit 1
  fi
}

loop() {  # prints its wall time in microseconds
  rm -rf out && mkdir out
  local start end tape work
  start=$(now)
  for tape in tapes/*.k7; do
    work=$(mktemp -d)
    ln -s "$PWD/$tape" "$work/tape.k7"
    if (cd "$work" && printf 'tape\r' | "$vespalun" >log); then
      tape="${tape#tapes/}"
      mv "$work/tape.dsk" "out/${tape%.k7}.dsk"
    fi
    rm -rf "$work"
  done
  end=$(now)
  check out
  echo $((end - start))
}

batch_run() {  # JOBS: prints its wall time in microseconds and its peak resident KiB
  rm -rf out && mkdir out
  local start end
  start=$(now)
  /usr/bin/time -f '%M' -o rss.txt "$batch" -j "$1" -o out tapes >log.txt
  end=$(now)
  tail -n 1 log.txt | grep -qx "$count converted, 0 failed" ||
    { echo "vespalun-batch -j $1 failed:" >&2; tail -n 3 log.txt >&2; exit 1; }
  check out
  echo "$((end - start)) $(cat rss.txt)"
}

spread_run() {  # JOBS: the same on the folders, each image beside its tape
  find spread -name '*.dsk' -delete
  local start end
  start=$(now)
  "$batch" -j "$1" -r spread >log.txt
  end=$(now)
  tail -n 1 log.txt | grep -qx "$count converted, 0 failed" ||
    { echo "vespalun-batch -j $1 -r failed:" >&2; tail -n 3 log.txt >&2; exit 1; }
  check spread spread-expected
  echo "$((end - start))"
}

load_before=$(cut -d ' ' -f 1-3 /proc/loadavg)
loop_us=$(loop)
: >one.txt
: >all.txt
: >spread-one.txt
: >spread-all.txt
for ((i = 1; i <= runs; i++)); do
  batch_run 1 >>one.txt
  batch_run "$jobs" >>all.txt
  spread_run 1 >>spread-one.txt
  spread_run "$jobs" >>spread-all.txt
done
load_after=$(cut -d ' ' -f 1-3 /proc/loadavg)

one_us=$(awk '{ print $1 }' one.txt | median)
all_us=$(awk '{ print $1 }' all.txt | median)
spread_one_us=$(median <spread-one.txt)
spread_all_us=$(median <spread-all.txt)
one_rss=$(awk '{ print $2 }' one.txt | sort -g | tail -n 1)
all_rss=$(awk '{ print $2 }' all.txt | sort -g | tail -n 1)
per_tape() { awk -v us="$1" -v n="$count" 'BEGIN { printf "%.1f us", us / n }'; }
verdict() { awk -v v="$1" -v t="$2" -v dir="$3" 'BEGIN {
  ok = dir == "min" ? v >= t : v <= t; printf "%s", ok ? "met" : "NOT met" }'; }

echo "tapes: $count of 1 to 20 blocks; processors: $(nproc); jobs: $jobs"
echo "load average before: $load_before; after: $load_after"
echo "loop of vespalun runs through links: $(seconds "$loop_us") s, $(per_tape "$loop_us") a tape"
echo "vespalun-batch -j 1: $(seconds "$one_us") s, $(per_tape "$one_us") a tape (median of $runs)"
echo "vespalun-batch -j $jobs: $(seconds "$all_us") s, $(per_tape "$all_us") a tape (median of $runs)"
loop_ratio=$(awk -v a="$loop_us" -v b="$one_us" 'BEGIN { printf "%.1f", a / b }')
jobs_ratio=$(awk -v a="$one_us" -v b="$all_us" 'BEGIN { printf "%.2f", a / b }')
echo "loop / batch -j 1: ${loop_ratio}x (target: at least 2x): $(verdict "$loop_ratio" 2 min)"
echo "batch -j 1 / batch -j $jobs: ${jobs_ratio}x (target: at least 6x on 15 processors):" \
  "$(verdict "$jobs_ratio" 6 min)"
spread_ratio=$(awk -v a="$spread_one_us" -v b="$spread_all_us" 'BEGIN { printf "%.2f", a / b }')
echo "over $folders folders with -r: -j 1 $(per_tape "$spread_one_us") a tape," \
  "-j $jobs $(per_tape "$spread_all_us") a tape: ${spread_ratio}x: $(verdict "$spread_ratio" 6 min)"
per_job=$(awk -v k="$all_rss" -v j="$jobs" 'BEGIN { printf "%.2f", k / j / 1024 }')
echo "peak RSS: -j 1 $(awk -v k="$one_rss" 'BEGIN { printf "%.2f", k / 1024 }') MiB," \
  "-j $jobs $(awk -v k="$all_rss" 'BEGIN { printf "%.2f", k / 1024 }') MiB," \
  "$per_job MiB a job (target: at most 3 MiB): $(verdict "$per_job" 3 max)"

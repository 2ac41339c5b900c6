#!/usr/bin/env bash
# Converts a generated 1 GiB tape image and compares vespalun with the floor that its write
# pattern allows: one read of the tape image in 64 KiB reads, plus the disk image written in
# 512-byte writes and synced; and with the limit, those system calls alone in one process
# (bench/limit.c). Also measures peak resident memory for a 1 MiB and a 1 GiB tape image.
#
#   bash bench/run.sh      (or, say, RUNS=9 SEED=3 SIZE=1G BENCH_DIR=/dev/shm bash bench/run.sh)
#
# The files live on a tmpfs (/dev/shm by default): vespalun syncs its output before closing,
# and on a real disk both sides would measure the device rather than the program.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${RUNS:-7}"
seed="${SEED:-1}"
size="${SIZE:-1G}"

source "$root/bench/common.sh"
prepare vespalun_make_tape bench
make_tape="$build/bench/vespalun_make_tape"

# One conversion, its peak resident memory left in rss.
convert_measured() { convert /usr/bin/time -f %M -o rss; }

echo "working files on $(df --output=fstype "$work" | tail -1) at $work"

"$make_tape" 1M "$seed" tape.k7 expected.dsk
convert_measured >/dev/null
rss_small=$(cat rss)

"$make_tape" "$size" "$seed" tape.k7 expected.dsk
tape_bytes=$(stat -c %s tape.k7)
: >times.txt
for ((i = 1; i <= runs; i++)); do
  # Turn round which side goes first, so that none always finds the caches warm.
  case $((i % 3)) in
    1) v=$(convert_measured); f=$(floor); l=$(limit) ;;
    2) f=$(floor); l=$(limit); v=$(convert_measured) ;;
    *) l=$(limit); v=$(convert_measured); f=$(floor) ;;
  esac
  echo "$v $f $(cat rss) $l" >>times.txt
  printf 'run %d: vespalun %s s, floor %s s, limit %s s\n' "$i" "$(seconds "$v")" \
    "$(seconds "$f")" "$(seconds "$l")"
done
rss_large=$(awk '{ print $3 }' times.txt | sort -n | tail -1)

v_median=$(awk '{ print $1 }' times.txt | median)
f_median=$(awk '{ print $2 }' times.txt | median)
ratio=$(awk '{ print $1 / $2 }' times.txt | median)
l_median=$(awk '{ print $4 }' times.txt | median)
to_limit=$(awk '{ print $1 / $4 }' times.txt | median)
throughput=$(awk -v b="$tape_bytes" -v us="$v_median" 'BEGIN { printf "%.0f", b / us }')
rss_growth=$((rss_large - rss_small))

echo
echo "tape image: $tape_bytes bytes, disk image: $(stat -c %s expected.dsk) bytes, $runs runs"
echo "vespalun wall time (median): $(seconds "$v_median") s"
echo "floor wall time (median):    $(seconds "$f_median") s"
echo "limit wall time (median):    $(seconds "$l_median") s"
printf 'ratio to the floor (median): %.3f (goal 1.04 or less), to the limit: %.3f\n' "$ratio" \
  "$to_limit"
echo "tape throughput:             $throughput MB/s"
echo "peak resident memory:        $rss_small KiB for 1 MiB, $rss_large KiB for $size" \
  "(growth $rss_growth KiB, target 1024 or less)"

awk -v r="$ratio" 'BEGIN { exit !(r <= 1.04) }' || { echo "MISSED: ratio"; exit 1; }
((rss_growth <= 1024 && rss_growth >= -1024)) || { echo "MISSED: memory"; exit 1; }
echo "targets met"

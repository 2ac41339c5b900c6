#!/usr/bin/env bash
# The scanner on its hardest contents: for each, a tape image of SIZE MiB (256 by default) of
# one repeated content, converted RUNS times (3) against the same floor as bench/run.sh (the
# tape read in 64 KiB reads, the expected disk image written in 512-byte writes), each run
# checked byte for byte. Prints each content's median ratio to its floor, and whether it meets
# its target.
#
#   bash bench/contents.sh      (or RUNS=5 SIZE=512 BENCH_DIR=/dev/shm bash bench/contents.sh)
#   CONTENTS="one-byte-blocks random" bash bench/contents.sh      (some of them alone)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${RUNS:-3}"
size="${SIZE:-256}"

source "$root/bench/common.sh"
prepare vespalun_make_content contents

missed=0
printf '%-20s %10s %10s %8s %8s\n' content vespalun floor ratio target
all="full-blocks one-byte-blocks ff ff00 ffff00 ffffff0100 ffffff01 ffffff01ffffff013c random"
for content in ${CONTENTS:-$all}; do
  case "$content" in
    full-blocks) target=1 ;;
    one-byte-blocks | random) target=2 ;;
    *) target=5 ;;
  esac
  "$build/bench/vespalun_make_content" "$content" "$size" tape.k7 expected.dsk
  : >times.txt
  for ((i = 1; i <= runs; i++)); do
    if ((i % 2)); then v=$(convert); f=$(floor); else f=$(floor); v=$(convert); fi
    echo "$v $f" >>times.txt
  done
  v=$(awk '{ print $1 }' times.txt | median)
  f=$(awk '{ print $2 }' times.txt | median)
  ratio=$(awk '{ print $1 / $2 }' times.txt | median)
  printf '%-20s %9ss %9ss %8.2f %8s\n' "$content" "$(seconds "$v")" "$(seconds "$f")" "$ratio" \
    "$target"
  awk -v r="$ratio" -v t="$target" 'BEGIN { exit !(r <= t) }' || missed=1
done
((missed == 0)) && echo "targets met" || { echo "MISSED: a content over its target"; exit 1; }

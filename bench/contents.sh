#!/usr/bin/env bash
# The scanner on its hardest contents: for each, a tape image of SIZE MiB (256 by default) of
# one repeated content, converted RUNS times (5), each round also timing the floor of
# bench/run.sh (the tape read in 64 KiB reads, the expected disk image written in 512-byte
# writes and synced, by dd) and the limit (bench/limit.c: the conversion's own system calls in
# one process, the disk image's bytes taken from the expected one), in an order that turns
# round from one round to the next; each conversion checked byte for byte. "mix" is
# bench/run.sh's own tape. Prints each content's median ratios to the floor and to the limit,
# the goal for its ratio to the floor, whether it is met, and, where valgrind is installed, the
# instructions of the conversion of 16 MiB of it (callgrind) per byte, those of a conversion of
# a one-block tape image (the start-up, printed last) taken off. Ends "goals met" only where
# every content meets its goal, and exits 1 otherwise: on a quiet machine only.
#
#   bash bench/contents.sh      (or RUNS=9 SIZE=512 BENCH_DIR=/dev/shm bash bench/contents.sh)
#   CONTENTS="one-byte-blocks random" bash bench/contents.sh      (some of them alone)
#   INSTRUCTIONS=0 bash bench/contents.sh      (no callgrind runs)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${RUNS:-5}"
size="${SIZE:-256}"

source "$root/bench/common.sh"
prepare "vespalun_make_content vespalun_make_tape" contents

tape_of() {  # CONTENT MIB
  if [[ $1 == mix ]]; then
    "$build/bench/vespalun_make_tape" "$2M" 1 tape.k7 expected.dsk 2>/dev/null
  else
    "$build/bench/vespalun_make_content" "$1" "$2" tape.k7 expected.dsk
  fi
}

# The goal of each content's ratio to the floor.
goal_of() {
  case "$1" in
    mix | full-blocks) echo 1.04 ;;
    one-byte-blocks) echo 1.4 ;;
    ffffff01ffffff013c) echo 1.3 ;;  # chain then marker
    ff00 | ffff00 | ffffff0100 | random) echo 1.15 ;;
    ff | ffffff01) echo 1.1 ;;  # a lead-in, a lead-in chain
    *) echo 5 ;;
  esac
}

counting=0
if [[ ${INSTRUCTIONS:-1} != 0 ]] && command -v valgrind >/dev/null; then
  counting=1
  printf '\377\377\377\001\074\001\003ABC\231' >tape.k7
  printf 'ABC' >expected.dsk
  startup=$(instructions)
fi

echo "working files on $(df --output=fstype "$work" | tail -1), $runs rounds of $size MiB;" \
  "load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"
missed=0
printf '%-19s %9s %9s %9s %8s %8s %6s %5s %11s\n' content vespalun floor limit /floor /limit \
  goal met instr/byte
all="full-blocks one-byte-blocks ff ff00 ffff00 ffffff0100 ffffff01 ffffff01ffffff013c random mix"
for content in ${CONTENTS:-$all}; do
  goal=$(goal_of "$content")
  per_byte=-
  if ((counting)); then
    tape_of "$content" 16
    total=$(instructions)
    per_byte=$(awk -v t="$total" -v s="$startup" \
      'BEGIN { printf "%.3f", (t - s) / (16 * 1048576) }')
  fi
  tape_of "$content" "$size"
  : >times.txt
  for ((i = 1; i <= runs; i++)); do
    case $((i % 3)) in
      1) v=$(convert); f=$(floor); l=$(limit) ;;
      2) f=$(floor); l=$(limit); v=$(convert) ;;
      *) l=$(limit); v=$(convert); f=$(floor) ;;
    esac
    echo "$v $f $l" >>times.txt
  done
  v=$(awk '{ print $1 }' times.txt | median)
  f=$(awk '{ print $2 }' times.txt | median)
  l=$(awk '{ print $3 }' times.txt | median)
  to_floor=$(awk '{ print $1 / $2 }' times.txt | median)
  to_limit=$(awk '{ print $1 / $3 }' times.txt | median)
  met=yes
  awk -v r="$to_floor" -v g="$goal" 'BEGIN { exit !(r <= g) }' || { met=no; missed=1; }
  printf '%-19s %8ss %8ss %8ss %8.3f %8.3f %6s %5s %11s\n' "$content" "$(seconds "$v")" \
    "$(seconds "$f")" "$(seconds "$l")" "$to_floor" "$to_limit" "$goal" "$met" "$per_byte"
done
((counting)) && echo "start-up (a one-block tape image): $startup instructions"
((missed == 0)) && echo "goals met" || { echo "MISSED: a content over its goal"; exit 1; }

#!/usr/bin/env bash
# The scanner on its hardest contents: for each, a tape image of SIZE MiB (256 by default) of
# one repeated content, converted RUNS times (3) against the same floor as bench/run.sh (the
# tape read in 64 KiB reads, the expected disk image written in 512-byte writes), each run
# checked byte for byte; "mix" is bench/run.sh's own tape. Prints each content's median ratio to
# its floor and whether it meets its target, and, where valgrind is installed, the instructions
# of the conversion of 16 MiB of it (callgrind) per byte, those of a run on an empty tape image
# (the start-up, printed last) taken off.
#
#   bash bench/contents.sh      (or RUNS=5 SIZE=512 BENCH_DIR=/dev/shm bash bench/contents.sh)
#   CONTENTS="one-byte-blocks random" bash bench/contents.sh      (some of them alone)
#   INSTRUCTIONS=0 bash bench/contents.sh      (no callgrind runs)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${RUNS:-3}"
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

counting=0
if [[ ${INSTRUCTIONS:-1} != 0 ]] && command -v valgrind >/dev/null; then
  counting=1
  : >tape.k7
  startup=$(instructions)
fi

missed=0
printf '%-20s %10s %10s %8s %8s %12s\n' content vespalun floor ratio target instr/byte
all="full-blocks one-byte-blocks ff ff00 ffff00 ffffff0100 ffffff01 ffffff01ffffff013c random mix"
for content in ${CONTENTS:-$all}; do
  case "$content" in
    full-blocks) target=1 ;;
    one-byte-blocks) target=2 ;;
    ff00 | ffff00 | ffffff0100 | random) target=1.3 ;;
    ff | ffffff01) target=1.5 ;;
    ffffff01ffffff013c) target=1.8 ;;
    mix) target=0.95 ;;
    *) target=5 ;;
  esac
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
    if ((i % 2)); then v=$(convert); f=$(floor); else f=$(floor); v=$(convert); fi
    echo "$v $f" >>times.txt
  done
  v=$(awk '{ print $1 }' times.txt | median)
  f=$(awk '{ print $2 }' times.txt | median)
  ratio=$(awk '{ print $1 / $2 }' times.txt | median)
  printf '%-20s %9ss %9ss %8.2f %8s %12s\n' "$content" "$(seconds "$v")" "$(seconds "$f")" \
    "$ratio" "$target" "$per_byte"
  awk -v r="$ratio" -v t="$target" 'BEGIN { exit !(r <= t) }' || missed=1
done
((counting)) && echo "start-up (an empty tape image): $startup instructions"
((missed == 0)) && echo "targets met" || { echo "MISSED: a content over its target"; exit 1; }

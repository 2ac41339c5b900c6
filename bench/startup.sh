#!/usr/bin/env bash
# Start-up: for a collection of small tape images, starting the program is the run. Converts a
# tape image of one data block RUNS times (300), each run followed by one of a minimal C program
# doing the same I/O (bench/startup_floor.c, built with cc -O2), both pinned to one processor
# where taskset is there (CPU, the last by default), and prints their medians, the difference,
# and, where valgrind is installed, the instructions of one run of each (callgrind). Both outputs
# are checked.
#
#   bash bench/startup.sh      (or RUNS=1000 CPU=3 bash bench/startup.sh)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${RUNS:-300}"

source "$root/bench/common.sh"
prepare "" startup
"${CC:-cc}" -O2 -o startup_floor "$root/bench/startup_floor.c"
pin=()
if command -v taskset >/dev/null; then pin=(taskset -c "${CPU:-$(($(nproc) - 1))}"); fi

printf '\377\377\377\001\074\001\003ABC\231' >tape.k7
printf 'ABC' >expected.dsk
once() {  # PROGRAM: prints its wall time in microseconds
  rm -f tape.dsk
  local start end
  start=$(now)
  "${pin[@]}" "$1" <name.txt >screen.txt
  end=$(now)
  grep -q 'Conversion terminee' screen.txt && cmp -s tape.dsk expected.dsk ||
    { echo "$1 gave another result" >&2; exit 1; }
  echo $((end - start))
}
: >times.txt
for ((i = 1; i <= runs; i++)); do
  if ((i % 2)); then v=$(once "$vespalun"); f=$(once ./startup_floor); else
    f=$(once ./startup_floor); v=$(once "$vespalun"); fi
  echo "$v $f" >>times.txt
done
v=$(awk '{ print $1 }' times.txt | median)
f=$(awk '{ print $2 }' times.txt | median)
d=$(awk '{ print $1 - $2 }' times.txt | median)
echo "one conversion of a one-block tape image, median of $runs, the launch from bash included:"
millis() { awk -v us="$1" 'BEGIN { printf "%.2f ms", us / 1e3 }'; }
echo "vespalun:          $(millis "$v")"
echo "minimal C program: $(millis "$f")"
echo "difference:        $(millis "$d")"
if command -v valgrind >/dev/null; then
  ours=$(instructions)
  theirs=$(vespalun=./startup_floor instructions)
  echo "instructions:      $ours vespalun, $theirs the C program (callgrind, one run)"
fi

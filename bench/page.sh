#!/usr/bin/env bash
# The page against the native program on the same tape image: for the mix (bench/run.sh's tape)
# and each hard content of bench/contents.sh, a tape of SIZE MiB (256 by default) converted RUNS
# times (5) by the native vespalun (bench preset) and RUNS times in the page (web preset) in
# headless chromium, with its SIMD build and with its plain one (bench/page.js: one page a build,
# a warm-up run first). Each run is checked: the native one byte for byte, the page's by its
# status and its first disk image's SHA-256. A page's run is timed from the Enter after the name
# to the return of the program's main, and again to the end of what the page does after it (its
# list and download links made again: "SIMD+links"). Prints the best and median wall times and
# the page/native ratios of the medians, the goal for the SIMD build's run being 1.2 or less; and
# the load of the machine before and after, for times are only as good as the machine was quiet.
#
#   bash bench/page.sh      (or RUNS=9 SIZE=128 CONTENTS="mix ff00" bash bench/page.sh)
#   BROWSER=firefox bash bench/page.sh      (the page in firefox-esr)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${RUNS:-5}"
size="${SIZE:-256}"
browser="${BROWSER:-chromium}"
goal=1.2

source "$root/bench/common.sh"
prepare "vespalun_make_content vespalun_make_tape" page
(cd "$root" && cmake --preset web >/dev/null &&
  CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" \
    cmake --build --preset web --target vespalun vespalun_simd >/dev/null)
page_dir="$root/build-web/page"
export NODE_PATH="$root/build-web/npm/node_modules"

tape_of() {  # CONTENT MIB
  if [[ $1 == mix ]]; then
    "$build/bench/vespalun_make_tape" "$2M" 1 tape.k7 expected.dsk 2>/dev/null
  else
    "$build/bench/vespalun_make_content" "$1" "$2" tape.k7 expected.dsk
  fi
}
best() { sort -g | head -1; }
ms() { awk -v us="$1" 'BEGIN { printf "%.0f", us / 1000 }'; }

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores;" \
  "$size MiB tapes, $runs runs a side, the page in $browser"
line() { printf '%-20s %11s %11s %11s %11s %8s %8s %8s\n' "$@"; }
line content "native ms" "SIMD ms" "plain ms" "SIMD+links" "SIMD/" "plain/" "SIMD+l./"
line "" "best med." "best med." "best med." "best med." native native native
missed=0
all="mix full-blocks one-byte-blocks ff ff00 ffff00 ffffff0100 ffffff01 ffffff01ffffff013c random"
column() { awk -v c="$1" '{ print $c }' "$2"; }  # N FILE
for content in ${CONTENTS:-$all}; do
  tape_of "$content" "$size"
  : >native.txt
  for ((i = 1; i <= runs; i++)); do convert >>native.txt; done
  node "$root/bench/page.js" "$page_dir" "$PWD/tape.k7" expected.dsk "$runs" simd "$browser" \
    >simd.txt
  node "$root/bench/page.js" "$page_dir" "$PWD/tape.k7" expected.dsk "$runs" plain "$browser" \
    >plain.txt
  column 2 simd.txt >links.txt
  row=()
  for side in native simd plain links; do
    row+=("$(ms "$(column 1 $side.txt | best)") $(ms "$(column 1 $side.txt | median)")")
  done
  n=$(median <native.txt)
  ratios=()
  for side in simd plain links; do
    ratios+=("$(awk -v p="$(column 1 $side.txt | median)" -v n="$n" \
      'BEGIN { printf "%.2f", p / n }')")
  done
  line "$content" "${row[@]}" "${ratios[@]}"
  awk -v r="${ratios[0]}" -v g="$goal" 'BEGIN { exit !(r <= g) }' || missed=1
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
if ((missed)); then
  echo "MISSED: a content over ${goal}x"
  exit 1
fi
echo "goal met: the SIMD page within ${goal}x of the native program"

#!/usr/bin/env bash
# vespalun for other processors: cross-built with Debian's compilers for a 32-bit one (i686) and
# a big-endian one (s390x); the unit tests run under qemu-user by ctest; then the native build's
# end-to-end suites against each target's vespalun, started through the emulator; then each
# target's .deb, made, looked at and its program used.
#   bash tests/cross.sh [NATIVE_BUILD]      (the native build with its tests: build)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
native="$(cd "${1:-$root/build}" && pwd)"
jobs=$(nproc)
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Left out: the address-space limits (qemu-user needs far more address space than the limits
# tested, so no run starts); the real-time signals 34 and 35 from outside (qemu-user keeps the
# host's first two for itself, so these never reach the program as themselves); and the
# installation of the native build, which holds nothing of the target's (its package is looked
# at below).
left_out='ProcessMemory.*:Install.*:Signals/*/RTMIN_0:Signals/*/RTMIN_1'
# i686's C library looks at a file with statx, where the tests inject errors into newfstatat.
left_out_i686='LookAtTheOpenedFile/FailureInjected.*:RunsMeetSameFile.ALookThatFails*'

# The end-to-end suites in one process per core, each a shard of the tests.
e2e() {  # TARGET LAUNCH
  local shard pids=() failed=0 own="left_out_$1"
  local filter="$left_out${!own:+:${!own}}"
  for ((shard = 0; shard < jobs; ++shard)); do
    VESPALUN_LAUNCH="$2" GTEST_TOTAL_SHARDS=$jobs GTEST_SHARD_INDEX=$shard \
      "$native/tests/vespalun_e2e_tests" --gtest_filter="-$filter" --gtest_brief=1 \
      >"$work/$1-e2e-$shard.log" 2>&1 &
    pids+=($!)
  done
  for shard in "${!pids[@]}"; do
    wait "${pids[$shard]}" || { cat "$work/$1-e2e-$shard.log"; failed=1; }
  done
  [ "$failed" -eq 0 ] || { echo "FAILED: the end-to-end tests on $1"; exit 1; }
  echo "$1: end-to-end tests passed under qemu-user (left out: $filter)"
}

# One data block whose payload is ABC, converted by the packaged program.
printf '\377\377\377\001\074\001\003ABC\231' >"$work/game.k7"

# Each preset with dpkg's name for its processor.
for target in i686:i386 s390x:s390x; do
  architecture="${target#*:}" target="${target%:*}"
  (cd "$root" && cmake --preset "$target" >/dev/null)
  cmake --build "$root/build-$target" -j "$jobs"
  ctest --test-dir "$root/build-$target" --output-on-failure -j "$jobs"
  launch="$(cat "$root/build-$target/launch")"
  e2e "$target" "$launch"

  (cd "$root/build-$target" && cpack -G DEB -B "$work/$target" >/dev/null)
  deb=("$work/$target"/vespalun_*_"$architecture".deb)
  dpkg-deb -I "${deb[0]}"
  [ "$(dpkg-deb -f "${deb[0]}" Architecture)" = "$architecture" ] ||
    { echo "FAILED: the $target package is not for $architecture"; exit 1; }
  dpkg-deb -x "${deb[0]}" "$work/$target/root"
  mkdir -p "$work/$target/run"
  cp "$work/game.k7" "$work/$target/run/"
  # The launch command, its last word the package's program.
  (cd "$work/$target/run" &&
    printf 'game\r' | ${launch% *} "$work/$target/root/usr/bin/vespalun" >/dev/null)
  [ "$(cat "$work/$target/run/game.dsk")" = ABC ] ||
    { echo "FAILED: the $target package's vespalun did not convert the tape"; exit 1; }
  echo "$target: the package for $architecture made, and its vespalun converts a tape"
done

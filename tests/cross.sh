#!/usr/bin/env bash
# vespalun for other processors: cross-built with Debian's compilers for a 32-bit one (i686) and
# a big-endian one (s390x); each target's workflow builds it and runs the unit tests under
# qemu-user; the cross-e2e workflow runs the native build's end-to-end tests against both
# targets' vespalun through the emulator, in one ctest run (the tests that qemu-user cannot pass
# say so themselves); then each target's .deb, made, looked at and its program used.
#   bash tests/cross.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Each preset with dpkg's name for its processor.
targets=(i686:i386 s390x:s390x)
for target in "${targets[@]}"; do
  (cd "$root" && cmake --workflow --preset "${target%:*}")
done
(cd "$root" && cmake --workflow --preset cross-e2e)
# One data block whose payload is ABC, converted by each packaged program.
source "$root/tests/support/converts.sh"
game_tape "$root/build"

for target in "${targets[@]}"; do
  architecture="${target#*:}" target="${target%:*}"
  launch="$(cat "$root/build-$target/launch")"

  (cd "$root/build-$target" && cpack -G DEB -B "$work/$target" >/dev/null)
  deb=("$work/$target"/vespalun_*_"$architecture".deb)
  dpkg-deb -I "${deb[0]}"
  [ "$(dpkg-deb -f "${deb[0]}" Architecture)" = "$architecture" ] ||
    { echo "FAILED: the $target package is not for $architecture"; exit 1; }
  dpkg-deb -x "${deb[0]}" "$work/$target/root"
  mkdir -p "$work/$target/run"
  # The launch command, its last word the package's program.
  converts "$work/$target/run" ${launch% *} "$work/$target/root/usr/bin/vespalun"
  echo "$target: the package for $architecture made, and its vespalun converts a tape"
done

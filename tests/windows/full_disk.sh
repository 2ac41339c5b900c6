#!/usr/bin/env bash
# A full disk, as Windows tells it (ERROR_DISK_FULL): a tmpfs of 64 KiB as drive Q: of a Wine
# prefix of this test's own, mapped before its server starts, or Wine does not see the drive.
# Needs root for the mount.
#   bash tests/windows/full_disk.sh WINDOWS_BUILD/vespalun.exe NATIVE_BUILD/vespalun_test_tape
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
exe="$(realpath "$1")"
test_tape="$2"
build="$(dirname "$exe")"
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: the full disk under Wine needs root to mount a tmpfs"
  exit 77
fi
wine=(bash "$root/cmake/wine.sh" "$build/wineprefix-full-disk")
"${wine[@]}" run cmd /c exit >/dev/null 2>&1  # the prefix, made once
"${wine[@]}" stop
medium="$(mktemp -d)"
mount -t tmpfs -o size=64k tmpfs "$medium"
cleanup() {
  "${wine[@]}" stop
  rm -f "$build/wineprefix-full-disk/dosdevices/q:"
  umount "$medium" && rmdir "$medium"
}
trap cleanup EXIT
# 150 data blocks of 256 bytes: the tape and its image together do not fit.
"$test_tape" "$medium/game.k7" "$build/expected-full.dsk" "bytes:256*150"
ln -sfn "$medium" "$build/wineprefix-full-disk/dosdevices/q:"
output="$(printf 'Q:\\game\r' | "${wine[@]}" run "$exe"; printf x)"
row=$'\r\n\r\nDisk full in module VESPALUN at address 0F6B:0338\r\n'
if [ "${output%x}" != $'Nom du fichier sans extension : Q:\\game'"$row" ]; then
  printf '%s' "${output%x}" | od -c | tail -5
  echo "FAILED: a full disk under Wine"
  exit 1
fi
image_size=$(stat -c %s "$medium/game.dsk")
if ! cmp -s -n "$image_size" "$medium/game.dsk" "$build/expected-full.dsk" || [ "$image_size" -eq 0 ]; then
  echo "FAILED: the disk image after a full disk is not what was written of the payloads"
  exit 1
fi
echo "full disk under Wine: passed (the image keeps its first $image_size bytes)"

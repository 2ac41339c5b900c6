#!/usr/bin/env bash
# The Windows program: vespalun.exe cross-built with mingw-w64; its unit tests and the Windows
# host's tests run under Wine by ctest; then the native build's suites of redirected streams run
# against vespalun.exe, with the bytes expected on Linux.
#   bash tests/windows.sh [NATIVE_BUILD]      (the native build with its tests: build)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
native="$(cd "${1:-$root/build}" && pwd)"
build="$root/build-windows"
jobs=$(nproc)
loader=/usr/lib/wine/wine64

# A prefix and a server of this build's own; the server and wineboot get no stream of ours,
# or they would hold the caller's output open after the tests.
# The prefix is made first, and its server let go: a server started on an empty prefix leaves
# Wine's console reading no keys from a terminal. Then the server that stays, and Wine's services
# under it, started by wineboot with no stream of ours, or they would keep the tests' output
# open after them.
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all
mkdir -p "$WINEPREFIX"
trap 'wineserver -k </dev/null >/dev/null 2>&1 || true' EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  "$loader" wineboot -i </dev/null >/dev/null 2>&1
  wineserver -w
fi
wineserver -p </dev/null >/dev/null 2>&1 || true  # one may be running already
"$loader" wineboot </dev/null >/dev/null 2>&1

cmake -S "$root" -B "$build" --toolchain "$root/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DVESPALUN_TESTS=ON
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"

# Every suite of redirected streams whose bytes do not depend on the host. Left out: the runs
# traced with strace (Wine's own system calls are not the program's), and the names whose bytes
# are not UTF-8, which Windows refuses as a bad file name.
suites='Run.*:NameRedo.*:ScanAcrossReads.*:ScanLargeTape.*:Runs/DiskImageLeftAlone.*'
suites+=':Tapes/DiskImageContents.*:Bytes/NameTaken.*:Lines/NameRefused.*:Bytes/NameBreak.*'
suites+=':Bytes/NameInputEnds.*:Bytes/NameLeavesTheRest.*:Tapes/Scan.*'
host_bound='*HighBytesAreKeysOfTheirOwn*:*OnlyBlanksTrimmed*'
# The editor and the key wait on a pseudo-terminal: Wine's console turns the terminal's bytes into
# key events and draws the screen with its own sequences, which the screen model follows. Left
# out, as Wine does them otherwise: Home and End as ESC [ 1 ~ and ESC [ 4 ~, sequences and
# control bytes it has no key for, a character beyond 16 bits (two cells on its screen), the
# bell, and the break keys, which reach a console as signals there.
suites+=':ConsoleScreen.*:Keys/ConsoleKeys.*:Ends/ConsoleRedirectedInput.*:ConsoleBreakRedirected.*'
host_bound+=':Keys/ConsoleKeys.*/Home:Keys/ConsoleKeys.*/End:*OtherControlBytesAreIgnored'
suites+=':ConsoleBreakTypedAhead.*:ConsoleEraseRows.*:ProcessArguments.*'
host_bound+=':*UnknownSequencesAreSwallowedWhole:*LeftAndRightStepOverACharacterWhole'
VESPALUN_LAUNCH="$loader $build/vespalun.exe" \
  "$native/tests/vespalun_e2e_tests" --gtest_filter="$suites-$host_bound"
bash "$root/tests/windows_race.sh" "$build/vespalun.exe"  # 16 runs at once on one name

# A full disk, as Windows tells it (ERROR_DISK_FULL): a tmpfs of 64 KiB as drive Q:, mapped
# before the server starts, or Wine does not see the drive. Needs root for the mount.
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: the full disk under Wine needs root to mount a tmpfs"
  exit 0
fi
wineserver -k </dev/null >/dev/null 2>&1 || true
wineserver -w
medium="$(mktemp -d)"
mount -t tmpfs -o size=64k tmpfs "$medium"
cleanup_medium() {
  wineserver -k </dev/null >/dev/null 2>&1 || true
  rm -f "$WINEPREFIX/dosdevices/q:"
  umount "$medium" && rmdir "$medium"
}
trap cleanup_medium EXIT
# 150 data blocks of 256 bytes: the tape and its image together do not fit.
python3 - "$medium/game.k7" "$build/expected-full.dsk" <<'PY'
import sys
block = bytes([0xFF, 0xFF, 0xFF, 0x01, 0x3C, 0x01, 0x00]) + bytes(range(256)) + b"\0"
open(sys.argv[1], "wb").write(block * 150)
open(sys.argv[2], "wb").write(bytes(range(256)) * 150)
PY
ln -sfn "$medium" "$WINEPREFIX/dosdevices/q:"
wineserver -p </dev/null >/dev/null 2>&1 || true
"$loader" wineboot </dev/null >/dev/null 2>&1
output="$(printf 'Q:\\game\r' | "$loader" "$build/vespalun.exe"; printf x)"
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
echo "full disk under Wine: 1 passed, 0 failed (the image keeps its first $image_size bytes)"

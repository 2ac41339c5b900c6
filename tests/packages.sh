#!/usr/bin/env bash
# The release packages, made and used: the .deb installed by dpkg into a scratch root and the
# .tar.gz unpacked, each one's vespalun converting a tape; the Windows .zip unpacked and its
# vespalun.exe converting a tape under Wine.
#   bash tests/packages.sh [NATIVE_BUILD [WINDOWS_BUILD]]      (build, build-windows)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
native="$(cd "${1:-$root/build}" && pwd)"
windows="$(cd "${2:-$root/build-windows}" && pwd)"
work="$(mktemp -d)"
export WINEPREFIX="$windows/wineprefix" WINEDEBUG=-all
trap 'rm -rf "$work"; wineserver -k </dev/null >/dev/null 2>&1 || true' EXIT

# One data block whose payload is ABC, and the bytes a redirected run writes for it.
printf '\377\377\377\001\074\001\003ABC\231' >"$work/game.k7"
expected=$'Nom du fichier sans extension : game\r\n\r\nConversion terminee\r\nMerci d\'avoir utilise MIRABELL\r\n'
converts() {  # DIRECTORY COMMAND...: runs COMMAND there on game.k7 and checks what it made
  local dir="$1"
  shift
  cp "$work/game.k7" "$dir/game.k7"
  rm -f "$dir/game.dsk"
  local output
  output="$(cd "$dir" && printf 'game\r' | "$@"; printf x)"
  if [ "${output%x}" != "$expected" ] || [ "$(cat "$dir/game.dsk")" != ABC ]; then
    echo "FAILED: $* did not convert the tape"
    printf '%s' "${output%x}" | od -c | head
    exit 1
  fi
  echo "converts: $*"
}

(cd "$native" && cpack -B "$work/native" >/dev/null)
deb=("$work"/native/vespalun_*.deb)
mkdir -p "$work/root/var/lib/dpkg/updates" "$work/root/var/lib/dpkg/info"
: >"$work/root/var/lib/dpkg/status"
# Its dependencies (libc6, libstdc++6) are the machine's, not the scratch root's.
dpkg --root="$work/root" --force-depends --force-script-chrootless -i "${deb[0]}" \
  >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; echo "FAILED: dpkg -i"; exit 1; }
[ -f "$work/root/usr/share/man/man1/vespalun.1" ] || { echo "FAILED: no manual page"; exit 1; }
dpkg --root="$work/root" -s vespalun | grep -q '^Status: install ok installed'
mkdir -p "$work/run-deb"
converts "$work/run-deb" "$work/root/usr/bin/vespalun"

mkdir -p "$work/tgz" "$work/run-tgz"
tar -xzf "$work"/native/vespalun-*.tar.gz -C "$work/tgz"
converts "$work/run-tgz" "$work"/tgz/vespalun-*/bin/vespalun

(cd "$windows" && cpack -B "$work/windows" >/dev/null)
mkdir -p "$work/zip" "$work/run-zip"
unzip -q "$work"/windows/vespalun-*.zip -d "$work/zip"
for file in vespalun.exe README.md vespalun.txt; do
  [ -f "$work"/zip/vespalun-*/"$file" ] || { echo "FAILED: the .zip lacks $file"; exit 1; }
done
grep -q 'convert a tape image into a disk image' "$work"/zip/vespalun-*/vespalun.txt
# The server and Wine's services, with no stream of ours (the prefix is tests/windows.sh's).
wineserver -p </dev/null >/dev/null 2>&1 || true  # one may be running already
/usr/lib/wine/wine64 wineboot </dev/null >/dev/null 2>&1
converts "$work/run-zip" /usr/lib/wine/wine64 "$(echo "$work"/zip/vespalun-*/vespalun.exe)"
echo "packages: 3 passed, 0 failed"

#!/usr/bin/env bash
# The release packages, made and used: the .deb checked by lintian and installed by dpkg into a
# scratch root and the .tar.gz unpacked, each one's vespalun converting a tape; the Windows .zip
# unpacked, its texts read and its vespalun.exe converting a tape under Wine. Each holds the
# licence.
#   bash tests/packages.sh [NATIVE_BUILD [WINDOWS_BUILD]]      (build, build-windows)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
native="$(cd "${1:-$root/build}" && pwd)"
windows="$(cd "${2:-$root/build-windows}" && pwd)"
work="$(mktemp -d)"
wine=(bash "$root/cmake/wine.sh" "$windows/wineprefix")
trap 'rm -rf "$work"; "${wine[@]}" stop' EXIT
passed=0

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
  passed=$((passed + 1))
}
has_licence() {  # FILE: holds the MIT licence of the vespalun authors
  grep -q 'Copyright.* the vespalun authors' "$1" &&
    grep -q 'Permission is hereby granted, free of charge' "$1" ||
    { echo "FAILED: no licence in $1"; exit 1; }
}

(cd "$native" && cpack -B "$work/native" >/dev/null)
deb=("$work"/native/vespalun_*.deb)
# Not one error or warning; the info tags are shown.
lintian --display-info "${deb[0]}" | tee "$work/lintian.log"
if grep -E '^[EW]: ' "$work/lintian.log"; then
  echo "FAILED: lintian"
  exit 1
fi
mkdir -p "$work/root/var/lib/dpkg/updates" "$work/root/var/lib/dpkg/info"
: >"$work/root/var/lib/dpkg/status"
# Its dependencies (libc6, libstdc++6) are the machine's, not the scratch root's.
dpkg --root="$work/root" --force-depends --force-script-chrootless -i "${deb[0]}" \
  >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; echo "FAILED: dpkg -i"; exit 1; }
[ -f "$work/root/usr/share/man/man1/vespalun.1.gz" ] || { echo "FAILED: no manual page"; exit 1; }
has_licence "$work/root/usr/share/doc/vespalun/copyright"
dpkg --root="$work/root" -s vespalun | grep -q '^Status: install ok installed'
mkdir -p "$work/run-deb"
converts "$work/run-deb" "$work/root/usr/bin/vespalun"

mkdir -p "$work/tgz" "$work/run-tgz"
tar -xzf "$work"/native/vespalun-*.tar.gz -C "$work/tgz"
converts "$work/run-tgz" "$work"/tgz/vespalun-*/bin/vespalun
has_licence "$(echo "$work"/tgz/vespalun-*/share/doc/vespalun/copyright)"

(cd "$windows" && cpack -B "$work/windows" >/dev/null)
mkdir -p "$work/zip" "$work/run-zip"
unzip -q "$work"/windows/vespalun-*.zip -d "$work/zip"
for file in vespalun.exe README.md vespalun.txt LICENSE.txt; do
  [ -f "$work"/zip/vespalun-*/"$file" ] || { echo "FAILED: the .zip lacks $file"; exit 1; }
done
has_licence "$(echo "$work"/zip/vespalun-*/LICENSE.txt)"
# The manual's Windows text: every line ended by CR LF, drives and cmd rather than / and a shell.
manual="$(echo "$work"/zip/vespalun-*/vespalun.txt)"
grep -q 'convert a tape image into a disk image' "$manual"
if grep -q $'[^\r]$' "$manual" || grep -q -e 'whose root is' -e 'printf' -e 'Ctrl+\\' "$manual" ||
  ! grep -q -e 'Ctrl+Break' "$manual" || ! grep -q 'C:\\Users\\ann>vespalun < name.txt' "$manual"; then
  echo "FAILED: the .zip's manual is not the Windows text with CR LF line ends"
  exit 1
fi
converts "$work/run-zip" "${wine[@]}" run "$(echo "$work"/zip/vespalun-*/vespalun.exe)"
echo "packages: $passed passed, 0 failed"

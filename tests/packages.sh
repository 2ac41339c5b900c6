#!/usr/bin/env bash
# The release packages, made and used: the .deb checked by lintian, its dependencies read and
# installed by dpkg into a scratch root; the .tar.gz unpacked, its static vespalun run in an
# empty root; each one's vespalun and vespalun-batch converting a tape; the Windows .zip
# unpacked, its texts read and its vespalun.exe and vespalun-batch.exe converting a tape under
# Wine. Each holds the licence. What needs root (a
# mount namespace, chroot) skips itself elsewhere, with a line "SKIPPED: ...".
#   bash tests/packages.sh [NATIVE_BUILD [WINDOWS_BUILD]]      (build, build-windows)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
native="$(cd "${1:-$root/build}" && pwd)"
windows="$(cd "${2:-$root/build-windows}" && pwd)"
work="$(mktemp -d)"
wine=(bash "$root/cmake/wine.sh" "$windows/wineprefix")
trap 'rm -rf "$work"; "${wine[@]}" stop' EXIT
passed=0
skipped=0
skip() {  # REASON
  echo "SKIPPED: $1"
  skipped=$((skipped + 1))
}
as_root() { [ "$(id -u)" -eq 0 ]; }

# A tape of one data block, and converts(): each package's vespalun converting it.
source "$root/tests/support/converts.sh"
game_tape "$native"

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
for page in vespalun vespalun-batch; do
  [ -f "$work/root/usr/share/man/man1/$page.1.gz" ] || { echo "FAILED: no manual page $page"; exit 1; }
done
has_licence "$work/root/usr/share/doc/vespalun/copyright"
dpkg --root="$work/root" -s vespalun | grep -q '^Status: install ok installed'
# Linked against the system's libraries, and depending on their packages.
depends="$(dpkg-deb -f "${deb[0]}" Depends)"
echo "Depends: $depends"
if ! [[ "$depends" =~ (^|, )libc6\ \(\>=\ [0-9.]+\) ]] ||
  ! readelf -d "$work/root/usr/bin/vespalun" | grep -q 'NEEDED.*libc\.so'; then
  echo "FAILED: the .deb's vespalun is not linked against libc6, or does not depend on it"
  exit 1
fi
# Without dpkg-shlibdeps, which finds those dependencies, no .deb at all: /usr/bin without it, in
# a mount namespace of this command's own.
if as_root && unshare -m true 2>/dev/null; then
  if (cd "$native" && unshare -m bash -c '
      set -e
      mkdir "$1/usr-bin"
      mount --bind /usr/bin "$1/usr-bin"
      mount -t tmpfs tmpfs /usr/bin
      for program in "$1"/usr-bin/*; do
        case "${program##*/}" in
          dpkg-shlibdeps) ;;
          cmake | cpack) "$1/usr-bin/cp" "$program" /usr/bin/ ;;  # they find their modules so
          *) "$1/usr-bin/ln" -s "$program" /usr/bin/ ;;
        esac
      done
      cpack -G DEB -B "$1/no-shlibdeps"' bash "$work") >"$work/no-shlibdeps.log" 2>&1 ||
    ! grep -q 'dpkg-shlibdeps, which is missing' "$work/no-shlibdeps.log" ||
    compgen -G "$work/no-shlibdeps/*.deb" >/dev/null; then
    cat "$work/no-shlibdeps.log"
    echo "FAILED: cpack without dpkg-shlibdeps did not refuse the .deb"
    exit 1
  fi
  echo "no .deb without dpkg-shlibdeps: $(grep -o 'No .deb: [^(]*' "$work/no-shlibdeps.log")"
  passed=$((passed + 1))
else
  skip "cpack without dpkg-shlibdeps: hiding it needs root (a mount namespace)"
fi
mkdir -p "$work/run-deb"
converts "$work/run-deb" "$work/root/usr/bin/vespalun"
batch_converts "$work/run-deb" / "$work/root/usr/bin/vespalun-batch"

mkdir -p "$work/tgz" "$work/run-tgz"
tar -xzf "$work"/native/vespalun-*.tar.gz -C "$work/tgz"
tgz="$(echo "$work"/tgz/vespalun-*)"
(cd "$tgz" && find . -type f | LC_ALL=C sort) >"$work/tgz.list"
if [ "$(cat "$work/tgz.list")" != "$(printf '%s\n' ./LICENSE ./README.md ./bin/vespalun \
  ./bin/vespalun-batch ./share/man/man1/vespalun-batch.1.gz ./share/man/man1/vespalun.1.gz)" ]
then
  cat "$work/tgz.list"
  echo "FAILED: the .tar.gz holds other files than the programs, their manuals, README and LICENSE"
  exit 1
fi
has_licence "$tgz/LICENSE"
# Every file the README links to is in the tarball beside it (links within it and to the web
# aside).
for link in $(grep -o '](\([^)]*\))' "$tgz/README.md" | sed 's/^](//; s/)$//; s/#.*//'); do
  case "$link" in *://*) continue ;; esac
  [ -e "$tgz/$link" ] || { echo "FAILED: the .tar.gz's README links to $link, which it lacks"; exit 1; }
done
echo "the .tar.gz's README links only to what it holds"
passed=$((passed + 1))
# Linked statically: no library asked for, no loader.
for program in vespalun vespalun-batch; do
  if readelf -lW "$tgz/bin/$program" | grep -q INTERP || readelf -d "$tgz/bin/$program" | grep NEEDED
  then
    echo "FAILED: the .tar.gz's $program is not linked statically"
    exit 1
  fi
done
converts "$work/run-tgz" "$tgz/bin/vespalun"
batch_converts "$work/run-tgz" / "$tgz/bin/vespalun-batch"
# ...so that it runs in a root that holds nothing but itself.
if as_root; then
  mkdir -p "$work/empty-root/bin"
  cp "$tgz/bin/vespalun" "$work/empty-root/bin/"
  version="$(chroot "$work/empty-root" /bin/vespalun --version)" ||
    { echo "FAILED: the .tar.gz's vespalun does not start in an empty root"; exit 1; }
  [[ "$version" == "vespalun "*$'\nCopyright (C) '*' the vespalun authors'$'\n'* ]] ||
    { echo "FAILED: --version has no copyright line: $version"; exit 1; }
  echo "starts in an empty root: ${version%%$'\n'*}"
  passed=$((passed + 1))
  converts "$work/empty-root" chroot "$work/empty-root" /bin/vespalun
  cp "$tgz/bin/vespalun-batch" "$work/empty-root/bin/"
  batch_converts "$work/empty-root" / chroot "$work/empty-root" /bin/vespalun-batch
else
  skip "the static vespalun in an empty root: chroot needs root"
fi

(cd "$windows" && cpack -B "$work/windows" >/dev/null)
mkdir -p "$work/zip" "$work/run-zip"
unzip -q "$work"/windows/vespalun-*.zip -d "$work/zip"
zip="$(echo "$work"/zip/vespalun-*)"
(cd "$zip" && LC_ALL=C ls) >"$work/zip.list"
if [ "$(cat "$work/zip.list")" != "$(printf '%s\n' LICENSE.txt README.txt vespalun-batch.exe \
  vespalun-batch.txt vespalun.exe vespalun.txt)" ]
then
  cat "$work/zip.list"
  echo "FAILED: the .zip holds other files than the two programs and their texts, README, LICENSE"
  exit 1
fi
has_licence "$zip/LICENSE.txt"
# Its texts as Notepad reads them: every line ended by CR LF, none wider than a console.
for text in "$zip"/*.txt; do
  if grep -q -v $'\r$' "$text" ||
    ! awk '{ sub(/\r$/, "") } length > 80 { wide = 1 } END { exit wide }' "$text"; then
    echo "FAILED: ${text##*/} has a line without CR LF or wider than 80 columns"
    exit 1
  fi
done
# The README speaks of cmd; the manual is the Windows text: drives and cmd rather than / and a
# shell, the Windows forms of --help and every DOS device name, no word broken at a line's end.
grep -q 'C:\\Users\\ann\\tapes>vespalun < name.txt' "$zip/README.txt" ||
  { echo "FAILED: README.txt has no cmd example"; exit 1; }
manual="$zip/vespalun.txt"
grep -q 'convert a tape image into a disk image' "$manual"
if grep -q -i -e 'whose root is' -e 'printf' -e 'quit key' -e 'descriptor' -e 'terminal' \
  -e 'shell' -e 'signal' "$manual" || ! grep -q -F 'Ctrl+C, Ctrl+\, Ctrl+Break' "$manual" ||
  ! grep -q 'C:\\Users\\ann>vespalun < name.txt' "$manual"; then
  echo "FAILED: the .zip's manual is not the Windows text"
  exit 1
fi
for name in '/?, -?' CON, PRN, AUX, NUL, 'COM1 to COM9' 'LPT1 to LPT9' \
  'COM or LPT followed by a superscript digit 1, 2 or 3'; do
  tr -s ' \r\n' ' ' <"$manual" | grep -q -F -- "$name" ||
    { echo "FAILED: the .zip's manual does not name $name"; exit 1; }
done
if grep -n $'[[:alnum:]]-\r$' "$manual"; then
  echo "FAILED: the .zip's manual breaks words at a line's end"
  exit 1
fi
echo "the .zip's texts: README.txt, the Windows manual and the licence, CR LF, 80 columns"
passed=$((passed + 1))
version="$("${wine[@]}" run "$zip/vespalun.exe" --version)"
[[ "$version" == "vespalun "*$'\r\nCopyright (C) '*' the vespalun authors'$'\r\n'* ]] ||
  { echo "FAILED: vespalun.exe --version has no copyright line: $version"; exit 1; }
converts "$work/run-zip" "${wine[@]}" run "$zip/vespalun.exe"
# The batch's Windows text speaks of cmd too.
grep -q 'if errorlevel 1' "$zip/vespalun-batch.txt" && ! grep -q -i -e 'terminal' -e 'find ' \
  "$zip/vespalun-batch.txt" || { echo "FAILED: vespalun-batch.txt is not the Windows text"; exit 1; }
batch_converts "$work/run-zip" '\' "${wine[@]}" run "$zip/vespalun-batch.exe"
echo "packages: $passed passed, 0 failed, $skipped skipped"

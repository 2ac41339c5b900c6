#!/usr/bin/env bash
# Wine for this build's programs: a prefix of the build's own and one server for all of them,
# started on first use with no stream of ours (a server or wineboot holding a test's output pipe
# would keep the test waiting after it), and stopped at the end.
#   bash cmake/wine.sh PREFIX run PROGRAM [ARGUMENT...]     (the build's emulator)
#   bash cmake/wine.sh PREFIX join PROGRAM [ARGUMENT...]    (in the server running already)
#   bash cmake/wine.sh PREFIX stop
set -euo pipefail
# Debian's Wine has no preloader to keep its fixed addresses free: a randomly placed heap can
# take the page of the shared user data, and the loader then exits with status 1 and no word
# (about one start in a few thousand). Without address randomization it never does; the
# processes Wine starts inherit that. Where randomization cannot be turned off, Wine as it is.
loader=(/usr/lib/wine/wine64)
if setarch "$(uname -m)" --addr-no-randomize true 2>/dev/null; then
  loader=(setarch "$(uname -m)" --addr-no-randomize /usr/lib/wine/wine64)
fi
export WINEPREFIX="$1" WINEDEBUG=-all
mode="$2"
shift 2

if [ "$mode" = join ]; then
  exec "${loader[@]}" "$@"
fi
if [ "$mode" = stop ]; then
  wineserver -k </dev/null >/dev/null 2>&1 || true
  wineserver -w </dev/null >/dev/null 2>&1 || true
  exit 0
fi

mkdir -p "$WINEPREFIX"
(
  flock 9
  # The prefix is made first, and its server let go: a server started on an empty prefix leaves
  # Wine's console reading no keys from a terminal.
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "${loader[@]}" wineboot -i </dev/null >/dev/null 2>&1 9>&-
    wineserver -w 9>&-
  fi
  # Fails at once where the server runs already; otherwise Wine's services under the new one.
  # It outlives its last program by half a minute, so that the next finds it running. Neither
  # keeps the lock.
  if wineserver -p30 </dev/null >/dev/null 2>&1 9>&-; then
    "${loader[@]}" wineboot </dev/null >/dev/null 2>&1 9>&-
  fi
) 9>"$WINEPREFIX.lock"
exec "${loader[@]}" "$@"

#!/usr/bin/env bash
# Runs that meet under Wine: 16 runs of vespalun.exe at once on one name, round after round, each
# round over an older disk image. Each run completes or says "Permission denied", and the disk
# image left is always the tape's.
#   bash tests/windows/runs_meet.sh VESPALUN_EXE VESPALUN_TEST_TAPE    (in the caller's Wine
#   prefix and server)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
exe="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
wine=(bash "$root/cmake/wine.sh" "$WINEPREFIX" join)
runs=16
rounds=${ROUNDS:-10}
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Two data blocks of 200 and 100 bytes, and the image they make.
"$2" "$work/game.k7" "$work/expected.dsk" bytes:200 fill:100:b

typed=$'Nom du fichier sans extension : game\r\n'
completed="$typed"$'\r\nConversion terminee\r\nMerci d\'avoir utilise MIRABELL\r\n'
refused_tape="$typed"$'\r\nPermission denied in module VESPALUN at address 0F6B:00E9\r\n'
refused_image="$typed"$'\r\nPermission denied in module VESPALUN at address 0F6B:015B\r\n'
failed=0
done_runs=0
refused_runs=0
for round in $(seq "$rounds"); do
  printf 'an older image, of another run' >"$work/game.dsk"
  for i in $(seq "$runs"); do
    (cd "$work" && printf 'game\r' | "${wine[@]}" "$exe" >"out.$i" 2>&1) &
  done
  wait
  for i in $(seq "$runs"); do
    output="$(cat "$work/out.$i"; printf x)"
    output="${output%x}"
    if [ "$output" = "$completed" ]; then
      done_runs=$((done_runs + 1))
    elif [ "$output" = "$refused_tape" ] || [ "$output" = "$refused_image" ]; then
      refused_runs=$((refused_runs + 1))
    else
      echo "FAILED: round $round, run $i ended otherwise:"
      [ "$failed" -ne 0 ] || printf '%s' "$output" | od -c | tail -5
      failed=1
    fi
  done
  if ! cmp -s "$work/game.dsk" "$work/expected.dsk"; then
    echo "FAILED: round $round left a disk image that is not the tape's ($(stat -c %s "$work/game.dsk") bytes)"
    failed=1
  fi
done
if [ "$failed" -ne 0 ]; then
  exit 1
fi
echo "runs that meet under Wine: $rounds rounds of $runs runs passed ($done_runs completed, $refused_runs refused)"

# Sourced by tests/packages.sh and tests/cross.sh, which set $work (a scratch directory) first.
#   game_tape NATIVE_BUILD: $work/game.k7, one data block whose payload is ABC (vespalun_test_tape)
#   converts DIRECTORY COMMAND...: runs COMMAND there on game.k7, its standard streams redirected,
#     and checks what it wrote and made; counts it in $passed, or ends the script with "FAILED: ..."
#   batch_converts DIRECTORY SEPARATOR COMMAND...: runs the batch COMMAND there on a folder of one
#     tape with a name no DOS name could be, SEPARATOR the one its lines show; counted likewise
game_tape() {
  "$1/vespalun_test_tape" "$work/game.k7" "$work/game.expected" text:ABC
}
converts() {
  local dir="$1"
  shift
  local expected=$'Nom du fichier sans extension : game\r\n\r\nConversion terminee\r\n'
  expected+=$'Merci d\'avoir utilise MIRABELL\r\n'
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
  passed=$((${passed:-0} + 1))
}
batch_converts() {  # DIRECTORY SEPARATOR COMMAND...: runs COMMAND there on a folder of one tape
  local dir="$1" separator="$2"
  shift 2
  rm -rf "$dir/tapes"
  mkdir -p "$dir/tapes"
  cp "$work/game.k7" "$dir/tapes/My Game (1).K7"
  local output
  output="$(cd "$dir" && "$@" tapes </dev/null | tr -d '\r'; printf x)"
  if [ "$output" != "tapes${separator}My Game (1).K7: converted, 3 bytes"$'\n'"1 converted, 0 failed"$'\n'x ] ||
    [ "$(cat "$dir/tapes/My Game (1).dsk")" != ABC ]; then
    echo "FAILED: $* did not convert the collection"
    printf '%s' "${output%x}" | od -c | head
    exit 1
  fi
  echo "converts a collection: $*"
  passed=$((${passed:-0} + 1))
}

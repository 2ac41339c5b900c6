# What bench/run.sh and bench/contents.sh share; sourced, with root set.

# Builds vespalun and the tape makers named in build-perf (the bench preset), and moves to a
# working directory of its own on a tmpfs, removed at the exit, where it builds the limit. Sets
# build and vespalun.
prepare() {  # "MAKER_TARGET..." NAME
  build="$root/build-perf"
  # shellcheck disable=SC2086 # the targets, one word each
  (cd "$root" && cmake --preset bench >/dev/null &&
    CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" \
      cmake --build --preset bench --target vespalun $1 >/dev/null)
  vespalun="$build/vespalun"
  work="$(mktemp -d "${BENCH_DIR:-/dev/shm}/vespalun-$2-XXXXXX")"
  trap 'rm -rf "$work"' EXIT
  cd "$work"
  printf 'tape\r' >name.txt
  "${CC:-cc}" -O2 -o limit "$root/bench/limit.c"
}

now() { echo "${EPOCHREALTIME/./}"; }  # microseconds
seconds() { awk -v us="$1" 'BEGIN { printf "%.3f", us / 1e6 }'; }
median() {
  sort -g | awk '{ v[NR] = $1 }
    END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# The floor of the same work, done plainly: tape.k7 read in 64 KiB reads, expected.dsk written in
# 512-byte writes and synced, as vespalun syncs its disk image. Prints its wall time in
# microseconds.
floor() {
  rm -f floor.dsk
  local start end
  start=$(now)
  dd if=tape.k7 of=/dev/null bs=64K status=none
  dd if=expected.dsk of=floor.dsk ibs=64K obs=512 conv=fsync status=none
  end=$(now)
  echo $((end - start))
}

# The limit of the same work: the conversion's own system calls in one process (bench/limit.c,
# built by prepare), the disk image's bytes taken from expected.dsk. Prints its wall time in
# microseconds.
limit() {
  rm -f limit.dsk
  local start end
  start=$(now)
  ./limit tape.k7 expected.dsk limit.dsk
  end=$(now)
  cmp -s limit.dsk expected.dsk || { echo "the limit wrote another disk image" >&2; exit 1; }
  echo $((end - start))
}

# One conversion of tape.k7, checked byte for byte against expected.dsk; prints its wall time in
# microseconds. Words given go before vespalun (a command that measures it).
convert() {
  rm -f tape.dsk
  local start end
  start=$(now)
  "$@" "$vespalun" <name.txt >screen.txt
  end=$(now)
  if ! grep -q 'Conversion terminee' screen.txt; then
    echo "vespalun failed:" >&2
    cat screen.txt >&2
    exit 1
  fi
  if ! cmp -s tape.dsk expected.dsk; then
    echo "vespalun's disk image differs from the expected one" >&2
    exit 1
  fi
  echo $((end - start))
}

# The instructions that one conversion of tape.k7 executes, by callgrind (repeatable, unlike
# times); nothing where valgrind is missing. Words given go before vespalun.
instructions() {
  command -v valgrind >/dev/null || return 0
  rm -f tape.dsk callgrind.out
  valgrind --tool=callgrind --callgrind-out-file=callgrind.out "$@" "$vespalun" <name.txt \
    >/dev/null 2>valgrind.txt || { cat valgrind.txt >&2; exit 1; }
  awk '/^summary:/ { print $2; exit }' callgrind.out
}

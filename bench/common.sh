# What bench/run.sh and bench/contents.sh share; sourced, in the working directory of the run.
now() { echo "${EPOCHREALTIME/./}"; }  # microseconds
seconds() { awk -v us="$1" 'BEGIN { printf "%.3f", us / 1e6 }'; }
median() {
  sort -g | awk '{ v[NR] = $1 }
    END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# The floor of the same work, done plainly: tape.k7 read in 64 KiB reads, expected.dsk written in
# 512-byte writes. Prints its wall time in microseconds.
floor() {
  rm -f floor.dsk
  local start end
  start=$(now)
  dd if=tape.k7 of=/dev/null bs=64K status=none
  dd if=expected.dsk of=floor.dsk ibs=64K obs=512 status=none
  end=$(now)
  echo $((end - start))
}

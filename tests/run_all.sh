#!/usr/bin/env bash
# Builds vespalun and runs every test: one CMake workflow (CMakePresets.json) or script a stage,
# one after the other, each going on whatever the one before gave. Ends with a row for each
# stage and a verdict. CMAKE_BUILD_PARALLEL_LEVEL and CTEST_PARALLEL_LEVEL cap the parallelism
# (the cores where unset).
set -uo pipefail
cd "$(dirname "$0")/.."
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"

# NAME and its command. A new build is one workflow preset and one row here.
stages=(
  "native       cmake --workflow --preset native"
  "windows      cmake --workflow --preset windows"
  "windows-e2e  cmake --workflow --preset windows-e2e"
  "packages     bash tests/packages.sh build build-windows"
  "cross        bash tests/cross.sh"
  "sanitize     cmake --workflow --preset sanitize"
  "fuzz         cmake --workflow --preset fuzz"
  "bench        cmake --workflow --preset bench"
  "web          cmake --workflow --preset web"
)

# The tests a stage skipped, one row each, NAME<TAB>REASON: the rows "(Skipped)" of each ctest
# run, with the reason that test gave in the LastTest.log of ctest's build directory (GoogleTest's
# skip message, or else the test's last line of output); and a script's own "SKIPPED: REASON"
# lines, with the name "-".
skipped_tests() {  # LOG
  awk '
    /^Test project / { dirs[++ndirs] = substr($0, 14) }
    /^The following tests did not run:/ { on = 1; next }
    on && /^[ \t]+[0-9]+ - .* \(Skipped\)$/ {
      sub(/^[ \t]+[0-9]+ - /, ""); sub(/ \(Skipped\)$/, ""); names[++n] = $0; next
    }
    on && /^[ \t]+[0-9]+ - / { next }
    { on = 0 }
    /^SKIPPED: / { print "-\t" substr($0, 10) }
    END {
      for (d = 1; d <= ndirs; ++d) {
        file = dirs[d] "/Testing/Temporary/LastTest.log"
        while ((getline line < file) > 0) {
          if (line ~ /^[0-9]+\/[0-9]+ Testing: /) {
            test = line; sub(/^[0-9]+\/[0-9]+ Testing: /, "", test)
            reason[test] = ""; last = ""; after_skip = 0; output = 0
          } else if (line == "Output:") {
            output = 1; getline line < file  # its rule
          } else if (line == "<end of output>") {
            output = 0; if (reason[test] == "") reason[test] = last
          } else if (output && line != "") {
            if (after_skip && reason[test] == "") reason[test] = line
            if (line ~ /: Skipped$/) after_skip = 1; else last = line
          }
        }
        close(file)
      }
      for (i = 1; i <= n; ++i) {
        r = reason[names[i]] != "" ? reason[names[i]] : "no reason given"
        sub(/  # GetParam\(\) = .*/, "", names[i])  # the name alone, without its parameter
        print names[i] "\t" r
      }
    }' "$1"
}

logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT
summary=()
failures=()
skips=()
failed=0
tests_passed=0
tests_failed=0
tests_skipped=0
for row in "${stages[@]}"; do
  read -r name command <<<"$row"
  echo "==> $name: $command (started $(date +%T))"
  start=$SECONDS
  $command 2>&1 | tee "$logs/$name"
  status=${PIPESTATUS[0]}
  # The tests' own count: ctest's closing row, or a script's "N passed, N failed, N skipped".
  counts=$(sed -nE 's/.* tests passed, ([0-9]+) tests failed out of ([0-9]+)$/\2 \1/p;
    s/.*: ([0-9]+) passed, ([0-9]+) failed.*/\1 \2 x/p' "$logs/$name" | awk '
    $3 == "x" { p += $1; f += $2; next } { p += $1 - $2; f += $2 } END { print p + 0, f + 0 }')
  read -r passed failing <<<"$counts"
  # ctest counts a skipped test as passed; a script counts its own apart.
  skipped_rows="$(skipped_tests "$logs/$name")"
  read -r skipped_by_ctest skipping < <(awk -F '\t' '
    NF > 1 { ++all; if ($1 != "-") ++by_ctest } END { print by_ctest + 0, all + 0 }' <<<"$skipped_rows")
  passed=$((passed - skipped_by_ctest))
  tests_passed=$((tests_passed + passed))
  tests_failed=$((tests_failed + failing))
  tests_skipped=$((tests_skipped + skipping))
  # One row for each reason: how many tests gave it, and the first of them.
  mapfile -t -O "${#skips[@]}" skips < <(awk -F '\t' -v stage="$name" '
    NF < 2 { next }
    !($2 in count) { order[++n] = $2; first[$2] = $1 }
    { ++count[$2] }
    END {
      for (i = 1; i <= n; ++i) {
        r = order[i]
        if (first[r] == "-") print stage ": " r
        else if (count[r] == 1) print stage ": " first[r] ": " r
        else print stage ": " r " (" count[r] " tests, " first[r] " the first)"
      }
    }' <<<"$skipped_rows")
  verdict=passed
  if [ "$status" -ne 0 ]; then
    verdict=FAILED
    failed=$((failed + 1))
    # A stage that failed before any test could fail (a build, a script's own check) counts as
    # one failed test, so that the closing row never says "0 failed" after a failure.
    if [ "$failing" -eq 0 ]; then
      failing=1
      tests_failed=$((tests_failed + 1))
    fi
    # What failed, kept for the end, where a log's tail shows it: ctest's list, and a script's
    # own "FAILED: ..." lines.
    mapfile -t -O "${#failures[@]}" failures < <(awk -v stage="$name" '
      /^The following tests FAILED:/ { on = 1; next }
      on && /^[ \t]+[0-9]+ - / { sub(/^[ \t]+[0-9]+ - /, ""); print stage ": " $0; next }
      { on = 0 }
      /^FAILED: / { sub(/^FAILED: /, ""); print stage ": " $0 }' "$logs/$name")
  fi
  summary+=("$(printf '%-12s %-7s %4ds  %5d tests passed, %d failed, %d skipped' "$name" \
    "$verdict" $((SECONDS - start)) "$passed" "$failing" "$skipping")")
done

echo
echo "==> stages"
printf '%s\n' "${summary[@]}"
[ "${#skips[@]}" -eq 0 ] || printf 'SKIPPED %s\n' "${skips[@]}"
[ "${#failures[@]}" -eq 0 ] || printf 'FAILED %s\n' "${failures[@]}"
if [ "$failed" -eq 0 ]; then
  echo "all ${#stages[@]} stages passed"
else
  echo "$failed of ${#stages[@]} stages FAILED"
fi
echo "$tests_passed passed, $tests_failed failed, $tests_skipped skipped"
[ "$failed" -eq 0 ]

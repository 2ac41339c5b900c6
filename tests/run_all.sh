#!/usr/bin/env bash
# Builds vespalun and runs every test: one CMake workflow (CMakePresets.json) or script a stage,
# one after the other, each going on whatever the one before gave. Ends with a row for each
# stage and a verdict. CMAKE_BUILD_PARALLEL_LEVEL and CTEST_PARALLEL_LEVEL cap the parallelism:
# where unset, a compile a core, and two tests a core, since most of them wait on a terminal, a
# pipe, an emulator or Wine's server most of their time (a test that keeps its core busy, as a
# fuzzer does, says so with PROCESSORS 2); never more than 16 tests at once, so that the
# timing-bound terminal tests of a large machine meet no more load than they have been run at.
set -uo pipefail
cd "$(dirname "$0")/.."
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
cores=$(nproc)
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$((2 * cores < 16 ? 2 * cores : 16))}"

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
  touch "$logs/$name.start"
  $command 2>&1 | tee "$logs/$name"
  status=${PIPESTATUS[0]}
  # The tests' own count: the JUnit files that the stage's ctest runs wrote (outputJUnitFile of
  # the test presets, BUILD/junit-PRESET.xml), read by tests/results.py, and a script's own
  # "NAME: N passed, N failed, N skipped" and "SKIPPED: REASON" lines.
  mapfile -t junit < <(find . -maxdepth 2 -path './build*/junit-*.xml' -newer "$logs/$name.start")
  results="$(python3 tests/results.py "${junit[@]}")" ||
    results=$'counts 0 1 0\nfailed\tthe JUnit files: tests/results.py could not read them'
  read -r _ passed failing skipping <<<"${results%%$'\n'*}"
  read -r script_passed script_failed < <(sed -nE \
    's/^[[:alnum:]_-]+: ([0-9]+) passed, ([0-9]+) failed, [0-9]+ skipped$/\1 \2/p' "$logs/$name" |
    awk '{ p += $1; f += $2 } END { print p + 0, f + 0 }')
  # The tests skipped, NAME<TAB>REASON, a script's with the name "-".
  skipped_rows="$(sed -n 's/^skipped\t//p' <<<"$results"
    sed -n 's/^SKIPPED: /-\t/p' "$logs/$name")"
  script_skipped=$(grep -c '^SKIPPED: ' "$logs/$name")
  passed=$((passed + script_passed))
  failing=$((failing + script_failed))
  skipping=$((skipping + script_skipped))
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
    # What failed, kept for the end, where a log's tail shows it: the tests that the JUnit files
    # hold as failed, and a script's own "FAILED: ..." lines.
    mapfile -t -O "${#failures[@]}" failures < <(
      { sed -n 's/^failed\t//p' <<<"$results"; sed -n 's/^FAILED: //p' "$logs/$name"; } |
        sed "s/^/$name: /")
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

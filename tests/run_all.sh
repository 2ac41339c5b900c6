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
  "cross        bash tests/cross.sh build"
  "sanitize     cmake --workflow --preset sanitize"
  "fuzz         cmake --workflow --preset fuzz"
  "bench        cmake --workflow --preset bench"
  "web          cmake --workflow --preset web"
)

logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT
summary=()
failures=()
failed=0
tests_passed=0
tests_failed=0
for row in "${stages[@]}"; do
  read -r name command <<<"$row"
  echo "==> $name: $command (started $(date +%T))"
  start=$SECONDS
  $command 2>&1 | tee "$logs/$name"
  status=${PIPESTATUS[0]}
  # The tests' own count: ctest's closing row, or a script's "N passed, N failed".
  counts=$(sed -nE 's/.* tests passed, ([0-9]+) tests failed out of ([0-9]+)$/\2 \1/p;
    s/.*: ([0-9]+) passed, ([0-9]+) failed.*/\1 \2 x/p' "$logs/$name" | awk '
    $3 == "x" { p += $1; f += $2; next } { p += $1 - $2; f += $2 } END { print p + 0, f + 0 }')
  read -r passed failing <<<"$counts"
  tests_passed=$((tests_passed + passed))
  tests_failed=$((tests_failed + failing))
  verdict=passed
  if [ "$status" -ne 0 ]; then
    verdict=FAILED
    failed=$((failed + 1))
    # What failed, kept for the end, where a log's tail shows it: ctest's list, and a script's
    # own "FAILED: ..." lines.
    mapfile -t -O "${#failures[@]}" failures < <(awk -v stage="$name" '
      /^The following tests FAILED:/ { on = 1; next }
      on && /^[ \t]+[0-9]+ - / { sub(/^[ \t]+[0-9]+ - /, ""); print stage ": " $0; next }
      { on = 0 }
      /^FAILED: / { sub(/^FAILED: /, ""); print stage ": " $0 }' "$logs/$name")
  fi
  summary+=("$(printf '%-12s %-7s %4ds  %5d tests passed, %d failed' "$name" "$verdict" \
    $((SECONDS - start)) "$passed" "$failing")")
done

echo
echo "==> stages"
printf '%s\n' "${summary[@]}"
[ "${#failures[@]}" -eq 0 ] || printf 'FAILED %s\n' "${failures[@]}"
if [ "$failed" -eq 0 ]; then
  echo "all ${#stages[@]} stages passed"
else
  echo "$failed of ${#stages[@]} stages FAILED"
fi
echo "$tests_passed passed, $tests_failed failed"
[ "$failed" -eq 0 ]

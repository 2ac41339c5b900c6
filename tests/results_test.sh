#!/usr/bin/env bash
# tests/results.py against the JUnit file of a real ctest run: a test that fails, times out,
# crashes or cannot run counts as failed; one that skips itself, or is disabled, as skipped; an
# unreadable file is an error.
#     bash tests/results_test.sh CMAKE CTEST
set -euo pipefail
cmake=$1
ctest=$2
results="$(cd "$(dirname "$0")" && pwd)/results.py"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(results NONE)
enable_testing()
add_test(NAME passes COMMAND true)
add_test(NAME fails COMMAND false)
add_test(NAME times_out COMMAND sleep 30)
set_tests_properties(times_out PROPERTIES TIMEOUT 1)
add_test(NAME crashes COMMAND sh -c "kill -SEGV $$")
add_test(NAME says_skipped COMMAND sh -c "echo 'SKIPPED: no wine here'; exit 77")
set_tests_properties(says_skipped PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME skips COMMAND sh -c "printf 'x.cpp:1: Skipped\\nno terminal\\n[  SKIPPED ] t\\n'")
set_tests_properties(skips PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
add_test(NAME missing COMMAND /nonexistent/program)
add_test(NAME setup COMMAND false)
set_tests_properties(setup PROPERTIES FIXTURES_SETUP fixture)
add_test(NAME needs_setup COMMAND true)
set_tests_properties(needs_setup PROPERTIES FIXTURES_REQUIRED fixture)
add_test(NAME disabled COMMAND true)
set_tests_properties(disabled PROPERTIES DISABLED TRUE)
CMAKE
"$cmake" -S "$work" -B "$work/build" >/dev/null
(cd "$work/build" && "$ctest" --output-junit junit.xml >/dev/null 2>&1) || true
got=$(python3 "$results" "$work/build/junit.xml" | sort)
expected=$(sort <<'ROWS'
counts 1 6 3
failed	fails (Failed)
failed	times_out (Failed)
failed	crashes (Failed)
skipped	says_skipped	no wine here
skipped	skips	no terminal
failed	missing (Not Run: Unable to find executable)
failed	setup (Failed)
failed	needs_setup (Not Run: Fixture dependency failed)
skipped	disabled	disabled
ROWS
)
if [ "$got" != "$expected" ]; then
  echo "FAILED: tests/results.py gave"
  echo "$got"
  exit 1
fi
# No file at all is no test; a file cut short is an error, never a count.
[ "$(python3 "$results")" = "counts 0 0 0" ] || { echo "FAILED: no files"; exit 1; }
head -c 200 "$work/build/junit.xml" >"$work/cut.xml"
if python3 "$results" "$work/cut.xml" >/dev/null 2>&1; then
  echo "FAILED: a JUnit file cut short was read"
  exit 1
fi
echo "results: counted as ctest ran them"

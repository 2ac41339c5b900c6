#!/usr/bin/env bash
# Builds vespalun and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESPALUN_TESTS=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

# vespalun.exe, built for Windows and tested under Wine.
bash tests/windows.sh build
# The .deb, the .tar.gz and the Windows .zip, each installed or unpacked and used.
bash tests/packages.sh build build-windows
# vespalun for a 32-bit and a big-endian processor, tested under qemu-user.
bash tests/cross.sh build

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer. A report ends the
# process with a non-zero status, so that a test fails on it (the end-to-end tests run the
# sanitized binary and check for status 0 and their exact output).
export ASAN_OPTIONS="halt_on_error=1:detect_stack_use_after_return=1:strict_string_checks=1"
ASAN_OPTIONS+=":check_initialization_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
# -O1 with line tables only: half the build time of -O2 -g, and the reports still name lines.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" \
  -DVESPALUN_SANITIZE=ON
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan --output-on-failure -j "$jobs"

# Each fuzz target for a minute; a finding fails the run.
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVESPALUN_FUZZ=ON -DVESPALUN_TESTS=OFF
cmake --build build-fuzz -j "$jobs"
bash fuzz/run.sh 60 build-fuzz

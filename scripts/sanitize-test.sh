#!/usr/bin/env bash
# Builds the core, rt8100ctl and the simulator with the address and
# undefined-behaviour sanitizers in a tree of their own (build/asan; override
# with ASAN_BUILD_DIR) and runs the link, job, CLI and record store tests
# under them, the store's beside a throw-away PostgreSQL server as in the
# main run. A sanitizer finding fails the test that met it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ASAN_BUILD_DIR:-${BUILD_DIR:-$root/build}/asan}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRT8100_SANITIZE=ON \
  -DRT8100_BUILD_CONSOLE=OFF -DRT8100_BUILD_BENCH=OFF >/dev/null
# Every test program of the four folders (the generator's per-folder
# targets), so that a test added there is built here too.
cmake --build "$build" -j"$(nproc)" --target rt8100ctl rt8100-sim \
  tests/link/all tests/jobs/all tests/cli/all tests/store/all
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=0:detect_leaks=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
cd "$build"
"$root/scripts/pg-test-server.sh" \
  ctest --output-on-failure -j"$(nproc)" --timeout 600 -L '^(link|jobs|cli|store)$'

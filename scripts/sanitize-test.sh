#!/usr/bin/env bash
# Builds the core, rt8100ctl and the simulator with the address and
# undefined-behaviour sanitizers in a tree of their own (build/asan; override
# with ASAN_BUILD_DIR) and runs the link, job and CLI tests under them. A
# sanitizer finding fails the test that met it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ASAN_BUILD_DIR:-${BUILD_DIR:-$root/build}/asan}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRT8100_SANITIZE=ON \
  -DRT8100_BUILD_CONSOLE=OFF -DRT8100_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target rt8100ctl rt8100-sim \
  link_tests \
  calendar_jobs_tests record_jobs_tests site_file_tests line_probe_tests grant_tests params_tests \
  cli_tests cli_card_tests cli_watch_tests cli_record_tests cli_site_tests cli_json_tests \
  cli_records_tests grant_cli_tests params_cli_tests
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=0:detect_leaks=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
cd "$build"
ctest --output-on-failure -j"$(nproc)" --timeout 600 -L '^(link|jobs|cli)$'

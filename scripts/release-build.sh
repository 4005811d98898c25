#!/usr/bin/env bash
# Builds the named targets (or all) as the programs are run and shipped: an
# optimised tree of its own in build/release (BUILD_DIR/release), without
# debug information, tests or benchmarks, and each library compiled in a few
# large units (the headers read a few times, not once per source).
# run.sh and package.sh share it; test.sh keeps build/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
tree="$build/release"
cmake -S "$root" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DRT8100_UNITY=ON -DCMAKE_OPTIMIZE_DEPENDENCIES=ON \
  -DRT8100_BUILD_TESTS=OFF -DRT8100_BUILD_BENCH=OFF >/dev/null
if [ $# -gt 0 ]; then
  cmake --build "$tree" -j"$(nproc)" --target "$@"
else
  cmake --build "$tree" -j"$(nproc)"
fi

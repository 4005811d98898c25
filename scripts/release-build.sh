#!/usr/bin/env bash
# Builds the named targets (or all) as the programs are run and shipped: an
# optimised tree of its own in build/release (BUILD_DIR/release), without
# debug information, tests or benchmarks, and with the Qt headers of the
# console read once into a precompiled header instead of once per file.
# run.sh and package.sh share it; test.sh keeps build/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
tree="$build/release"
# The compiler cache keeps what it can of a precompiled build only when told
# that the header's macros and time stamps may be trusted.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:+$CCACHE_SLOPPINESS,}pch_defines,time_macros"
cmake -S "$root" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DRT8100_PRECOMPILE_QT=ON \
  -DRT8100_BUILD_TESTS=OFF -DRT8100_BUILD_BENCH=OFF >/dev/null
if [ $# -gt 0 ]; then
  cmake --build "$tree" -j"$(nproc)" --target "$@"
else
  cmake --build "$tree" -j"$(nproc)"
fi

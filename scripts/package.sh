#!/usr/bin/env bash
# Builds the Debian package of the three programs into build/ (override with
# BUILD_DIR): a release build of its own in build/package, without tests or
# benchmarks, so the developer's build in build/ keeps its settings.
#   apt install ./build/rt8100_*.deb
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
tree="$build/package"
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DRT8100_BUILD_TESTS=OFF -DRT8100_BUILD_BENCH=OFF >/dev/null
cmake --build "$tree" -j"$(nproc)"
rm -f "$tree"/rt8100_*.deb
(cd "$tree" && cpack -G DEB >/dev/null)
deb="$(ls "$tree"/rt8100_*.deb)"
rm -f "$build"/rt8100_*.deb
cp "$deb" "$build/"
echo "$build/$(basename "$deb")"

#!/usr/bin/env bash
# Builds the Debian package of the three programs into build/ (override with
# BUILD_DIR), from the release tree that run.sh uses too (build/release), so
# the developer's build in build/ keeps its settings.
#   apt install ./build/rt8100_*.deb
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
tree="$build/release"
"$root/scripts/install-deps.sh"
"$root/scripts/release-build.sh"
rm -f "$tree"/rt8100_*.deb
(cd "$tree" && cpack -G DEB >/dev/null)
deb="$(ls "$tree"/rt8100_*.deb)"
rm -f "$build"/rt8100_*.deb
cp "$deb" "$build/"
echo "$build/$(basename "$deb")"

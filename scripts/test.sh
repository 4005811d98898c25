#!/usr/bin/env bash
# Installs what is missing, builds, runs every test, then builds the package,
# installs it, checks the installed programs and removes it (package-check.sh).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
export QT_QPA_PLATFORM=offscreen
cd "$build"
ctest --output-on-failure -j"$(nproc)" --timeout 300
# What an installed system gets: the package built, installed, checked, removed.
"$root/scripts/package-check.sh"

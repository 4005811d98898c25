#!/usr/bin/env bash
# Installs what is missing, checks the sources' format, builds, runs every test
# (the link, job, CLI and record store tests a second time under the
# sanitizers), then builds the package, installs it, checks the installed
# programs and removes it (package-check.sh).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
"$root/scripts/install-deps.sh"
# The sources as .clang-format wants them, before anything is built.
"$root/scripts/format-check.sh"
"$root/scripts/build.sh"
export QT_QPA_PLATFORM=offscreen
cd "$build"
"$root/scripts/pg-test-server.sh" ctest --output-on-failure -j"$(nproc)" --timeout 300
# The core, rt8100ctl and the simulator again with the address and
# undefined-behaviour sanitizers (their own tree, build/asan): the link, job,
# CLI and record store tests under them.
"$root/scripts/sanitize-test.sh"
# What an installed system gets: the package built, installed, checked, removed.
"$root/scripts/package-check.sh"

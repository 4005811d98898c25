#!/usr/bin/env bash
# Fails when a C++ source differs from .clang-format. The formatter is named
# by version: another clang-format formats some constructs otherwise, and the
# check must give the same answer on every machine. `--fix` formats instead.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
formatter=clang-format-14
command -v "$formatter" >/dev/null || { echo "format-check: $formatter is not installed" >&2; exit 1; }
cd "$root"
mapfile -t sources < <(git ls-files -- '*.cpp' '*.h' ':!:tests/fuzz/corpus/**')
if [ "${1:-}" = "--fix" ]; then
  "$formatter" -i "${sources[@]}"
  exit 0
fi
if ! "$formatter" --dry-run --Werror "${sources[@]}" 2>/tmp/format-check.$$; then
  sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: \(warning\|error\): .*/\1/p' /tmp/format-check.$$ | sort -u |
    sed 's/^/format-check: differs from .clang-format: /' >&2
  rm -f /tmp/format-check.$$
  echo "format-check: run 'bash scripts/format-check.sh --fix'" >&2
  exit 1
fi
rm -f /tmp/format-check.$$

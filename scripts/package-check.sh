#!/usr/bin/env bash
# Builds the Debian package, installs it with apt, checks what an installed
# system gets (versions, manual pages, completion, desktop entry, a clock
# read against the installed simulator, lintian), then removes it again.
# Runs as root, or through sudo otherwise; test.sh calls it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "package check: needs root or sudo" >&2; exit 1; }
  as_root=(sudo)
fi

fail() { echo "package check: $*" >&2; exit 1; }

deb="$("$root/scripts/package.sh" | tail -n 1)"
[ -f "$deb" ] || fail "no package built"
version="$(dpkg-deb -f "$deb" Version)"
echo "package check: $deb (version $version)"

# A package installed before the check is the operator's: the built one
# replaces it, but is not removed afterwards.
was_installed=0
if dpkg-query -W -f='${Status}' rt8100 2>/dev/null | grep -q "install ok installed"; then
  was_installed=1
fi

sim_pid=""
workdir="$(mktemp -d "${TMPDIR:-/tmp}/rt8100-package-check.XXXXXX")"
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$workdir"
  if [ "$was_installed" -eq 0 ]; then
    DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get purge -y -qq rt8100 >/dev/null 2>&1 || true
  fi
}
trap cleanup EXIT

DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq "$deb" >/dev/null

for program in rt8100ctl rt8100-sim rt8100-console; do
  path="$(command -v "$program")" || fail "$program is not on PATH"
  case "$path" in /usr/bin/*) ;; *) fail "$program found at $path, not the installed one" ;; esac
  said="$("$path" --version)" || fail "$program --version failed"
  [ "$said" = "$program $version" ] || fail "$program --version says \"$said\", the package is $version"
done
echo "package check: --version of the three programs: $version"

listing="$(dpkg -L rt8100)"
for page in rt8100ctl rt8100-sim rt8100-console; do
  grep -qx "/usr/share/man/man1/$page.1.gz" <<<"$listing" || fail "dpkg -L rt8100 lacks $page.1.gz"
done
man -w rt8100ctl >/dev/null || fail "man -w rt8100ctl finds no page"
bash -n /usr/share/bash-completion/completions/rt8100ctl || fail "the completion is not valid bash"
desktop-file-validate /usr/share/applications/rt8100-console.desktop ||
  fail "desktop-file-validate refused the desktop entry"
grep -qx "/usr/share/icons/hicolor/scalable/apps/rt8100-console.svg" <<<"$listing" || fail "no icon"
echo "package check: manual pages, completion, desktop entry and icon are in place"

# The installed programs against each other on a free loopback port.
/usr/bin/rt8100-sim --listen 127.0.0.1:0 >"$workdir/sim.out" 2>"$workdir/sim.err" &
sim_pid=$!
port=""
for _ in $(seq 200); do
  port="$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$workdir/sim.out" 2>/dev/null)"
  [ -n "$port" ] && break
  kill -0 "$sim_pid" 2>/dev/null || { cat "$workdir/sim.err" >&2; fail "rt8100-sim did not start"; }
  sleep 0.05
done
[ -n "$port" ] || fail "rt8100-sim said no port"
/usr/bin/rt8100ctl --tcp "127.0.0.1:$port" read-clock >"$workdir/clock" ||
  fail "read-clock against the installed simulator failed: $(cat "$workdir/clock")"
echo "package check: read-clock against the installed rt8100-sim: $(tr '\n' ' ' <"$workdir/clock")"

# Errors fail the check; warnings are listed for whoever publishes the
# package.
lintian_out="$(lintian --allow-root "$deb" 2>&1 || true)"
if grep -q '^E:' <<<"$lintian_out"; then
  echo "$lintian_out" >&2
  fail "lintian reports errors"
fi
if [ -n "$lintian_out" ]; then
  echo "package check: lintian warnings:"
  echo "$lintian_out" | sed 's/^/  /'
else
  echo "package check: lintian: clean"
fi
echo "package check: passed"

#!/usr/bin/env bash
# Installs what is missing, builds, starts the controller simulator (TCP
# 127.0.0.1:2001 and a pseudo-terminal) and opens the console. The simulator
# stops when the console exits.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
"$root/scripts/install-deps.sh"
# Only the two programs it runs, optimised and without debug information (the
# quickest first build); the console first, as its sources take longest.
# rt8100ctl: `scripts/release-build.sh rt8100ctl`; the tests: test.sh in build/.
"$root/scripts/release-build.sh" rt8100-console rt8100-sim
programs="$build/release"

# The simulator's pseudo-terminal keeps one path from run to run, so that the
# console's port field (or its remembered connection) finds it again. It
# lives in a folder of the user's own: a link there that someone else made
# could point the console, or the link's replacement, somewhere else.
if [ -n "${XDG_RUNTIME_DIR:-}" ]; then
  ttydir="$XDG_RUNTIME_DIR"
  controller_pty="$ttydir/rt8100-tty"
  issuer_pty="$ttydir/rt8100-issuer"
else
  ttydir="$HOME/.cache/rt8100"
  controller_pty="$ttydir/tty"
  issuer_pty="$ttydir/issuer"
  mkdir -p -m 700 "$ttydir"
fi
owned_by_me() { [ "$(stat -c %u -- "$1")" = "$(id -u)" ]; }
owned_by_me "$ttydir" || { echo "$ttydir belongs to another user; not putting the simulator's port there" >&2; exit 1; }
for path in "$controller_pty" "$issuer_pty"; do
  if [ -e "$path" ] || [ -L "$path" ]; then
    owned_by_me "$path" || { echo "$path belongs to another user; remove it or set XDG_RUNTIME_DIR" >&2; exit 1; }
  fi
done

rundir="$(mktemp -d "${TMPDIR:-/tmp}/rt8100.XXXXXX")"
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$rundir"
}
trap cleanup EXIT INT TERM

present="$rundir/present-card"
# Lines written to this pipe present cards on the emulated issuer; holding it
# open read-write here keeps the simulator from ever seeing its end.
mkfifo "$present"
exec 3<>"$present"
"$programs/sim/rt8100-sim" --listen 127.0.0.1:2001 --pty "$controller_pty" --demo \
  --event-interval 20 --issuer-pty "$issuer_pty" <&3 >"$rundir/sim.out" 2>"$rundir/sim.err" &
sim_pid=$!
for _ in $(seq 100); do
  grep -q "listening on" "$rundir/sim.out" 2>/dev/null && break
  kill -0 "$sim_pid" 2>/dev/null || { cat "$rundir/sim.err" >&2; exit 1; }
  sleep 0.05
done
echo "simulator: $(head -n 1 "$rundir/sim.out")"
echo "controller serial port (the console offers it): $controller_pty"
echo "card issuer port: $issuer_pty"
echo "present a card: echo '30 00 01 23 45 64' > $present   (type byte and D1..D5, hex)"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display here, so the console cannot open; reach the simulator with: $programs/cli/rt8100ctl --tcp 127.0.0.1:2001 read-clock (Ctrl+C stops the simulator)"
  wait "$sim_pid"
  exit 0
fi
"$programs/console/rt8100-console" --serial "$controller_pty" --issuer "$issuer_pty"

#!/usr/bin/env bash
# Runs COMMAND... beside a throw-away PostgreSQL cluster and stops it at the
# end. The cluster lives in a temporary folder, listens on a Unix socket
# there only (no TCP port), trusts its local users, and is owned by an
# unprivileged user: initdb and postgres refuse to run as root, so as root
# the cluster runs as "nobody". COMMAND gets the server's URL in
# RT8100_TEST_PG.
#
# A server that cannot start is reported and COMMAND runs without it (its
# PostgreSQL tests skip, saying why); with CI=true that fails the run.
# RT8100_PG_FSYNC=on keeps commits waiting for the disk (the benchmark's
# figure); tests run without it.
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }

bin="${RT8100_PG_BIN:-/usr/lib/postgresql/15/bin}"
folder=""
as_owner=()

stop_server() {
  if [ -n "$folder" ]; then
    if [ -f "$folder/data/postmaster.pid" ]; then
      "${as_owner[@]}" "$bin/pg_ctl" -D "$folder/data" -m immediate stop >/dev/null 2>&1 || true
    fi
    rm -rf "$folder"
  fi
}
trap stop_server EXIT
trap 'exit 130' INT TERM

start_server() {
  if [ ! -x "$bin/initdb" ] || [ ! -x "$bin/pg_ctl" ]; then
    reason="no PostgreSQL server programs in $bin (package postgresql)"
    return 1
  fi
  folder="$(mktemp -d /tmp/rt8100-pg.XXXXXX)"
  if [ "$(id -u)" -eq 0 ]; then
    command -v runuser >/dev/null || { reason="running as root and runuser is missing"; return 1; }
    chown nobody "$folder"
    as_owner=(runuser -u nobody --)
  fi
  chmod 0755 "$folder"
  if ! "${as_owner[@]}" "$bin/initdb" -D "$folder/data" -U rt8100 -A trust -E UTF8 \
      --locale=C.UTF-8 --no-sync >"$folder/initdb.log" 2>&1; then
    reason="initdb failed: $(tail -n 5 "$folder/initdb.log")"
    return 1
  fi
  local fsync=off
  [ "${RT8100_PG_FSYNC:-off}" = on ] && fsync=on
  if ! "${as_owner[@]}" "$bin/pg_ctl" -D "$folder/data" -l "$folder/data/server.log" -w -t 60 \
      -o "-k $folder -c listen_addresses= -c fsync=$fsync -c max_connections=200" \
      start >/dev/null 2>&1; then
    reason="the server did not start: $(tail -n 5 "$folder/data/server.log" 2>/dev/null)"
    return 1
  fi
}

reason=""
if start_server; then
  export RT8100_TEST_PG="postgresql://rt8100@/postgres?host=$folder"
  echo "PostgreSQL test server on $folder" >&2
else
  if [ "${CI:-}" = true ]; then
    echo "CI=true and no PostgreSQL test server: $reason" >&2
    exit 1
  fi
  echo "PostgreSQL tests will be skipped: $reason" >&2
fi
status=0
"$@" || status=$?
exit "$status"

#!/usr/bin/env bash
# The hostile load on the real server for SECONDS, then the stop signals
# during load: SIGTERM and SIGINT must each end the server with status 0.
# usage: fault_load.sh BUILD_DIR [SECONDS]
set -euo pipefail
build=$1 seconds=${2:-60}
exe=$build/ombrix-quantile
tool=$build/tests/fault_load

start_server() {
  log=$(mktemp)
  "$exe" -port 0 2>"$log" &
  pid=$!
  port=
  for _ in $(seq 100); do
    port=$(sed -n 's/.*server listening at .*:\([0-9]*\)$/\1/p' "$log")
    [ -n "$port" ] && break
    sleep 0.05
  done
  [ -n "$port" ] || { echo "server did not start"; cat "$log"; exit 1; }
}

start_server
trap 'kill -KILL $pid 2>/dev/null || true' EXIT
"$tool" 127.0.0.1 "$port" "$seconds" "$pid"
kill -TERM "$pid"; wait "$pid" || { echo "exit status $? after the load"; exit 1; }
rm -f "$log"

for signal in TERM INT; do
  start_server
  "$tool" 127.0.0.1 "$port" 3 "$pid" >/dev/null 2>&1 &
  load=$!
  sleep 1
  kill -s "$signal" "$pid"
  status=0; wait "$pid" || status=$?
  wait "$load" || true
  rm -f "$log"
  echo "SIG$signal during load: exit status $status"
  [ "$status" -eq 0 ] || exit 1
done

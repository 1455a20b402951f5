#!/usr/bin/env bash
# The hostile load on the real server for SECONDS, then the stop signals
# during load: SIGTERM and SIGINT must each end the server with status 0.
# usage: fault_load.sh BUILD_DIR [SECONDS [RSS_LIMIT_MB]]
set -euo pipefail
build=$1 seconds=${2:-60} rss_limit_mb=${3:-64}
exe=$build/ombrix-quantile
tool=$build/tests/fault_load

source "$(dirname "$0")/../tests/support/start_server.sh"

start_server "$exe"
trap 'kill -KILL $server_pid 2>/dev/null || true' EXIT
"$tool" 127.0.0.1 "$server_port" "$seconds" "$server_pid" "$rss_limit_mb"
kill -TERM "$server_pid"
wait "$server_pid" || { echo "exit status $? after the load"; exit 1; }
rm -f "$server_log"

for signal in TERM INT; do
  start_server "$exe"
  "$tool" 127.0.0.1 "$server_port" 3 "$server_pid" >/dev/null 2>&1 &
  load=$!
  sleep 1
  kill -s "$signal" "$server_pid"
  status=0; wait "$server_pid" || status=$?
  wait "$load" || true
  rm -f "$server_log"
  echo "SIG$signal during load: exit status $status"
  [ "$status" -eq 0 ] || exit 1
done

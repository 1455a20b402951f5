#!/usr/bin/env bash
# Starts the real server on a free loopback port, runs the grpc-js client
# against it, and stops the server by its PID.
# usage: run_interop.sh EXECUTABLE PROTO_FILE WORK_DIR
set -euo pipefail
exe=$1 proto=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "node and npm are needed for the interoperability test" >&2
  exit 1
fi
mkdir -p "$work"
cp "$here/package.json" "$here/package-lock.json" "$here/client.js" "$work/"
if [ ! -d "$work/node_modules/@grpc/grpc-js" ]; then
  (cd "$work" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi

source "$here/../support/start_server.sh"
start_server "$exe"
trap 'kill -KILL $server_pid 2>/dev/null || true; rm -f "$server_log"' EXIT

status=0
node "$work/client.js" "$proto" "$server_port" || status=$?
kill -TERM "$server_pid"
wait "$server_pid" || { echo "server exit status $?"; status=1; }
exit $status

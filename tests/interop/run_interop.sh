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

log=$(mktemp)
"$exe" -port 0 2>"$log" &
pid=$!
trap 'kill -KILL $pid 2>/dev/null || true; rm -f "$log"' EXIT
port=
for _ in $(seq 100); do
  port=$(sed -n 's/.*server listening at .*:\([0-9]*\)$/\1/p' "$log")
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || { echo "server did not start:"; cat "$log"; exit 1; }

status=0
node "$work/client.js" "$proto" "$port" || status=$?
kill -TERM "$pid"
wait "$pid" || { echo "server exit status $?"; status=1; }
exit $status

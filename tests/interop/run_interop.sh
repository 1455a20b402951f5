#!/usr/bin/env bash
# Starts the real server on a free loopback port and calls it with peers
# built independently of it: grpc-js (JavaScript over Node's HTTP/2, with
# grpc-health-check's service definition), Python's grpcio (gRPC core, its
# client-side health checking too), curl and h2load (nghttp2's load tool).
# Stops the server by its PID: a second server is stopped while a grpcio
# Watch stream is open (the drain ends it, and the server exits in time).
# usage: run_interop.sh EXECUTABLE PROTO_FILE WORK_DIR
set -euo pipefail
exe=$1 proto=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)

for tool in node npm /usr/bin/python3 curl h2load; do
  command -v "$tool" >/dev/null || { echo "$tool is needed for the interoperability test" >&2; exit 1; }
done
mkdir -p "$work"
cp "$here/package.json" "$here/package-lock.json" "$here/client.js" "$work/"
if [ ! -d "$work/node_modules/@grpc/grpc-js" ] || [ ! -d "$work/node_modules/grpc-health-check" ]; then
  (cd "$work" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi

source "$here/../support/start_server.sh"
start_server "$exe"
trap 'kill -KILL $server_pid 2>/dev/null || true; rm -f "$server_log" "$work"/curl.*' EXIT
url=http://127.0.0.1:$server_port/quantile.Quantile/GetQuantile

status=0
fail() { echo "FAIL $*"; status=1; }

echo "== grpc-js"
node "$work/client.js" "$proto" "$server_port" || status=1

echo "== python grpcio"
/usr/bin/python3 "$here/client.py" "$server_port" || status=1
/usr/bin/python3 "$here/health_client.py" "$server_port" || status=1

echo "== curl"
# Beta(2, 3) at 0.5 in a gRPC message; the reply is 0.38572756813238956.
request='\x00\x00\x00\x00\x1b\x09\x00\x00\x00\x00\x00\x00\x00\x40\x11\x00\x00\x00\x00\x00\x00\x08\x40\x19\x00\x00\x00\x00\x00\x00\xe0\x3f'
printf "$request" >"$work/curl.request"
curl -sS --http2-prior-knowledge -H 'content-type: application/grpc' -H 'te: trailers' \
  --data-binary @"$work/curl.request" -D "$work/curl.headers" -o "$work/curl.reply" "$url"
[ "$(od -An -tx1 "$work/curl.reply" | tr -d ' \n')" = 00000000090995d492aec2afd83f ] ||
  fail "curl reply: $(od -An -tx1 "$work/curl.reply")"
grep -q '^grpc-status: 0' "$work/curl.headers" || fail "curl trailers: $(cat "$work/curl.headers")"
curl -sS --http2-prior-knowledge -H 'content-type: application/grpc' -H 'grpc-encoding: zstd' \
  --data-binary @"$work/curl.request" -D "$work/curl.headers" -o /dev/null "$url"
grep -q '^grpc-message: grpc: Decompressor is not installed for grpc-encoding "zstd"' \
  "$work/curl.headers" || fail "curl zstd: $(cat "$work/curl.headers")"
[ $status -eq 0 ] && echo "ok   curl call and refusal"

echo "== h2load"
before=$(grep -c 'Received: 2, 3, 0.5' "$server_log" || true)
h2load -n 2000 -c 2 -m 8 -d "$work/curl.request" -H 'content-type: application/grpc' \
  -H 'te: trailers' "$url" >"$work/curl.h2load"
grep -q '2000 succeeded, 0 failed, 0 errored' "$work/curl.h2load" ||
  fail "h2load: $(grep requests: "$work/curl.h2load")"
sleep 0.2
after=$(grep -c 'Received: 2, 3, 0.5' "$server_log")
[ $((after - before)) -eq 2000 ] || fail "h2load: $((after - before)) lines for 2000 calls"
[ $status -eq 0 ] && echo "ok   h2load: 2000 calls, 2000 lines"

kill -TERM "$server_pid"
wait "$server_pid" || { echo "server exit status $?"; status=1; }

echo "== a drain with a Watch stream open (python grpcio)"
rm -f "$server_log"
start_server "$exe"
/usr/bin/python3 "$here/health_client.py" "$server_port" --drain "$server_pid" || status=1
wait "$server_pid" || { echo "server exit status $?"; status=1; }
exit $status

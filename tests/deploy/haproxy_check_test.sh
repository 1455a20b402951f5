#!/usr/bin/env bash
# HAProxy's health check in deploy/haproxy/ombrix-quantile.cfg: the bytes it
# sends and expects are the ones health_check_hex.py builds from their
# parts (a gRPC health Check call of the server as a whole, and the DATA
# frame of its SERVING answer), and the executable, serving on a free
# loopback port, answers those bytes with these, as HAProxy sees it.
# usage: haproxy_check_test.sh EXECUTABLE SOURCE_DIR
set -euo pipefail
here=$(dirname "$(readlink -f "$0")")
exe=$1 source=$2
/usr/bin/python3 "$here/health_check_hex.py" check "$source/deploy/haproxy/ombrix-quantile.cfg"
source "$here/../support/start_server.sh"
start_server "$exe"
trap 'kill "$server_pid" 2>/dev/null || true; rm -f "$server_log"' EXIT
answer=$(/usr/bin/python3 "$here/health_check_hex.py" probe 127.0.0.1 "$server_port") || {
  echo "FAIL: the server's answer to the check lacks the SERVING reply's bytes: $answer" >&2
  exit 1
}
echo "ok   a serving instance answers the check with the bytes it expects"

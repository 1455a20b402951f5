#!/usr/bin/env bash
# The scale-out recipe (deploy/nginx/ombrix-quantile.conf), verbatim, in
# Debian's nginx unpacked into NGINX_DIR (never installed, never the host's
# /etc/nginx, never a system daemon), run from a private prefix in /tmp in
# front of two instances, inside a private network namespace (so the
# recipe's ports are free), everything stopped by PID. Python's grpcio
# makes 5,000 calls over one connection and compares every answer and
# every failure of the server's table with the instance's own; curl checks
# the failures a gRPC library will not send (a stream cut short, a deadline
# that passes mid-message, a request that is not gRPC). Both instances must
# have logged calls, and with one killed the calls go on.
# usage: nginx_test.sh EXECUTABLE NGINX_DIR
set -euo pipefail
self=$(readlink -f "$0")
here=$(dirname "$self")
if [ "${1:-}" != --inside ]; then
  [ "$(id -u)" = 0 ] || { echo "SKIP: needs root"; exit 77; }
  "$here/../support/unpack_debs.sh" "$2" usr/sbin/nginx nginx
  exec unshare -n "$self" --inside "$(readlink -f "$1")" \
    "$(readlink -f "$2")/root/usr/sbin/nginx"
fi
exe=$2 nginx=$3
source "$here/nginx_lib.sh"
fail() { echo "FAIL: $*" >&2; exit 1; }
cleanup() {
  local status=$?
  [ "$status" = 0 ] || head -n 5 "$prefix/error.log" >&2
  stop_recipe
}
trap cleanup EXIT
start_recipe "$exe" "$nginx"

/usr/bin/python3 "$here/proxy_client.py" 50051 50101 || fail "grpcio through nginx"

# Raw requests with curl: HTTP status, grpc-status and grpc-message, through
# nginx and directly.
raw() {  # PORT CONTENT_TYPE TIMEOUT BODY_HEX [PAUSE]
  { printf "$4" | xxd -r -p; sleep "${5:-0}"; } |
    curl -s --http2-prior-knowledge -X POST -T - -o /dev/null -D - \
      -H "content-type: $2" -H 'te: trailers' ${3:+-H "grpc-timeout: $3"} \
      "http://127.0.0.1:$1/quantile.Quantile/GetQuantile" |
    tr -d '\r' | grep -E '^(HTTP/2|grpc-status|grpc-message)' | sed 's/^HTTP\/2 \([0-9]*\).*/status \1/'
}
check_raw() {
  local name=$1 via alone
  shift
  via=$(raw 50051 "$@") alone=$(raw 50101 "$@")
  [ -n "$alone" ] && [ "$via" = "$alone" ] || fail "$name: through nginx [$via], directly [$alone]"
  echo "ok   $name: $(echo "$via" | tr '\n' ' ')"
}
check_raw "stream ended inside the message" application/grpc "" 000000001b0900
check_raw "deadline passed mid-message" application/grpc 200m 000000001b0900 1
check_raw "not gRPC" text/plain "" 00

grep -q 'Received:' "$prefix/instance-50101.err" || fail "instance 50101 logged no call"
grep -q 'Received:' "$prefix/instance-50102.err" || fail "instance 50102 logged no call"
echo "ok   both instances answered: $(grep -c Received: "$prefix/instance-50101.err") and $(grep -c Received: "$prefix/instance-50102.err") calls"

# One instance killed in the middle of the calls: the calls it had taken
# end with UNAVAILABLE (nginx streams a gRPC request body on, so it cannot
# send one again), and every later call goes to the other instance.
/usr/bin/python3 - "${pids[1]}" <<'PY' || fail "calls with one instance killed"
import os, signal, struct, sys
from concurrent.futures import ThreadPoolExecutor
import grpc
def double(f, v): return bytes([f << 3 | 1]) + struct.pack("<d", v)
with grpc.insecure_channel("127.0.0.1:50051") as ch:
    stub = ch.unary_unary("/quantile.Quantile/GetQuantile")
    def one(i):
        if i == 300:
            os.kill(int(sys.argv[1]), signal.SIGKILL)
        try:
            return stub(double(1, 2) + double(2, 3) + double(3, 0.5), timeout=10)
        except grpc.RpcError as e:
            return e.code()
    with ThreadPoolExecutor(8) as pool:
        answers = list(pool.map(one, range(2000)))
    lost = [(i, a) for i, a in enumerate(answers) if a != double(1, 0.38572756813238956)]
    assert all(a == grpc.StatusCode.UNAVAILABLE and 290 <= i < 400 for i, a in lost), lost
    assert len(lost) <= 16, lost
print(f"ok   2000 calls, 8 at a time, instance 50102 killed at call 300: "
      f"{len(lost)} in flight there ended UNAVAILABLE, all others answered")
PY
if grep -q '\[\(alert\|emerg\|crit\)\]' "$prefix/error.log"; then
  fail "nginx: $(grep '\[\(alert\|emerg\|crit\)\]' "$prefix/error.log" | head -n 3)"
fi

#!/usr/bin/env bash
# A balancer recipe of deploy/ (nginx/ombrix-quantile.conf or
# haproxy/ombrix-quantile.cfg), verbatim, in Debian's nginx or HAProxy
# unpacked into PROXY_DIR (never installed, never the host's /etc, never a
# system daemon), in front of two instances, inside private PID, mount and
# network namespaces (so the recipe's ports are free and nothing outlives
# the test). Python's grpcio makes 5,000 calls over one connection, which
# the balancer must keep open, and compares every answer and every failure
# of the server's table with the instance's own; curl checks the failures a
# gRPC library will not send (a stream cut short, a deadline that passes
# mid-message, a request that is not gRPC). Both instances must have logged
# calls, and the balancer none of the successful ones. With 64 calls in
# flight the balancer must reuse its connections to the instances, not
# open one per call. One instance stopped and then killed under load:
# HAProxy sends the calls it had taken to the other instance and takes it
# out at once; nginx fails those calls with UNAVAILABLE; every other call
# is answered.
# usage: proxy_test.sh nginx|haproxy EXECUTABLE PROXY_DIR
set -euo pipefail
self=$(readlink -f "$0")
here=$(dirname "$self")
if [ "${1:-}" != --inside ]; then
  [ "$(id -u)" = 0 ] || { echo "SKIP: needs root"; exit 77; }
  source "$here/proxy_lib.sh"
  fetch_proxy "$1" "$3"
  # Not as process 1 of the namespace: an instance whose parent is process 1
  # would take it for an init system and log to syslog.
  exec unshare -n -m -p -f --propagation private --mount-proc \
    bash -c '"$@"; exit $?' - "$self" --inside "$1" "$(readlink -f "$2")" "$(readlink -f "$3")"
fi
proxy=$2 exe=$3 dir=$4
source "$here/proxy_lib.sh"
fail() { echo "FAIL: $*" >&2; exit 1; }
cleanup() {
  local status=$?
  [ "$status" = 0 ] || grep -v -e '\[notice\]' -e NOTICE "$proxy_log" | tail -n 10 >&2 || true
  stop_all
}
trap cleanup EXIT
start_instances "$exe"
if [ "$proxy" = haproxy ]; then
  check_haproxy_config "$dir" >"$prefix/check" 2>&1 ||
    fail "haproxy -c: $(cat "$prefix/check")"
  echo "ok   haproxy -c accepts Debian's haproxy.cfg with the recipe appended: $(tail -n 1 "$prefix/check")"
fi
"start_$proxy" "$dir"

# Both proxies refuse a :path that does not start with "/" themselves (nginx
# with HTTP 400, HAProxy by resetting the stream). HAProxy 2.6 also resets a
# stream whose answer came before the whole request with CANCEL where the
# server said NO_ERROR; gRPC clients then report CANCELLED (the answer
# itself passes, see the frames below).
known=("path without /=INTERNAL")
[ "$proxy" = haproxy ] && known+=("above 4 MiB=CANCELLED")
/usr/bin/python3 "$here/proxy_client.py" 50051 50101 "${known[@]}" || fail "grpcio through $proxy"

# Raw requests with curl: HTTP status, grpc-status and grpc-message, through
# the balancer and directly.
# The body comes from a file, sent at once behind the headers; with PAUSE
# it comes through a pipe that stays open PAUSE seconds longer. (curl 7.88
# waits for ever once an answer overtakes a body it is still sending, so a
# body late for no reason would hang the test; --max-time bounds any hang.)
raw() {  # PORT CONTENT_TYPE TIMEOUT BODY_HEX [PAUSE]
  local body=$prefix/body.$1
  printf "$4" | xxd -r -p >"$body"
  if [ -n "${5:-}" ]; then
    { cat "$body"; sleep "$5"; } | raw_curl "$1" "$2" "$3" -T -
  else
    raw_curl "$1" "$2" "$3" --data-binary "@$body"
  fi | tr -d '\r' | grep -E '^(HTTP/2|grpc-status|grpc-message)' |
    sed 's/^HTTP\/2 \([0-9]*\).*/status \1/'
}
raw_curl() {  # PORT CONTENT_TYPE TIMEOUT BODY_OPTIONS...
  local port=$1 type=$2 timeout=$3
  shift 3
  curl -s --max-time 30 --http2-prior-knowledge -X POST "$@" -o /dev/null -D - \
    -H "content-type: $type" -H 'te: trailers' ${timeout:+-H "grpc-timeout: $timeout"} \
    "http://127.0.0.1:$port/quantile.Quantile/GetQuantile"
}
check_raw() {
  local name=$1 via alone
  shift
  via=$(raw 50051 "$@") alone=$(raw 50101 "$@")
  [ -n "$alone" ] && [ "$via" = "$alone" ] || fail "$name: through $proxy [$via], directly [$alone]"
  echo "ok   $name: $(echo "$via" | tr '\n' ' ')"
}
check_raw "stream ended inside the message" application/grpc "" 000000001b0900
check_raw "deadline passed mid-message" application/grpc 200m 000000001b0900 1
check_raw "not gRPC" text/plain "" 00
# A message above 4 MiB, answered from its length prefix before the body is
# in: the answer, frame by frame (nghttp), through the balancer and directly.
/usr/bin/python3 -c 'import sys; n = 4 * 1024 * 1024 + 1
sys.stdout.buffer.write(b"\0" + n.to_bytes(4, "big") + bytes(n))' >"$prefix/large"
large() {  # PORT
  { nghttp -v -H ':method: POST' -H 'content-type: application/grpc' -H 'te: trailers' \
      -d "$prefix/large" "http://127.0.0.1:$1/quantile.Quantile/GetQuantile" || true; } |
    sed -n 's/^.* recv (stream_id=[0-9]*) \(:status\|grpc-status\|grpc-message\): /\1: /p
      s/^ *(error_code=\([A-Z_]*\).*/RST_STREAM \1/p'
}
via=$(large 50051) alone=$(large 50101)
[ "$(grep -v RST_STREAM <<<"$via")" = "$(grep -v RST_STREAM <<<"$alone")" ] &&
  grep -q 'grpc-status: 8' <<<"$via" || fail "message above 4 MiB: through $proxy [$via], directly [$alone]"
echo "ok   message above 4 MiB: $(grep -v RST_STREAM <<<"$via" | tr '\n' ' ')" \
  "then $(grep RST_STREAM <<<"$via" || echo "no RST_STREAM") (directly: $(grep RST_STREAM <<<"$alone"))"

# With 64 calls in flight the balancer must reuse its connections to the
# instances. nginx sends one call at a time on each: at most one new
# connection per call in flight to each instance (a pool smaller than the
# calls in flight opens and closes a connection for most calls). HAProxy
# carries many calls at once on each (http-reuse always): a few per
# instance; its health checks open one more to each instance every 500 ms
# (the recipe's inter), counted apart. 6,400 calls, over the client's 2
# connections.
write_request "$prefix/request"
opened=$(tcp_opens) started=$(date +%s%N)
h2load -t 1 -n 6400 -c 2 -m 32 -d "$prefix/request" -H 'content-type: application/grpc' \
  -H 'te: trailers' http://127.0.0.1:50051/quantile.Quantile/GetQuantile >"$prefix/h2load"
opened=$(($(tcp_opens) - opened)) took_ms=$((($(date +%s%N) - started) / 1000000))
grep -q '^requests: 6400 total.* 6400 succeeded' "$prefix/h2load" ||
  fail "64 calls in flight: $(grep '^requests:' "$prefix/h2load")"
case $proxy in
  nginx) most=$((2 + 2 * 64)) ;;
  haproxy) most=$((2 + 2 * 4 + 2 * (took_ms / 500 + 1))) ;;
esac
[ "$opened" -le "$most" ] ||
  fail "$proxy opened $opened connections for 6,400 calls, 64 in flight (at most $most): it does not reuse them"
echo "ok   6,400 calls, 64 in flight: $opened connections opened (at most $most), the client's 2 and any health checks' included"

for port in 50101 50102; do
  grep -q 'Received:' "$prefix/instance-$port.err" || fail "instance $port logged no call"
done
echo "ok   both instances answered: $(grep -c Received: "$prefix/instance-50101.err") and" \
  "$(grep -c Received: "$prefix/instance-50102.err") calls"

# A log line per call would cost more than the call: the successful calls
# above must have left none.
case $proxy in
  nginx) log=$prefix/nginx/access.log ;;
  haproxy) log=$prefix/haproxy/syslog ;;
esac
lines=$(grep -c 'GetQuantile' "$log" 2>/dev/null || true)
[ "${lines:-0}" -lt 50 ] || fail "$proxy logged $lines lines for the calls: $(head -n 2 "$log")"
echo "ok   $proxy logged ${lines:-0} lines for the 11,400 calls above"

# One instance stopped in the middle of the calls, so that calls wait on it,
# then killed: HAProxy sends them to the other instance (retry-on,
# redispatch) and takes the dead one out at its first failed connection
# (observe layer4); nginx cannot send a call again once an instance has
# taken it. Every later call goes to the other instance.
case $proxy in
  nginx) expect=fails-taken ;;
  haproxy) expect=resends ;;
esac
/usr/bin/python3 "$here/kill_under_load.py" 50051 "${instance_pids[1]}" "$expect" ||
  fail "calls with one instance killed"
case $proxy in
  nginx)
    if grep -q '\[\(alert\|emerg\|crit\)\]' "$proxy_log"; then
      fail "nginx: $(grep '\[\(alert\|emerg\|crit\)\]' "$proxy_log" | head -n 3)"
    fi ;;
  haproxy)
    if grep -q 'ALERT' "$proxy_log"; then
      fail "haproxy: $(grep ALERT "$proxy_log" | head -n 3)"
    fi
    down=$(grep -a -o -m 1 'instance2 is DOWN, reason: [^,]*' "$prefix/haproxy/syslog" || true)
    [ "$down" = "instance2 is DOWN, reason: Health analyze" ] ||
      fail "haproxy did not take the dead instance out at its first failed connection: ${down:-no DOWN line}"
    echo "ok   $down (taken out at its first failed connection)" ;;
esac

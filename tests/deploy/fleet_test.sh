#!/usr/bin/env bash
# A fleet under load while its instances come and go, on each path of
# deploy/, run for real inside private PID, mount and network namespaces:
# each instance the first process (PID 1) of PID and mount namespaces of
# its own, as a container runtime starts it; a client making calls, 8 in
# flight, the whole time.
#   round_robin, round_robin_retry: three instances as the Kubernetes
#     manifest runs them (the image, its args, environment and user), each
#     in a pod with an address of its own and one name resolving to all
#     (as client_balancing_test.sh sets them up); the channel
#     of deploy/client/quantile_client.py, without its retry policy or
#     with it.
#   haproxy, nginx: the two instances the recipe names (127.0.0.1:50101 and
#     50102) behind Debian's HAProxy or nginx running the recipe verbatim
#     (as proxy_test.sh runs it); a client with gRPC's defaults, one
#     address.
# Every instance is restarted in turn: SIGTERM, which it must end with exit
# status 0 within its drain's bound, then started again; the next once the
# previous one answers SERVING to a health Check (the bytes of HAProxy's
# check) and 1 s more has passed. No call may be lost.
#   haproxy_hung: behind HAProxy, one instance stopped (SIGSTOP) for 7 s
#     and continued: new calls may go to it for less than 3 s (HAProxy's
#     health checks take it out), and every call sent later, or once it is
#     back, must be answered.
# usage: fleet_test.sh round_robin|round_robin_retry|haproxy|nginx|haproxy_hung EXECUTABLE [PROXY_DIR]
set -euo pipefail
self=$(readlink -f "$0")
here=$(dirname "$self")
source=$(readlink -f "$here/../..")
if [ "${1:-}" != --inside ]; then
  source "$here/pods_lib.sh"
  pods_possible || exit 77
  case $1 in
    haproxy | haproxy_hung | nginx)
      source "$here/proxy_lib.sh"
      fetch_proxy "${1%_hung}" "$3"
      set -- "$1" "$2" "$(readlink -f "$3")" ;;
  esac
  # The whole test in namespaces of its own: when it ends, whatever it
  # started ends with it.
  exec unshare -m -n -p -f --propagation private --mount-proc \
    bash -c '"$@"; exit $?' - "$self" --inside "$1" "$(readlink -f "$2")" "${3:-}"
fi
mode=$2 exe=$3 dir=$4
fail() { echo "FAIL: $*" >&2; exit 1; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }
# The longest a stop may take: the drain's default bound (3 s), plus the
# time to see the process gone.
stop_within_ms=3500
work=$(mktemp -d /tmp/ombrix-fleet-XXXXXX)
mkdir "$work/control"
load_pid=""
launchers=() pids=()
cleanup() {
  local status=$? pid
  [ -z "$load_pid" ] || kill "$load_pid" 2>/dev/null || true
  for pid in "${pids[@]}"; do kill -CONT "$pid" 2>/dev/null || true; done
  if [ "$status" != 0 ] && [ -n "${proxy_log:-}" ] && [ -f "$proxy_log" ]; then
    grep -a -v -e '\[notice\]' -e NOTICE "$proxy_log" | tail -n 10 >&2 || true
  fi
  if [ "$mode" = haproxy ] || [ "$mode" = haproxy_hung ] || [ "$mode" = nginx ]; then
    stop_all
  fi
  umount "$work/image" 2>/dev/null || true
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

case $mode in
  round_robin | round_robin_retry)
    eval "$(/usr/bin/python3 "$here/deploy_files.py" shell "$source")"
    source "$here/pods_lib.sh"
    name=ombrix-quantile.default.svc.cluster.local
    make_image "$exe" "$work"
    make_pods "$replicas" "$name"
    count=$replicas client=$mode target=dns:///$name:$port
    address() { echo "127.0.1.$1 $port"; }
    start_instance() { start_pod "$1"; }
    await_instance() { await_pod "$1"; }
    errors() { cat "$work/pod$1.err"; } ;;
  haproxy | haproxy_hung | nginx)
    source "$here/proxy_lib.sh"
    prefix=$work
    ip link set lo up
    count=2 client=plain target=127.0.0.1:50051
    address() { echo "127.0.0.1 $((50100 + $1))"; }
    start_instance() {
      unshare -p -f -m --propagation private --mount-proc \
        "$exe" -port "$((50100 + $1))" 2>>"$work/instance$1.err" &
      launchers[$1 - 1]=$!
    }
    await_instance() {
      local pid inner_pid
      await_port "$((50100 + $1))" || { echo "instance $1 did not start" >&2; return 1; }
      pid=$(pgrep -P "${launchers[$1 - 1]}")
      read -r _ _ inner_pid < <(grep NSpid "/proc/$pid/status")
      [ "$inner_pid" = 1 ] ||
        { echo "instance $1 is PID $inner_pid of its namespace, not 1" >&2; return 1; }
      pids[$1 - 1]=$pid
    }
    errors() { cat "$work/instance$1.err"; } ;;
  *) fail "no mode $mode" ;;
esac

# serving N: up to 5 s until instance N answers SERVING to a health Check.
serving() {
  local until=$(($(now_ms) + 5000))
  while [ "$(now_ms)" -lt "$until" ]; do
    # shellcheck disable=SC2046
    /usr/bin/python3 "$here/health_check_hex.py" probe $(address "$1") >/dev/null 2>&1 &&
      return 0
    sleep 0.05
  done
  return 1
}

for n in $(seq "$count"); do start_instance "$n"; done
for n in $(seq "$count"); do
  await_instance "$n" || fail "instance $n: $(errors "$n")"
  serving "$n" || fail "instance $n does not answer SERVING: $(errors "$n")"
done
echo "ok   $count instances serving, each PID 1 of its own namespaces"
case $mode in
  haproxy | haproxy_hung) start_haproxy "$dir" ;;
  nginx) start_nginx "$dir" ;;
esac

if [ "$mode" = haproxy_hung ]; then
  sleep 1
  /usr/bin/python3 "$here/fleet_client.py" hung "$target" "${pids[1]}" 2>"$work/client.err" ||
    fail "a stopped instance behind HAProxy"
  down=$(grep -a -o -m 1 'instance2 is DOWN, reason: [^,]*' "$work/haproxy/syslog" || true)
  [ -n "$down" ] || fail "HAProxy never took the stopped instance out"
  echo "ok   HAProxy: $down"
  for i in $(seq 30); do
    grep -a -q 'instance2 is UP' "$work/haproxy/syslog" && break
    sleep 0.1
  done
  grep -a -q 'instance2 is UP' "$work/haproxy/syslog" ||
    fail "HAProxy did not take the instance back once it was continued"
  echo "ok   HAProxy took it back once it was continued"
  exit 0
fi

/usr/bin/python3 "$here/fleet_client.py" load "$client" "$target" "$work/control" \
  "$source/deploy/client" >"$work/load.out" 2>"$work/client.err" &
load_pid=$!
for i in $(seq 300); do
  [ -e "$work/control/ready" ] && break
  kill -0 "$load_pid" 2>/dev/null || break
  sleep 0.1
done
[ -e "$work/control/ready" ] || fail "the client: $(cat "$work/load.out" "$work/client.err")"

for n in $(seq "$count"); do
  stopped=$(now_ms)
  kill -TERM "${pids[n - 1]}"
  status=0
  wait "${launchers[n - 1]}" || status=$?
  took=$(($(now_ms) - stopped))
  [ "$status" = 0 ] || fail "instance $n ended with status $status after SIGTERM"
  [ "$took" -le "$stop_within_ms" ] ||
    fail "instance $n took $took ms to stop on SIGTERM (at most $stop_within_ms)"
  start_instance "$n"
  await_instance "$n" || fail "instance $n: $(errors "$n")"
  serving "$n" || fail "instance $n does not answer SERVING after its restart: $(errors "$n")"
  echo "ok   instance $n stopped on SIGTERM with status 0 in $took ms, serving again" \
    "$(($(now_ms) - stopped - took)) ms later"
  sleep 1
done

touch "$work/control/stop"
status=0
wait "$load_pid" || status=$?
load_pid=""
[ "$status" = 0 ] || fail "$mode, every instance restarted in turn: $(cat "$work/load.out")"
echo "ok   $mode, every instance restarted in turn: $(cat "$work/load.out")"
for n in $(seq "$count"); do
  kill -TERM "${pids[n - 1]}"
  status=0
  wait "${launchers[n - 1]}" || status=$?
  [ "$status" = 0 ] || fail "instance $n ended with status $status after SIGTERM"
done
pids=()

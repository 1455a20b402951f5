#!/usr/bin/env bash
# Client-side balancing as deploy/ describes it, run for real on this
# machine: the image of deploy/container/Containerfile (a root holding only
# the executable, read-only, plus the /proc a container runtime mounts)
# started as deploy/kubernetes/ombrix-quantile.yaml says (its replicas, its
# args, its environment, its user), each instance the first process (PID 1) of private PID,
# mount and network namespaces with an address of its own (127.0.1.N, veth
# pairs on a bridge); one name resolving to every address (a private
# /etc/hosts, as a headless Service's DNS answers); the client of
# deploy/client/quantile_client.py (grpcio, round_robin, health checks,
# retries on UNAVAILABLE, keepalive pings) making 3,000 calls, 8 in flight; half-way
# one instance is stopped, so that calls hang on it, and killed half a
# second later; at three quarters the link of another is taken down (no
# reset comes: a machine or a path that died). The client's connections
# must go straight to the instances' addresses (no proxy in between), every
# call must be answered and every instance must have answered its share. At
# the end the others stop on SIGTERM with exit status 0, as under a
# container runtime.
# usage: client_balancing_test.sh EXECUTABLE
set -euo pipefail
self=$(readlink -f "$0")
here=$(dirname "$self")
source=$(readlink -f "$here/../..")
if [ "${1:-}" != --inside ]; then
  source "$here/pods_lib.sh"
  pods_possible || exit 77
  # The whole test in namespaces of its own: when it ends, whatever it
  # started ends with it.
  exec unshare -m -n -p -f --propagation private --mount-proc "$self" --inside \
    "$(readlink -f "$1")"
fi
exe=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d /tmp/ombrix-fleet-XXXXXX)
# The test's own status stays the exit status, whatever the clean-up finds.
trap 'status=$?; umount "$work/image" 2>/dev/null || true; rm -rf "$work"; exit $status' EXIT
eval "$(/usr/bin/python3 "$here/deploy_files.py" shell "$source")"
source "$here/pods_lib.sh"
name=ombrix-quantile.default.svc.cluster.local
make_image "$exe" "$work"
make_pods "$replicas" "$name"

# The instances, started the way a container runtime starts them.
for n in $(seq "$replicas"); do start_pod "$n"; done
for n in $(seq "$replicas"); do await_pod "$n" || fail "pod$n"; done
echo "ok   $replicas instances, each PID 1 of its own namespaces as $uid:$gid on a read-only" \
  "root holding only $copy_to, at ${addresses[*]}"
grep -q 'server listening' "$work/pod1.err" ||
  fail "pod1 did not log to standard error: $(cat "$work/pod1.err")"

victim=2 cut=3
/usr/bin/python3 "$here/balancing_client.py" "$source/deploy/client" "dns:///$name:$port" 3000 \
  "${pids[victim - 1]}" "veth$cut" "${addresses[@]}" || fail "the client"
wait "${launchers[victim - 1]}" && fail "pod$victim survived SIGKILL"

total=0
for n in $(seq "$replicas"); do
  calls=$(grep -c 'Received: 2, 3, 0.5' "$work/pod$n.err" || true)
  total=$((total + calls))
  [ "$calls" -ge 300 ] || fail "pod$n answered only $calls calls"
  echo "ok   pod$n (127.0.1.$n) answered $calls calls"
done
[ "$total" -ge 3000 ] || fail "the instances logged $total calls for 3000"

for n in $(seq "$replicas"); do
  [ "$n" = "$victim" ] && continue
  kill -TERM "${pids[n - 1]}"
  status=0
  wait "${launchers[n - 1]}" || status=$?
  [ "$status" = 0 ] || fail "pod$n ended with status $status after SIGTERM"
done
echo "ok   the other instances stopped on SIGTERM with status 0"

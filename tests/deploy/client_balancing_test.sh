#!/usr/bin/env bash
# Client-side balancing as deploy/ describes it, run for real on this
# machine: the image of deploy/container/Containerfile (a root holding only
# the executable, read-only, plus the /proc a container runtime mounts)
# started as deploy/kubernetes/ombrix-quantile.yaml says (its replicas, its
# args, its user), each instance the first process (PID 1) of private PID,
# mount and network namespaces with an address of its own (127.0.1.N, veth
# pairs on a bridge); one name resolving to every address (a private
# /etc/hosts, as a headless Service's DNS answers); the client of
# deploy/client/quantile_client.py (grpcio, round_robin, retries on
# UNAVAILABLE, keepalive pings) making 3,000 calls, 8 in flight; half-way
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
  [ "$(id -u)" = 0 ] || { echo "SKIP: needs root"; exit 77; }
  unshare -m -n -p -f --propagation private true 2>/dev/null ||
    { echo "SKIP: cannot make namespaces here"; exit 77; }
  /usr/bin/python3 -c 'import grpc, yaml' 2>/dev/null ||
    { echo "SKIP: needs python3-grpcio and python3-yaml"; exit 77; }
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
mapfile -t entrypoint <<<"$entrypoint"
name=ombrix-quantile.default.svc.cluster.local

# The image: the build context holds the built executable, COPY puts it
# into an empty root.
mkdir -p "$work/context" "$work/image/proc"
cp "$exe" "$work/context/$copy_from"
cp "$work/context/$copy_from" "$work/image/$copy_to"
# A build linked dynamically (the sanitizers' build) takes the libraries it
# loads along, where a static one needs nothing else.
libraries=$(ldd "$exe" 2>/dev/null | grep -o '/[^ ]*' || true)
for library in $libraries; do
  cp --parents -L "$library" "$work/image"
done
image_entries=$(printf '%s\n' "${copy_to#/}" proc $(printf '%s\n' $libraries | cut -d/ -f2) |
  sort -u | paste -sd ' ')
if [ "$read_only" = 1 ]; then
  mount --bind "$work/image" "$work/image"
  mount -o remount,bind,ro "$work/image"
fi

# The network: a bridge in this namespace, one pod namespace per instance.
mount -t tmpfs tmpfs /run
ip link add br0 type bridge
sysctl -qw net.ipv4.conf.all.route_localnet=1 net.ipv4.conf.br0.route_localnet=1
ip addr add 127.0.1.254/24 dev br0
ip link set br0 up
: >"$work/hosts"
addresses=()
for n in $(seq "$replicas"); do
  ip netns add "pod$n"
  ip link add "veth$n" type veth peer name eth0 netns "pod$n"
  ip link set "veth$n" master br0 up
  ip netns exec "pod$n" sh -ec "ip link set lo up
    sysctl -qw net.ipv4.conf.all.route_localnet=1 net.ipv4.conf.eth0.route_localnet=1
    ip addr add 127.0.1.$n/24 dev eth0
    ip link set eth0 up"
  addresses+=("127.0.1.$n")
  echo "127.0.1.$n $name" >>"$work/hosts"
done
mount --bind "$work/hosts" /etc/hosts

# The instances, started the way a container runtime starts them.
launchers=() pids=()
for n in $(seq "$replicas"); do
  ip netns exec "pod$n" unshare -p -f -m --propagation private --mount-proc \
    --root="$work/image" --setuid "$uid" --setgid "$gid" "${entrypoint[@]}" \
    2>"$work/pod$n.err" &
  launchers+=($!)
done
for n in $(seq "$replicas"); do
  for _ in $(seq 200); do
    (exec 3<>"/dev/tcp/127.0.1.$n/$port") 2>/dev/null && break
    sleep 0.05
  done
  (exec 3<>"/dev/tcp/127.0.1.$n/$port") 2>/dev/null ||
    fail "pod$n: nothing listens on 127.0.1.$n:$port: $(cat "$work/pod$n.err")"
  pid=$(pgrep -P "${launchers[n - 1]}")
  read -r _ host_pid inner_pid < <(grep NSpid "/proc/$pid/status")
  [ "$inner_pid" = 1 ] || fail "pod$n: the program is PID $inner_pid of its namespace, not 1"
  [ "$(stat -c %u "/proc/$pid")" = "$uid" ] || fail "pod$n: not running as $uid"
  [ "$(readlink "/proc/$pid/root")" = "$work/image" ] &&
    [ "$(ls -A "/proc/$pid/root" | sort | paste -sd ' ')" = "$image_entries" ] ||
    fail "pod$n: the program's root is not the image: $(ls -A "/proc/$pid/root")"
  pids+=("$host_pid")
done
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

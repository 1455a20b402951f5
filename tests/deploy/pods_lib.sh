# Sourced by the tests that run instances as a container runtime does,
# inside the test's own network and mount namespaces: the image of
# deploy/container/Containerfile (a root holding only the executable, plus
# the /proc a runtime mounts), pods on a bridge, each with an address of its
# own (127.0.1.N), one name resolving to all of them (a private /etc/hosts,
# as a headless Service's DNS answers), and each instance started as the
# manifest of deploy/kubernetes says (its args, its environment, its user),
# the first process (PID 1) of private PID and mount namespaces.
# Needs deploy_files.py's shell assignments (copy_from, copy_to,
# entrypoint, environment, port, uid, gid, read_only) evaluated first.
#   pods_possible                whether this machine can (root, namespaces,
#                                grpcio and PyYAML), else says why it skips
#   make_image EXECUTABLE WORK   the image in WORK/image; sets image_entries
#   make_pods COUNT NAME         the bridge and COUNT pods; sets addresses
#   start_pod N                  starts pod N's instance; sets launchers[N-1]
#   await_pod N                  up to 10 s until it listens and checks that
#                                it runs as the image says; sets pids[N-1]
# (The image is a read-only bind mount when the manifest says so: unmount
# WORK/image before removing WORK.)
pod_work="" image_entries=""
addresses=() launchers=() pids=()

pods_possible() {
  [ "$(id -u)" = 0 ] || { echo "SKIP: needs root"; return 1; }
  unshare -m -n -p -f --propagation private true 2>/dev/null ||
    { echo "SKIP: cannot make namespaces here"; return 1; }
  /usr/bin/python3 -c 'import grpc, yaml' 2>/dev/null ||
    { echo "SKIP: needs python3-grpcio and python3-yaml"; return 1; }
}

make_image() {
  local exe=$1 libraries library
  pod_work=$2
  mapfile -t pod_entrypoint <<<"$entrypoint"
  mapfile -t pod_environment < <([ -z "$environment" ] || echo "$environment")
  # The build context holds the built executable, COPY puts it into an
  # empty root.
  mkdir -p "$pod_work/context" "$pod_work/image/proc"
  cp "$exe" "$pod_work/context/$copy_from"
  cp "$pod_work/context/$copy_from" "$pod_work/image/$copy_to"
  # A build linked dynamically (the sanitizers' build) takes the libraries
  # it loads along, where a static one needs nothing else.
  libraries=$(ldd "$exe" 2>/dev/null | grep -o '/[^ ]*' || true)
  for library in $libraries; do
    cp --parents -L "$library" "$pod_work/image"
  done
  image_entries=$(printf '%s\n' "${copy_to#/}" proc $(printf '%s\n' $libraries | cut -d/ -f2) |
    sort -u | paste -sd ' ')
  if [ "$read_only" = 1 ]; then
    mount --bind "$pod_work/image" "$pod_work/image"
    mount -o remount,bind,ro "$pod_work/image"
  fi
}

make_pods() {
  local count=$1 name=$2 n
  mount -t tmpfs tmpfs /run
  ip link add br0 type bridge
  sysctl -qw net.ipv4.conf.all.route_localnet=1 net.ipv4.conf.br0.route_localnet=1
  ip addr add 127.0.1.254/24 dev br0
  ip link set br0 up
  : >"$pod_work/hosts"
  for n in $(seq "$count"); do
    ip netns add "pod$n"
    ip link add "veth$n" type veth peer name eth0 netns "pod$n"
    ip link set "veth$n" master br0 up
    ip netns exec "pod$n" sh -ec "ip link set lo up
      sysctl -qw net.ipv4.conf.all.route_localnet=1 net.ipv4.conf.eth0.route_localnet=1
      ip addr add 127.0.1.$n/24 dev eth0
      ip link set eth0 up"
    addresses+=("127.0.1.$n")
    echo "127.0.1.$n $name" >>"$pod_work/hosts"
  done
  mount --bind "$pod_work/hosts" /etc/hosts
}

# Standard error of pod N's instances (a restarted one appends) goes to
# WORK/podN.err.
start_pod() {
  local n=$1
  env "${pod_environment[@]}" ip netns exec "pod$n" unshare -p -f -m --propagation private \
    --mount-proc --root="$pod_work/image" --setuid "$uid" --setgid "$gid" \
    "${pod_entrypoint[@]}" 2>>"$pod_work/pod$n.err" &
  launchers[n - 1]=$!
}

await_pod() {
  local n=$1 pid host_pid inner_pid
  for _ in $(seq 200); do
    (exec 3<>"/dev/tcp/127.0.1.$n/$port") 2>/dev/null && break
    sleep 0.05
  done
  (exec 3<>"/dev/tcp/127.0.1.$n/$port") 2>/dev/null || {
    echo "pod$n: nothing listens on 127.0.1.$n:$port: $(cat "$pod_work/pod$n.err")" >&2
    return 1
  }
  pid=$(pgrep -P "${launchers[n - 1]}")
  read -r _ host_pid inner_pid < <(grep NSpid "/proc/$pid/status")
  [ "$inner_pid" = 1 ] ||
    { echo "pod$n: the program is PID $inner_pid of its namespace, not 1" >&2; return 1; }
  [ "$(stat -c %u "/proc/$pid")" = "$uid" ] || { echo "pod$n: not running as $uid" >&2; return 1; }
  [ "$(readlink "/proc/$pid/root")" = "$pod_work/image" ] &&
    [ "$(ls -A "/proc/$pid/root" | sort | paste -sd ' ')" = "$image_entries" ] || {
    echo "pod$n: the program's root is not the image: $(ls -A "/proc/$pid/root")" >&2
    return 1
  }
  pids[n - 1]=$host_pid
}

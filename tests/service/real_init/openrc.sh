#!/usr/bin/env bash
# The service under Debian's OpenRC, for real: the package and its two
# libraries are unpacked with dpkg -x into OPENRC_DIR (never installed) and
# laid over /usr/sbin and /usr/lib inside private mount, PID and network
# namespaces, with private /etc, /run, /var/log, /opt and an empty
# /sys/fs/cgroup (else openrc-run would move the server into the host's
# cgroups). For each install folder the executable installs the service;
# start, a gRPC call, status, restart, stop and uninstall are checked, and
# the server's lines must land in /var/log.
# usage: openrc.sh EXECUTABLE RPC_PROBE OPENRC_DIR [INSTALL_DIR...]
self=$(readlink -f "$0")
source "$(dirname "$self")/lib.sh"

if [ "${1:-}" != --inside ]; then
  [ $# -ge 3 ] || { echo "usage: $0 EXECUTABLE RPC_PROBE OPENRC_DIR [INSTALL_DIR...]" >&2; exit 2; }
  need_root_and_namespaces
  unpack_openrc "$3"
  exe=$(readlink -f "$1") probe=$(readlink -f "$2") root=$(readlink -f "$3")/root
  shift 3
  # OpenRC's own expansion of the command cannot keep *, ? or [.
  [ $# -gt 0 ] || set -- /opt/ombrix "/opt/ombrix dir" "/opt/it's \$HOME \"q\" \\b\`x\`;&|<>(){}#~!é"
  exec unshare -m -p -f -n --propagation private --mount-proc "$self" --inside \
    "$exe" "$probe" "$root" "$@"
fi
shift
exe=$1 PROBE=$2 root=$3
shift 3

# OpenRC's programs and libraries over the system's own, in this view only.
mount -t overlay overlay -o "lowerdir=$root/sbin:/usr/sbin" /usr/sbin
mount -t overlay overlay -o "lowerdir=$root/lib:/usr/lib" /usr/lib
for d in /run /var/log /opt /sys/fs/cgroup; do mount -t tmpfs tmpfs "$d"; done
mkdir /run/etc
cp -a /etc/. /run/etc/
mount --bind /run/etc /etc
rm -rf /etc/init.d /etc/runlevels /etc/systemd/system /etc/sysconfig
cp -a "$root/etc/init.d" "$root/etc/runlevels" /etc/
cp "$root/etc/rc.conf" /etc/rc.conf
: >/etc/insserv.conf
mkdir -p /etc/runlevels/default
for d in started starting stopping inactive wasinactive failed hotplugged daemons \
  options exclusive scheduled tmp; do
  mkdir -p "/run/openrc/$d"
done
echo default >/run/openrc/softlevel
ip link set lo up

script=/etc/init.d/OmbrixQuantile
for dir in "$@"; do
  place_executable "$exe" "$dir"
  trap '[ $? = 0 ] || { cat "$script"; rc-service OmbrixQuantile status; tail -n 5 /var/log/*.err; } >&2' EXIT

  "$INSTALLED" -port "$PORT" -service install || fail "install"
  rc-update show default | grep -q OmbrixQuantile || fail "not in the default runlevel"
  "$INSTALLED" -service start || fail "start"
  await_answer "after start"
  state() { rc-service OmbrixQuantile status 2>&1 || true; }
  state | grep -q started || fail "status: $(state)"
  "$INSTALLED" -service restart || fail "restart"
  await_answer "after restart"
  # supervise-daemon starts a killed server again at once.
  killed=$(pgrep -x ombrix-quantile)
  kill -KILL "$killed"
  await_answer "after the server was killed"
  [ "$(pgrep -x ombrix-quantile)" != "$killed" ] || fail "PID $killed still serves"
  "$INSTALLED" -service stop || fail "stop"
  await_silence "after stop"
  state | grep -q stopped || fail "status after stop: $(state)"
  log=/var/log/ombrix-quantile
  grep -q "server listening" "$log.err" || fail "no start line in $log.err"
  grep -q "Received: 2, 3, 0.5" "$log.err" || fail "no Received line in $log.err"
  [ -e "$log.log" ] || fail "no $log.log"
  "$INSTALLED" -service uninstall || fail "uninstall"
  [ ! -e "$script" ] || fail "script left after uninstall"
  rc-update show default | grep -q OmbrixQuantile && fail "still in the default runlevel"
  rm -f "$log.err" "$log.log"
  echo "ok   OpenRC with the executable at $INSTALLED (a killed server respawned)"
done

uninstall_while_running
echo "ok   OpenRC: uninstalled while running, installed again, stopped, uninstalled"

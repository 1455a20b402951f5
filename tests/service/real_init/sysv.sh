#!/usr/bin/env bash
# The SysV init script through Debian's own `service` command, inside
# private mount, PID and network namespaces with private /etc, /run,
# /var/log and /opt (with no /run/systemd/system, `service` runs the script
# itself). A stand-in syslog socket takes the server's service lines: once
# the script has ended, the server's parent is process 1, as on a SysV
# host. For each install folder the executable installs the service; start,
# a gRPC call, status, restart, stop and uninstall are checked, and the
# server's lines must land in /var/log.
# usage: sysv.sh EXECUTABLE RPC_PROBE [INSTALL_DIR...]
self=$(readlink -f "$0")
source "$(dirname "$self")/lib.sh"

if [ "${1:-}" != --inside ]; then
  [ $# -ge 2 ] || { echo "usage: $0 EXECUTABLE RPC_PROBE [INSTALL_DIR...]" >&2; exit 2; }
  need_root_and_namespaces
  command -v service >/dev/null || skip "no service command"
  exe=$(readlink -f "$1") probe=$(readlink -f "$2")
  shift 2
  [ $# -gt 0 ] || set -- /opt/ombrix "/opt/ombrix dir" "/opt/it's \$HOME \"q\" \\b\`x\`;&|<>(){}#~!*?[é"
  exec unshare -m -p -f -n --propagation private --mount-proc "$self" --inside \
    "$exe" "$probe" "$@"
fi
shift
exe=$1 PROBE=$2
shift 2

for d in /run /var/log /opt; do mount -t tmpfs tmpfs "$d"; done
mkdir /run/etc
cp -a /etc/. /run/etc/
mount --bind /run/etc /etc
rm -rf /etc/init.d /etc/rc?.d /etc/inittab /etc/systemd/system /etc/sysconfig
mkdir /etc/init.d
for level in 0 1 2 3 4 5 6; do mkdir "/etc/rc$level.d"; done
ip link set lo up
python3 -c 'import socket
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind("/run/syslog")
while True: s.recv(65536)' &
for i in $(seq 100); do [ -S /run/syslog ] && break; sleep 0.02; done

script=/etc/init.d/OmbrixQuantile
log=/var/log/OmbrixQuantile
for dir in "$@"; do
  place_executable "$exe" "$dir"
  trap '[ $? = 0 ] || { cat "$script"; tail -n 5 "$log.err"; } >&2' EXIT

  "$INSTALLED" -port "$PORT" -service install || fail "install"
  [ "$(readlink /etc/rc2.d/S50OmbrixQuantile)" = "$script" ] || fail "no run-level link"
  "$INSTALLED" -service start || fail "start"
  await_answer "after start"
  [ "$(service OmbrixQuantile status)" = Running ] || fail "status: not running"
  first=$(cat /run/OmbrixQuantile.pid)
  "$INSTALLED" -service restart || fail "restart"
  await_answer "after restart"
  [ "$(cat /run/OmbrixQuantile.pid)" != "$first" ] || fail "restart kept PID $first"
  # Nothing starts a killed server again.
  killed=$(cat /run/OmbrixQuantile.pid)
  kill -KILL "$killed"
  await_silence "after the server was killed"
  status=$(service OmbrixQuantile status) && fail "status after kill: $status"
  "$INSTALLED" -service start || fail "start after kill"
  await_answer "after start"
  "$INSTALLED" -service stop || fail "stop"
  await_silence "after stop"
  status=$(service OmbrixQuantile status) && fail "status after stop: $status"
  [ "$status" = Stopped ] || fail "status after stop: $status"
  grep -q "Received: 2, 3, 0.5" "$log.err" || fail "no Received line in $log.err"
  [ -e "$log.log" ] || fail "no $log.log"
  "$INSTALLED" -service uninstall || fail "uninstall"
  [ ! -e "$script" ] || fail "script left after uninstall"
  rm -f "$log.err" "$log.log" /etc/rc?.d/*
  echo "ok   SysV init through service with the executable at $INSTALLED"
done

uninstall_while_running
echo "ok   SysV: uninstalled while running, installed again, stopped, uninstalled"

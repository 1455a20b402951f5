#!/usr/bin/env bash
# The service under Debian's own systemd running as PID 1 of private PID,
# mount, network, UTS, IPC and cgroup namespaces: a read-only root (but a
# writable /tmp); private /etc, /run, /var/log, /var/lib/systemd, /opt and
# /dev; a cgroup namespace
# rooted at an empty cgroup made for the run; units only from the staged
# /etc/systemd/system and a folder of stand-in targets. For each install
# folder the executable installs the service; start, a gRPC call, restart,
# the automatic restart after the server is killed, stop and uninstall are
# checked, and the journal must hold the server's "Received" line. Then,
# once, the hardening drop-in of deploy/systemd over the installed unit:
# the server answers as a dynamic user with no capabilities, restarts by
# itself, logs to the journal, and systemd-analyze security rates the
# service's exposure below 3.0. Last, the Debian package's postinst with
# the service installed from /usr/bin (an overlay in this namespace).
# usage: systemd.sh EXECUTABLE RPC_PROBE [INSTALL_DIR...]
self=$(readlink -f "$0")
here=$(dirname "$self")
source "$here/lib.sh"

# Inside the namespaces: make the private world, then become systemd.
if [ "${1:-}" = --pid1 ]; then
  mount --make-rprivate /
  mount -t cgroup2 cgroup2 /sys/fs/cgroup
  for d in /run /var/log /var/lib/systemd /var/tmp /opt; do
    mount -t tmpfs tmpfs "$d"
  done
  # /tmp stays writable when the root turns read-only (PrivateTmp and
  # PrivateDevices need it), and keeps what it holds: the source or build
  # tree of this very test may lie under it.
  mount --bind /tmp /tmp
  mkdir /run/etc
  cp -a /etc/. /run/etc/
  mount --bind /run/etc /etc
  rm -rf /etc/systemd/system /etc/sysconfig
  mkdir -p /etc/systemd/system
  mkdir /run/dev
  mount -t tmpfs -o mode=755 tmpfs /run/dev
  for n in null zero random urandom tty full; do
    touch "/run/dev/$n"
    mount --bind "/dev/$n" "/run/dev/$n"
  done
  mkdir /run/dev/pts /run/dev/shm
  mount -t devpts -o newinstance,ptmxmode=0666 devpts /run/dev/pts
  ln -s pts/ptmx /run/dev/ptmx
  mount --move /run/dev /dev
  # Targets that stand in for the boot's, and the journal's own units.
  mkdir /run/ombrix-units
  for u in multi-user.target sysinit.target basic.target default.target; do
    printf '[Unit]\nDescription=%s\n' "$u" >"/run/ombrix-units/$u"
  done
  printf 'Wants=systemd-journald.socket systemd-journald-dev-log.socket\n' \
    >>/run/ombrix-units/multi-user.target
  for u in systemd-journald.service systemd-journald.socket systemd-journald-dev-log.socket; do
    cp "/lib/systemd/system/$u" /run/ombrix-units/
  done
  # The package's place for the executable, /usr/bin, with room for one
  # more file; a policy-rc.d of the host's (a container's, which denies
  # every action) does not apply to this system.
  mkdir /run/usr-bin /run/usr-bin-work
  mount -t overlay overlay -o lowerdir=/usr/bin,upperdir=/run/usr-bin,workdir=/run/usr-bin-work \
    /usr/bin
  if [ -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 0\n' >/run/policy-rc.d
    chmod 755 /run/policy-rc.d
    mount --bind /run/policy-rc.d /usr/sbin/policy-rc.d
  fi
  mount -o bind,remount,ro /sys
  mount -o bind,remount,ro /
  ip link set lo up
  export SYSTEMD_UNIT_PATH=/etc/systemd/system:/run/ombrix-units
  exec setpriv --bounding-set -sys_boot,-sys_time,-sys_module \
    /lib/systemd/systemd --unit=multi-user.target --log-target=console \
    </dev/null >/run/systemd-console.log 2>&1
fi

# Inside, as a process beside systemd: the scenario for one install folder.
if [ "${1:-}" = --scenario ]; then
  exe=$2 PROBE=$3 dir=$4
  unit=/etc/systemd/system/OmbrixQuantile.service
  main_pid() { systemctl show -p MainPID --value OmbrixQuantile.service; }
  trap '[ $? = 0 ] || { cat "$unit"; systemctl status --no-pager OmbrixQuantile.service; } >&2' EXIT
  place_executable "$exe" "$dir"

  "$INSTALLED" -port "$PORT" -service install || fail "install"
  [ "$(systemctl is-enabled OmbrixQuantile.service)" = enabled ] || fail "not enabled"
  # The unit waits 120 s before an automatic restart; this run waits 1 s.
  mkdir -p "$unit.d"
  printf '[Service]\nRestartSec=1\n' >"$unit.d/restart.conf"
  systemctl daemon-reload

  "$INSTALLED" -service start || fail "start"
  await_answer "after start"
  [ "$(systemctl is-active OmbrixQuantile.service)" = active ] || fail "not active"
  first=$(main_pid)
  "$INSTALLED" -service restart || fail "restart"
  await_answer "after restart"
  second=$(main_pid)
  [ "$second" != "$first" ] || fail "restart kept PID $first"
  kill -KILL "$second"
  sleep 0.5
  await_answer "after the server was killed"
  third=$(main_pid)
  [ "$third" != "$second" ] && [ "$third" != 0 ] || fail "no automatic restart"
  "$INSTALLED" -service stop || fail "stop"
  await_silence "after stop"
  [ "$(systemctl is-active OmbrixQuantile.service)" = inactive ] || fail "still active"
  journalctl -q -u OmbrixQuantile.service | grep -q "Received: 2, 3, 0.5" ||
    fail "no Received line in the journal: $(journalctl -q -u OmbrixQuantile.service | tail -n 5)"
  rm -r "$unit.d"
  "$INSTALLED" -service uninstall || fail "uninstall"
  [ ! -e "$unit" ] || fail "unit left after uninstall"
  systemctl daemon-reload
  echo "ok   systemd with the executable at $INSTALLED"
  exit 0
fi

# Inside, as a process beside systemd: the hardening drop-in.
if [ "${1:-}" = --hardened ]; then
  exe=$2 PROBE=$3 dir=$4
  unit=/etc/systemd/system/OmbrixQuantile.service
  main_pid() { systemctl show -p MainPID --value OmbrixQuantile.service; }
  # The "Overall exposure level" of systemd-analyze security, a number.
  exposure() {
    systemd-analyze security --no-pager OmbrixQuantile.service |
      sed -n 's/.*Overall exposure level for OmbrixQuantile.service: \([0-9.]*\) .*/\1/p'
  }
  # On failure: the unit's state and the last messages (the sandbox's
  # errors come from systemd itself).
  trap '[ $? = 0 ] || { set +e; systemctl status --no-pager OmbrixQuantile.service
    grep -i ombrix /run/systemd-console.log | tail -n 10; } >&2' EXIT
  place_executable "$exe" "$dir"
  "$INSTALLED" -port "$PORT" -service install || fail "install"
  cp "$unit" /run/unit-as-installed
  plain=$(exposure)
  mkdir "$unit.d"
  cp "$here/../../../deploy/systemd/hardening.conf" "$unit.d/"
  systemctl daemon-reload
  hardened=$(exposure)
  [ -n "$plain" ] && [ -n "$hardened" ] || fail "no exposure level from systemd-analyze security"
  awk -v e="$hardened" 'BEGIN { exit !(e < 3.0) }' ||
    fail "exposure $hardened with the drop-in (without it $plain), not below 3.0"
  cmp -s "$unit" /run/unit-as-installed || fail "the installed unit changed"

  "$INSTALLED" -service start || fail "start"
  await_answer "hardened, after start"
  pid=$(main_pid)
  # A user allocated for the service (systemd's range 61184-65519), no
  # capability in any set, no new privileges.
  uid=$(awk '/^Uid:/ { print $2 }' "/proc/$pid/status")
  [ "$uid" -ge 61184 ] && [ "$uid" -le 65519 ] || fail "runs as uid $uid, not a dynamic user"
  [ "$(awk '/^Uid:/ { print $2 $3 $4 $5 }' "/proc/$pid/status")" = "$uid$uid$uid$uid" ] ||
    fail "uids differ: $(grep '^Uid:' "/proc/$pid/status")"
  for set in CapInh CapPrm CapEff CapBnd CapAmb; do
    grep -q "^$set:[[:space:]]*0000000000000000\$" "/proc/$pid/status" ||
      fail "capabilities: $(grep "^$set:" "/proc/$pid/status")"
  done
  grep -q '^NoNewPrivs:[[:space:]]*1$' "/proc/$pid/status" || fail "new privileges allowed"
  grep -q '^Seccomp:[[:space:]]*2$' "/proc/$pid/status" || fail "no system-call filter"
  # Killed, it is back within seconds (RestartSec=3), still answering.
  kill -KILL "$pid"
  sleep 0.5
  await_answer "hardened, after the server was killed"
  [ "$(main_pid)" != "$pid" ] || fail "no automatic restart"
  "$INSTALLED" -service stop || fail "stop"
  await_silence "hardened, after stop"
  journalctl -q -u OmbrixQuantile.service | grep -q "Received: 2, 3, 0.5" ||
    fail "no Received line in the journal: $(journalctl -q -u OmbrixQuantile.service | tail -n 5)"
  rm -r "$unit.d"
  "$INSTALLED" -service uninstall || fail "uninstall"
  systemctl daemon-reload
  echo "ok   systemd with the hardening drop-in: dynamic user $uid, exposure $hardened (without it $plain)"
  exit 0
fi

# Inside, as a process beside systemd: the Debian package's postinst after
# an upgrade restarts the running service installed from /usr/bin, and
# leaves a stopped one stopped; a first installation restarts nothing.
if [ "${1:-}" = --upgrade ]; then
  exe=$2 PROBE=$3
  postinst=$here/../../../debian/ombrix-quantile.postinst
  main_pid() { systemctl show -p MainPID --value OmbrixQuantile.service; }
  trap '[ $? = 0 ] || { set +e; systemctl status --no-pager OmbrixQuantile.service; } >&2' EXIT
  cp "$exe" /usr/bin/ombrix-quantile
  INSTALLED=/usr/bin/ombrix-quantile
  "$INSTALLED" -port "$PORT" -service install || fail "install"
  "$INSTALLED" -service start || fail "start"
  await_answer "after start"
  before=$(main_pid)
  sh "$postinst" configure "" || fail "postinst configure (first installation)"
  [ "$(main_pid)" = "$before" ] || fail "a first installation restarted the service"
  sh "$postinst" configure 0.9.0 || fail "postinst configure 0.9.0"
  await_answer "after the upgrade"
  after=$(main_pid)
  [ "$after" != "$before" ] && [ "$after" != 0 ] || fail "the upgrade did not restart the service"
  "$INSTALLED" -service stop || fail "stop"
  await_silence "after stop"
  sh "$postinst" configure 0.9.0 || fail "postinst configure 0.9.0, service stopped"
  [ "$(systemctl is-active OmbrixQuantile.service)" = inactive ] ||
    fail "the upgrade started a stopped service"
  "$INSTALLED" -service uninstall || fail "uninstall"
  sh "$postinst" configure 0.9.0 || fail "postinst configure 0.9.0, no service"
  rm /usr/bin/ombrix-quantile
  systemctl daemon-reload
  echo "ok   systemd: the package's upgrade restarts the running service, starts no stopped one"
  exit 0
fi

[ $# -ge 2 ] || { echo "usage: $0 EXECUTABLE RPC_PROBE [INSTALL_DIR...]" >&2; exit 2; }
exe=$(readlink -f "$1") probe=$(readlink -f "$2")
shift 2
# systemd will not start a program whose path holds a quote or a backslash.
[ $# -gt 0 ] || set -- /opt/ombrix "/opt/ombrix dir" '/opt/o$x${HOME}%n 100%;é'
need_root_and_namespaces
[ -x /lib/systemd/systemd ] || skip "no /lib/systemd/systemd"
cgroot=$(findmnt -n -t cgroup2 -o TARGET | head -n 1)
[ -n "$cgroot" ] || skip "no cgroup2 hierarchy mounted"

cg=$cgroot/ombrix-systemd-$$
launcher=""
cleanup() {
  set +e
  [ -n "$launcher" ] && kill -KILL "$launcher" 2>/dev/null
  [ -n "${pid1:-}" ] && kill -KILL "$pid1" 2>/dev/null
  for i in $(seq 50); do kill -0 "$launcher" 2>/dev/null || break; sleep 0.1; done
  # The cgroups systemd made go once their last process is gone.
  for i in $(seq 50); do
    [ -d "$cg" ] || break
    find "$cg" -depth -type d -exec rmdir {} + 2>/dev/null
    sleep 0.1
  done
  [ ! -d "$cg" ] || echo "warning: could not remove $cg" >&2
}
trap cleanup EXIT
mkdir "$cg"
(
  echo "$BASHPID" >"$cg/cgroup.procs"
  exec unshare -C -m -n -p -f -u -i --propagation private --mount-proc "$self" --pid1
) &
launcher=$!
disown "$launcher"
pid1=""
for i in $(seq 100); do
  pid1=$(pgrep -P "$launcher" || true)
  [ -n "$pid1" ] && nsenter -t "$pid1" -m test -S /run/systemd/private 2>/dev/null && break
  sleep 0.1
done
nsenter -t "$pid1" -m test -S /run/systemd/private || fail "systemd did not start"
inside() { nsenter -t "$pid1" -m -n -p -u -i -C -- "$@"; }
inside systemctl is-system-running --wait >/dev/null 2>&1 || true
for dir in "$@"; do
  inside "$self" --scenario "$exe" "$probe" "$dir" || {
    exit 1
  }
done
inside "$self" --hardened "$exe" "$probe" /opt/ombrix-hardened
inside "$self" --upgrade "$exe" "$probe"

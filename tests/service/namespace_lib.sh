# Sourced by the service tests inside `unshare -m --propagation private`:
# gives the scenario a private /etc, /usr/sbin, /run, /var/log, /opt and
# /usr/local/bin, a neutral /proc/1/comm, and fake init-system commands that
# record their arguments. Nothing reaches the host's own files.
#   ns_setup EXECUTABLE [INSTALL_DIR]   the executable is copied to
#                                       INSTALL_DIR (default /usr/local/bin)
#                                       and its path is left in $OMBRIX
# Markers: mark_systemd_dir, mark_systemd_comm, mark_upstart_bridge,
# mark_upstart_initctl VERSION_TEXT, mark_openrc_path, mark_openrc_inittab.
# Fakes fail when FAKE_FAIL matches "NAME ARGS" (exit 1), die when
# FAKE_KILL matches (SIGKILL), send themselves SIGTERM when FAKE_TERM
# matches, or wait for a signal when FAKE_HANG matches (their PID in
# $scratch/hung.pid). Each writes its blocked and ignored signal sets, as it
# inherited them, to $scratch/signals (the fakes are bash scripts: dash
# would clear the blocked set before anything could look). $FAKE_RECORD
# lists the calls.
set -eu

ns_setup() {
  local exe=$1 dir=${2:-/usr/local/bin}
  # The scratch folder lives in the namespace's own /run, so that nothing of
  # it, not even an empty mount point, is left on the host.
  mount -t tmpfs tmpfs /run
  scratch=$(mktemp -d /run/ombrix-ns-XXXXXX)
  mkdir -p "$scratch/etc" "$scratch/sbin" "$scratch/bin"
  cp -a /etc/. "$scratch/etc/"
  mount --bind "$scratch/etc" /etc
  cp -a /usr/sbin/. "$scratch/sbin/"
  mount --bind "$scratch/sbin" /usr/sbin
  mount -t tmpfs tmpfs /var/log
  mount -t tmpfs tmpfs /opt
  mount -t tmpfs tmpfs /usr/local/bin
  rm -rf /etc/systemd/system /etc/init /etc/init.d /etc/inittab /etc/rc?.d /etc/sysconfig
  mkdir -p /etc/systemd/system /etc/init /etc/init.d
  for level in 0 1 2 3 4 5 6; do mkdir -p "/etc/rc$level.d"; done
  rm -f /usr/sbin/initctl /usr/sbin/upstart-udev-bridge /usr/sbin/openrc-init
  printf 'init\n' >"$scratch/comm"
  mount --bind "$scratch/comm" /proc/1/comm

  FAKE_RECORD=$scratch/commands
  : >"$FAKE_RECORD"
  export FAKE_RECORD FAKE_FAIL=${FAKE_FAIL:-} FAKE_KILL=${FAKE_KILL:-} \
    FAKE_TERM=${FAKE_TERM:-} FAKE_HANG=${FAKE_HANG:-} FAKE_DIR=$scratch
  for name in systemctl initctl rc-update rc-service service; do
    write_fake "$scratch/bin/$name"
  done
  export PATH="$scratch/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"

  mkdir -p "$dir"
  cp "$exe" "$dir/ombrix-quantile"
  OMBRIX=$dir/ombrix-quantile
}

write_fake() {
  cat >"$1" <<'FAKE'
#!/bin/bash
call="$(basename "$0") $*"
echo "$call" >>"$FAKE_RECORD"
if [ "$1" = "--version" ] && [ -n "${FAKE_VERSION:-}" ]; then
  echo "$FAKE_VERSION"
fi
grep '^Sig\(Blk\|Ign\)' /proc/self/status >"$FAKE_DIR/signals"
[ -n "$FAKE_KILL" ] && [ "$call" = "$FAKE_KILL" ] && kill -KILL $$
if [ -n "$FAKE_TERM" ] && [ "$call" = "$FAKE_TERM" ]; then
  kill -TERM $$
  exit 0
fi
if [ -n "$FAKE_HANG" ] && [ "$call" = "$FAKE_HANG" ]; then
  echo $$ >"$FAKE_DIR/hung.pid"
  exec sleep infinity
fi
[ -n "$FAKE_FAIL" ] && [ "$call" = "$FAKE_FAIL" ] && exit 1
exit 0
FAKE
  chmod 0755 "$1"
}

mark_systemd_dir() { mkdir -p /run/systemd/system; }
mark_systemd_comm() { printf 'systemd\n' >"$scratch/comm"; }
mark_upstart_bridge() { touch /usr/sbin/upstart-udev-bridge; }
mark_upstart_initctl() {
  export FAKE_VERSION=$1
  write_fake /usr/sbin/initctl
}
mark_openrc_path() { write_fake "$scratch/bin/openrc-init"; }
mark_openrc_inittab() { printf 'id:3:initdefault:\n::sysinit:/sbin/openrc sysinit\n' >/etc/inittab; }

# Lets the executable find only the fake commands on its search path.
hide_system_path() {
  local exe=$OMBRIX
  OMBRIX=$scratch/ombrix-in-empty-path
  printf '#!/bin/sh\nPATH=%s exec %s "$@"\n' "$scratch/bin" "$exe" >"$OMBRIX"
  chmod 0755 "$OMBRIX"
}

# A stand-in syslog daemon on /var/run/syslog (here /run is private): a
# server whose parent has become process 1, as under SysV init once the
# script has ended, logs there and could not start without one.
start_syslog() {
  python3 -c 'import socket, time
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind("/run/syslog")
while True: s.recv(65536)' &
  syslog_pid=$!
  for _ in $(seq 100); do [ -S /run/syslog ] && return; sleep 0.02; done
}
stop_syslog() { kill "$syslog_pid" 2>/dev/null || true; rm -f /run/syslog; }

# Prints the recorded calls, one a line, without detection's --version call.
calls() { grep -v -- '--version' "$FAKE_RECORD" || true; }

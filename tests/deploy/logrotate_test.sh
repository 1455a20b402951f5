#!/usr/bin/env bash
# The logrotate example of deploy/, verbatim, in Debian's logrotate
# (unpacked into TOOL_DIR, never installed), on the server's output files
# as SysV init and OpenRC write them: for each of the two names, a server
# started with its standard output and error appended to /var/log/NAME.log
# and .err (a private /var/log, in private PID, mount and network
# namespaces), a call logged, the files rotated as the daily run does. The
# rotated copy must hold the call's line and the file be emptied; the
# server, still running, must write its next line at the start of the
# emptied file (no hole of NUL bytes before it).
# usage: logrotate_test.sh EXECUTABLE TOOL_DIR
set -euo pipefail
self=$(readlink -f "$0")
here=$(dirname "$self")
if [ "${1:-}" != --inside ]; then
  [ "$(id -u)" = 0 ] || { echo "SKIP: needs root"; exit 77; }
  "$here/../support/unpack_debs.sh" "$2" usr/sbin/logrotate logrotate libpopt0
  # Not as process 1 of the namespace: a server whose parent is process 1
  # would take it for an init system and log to syslog.
  exec unshare -n -m -p -f --propagation private --mount-proc \
    bash -c '"$@"; exit $?' - "$self" --inside "$(readlink -f "$1")" "$(readlink -f "$2")"
fi
exe=$2 tool=$3
source=$(readlink -f "$here/../..")
fail() { echo "FAIL: $*" >&2; exit 1; }
server=""
trap '[ -z "$server" ] || kill "$server" 2>/dev/null || true' EXIT
ip link set lo up
mount -t tmpfs -o mode=0755 tmpfs /var/log
mount -t tmpfs -o mode=0755 tmpfs /run
# As in /etc/logrotate.d: root's, not writable by others (logrotate checks).
mkdir /run/logrotate.d
cp "$source/deploy/logrotate/ombrix-quantile" /run/logrotate.d/
chmod 0644 /run/logrotate.d/ombrix-quantile
export LD_LIBRARY_PATH=$tool/root/lib/x86_64-linux-gnu:$tool/root/usr/lib/x86_64-linux-gnu

call() {  # P: one call, answered
  /usr/bin/python3 "$source/deploy/client/quantile_client.py" localhost:50051 2 3 "$1" >/dev/null ||
    fail "the call for p = $1"
}

for name in OmbrixQuantile ombrix-quantile; do
  log=/var/log/$name.err
  # The way both init systems start it: output appended to the two files.
  "$exe" -port 50051 >>"/var/log/$name.log" 2>>"$log" &
  server=$!
  for _ in $(seq 100); do
    (exec 3<>/dev/tcp/127.0.0.1/50051) 2>/dev/null && break
    sleep 0.05
  done
  call 0.5
  "$tool/root/usr/sbin/logrotate" -f -s /run/logrotate.state /run/logrotate.d/ombrix-quantile ||
    fail "logrotate on $log"
  grep -q 'Received: 2, 3, 0.5$' "$log.1" || fail "$log.1 does not hold the call's line: $(ls /var/log)"
  [ ! -s "$log" ] || fail "$log was not emptied: $(head -c 200 "$log")"
  call 0.25
  [ -z "$(tr -d -c '\000' <"$log")" ] || fail "the server wrote into $log past a hole of NUL bytes"
  [ "$(wc -l <"$log")" = 1 ] && grep -q 'Received: 2, 3, 0.25$' "$log" ||
    fail "$log after the rotation: $(cat "$log")"
  kill "$server"
  wait "$server" || fail "the server ended with status $?"
  server=""
  echo "ok   $log rotated while the server runs: the call's line in $log.1, the next line at the start of $log"
done

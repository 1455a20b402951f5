# Sourced by the real-init scenarios. They run as root, only inside
# namespaces of their own, and give up with status 77 (a skipped test) when
# the machine cannot make them.
#   PROBE    rpc_probe, which asks the server at 127.0.0.1:$PORT for the
#            quantile of Beta(2, 3) at 0.5
#   PORT     the server's port; each scenario has its own network namespace,
#            where nothing else listens
set -euo pipefail

readonly ANSWER=0.38572756813238956
PORT=50051

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

skip() {
  echo "SKIP: $*"
  exit 77
}

need_root_and_namespaces() {
  [ "$(id -u)" = 0 ] || skip "needs root"
  unshare -m -n -p -f --propagation private true 2>/dev/null ||
    skip "cannot make mount, network and PID namespaces here"
}

# Waits up to 10 s for the server to answer exactly.
await_answer() {
  local answer="" i
  for i in $(seq 100); do
    answer=$("$PROBE" "127.0.0.1:$PORT" 2>&1) && [ "$answer" = "$ANSWER" ] && return 0
    sleep 0.1
  done
  fail "$1: no answer from 127.0.0.1:$PORT (last: $answer)"
}

# Waits up to 10 s until nothing answers any more.
await_silence() {
  local i
  for i in $(seq 100); do
    "$PROBE" "127.0.0.1:$PORT" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  fail "$1: the server still answers"
}

# Copies the executable to DIR/ombrix-quantile; the copy's path is left in
# $INSTALLED.
place_executable() {
  mkdir -p "$2"
  cp "$1" "$2/ombrix-quantile"
  INSTALLED=$2/ombrix-quantile
}

# Unpacks Debian's openrc (with the two libraries it links) into DIR once.
unpack_openrc() {
  "$(dirname "${BASH_SOURCE[0]}")/../../support/unpack_debs.sh" "$1" sbin/openrc-run \
    openrc librc1 libeinfo1
}

# The service at $INSTALLED uninstalled while it runs: stop can no longer
# reach it (the script is gone); installed again, it stops, and uninstalls.
uninstall_while_running() {
  "$INSTALLED" -port "$PORT" -service install || fail "install"
  "$INSTALLED" -service start || fail "start"
  await_answer "after start"
  "$INSTALLED" -service uninstall || fail "uninstall while running"
  "$INSTALLED" -service stop 2>/dev/null && fail "stop without the script succeeded"
  await_answer "after uninstall"
  "$INSTALLED" -port "$PORT" -service install || fail "install again"
  "$INSTALLED" -service stop || fail "stop once installed again"
  await_silence "after stop"
  "$INSTALLED" -service uninstall || fail "uninstall"
}

# Sourced by the scripts that need a running server:
#   start_server EXECUTABLE [ARGS...]
# starts it on a free loopback-reachable port (-port 0), waits for its
# "server listening at" line and leaves $server_pid, $server_port and
# $server_log (its standard error). The caller stops it by PID.
start_server() {
  server_log=$(mktemp)
  "$@" -port 0 2>"$server_log" &
  server_pid=$!
  server_port=
  for _ in $(seq 200); do
    server_port=$(sed -n 's/.*server listening at .*:\([0-9]*\)$/\1/p' "$server_log")
    [ -n "$server_port" ] && return 0
    sleep 0.05
  done
  echo "server did not start:" >&2
  cat "$server_log" >&2
  return 1
}

#!/usr/bin/env bash
# Two builds of the server side by side with the reference server (the
# constant-answer grpc++ callback-API server): in each round every load runs
# on the reference, then on both builds, which take turns at going first;
# the medians over the rounds and each build's ratio to the reference are
# printed. The loads are those of rpc_load.sh, without a deadline and with
# "grpc-timeout: 1H" on every call. Beside calls/s, each server's CPU time
# per call, which other work on the machine disturbs less. For a change to
# the server: is it as fast as the server before it, on a machine whose
# load moves?
# usage: rpc_compare.sh BUILD_DIR BEFORE_EXECUTABLE AFTER_EXECUTABLE [ROUNDS] [SECONDS]
set -euo pipefail
build=$1 before=$2 after=$3 rounds=${4:-5} seconds=${5:-5}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../tests/support/start_server.sh"
source "$here/h2load_summary.sh"

work=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; rm -rf "$work"' EXIT
"$build/bench/ceiling_server" 0 2>"$work/ceiling.log" &
pids+=($!)
for _ in $(seq 100); do
  ceiling_port=$(sed -n 's/listening at \([0-9]*\)/\1/p' "$work/ceiling.log")
  [ -n "$ceiling_port" ] && break
  sleep 0.05
done
ceiling_pid=${pids[0]}
start_server "$before"
before_port=$server_port before_pid=$server_pid
pids+=("$server_pid")
rm -f "$server_log"
start_server "$after"
after_port=$server_port after_pid=$server_pid
pids+=("$server_pid")
rm -f "$server_log"

# Beta(5148, 53) at p = 0.025 as a gRPC message.
printf '\x00\x00\x00\x00\x1b\x09\x00\x00\x00\x00\x00\x1c\xb4\x40\x11\x00\x00\x00\x00\x00\x80\x4a\x40\x19\x9a\x99\x99\x99\x99\x99\x99\x3f' >"$work/request"

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# rate PORT PID CONNECTIONS STREAMS [HEADER]: "calls/s cpu_us_per_call"
rate() {
  local header=() t0 t1
  [ -z "${5:-}" ] || header=(-H "$5")
  t0=$(cpu_ticks "$2")
  h2load -t 1 -c "$3" -m "$4" -D "$seconds" -d "$work/request" "${header[@]}" \
    -H 'content-type: application/grpc' -H 'te: trailers' \
    "http://127.0.0.1:$1/quantile.Quantile/GetQuantile" >"$work/out"
  t1=$(cpu_ticks "$2")
  local r ok failed
  read -r r ok failed < <(h2load_summary "$work/out")
  [ "$failed" -eq 0 ] || echo "$failed failed calls at :$1" >&2
  # /proc counts CPU time in ticks of 10 ms.
  awk -v r="$r" -v t=$((t1 - t0)) -v ok="$ok" 'BEGIN {printf "%s %.2f\n", r, t * 10000 / ok}'
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
col() { awk -v k="$1" '{print $k}' "$2" | median; }

echo "| load | reference calls/s (CPU us/call) | before calls/s (ratio; CPU us/call) |" \
     "after calls/s (ratio; CPU us/call) | after / before: calls/s, CPU per call |"
echo "|---|---:|---:|---:|---:|"
for row in 1x16 2x8 4x16 1x16,1H 2x8,1H 4x16,1H; do
  load=${row%,*} c=${row%x*} m=${load#*x} extra=
  [ "$row" = "$load" ] || extra="grpc-timeout: ${row#*,}"
  : >"$work/ref"
  : >"$work/before"
  : >"$work/after"
  for round in $(seq "$rounds"); do
    rate "$ceiling_port" "$ceiling_pid" "$c" "$m" "$extra" >>"$work/ref"
    # The two builds take turns at going first.
    if [ $((round % 2)) -eq 1 ]; then
      rate "$before_port" "$before_pid" "$c" "$m" "$extra" >>"$work/before"
      rate "$after_port" "$after_pid" "$c" "$m" "$extra" >>"$work/after"
    else
      rate "$after_port" "$after_pid" "$c" "$m" "$extra" >>"$work/after"
      rate "$before_port" "$before_pid" "$c" "$m" "$extra" >>"$work/before"
    fi
  done
  [ -z "$extra" ] || load="$load, $extra"
  awk -v l="$load" -v r="$(col 1 "$work/ref")" -v rc="$(col 2 "$work/ref")" \
    -v b="$(col 1 "$work/before")" -v bc="$(col 2 "$work/before")" \
    -v a="$(col 1 "$work/after")" -v ac="$(col 2 "$work/after")" \
    'BEGIN {printf "| %s | %d (%.1f) | %d (%.2f; %.1f) | %d (%.2f; %.1f) | %.2f, %.2f |\n",
            l, r, rc, b, b / r, bc, a, a / r, ac, a / b, ac / bc}'
done

#!/usr/bin/env bash
# Calls per second, latency and server CPU per call of the quantile server
# against the reference server (a constant-answer grpc++ callback-API
# server), side by side: in each round every load runs on the reference
# and then on the quantile server, and the medians over the rounds are
# compared. The load is h2load (nghttp2's HTTP/2 load tool, cheap enough
# not to be the limit) sending GetQuantile for Beta(5148, 53) at 0.025,
# without a deadline and then with "grpc-timeout: 1H" on every call, as a
# gRPC client that sets deadlines sends it.
# Then the quantile server's resident memory over a sustained load.
# usage: rpc_load.sh BUILD_DIR [ROUNDS] [SECONDS] [SOAK_SECONDS]
set -euo pipefail
build=$1 rounds=${2:-5} seconds=${3:-5} soak=${4:-60}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../tests/support/start_server.sh"
source "$here/h2load_summary.sh"

work=$(mktemp -d)
"$build/bench/ceiling_server" 0 2>"$work/ceiling.log" &
ceiling_pid=$!
start_server "$build/ombrix-quantile"
trap 'kill $ceiling_pid $server_pid 2>/dev/null; rm -rf "$work" "$server_log"' EXIT
for _ in $(seq 100); do
  ceiling_port=$(sed -n 's/listening at \([0-9]*\)/\1/p' "$work/ceiling.log")
  [ -n "$ceiling_port" ] && break
  sleep 0.05
done

# Beta(5148, 53) at p = 0.025 as a gRPC message.
printf '\x00\x00\x00\x00\x1b\x09\x00\x00\x00\x00\x00\x1c\xb4\x40\x11\x00\x00\x00\x00\x00\x80\x4a\x40\x19\x9a\x99\x99\x99\x99\x99\x99\x3f' >"$work/request"

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# run PORT PID CONNECTIONS STREAMS [HEADER]: one line "calls/s p50_us p99_us
# cpu_us_per_call failed"
run() {
  local port=$1 pid=$2 c=$3 m=$4 header=() before after
  [ -z "${5:-}" ] || header=(-H "$5")
  before=$(cpu_ticks "$pid")
  h2load -t 1 -c "$c" -m "$m" -D "$seconds" -d "$work/request" "${header[@]}" \
    -H 'content-type: application/grpc' -H 'te: trailers' --log-file="$work/lat" \
    "http://127.0.0.1:$port/quantile.Quantile/GetQuantile" >"$work/out"
  after=$(cpu_ticks "$pid")
  local rate ok failed
  read -r rate ok failed < <(h2load_summary "$work/out")
  cut -f3 "$work/lat" | sort -n >"$work/lat.sorted"
  local n p50 p99
  n=$(wc -l <"$work/lat.sorted")
  p50=$(sed -n "$(( (n + 1) / 2 ))p" "$work/lat.sorted")
  p99=$(sed -n "$(( (n * 99 + 99) / 100 ))p" "$work/lat.sorted")
  # /proc counts CPU time in ticks of 10 ms.
  awk -v r="$rate" -v p50="$p50" -v p99="$p99" -v t=$((after - before)) -v ok="$ok" -v f="$failed" \
    'BEGIN {printf "%.0f %d %d %.1f %d\n", r, p50, p99, t * 10000 / ok, f}'
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

echo "| load (connections x streams) | reference calls/s (p50 / p99 us, CPU us/call) | ombrix calls/s (p50 / p99 us, CPU us/call) | ratio |"
echo "|---|---|---|---:|"
for row in 1x16 2x8 4x16 1x16,1H 2x8,1H 4x16,1H; do
  load=${row%,*} c=${row%x*} m=${load#*x} extra=
  [ "$row" = "$load" ] || extra="grpc-timeout: ${row#*,}"
  : >"$work/ref" ; : >"$work/own"
  for _ in $(seq "$rounds"); do
    run "$ceiling_port" "$ceiling_pid" "$c" "$m" "$extra" >>"$work/ref"
    run "$server_port" "$server_pid" "$c" "$m" "$extra" >>"$work/own"
  done
  col() { awk -v k="$1" '{print $k}' "$2" | median; }
  r=$(col 1 "$work/ref") o=$(col 1 "$work/own")
  [ -z "$extra" ] || load="$load, $extra"
  echo "| $load | $r ($(col 2 "$work/ref") / $(col 3 "$work/ref"), $(col 4 "$work/ref")) |" \
       "$o ($(col 2 "$work/own") / $(col 3 "$work/own"), $(col 4 "$work/own")) |" \
       "$(awk "BEGIN {printf \"%.2f\", $o / $r}") |"
  failed=$(awk '{s += $5} END {print s}' "$work/own" "$work/ref")
  [ "$failed" -eq 0 ] || echo "  ($failed failed requests in these rounds)"
done

rss() { awk '/VmRSS/ {print $2}' "/proc/$server_pid/status"; }
echo
echo "resident memory of the quantile server during a ${soak}s load at 2x8 (kB):"
samples="start $(rss)"
h2load -t 1 -c 2 -m 8 -D "$soak" -d "$work/request" -H 'content-type: application/grpc' \
  -H 'te: trailers' "http://127.0.0.1:$server_port/quantile.Quantile/GetQuantile" >"$work/soak" &
load_pid=$!
for i in $(seq 1 6); do
  sleep "$(awk "BEGIN {print $soak / 6}")"
  samples="$samples, $((i * soak / 6))s $(rss)"
done
wait $load_pid
echo "  $samples"
echo "  load: $(grep -E '^requests:' "$work/soak")"

#!/usr/bin/env bash
# Requests per second and latency of the quantile server against the
# ceiling server (constant answer, grpc++ callback API), side by side: each
# round runs the same load on one and then the other, and the medians over
# the rounds are compared. Then resident memory over a sustained run.
# usage: rpc_load.sh BUILD_DIR [ROUNDS] [SECONDS] [SOAK_SECONDS]
set -euo pipefail
build=$1 rounds=${2:-5} seconds=${3:-5} soak=${4:-60}
exe=$build/ombrix-quantile
source "$(dirname "$0")/../tests/support/start_server.sh"
log=$(mktemp)
"$build/bench/ceiling_server" 0 2>"$log.ceiling" &
ceiling_pid=$!
start_server "$exe"
trap 'kill $ceiling_pid $server_pid 2>/dev/null; rm -f "$log" "$log.ceiling" "$server_log"' EXIT
sleep 0.5
ceiling_port=$(sed -n 's/listening at \([0-9]*\)/\1/p' "$log.ceiling")

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

for conns in 1 2; do
  : >"$log.c" ; : >"$log.s"
  for _ in $(seq "$rounds"); do
    "$build/bench/load_client" "127.0.0.1:$ceiling_port" "$conns" 16 "$seconds" >>"$log.c"
    "$build/bench/load_client" "127.0.0.1:$server_port" "$conns" 16 "$seconds" >>"$log.s"
  done
  c=$(awk '{print $2}' "$log.c" | median); s=$(awk '{print $2}' "$log.s" | median)
  cp50=$(awk '{print $4}' "$log.c" | median); sp50=$(awk '{print $4}' "$log.s" | median)
  cp99=$(awk '{print $7}' "$log.c" | median); sp99=$(awk '{print $7}' "$log.s" | median)
  echo "16 in flight over $conns connection(s): ceiling $c calls/s (p50 $cp50 us, p99 $cp99 us);" \
       "ombrix $s calls/s (p50 $sp50 us, p99 $sp99 us); ratio $(awk "BEGIN {printf \"%.2f\", $s/$c}")"
  grep -h -o 'codes.*' "$log.s" | sort | uniq -c | sed 's/^/  ombrix status codes: /' | head -3
done
rm -f "$log.c" "$log.s"

rss() { awk '/VmRSS/ {print $2}' "/proc/$server_pid/status"; }
echo "resident memory of the server during a ${soak}s load (kB):"
samples="start $(rss)"
"$build/bench/load_client" "127.0.0.1:$server_port" 2 16 "$soak" >"$log.soak" &
load_pid=$!
for i in $(seq 1 6); do sleep "$(awk "BEGIN {print $soak/6}")"; samples="$samples, $((i * soak / 6))s $(rss)"; done
wait $load_pid
echo "  $samples"
echo "  load: $(cat "$log.soak")"
rm -f "$log.soak"

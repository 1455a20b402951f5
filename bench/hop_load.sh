#!/usr/bin/env bash
# What the hop to the instances costs, measured side by side in one run,
# GetQuantile for Beta(5148, 53) at 0.025 on these paths:
#   direct       one instance alone, no hop;
#   client-side  two instances, the client's round_robin policy over both
#                addresses (a connection to each, no process in between);
#   HAProxy      two instances behind deploy/haproxy/ombrix-quantile.cfg
#                (Debian's stock haproxy.cfg, one thread);
#   nginx        two instances behind deploy/nginx/ombrix-quantile.conf
#                (one worker).
# Two load generators, each on every path it can take: h2load (cheap per
# call; it calls one address, so it has no client-side path) and a gRPC
# client on grpc++ (bench/load_client: pick_first to one address, or
# round_robin over both), which costs far more per call than the server.
# A load CxM is C connections (grpc++: channels) with M calls in flight on
# each. Each round runs every path and client at each load in turn; medians
# over the rounds of calls/s, and CPU time (user + system) per call of the
# balancer's processes, of the instances and of the client. Runs as root
# inside private PID, mount and network namespaces; nginx and HAProxy are
# Debian's, unpacked into BUILD_DIR/nginx and BUILD_DIR/haproxy.
# usage: hop_load.sh BUILD_DIR [ROUNDS] [SECONDS]
set -euo pipefail
self=$(readlink -f "$0")
here=$(dirname "$self")
if [ "${1:-}" != --inside ]; then
  build=$(readlink -f "$1")
  source "$here/../tests/deploy/proxy_lib.sh"
  fetch_proxy nginx "$build/nginx"
  fetch_proxy haproxy "$build/haproxy"
  exec unshare -n -m -p -f --propagation private --mount-proc \
    bash -c '"$@"; exit $?' - "$self" --inside "$build" "${2:-5}" "${3:-5}"
fi
build=$2 rounds=$3 seconds=$4
source "$here/../tests/deploy/proxy_lib.sh"
source "$here/h2load_summary.sh"
trap stop_all EXIT
start_instances "$build/ombrix-quantile"
work=$prefix/bench
mkdir "$work"
printf 'global\n    nbthread 1\n' >"$work/one-thread.cfg"
write_request "$work/request"

# cpu_ticks PID...: user + system clock ticks of these processes.
cpu_ticks() {
  local pid sum=0
  for pid in "$@"; do
    sum=$((sum + $(awk '{print $14 + $15}' "/proc/$pid/stat")))
  done
  echo "$sum"
}

# timed OUTPUT COMMAND...: runs the command with its output in OUTPUT and
# its user + system seconds in OUTPUT.cpu.
timed() {
  local out=$1 TIMEFORMAT='%3U %3S'
  shift
  { time "$@" >"$out"; } 2>"$out.time"
  awk '{print $1 + $2}' "$out.time" >"$out.cpu"
}

# run CLIENT PATH C M: appends "calls/s failed balancer_us instances_us
# client_us" (CPU per call) to $work/CLIENT-PATH-CxM.
run() {
  local client=$1 path=$2 c=$3 m=$4 balancer=() b0 b1 s0 s1 rate ok failed port
  case $path in
    haproxy | nginx) balancer=("$proxy_pid" $(pgrep -P "$proxy_pid")) ;;
  esac
  case $path in
    direct) port=50101 ;;
    *) port=50051 ;;
  esac
  b0=$(cpu_ticks "${balancer[@]}") s0=$(cpu_ticks "${instance_pids[@]:0:2}")
  case $client in
    h2load)
      timed "$work/out" h2load -t 1 -c "$c" -m "$m" -D "$seconds" -d "$work/request" \
        -H 'content-type: application/grpc' -H 'te: trailers' \
        "http://127.0.0.1:$port/quantile.Quantile/GetQuantile"
      read -r rate ok failed < <(h2load_summary "$work/out") ;;
    grpc++)
      if [ "$path" = client-side ]; then
        timed "$work/out" "$build/bench/load_client" ipv4:127.0.0.1:50101,127.0.0.1:50102 \
          "$c" $((c * m)) "$seconds" round_robin
      else
        timed "$work/out" "$build/bench/load_client" "127.0.0.1:$port" "$c" $((c * m)) "$seconds"
      fi
      read -r rate ok failed < <(awk '{
          ok = 0; failed = 0
          for (i = 1; i <= NF; i++) if ($i == "codes") for (j = i + 1; $j ~ /^[0-9]+:/; j++) {
            split($j, kv, ":"); if (kv[1] == 0) ok += kv[2]; else failed += kv[2]
          }
          print $2, ok, failed
        }' "$work/out") ;;
  esac
  b1=$(cpu_ticks "${balancer[@]}") s1=$(cpu_ticks "${instance_pids[@]:0:2}")
  awk -v r="$rate" -v f="$failed" -v ok="$ok" -v b=$((b1 - b0)) -v s=$((s1 - s0)) \
    -v has_b=${#balancer[@]} -v client="$(cat "$work/out.cpu")" 'BEGIN {
      n = ok > 0 ? ok : 1
      printf "%.0f %d %s %.1f %.1f\n", r, f, has_b ? sprintf("%.1f", b * 10000 / n) : "-",
        s * 10000 / n, client * 1e6 / n
    }' >>"$work/$client-$path-${c}x$m"
}

loads=(1x16 4x16)
runs=("h2load direct" "h2load haproxy" "h2load nginx"
  "grpc++ direct" "grpc++ client-side" "grpc++ haproxy" "grpc++ nginx")
for _ in $(seq "$rounds"); do
  for path in direct client-side haproxy nginx; do
    case $path in
      haproxy) start_haproxy "$build/haproxy" "$work/one-thread.cfg" ;;
      nginx) start_nginx "$build/nginx" ;;
    esac
    for client in h2load grpc++; do
      [[ " ${runs[*]} " == *" $client $path "* ]] || continue
      for load in "${loads[@]}"; do run "$client" "$path" "${load%x*}" "${load#*x}"; done
    done
    stop_proxy
  done
done

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
column() { cut -d' ' -f"$2" "$work/$1" | median; }
echo "| load | client | path | calls/s | ratio to direct | balancer CPU µs/call | instances' CPU µs/call | client CPU µs/call |"
echo "|---|---|---|---:|---:|---:|---:|---:|"
failed=0
for load in "${loads[@]}"; do
  for run in "${runs[@]}"; do
    read -r client path <<<"$run"
    rate=$(column "$client-$path-$load" 1)
    direct=$(column "$client-direct-$load" 1)
    echo "| $load | $client | $path | $rate | $(awk "BEGIN {printf \"%.2f\", $rate / $direct}") |" \
      "$(column "$client-$path-$load" 3) | $(column "$client-$path-$load" 4) |" \
      "$(column "$client-$path-$load" 5) |"
    failed=$((failed + $(awk '{s += $2} END {print s}' "$work/$client-$path-$load")))
  done
done
[ "$failed" -eq 0 ] || echo "($failed failed calls in these rounds)"

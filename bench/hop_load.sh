#!/usr/bin/env bash
# What the hop to the instances costs, measured side by side in one run:
# the same h2load load (GetQuantile for Beta(5148, 53) at 0.025) on
#   direct       one instance alone, no hop;
#   client-side  two instances, the connections split between them as a
#                round_robin client's are (one h2load per instance, half
#                the connections and streams each; no process in between);
#   HAProxy      two instances behind deploy/haproxy/ombrix-quantile.cfg
#                (Debian's stock haproxy.cfg, one thread);
#   nginx        two instances behind deploy/nginx/ombrix-quantile.conf
#                (one worker).
# Each round runs every path at each load in turn; medians over the rounds
# of calls/s, the balancer's CPU time (user + system) per call and the
# instances' CPU time per call. Runs as root inside private PID, mount and
# network namespaces; nginx and HAProxy are Debian's, unpacked into
# BUILD_DIR/nginx and BUILD_DIR/haproxy.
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
printf '\x00\x00\x00\x00\x1b\x09\x00\x00\x00\x00\x00\x1c\xb4\x40\x11\x00\x00\x00\x00\x00\x80\x4a\x40\x19\x9a\x99\x99\x99\x99\x99\x99\x3f' >"$work/request"

# cpu_ticks PID...: user + system clock ticks of these processes.
cpu_ticks() {
  local pid sum=0
  for pid in "$@"; do
    sum=$((sum + $(awk '{print $14 + $15}' "/proc/$pid/stat")))
  done
  echo "$sum"
}

h2load_to() {  # PORT CONNECTIONS STREAMS OUTPUT
  h2load -t 1 -c "$2" -m "$3" -D "$seconds" -d "$work/request" \
    -H 'content-type: application/grpc' -H 'te: trailers' \
    "http://127.0.0.1:$1/quantile.Quantile/GetQuantile" >"$4"
}

# run PATH C M: appends "calls/s failed balancer_us_per_call server_us_per_call"
# to $work/PATH-CxM.
run() {
  local path=$1 c=$2 m=$3 balancer=() b0 b1 s0 s1 rate ok failed
  case $path in
    haproxy | nginx) balancer=("$proxy_pid" $(pgrep -P "$proxy_pid")) ;;
  esac
  b0=$(cpu_ticks "${balancer[@]}") s0=$(cpu_ticks "${instance_pids[@]:0:2}")
  case $path in
    direct) h2load_to 50101 "$c" "$m" "$work/out" ;;
    client-side)
      h2load_to 50101 $(((c + 1) / 2)) $((m * c / ((c + 1) / 2) / 2)) "$work/out.1" &
      h2load_to 50102 $(((c + 1) / 2)) $((m * c / ((c + 1) / 2) / 2)) "$work/out.2"
      wait $! ;;
    *) h2load_to 50051 "$c" "$m" "$work/out" ;;
  esac
  b1=$(cpu_ticks "${balancer[@]}") s1=$(cpu_ticks "${instance_pids[@]:0:2}")
  if [ "$path" = client-side ]; then
    read -r rate ok failed < <(paste <(h2load_summary "$work/out.1") <(h2load_summary "$work/out.2") |
      awk '{print $1 + $4, $2 + $5, $3 + $6}')
  else
    read -r rate ok failed < <(h2load_summary "$work/out")
  fi
  awk -v r="$rate" -v f="$failed" -v ok="$ok" -v b=$((b1 - b0)) -v s=$((s1 - s0)) \
    -v has_b=${#balancer[@]} 'BEGIN {
      n = ok > 0 ? ok : 1
      printf "%.0f %d %s %.1f\n", r, f, has_b ? sprintf("%.1f", b * 10000 / n) : "-", s * 10000 / n
    }' >>"$work/$path-${c}x$m"
}

loads=(1x16 4x16)
for _ in $(seq "$rounds"); do
  for path in direct client-side haproxy nginx; do
    case $path in
      haproxy) start_haproxy "$build/haproxy" "$work/one-thread.cfg" ;;
      nginx) start_nginx "$build/nginx" ;;
    esac
    for load in "${loads[@]}"; do run "$path" "${load%x*}" "${load#*x}"; done
    stop_proxy
  done
done

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
column() { cut -d' ' -f"$2" "$work/$1" | median; }
echo "| load (connections x streams) | path | calls/s | ratio to direct | balancer CPU µs/call | instances' CPU µs/call |"
echo "|---|---|---:|---:|---:|---:|"
failed=0
for load in "${loads[@]}"; do
  direct=$(column "direct-$load" 1)
  for path in direct client-side haproxy nginx; do
    rate=$(column "$path-$load" 1)
    echo "| $load | $path | $rate | $(awk "BEGIN {printf \"%.2f\", $rate / $direct}") |" \
      "$(column "$path-$load" 3) | $(column "$path-$load" 4) |"
    failed=$((failed + $(awk '{s += $2} END {print s}' "$work/$path-$load")))
  done
done
[ "$failed" -eq 0 ] || echo "($failed failed requests in these rounds)"

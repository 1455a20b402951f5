#!/usr/bin/env bash
# The cost of the proxy hop: calls per second through nginx with the
# scale-out recipe (deploy/nginx/ombrix-quantile.conf, one nginx worker, two
# instances) against one instance alone, same load (h2load, GetQuantile for
# Beta(5148, 53) at 0.025), alternating in each round; medians over the
# rounds, with nginx's CPU time per call. Runs as root inside a private
# network namespace; nginx is Debian's, unpacked into BUILD_DIR/nginx.
# usage: nginx_load.sh BUILD_DIR [ROUNDS] [SECONDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ "${1:-}" != --inside ]; then
  build=$(readlink -f "$1")
  "$here/../tests/support/unpack_debs.sh" "$build/nginx" usr/sbin/nginx nginx
  exec unshare -n "$0" --inside "$build" "${2:-5}" "${3:-5}"
fi
build=$2 rounds=$3 seconds=$4
source "$here/../tests/deploy/nginx_lib.sh"
source "$here/h2load_summary.sh"
start_recipe "$build/ombrix-quantile" "$build/nginx/root/usr/sbin/nginx"
work=$(mktemp -d)
trap 'stop_recipe; rm -rf "$work"' EXIT

printf '\x00\x00\x00\x00\x1b\x09\x00\x00\x00\x00\x00\x1c\xb4\x40\x11\x00\x00\x00\x00\x00\x80\x4a\x40\x19\x9a\x99\x99\x99\x99\x99\x99\x3f' >"$work/request"
worker=$(pgrep -P "$nginx_pid" | head -n 1)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# run PORT C M: "calls/s failed nginx_cpu_us_per_call"
run() {
  local before after
  before=$(cpu_ticks "$worker")
  h2load -t 1 -c "$2" -m "$3" -D "$seconds" -d "$work/request" \
    -H 'content-type: application/grpc' -H 'te: trailers' \
    "http://127.0.0.1:$1/quantile.Quantile/GetQuantile" >"$work/out"
  after=$(cpu_ticks "$worker")
  local rate ok failed
  read -r rate ok failed < <(h2load_summary "$work/out")
  awk -v r="$rate" -v f="$failed" -v t=$((after - before)) -v ok="$ok" \
    'BEGIN {printf "%.0f %d %.1f\n", r, f, t * 10000 / (ok > 0 ? ok : 1)}'
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

echo "| load (connections x streams) | one instance alone, calls/s | through nginx to two instances, calls/s (nginx CPU us/call) | ratio |"
echo "|---|---:|---:|---:|"
for load in 1x16 4x16; do
  c=${load%x*} m=${load#*x}
  : >"$work/alone"; : >"$work/via"
  for _ in $(seq "$rounds"); do
    run 50101 "$c" "$m" >>"$work/alone"
    run 50051 "$c" "$m" >>"$work/via"
  done
  a=$(cut -d' ' -f1 "$work/alone" | median) v=$(cut -d' ' -f1 "$work/via" | median)
  echo "| $load | $a | $v ($(cut -d' ' -f3 "$work/via" | median)) |" \
       "$(awk "BEGIN {printf \"%.2f\", $v / $a}") |"
  failed=$(awk '{s += $2} END {print s}' "$work/alone" "$work/via")
  [ "$failed" -eq 0 ] || echo "  ($failed failed requests in these rounds)"
done

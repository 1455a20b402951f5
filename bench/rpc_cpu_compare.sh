#!/usr/bin/env bash
# The server's CPU per call of two ombrix-quantile executables side by side
# (say, builds before and after a change to the evaluators): both serve on
# loopback, and in each round h2load sends GetQuantile for Beta(ALPHA,
# BETA) at P to the first and then to the second, 1 connection x 16
# streams for SECONDS. One line per run: calls/s, CPU us per call (user +
# system of the server), failed calls.
# usage: rpc_cpu_compare.sh FIRST SECOND [ROUNDS] [SECONDS] [ALPHA BETA P]
set -euo pipefail
first=$1 second=$2 rounds=${3:-5} seconds=${4:-5}
alpha=${5:-5148} beta=${6:-53} p=${7:-0.025}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../tests/support/start_server.sh"
source "$here/h2load_summary.sh"

work=$(mktemp -d)
start_server "$first"
first_pid=$server_pid first_port=$server_port first_log=$server_log
trap 'kill $first_pid 2>/dev/null; rm -rf "$work" "$first_log"' EXIT
start_server "$second"
second_pid=$server_pid second_port=$server_port second_log=$server_log
trap 'kill $first_pid $second_pid 2>/dev/null; rm -rf "$work" "$first_log" "$second_log"' EXIT

# The request: fields 1, 2 and 3 (alpha, beta, p) as doubles, in a gRPC
# frame.
python3 -c '
import struct, sys
a, b, p = map(float, sys.argv[1:4])
msg = b"\x09" + struct.pack("<d", a) + b"\x11" + struct.pack("<d", b) + b"\x19" + struct.pack("<d", p)
sys.stdout.buffer.write(b"\x00" + struct.pack(">I", len(msg)) + msg)' "$alpha" "$beta" "$p" \
  >"$work/request"

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

run() {
  local port=$1 pid=$2 before after rate ok failed
  before=$(cpu_ticks "$pid")
  h2load -t 1 -c 1 -m 16 -D "$seconds" -d "$work/request" \
    -H 'content-type: application/grpc' -H 'te: trailers' \
    "http://127.0.0.1:$port/quantile.Quantile/GetQuantile" >"$work/out"
  after=$(cpu_ticks "$pid")
  read -r rate ok failed < <(h2load_summary "$work/out")
  # /proc counts CPU time in ticks of 10 ms.
  awk -v r="$rate" -v t=$((after - before)) -v ok="$ok" -v f="$failed" \
    'BEGIN {printf "%.0f calls/s, %.2f us CPU per call, %d failed\n", r, t * 10000 / ok, f}'
}

for _ in $(seq "$rounds"); do
  echo "first:  $(run "$first_port" "$first_pid")"
  echo "second: $(run "$second_port" "$second_pid")"
done

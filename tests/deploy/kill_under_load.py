"""2,000 calls through a balancer, 8 at a time; at call 300 one of its two
instances is killed with SIGKILL. The few calls that instance had taken
may end with an error (a balancer that streams a request on cannot always
send it again, nor one whose answer had begun; a client may retry,
GetQuantile has no side effects); every other call must be answered
exactly, by the instance left.

usage: kill_under_load.py PROXY_PORT INSTANCE_PID
"""
import os
import signal
import struct
import sys
from concurrent.futures import ThreadPoolExecutor

import grpc


def double(field, value):
    return bytes([field << 3 | 1]) + struct.pack("<d", value)


def main():
    port, victim = sys.argv[1], int(sys.argv[2])
    with grpc.insecure_channel(f"127.0.0.1:{port}") as channel:
        stub = channel.unary_unary("/quantile.Quantile/GetQuantile")

        def one(i):
            if i == 300:
                os.kill(victim, signal.SIGKILL)
            try:
                return stub(double(1, 2) + double(2, 3) + double(3, 0.5), timeout=10)
            except grpc.RpcError as e:
                return f"{e.code().name}: {e.details()}"

        with ThreadPoolExecutor(8) as pool:
            answers = list(pool.map(one, range(2000)))
    lost = [(i, a) for i, a in enumerate(answers) if a != double(1, 0.38572756813238956)]
    if not all(isinstance(a, str) and 290 <= i < 400 for i, a in lost) or len(lost) > 16:
        print(f"FAIL calls lost with an instance killed at call 300: {lost}")
        return 1
    print(f"ok   2000 calls, 8 at a time, an instance killed at call 300: {len(lost)} in flight "
          f"there failed {sorted(set(a for _, a in lost))}, all others answered")
    return 0


if __name__ == "__main__":
    sys.exit(main())

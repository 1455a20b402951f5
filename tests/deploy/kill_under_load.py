"""2,000 calls through a balancer, 8 at a time; at call 300 one of its two
instances is stopped (SIGSTOP), so that the calls sent to it wait there
with their requests taken, and half a second later killed (SIGKILL).

    kill_under_load.py PROXY_PORT INSTANCE_PID resends|fails-taken

resends: the balancer sends the calls the dead instance had taken to the
other one (HAProxy's retry-on with redispatch): every call is answered.
fails-taken: the balancer cannot send a call again once an instance has
taken it (nginx): those calls, at most the 8 in flight, end with
UNAVAILABLE. Either way every other call, the first ones after the kill
included (a connection to the dead instance refused), is answered exactly,
by the instance left.
"""
import os
import signal
import struct
import sys
import threading
from concurrent.futures import ThreadPoolExecutor

import grpc

IN_FLIGHT = 8


def double(field, value):
    return bytes([field << 3 | 1]) + struct.pack("<d", value)


def main():
    port, victim, expect = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    with grpc.insecure_channel(f"127.0.0.1:{port}") as channel:
        stub = channel.unary_unary("/quantile.Quantile/GetQuantile")

        def one(i):
            if i == 300:
                os.kill(victim, signal.SIGSTOP)
                threading.Timer(0.5, os.kill, (victim, signal.SIGKILL)).start()
            try:
                return stub(double(1, 2) + double(2, 3) + double(3, 0.5), timeout=10)
            except grpc.RpcError as e:
                return f"{e.code().name}: {e.details()}"

        with ThreadPoolExecutor(IN_FLIGHT) as pool:
            answers = list(pool.map(one, range(2000)))
    lost = [(i, a) for i, a in enumerate(answers) if a != double(1, 0.38572756813238956)]
    kinds = sorted(set(a if isinstance(a, str) else "a wrong answer" for _, a in lost))
    if expect == "resends":
        ok = not lost
    else:
        ok = len(lost) <= IN_FLIGHT and all(
            isinstance(a, str) and a.startswith("UNAVAILABLE:") and i >= 300 - IN_FLIGHT for i, a in lost)
    if not ok:
        print(f"FAIL an instance stopped at call 300 and killed 0.5 s later ({expect}): "
              f"{len(lost)} calls lost {kinds}: {lost[:10]}")
        return 1
    print(f"ok   2000 calls, {IN_FLIGHT} at a time, an instance stopped at call 300 and killed "
          f"0.5 s later: {len(lost)} calls it had taken failed {kinds}, all others answered")
    return 0


if __name__ == "__main__":
    sys.exit(main())

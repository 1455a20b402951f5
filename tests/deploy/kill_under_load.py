"""2,000 calls through a balancer, 8 at a time; at call 300 one of its two
instances is stopped (SIGSTOP), so that the calls sent to it wait there
with their requests taken, and half a second later killed (SIGKILL).

    kill_under_load.py PROXY_PORT INSTANCE_PID resends|fails-taken

resends: the balancer sends the calls the dead instance had taken to the
other one (HAProxy's retry-on with redispatch): every call is answered.
fails-taken: the balancer cannot send a call again once an instance has
taken it (nginx): those calls, at most the 8 in flight, each in flight
between the stop and the kill, end with UNAVAILABLE. Either way every
other call, the first ones after the kill included (a connection to the
dead instance refused), is answered exactly, by the instance left.
"""
import os
import signal
import struct
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import grpc

IN_FLIGHT = 8


def double(field, value):
    return bytes([field << 3 | 1]) + struct.pack("<d", value)


def main():
    port, victim, expect = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    with grpc.insecure_channel(f"127.0.0.1:{port}") as channel:
        stub = channel.unary_unary("/quantile.Quantile/GetQuantile")

        # When the instance was stopped and killed, and when each call
        # started and ended (monotonic seconds).
        stopped, killed, spans = [], [], [None] * 2000

        def kill():
            killed.append(time.monotonic())
            os.kill(victim, signal.SIGKILL)

        def one(i):
            if i == 300:
                stopped.append(time.monotonic())
                os.kill(victim, signal.SIGSTOP)
                threading.Timer(0.5, kill).start()
            start = time.monotonic()
            try:
                return stub(double(1, 2) + double(2, 3) + double(3, 0.5), timeout=10)
            except grpc.RpcError as e:
                return f"{e.code().name}: {e.details()}"
            finally:
                spans[i] = (start, time.monotonic())

        with ThreadPoolExecutor(IN_FLIGHT) as pool:
            answers = list(pool.map(one, range(2000)))
    lost = [(i, a) for i, a in enumerate(answers) if a != double(1, 0.38572756813238956)]
    # A call the stopped instance could have taken: still open at the stop,
    # begun before the kill. (On a busy machine one begun a few calls before
    # the 300th can still be waiting for its answer at the stop.)
    taken = lambda i: spans[i][1] >= stopped[0] and spans[i][0] <= killed[0]
    kinds = sorted(set(a if isinstance(a, str) else "a wrong answer" for _, a in lost))
    if expect == "resends":
        ok = not lost
    else:
        ok = len(lost) <= IN_FLIGHT and all(
            isinstance(a, str) and a.startswith("UNAVAILABLE:") and taken(i) for i, a in lost)
    if not ok:
        print(f"FAIL an instance stopped at call 300 and killed 0.5 s later ({expect}): "
              f"{len(lost)} calls lost {kinds}: {lost[:10]}")
        return 1
    print(f"ok   2000 calls, {IN_FLIGHT} at a time, an instance stopped at call 300 and killed "
          f"0.5 s later: {len(lost)} calls it had taken failed {kinds}, all others answered")
    return 0


if __name__ == "__main__":
    sys.exit(main())

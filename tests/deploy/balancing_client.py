"""The client side of the client-side balancing test: the channel of
deploy/client/quantile_client.py (round_robin, retries on UNAVAILABLE,
keepalive pings) to one name that resolves to every instance; CALLS calls,
8 in flight, and two instances lost on the way:
- once half of them are answered, the instance whose PID is KILL_PID is
  stopped (SIGSTOP), so that the calls sent to it wait there, and half a
  second later killed (SIGKILL): the kernel resets its connections, those
  calls end with UNAVAILABLE on the client's side and the channel must
  send them again, to the others;
- once three quarters are answered, the link CUT_LINK of another instance
  is taken down, as when a machine or the path to it dies: no reset comes,
  the calls sent there wait until the channel's keepalive ping goes
  unanswered, and must then be sent again, well within their deadline.
Every call must be answered, exactly, and the client's own connections
must go straight to the instances' addresses.

usage: balancing_client.py CLIENT_DIR TARGET CALLS KILL_PID CUT_LINK ADDRESS...
"""
import os
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import grpc

ANSWER = 0.38572756813238956


def established_peers(port):
    """Remote addresses of the established TCP connections to PORT, from
    /proc/net/tcp of this network namespace."""
    peers = set()
    for line in open("/proc/net/tcp").readlines()[1:]:
        fields = line.split()
        address, remote_port = fields[2].split(":")
        if fields[3] == "01" and int(remote_port, 16) == port:
            peers.add(socket.inet_ntoa(struct.pack("<I", int(address, 16))))
    return peers


def main():
    client_dir, target, calls = sys.argv[1], sys.argv[2], int(sys.argv[3])
    kill_pid, cut_link = int(sys.argv[4]), sys.argv[5]
    addresses = set(sys.argv[6:])
    sys.path.insert(0, client_dir)
    import quantile_client

    answered = 0
    lock = threading.Lock()
    killed, cut, failed = threading.Event(), threading.Event(), threading.Event()
    slowest = [0.0]

    def one(_):
        nonlocal answered
        if failed.is_set():  # one failure decides; the rest would only wait
            return "not sent"
        start = time.monotonic()
        try:
            result = quantile_client.get_quantile(channel, 2, 3, 0.5)
        except grpc.RpcError as e:
            failed.set()
            return f"{e.code().name}: {e.details()} after {time.monotonic() - start:.1f} s"
        with lock:
            slowest[0] = max(slowest[0], time.monotonic() - start)
            answered += 1
            if answered == calls // 2 and not killed.is_set():
                os.kill(kill_pid, signal.SIGSTOP)
                threading.Timer(0.5, os.kill, (kill_pid, signal.SIGKILL)).start()
                killed.set()
            elif answered == calls * 3 // 4 and not cut.is_set():
                subprocess.run(["ip", "link", "set", cut_link, "down"], check=True)
                cut.set()
        if result != ANSWER:
            failed.set()
            return f"wrong answer {result!r}"
        return None

    with quantile_client.make_channel(target) as channel:
        warm = [one(i) for i in range(30)]
        port = int(target.rsplit(":", 1)[1])
        peers = established_peers(port)
        if peers != addresses:
            print(f"FAIL the client's connections go to {sorted(peers)}, not to every "
                  f"instance {sorted(addresses)}")
            return 1
        print(f"ok   one connection to each instance, nothing between: {sorted(peers)}")
        with ThreadPoolExecutor(8) as pool:
            results = warm + list(pool.map(one, range(calls - len(warm))))
    failures = [(i, r) for i, r in enumerate(results) if r is not None]
    if not killed.is_set() or not cut.is_set():
        print("FAIL no instance was killed, or none cut off")
        return 1
    if failures:
        print(f"FAIL {len(failures)} of {calls} calls failed or were not sent: {failures[:10]}")
        return 1
    print(f"ok   {calls} calls, 8 in flight, an instance stopped after {calls // 2} and killed "
          f"0.5 s later, another cut off after {calls * 3 // 4}: every call answered exactly, "
          f"the slowest in {slowest[0]:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())

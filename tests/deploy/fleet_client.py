"""The client side of the fleet tests: calls to a fleet, 8 in flight, while
the test stops and starts its instances, counting every call that is not
answered exactly.

    fleet_client.py load CLIENT TARGET CONTROL_DIR CLIENT_DIR
        calls until CONTROL_DIR/stop exists, each with a 10 s deadline;
        CONTROL_DIR/ready appears once 200 have been made. CLIENT is
        the channel: round_robin_retry, that of quantile_client.py in
        CLIENT_DIR (round_robin, health checks, a retry policy);
        round_robin, the same without the retry policy; plain, a channel to
        one address with gRPC's defaults (for a balancer). Prints the
        calls, the answered and the lost; exits 1 if any was lost.

    fleet_client.py hung TARGET PID
        calls through a balancer, each with a 1 s deadline; after 2 s the
        instance PID is stopped (SIGSTOP) for 7 s, then continued, and the
        calls go on for 3 s more. A call sent to the stopped instance
        waits out its deadline: the last one that did, counted from the
        stop, is how long the balancer still sent new calls there, which
        must be under 3 s. Every other call must be answered: those sent
        earlier than a deadline before the stop, those sent 3 s or more
        after it, before and after the instance is back.
"""
import copy
import os
import signal
import struct
import sys
import threading
import time

import grpc

METHOD = "/quantile.Quantile/GetQuantile"
IN_FLIGHT = 8
# The hung instance: calls for WARM s, the instance stopped for STOPPED s,
# then calls for AFTER s more, each with a deadline of DEADLINE s.
WARM, STOPPED, AFTER, DEADLINE = 2.0, 7.0, 3.0, 1.0
TAKEN_OUT_WITHIN = 3.0


def double(field, value):
    return bytes([field << 3 | 1]) + struct.pack("<d", value)


REQUEST = double(1, 2) + double(2, 3) + double(3, 0.5)
ANSWER = double(1, 0.38572756813238956)


def make_channel(client, target, client_dir):
    if client == "plain":
        return grpc.insecure_channel(target)
    sys.path.insert(0, client_dir)
    import quantile_client
    config = copy.deepcopy(quantile_client.SERVICE_CONFIG)
    if client == "round_robin":
        for method in config["methodConfig"]:
            del method["retryPolicy"]
    elif client != "round_robin_retry":
        raise SystemExit(f"no client {client}")
    return quantile_client.make_channel(target, config)


def run(stub, keep_going, timeout, record):
    """IN_FLIGHT threads, each calling while keep_going() holds; record(start,
    end, outcome) for each call, outcome None when answered exactly."""
    def worker():
        while keep_going():
            start = time.monotonic()
            try:
                reply = stub(REQUEST, timeout=timeout)
                outcome = None if reply == ANSWER else f"wrong answer {reply.hex()}"
            except grpc.RpcError as e:
                outcome = f"{e.code().name}: {e.details()}"
            record(start, time.monotonic(), outcome)

    threads = [threading.Thread(target=worker) for _ in range(IN_FLIGHT)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


def load(client, target, control, client_dir):
    lock = threading.Lock()
    outcomes = []

    def record(start, end, outcome):
        with lock:
            outcomes.append(outcome)
            if len(outcomes) == 200:
                open(os.path.join(control, "ready"), "w").close()

    # Bounded whatever the test does: it stops the load well before.
    deadline = time.monotonic() + 150
    with make_channel(client, target, client_dir) as channel:
        run(channel.unary_unary(METHOD),
            lambda: not os.path.exists(os.path.join(control, "stop"))
            and time.monotonic() < deadline, 10, record)
    lost = [o for o in outcomes if o is not None]
    kinds = sorted(set(lost))
    print(f"{len(outcomes)} calls, {IN_FLIGHT} in flight: {len(outcomes) - len(lost)} answered "
          f"exactly, {len(lost)} lost" + "".join(f"; {lost.count(k)} {k}" for k in kinds))
    return 1 if lost or time.monotonic() >= deadline else 0


def hung(target, pid):
    lock = threading.Lock()
    calls = []  # (start, outcome)
    stopped_at = []

    def record(start, end, outcome):
        with lock:
            calls.append((start, outcome))

    def driver():
        time.sleep(WARM)
        os.kill(pid, signal.SIGSTOP)
        stopped_at.append(time.monotonic())
        time.sleep(STOPPED)
        os.kill(pid, signal.SIGCONT)

    control = threading.Thread(target=driver)
    control.start()
    end = time.monotonic() + WARM + STOPPED + AFTER
    with grpc.insecure_channel(target) as channel:
        run(channel.unary_unary(METHOD), lambda: time.monotonic() < end, DEADLINE, record)
    control.join()
    # Start times from the stop.
    calls = [(start - stopped_at[0], outcome) for start, outcome in calls]
    caught = [s for s, o in calls if o is not None and -DEADLINE <= s < 0]
    waited = [s for s, o in calls if o is not None and 0 <= s < STOPPED]
    last = max(waited, default=0.0)
    others = [(round(s, 2), o) for s, o in calls
              if o is not None and not -DEADLINE <= s < TAKEN_OUT_WITHIN]
    print(f"{len(calls)} calls, {IN_FLIGHT} in flight, {DEADLINE:g} s deadlines, an instance "
          f"stopped for {STOPPED:g} s: {len(caught)} calls in flight on it failed, new calls "
          f"went to it for {last:.2f} s after it stopped ({len(waited)} calls), "
          f"{len(others)} other calls failed")
    if not waited or last >= TAKEN_OUT_WITHIN or others:
        print(f"FAIL new calls must go to a stopped instance for less than "
              f"{TAKEN_OUT_WITHIN:g} s, and every call sent later must be answered: "
              f"{others[:5]}")
        return 1
    return 0


def main(argv):
    if argv[1:2] == ["load"] and len(argv) == 6:
        return load(*argv[2:])
    if argv[1:2] == ["hung"] and len(argv) == 4:
        return hung(argv[2], int(argv[3]))
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))

"""The health service through Python's grpcio (gRPC core): Check for each
kind of name, Watch's first message, client-side health checking
(healthCheckConfig) choosing whether a channel may call, and, with
--drain PID, a Watch stream across the server's drain: SERVING, then
NOT_SERVING and UNAVAILABLE once PID gets SIGTERM, and the process gone
within the drain's 3 s although the stream was open.

usage: python3 health_client.py PORT [--drain PID]
"""
import json
import os
import signal
import struct
import sys
import time

import grpc

CHECK = "/grpc.health.v1.Health/Check"
WATCH = "/grpc.health.v1.Health/Watch"
SERVING, NOT_SERVING, SERVICE_UNKNOWN = b"\x08\x01", b"\x08\x02", b"\x08\x03"

failures = 0
passed = 0


def check(name, ok, detail):
    global failures, passed
    print(("ok   " if ok else "FAIL ") + name + ("" if ok else ": " + detail))
    if ok:
        passed += 1
    else:
        failures += 1


def request(service):
    data = service.encode()
    return b"\x0a" + bytes([len(data)]) + data


def quantile_request():
    return b"".join(bytes([n << 3 | 1]) + struct.pack("<d", v)
                    for n, v in ((1, 2.0), (2, 3.0), (3, 0.5)))


def health_checked_call(target, service_name):
    """A GetQuantile call on a channel whose subchannels are health-checked
    with Watch on `service_name`: the error, or None."""
    config = {"loadBalancingConfig": [{"round_robin": {}}],
              "healthCheckConfig": {"serviceName": service_name}}
    options = [("grpc.service_config", json.dumps(config))]
    with grpc.insecure_channel(target, options=options) as channel:
        call = channel.unary_unary("/quantile.Quantile/GetQuantile")
        try:
            call(quantile_request(), timeout=3, wait_for_ready=False)
            return None
        except grpc.RpcError as e:
            return e


def serving(target):
    with grpc.insecure_channel(target) as channel:
        stub = channel.unary_unary(CHECK)
        for service in ("", "quantile.Quantile"):
            reply = stub(request(service), timeout=10)
            check(f"Check {service!r} is SERVING", reply == SERVING, repr(reply))
        try:
            reply = stub(request("quantile.Other"), timeout=10)
            check("Check of another name", False, repr(reply))
        except grpc.RpcError as e:
            check("Check of another name is NOT_FOUND \"unknown service\"",
                  e.code() == grpc.StatusCode.NOT_FOUND and e.details() == "unknown service",
                  f"{e.code()} {e.details()!r}")
        watch = channel.unary_stream(WATCH)
        for service, first in (("", SERVING), ("quantile.Other", SERVICE_UNKNOWN)):
            stream = watch(request(service), timeout=10)
            reply = next(stream)
            stream.cancel()
            check(f"Watch {service!r} starts with {first!r}", reply == first, repr(reply))
    err = health_checked_call(target, "quantile.Quantile")
    check("client-side health checking lets a SERVING channel call", err is None, repr(err))
    err = health_checked_call(target, "quantile.Other")
    check("client-side health checking keeps an unknown service's channel from calling",
          err is not None and err.code() == grpc.StatusCode.UNAVAILABLE, repr(err))


def drain(target, pid):
    with grpc.insecure_channel(target) as channel:
        stream = channel.unary_stream(WATCH)(request("quantile.Quantile"), timeout=20)
        replies = [next(stream)]
        start = time.monotonic()
        os.kill(pid, signal.SIGTERM)
        code = details = None
        try:
            for reply in stream:
                replies.append(reply)
        except grpc.RpcError as e:
            code, details = e.code(), e.details()
        check("Watch sees SERVING, then NOT_SERVING", replies == [SERVING, NOT_SERVING],
              repr(replies))
        check("then the stream ends with UNAVAILABLE",
              code == grpc.StatusCode.UNAVAILABLE and details == "the server is shutting down",
              f"{code} {details!r}")
    # The parent reaps the server; here it is enough that it is gone.
    gone = False
    while time.monotonic() - start < 3 and not gone:
        try:
            os.kill(pid, 0)
            with open(f"/proc/{pid}/stat") as f:
                gone = f.read().split(") ")[1].startswith("Z")
        except (ProcessLookupError, FileNotFoundError):
            gone = True
        time.sleep(0.02)
    check("the open Watch holds no drain: the server ends within 3 s", gone,
          f"{time.monotonic() - start:.2f} s")


def main():
    target = f"127.0.0.1:{sys.argv[1]}"
    if len(sys.argv) == 4 and sys.argv[2] == "--drain":
        drain(target, int(sys.argv[3]))
    else:
        serving(target)
    print(f"{passed} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

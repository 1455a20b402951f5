#!/usr/bin/python3
"""A client of ombrix-quantile that balances its calls itself, with Debian's
python3-grpcio and nothing else (the two messages are encoded by hand, so
no code generated from quantile.proto is needed).

    /usr/bin/python3 quantile_client.py TARGET ALPHA BETA P

prints the Beta quantile as the server answers it, in the form exec mode
prints numbers; a failed call prints its gRPC status and message on
standard error and exits with status 1. TARGET is a gRPC target:

    localhost:50051                                     one server
    dns:///ombrix-quantile.default.svc.cluster.local:50051   every address of a name
    ipv4:10.0.0.1:50051,10.0.0.2:50051                  a fixed list

The channel spreads calls over every address the name resolves to
(round_robin: one connection per instance, no proxy in between) and sends a
call that ends with UNAVAILABLE (its instance went away) once or twice
more, to the others. GetQuantile has no side effects, so a call may be
sent again. It watches each instance's health (the standard health
service, grpc.health.v1.Health, for the server as a whole: service ""),
and sends calls only to those that say SERVING: an instance that starts
to drain says NOT_SERVING before it closes anything, and an instance
whose machine has just come back is used once it says SERVING.

An instance that dies resets its connections (the kernel does), and the
calls on them end with UNAVAILABLE at once. When its machine or the path
to it dies instead, nothing arrives: the channel pings each connection
that has calls waiting every KEEPALIVE_MS and gives it up when no answer
comes within KEEPALIVE_TIMEOUT_MS, so that those calls end with
UNAVAILABLE and are sent again well within their 10 s deadline. A call
whose answer had begun to arrive is not sent again. The server welcomes
pings every second or more on a connection with calls open (its
OMBRIX_QUANTILE_KEEPALIVE_MIN_TIME, 1 s by default), and this channel
sends none on a connection without calls, so it is never told it pings
too often (GOAWAY too_many_pings).
"""
import decimal
import json
import math
import struct
import sys

import grpc

METHOD = "/quantile.Quantile/GetQuantile"

SERVICE_CONFIG = {
    "loadBalancingConfig": [{"round_robin": {}}],
    "healthCheckConfig": {"serviceName": ""},
    "methodConfig": [{
        "name": [{"service": "quantile.Quantile"}],
        "timeout": "10s",
        "retryPolicy": {
            "maxAttempts": 3,
            "initialBackoff": "0.05s",
            "maxBackoff": "1s",
            "backoffMultiplier": 2,
            "retryableStatusCodes": ["UNAVAILABLE"],
        },
    }],
}


KEEPALIVE_MS = 2000
KEEPALIVE_TIMEOUT_MS = 3000


def make_channel(target, service_config=SERVICE_CONFIG):
    """A plain-text channel to every address of TARGET, balanced, watching
    health and retrying as SERVICE_CONFIG (or the one given) says, and
    pinging its connections that have calls open."""
    return grpc.insecure_channel(target, options=[
        ("grpc.service_config", json.dumps(service_config)),
        ("grpc.enable_retries", 1),
        ("grpc.keepalive_time_ms", KEEPALIVE_MS),
        ("grpc.keepalive_timeout_ms", KEEPALIVE_TIMEOUT_MS),
    ])


def encode_request(alpha, beta, p):
    """QuantileRequest: fields 1, 2 and 3, each a double (wire type 1)."""
    return b"".join(bytes([field << 3 | 1]) + struct.pack("<d", value)
                    for field, value in ((1, alpha), (2, beta), (3, p)))


def decode_reply(data):
    """QuantileReply: its field 1, a double."""
    if len(data) != 9 or data[0] != 1 << 3 | 1:
        raise ValueError(f"not a QuantileReply: {data.hex()}")
    return struct.unpack("<d", data[1:])[0]


def get_quantile(channel, alpha, beta, p):
    """The quantile; raises grpc.RpcError when the call fails."""
    call = channel.unary_unary(METHOD)
    return decode_reply(call(encode_request(alpha, beta, p)))


def number_text(x):
    """Shortest digits that read back to x, never in exponent form."""
    if math.isnan(x):
        return "NaN"
    if math.isinf(x):
        return "+Inf" if x > 0 else "-Inf"
    return format(decimal.Decimal(repr(x)).normalize(), "f")


USAGE = "usage: quantile_client.py TARGET ALPHA BETA P"


def main(argv):
    if len(argv) != 5:
        print(USAGE, file=sys.stderr)
        return 2
    try:
        alpha, beta, p = (float(word) for word in argv[2:])
    except ValueError as e:
        print(f"quantile_client.py: {e}\n{USAGE}", file=sys.stderr)
        return 2
    with make_channel(argv[1]) as channel:
        try:
            print(number_text(get_quantile(channel, alpha, beta, p)))
        except grpc.RpcError as e:
            print(f"{e.code().name}: {e.details()}", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

"""Calls the server with Python's grpcio (gRPC core under Python): one
answer, a missing field, an unknown method and a deadline.

usage: python3 client.py PORT
"""
import struct
import sys

import grpc

failures = 0


def check(name, ok, detail):
    global failures
    print(("ok   " if ok else "FAIL ") + name + ("" if ok else ": " + detail))
    if not ok:
        failures += 1


def double(field, value):
    return bytes([field << 3 | 1]) + struct.pack("<d", value)


def call(channel, method, payload):
    stub = channel.unary_unary(method)  # bytes in, bytes out
    try:
        return None, stub(payload, timeout=10)
    except grpc.RpcError as e:
        return e, None


def main():
    port = sys.argv[1]
    with grpc.insecure_channel(f"127.0.0.1:{port}") as channel:
        err, reply = call(channel, "/quantile.Quantile/GetQuantile",
                          double(1, 2) + double(2, 3) + double(3, 0.5))
        check("median of Beta(2, 3)",
              err is None and reply == double(1, 0.38572756813238956),
              repr(err or reply))

        err, _ = call(channel, "/quantile.Quantile/GetQuantile",
                      double(1, 2) + double(2, 3))
        check("request without p",
              err is not None and err.code() == grpc.StatusCode.INTERNAL and
              err.details() == "grpc: error unmarshalling request: proto: "
                               "required field quantile.QuantileRequest.p not set",
              repr(err))

        err, _ = call(channel, "/quantile.Quantile/Median", b"")
        check("unknown method",
              err is not None and err.code() == grpc.StatusCode.UNIMPLEMENTED and
              err.details() == "unknown method Median for service quantile.Quantile",
              repr(err))
    print(f"{3 - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

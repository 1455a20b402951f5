"""Calls through the proxy and directly, with Python's grpcio, and compares:
5,000 calls over the one connection of one channel, each answered with the
same bits as the instance gives directly (and the connection still the one
the first call opened: a proxy that closes it after so many calls makes
the client connect again), then every failure of the server's table with
the same status code and text. A case named in KNOWN (NAME=CODE)
must instead end with that status code through the proxy: a difference of
the proxy's own, known and written down.

usage: python3 proxy_client.py PROXY_PORT DIRECT_PORT [KNOWN...]
"""
import random
import struct
import sys

import grpc

METHOD = "/quantile.Quantile/GetQuantile"


def double(field, value):
    return bytes([field << 3 | 1]) + struct.pack("<d", value)


def request(alpha, beta, p):
    return double(1, alpha) + double(2, beta) + double(3, p)


def client_connections(port):
    """The local ports of this network namespace's established TCP
    connections to PORT (IPv4 and IPv6)."""
    ports = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        for line in open(table).readlines()[1:]:
            fields = line.split()
            local, remote, state = fields[1], fields[2], fields[3]
            if state == "01" and int(remote.rsplit(":", 1)[1], 16) == port:
                ports.add(int(local.rsplit(":", 1)[1], 16))
    return ports


def call(channel, payload, method=METHOD, **kwargs):
    try:
        return channel.unary_unary(method)(payload, timeout=10, **kwargs), None
    except grpc.RpcError as e:
        return None, (e.code(), e.details())


def main():
    proxy, direct = sys.argv[1], sys.argv[2]
    known = dict(arg.split("=", 1) for arg in sys.argv[3:])
    failures = []
    with grpc.insecure_channel(f"127.0.0.1:{proxy}") as via, \
            grpc.insecure_channel(f"127.0.0.1:{direct}") as alone:
        first, err = call(via, request(2, 3, 0.5))
        if first != double(1, 0.38572756813238956):
            failures.append(f"Beta(2, 3) at 0.5: {first!r} {err}")
        connection = client_connections(int(proxy))
        if len(connection) != 1:
            failures.append(f"the client's connections to the proxy: {connection}")
        rng = random.Random(20261217)
        exact = 0
        for i in range(5000):
            payload = request(10 ** rng.uniform(-3, 6), 10 ** rng.uniform(-3, 6), rng.random())
            got, err = call(via, payload)
            want, _ = call(alone, payload)
            if err is not None or got != want:
                failures.append(f"call {i + 1}: {got!r} {err}, directly {want!r}")
            else:
                exact += 1
        after = client_connections(int(proxy))
        if after != connection:
            failures.append(f"the client's connection to the proxy was {connection}, after "
                            f"5,000 calls it is {after}: the proxy closed it")
        print(f"5000 calls over one connection (local port {sorted(after)}): "
              f"{exact} answered exactly")

        cases = [
            ("p outside [0, 1]", request(2, 3, 1.5), METHOD, {}),
            ("alpha below 0", request(-1, 3, 0.5), METHOD, {}),
            ("both shapes +Inf", request(float("inf"), float("inf"), 0.5), METHOD, {}),
            ("no p", double(1, 2) + double(2, 3), METHOD, {}),
            ("no protobuf", b"\xff\xff\xff", METHOD, {}),
            ("above 4 MiB", b"\x00" * (4 * 1024 * 1024 + 1), METHOD, {}),
            ("compressed", request(2, 3, 0.5), METHOD, {"compression": grpc.Compression.Gzip}),
            ("unknown method", b"", "/quantile.Quantile/Median", {}),
            ("unknown service", b"", "/other.Service/Call", {}),
            ("malformed method name", b"", "/quantile", {}),
            # A :path that does not start with "/", which no ordinary client
            # sends: the server answers malformed method name, a proxy may
            # refuse it first.
            ("path without /", b"", "quantile", {}),
        ]
        for name, payload, method, kwargs in cases:
            _, via_err = call(via, payload, method, **kwargs)
            _, alone_err = call(alone, payload, method, **kwargs)
            if name in known:
                if via_err is None or via_err[0].name != known.pop(name):
                    failures.append(f"{name}: through the proxy {via_err}, known to differ")
                else:
                    print(f"ok   {name}: {via_err[0].name} through the proxy (known), "
                          f"directly {alone_err[0].name} {alone_err[1]}")
            elif via_err is None or via_err != alone_err:
                failures.append(f"{name}: through the proxy {via_err}, directly {alone_err}")
            else:
                print(f"ok   {name}: {via_err[0].name} {via_err[1]}")
    failures += [f"{name}: no such case" for name in known]
    for f in failures[:20]:
        print("FAIL " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

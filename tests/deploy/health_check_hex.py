"""The bytes of HAProxy's health check of an instance (deploy/haproxy/
ombrix-quantile.cfg), built here from their parts rather than trusted as
pasted: what the check sends, a whole gRPC health Check call for the
server as a whole (service ""), and what it expects, the SERVING answer.

Sent, in order: the HTTP/2 client connection preface; an empty SETTINGS
frame; one HEADERS frame on stream 1 (END_HEADERS, the request fields as
HPACK literals without indexing, each with its name spelt out, so that no
table state is involved); one DATA frame on stream 1 (END_STREAM) holding
the gRPC message: the 5-byte prefix (not compressed, length 0) of an empty
HealthCheckRequest. Expected: the DATA frame of the answer on stream 1,
the prefix and the HealthCheckResponse (field 1, status, varint 1 =
SERVING) in one frame, not yet the end of the stream (trailers follow).

    health_check_hex.py print
        the two hex strings, send and expect, one per line
    health_check_hex.py check RECIPE
        the recipe's tcp-check send-binary and expect binary strings are
        exactly these
    health_check_hex.py probe HOST PORT
        sends the check to a running instance as HAProxy does and prints
        SERVING when its answer holds the expected bytes within 500 ms
        (HAProxy's timeout check), else the bytes it got (hex) and exits 1
"""
import re
import socket
import sys
import time

PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
DATA, HEADERS, SETTINGS = 0x0, 0x1, 0x4
END_STREAM, END_HEADERS = 0x1, 0x4
STREAM = 1
REQUEST_FIELDS = [
    (":method", "POST"),
    (":scheme", "http"),
    (":path", "/grpc.health.v1.Health/Check"),
    (":authority", "ombrix-quantile"),
    ("content-type", "application/grpc"),
    ("te", "trailers"),
]
SERVING = 1


def frame(kind, flags, stream, payload=b""):
    return len(payload).to_bytes(3, "big") + bytes([kind, flags]) + \
        stream.to_bytes(4, "big") + payload


def hpack_string(text):
    """A string literal, not Huffman-coded (all these are below 127 bytes)."""
    data = text.encode()
    assert len(data) < 127
    return bytes([len(data)]) + data


def literal_without_indexing(name, value):
    """Literal header field without indexing, new name (RFC 7541 6.2.2)."""
    return b"\x00" + hpack_string(name) + hpack_string(value)


def grpc_message(message):
    return b"\x00" + len(message).to_bytes(4, "big") + message


def check_bytes():
    """The bytes HAProxy sends and the bytes it must find in the answer."""
    header_block = b"".join(literal_without_indexing(n, v) for n, v in REQUEST_FIELDS)
    send = PREFACE + frame(SETTINGS, 0, 0) + \
        frame(HEADERS, END_HEADERS, STREAM, header_block) + \
        frame(DATA, END_STREAM, STREAM, grpc_message(b""))
    # HealthCheckResponse { status = 1 }: field 1, wire type 0 (varint).
    expect = frame(DATA, 0, STREAM, grpc_message(bytes([1 << 3 | 0, SERVING])))
    return send, expect


def recipe_strings(path):
    text = open(path).read()
    sends = re.findall(r"^\s*tcp-check\s+send-binary\s+(\S+)\s*$", text, re.M)
    expects = re.findall(r"^\s*tcp-check\s+expect\s+binary\s+(\S+)\s*$", text, re.M)
    return sends, expects


def probe(host, port, timeout=0.5):
    """What an instance answers to the check within TIMEOUT seconds."""
    send, expect = check_bytes()
    got = b""
    with socket.create_connection((host, port), timeout=timeout) as s:
        s.sendall(send)
        end = time.monotonic() + timeout
        while expect not in got and time.monotonic() < end:
            s.settimeout(max(0.01, end - time.monotonic()))
            try:
                chunk = s.recv(65536)
            except socket.timeout:
                break
            if not chunk:
                break
            got += chunk
    return got


def main(argv):
    send, expect = check_bytes()
    if argv[1:2] == ["print"]:
        print(send.hex())
        print(expect.hex())
        return 0
    if argv[1:2] == ["check"] and len(argv) == 3:
        sends, expects = recipe_strings(argv[2])
        if sends != [send.hex()] or expects != [expect.hex()]:
            print(f"FAIL {argv[2]}: tcp-check send-binary {sends}, expect binary {expects};"
                  f" the check is send-binary {send.hex()} expect binary {expect.hex()}")
            return 1
        print(f"ok   the recipe's tcp-check sends the {len(send)} bytes of a health Check call "
              f"and expects the {len(expect)} bytes of the SERVING answer")
        return 0
    if argv[1:2] == ["probe"] and len(argv) == 4:
        got = probe(argv[2], int(argv[3]))
        if expect in got:
            print("SERVING")
            return 0
        print(got.hex())
        return 1
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))

"""The metrics page of the real executable, read by the real thing:
Debian's promtool checks the page and Debian's Prometheus scrapes a running
server; the counts it reports must equal the calls made, by method and
status. Bad requests to the metrics port get a clear HTTP error while the
gRPC port goes on answering. Without OMBRIX_QUANTILE_METRICS_ADDR the
process listens on the gRPC port alone; a malformed value or a port in use
ends the start with one line and status 1.

Everything listens on 127.0.0.1, on free ports; every process is stopped by
its PID; Prometheus keeps its data in a temporary folder.

usage: prometheus_scrape_test.py EXECUTABLE PROMETHEUS_BIN_DIR
"""
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

import grpc

EXE, PROM_BIN = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
VARIABLE = "OMBRIX_QUANTILE_METRICS_ADDR"
METHOD = "/quantile.Quantile/GetQuantile"
HEALTH_CHECK = "/grpc.health.v1.Health/Check"
# The methods the server registers: each has a series of its own.
REGISTERED = (METHOD, HEALTH_CHECK, "/grpc.health.v1.Health/Watch")
DATED = r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d "

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what, flush=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def request(alpha, beta, p):
    return b"".join(bytes([(i + 1) << 3 | 1]) + struct.pack("<d", v)
                    for i, v in enumerate((alpha, beta, p)))


class Server:
    """The executable serving on a port the system chooses."""

    def __init__(self, env, workdir):
        self.log = os.path.join(workdir, "server-%d.log" % time.monotonic_ns())
        with open(self.log, "wb") as err:
            self.proc = subprocess.Popen([EXE, "-port", "0"], stdin=subprocess.DEVNULL,
                                         stdout=subprocess.DEVNULL, stderr=err, env=env)
        self.port = None
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and self.proc.poll() is None:
            m = re.search(r"server listening at .*:(\d+)\n", self.stderr())
            if m:
                self.port = int(m.group(1))
                return
            time.sleep(0.05)

    def stderr(self):
        with open(self.log, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        return self.proc.returncode


def listening_ports(pid):
    """The TCP ports the process listens on, from its own sockets."""
    inodes = set()
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except OSError:
            continue
        m = re.match(r"socket:\[(\d+)\]", target)
        if m:
            inodes.add(m.group(1))
    ports = []
    for table in ("tcp", "tcp6"):
        with open("/proc/%d/net/%s" % (pid, table)) as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                if fields[3] == "0A" and fields[9] in inodes:  # LISTEN
                    ports.append(int(fields[1].rsplit(":", 1)[1], 16))
    return sorted(ports)


def env_with(value=None):
    env = {k: v for k, v in os.environ.items() if k != VARIABLE}
    if value is not None:
        env[VARIABLE] = value
    return env


def http_exchange(port, data, half_close=False, timeout=5):
    """Raw bytes to the metrics port; everything it answers until it closes."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(data)
        if half_close:
            s.shutdown(socket.SHUT_WR)
        got = b""
        while True:
            try:
                chunk = s.recv(65536)
            except (ConnectionResetError, socket.timeout):
                break
            if not chunk:
                break
            got += chunk
        return got


def http_get(url, timeout=5):
    with urllib.request.urlopen(url, timeout=timeout) as r:
        return r.status, r.headers, r.read().decode()


def grpc_call(channel, path, payload):
    """The call's status code name, and the reply bytes."""
    call = channel.unary_unary(path, request_serializer=None, response_deserializer=None)
    try:
        return "OK", call(payload, timeout=5)
    except grpc.RpcError as e:
        return e.code().name, None


def sample(page, name, labels):
    """The value of one sample of the page, or None."""
    want = name + "{" + ",".join('%s="%s"' % kv for kv in labels) + "}" if labels else name
    for line in page.splitlines():
        if line.startswith(want + " "):
            return float(line.split(" ")[1])
    return None


def start_checks(workdir):
    # Without the variable: the gRPC port only.
    s = Server(env_with(None), workdir)
    try:
        check(s.port is not None, "a server without metrics starts")
        if s.port:
            check(listening_ports(s.proc.pid) == [s.port],
                  "without %s only the gRPC port listens: %s" % (VARIABLE,
                                                                  listening_ports(s.proc.pid)))
    finally:
        check(s.stop() == 0, "a server without metrics stops with status 0")

    # A malformed value: one dated line, status 1, nothing served.
    for value, reason in [("9464", "missing port in address"),
                          ("localhost:9464", "the host must be an IPv4 address or an IPv6 "
                                             "address in brackets"),
                          ("::1:9464", "an IPv6 host must be in brackets"),
                          ("127.0.0.1:99999", "a port must be a number from 1 to 65535")]:
        r = subprocess.run([EXE, "-port", "0"], env=env_with(value), capture_output=True,
                           timeout=10, stdin=subprocess.DEVNULL)
        line = 'invalid %s "%s": %s\n' % (VARIABLE, value, reason)
        check(r.returncode == 1 and re.fullmatch(DATED + re.escape(line), r.stderr.decode()),
              "malformed %r: status %d, %r" % (value, r.returncode, r.stderr.decode()))

    # Exec mode never reads it.
    r = subprocess.run([EXE, "-exec", "-alpha", "2", "-beta", "3", "-p", "0.5"],
                       env=env_with("not an address"), capture_output=True, timeout=10,
                       stdin=subprocess.DEVNULL)
    check((r.returncode, r.stdout, r.stderr) == (0, b"0.38572756813238956\n", b""),
          "exec mode with a malformed %s: %r" % (VARIABLE, r))

    # A port in use: its own line, and no gRPC port either.
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        address = "127.0.0.1:%d" % taken.getsockname()[1]
        r = subprocess.run([EXE, "-port", "0"], env=env_with(address), capture_output=True,
                           timeout=10, stdin=subprocess.DEVNULL)
        line = "failed to listen for metrics at %s: bind: address already in use\n" % address
        check(r.returncode == 1 and re.fullmatch(DATED + re.escape(line), r.stderr.decode()),
              "metrics port in use: status %d, %r" % (r.returncode, r.stderr.decode()))


def make_calls(channel):
    """Calls of known outcome; returns the counts by (method, status)."""
    plan = ([(METHOD, request(2, 3, 0.5), "OK")] * 7 +
            [(METHOD, request(2, 3, 2.0), "INVALID_ARGUMENT")] * 3 +
            [(METHOD, b"", "INTERNAL")] * 2 +
            [("/made.Up/Path", request(2, 3, 0.5), "UNIMPLEMENTED")] * 2 +
            [("/quantile.Quantile/Nope", request(2, 3, 0.5), "UNIMPLEMENTED")] * 2 +
            # Health checks count under their own method: the server, and a
            # service it does not know.
            [(HEALTH_CHECK, b"", "OK")] * 3 +
            [(HEALTH_CHECK, b"\x0a\x04nope", "NOT_FOUND")])
    expected = {}
    for path, payload, status in plan:
        got, _ = grpc_call(channel, path, payload)
        check(got == status, "%s answered %s, expected %s" % (path, got, status))
        method = path[1:] if path in REGISTERED else "other"
        expected[(method, status)] = expected.get((method, status), 0) + 1
    return expected


def page_checks(metrics_port, expected, workdir):
    # A call counts once its loop ends the round that sent its answer,
    # which may be a moment after the client has it.
    deadline = time.monotonic() + 5
    while True:
        status, headers, page = http_get("http://127.0.0.1:%d/metrics" % metrics_port)
        total = sum(float(line.rsplit(" ", 1)[1]) for line in page.splitlines()
                    if line.startswith("grpc_server_call_duration_seconds_count{"))
        if total >= sum(expected.values()) or time.monotonic() > deadline:
            break
        time.sleep(0.05)
    check(status == 200, "GET /metrics: %d" % status)
    check(headers["Content-Type"] == "text/plain; version=0.0.4; charset=utf-8",
          "Content-Type %r" % headers["Content-Type"])
    with open(os.path.join(workdir, "page.txt"), "w") as f:
        f.write(page)
    lint = subprocess.run([os.path.join(PROM_BIN, "promtool"), "check", "metrics"],
                          input=page.encode(), capture_output=True, timeout=30)
    check(lint.returncode == 0, "promtool check metrics: %s%s" % (lint.stdout.decode(),
                                                                   lint.stderr.decode()))
    started = {}
    for (method, status), n in expected.items():
        started[method] = started.get(method, 0) + n
        got = sample(page, "grpc_server_call_duration_seconds_count",
                     [("grpc_method", method), ("grpc_status", status)])
        check(got == n, "page: %s %s count %s, expected %d" % (method, status, got, n))
    for method, n in started.items():
        got = sample(page, "grpc_server_call_started_total", [("grpc_method", method)])
        check(got == n, "page: %s started %s, expected %d" % (method, got, n))
    check(sample(page, "ombrix_quantile_health_serving", []) == 1, "health_serving 1")
    # The test's one channel, one connection.
    check(sample(page, "ombrix_quantile_connections_open", []) == 1, "one connection open")
    check(sample(page, "ombrix_quantile_connections_accepted_total", []) == 1,
          "one connection accepted")
    check(re.search(r'^ombrix_quantile_build_info\{version="[0-9.]+"\} 1$', page, re.M),
          "build_info with a version")
    return page


def prometheus_checks(metrics_port, expected, workdir):
    web_port = free_port()
    config = os.path.join(workdir, "prometheus.yml")
    with open(config, "w") as f:
        f.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                "scrape_configs:\n  - job_name: ombrix\n    static_configs:\n"
                "      - targets: ['127.0.0.1:%d']\n" % metrics_port)
    log = open(os.path.join(workdir, "prometheus.log"), "wb")
    prom = subprocess.Popen(
        [os.path.join(PROM_BIN, "prometheus"), "--config.file=" + config,
         "--storage.tsdb.path=" + os.path.join(workdir, "data"),
         "--web.listen-address=127.0.0.1:%d" % web_port],
        stdin=subprocess.DEVNULL, stdout=log, stderr=log, cwd=workdir)
    try:
        def query(q):
            url = "http://127.0.0.1:%d/api/v1/query?%s" % (web_port,
                                                           urllib.parse.urlencode({"query": q}))
            _, _, body = http_get(url)
            return json.loads(body)["data"]["result"]

        want_by_status = {k: float(v) for k, v in expected.items()}
        # Every registered method has its series from the start.
        want_started = {path[1:]: 0.0 for path in REGISTERED}
        for (method, _), n in expected.items():
            want_started[method] = want_started.get(method, 0.0) + n
        got_by_status = got_started = None
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            time.sleep(0.5)
            try:
                got_by_status = {
                    (r["metric"]["grpc_method"], r["metric"]["grpc_status"]): float(r["value"][1])
                    for r in query("sum by (grpc_method, grpc_status) "
                                   "(grpc_server_call_duration_seconds_count)")}
                got_started = {r["metric"]["grpc_method"]: float(r["value"][1])
                               for r in query("grpc_server_call_started_total")}
            except OSError:
                continue  # not ready yet
            if got_by_status == want_by_status and got_started == want_started:
                break
        check(got_by_status == want_by_status,
              "Prometheus by status: %s, expected %s" % (got_by_status, want_by_status))
        check(got_started == want_started,
              "Prometheus started: %s, expected %s" % (got_started, want_started))
        up = query('up{job="ombrix"}')
        check(len(up) == 1 and up[0]["value"][1] == "1", "the target is up: %s" % up)
    finally:
        prom.send_signal(signal.SIGTERM)
        try:
            prom.wait(20)
        except subprocess.TimeoutExpired:
            prom.kill()
            prom.wait()
        log.close()
    if failures:
        with open(os.path.join(workdir, "prometheus.log"), errors="replace") as f:
            print(f.read()[-3000:])


def bad_input_checks(metrics_port, channel):
    def status_line(answer):
        return answer.split(b"\r\n", 1)[0].decode(errors="replace")

    def grpc_still_answers(after):
        got, reply = grpc_call(channel, METHOD, request(2, 3, 0.5))
        check(got == "OK" and reply, "the gRPC port answers after %s: %s" % (after, got))

    cases = [
        ("another path", b"GET /other HTTP/1.1\r\nHost: x\r\n\r\n", False,
         "HTTP/1.1 404 Not Found"),
        ("another method", b"POST /metrics HTTP/1.1\r\nContent-Length: 0\r\n\r\n", False,
         "HTTP/1.1 405 Method Not Allowed"),
        ("DELETE", b"DELETE /metrics HTTP/1.1\r\n\r\n", False, "HTTP/1.1 405 Method Not Allowed"),
        ("binary", b"\x00\x01\x02garbage\r\n\r\n", False, "HTTP/1.1 400 Bad Request"),
        ("HTTP/2", b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", False, "HTTP/1.1 400 Bad Request"),
        ("cut short", b"GET /metrics HTTP/1.1\r\nHo", True, "HTTP/1.1 400 Bad Request"),
        ("huge headers", b"GET /metrics HTTP/1.1\r\nX: " + b"a" * 100000 + b"\r\n\r\n", False,
         "HTTP/1.1 431 Request Header Fields Too Large"),
    ]
    for name, data, half_close, want in cases:
        answer = http_exchange(metrics_port, data, half_close)
        check(status_line(answer) == want, "%s: %r, expected %r" % (name, answer[:200], want))
        check(b"\r\nConnection: close\r\n" in answer, "%s: the answer closes" % name)
        if want.endswith("405 Method Not Allowed"):
            check(b"\r\nAllow: GET, HEAD\r\n" in answer, "%s: Allow: GET, HEAD" % name)
    grpc_still_answers("bad requests")

    # HEAD: the headers alone.
    answer = http_exchange(metrics_port, b"HEAD /metrics HTTP/1.1\r\nHost: x\r\n\r\n")
    check(status_line(answer) == "HTTP/1.1 200 OK" and answer.endswith(b"\r\n\r\n"),
          "HEAD /metrics: %r" % answer[:200])

    # More than 16 connections: the 17th and later are refused at once,
    # the gRPC port answers meanwhile, and the cap frees once they close.
    idle = [socket.create_connection(("127.0.0.1", metrics_port), timeout=5) for _ in range(16)]
    try:
        time.sleep(0.2)
        for i in range(4):
            answer = http_exchange(metrics_port, b"GET /metrics HTTP/1.1\r\n\r\n")
            check(status_line(answer) == "HTTP/1.1 503 Service Unavailable",
                  "connection %d beyond 16: %r" % (17 + i, answer[:200]))
        grpc_still_answers("17 metrics connections")
    finally:
        for s in idle:
            s.close()
    deadline = time.monotonic() + 5
    answer = b""
    while time.monotonic() < deadline:
        answer = http_exchange(metrics_port, b"GET /metrics HTTP/1.1\r\n\r\n")
        if status_line(answer) == "HTTP/1.1 200 OK":
            break
        time.sleep(0.05)
    check(status_line(answer) == "HTTP/1.1 200 OK", "a scrape once the 16 have closed")


def main():
    workdir = tempfile.mkdtemp(prefix="ombrix-metrics-")
    try:
        start_checks(workdir)

        metrics_port = free_port()
        s = Server(env_with("127.0.0.1:%d" % metrics_port), workdir)
        try:
            check(s.port is not None, "the server starts with metrics: %s" % s.stderr())
            if s.port is None:
                return
            check(listening_ports(s.proc.pid) == sorted([s.port, metrics_port]),
                  "with metrics, the gRPC and the metrics ports listen: %s"
                  % listening_ports(s.proc.pid))
            with grpc.insecure_channel("127.0.0.1:%d" % s.port) as channel:
                expected = make_calls(channel)
                page_checks(metrics_port, expected, workdir)
                prometheus_checks(metrics_port, expected, workdir)
                bad_input_checks(metrics_port, channel)
        finally:
            check(s.stop() == 0, "the server stops with status 0")
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    if failures:
        print("%d failures" % len(failures))
        sys.exit(1)
    print("ok")


main()

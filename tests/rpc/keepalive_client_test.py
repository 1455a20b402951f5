#!/usr/bin/python3
"""The shipped client (deploy/client/quantile_client.py, Python grpcio with
keepalive PINGs every 2 s while calls are open) against the real server:
over about 8 s of calls that stay open (within their 10 s deadline) and
new ones started meanwhile, it pings (seen in grpcio's own trace), is never
sent too_many_pings, and every call is answered.

    keepalive_client_test.py EXECUTABLE SOURCE_DIR

With OMBRIX_QUANTILE_KEEPALIVE_MIN_TIME=5m (gRPC's own default) the same
run is sent GOAWAY(ENHANCE_YOUR_CALM, "too_many_pings").
"""
import os
import re
import subprocess
import sys
import tempfile
import time

# Runs in a child process, with grpcio's trace on: HOLD_S seconds of calls
# whose request waits, a new one every NEW_EVERY_S seconds, each sent then.
CLIENT = r"""
import sys, threading, time
sys.path.insert(0, sys.argv[2])
import quantile_client as qc

HOLD_S, NEW_EVERY_S, CALLS = 8.0, 2.0, 4
channel = qc.make_channel("127.0.0.1:" + sys.argv[1])
start = time.monotonic()
results = [None] * CALLS

def held_call(i):
    def requests():
        time.sleep(max(0.0, HOLD_S - (time.monotonic() - start)))
        yield qc.encode_request(2, 3, 0.5)
    call = channel.stream_unary(qc.METHOD)
    try:
        results[i] = "OK %r" % qc.decode_reply(call(requests(), timeout=30))
    except Exception as e:  # grpc.RpcError
        results[i] = "FAILED %s" % e

threads = []
for i in range(CALLS):
    t = threading.Thread(target=held_call, args=(i,))
    t.start()
    threads.append(t)
    time.sleep(NEW_EVERY_S)
for t in threads:
    t.join()
for r in results:
    print(r)
channel.close()
"""


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def main(argv):
    executable, source = argv[1], argv[2]
    env = {k: v for k, v in os.environ.items() if not k.startswith("OMBRIX_QUANTILE_")}
    with tempfile.TemporaryFile() as server_err:
        server = subprocess.Popen([executable, "-port", "0"], stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=server_err, env=env)
        try:
            port = None
            for _ in range(500):
                server_err.seek(0)
                m = re.search(rb"server listening at .*:(\d+)\n", server_err.read())
                if m:
                    port = m.group(1).decode()
                    break
                time.sleep(0.01)
            if port is None:
                fail("the server did not start")
            client_env = dict(env, GRPC_VERBOSITY="debug", GRPC_TRACE="http_keepalive")
            run = subprocess.run(
                ["/usr/bin/python3", "-c", CLIENT, port, os.path.join(source, "deploy", "client")],
                capture_output=True, text=True, env=client_env, timeout=60)
        finally:
            server.terminate()
            server.wait(timeout=10)
    results = run.stdout.splitlines()
    print("\n".join(results))
    pings = run.stderr.count("Start keepalive ping")
    print(f"keepalive pings sent by the client: {pings}")
    if "too_many_pings" in run.stderr:
        fail("the client was sent too_many_pings:\n" +
             "\n".join(l for l in run.stderr.splitlines() if "too_many_pings" in l))
    if run.returncode != 0 or len(results) != 4 or not all(r.startswith("OK ") for r in results):
        fail(f"calls failed (status {run.returncode}):\n{run.stderr[-3000:]}")
    if pings < 3:
        fail("the client sent fewer keepalive pings than the test needs")
    print("ok")


if __name__ == "__main__":
    main(sys.argv)

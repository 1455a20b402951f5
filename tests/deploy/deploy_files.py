"""The container image definition and the Kubernetes manifest of deploy/,
read as their tools read them, and checked against each other and against
what the program needs:

    deploy_files.py check SOURCE_DIR
        the manifest parses (YAML, every document); its Deployment starts
        the image with the program as the container's first process (no
        command override), names the port in args, container port and both
        probes alike (gRPC health probes of the server as a whole, on the
        port's number, which is all such a probe takes), runs as a
        non-root user on a read-only root filesystem with resource
        requests, and spreads its pods over the nodes; before SIGTERM the
        kubelet sleeps (the image has no shell for an exec hook), and the
        grace period holds that sleep and the whole drain; the environment
        holds only the program's own settings, each a valid duration, with
        a connection age; its Service is headless (clusterIP: None) and
        selects the Deployment's pods on that port; its
        PodDisruptionBudget selects them too and lets one go at a time.
        The Containerfile copies the executable that the build makes
        (ombrix-quantile at the top of the build tree, the build context)
        into an empty image and runs it directly (exec form), as the
        manifest's user, with the same port.

    deploy_files.py shell SOURCE_DIR
        the values a test needs to run the image as the manifest says, as
        shell assignments: copy_from, copy_to, entrypoint (the command and
        its arguments, one per line), environment (NAME=VALUE, one per
        line), replicas, port, uid, gid, read_only.
"""
import json
import os
import re
import shlex
import sys

import yaml


def fail(message):
    raise SystemExit(f"FAIL: {message}")


def containerfile(path):
    """The instructions, as (KEYWORD, arguments) in order; continuation
    lines joined, comments dropped."""
    instructions, pending = [], ""
    for line in open(path):
        line = line.rstrip("\n")
        if not pending and (not line.strip() or line.lstrip().startswith("#")):
            continue
        if line.endswith("\\"):
            pending += line[:-1] + " "
            continue
        keyword, _, rest = (pending + line).strip().partition(" ")
        instructions.append((keyword.upper(), rest.strip()))
        pending = ""
    return instructions


def exec_form(keyword, text):
    try:
        words = json.loads(text)
    except json.JSONDecodeError:
        fail(f"{keyword} {text}: not the exec form (a JSON array): a shell would start first")
    if not isinstance(words, list) or not all(isinstance(w, str) for w in words):
        fail(f"{keyword} {text}: not a list of strings")
    return words


def image(source):
    instructions = containerfile(os.path.join(source, "deploy/container/Containerfile"))
    keywords = [k for k, _ in instructions]
    if keywords[0] != "FROM" or instructions[0][1] != "scratch":
        fail(f"the image must start empty (FROM scratch), not {instructions[0]}")
    copies = [shlex.split(args) for k, args in instructions if k in ("COPY", "ADD")]
    if [k for k in keywords if k in ("RUN", "ADD")] or len(copies) != 1 or len(copies[0]) != 2:
        fail(f"the image must hold one file, copied by one COPY: {instructions}")
    user = [args for k, args in instructions if k == "USER"]
    expose = [args for k, args in instructions if k == "EXPOSE"]
    entrypoint = [exec_form(k, args) for k, args in instructions if k == "ENTRYPOINT"]
    cmd = [exec_form(k, args) for k, args in instructions if k == "CMD"]
    if len(user) != 1 or len(expose) != 1 or len(entrypoint) != 1 or len(cmd) > 1:
        fail("the image needs one USER, one EXPOSE, one ENTRYPOINT and at most one CMD")
    return {"copy": copies[0], "user": user[0], "expose": expose[0],
            "entrypoint": entrypoint[0], "cmd": cmd[0] if cmd else []}


def manifest(source):
    path = os.path.join(source, "deploy/kubernetes/ombrix-quantile.yaml")
    try:
        documents = [d for d in yaml.safe_load_all(open(path)) if d is not None]
    except yaml.YAMLError as e:
        fail(f"{path} does not parse: {e}")
    kinds = {d.get("kind"): d for d in documents}
    if set(kinds) != {"Deployment", "Service", "PodDisruptionBudget"} or len(documents) != 3:
        fail("expected one Deployment, one Service and one PodDisruptionBudget, found "
             f"{[d.get('kind') for d in documents]}")
    return kinds["Deployment"], kinds["Service"], kinds["PodDisruptionBudget"]


# The drain's bound when OMBRIX_QUANTILE_DRAIN_TIMEOUT is not set.
DEFAULT_DRAIN_SECONDS = 3
DURATION_SETTINGS = {"OMBRIX_QUANTILE_DRAIN_TIMEOUT", "OMBRIX_QUANTILE_MAX_CONNECTION_IDLE",
                     "OMBRIX_QUANTILE_MAX_CONNECTION_AGE",
                     "OMBRIX_QUANTILE_MAX_CONNECTION_AGE_GRACE", "OMBRIX_QUANTILE_KEEPALIVE_TIME",
                     "OMBRIX_QUANTILE_KEEPALIVE_TIMEOUT", "OMBRIX_QUANTILE_KEEPALIVE_MIN_TIME"}
FLAG_SETTINGS = {"OMBRIX_QUANTILE_KEEPALIVE_PERMIT_WITHOUT_CALLS"}


def seconds(text):
    """A duration as the program reads one (whole numbers with the units h,
    m, s and ms, each at most once and in that order: 300ms, 20s, 5m, 2h,
    1m30s; or 0), in seconds; None when it is not one."""
    if text == "0":
        return 0
    match = re.fullmatch(r"(?:(\d+)h)?(?:(\d+)m)?(?:(\d+)s)?(?:(\d+)ms)?", text)
    if not text or not match:
        return None
    return sum(int(n) * unit for n, unit in zip(match.groups(), (3600, 60, 1, 0.001)) if n)


def environment(container):
    """The container's environment as NAME -> VALUE: only the program's
    own settings, each a valid value."""
    env = {}
    for entry in container.get("env", []):
        name, value = entry.get("name"), entry.get("value")
        if not isinstance(value, str):
            fail(f"env {name}: a literal value, not {entry}")
        if name in DURATION_SETTINGS:
            if seconds(value) is None:
                fail(f"env {name}={value!r} is not a duration (300ms, 20s, 5m, 2h, 1m30s, 0)")
        elif name in FLAG_SETTINGS:
            if value not in ("0", "1", "true", "false"):
                fail(f"env {name}={value!r}: 0, 1, true or false")
        elif name == "OMBRIX_QUANTILE_METRICS_ADDR":
            if not re.fullmatch(r"(?:[0-9.]*|\[[0-9a-fA-F:.]*\]):[0-9]{1,5}", value):
                fail(f"env {name}={value!r} is not an address (:9464, 127.0.0.1:9464)")
        else:
            fail(f"env {name}: not a setting of the program")
        env[name] = value
    return env


def port_of(args):
    """The port the program listens on with these arguments: -port N or
    -port=N, with one dash or two (the default is 50051)."""
    ports, words = [], iter(args)
    for word in words:
        match = re.fullmatch(r"--?port(=(.*))?", word)
        if match and match.group(1) is None:
            word = next(words, None)
            if word is None:
                fail(f"the arguments {args} end with -port and no value")
            ports.append(word)
        elif match:
            ports.append(match.group(2))
    if not all(re.fullmatch(r"\d+", port) for port in ports):
        fail(f"the arguments {args} name the port as {ports}")
    return int(ports[-1]) if ports else 50051


def check_and_collect(source):
    img = image(source)
    deployment, service, budget = manifest(source)
    spec = deployment["spec"]
    pod = spec["template"]["spec"]
    labels = spec["template"]["metadata"]["labels"]
    if spec["selector"]["matchLabels"].items() - labels.items():
        fail("the Deployment's selector does not match its pods")
    if len(pod["containers"]) != 1:
        fail("one container per pod")
    container = pod["containers"][0]
    if "command" in container:
        fail("the container overrides the image's entrypoint: the program must stay PID 1")
    args = container.get("args", img["cmd"])
    port = port_of(args)
    if port_of(img["cmd"]) != port:
        fail(f"the image's CMD {img['cmd']} and the manifest's args {args} name different ports")
    if img["expose"] not in (str(port), f"{port}/tcp"):
        fail(f"the image exposes {img['expose']}, the program listens on {port}")
    ports = {p["name"]: p["containerPort"] for p in container["ports"]}
    if [p for name, p in ports.items() if name != "metrics"] != [port]:
        fail(f"container ports {ports}, the program listens on {port}")
    env = {e["name"]: e.get("value") for e in container.get("env", [])}
    metrics_address = env.get("OMBRIX_QUANTILE_METRICS_ADDR")
    metrics_port = int(metrics_address.rsplit(":", 1)[1]) if metrics_address else None
    if ports.get("metrics") != metrics_port:
        fail(f"the port named metrics {ports.get('metrics')} is not the metrics address's "
             f"{metrics_address}")
    for probe in ("readinessProbe", "livenessProbe"):
        grpc_probe = container.get(probe, {}).get("grpc")
        if grpc_probe is None or grpc_probe.get("port") != port or \
                grpc_probe.get("service", "") != "":
            fail(f"{probe} must be a gRPC health probe of the server as a whole on port {port} "
                 f"(the number: the probe takes no port name): {container.get(probe)}")
    env = environment(container)
    if seconds(env.get("OMBRIX_QUANTILE_MAX_CONNECTION_AGE", "0")) == 0:
        fail("without OMBRIX_QUANTILE_MAX_CONNECTION_AGE, clients never resolve the name again "
             "and instances added later get no calls from them")
    drain = seconds(env.get("OMBRIX_QUANTILE_DRAIN_TIMEOUT", "0")) or DEFAULT_DRAIN_SECONDS
    sleep = container.get("lifecycle", {}).get("preStop", {}).get("sleep", {}).get("seconds")
    if not isinstance(sleep, int) or sleep < 1 or "exec" in container["lifecycle"]["preStop"]:
        fail("preStop must be the kubelet's sleep (the image has no shell), of at least 1 s: "
             f"{container.get('lifecycle')}")
    grace = pod.get("terminationGracePeriodSeconds", 30)
    if grace <= sleep + drain:
        fail(f"terminationGracePeriodSeconds {grace} must be above the preStop sleep {sleep} s "
             f"plus the drain {drain} s, or the kubelet kills a draining instance")
    security = {**pod.get("securityContext", {}), **container.get("securityContext", {})}
    if security.get("runAsNonRoot") is not True or not security.get("runAsUser"):
        fail(f"the container must run as a non-root user: {security}")
    if security.get("readOnlyRootFilesystem") is not True:
        fail("the root filesystem must be read-only")
    if security.get("allowPrivilegeEscalation") is not False:
        fail("privilege escalation must be off")
    requests = container.get("resources", {}).get("requests", {})
    if not {"cpu", "memory"} <= requests.keys():
        fail(f"resource requests for cpu and memory: {requests}")
    uid, _, gid = img["user"].partition(":")
    if int(uid) != security["runAsUser"] or int(gid or uid) != security.get("runAsGroup", int(uid)):
        fail(f"the image's USER {img['user']} is not the manifest's user {security}")

    spread = [c for c in pod.get("topologySpreadConstraints", [])
              if c.get("topologyKey") == "kubernetes.io/hostname"]
    if len(spread) != 1 or spread[0]["labelSelector"]["matchLabels"].items() - labels.items():
        fail(f"the pods must be spread over the nodes (kubernetes.io/hostname): {spread}")
    budget_spec = budget["spec"]
    if budget_spec["selector"]["matchLabels"].items() - labels.items():
        fail("the PodDisruptionBudget does not select the Deployment's pods")
    if budget_spec.get("maxUnavailable") != 1 or "minAvailable" in budget_spec:
        fail(f"the PodDisruptionBudget must let one instance go at a time (maxUnavailable: 1), "
             f"whatever the replicas: {budget_spec}")

    service_spec = service["spec"]
    if service_spec.get("clusterIP") != "None":
        fail("the Service must be headless (clusterIP: None), so that the name resolves to "
             "every instance")
    if service_spec["selector"].items() - labels.items():
        fail("the Service does not select the Deployment's pods")
    target = service_spec["ports"][0].get("targetPort")
    if service_spec["ports"][0]["port"] != port or (target != port and ports.get(target) != port):
        fail(f"the Service's port {service_spec['ports']} is not the program's {port}")

    source_file, destination = img["copy"]
    if source_file != "ombrix-quantile":
        fail(f"COPY {source_file}: the context is the folder that holds the built executable, "
             "ombrix-quantile")
    if img["entrypoint"][0] != destination:
        fail(f"ENTRYPOINT {img['entrypoint']} does not run the copied {destination}")
    return {"copy_from": source_file, "copy_to": destination,
            "entrypoint": "\n".join(img["entrypoint"] + args),
            "environment": "\n".join(f"{n}={v}" for n, v in env.items()),
            "replicas": spec["replicas"],
            "port": port, "uid": int(uid), "gid": int(gid or uid),
            "read_only": int(security["readOnlyRootFilesystem"])}


def main():
    what, source = sys.argv[1], sys.argv[2]
    values = check_and_collect(source)
    if what == "shell":
        for name, value in values.items():
            print(f"{name}={shlex.quote(str(value))}")
    else:
        print("ok   the Containerfile runs the built executable alone, directly, as "
              f"{values['uid']}:{values['gid']}, on port {values['port']}")
        print(f"ok   the manifest parses: {values['replicas']} replicas spread over the nodes, "
              "a headless Service, a PodDisruptionBudget of one at a time, gRPC health probes "
              "on the port, a preStop sleep and the drain within the grace period, a connection "
              "age, non-root, read-only root, resource requests")
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""Every example of README.md, of the README the Debian package ships and of
the manual page, run against the real executable: each command of a
transcript (a ```console block of the README, `.Dl $ ...` lines and
`.Bd -literal` blocks of the manual page) runs in bash and must print
exactly the lines shown after it, standard output and standard error
together. A date and time in front of a log line stand for any date and
time; nothing else is loose.

The commands of one block share one bash session, in a fresh folder that
holds links to the tree's quantile/ and deploy/; `ombrix-quantile` is the
executable under test, first on the search path. A command that ends in
`&` runs in the background (its port, from -port, is awaited) and is
stopped by its PID when the block ends. The test runs as root inside
private network and mount namespaces, so port 50051 is its own, and
/usr/share/doc/ombrix-quantile holds what the package installs there.

Besides: the packaged README must not speak of the source tree, and the
figures README quotes to choose between the ways of spreading calls must be
those bench/RESULTS.md records for the hop benchmark.

usage: python3 examples_test.py EXECUTABLE SOURCE_DIR
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

DATE_TIME = re.compile(r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}")
MARK = "\x1eexample\x1e"


def markdown_blocks(text):
    """The ```console blocks of a markdown text: (line number, [lines])."""
    blocks, lines, start = [], None, 0
    for number, line in enumerate(text.split("\n"), 1):
        if lines is None and line.strip() == "```console":
            lines, start = [], number
        elif lines is not None and line.strip() == "```":
            blocks.append((start, lines))
            lines = None
        elif lines is not None:
            lines.append(line)
    return blocks


def roff_text(line):
    return line.replace("\\e", "\\").replace("\\-", "-").replace("\\(aq", "'")


def manual_blocks(text):
    """Transcripts of an mdoc page: runs of `.Dl` lines that start with
    `$ `, and `.Bd -literal` blocks that do."""
    blocks, lines, literal, start = [], None, False, 0
    for number, line in enumerate(text.split("\n"), 1):
        if line.startswith(".Bd -literal"):
            literal, lines, start = True, [], number
        elif literal and line == ".Ed":
            if lines and lines[0].startswith("$ "):
                blocks.append((start, lines))
            literal, lines = False, None
        elif literal:
            lines.append(roff_text(line))
        elif line.startswith(".Dl "):
            content = roff_text(line[4:])
            if content.startswith("$ "):
                if lines:
                    blocks.append((start, lines))
                lines, start = [content], number
            elif lines is not None:
                lines.append(content)
        elif lines:
            blocks.append((start, lines))
            lines = None
    if lines:
        blocks.append((start, lines))
    return blocks


def transcript(lines):
    """[(command, expected output)]: a line that starts with `$ ` is a
    command (a trailing backslash continues it on the next line, after an
    optional `> `); the lines up to the next command are its output."""
    steps, i = [], 0
    while i < len(lines):
        if not lines[i].startswith("$ "):
            raise ValueError(f"output before any command: {lines[i]!r}")
        command = lines[i][2:]
        while command.endswith("\\"):
            i += 1
            command = command + "\n" + re.sub(r"^> ", "", lines[i])
        i += 1
        output = []
        while i < len(lines) and not lines[i].startswith("$ "):
            output.append(lines[i])
            i += 1
        steps.append((command, "".join(line + "\n" for line in output)))
    return steps


def await_port(command):
    match = re.search(r"-port[ =](\d+)", command)
    if not match:
        return "sleep 0.3\n"
    return (f"for _ in $(seq 200); do (exec 3<>/dev/tcp/127.0.0.1/{match.group(1)}) "
            "2>/dev/null && break; sleep 0.05; done\n")


def run_block(steps, work, env):
    script = "exec 2>&1\nbackground=()\n"
    script += "trap 'for p in \"${background[@]}\"; do kill $p 2>/dev/null; wait $p; done' EXIT\n"
    for command, _ in steps:
        # The mark leaves $? as the previous command left it.
        script += f"__status=$?; printf '{MARK}'; (exit $__status)\n"
        if command.rstrip().endswith("&"):
            script += command + "\nbackground+=($!)\n" + await_port(command)
        else:
            script += command + "\n"
    result = subprocess.run(["bash", "-c", script], cwd=work, env=env, stdout=subprocess.PIPE,
                            stdin=subprocess.DEVNULL, timeout=120)
    outputs = result.stdout.decode("utf-8", "replace").split(MARK)[1:]
    return outputs + [""] * (len(steps) - len(outputs))


def check_document(name, blocks, env, source):
    failures = 0
    for start, lines in blocks:
        try:
            steps = transcript(lines)
        except (ValueError, IndexError) as e:
            print(f"FAIL {name}:{start}: {e}")
            failures += 1
            continue
        work = tempfile.mkdtemp(prefix="ombrix-examples-")
        try:
            for d in ("quantile", "deploy"):
                os.symlink(os.path.join(source, d), os.path.join(work, d))
            outputs = run_block(steps, work, env)
        finally:
            shutil.rmtree(work)
        wrong = 0
        for (command, expected), got in zip(steps, outputs):
            if DATE_TIME.sub("DATE TIME", got) != DATE_TIME.sub("DATE TIME", expected):
                print(f"FAIL {name}:{start}: $ {command}\n  shown:\n{indent(expected)}"
                      f"  printed:\n{indent(got)}")
                wrong += 1
        if not wrong:
            print(f"ok   {name}:{start}: {len(steps)} commands")
        failures += wrong
    return failures


def indent(text):
    return "".join("    " + line + "\n" for line in text.split("\n")[:-1]) or "    (nothing)\n"


def package_readme(source):
    return subprocess.run(["sed", "-f", os.path.join(source, "doc/package-readme.sed"),
                           os.path.join(source, "README.md")],
                          check=True, stdout=subprocess.PIPE).stdout.decode()


# What only the source tree has: its make targets, its folders (the build
# tree included), the paths that make install and the tree use, and the
# words themselves.
SOURCE_TREE = re.compile(
    r"\bmake [a-z]|/usr/local|(^|[^-/\w.])(bench|tests|deploy|quantile|build)/|source tree")


def source_tree_words(readme):
    """The places where the packaged README still speaks of the source
    tree (a line break counts as a blank)."""
    text = " ".join(readme.split())
    return [text[max(0, m.start() - 30):m.end() + 30] for m in SOURCE_TREE.finditer(text)]


def section(text, heading):
    """The lines of a markdown section, from its heading to the next
    heading of the same or a higher level."""
    level = heading.split(" ")[0]
    lines = text.split("\n")
    start = lines.index(heading)
    end = next((i for i in range(start + 1, len(lines))
                if re.match(r"#{1,%d} " % len(level), lines[i])), len(lines))
    return "\n".join(lines[start:end])


# README's choice between the ways to spread calls quotes the hop benchmark
# and the fleet tests.
CHOICE = "### Which to choose"
HOP_RESULTS = "## The hop to several instances (`bench/hop_load.sh`, the deploy/ recipes)"
FLEET_RESULTS = ("## Rolling restarts and a hung instance (`tests/deploy/fleet_test.sh`, "
                 "`ctest -L deploy -R fleet_`)")


def unrecorded_figures(readme, results):
    """The measured figures (numbers with a decimal point) that README's
    choice quotes and neither bench/RESULTS.md's hop section nor its fleet
    section holds."""
    recorded = set(re.findall(r"\d+\.\d+", section(results, HOP_RESULTS) + "\n" +
                              section(results, FLEET_RESULTS)))
    return sorted(set(re.findall(r"\d+\.\d+", section(readme, CHOICE))) - recorded)


def stage_package_docs(source):
    """/usr/share/doc/ombrix-quantile as the package installs it, in this
    mount namespace only."""
    subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/usr/share/doc"], check=True)
    doc = "/usr/share/doc/ombrix-quantile"
    os.makedirs(doc)
    shutil.copy(os.path.join(source, "quantile/quantile.proto"), doc)
    shutil.copytree(os.path.join(source, "deploy"), os.path.join(doc, "examples"))


def main():
    exe, source = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if os.environ.get("OMBRIX_EXAMPLES_INSIDE") != "1":
        if os.geteuid() != 0:
            print("SKIP: needs root")
            return 77
        env = dict(os.environ, OMBRIX_EXAMPLES_INSIDE="1")
        return subprocess.run(["unshare", "-n", "-m", "--propagation", "private",
                               sys.executable, *sys.argv], env=env).returncode
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    stage_package_docs(source)
    bin_dir = tempfile.mkdtemp(prefix="ombrix-examples-bin-")
    os.symlink(exe, os.path.join(bin_dir, "ombrix-quantile"))
    env = {"PATH": f"{bin_dir}:/usr/sbin:/usr/bin:/sbin:/bin", "HOME": "/tmp", "LANG": "C.UTF-8",
           "TZ": "UTC"}
    try:
        readme = open(os.path.join(source, "README.md")).read()
        manual = open(os.path.join(source, "doc/ombrix-quantile.1.in")).read()
        packaged = package_readme(source)
        documents = [("README.md", markdown_blocks(readme)),
                     ("README.md as packaged", markdown_blocks(packaged)),
                     ("ombrix-quantile.1", manual_blocks(manual))]
        failures = 0
        for place in source_tree_words(packaged):
            print(f"FAIL README.md as packaged speaks of the source tree: ...{place}...")
            failures += 1
        results = open(os.path.join(source, "bench/RESULTS.md")).read()
        for figure in unrecorded_figures(readme, results):
            print(f"FAIL README.md's choice of balancing quotes {figure}, which neither the "
                  "hop benchmark nor the fleet tests' figures in bench/RESULTS.md hold")
            failures += 1
        for name, blocks in documents:
            if not blocks:
                print(f"FAIL {name}: no examples found")
                failures += 1
            failures += check_document(name, blocks, env, source)
    finally:
        shutil.rmtree(bin_dir)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

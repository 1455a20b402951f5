#!/usr/bin/python3
"""Every test of the build tree has a time limit (ctest's TIMEOUT property),
so that a test that hangs fails by its name instead of stalling the suite.

usage: time_limits.py CTEST BUILD_DIR
"""
import json
import subprocess
import sys


def main():
    ctest, build = sys.argv[1], sys.argv[2]
    listed = subprocess.run([ctest, "--test-dir", build, "--show-only=json-v1"],
                            capture_output=True, text=True, timeout=60, check=True)
    tests = json.loads(listed.stdout)["tests"]
    without = []
    for test in tests:
        limits = [p["value"] for p in test.get("properties", []) if p["name"] == "TIMEOUT"]
        if not limits or not 0 < float(limits[0]) <= 3600:
            without.append(test["name"])
    # The list is never short: the GoogleTest cases alone are well over a
    # hundred, so a build whose discovery failed does not pass unseen.
    if len(tests) < 100:
        print(f"only {len(tests)} tests listed in {build}")
        return 1
    for name in without:
        print(f"no time limit (TIMEOUT between 0 and 3600 s): {name}")
    print(f"{len(tests) - len(without)} of {len(tests)} tests have a time limit")
    return 1 if without else 0


if __name__ == "__main__":
    sys.exit(main())

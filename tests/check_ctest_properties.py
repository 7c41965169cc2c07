#!/usr/bin/env python3
"""Compares what each test program declared (build/test-programs.txt, written by CMake) with what
CTest knows of its tests, and fails naming the program when a declared label or the time-out did
not reach CTest, or when a program has no test at all. Every test must also carry the test
environment (the variables of build/TestEnvironment.cmake that CTest always sets).

    check_ctest_properties.py BUILD_DIR [--label LABEL]

With --label only the programs declaring LABEL are checked (the ThreadSanitizer tree builds just
those), and every test CTest lists under LABEL must carry a time-out. Without it every program is
checked and every test CTest knows must carry a time-out.
"""
import argparse
import json
import os
import re
import subprocess
import sys


def read_manifest(build_dir):
    programs = {}
    with open(os.path.join(build_dir, "test-programs.txt"), encoding="utf-8") as f:
        for line in f:
            fields = line.split()
            if not fields:
                continue
            name, labels, timeout = fields
            programs[name] = (set(labels.split(",")), float(timeout))
    return programs


def environment_names(build_dir):
    """The names of the variables that CTest sets for every test, whatever the caller's
    environment holds (the first list of build/TestEnvironment.cmake)."""
    with open(os.path.join(build_dir, "TestEnvironment.cmake"), encoding="utf-8") as f:
        match = re.search(r'set\(vistrel_test_environment "([^"]*)"\)', f.read())
    return {entry.split("=", 1)[0] for entry in match.group(1).split(";")} if match else set()


def ctest_tests(build_dir):
    out = subprocess.run(["ctest", "--test-dir", build_dir, "--show-only=json-v1"],
                         check=True, capture_output=True, text=True).stdout
    tests = []
    for test in json.loads(out).get("tests", []):
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        command = test.get("command") or [""]
        tests.append({
            "name": test["name"],
            "program": os.path.basename(command[0]),
            "labels": set(props.get("LABELS", [])),
            "timeout": props.get("TIMEOUT"),
            "environment": {e.split("=", 1)[0] for e in props.get("ENVIRONMENT", [])},
        })
    return tests


def check(build_dir, only_label):
    programs = read_manifest(build_dir)
    tests = ctest_tests(build_dir)
    environment = environment_names(build_dir)
    faults = []
    if not environment:
        faults.append(f"{build_dir}/TestEnvironment.cmake names no test environment")
    for name, (labels, timeout) in sorted(programs.items()):
        if only_label and only_label not in labels:
            continue
        own = [t for t in tests if t["program"] == name]
        if not own:
            faults.append(f"{name}: CTest knows no test of this program (not built, or its tests "
                          f"were not discovered)")
            continue
        for t in own:
            missing = labels - t["labels"]
            if missing:
                faults.append(f"{name}: test {t['name']} lacks label(s) {', '.join(sorted(missing))} "
                              f"(CTest has: {', '.join(sorted(t['labels'])) or 'none'})")
                break
            if t["timeout"] is None or float(t["timeout"]) != timeout:
                faults.append(f"{name}: test {t['name']} has time-out {t['timeout']}, "
                              f"declared {timeout:g} s")
                break
    for t in tests:
        if only_label and only_label not in t["labels"]:
            continue
        if t["timeout"] is None:
            faults.append(f"{t['program'] or t['name']}: test {t['name']} carries no time-out")
        missing = environment - t["environment"]
        if missing:
            faults.append(f"{t['program'] or t['name']}: test {t['name']} lacks "
                          f"{', '.join(sorted(missing))} of the test environment")
    return programs, tests, faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir")
    parser.add_argument("--label")
    args = parser.parse_args()
    programs, tests, faults = check(args.build_dir, args.label)
    for fault in faults:
        print(f"check_ctest_properties: {fault}", file=sys.stderr)
    if faults:
        return 1
    counted = [t for t in tests if not args.label or args.label in t["labels"]]
    print(f"check_ctest_properties: {len(counted)} tests"
          f"{' labelled ' + args.label if args.label else ''} carry their programs' labels and "
          f"time-outs and the test environment")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Every parameterised test row prints as its name, never as raw bytes.

GoogleTest prints a row it has no PrintTo (or operator<<) for as "48-byte object <...>":
bytes that change from run to run and say nothing about the edge the row probes. This runs
every test program in the given bin folder (names ending in _tests) with --gtest_list_tests
and lists program and test of each row printed so; the fix is a PrintTo next to the row's
struct, in its namespace, printing the row's name.

    check_param_names.py BIN_FOLDER
"""
import os
import subprocess
import sys
from pathlib import Path

RAW_BYTES = "-byte object"


def test_programs(bin_folder):
    return sorted(p for p in bin_folder.iterdir()
                  if p.name.endswith("_tests") and p.is_file() and os.access(p, os.X_OK))


def raw_rows(listing):
    """Yields "Suite.Test" for each listed test whose parameter prints as raw bytes."""
    suite = ""
    for line in listing.splitlines():
        if not line.startswith(" "):
            suite = line.split("#")[0].strip()
        elif RAW_BYTES in line:
            yield suite + line.split("#")[0].strip()


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    bin_folder = Path(argv[1])
    programs = test_programs(bin_folder) if bin_folder.is_dir() else []
    if not programs:
        print(f"no test programs (*_tests) in {bin_folder}: build them first", file=sys.stderr)
        return 1
    # Listing makes no window or sound, but some programs set up Qt or SDL before their tests.
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", SDL_AUDIODRIVER="dummy", TZ="UTC")
    faults = []
    for program in programs:
        try:
            run = subprocess.run([str(program), "--gtest_list_tests"], capture_output=True, text=True,
                                 errors="replace", env=env, timeout=60)
        except subprocess.TimeoutExpired:
            faults.append(f"{program.name}: --gtest_list_tests did not finish within 60 s")
            continue
        if run.returncode != 0:
            faults.append(f"{program.name}: --gtest_list_tests exited with {run.returncode}")
            continue
        faults += [f"{program.name}: {test} prints its row as raw bytes" for test in raw_rows(run.stdout)]
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} row(s) without a name: give each row struct a PrintTo printing its name")
        return 1
    print(f"{len(programs)} test programs: every parameterised row prints its name")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

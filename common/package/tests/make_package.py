#!/usr/bin/env python3
"""Builds a package with Python's zlib and struct only, as an independent check of the reader.
usage: make_package.py OUT.QVX EXPECTED_DIR  (the members are also written to EXPECTED_DIR)"""
import os
import random
import struct
import sys
import zlib

out_path, expected_dir = sys.argv[1], sys.argv[2]
rng = random.Random(11)
members = [
    ("INITIAL.SH", b"#!/bin/sh\necho start\n"),
    ("empty", b""),
    ("mpg440.ko", bytes(rng.getrandbits(8) for _ in range(70000))),
    ("MAP V1.0 data.bin", b"\x00" * 5000 + b"\xff" * 3000),
]
content = struct.pack("<di", 1.25, len(members))
for name, data in members:
    content += struct.pack("<260sI", name.encode("ascii"), len(data))
for _, data in members:
    content += data
with open(out_path, "wb") as f:
    f.write(zlib.compress(content))
os.makedirs(expected_dir, exist_ok=True)
for name, data in members:
    with open(os.path.join(expected_dir, name), "wb") as f:
        f.write(data)

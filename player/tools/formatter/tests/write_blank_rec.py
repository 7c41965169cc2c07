#!/usr/bin/env python3
"""Writes a REC file of blank blocks, independently of the program, for comparison with cmp.
usage: write_blank_rec.py OUT BLOCKS"""
import struct
import sys

out_path, blocks = sys.argv[1], int(sys.argv[2])
# magic, check 0, time 0, type 2 (blank), mode 0, three reserved words 0xFF; payload all 0xFF
block = struct.pack("<IIiII3I", 0xA5010000, 0, 0, 2, 0, 0xFF, 0xFF, 0xFF) + b"\xff" * 8192
assert len(block) == 8224
chunk = block * 1024
with open(out_path, "wb") as f:
    whole, rest = divmod(blocks, 1024)
    for _ in range(whole):
        f.write(chunk)
    f.write(block * rest)

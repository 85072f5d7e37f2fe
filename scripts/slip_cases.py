#!/usr/bin/env python3
"""Slip cases of one build's programs, on the stream of a random 65,535-byte
file at every level: one word lost at 18 places spread over the stream, and
a word lost d words before a middle block's end with a random word inserted
d words after its start, for d = 0..40. Prints how many came back exact,
were refused, or came back wrong (status 0 with other bytes).

    scripts/slip_cases.py BUILD_DIR      (the directory holding vantor and vantor-decode)
"""
import os
import random
import subprocess
import sys
import tempfile

bin_dir = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
work = tempfile.mkdtemp()
random.seed(5)
data = bytes(random.getrandbits(8) for _ in range(65535))
with open(os.path.join(work, "f.bin"), "wb") as f:
    f.write(data)


def encode(level_arg):
    subprocess.run([os.path.join(bin_dir, "vantor"), "f.bin", str(level_arg)], cwd=work,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    with open(os.path.join(work, "vtr_out.sym"), "rb") as f:
        return f.read()


def decode(stream):
    path = os.path.join(work, "d.sym")
    out = os.path.join(work, "out.bin")
    with open(path, "wb") as f:
        f.write(stream)
    if os.path.exists(out):
        os.remove(out)
    r = subprocess.run([os.path.join(bin_dir, "vantor-decode"), "-f", "-o", out, path],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if r.returncode != 0:
        return "refused"
    with open(out, "rb") as f:
        return "exact" if f.read() == data else "wrong"


def block_start(k):
    return 84 + 310 * k


for arg in (10, 20, 40, 70):
    s = encode(arg)
    blocks = (len(s) // 4 - 127) // 310
    one = {"exact": 0, "refused": 0, "wrong": 0}
    for j in range(18):
        at = block_start(1 + (j * (blocks - 2)) // 17) + (j * 17 + 5) % 306
        one[decode(s[:4 * at] + s[4 * at + 4:])] += 1
    pair = {"exact": 0, "refused": 0, "wrong": 0}
    wrong_at = []
    for d in range(41):
        b = block_start(blocks // 2)
        lost = b + 305 - d
        t = s[:4 * lost] + s[4 * lost + 4:]
        extra = (random.getrandbits(32) % 43046721).to_bytes(4, "little")
        t = t[:4 * (b + d)] + extra + t[4 * (b + d):]
        outcome = decode(t)
        pair[outcome] += 1
        if outcome == "wrong":
            wrong_at.append(d)
    print(f"level {arg}: one word lost at 18 places: {one}; "
          f"a word lost and one inserted, d = 0..40: {pair}, wrong at d = {wrong_at}", flush=True)

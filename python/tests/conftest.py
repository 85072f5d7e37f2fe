"""What the Python tests share: the programs of the build (VANTOR_BIN_DIR),
streams made and damaged by them, and vantor-decode's JSON lines."""

import json
import os
import random
import subprocess
import sys

import pytest

BIN = os.environ.get("VANTOR_BIN_DIR")


def random_bytes(n: int, seed: int) -> bytes:
    return random.Random(seed).randbytes(n)


@pytest.fixture
def programs():
    """The path of a built program by its name; the test is skipped without
    VANTOR_BIN_DIR (CTest sets it)."""
    if not BIN:
        pytest.skip("VANTOR_BIN_DIR does not name the built programs")
    return lambda name: os.path.join(BIN, name)


def run(args, cwd, check=True, **kwargs):
    return subprocess.run([str(a) for a in args], cwd=cwd, check=check, capture_output=True, **kwargs)


def decoder_lines(programs, cwd, paths, *options):
    """vantor-decode --test --json over paths (a list given with --files-from -0)."""
    listed = b"".join(os.fsencode(p) + b"\0" for p in paths)
    out = subprocess.run([programs("vantor-decode"), "--test", "--json", *options, "-0", "--files-from", "-"],
                         cwd=cwd, input=listed, capture_output=True)
    return [json.loads(line) for line in out.stdout.splitlines()]


def scrub(args, cwd, env=None, **kwargs):
    """python -m vantor.scrub with args, from cwd."""
    return subprocess.run([sys.executable, "-m", "vantor.scrub", *[str(a) for a in args]], cwd=cwd,
                          capture_output=True, env=env, **kwargs)


def batch_lines(out_dir):
    """Every JSON line of a scrub's batch files, in the batches' order."""
    lines = []
    for name in sorted(os.listdir(os.path.join(out_dir, "batches"))):
        with open(os.path.join(out_dir, "batches", name), encoding="utf-8") as f:
            lines += [json.loads(line) for line in f]
    return lines

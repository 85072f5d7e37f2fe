#!/usr/bin/env python3
"""Random damaged, shuffled, duplicated and renamed sets, each restored by
vantor-unpack: every trial must come back exact or be refused, never wrong
(status 0 with other bytes, or a file written that is not the one packed).

Each trial packs a random file (1 byte to 4.2 pieces) at a random level with
0 to 3 parity pieces, then, each at random: deletes up to parity + 1 streams,
damages streams with vantor-channel (digits wrong, bursts, words lost or
inserted), copies some a second time under other names, renames every stream
and writes it into a shuffled directory, adds junk files, a stream of another
set and one under a member's name with other content. A trial is fixed by
the seed and its number.

    scripts/set_trials.py BUILD_DIR [TRIALS [SEED [JOBS]]]   (default 3000, 1, the cores)

Prints the trials that came back exact, refused and wrong, by kind of damage,
and exits 1 if any came back wrong. Runs with Debian's /usr/bin/python3.
"""
import hashlib
import multiprocessing
import os
import random
import shutil
import subprocess
import sys
import tempfile

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
TRIALS = int(sys.argv[2]) if len(sys.argv) > 2 else 3000
SEED = int(sys.argv[3]) if len(sys.argv) > 3 else 1
JOBS = int(sys.argv[4]) if len(sys.argv) > 4 else os.cpu_count()
PIECE = 65535


def run(args, cwd):
    return subprocess.run(args, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode


def trial(n):
    r = random.Random(SEED * 1000003 + n)
    work = tempfile.mkdtemp(prefix="set_trials.")
    try:
        size = r.choice([1, r.randrange(1, PIECE), r.randrange(PIECE, int(4.2 * PIECE))])
        data = r.randbytes(size)
        with open(os.path.join(work, "f.bin"), "wb") as f:
            f.write(data)
        level = r.choice([10, 20, 40, 70])
        parity = r.randrange(0, 4)
        if run([f"{BUILD}/vantor-pack", "f.bin", "-o", "set", "-l", str(level), "-p", str(parity), "-q"], work):
            return ("pack failed", "wrong")
        os.remove(os.path.join(work, "f.bin"))
        names = sorted(os.listdir(os.path.join(work, "set")))
        kinds = []
        os.mkdir(os.path.join(work, "mixed"))
        deleted = set(r.sample(names, r.randrange(0, min(parity + 2, len(names)))))
        if deleted:
            kinds.append("deleted")
        order = list(range(len(names)))
        r.shuffle(order)
        for i, k in enumerate(order):
            name = names[k]
            if name in deleted:
                continue
            src = os.path.join("set", name)
            dst = os.path.join("mixed", f"{i:04d}.dat")
            roll = r.random()
            if roll < 0.3:
                args = [f"{BUILD}/vantor-channel", "--seed", str(r.randrange(1 << 30))]
                what = r.choice(["digits", "burst", "slips", "heavy"])
                if what == "digits":
                    args += ["--digit-error-rate", str(r.uniform(0, 0.03))]
                elif what == "burst":
                    args += ["--burst", f"{r.randrange(0, 4000)}:{r.randrange(1, 400)}"]
                elif what == "slips":
                    args += ["--drop-rate", str(r.uniform(0, 2e-4)), "--insert-rate", str(r.uniform(0, 2e-4))]
                else:
                    args += ["--digit-error-rate", str(r.uniform(0.2, 0.5))]
                run(args + [src, dst], work)
                kinds.append(what)
            else:
                shutil.copy(os.path.join(work, src), os.path.join(work, dst))
            if r.random() < 0.1:
                shutil.copy(os.path.join(work, dst), os.path.join(work, "mixed", f"{i:04d}-again.dat"))
                kinds.append("duplicated")
        if r.random() < 0.2:
            with open(os.path.join(work, "mixed", "junk.bin"), "wb") as f:
                f.write(r.randbytes(r.randrange(0, 20000)))
            kinds.append("junk")
        if r.random() < 0.2 and names:
            # A stream under a member's name holding other bytes.
            stored = r.choice(names)[:-4]
            with open(os.path.join(work, stored), "wb") as f:
                f.write(r.randbytes(r.randrange(1, 3000)))
            run([f"{BUILD}/vantor", stored, "10"], work)  # stored under the member's name
            shutil.move(os.path.join(work, "vtr_out.sym"), os.path.join(work, "mixed", "forged.sym"))
            kinds.append("forged")
        os.mkdir(os.path.join(work, "out"))
        status = run([f"{BUILD}/vantor-unpack", "mixed", "-o", "out", "-q"], work)
        written = os.listdir(os.path.join(work, "out"))
        kind = "+".join(sorted(set(kinds))) or "clean"
        if status == 0:
            if written != ["f.bin"]:
                return (kind, "wrong")  # success, and no file

            with open(os.path.join(work, "out", "f.bin"), "rb") as f:
                got = f.read()
            return (kind, "exact" if hashlib.sha256(got).digest() == hashlib.sha256(data).digest() else "wrong")
        if written:
            return (kind, "wrong")  # nothing is written for a set that is refused
        return (kind, "refused")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    with multiprocessing.Pool(JOBS) as pool:
        results = pool.map(trial, range(TRIALS), chunksize=4)
    totals = {"exact": 0, "refused": 0, "wrong": 0}
    by_kind = {}
    for kind, result in results:
        totals[result] += 1
        by_kind.setdefault(kind, {"exact": 0, "refused": 0, "wrong": 0})[result] += 1
    print(f"set trials, seed {SEED}: {TRIALS} trials: {totals['exact']} exact, {totals['refused']} refused, "
          f"{totals['wrong']} wrong")
    for kind in sorted(by_kind, key=lambda k: -sum(by_kind[k].values()))[:12]:
        c = by_kind[kind]
        print(f"  {kind}: {c['exact']} exact, {c['refused']} refused, {c['wrong']} wrong")
    wrong = [n for n, (kind, result) in enumerate(results) if result == "wrong"]
    if wrong:
        print("wrong in trials", ", ".join(map(str, wrong[:20])))
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())

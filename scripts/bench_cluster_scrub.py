#!/usr/bin/python3
"""Times vantor-scrub against a running cluster beside
`parallel -jN -X vantor-decode --test --json` on the same streams: a set
of about 2,300 streams made with vantor-pack from a 128 MiB file, clean,
then with 1 % of its streams damaged. The cluster (a scheduler and N
workers of one thread, on loopback) is started once for each N and its
start-up reported on its own; the runs of the two commands alternate, and
the medians and their ratio are printed.

The N workers are held to the first N processors. vantor-decode decodes the
streams of a call on every processor it may run on, so `parallel -jN` is
timed twice: as it is, on all of them, and held to the same N processors as
the workers (taskset). The client's own cost (Python, importing Dask,
connecting, exiting), paid once a scrub, is timed apart. With --repeat K
both commands are given the list of streams K times over, so that the cost
of a stream shows beside what a scrub pays once.

    scripts/bench_cluster_scrub.py BUILD_DIR [--workers 4,15] [--runs 5] [--mib 128] [--repeat K]

BUILD_DIR holds the programs and build/python/package the Python package
(the top-level build makes both); Debian's python3-distributed and parallel
are needed. The work folder is made under the system's temporary folder
and removed at the end.
"""

import argparse
import os
import random
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time


def make_set(build, work, mib):
    data = os.path.join(work, "archive.bin")
    rng = random.Random(128)
    with open(data, "wb") as f:
        for _ in range(mib):
            f.write(rng.randbytes(1 << 20))
    clean = os.path.join(work, "clean")
    subprocess.run([os.path.join(build, "vantor-pack"), "-q", "-l", "20", data, "-o", clean], check=True)
    os.unlink(data)
    names = sorted(os.listdir(clean))
    damaged = os.path.join(work, "damaged")
    shutil.copytree(clean, damaged)
    # 1 % of the streams with digit errors and a burst in every one: each
    # still decodes, through the errors-and-erasures and the list decoder.
    for k, name in enumerate(names[::100]):
        path = os.path.join(damaged, name)
        subprocess.run([os.path.join(build, "vantor-channel"), "--seed", str(k), "--digit-error-rate", "0.01",
                        "--burst", "2000:150", path, path + ".new"], check=True, capture_output=True)
        os.replace(path + ".new", path)
    return clean, damaged, len(names), len(names[::100])


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_cluster(env, workers, work):
    """A scheduler and `workers` worker processes on loopback; returns the
    processes, the address and the seconds until every worker was there."""
    from distributed import Client

    port = free_port()
    address = f"tcp://127.0.0.1:{port}"
    started = time.perf_counter()
    logs = open(os.path.join(work, f"cluster-{workers}.log"), "w")
    scheduler = subprocess.Popen([sys.executable, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1",
                                  "--port", str(port), "--no-dashboard"], env=env, stdout=logs, stderr=logs)
    pool = subprocess.Popen(held(workers) + [sys.executable, "-m", "distributed.cli.dask_worker", address, "--nworkers",
                             str(workers), "--nthreads", "1", "--no-dashboard", "--local-directory", work],
                            env=env, stdout=logs, stderr=logs)
    with Client(address, timeout="60s") as client:
        client.wait_for_workers(workers, timeout=120)
    return [pool, scheduler], address, time.perf_counter() - started


def held(processors):
    """The command prefix that holds a process to the first `processors`
    processors this one may run on."""
    mine = sorted(os.sched_getaffinity(0))
    return ["taskset", "-c", ",".join(str(c) for c in mine[:processors])]


def client_cost(env, address):
    """Seconds for the client's part of a scrub that decodes nothing: the
    interpreter, the package and Dask imported, the connection, one task of
    nothing, and the exit."""
    code = ("from vantor import scrub\n"
            "scrub._dask()\n"
            "scrub._lighter_version_report()\n"
            "from distributed import Client\n"
            f"c = Client({address!r}, timeout='30s')\n"
            "c.submit(len, [], pure=False).result()\n"
            "c.close()\n"
            "import gc; gc.freeze()\n")
    runs = []
    for _ in range(5):
        started = time.perf_counter()
        subprocess.run([sys.executable, "-c", code], env=env, check=True)
        runs.append(time.perf_counter() - started)
    return statistics.median(runs)


def stop(processes):
    for p in processes:
        p.terminate()
        try:
            p.wait(30)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


def timed(command, env, before=None):
    if before:
        before()
    started = time.perf_counter()
    done = subprocess.run(command, shell=True, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - started
    # vantor-scrub exits with the highest status of the streams (4: some are
    # damaged beyond repair); parallel with the number of runs that ended
    # with any status but 0.
    if done.returncode > (4 if "vantor.scrub" in command else 100):
        sys.exit(f"bench_scrub: {command} failed with status {done.returncode}: {done.stderr.decode()[-2000:]}")
    return elapsed


def compare(label, scrub, decode, env, out, runs):
    def fresh():
        shutil.rmtree(out, ignore_errors=True)

    a, b = [], []
    for _ in range(runs):
        a.append(timed(scrub, env, fresh))
        b.append(timed(decode, env))
    ma, mb = statistics.median(a), statistics.median(b)
    print(f"  {label:<42} vantor-scrub {ma:6.3f} s   parallel+vantor-decode {mb:6.3f} s   "
          f"speed of the scrub {mb / ma:5.2f}x   (min {min(a):.3f} / {min(b):.3f})", flush=True)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("build")
    p.add_argument("--workers", default="4,15")
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--mib", type=int, default=128)
    p.add_argument("--repeat", type=int, default=1)
    opt = p.parse_args()
    build = os.path.abspath(opt.build)
    env = dict(os.environ, PYTHONPATH=os.path.join(build, "python", "package"),
               PATH=build + os.pathsep + os.environ["PATH"])
    sys.path.insert(0, env["PYTHONPATH"])
    work = tempfile.mkdtemp(prefix="vantor-bench-scrub-")
    try:
        clean, damaged, streams, hurt = make_set(build, work, opt.mib)
        print(f"set: {opt.mib} MiB packed at level 20 into {streams} streams; {hurt} of them damaged in the "
              "second run", flush=True)
        lists = {}
        for folder in (clean, damaged):
            lists[folder] = os.path.join(work, os.path.basename(folder) + ".list")
            names = sorted(os.path.join(folder, n) for n in os.listdir(folder))
            with open(lists[folder], "w") as f:
                f.write("".join(n + "\n" for n in names) * opt.repeat)
        if opt.repeat > 1:
            print(f"each command is given the {streams} streams {opt.repeat} times over: {streams * opt.repeat} "
                  "decodings", flush=True)
        for workers in [int(n) for n in opt.workers.split(",")]:
            processes, address, startup = start_cluster(env, workers, work)
            try:
                print(f"{workers} workers: the cluster (scheduler and workers) started in {startup:.2f} s; the "
                      f"client's cost, decoding nothing, {client_cost(env, address):.3f} s", flush=True)
                out = os.path.join(work, "out")
                pinned = " ".join(held(workers))
                for label, folder in (("clean streams", clean), ("1 % damaged streams", damaged)):
                    scrub = (f"{sys.executable} -m vantor.scrub -q --scheduler {address} --out {out} "
                             f"--files-from {lists[folder]}")
                    decode = f"parallel -j{workers} -X vantor-decode --test --json < {lists[folder]} > /dev/null"
                    compare(f"{label}, every processor", scrub, decode, env, out, opt.runs)
                    if workers < len(os.sched_getaffinity(0)):
                        compare(f"{label}, {workers} processors", scrub, f"{pinned} {decode}", env, out, opt.runs)
            finally:
                stop(processes)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

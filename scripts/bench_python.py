#!/usr/bin/python3
"""The Python package's calls beside the C++ ones: a 64 KB file (65,535
bytes) encoded at level 20, and its clean stream decoded, from Python and
through the public C++ interface (the benchmarks BM_ApiEncode64K and
BM_ApiDecode64K of the build's vantor_bench); then decoding from Python on
1 and on 4 threads at once (the best of five runs each), which the GIL
would serialise if it were held.

    scripts/bench_python.py BUILD_DIR [--repeat 5] [--rounds 5]

BUILD_DIR is a build with the benchmarks (libbenchmark-dev) and the Python
package (BUILD_DIR/python/package).
"""

import argparse
import json
import os
import random
import statistics
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor


def cpp_figures(build, repeat):
    out = subprocess.run([os.path.join(build, "bench", "vantor_bench"), "--benchmark_filter=BM_Api",
                          f"--benchmark_repetitions={repeat}", "--benchmark_format=json"],
                         check=True, capture_output=True).stdout
    times = {}
    for row in json.loads(out)["benchmarks"]:
        if row.get("aggregate_name") == "median":
            times[row["run_name"]] = row["cpu_time"]  # microseconds
    return times["BM_ApiEncode64K"], times["BM_ApiDecode64K"]


def per_call(call, repeat, seconds=0.3):
    """The median over `repeat` rounds of the time of one call, in µs."""
    calls = max(1, int(seconds / max(1e-7, _once(call))))
    rounds = []
    for _ in range(repeat):
        started = time.process_time()
        for _ in range(calls):
            call()
        rounds.append((time.process_time() - started) / calls * 1e6)
    return statistics.median(rounds)


def _once(call):
    started = time.perf_counter()
    call()
    return time.perf_counter() - started


def threads_figure(vantor, streams, threads):
    """Streams decoded a second on `threads` threads of one interpreter."""
    with ThreadPoolExecutor(threads) as pool:
        list(pool.map(vantor.decode, streams[:threads]))
        started = time.perf_counter()
        results = list(pool.map(vantor.decode, streams))
        elapsed = time.perf_counter() - started
    assert all(r.ok() for r in results)
    return len(streams) / elapsed


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("build")
    p.add_argument("--repeat", type=int, default=5)
    p.add_argument("--rounds", type=int, default=5)
    opt = p.parse_args()
    build = os.path.abspath(opt.build)
    sys.path.insert(0, os.path.join(build, "python", "package"))
    import vantor

    data = random.Random(64).randbytes(vantor.MAX_FILE_SIZE)
    stream = vantor.encode(data, "file.bin", 20)
    # Rounds of the two, in turn, so that a machine whose speed drifts
    # weighs on both alike; the medians of the rounds are compared.
    rounds = {"py_encode": [], "py_decode": [], "py_call": [], "cpp_encode": [], "cpp_decode": []}
    for _ in range(opt.rounds):
        rounds["py_encode"].append(per_call(lambda: vantor.encode(data, "file.bin", 20), opt.repeat))
        rounds["py_decode"].append(per_call(lambda: vantor.decode(stream).data, opt.repeat))
        rounds["py_call"].append(per_call(lambda: vantor.decode(stream), opt.repeat))
        cpp_encode, cpp_decode = cpp_figures(build, opt.repeat)
        rounds["cpp_encode"].append(cpp_encode)
        rounds["cpp_decode"].append(cpp_decode)
    py_encode, py_decode, py_call, cpp_encode, cpp_decode = (statistics.median(rounds[k]) for k in rounds)
    print("64 KB at level 20, one call (median CPU time):")
    for name, cpp, py in (("encode", cpp_encode, py_encode), ("decode, data read as bytes", cpp_decode, py_decode),
                          ("decode, data not read", cpp_decode, py_call)):
        print(f"  {name:<27} C++ {cpp:7.1f} us   Python {py:7.1f} us   Python / C++ {py / cpp:.3f}")

    rng = random.Random(4)
    streams = [vantor.encode(rng.randbytes(vantor.MAX_FILE_SIZE), f"f{k}", 20) for k in range(64)] * 8
    # The best of five runs each, in turn: the other processes of a shared
    # machine only ever slow a run down.
    one, four = 0.0, 0.0
    for _ in range(5):
        one = max(one, threads_figure(vantor, streams, 1))
        four = max(four, threads_figure(vantor, streams, 4))
    print(f"decoding {len(streams)} streams of 64 KB from Python threads: 1 thread {one:6.0f} streams/s, "
          f"4 threads {four:6.0f} streams/s, {four / one:.2f} times faster")


if __name__ == "__main__":
    main()

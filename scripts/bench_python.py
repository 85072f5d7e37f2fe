#!/usr/bin/python3
"""The Python package's calls beside the C++ ones: a 64 KB file (65,535
bytes) encoded at level 20, and its clean stream decoded, from Python and
through the public C++ interface (the benchmarks BM_ApiEncode64K and
BM_ApiDecode64K of the build's vantor_bench); then decoding from Python on
1 and on 4 threads at once, which the GIL would serialise if it were held.

    scripts/bench_python.py BUILD_DIR [--repeat 7]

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
    p.add_argument("--repeat", type=int, default=7)
    opt = p.parse_args()
    build = os.path.abspath(opt.build)
    sys.path.insert(0, os.path.join(build, "python", "package"))
    import vantor

    data = random.Random(64).randbytes(vantor.MAX_FILE_SIZE)
    stream = vantor.encode(data, "file.bin", 20)
    py_encode = per_call(lambda: vantor.encode(data, "file.bin", 20), opt.repeat)
    py_decode = per_call(lambda: vantor.decode(stream).data, opt.repeat)
    cpp_encode, cpp_decode = cpp_figures(build, opt.repeat)
    print("64 KB at level 20, one call (median CPU time):")
    print(f"  encode  C++ {cpp_encode:7.1f} us   Python {py_encode:7.1f} us   Python / C++ {py_encode / cpp_encode:.3f}")
    print(f"  decode  C++ {cpp_decode:7.1f} us   Python {py_decode:7.1f} us   Python / C++ {py_decode / cpp_decode:.3f}")

    rng = random.Random(4)
    streams = [vantor.encode(rng.randbytes(vantor.MAX_FILE_SIZE), f"f{k}", 20) for k in range(64)] * 8
    one = statistics.median(threads_figure(vantor, streams, 1) for _ in range(3))
    four = statistics.median(threads_figure(vantor, streams, 4) for _ in range(3))
    print(f"decoding {len(streams)} streams of 64 KB from Python threads: 1 thread {one:6.0f} streams/s, "
          f"4 threads {four:6.0f} streams/s, {four / one:.2f} times faster")


if __name__ == "__main__":
    main()

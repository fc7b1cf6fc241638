#!/usr/bin/env python3
"""bench_python.py - the Python package's speed rows, each with its goal.

    /usr/bin/python3 bench/bench_python.py [BUILD_DIR]     (default: build)

BUILD_DIR must hold softrim, bench/make_scene and the package in python/
(a Release build with the benchmarks and the package). Environment: RUNS
(timed runs of each command, default 7).

How each figure is made
 - 8000 x 8000 line art: make_scene pgm8-raw 8000 8000 1, read once so that
   it is in the page cache. `softrim FILE > /dev/null` is timed as a child
   process (wall time, from its start to its exit) against
   softrim.soften(array) on the same pixels already in memory (the array
   read before timing, the result allocated by the call). They run in
   alternating pairs, RUNS times; the ratio is the median of the per-pair
   ratios. Goal: soften no slower than the program, ratio <= 1.
 - The same against the program writing its output to a file in /dev/shm
   (a tmpfs), so that its result lies in memory as soften's does: no goal.
 - A repeated 16 x 16 call: soften on the same uint8 (and bool) array with
   the same settings, 200,000 times after 1,000 to warm the cache; the
   figure is the mean time of a call, the best of RUNS rounds. It bounds
   the overhead above the filtering itself, whose figure is the library's
   own (a few thousand instructions). Goal: at most 10 us a call.
 - Threads: four 2000 x 2000 line-art arrays (seeds 1 to 4), each softened
   30 times by its own thread, against the same 120 calls in one thread;
   the throughput ratio is the best of RUNS rounds. Goal: at least 3 where
   the process may run on at least four processors; elsewhere the row says
   so and sets no verdict.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

RUNS = int(os.environ.get("RUNS", "7"))


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    program = os.path.join(build, "softrim")
    make_scene = os.path.join(build, "bench", "make_scene")
    for path in (program, make_scene):
        if not os.access(path, os.X_OK):
            sys.exit(f"bench_python.py: {path} is missing; build with -DSOFTRIM_BENCH=ON first")
    sys.path.insert(0, os.path.join(build, "python"))
    import numpy as np
    import softrim

    cpus = len(os.sched_getaffinity(0))
    print(f"softrim Python benchmark: {softrim.__file__}")
    print(f"date: {time.strftime('%Y-%m-%d %H:%M:%S UTC', time.gmtime())}  cpus: {cpus}  "
          f"runs: {RUNS}  load average: {' '.join(open('/proc/loadavg').read().split()[:3])}")
    rows = []

    def scene(kind, w, h, seed, folder):
        path = os.path.join(folder, f"{kind}-{w}x{h}-{seed}.pnm")
        with open(path, "wb") as f:
            subprocess.run([make_scene, kind, str(w), str(h), str(seed)], stdout=f, check=True)
        data = open(path, "rb").read()
        # The header is "P5\nW H\n255\n" as make_scene writes it.
        head = data.index(b"\n255\n") + 5
        return path, np.frombuffer(data, np.uint8, w * h, head).reshape(h, w)

    with tempfile.TemporaryDirectory(prefix="softrim-pybench-") as folder:
        # 1. 8000 x 8000 line art: soften against the program.
        path, image = scene("pgm8-raw", 8000, 8000, 1, folder)
        want = subprocess.run([program, path], capture_output=True, check=True).stdout
        got = softrim.soften(image)
        assert want.endswith(got.tobytes()), "soften differs from the program"

        def run_program():
            t = time.perf_counter()
            with open(os.devnull, "wb") as null:
                subprocess.run([program, path], stdout=null, check=True)
            return time.perf_counter() - t

        def run_soften():
            t = time.perf_counter()
            softrim.soften(image)
            return time.perf_counter() - t

        ps, ss, ratios = [], [], []
        for i in range(RUNS):
            pair = (run_program, run_soften) if i % 2 == 0 else (run_soften, run_program)
            a, b = (f() for f in pair)
            p, s = (a, b) if i % 2 == 0 else (b, a)
            ps.append(p)
            ss.append(s)
            ratios.append(s / p)
        ratio = statistics.median(ratios)
        print(f"8000 x 8000 line art: soften {statistics.median(ss) * 1e3:.1f} ms, the program "
              f"{statistics.median(ps) * 1e3:.1f} ms (page cache to /dev/null): {ratio:.2f}x")
        rows.append(("soften 8000^2 uint8 line art / program", "<= 1.00", f"{ratio:.2f}",
                     "met" if ratio <= 1.0 else "NOT met"))
        # No goal: the program's output stored in memory too, as a file in
        # a tmpfs, where soften's result also lies in memory.
        if os.path.isdir("/dev/shm"):
            stored = os.path.join("/dev/shm", f"softrim-pybench-{os.getpid()}.pgm")

            def run_program_stored():
                t = time.perf_counter()
                with open(stored, "wb") as f:
                    subprocess.run([program, path], stdout=f, check=True)
                elapsed = time.perf_counter() - t
                os.unlink(stored)
                return elapsed

            pairs = [(run_program_stored(), run_soften()) for _ in range(RUNS)]
            r = statistics.median(s / p for p, s in pairs)
            print(f"   the program's output to a file in /dev/shm instead: "
                  f"{statistics.median(p for p, _ in pairs) * 1e3:.1f} ms: soften {r:.2f}x")
            rows.append(("  the same, program > /dev/shm file", "(none)", f"{r:.2f}", "-"))
        del image, got

        # 2. A repeated 16 x 16 call.
        small = {"uint8": (np.arange(256).reshape(16, 16) % 3 == 0).astype(np.uint8) * 255,
                 "bool": np.arange(256).reshape(16, 16) % 3 == 0}
        for name, array in small.items():
            for _ in range(1000):
                softrim.soften(array, weight=0.25)
            calls = 200_000
            best = min(timed_calls(softrim.soften, array, calls) for _ in range(RUNS))
            us = best / calls * 1e6
            print(f"16 x 16 {name}, repeated: {us:.2f} us a call")
            rows.append((f"repeated 16x16 {name} call", "<= 10 us", f"{us:.2f} us",
                         "met" if us <= 10 else "NOT met"))

        # 3. Four threads on four arrays.
        arrays = [scene("pgm8-raw", 2000, 2000, seed, folder)[1] for seed in (1, 2, 3, 4)]
        repeat = 30

        def work(array):
            for _ in range(repeat):
                softrim.soften(array)

        def one_thread():
            t = time.perf_counter()
            for array in arrays:
                work(array)
            return time.perf_counter() - t

        def four_threads():
            threads = [threading.Thread(target=work, args=(a,)) for a in arrays]
            t = time.perf_counter()
            for th in threads:
                th.start()
            for th in threads:
                th.join()
            return time.perf_counter() - t

        one_thread()
        speedup = max(one_thread() / four_threads() for _ in range(RUNS))
        print(f"four threads on four 2000 x 2000 arrays: {speedup:.2f}x the throughput of one")
        verdict = ("met" if speedup >= 3 else "NOT met") if cpus >= 4 else \
            f"(only {cpus} processors: no verdict)"
        rows.append(("4 threads / 1 thread, throughput", ">= 3.00", f"{speedup:.2f}", verdict))

    print()
    print("== goals")
    widths = [max(len(r[i]) for r in rows + [("case", "goal", "measured", "result")])
              for i in range(4)]
    for row in [("case", "goal", "measured", "result")] + rows:
        print(" | ".join(cell.ljust(w) for cell, w in zip(row, widths)).rstrip())


def timed_calls(soften, array, calls):
    t = time.perf_counter()
    for _ in range(calls):
        soften(array, weight=0.25)
    return time.perf_counter() - t


if __name__ == "__main__":
    main()

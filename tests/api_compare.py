#!/usr/bin/env python3
"""The public interface held to the program byte for byte.

    python3 tests/api_compare.py --softrim PATH --api-run PATH DIR... [--quick]

For every file under the directories and every option set, the program and
api_run (tests/api_run.cpp: the same images through include/softrim.h, in
each of its modes) must give the same exit status, the same standard output
byte for byte, and under -verbose the same count lines. The last line is
"api_compare: N passed, M failed".
"""

import argparse
import concurrent.futures
import os
import subprocess
import sys

MODES = ["image", "padded", "stream", "blocks"]
# The fuzz corpus's many small inputs: the whole image, and the object.
QUICK_MODES = ["image", "blocks"]

# The program's option sets: the defaults, each mode flag, the weight,
# colours as names, hex and gray, black as the foreground, -scale, the
# counts, plain output and every image of a stream.
OPTION_SETS = [
    [],
    ["-all"],
    ["-bonly"],
    ["-fonly"],
    ["-balias"],
    ["-falias"],
    ["-balias", "-falias", "-weight", "0.3"],
    ["-weight", "0.5", "-fg", "red", "-bg", "blue"],
    ["-fg", "white", "-bg", "black", "-all"],
    ["-fg", "black", "-bg", "#808080"],
    ["-scale", "-fg", "#c0c0c0", "-bg", "rgb:20/20/20", "-all"],
    ["-fg", "#102030", "-bg", "#000000", "-falias"],
    ["-verbose", "-all"],
    ["-verbose", "-fg", "white", "-bg", "black", "-balias"],
    ["-plain", "-all"],
]
# The many small inputs of the fuzz corpus take a few of them.
QUICK_SETS = [["-verbose", "-all"], ["-fg", "white", "-bg", "black", "-all", "-balias"]]


def counts(stderr):
    return [line for line in stderr.decode("latin-1").splitlines() if " pixels: " in line]


def is_png(path):
    with open(path, "rb") as f:
        return f.read(8) == b"\x89PNG\r\n\x1a\n"


def run(cmd):
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    return p.returncode, p.stdout, counts(p.stderr)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--softrim", required=True)
    ap.add_argument("--api-run", required=True)
    ap.add_argument("--quick", action="append", default=[],
                    help="a directory whose files take the quick option sets only")
    ap.add_argument("dirs", nargs="*")
    a = ap.parse_args()
    work = [(d, OPTION_SETS, MODES) for d in a.dirs] + [(d, QUICK_SETS, QUICK_MODES) for d in a.quick]
    cases = []
    for directory, sets, modes in work:
        files = []
        for root, _, names in os.walk(directory):
            files += [os.path.join(root, n) for n in names
                      if not n.endswith((".md", ".tsv", ".txt", ".pfm", ".py"))]
        # A PNG is the program's own codec, not the interface's, which takes
        # rows: its path is held to the PNM one in test_png.cpp.
        files = [path for path in files if not is_png(path)]
        cases += [(path, opts, modes) for path in sorted(files) for opts in sets]

    def one(case):
        path, opts, modes = case
        want = run([a.softrim] + opts + [path])
        return [(mode, opts, path, want, run([a.api_run, mode] + opts + [path])) for mode in modes]

    passed = failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        results = [r for rs in pool.map(one, cases) for r in rs]
    for mode, opts, path, want, got in results:
        # A failed run writes what it had before the failure; api_run reads
        # an image whole first: the status alone.
        if want[0] != 0:
            same = got[0] == want[0]
        else:
            same = want[1] == got[1] and want[2] == got[2] and got[0] == 0
        if same:
            passed += 1
            continue
        failed += 1
        if failed <= 20:
            print("differs: %s %s %s: status %d/%d, %d/%d bytes, counts %s / %s"
                  % (mode, " ".join(opts), path, want[0], got[0], len(want[1]),
                     len(got[1]), want[2], got[2]))
    print("api_compare: %d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

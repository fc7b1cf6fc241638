#!/usr/bin/env python3
"""The mutation check's driver, run by tests/mutants.sh with the list of
faults on standard input (one "name|file|where|text|replacement" a line).

Each fault is planted alone, one literal replacement in one file of a copy
of the sources, and some test must then fail:
  - the fast-path programs first (softrim_core_fastpath_tests, and for code
    that the SSE2-only build has too, softrim_core_baseline_fastpath_tests),
    when the faulted file is linked into them;
  - on the AVX2 build, when those do not catch it or do not have the file,
    the tests of the built program (softrim_tests, then the differential
    model): they count as covering every file of the core.
The tests run one at a time, up to the first that fails, each stopped at
its first failed check, in the order of the time a test takes over the
chance that it catches the fault, guessed from the faults of the same file
it caught before. A fault in a header is first planted in the core's
objects alone, the fast-path programs linked from their unchanged test
objects (so that the tests are not compiled again), then everywhere when
that does not show it.

Several workers plant faults at once, each in a copy of the sources with a
build folder of its own (Ninja when installed). Only the targets a fault
needs are rebuilt; with ccache the unchanged objects come back from a
cache kept in the build folder, so that undoing a fault costs no compile.
At the end every test that caught a fault is run once more on the
unchanged builds: a test that fails without a fault proves nothing.
"""

import collections
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tarfile
import threading
import time

FASTPATH = "softrim_core_fastpath_tests"
BASELINE = "softrim_core_baseline_fastpath_tests"
PROGRAM_TESTS = "softrim_tests"
DIFFTEST = "difftest"
TEST_TIMEOUT = 120
CORE_OF = {FASTPATH: "softrim_core", BASELINE: "softrim_core_baseline"}


def log_tail(text, lines=30):
    return "\n".join(text.splitlines()[-lines:])


class Tree:
    """A worker's copy of the sources and its build folder."""

    def __init__(self, check, index):
        self.check = check
        self.root = os.path.join(check.build, f"w{index}")
        self.src = os.path.join(self.root, "src")
        self.bin = os.path.join(self.root, "b")
        self.built = set()
        self.links = {}
        self.ninja = bool(shutil.which("ninja"))

    def make_copy(self, archive):
        shutil.rmtree(self.root, ignore_errors=True)
        os.makedirs(self.src)
        with tarfile.open(archive) as t:
            t.extractall(self.src)

    def configure(self):
        gen = ["-G", "Ninja"] if shutil.which("ninja") else []
        cmd = ["cmake", "-S", self.src, "-B", self.bin, *gen, "-DCMAKE_BUILD_TYPE=Release",
               "-DSOFTRIM_TESTS=ON", "-DSOFTRIM_BENCH=OFF",
               "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON",
               # No test listing after each link: ctest is not run here.
               "-DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST"]
        if self.check.ccache:
            cmd.append("-DCMAKE_CXX_COMPILER_LAUNCHER=" + self.check.ccache)
        r = subprocess.run(cmd, capture_output=True, text=True, env=self.check.env)
        if r.returncode != 0:
            raise SystemExit("mutants: configuring the copy failed\n" + log_tail(r.stdout + r.stderr))

    def build(self, targets, jobs=1):
        """Builds the targets; returns (ok, log)."""
        start = time.monotonic()
        r = subprocess.run(["cmake", "--build", self.bin, "-j", str(jobs), "--target", *targets],
                           capture_output=True, text=True, env=self.check.env)
        self.check.spent["building"] += time.monotonic() - start
        if r.returncode == 0:
            self.built.update(targets)
        return r.returncode == 0, r.stdout + r.stderr

    def program(self, name):
        return os.path.join(self.bin, "tests", name)

    def link_line(self, program):
        """Ninja's command that links the program, as words."""
        if program not in self.links:
            r = subprocess.run(["ninja", "-C", self.bin, "-t", "commands", "tests/" + program],
                               capture_output=True, text=True)
            self.links[program] = shlex.split(r.stdout.strip().splitlines()[-1])
        return self.links[program]

    def archive(self, library):
        """Where the build puts the static library target's archive, as
        the link lines name it."""
        if library not in self.links:
            r = subprocess.run(["ninja", "-C", self.bin, "-t", "query", library],
                               capture_output=True, text=True)
            lines = r.stdout.splitlines()
            at = lines.index("  input: phony") if "  input: phony" in lines else -1
            if r.returncode != 0 or at < 0 or at + 1 >= len(lines):
                raise RuntimeError(f"ninja does not say where {library} is")
            self.links[library] = lines[at + 1].strip()
        return self.links[library]

    def link_with(self, program, archive):
        """Links the program again with another copy of its core; returns
        its path, or None when that fails."""
        words = list(self.link_line(program))
        out = os.path.join(self.bin, "faulted", program)
        core = self.archive(CORE_OF[program])
        words = [archive if w == core else w for w in words]
        words[words.index("-o") + 1] = out
        r = subprocess.run(" ".join(shlex.quote(w) if w not in (":", "&&") else w for w in words),
                           shell=True, cwd=self.bin, capture_output=True, text=True)
        return out if r.returncode == 0 else None


def no_core_files():
    import resource
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def run_gtest(path, test):
    """Runs one test of a gtest program, stopping at its first failed
    check; returns (failed, milliseconds it took when it passed). A crash
    or a hang is a failure too: the fault showed either way."""
    cmd = [path, "--gtest_break_on_failure", "--gtest_color=no", "--gtest_filter=" + test]
    try:
        r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           timeout=TEST_TIMEOUT, preexec_fn=no_core_files)
    except subprocess.TimeoutExpired:
        return True, None
    out = r.stdout.decode(errors="replace")
    if r.returncode != 0:
        return True, None
    # A test the program skips (an AVX2 kernel set on the SSE2-only build)
    # passes without showing anything.
    if re.search(r"^\[  SKIPPED \] 1 test", out, re.M):
        return False, None
    if not re.search(r"^\[  PASSED  \] 1 test", out, re.M):
        raise RuntimeError(f"{os.path.basename(path)} did not run {test}")
    ms = re.search(r"^\[       OK \] \S+ \((\d+) ms\)", out, re.M)
    return False, int(ms.group(1)) if ms else None


class Check:
    def __init__(self, repo, build, jobs):
        self.repo = repo
        self.build = build
        self.jobs = jobs
        self.ccache = shutil.which("ccache")
        self.env = dict(os.environ)
        if self.ccache:
            self.env.update({
                "CCACHE_DIR": os.path.join(build, "ccache"),
                # Paths below the check's folder are hashed as relative
                # ones, so that every worker's copy shares the cache.
                "CCACHE_BASEDIR": build,
                "CCACHE_NOHASHDIR": "1",
                # A file written a moment ago (a fault undone) may still be
                # taken from the cache.
                "CCACHE_SLOPPINESS": "include_file_mtime,include_file_ctime,time_macros",
                "CCACHE_DEPEND": "1",
                "CCACHE_NOCOMPRESS": "1",
                "CCACHE_MAXSIZE": "4G",
            })
        self.lock = threading.Lock()
        self.spent = collections.Counter()  # seconds, summed over the workers
        self.learned = collections.defaultdict(collections.Counter)  # (file, program) -> tests
        self.catches = collections.defaultdict(collections.Counter)  # program -> tests
        self.durations = {}  # test -> milliseconds of a passing run
        self.tried = collections.Counter()  # (file, program, test) -> runs
        self.names = {}  # program -> its tests
        self.catchers = collections.defaultdict(set)  # program -> tests that caught a fault
        self.caught_by = collections.defaultdict(list)  # (program, test) -> fault indexes
        self.results = {}
        self.done = threading.Condition(self.lock)
        self.have_avx2 = False
        self.linked = {}  # (program, file) -> whether the program has the file's object

    # -- set-up -------------------------------------------------------------

    def make_trees(self, faults):
        self.trees = [Tree(self, i) for i in range(max(1, min(self.jobs, len(faults))))]

    def prepare(self, faults):
        archive = os.path.join(self.build, "sources.tar")
        os.makedirs(self.build, exist_ok=True)
        with tarfile.open(archive, "w") as t:
            for name in sorted(os.listdir(self.repo)):
                if name.startswith("build") or name == ".git":
                    continue
                t.add(os.path.join(self.repo, name), arcname=name,
                      filter=lambda i: None if "__pycache__" in i.name else i)
        for tree in self.trees:
            tree.make_copy(archive)
        self.pristine = {}
        for f in {fault["file"] for fault in faults}:
            path = os.path.join(self.trees[0].src, f)
            if os.path.exists(path):
                with open(path) as fh:
                    self.pristine[f] = fh.read()
        threads = [threading.Thread(target=t.configure) for t in self.trees]
        for th in threads:
            th.start()
        for th in threads:
            th.join()
        # The first copy is built with every job; the others then find its
        # objects in the cache.
        first = [FASTPATH, BASELINE]
        ok, out = self.trees[0].build(first, self.jobs)
        if not ok:
            raise SystemExit(log_tail(out) + "\nmutants: the unchanged copy does not build")
        errors = []

        def build_rest(tree):
            ok, out = tree.build(first, 1)
            if not ok:
                errors.append(out)

        threads = [threading.Thread(target=build_rest, args=(t,)) for t in self.trees[1:]]
        for th in threads:
            th.start()
        for th in threads:
            th.join()
        if errors:
            raise SystemExit(log_tail(errors[0]) + "\nmutants: the unchanged copy does not build")
        listing = subprocess.run([self.trees[0].program(FASTPATH), "--gtest_list_tests"],
                                 capture_output=True, text=True).stdout
        self.have_avx2 = "avx2" in listing
        self.find_linked()

    def find_linked(self):
        """Which core files each fast-path program has: a file counts when
        one of its object's own functions is in the program (a header,
        always)."""
        tree = self.trees[0]
        with open(os.path.join(tree.bin, "compile_commands.json")) as fh:
            commands = json.load(fh)

        def defined(path, kinds):
            r = subprocess.run(["nm", "--defined-only", path], capture_output=True, text=True)
            return {line.split()[-1] for line in r.stdout.splitlines()
                    if len(line.split()) == 3 and line.split()[1] in kinds}

        # The program's core is the library and the layer's objects beside
        # it; the SSE2-only copy holds both.
        for program, target_dirs in ((FASTPATH, ("/softrim_library.dir/", "/softrim_core.dir/")),
                                     (BASELINE, ("/softrim_core_baseline.dir/",))):
            # The program's own functions too: the core's hidden ones are
            # local to it once linked.
            have = defined(tree.program(program), "Tt")
            for c in commands:
                output = c.get("output") or re.search(r"-o (\S+)", c["command"]).group(1)
                if not any(d in "/" + output for d in target_dirs):
                    continue
                rel = os.path.relpath(c["file"], tree.src)
                own = defined(os.path.join(c["directory"], output), "T")
                self.linked[(program, rel)] = not own or bool(own & have)

    def has_file(self, program, file):
        return self.linked.get((program, file), file.endswith(".h"))

    # -- one fault ----------------------------------------------------------

    def unplantable(self, fault):
        """Why the fault cannot be planted, or None."""
        text = self.pristine.get(fault["file"])
        if text is None:
            return f"there is no {fault['file']}"
        n = text.count(fault["old"])
        if n != 1:
            return f"the fault's text occurs {n} times in {fault['file']}"
        return None

    def plant(self, tree, fault):
        text = self.pristine[fault["file"]]
        with open(os.path.join(tree.src, fault["file"]), "w") as fh:
            fh.write(text.replace(fault["old"], fault["new"]))

    def undo(self, tree, fault):
        with open(os.path.join(tree.src, fault["file"]), "w") as fh:
            fh.write(self.pristine[fault["file"]])

    def test_names(self, tree, program):
        """The program's tests in the order it registers them."""
        with self.lock:
            if program in self.names:
                return self.names[program]
        listing = subprocess.run([tree.program(program), "--gtest_list_tests"],
                                 capture_output=True, text=True).stdout
        names, suite = [], ""
        for line in listing.splitlines():
            if not line.strip():
                continue
            if not line.startswith(" "):
                suite = line.split("#")[0].strip()
            else:
                names.append(suite + line.split("#")[0].strip())
        with self.lock:
            self.names[program] = names
        return names

    def order(self, tree, fault, program):
        """The program's tests in the order to try them: by the time a test
        takes over the chance that it catches this fault, guessed from how
        often it caught the faults of the same file it was tried on, and
        less so from the faults of other files."""
        names = self.test_names(tree, program)
        file = fault["file"]
        with self.lock:
            def cost(test):
                tried = self.tried[(file, program, test)]
                chance = (self.learned[(file, program)][test] + 0.1 * self.catches[program][test]
                          + 0.05) / (tried + 1)
                return max(self.durations.get(test, 200), 1) / chance
            return sorted(names, key=cost)

    def caught(self, tree, fault, program, path=None):
        """Runs one test program (or the differential model) on the tree, a
        test at a time, up to the first that fails; returns it, or None."""
        if program == DIFFTEST:
            r = subprocess.run([sys.executable, os.path.join(self.repo, "tests/reference/difftest.py"),
                                "--softrim", os.path.join(tree.bin, "softrim"), "--seed", "1",
                                "--cases", "500", "--corpus", os.path.join(self.repo, "tests/corpus")],
                               capture_output=True, text=True, timeout=600)
            return None if re.search(r"difftest: \d+ passed, 0 failed", r.stdout) else DIFFTEST
        start = time.monotonic()
        try:
            for test in self.order(tree, fault, program):
                failed, ms = run_gtest(path or tree.program(program), test)
                with self.lock:
                    self.tried[(fault["file"], program, test)] += 1
                if failed:
                    with self.lock:
                        self.learned[(fault["file"], program)][test] += 1
                        self.catches[program][test] += 1
                    return test
                if ms is not None:
                    with self.lock:
                        self.durations[test] = ms
            return None
        finally:
            with self.lock:
                self.spent["testing"] += time.monotonic() - start

    def try_fault(self, tree, index, fault):
        where = fault["where"]
        if where == "avx2" and not self.have_avx2:
            return "skip", f"skip  {fault['name']}: this processor does not run AVX2"
        why = self.unplantable(fault)
        if why:
            return "fail", f"FAIL  {fault['name']}: cannot be planted ({why})"
        if fault["file"].endswith(".h") and tree.ninja:
            try:
                result = self.judge_in_core(tree, index, fault)
            except (OSError, RuntimeError, ValueError, subprocess.SubprocessError):
                result = None  # planted everywhere instead, as without Ninja
            if result:
                return result
        self.plant(tree, fault)
        try:
            return self.judge(tree, index, fault)
        finally:
            self.undo(tree, fault)

    def judge_in_core(self, tree, index, fault):
        """A fault in a header, planted in the core's objects alone: the
        fast-path programs are linked from their unchanged test objects and
        the faulted core, which spares compiling the tests again. None when
        that does not show the fault (an inline function of the header may
        then come from a test object), and the fault is planted everywhere."""
        programs = [FASTPATH] + ([BASELINE] if fault["where"] == "both" else [])
        self.plant(tree, fault)
        try:
            ok, _ = tree.build([CORE_OF[p] for p in programs])
            if not ok:
                return None
            faulted = os.path.join(tree.bin, "faulted")
            os.makedirs(faulted, exist_ok=True)
            for p in programs:
                shutil.copy2(os.path.join(tree.bin, tree.archive(CORE_OF[p])),
                             os.path.join(faulted, CORE_OF[p] + ".a"))
        finally:
            self.undo(tree, fault)
        ok, _ = tree.build(programs)
        if not ok:
            return None
        by = []
        for p in programs:
            path = tree.link_with(p, os.path.join(faulted, CORE_OF[p] + ".a"))
            test = path and self.caught(tree, fault, p, path)
            if not test:
                return None
            by.append((p, test))
        with self.lock:
            for program, test in by:
                self.catchers[program].add(test)
                self.caught_by[(program, test)].append(index)
        tests = ", ".join(sorted({t for _, t in by}))
        if fault["where"] == "both":
            return "ok", f"ok    {fault['name']}: caught on the AVX2 and the SSE2-only build ({tests})"
        return "ok", f"ok    {fault['name']}: caught on the AVX2 build (AVX2 code) ({tests})"

    def judge(self, tree, index, fault):
        where, file = fault["where"], fault["file"]
        first = [p for p in ([FASTPATH, BASELINE] if where == "both" else [FASTPATH])
                 if self.has_file(p, file)]
        if first:
            ok, out = tree.build(first)
            if not ok:
                return "fail", f"FAIL  {fault['name']}: does not compile"
        by = []
        # The AVX2 build: its fast-path tests, else the program's.
        avx2_catch = self.caught(tree, fault, FASTPATH) if FASTPATH in first else None
        if avx2_catch:
            by.append((FASTPATH, avx2_catch))
        else:
            ok, out = tree.build(["softrim", PROGRAM_TESTS])
            if not ok:
                return "fail", f"FAIL  {fault['name']}: does not compile"
            for program in (PROGRAM_TESTS, DIFFTEST):
                test = self.caught(tree, fault, program)
                if test:
                    by.append((program, test))
                    break
            else:
                return "fail", f"FAIL  {fault['name']}: not caught on the build with the AVX2 kernels"
        if BASELINE in first:
            test = self.caught(tree, fault, BASELINE)
            if not test:
                return "fail", f"FAIL  {fault['name']}: not caught on the SSE2-only build"
            by.append((BASELINE, test))
        with self.lock:
            for program, test in by:
                self.catchers[program].add(test)
                self.caught_by[(program, test)].append(index)
        tests = ", ".join(sorted({t for _, t in by}))
        end = " end to end" if by[0][0] != FASTPATH else ""
        if where == "both" and BASELINE in first:
            return "ok", f"ok    {fault['name']}: caught on the AVX2 and the SSE2-only build{end} ({tests})"
        if where == "both":
            return "ok", f"ok    {fault['name']}: caught on the AVX2 build{end} ({tests})"
        return "ok", f"ok    {fault['name']}: caught on the AVX2 build (AVX2 code){end} ({tests})"

    # -- the run ------------------------------------------------------------

    def worker(self, tree, queue):
        while True:
            with self.lock:
                if not queue:
                    return
                index, fault = queue.popleft()
            try:
                result = self.try_fault(tree, index, fault)
            except Exception as e:  # a broken step is a failed fault, never a pass
                result = ("fail", f"FAIL  {fault['name']}: {type(e).__name__} {e}")
            with self.done:
                self.results[index] = result
                self.done.notify_all()

    def run(self, faults):
        queue = collections.deque(enumerate(faults))
        threads = [threading.Thread(target=self.worker, args=(t, queue)) for t in self.trees]
        for th in threads:
            th.start()
        for i in range(len(faults)):
            with self.done:
                while i not in self.results:
                    self.done.wait()
                print(self.results[i][1], flush=True)
        for th in threads:
            th.join()
        unproven = self.verify(faults)
        counts = collections.Counter(kind for kind, _ in self.results.values())
        counts["fail"] += unproven
        return counts

    def verify(self, faults):
        """Runs every test that caught a fault on the unchanged builds; the
        faults caught only by a test that fails there are failures."""
        tree = self.trees[0]
        programs = [p for p in self.catchers if p != DIFFTEST]
        targets = sorted(set(programs) | ({"softrim"} if PROGRAM_TESTS in self.catchers
                                          or DIFFTEST in self.catchers else set()))
        if not targets:
            return 0
        ok, out = tree.build(targets, self.jobs)
        if not ok:
            raise SystemExit(log_tail(out) + "\nmutants: the unchanged copy does not build")
        bad = set()
        for program in programs:
            r = subprocess.run([tree.program(program), "--gtest_color=no",
                                "--gtest_filter=" + ":".join(sorted(self.catchers[program]))],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                               timeout=600)
            failing = set(re.findall(r"^\[  FAILED  \] ([\w/.]+\.[\w/]+)", r.stdout, re.M))
            if r.returncode != 0 and not failing:
                failing = set(self.catchers[program])
            bad |= {(program, t) for t in failing}
        if DIFFTEST in self.catchers:
            fake = {"file": ""}
            if self.caught(tree, fake, DIFFTEST):
                bad.add((DIFFTEST, DIFFTEST))
        failed = 0
        for program, test in sorted(bad):
            print(f"FAIL  {program} {test} fails without a fault: it proves nothing")
            for i in self.caught_by[(program, test)]:
                if self.results[i][0] == "ok":
                    self.results[i] = ("fail", "")
                    print(f"FAIL  {faults[i]['name']}: caught only by {test}, which fails unchanged")
            failed += 1
        return failed


def parse(lines):
    faults = []
    for line in lines:
        line = line.rstrip("\n")
        if not line:
            continue
        # "\|" stands for a | inside a text, "\&" for &.
        parts = line.replace("\\|", "\0").split("|")
        if len(parts) != 5:
            raise SystemExit(f"mutants: not name|file|where|text|replacement: {line}")
        name, file, where, old, new = (p.replace("\0", "|").replace("\\&", "&") for p in parts)
        if where not in ("both", "avx2"):
            raise SystemExit(f"mutants: '{where}' is neither both nor avx2: {line}")
        faults.append({"name": name, "file": file, "where": where, "old": old, "new": new})
    return faults


def main():
    repo, build = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    jobs = int(os.environ.get("MUTANT_JOBS") or os.cpu_count() or 2)
    try:
        jobs = min(jobs, len(os.sched_getaffinity(0)))
    except AttributeError:
        pass
    faults = parse(sys.stdin)
    check = Check(repo, build, jobs)
    check.make_trees(faults)
    print(f"mutants: {len(faults)} faults, {len(check.trees)} workers"
          f"{', objects cached by ccache' if check.ccache else ''}", flush=True)
    start = time.monotonic()
    check.prepare(faults)
    ready = time.monotonic()
    counts = check.run(faults)
    print(f"mutants: set-up {ready - start:.0f} s, then {time.monotonic() - ready:.0f} s; summed over"
          f" the workers, {check.spent['building']:.0f} s building and {check.spent['testing']:.0f} s"
          " testing")
    if counts["skip"]:
        print(f"mutants: {counts['skip']} faults in AVX2 code not tried: this processor does not run AVX2")
    print(f"mutants: {counts['ok']} passed, {counts['fail']} failed")
    return 0 if counts["fail"] == 0 else 1


if __name__ == "__main__":
    sys.exit(main())

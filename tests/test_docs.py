#!/usr/bin/env python3
"""Checks that README.md, docs/softrim.1 and the other pages match the
built program and the tree.

    test_docs.py manpage  REPO
    test_docs.py examples REPO SOFTRIM
    test_docs.py options  REPO SOFTRIM
    test_docs.py colours  REPO SOFTRIM
    test_docs.py messages REPO SOFTRIM   (the -verbose report too)
    test_docs.py version  REPO SOFTRIM VERSION
    test_docs.py install  REPO CMAKE BUILD_DIR
    test_docs.py contributing REPO   (CONTRIBUTING.md against the tree)
    test_docs.py own_images REPO SOFTRIM   (the README's ImageMagick pipelines)
    test_docs.py links REPO   (links and anchors between the Markdown pages)

Each mode prints what it checked and exits 1 on the first group of
failures. Only the standard library and the programs named are used.
"""
import gzip
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

failures = []


def fail(text):
    failures.append(text)
    print("FAIL:", text)


def finish():
    if failures:
        print(f"{len(failures)} failure(s)")
        sys.exit(1)
    print("ok")
    sys.exit(0)


def run(argv, stdin=b"", cwd=None, env=None):
    return subprocess.run(argv, input=stdin, capture_output=True, cwd=cwd, env=env,
                          timeout=60)


# ---------------------------------------------------------------------------
# Reading the two documents.

def read(repo, name):
    with open(os.path.join(repo, name), encoding="utf-8") as f:
        return f.read()


def roff_text(line):
    """A line of the manual with the font changes and the few escapes it uses
    turned into plain text; any other escape is left, so that it shows."""
    line = re.sub(r"\\f[BIRP]", "", line)
    for escape, text in (("\\-", "-"), ("\\(aq", "'"), ("\\(dq", '"'), ("\\e", "\\"),
                         ("\\&", ""), ("\\(mu", "x"), ("\\ ", " ")):
        line = line.replace(escape, text)
    return line


def roff_macro_text(line):
    """The text of a .B/.BR/.RB/.BI/.I/.IR line, its arguments joined."""
    m = re.match(r"\.(B|I|BR|RB|BI|IB|IR|RI)\s+(.*)", line)
    if not m:
        return roff_text(line)
    args = re.findall(r'"([^"]*)"|(\S+)', m.group(2))
    return roff_text("".join(a or b for a, b in args))


def man_sections(man):
    """{section name: [lines]} of the manual's source."""
    sections, name = {}, None
    for line in man.splitlines():
        m = re.match(r'\.SH\s+"?([^"]*)"?', line)
        if m:
            name = m.group(1).strip()
            sections[name] = []
        elif name:
            sections[name].append(line)
    return sections


def man_nofill_blocks(lines):
    """The lines between .nf and .fi, block by block, as plain text."""
    blocks, block = [], None
    for line in lines:
        if line.startswith(".nf"):
            block = []
        elif line.startswith(".fi"):
            blocks.append(block)
            block = None
        elif block is not None:
            block.append(roff_text(line))
    return blocks


def man_tags(lines):
    """The tag line after each .TP, as plain text."""
    return [roff_macro_text(lines[i + 1]) for i, line in enumerate(lines[:-1])
            if line.startswith(".TP")]


def readme_sections(readme):
    """{heading text: body} for the README's ## and ### headings."""
    parts = re.split(r"^#{2,3} (.+)$", readme, flags=re.M)
    return {parts[i].strip(): parts[i + 1] for i in range(1, len(parts) - 1, 2)}


def readme_table_rows(body, heading):
    """The rows of the table whose first heading cell is `heading`."""
    tables, rows = [], None
    for line in body.splitlines() + [""]:
        if line.startswith("|"):
            if not re.match(r"\|[-| ]+\|$", line):
                rows = (rows or []) + [[c.strip() for c in line.strip("|").split("|")]]
        elif rows:
            tables.append(rows)
            rows = None
    for table in tables:
        if table[0][0] == heading:
            return table[1:]
    return []


# ---------------------------------------------------------------------------
# Options: "-fg[color] color" gives shortest "-fg", full "-fgcolor", value.

OPTION_RE = re.compile(r"(-[a-z]+)(?:\[([a-z]+)\])?(?: (color|w))?")


def parse_option_spellings(text):
    return [(m.group(1), m.group(1) + (m.group(2) or ""), m.group(3))
            for m in OPTION_RE.finditer(text)]


def documented_options(repo):
    readme_rows = readme_table_rows(readme_sections(read(repo, "README.md"))["Usage"], "Option")
    readme = set()
    for row in readme_rows:
        if row[0].startswith("`-"):
            for cell in re.findall(r"`([^`]*)`", row[0]):
                readme.update(parse_option_spellings(cell))
    man = set()
    for tag in man_tags(man_sections(read(repo, "docs/softrim.1"))["OPTIONS"]):
        man.update(parse_option_spellings(tag))
    return readme, man


def mode_options(repo, softrim):
    readme, man = documented_options(repo)
    if readme != man:
        fail(f"README and manual list different options: README only {sorted(readme - man)}, "
             f"manual only {sorted(man - readme)}")
    ring = os.path.join(repo, "examples", "ring.pbm")
    values = {"color": "navy", "w": "0.5", None: None}
    # The input each option is tried on and what its output starts with:
    # -png writes PNG, -alpha needs a PNG with an alpha channel.
    glyph = os.path.join(repo, "examples", "glyph.png")
    inputs = {"-png": (ring, b"\x89PNG"), "-alpha": (glyph, b"\x89PNG")}

    # Every option of the program's own usage line is documented.
    usage = run([softrim, "-no-such-option"]).stderr.decode()
    for keyword in re.findall(r"\[(-[a-z]+)", usage):
        if not any(full == keyword for _, full, _ in readme | man):
            fail(f"{keyword} is in the usage line but not in the documents")

    # -help lists every documented option, and no other.
    r = run([softrim, "-help"])
    helped = set()
    for line in r.stdout.decode().splitlines()[1:-1]:
        helped.update(parse_option_spellings(line.split("  ")[1]))
    if r.returncode != 0 or helped != readme | man:
        fail(f"-help (status {r.returncode}) lists other options than the documents: "
             f"-help only {sorted(helped - readme - man)}, documents only {sorted(readme | man - helped)}")
    else:
        print(f"-help lists the {len(helped)} documented options")

    for shortest, full, value in sorted(readme | man, key=lambda o: o[1]):
        if full in ("-version", "-help"):
            continue  # they print text instead of an image: checked above and in their own test
        tail = [values[value]] if value else []
        # Every spelling from the shortest up to the full word, and the full
        # word with two dashes, is accepted and gives an image.
        spellings = [full[:n] for n in range(len(shortest), len(full) + 1)] + ["-" + full]
        image, start = inputs.get(full, (ring, b"P"))
        for word in spellings:
            r = run([softrim, word] + tail + [image])
            if r.returncode != 0 or not r.stdout.startswith(start):
                fail(f"{word} {' '.join(tail)} rejected: {r.stderr.decode().strip()}")
        # One letter fewer than the shortest spelling is not the option.
        shorter = shortest[:-1]
        r = run([softrim, shorter] + tail + [image])
        if r.returncode == 0:
            fail(f"{shorter} is accepted, but the documents give {shortest} as shortest")
        print(f"{shortest} .. {full}, --{full[1:]}: accepted; {shorter}: refused")

    # The layer's two options in the documents do what they say.
    r = run([softrim, "-plain", ring])
    if not r.stdout.startswith(b"P2"):
        fail("-plain does not write a plain graymap for a bitmap")
    r = run([softrim, ring, "-quiet"])
    if r.returncode != 0 or r.stderr:
        fail(f"-quiet after the file name still writes {r.stderr!r}")
    r = run([softrim, ring])
    if b"promoting from PBM to PGM" not in r.stderr:
        fail("a bitmap run does not say 'promoting from PBM to PGM'")
    finish()


# ---------------------------------------------------------------------------
# Colours: every example the documents give, with the colour it names.

COLOUR_VALUES = {
    "navy": (0, 0, 128), "CornSilk": (255, 248, 220), "cornsilk": (255, 248, 220),
    "#333": (51, 51, 51), "#fff8dc": (255, 248, 220), "#ffff8fdcd": (255, 248, 220),
    "#fffff8f8dcdc": (255, 248, 220), "rgb:cc/cc/cc": (204, 204, 204),
    "rgb:ff/f8/dc": (255, 248, 220), "rgbi:1/0.9726/0.8627": (255, 248, 220),
    "#f00": (255, 0, 0), "rgb:f/0/0": (255, 0, 0), "white": (255, 255, 255),
    "rgb(255,248,220)": (255, 248, 220), "srgb(100%,97.25%,86.27%)": (255, 248, 220),
    "rgb(255 248 220)": (255, 248, 220), "gray(204)": (204, 204, 204),
    "grey(80%)": (204, 204, 204),
}
NOTATION_RE = re.compile(
    r"^(#[0-9a-fA-F]+|rgbi?:[0-9a-fA-F./]+|(s?rgb|gr[ae]y)\([0-9., %]+\)|[A-Za-z]+)$")


def documented_colours(repo):
    body = readme_sections(read(repo, "README.md"))["Colours"]
    readme = {w for w in re.findall(r"`([^`]+)`", body)
              if NOTATION_RE.match(w) and not w.startswith(("#r", "rgb:R", "rgbi:R"))}
    man = set()
    for line in man_sections(read(repo, "docs/softrim.1"))["COLOURS"]:
        if line.startswith((".B ", ".BR ")):
            word = roff_macro_text(line).rstrip(".,")
            if NOTATION_RE.match(word):
                man.add(word)
    return readme, man


def ppm(pixels):
    """A plain 3 x 3 pixmap, maxval 255."""
    return ("P3\n3 3\n255\n" + "\n".join(" ".join(map(str, p)) for p in pixels) + "\n").encode()


def mode_colours(repo, softrim):
    readme, man = documented_colours(repo)
    if readme != man:
        fail(f"README and manual show different colours: README only {sorted(readme - man)}, "
             f"manual only {sorted(man - readme)}")
    # Upper and right of colour C, left and lower black around a black
    # centre: the centre is blended exactly when -fg names C itself.
    for text in sorted(readme | man):
        if text not in COLOUR_VALUES:
            fail(f"colour {text!r} is shown in the documents; add the colour it names here")
            continue
        c = COLOUR_VALUES[text]
        k = (0, 0, 0)
        image = ppm([k, c, k, k, k, c, k, k, k])
        hex_form = "#%02x%02x%02x" % c
        shown = run([softrim, "-fg", text], image)
        exact = run([softrim, "-fg", hex_form], image)
        unmatched = run([softrim, "-fg", "#010203"], image)
        if shown.returncode != 0:
            fail(f"-fg {text} rejected: {shown.stderr.decode().strip()}")
        elif shown.stdout != exact.stdout or shown.stdout == unmatched.stdout:
            fail(f"{text} does not name {c}")
        else:
            print(f"{text}: accepted, names {c}")
    r = run([softrim, "-fg", "navvy"], ppm([(0, 0, 0)] * 9))
    if r.returncode == 0:
        fail("an unknown colour name is accepted, so acceptance proves nothing")
    finish()


# ---------------------------------------------------------------------------
# Examples: every command of the README's Examples and Many files sections
# and of the manual's EXAMPLES section, run in a scratch folder with
# softrim on PATH.

# The input files the manual's examples name, and the example each stands for.
# A tuple of examples stands for their images one after another.
MAN_FIXTURES = {"scan.pbm": "ring.pbm", "logo.ppm": "ring.ppm", "drawing.pgm": "ring.pgm",
                "scan.pbm.gz": "ring.pbm", "pages.pbm": ("ring.pbm", "ring.pbm", "ring.pbm"),
                "scan.png": "ring.png", "glyph.png": "glyph.png"}


# Programs an example may start with that need not be installed: the
# example is then reported as passed over.
OPTIONAL_PROGRAMS = {"parallel"}


def documented_commands(repo):
    sections = readme_sections(read(repo, "README.md"))
    body = sections["Examples"] + sections["Many files and long streams"]
    blocks = re.findall(r"```sh\n(.*?)```", body, flags=re.S)
    readme = [l for b in blocks for l in b.splitlines() if l.strip()]
    man = [l for b in man_nofill_blocks(man_sections(read(repo, "docs/softrim.1"))["EXAMPLES"])
           for l in b if l.strip()]
    return readme, man


def output_file(command):
    m = re.search(r">\s*(\S+)\s*$", command)
    return m.group(1) if m else None


def program_path(name, env):
    """Where an example's program is, or None. For `convert` the first one
    on PATH that is ImageMagick's counts: other programs of that name exist."""
    if name != "convert":
        return shutil.which(name, path=env["PATH"])
    for folder in env["PATH"].split(os.pathsep):
        path = shutil.which(name, path=folder)
        if path is None:
            continue
        try:
            r = subprocess.run([path, "-version"], capture_output=True, timeout=30, env=env)
        except (OSError, subprocess.TimeoutExpired):
            continue
        if r.returncode == 0 and b"ImageMagick" in r.stdout:
            return path
    return None


def mode_examples(repo, softrim):
    readme, man = documented_commands(repo)
    if not readme or not man:
        fail(f"no example commands found (README {len(readme)}, manual {len(man)})")
    scratch = tempfile.mkdtemp(prefix="softrim-docs-")
    try:
        shutil.copytree(os.path.join(repo, "examples"), os.path.join(scratch, "examples"))
        for name, source in MAN_FIXTURES.items():
            data = b""
            for part in source if isinstance(source, tuple) else (source,):
                with open(os.path.join(repo, "examples", part), "rb") as f:
                    data += f.read()
            with open(os.path.join(scratch, name), "wb") as f:
                f.write(gzip.compress(data) if name.endswith(".gz") else data)
        env = dict(os.environ)
        env["PATH"] = os.path.dirname(os.path.abspath(softrim)) + os.pathsep + env["PATH"]
        for command in readme + man:
            if "\\" in command or "`" in command or "$(" in command:
                fail(f"example {command!r} holds an escape this check cannot run")
                continue
            # A stage whose program is not installed (an image converter)
            # ends the pipeline: what softrim wrote up to there is checked.
            stages = command.split("|")
            kept = []
            for stage in stages:
                words = stage.split()
                path = program_path(words[0], env)
                if path is None:
                    break
                kept.append(" ".join([shlex.quote(path)] + words[1:]) if words[0] == "convert" else stage)
            if not kept and stages[0].split()[0] in OPTIONAL_PROGRAMS:
                print(f"passed over: {command}  ({stages[0].split()[0]} is not installed)")
                continue
            if not kept:
                fail(f"example {command!r}: its first program is not available")
                continue
            runnable = "|".join(kept)
            target = output_file(runnable) if len(kept) == len(stages) else None
            if len(kept) < len(stages):
                target = "example-output"
                runnable = f"{runnable.rstrip()} > {target}"
            r = subprocess.run(["bash", "-o", "pipefail", "-c", runnable], cwd=scratch, env=env,
                               capture_output=True, timeout=60)
            if r.returncode != 0:
                fail(f"example {command!r} failed: {r.stderr.decode().strip()}")
                continue
            if target:
                path = os.path.join(scratch, target)
                ok = os.path.exists(path) and os.path.getsize(path) > 0
                if ok and target.endswith((".pgm", ".ppm")) or target == "example-output":
                    with open(path, "rb") as f:
                        ok = f.read(2) in (b"P2", b"P3", b"P5", b"P6")
                if not ok:
                    fail(f"example {command!r} wrote no image to {target}")
                    continue
            note = "" if len(kept) == len(stages) else \
                f"  (ran up to '{stages[len(kept)].split()[0]}', which is not installed" \
                f"{' as ImageMagick' if stages[len(kept)].split()[0] == 'convert' else ''})"
            print(f"ran: {command}{note}")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    finish()


# ---------------------------------------------------------------------------
# Messages: what the program writes for each documented fault is what the
# documents quote.

def mode_messages(repo, softrim):
    readme = read(repo, "README.md")
    man = man_sections(read(repo, "docs/softrim.1"))
    exit_lines = [l for b in man_nofill_blocks(man["EXIT STATUS"]) for l in b]
    ring = os.path.join(repo, "examples", "ring.pbm")
    triggers = [
        ([softrim, "-x"], b""),
        ([softrim, "-fgcolour", "red"], b""),
        ([softrim, "-"], b""),
        ([softrim, "-w", "1/4"], b""),
        ([softrim, "--weight=0.5"], b""),
        ([softrim, "rose.png"], b""),
        ([softrim, "photo.jpg"], b""),
        ([softrim, "-weight"], b""),
        ([softrim, "-w", "abc"], b""),
        ([softrim, "-w", "1"], b""),
        ([softrim, "a.pbm", "-balias"], b""),
        ([softrim, "a.pbm", "b.pbm"], b""),
        ([softrim, "-fg", "navvy"], b""),
        ([softrim, "-fg", "rgb(1,2)"], b""),
        ([softrim, "-w", "-1/3"], b""),
        ([softrim, "-colour", "navy"], b""),
        ([softrim, "pages.tiff"], b""),
        ([softrim], b"P5 2 1 255\nab"),
        ([softrim, "scan.pbm"], b""),
        ([softrim], b"P2 3 3 255\n1 2 3 4 5 6 7 8"),
        ([softrim, "-all"], b"P2 2 2 255\n0 0 0 0\nGIF89a"),
    ]
    produced = []
    scratch = tempfile.mkdtemp(prefix="softrim-docs-")
    try:
        for name in ("a.pbm", "b.pbm"):
            shutil.copy(ring, os.path.join(scratch, name))
        with open(os.path.join(scratch, "rose.png"), "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n\0\0\0\rIHDR")  # the start of a PNG file
        with open(os.path.join(scratch, "photo.jpg"), "wb") as f:
            f.write(b"\xff\xd8\xff\xe0\0\x10JFIF")  # the start of a JPEG file
        with open(os.path.join(scratch, "pages.tiff"), "wb") as f:
            f.write(b"II*\0\x08\0\0\0")  # the start of a TIFF file
        for argv, stdin in triggers:
            r = run(argv, stdin, cwd=scratch)
            if r.returncode != 1:
                fail(f"{argv[1:]} exits {r.returncode}, the documents say 1")
            lines = r.stderr.decode().splitlines()
            produced += lines
            for line in lines:
                usage = line.startswith("usage: ")
                shown = line[:line.index(" [-bonly]") + 9] + " ..." if usage else line
                # A | inside a table cell is written \| there.
                if f"`{shown}`" not in readme.replace("\\|", "|"):
                    fail(f"the README does not quote {shown!r}")
                else:
                    print(f"quoted: {shown}")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    for line in exit_lines:
        if not any(line == p or (line.endswith(" ...") and p.startswith(line[:-4]))
                   for p in produced):
            fail(f"the manual quotes {line!r}, which no documented fault produces")
    r = run([softrim, "-quiet", ring])
    if r.returncode != 0 or r.stderr:
        fail("-quiet run of a bitmap is not silent")
    check_verbose_report(repo, softrim, readme, man)
    finish()


def check_verbose_report(repo, softrim, readme, man):
    """The -verbose summary of examples/ring.pbm is the one both documents
    show, and the pixels the README says each mode changes there are the
    ones that change."""
    ring = os.path.join(repo, "examples", "ring.pbm")
    r = run([softrim, "-verbose", ring])
    lines = r.stderr.decode().splitlines()
    summary = lines[-1] if lines else ""
    man_lines = [l for b in man_nofill_blocks(man["WHEN NOTHING CHANGES"]) for l in b]
    if r.returncode != 0 or not re.match(r"softrim: \d+ pixels: ", summary):
        fail(f"-verbose on ring.pbm gives no summary: {r.stderr!r}")
    elif f"`{summary}`" not in readme or summary not in man_lines:
        fail(f"the README and the manual do not both quote the summary {summary!r}")
    else:
        print(f"quoted: {summary}")
    m = re.search(r"On `examples/ring.pbm` the default changes (\d+) pixels,\s+`-balias` (\d+),"
                  r"\s+`-falias` (\d+) and both (\d+)", readme)
    if not m:
        fail("the README no longer gives the pixels each mode changes on examples/ring.pbm")
        return
    # The blended count of -balias, which counts averages that change nothing.
    b = re.search(r"`examples/ring.pbm` has (\d+)\s+pixels blended and (\d+) changed", readme)
    r = run([softrim, "-verbose", "-balias", ring])
    if not b or b.group(2) != m.group(2) or f" {b.group(1)} blended\n" not in r.stderr.decode():
        fail(f"the README's blended and changed pixels of -balias on ring.pbm are not "
             f"{r.stderr.decode().splitlines()[-1:]} and {m.group(2)}")
    # The bitmap's samples as the graymap it becomes: 1 (black) is 0.
    with open(ring) as f:
        rows = [l for l in f.read().splitlines() if l and not l.startswith("#")][2:]
    before = ["0" if c == "1" else "255" for c in "".join(rows)]
    for options, claimed in zip(([], ["-balias"], ["-falias"], ["-balias", "-falias"]), m.groups()):
        after = run([softrim, "-quiet", "-plain"] + options + [ring]).stdout.decode().split()[4:]
        changed = sum(a != b for a, b in zip(before, after))
        if len(after) != len(before) or str(changed) != claimed:
            fail(f"the README says {options or 'the default'} changes {claimed} pixels of "
                 f"ring.pbm; {changed} of {len(after)} change")
        else:
            print(f"ring.pbm {' '.join(options) or '(default)'}: {claimed} pixels change, as the README says")


# ---------------------------------------------------------------------------

def mode_manpage(repo):
    groff = shutil.which("groff")
    if not groff:
        fail("groff is not installed (apt-get install -y groff-base)")
        finish()
    r = run([groff, "-man", "-ww", "-z", os.path.join(repo, "docs", "softrim.1")])
    if r.returncode != 0 or r.stdout or r.stderr:
        fail(f"groff -man -ww -z reports: {(r.stdout + r.stderr).decode()}")
    finish()


def mode_version(repo, softrim, version):
    for word in ("-version", "--version"):
        r = run([softrim, word])
        if r.returncode != 0 or r.stdout != f"softrim {version}\n".encode() or r.stderr:
            fail(f"{word} prints {r.stdout!r} (status {r.returncode}), "
                 f"expected 'softrim {version}'")
    # The manual's footer names the same version.
    th = read(repo, "docs/softrim.1").splitlines()[0]
    if f'"softrim {version}"' not in th:
        fail(f"the manual's .TH line {th!r} does not name softrim {version}")
    finish()


def cached(build_dir, name):
    """A value of the build folder's CMakeCache.txt, or None."""
    with open(os.path.join(build_dir, "CMakeCache.txt"), encoding="utf-8") as f:
        m = re.search(rf"^{name}:\w+=(.*)$", f.read(), flags=re.M)
    return m.group(1) if m else None


def installed_paths(repo, libdir):
    """The paths that the README's From source section says an install lays
    out under the prefix, braces expanded, lib/ the build's library folder."""
    body = readme_sections(read(repo, "README.md"))["From source"]
    m = re.search(r"^This puts (.*?)(?:\n\n|\Z)", body, flags=re.S | re.M)
    paths = []
    for word in re.findall(r"`([^`\s]+/[^`\s]*)`", m.group(1) if m else ""):
        braces = re.match(r"(.*)\{(.*)\}(.*)$", word)
        for path in ([braces.group(1) + alt + braces.group(3) for alt in braces.group(2).split(",")]
                     if braces else [word]):
            paths.append(re.sub(r"^lib/", libdir + "/", path))
    return paths


def check_laid_out(root, paths, what):
    for path in paths:
        if not os.path.lexists(os.path.join(root, path)):
            fail(f"{what}: no {path}, which the README's From source section names")


def mode_install(repo, cmake, build_dir):
    libdir = cached(build_dir, "CMAKE_INSTALL_LIBDIR") or "lib"
    paths = installed_paths(repo, libdir)
    if len(paths) < 10:
        fail(f"the README's From source section names {len(paths)} installed paths: {paths}")
    prefix = tempfile.mkdtemp(prefix="softrim-install-")
    try:
        r = run([cmake, "--install", build_dir, "--prefix", prefix])
        if r.returncode != 0:
            fail(f"cmake --install failed: {(r.stdout + r.stderr).decode()}")
            finish()
        binary = os.path.join(prefix, "bin", "softrim")
        page = os.path.join(prefix, "share", "man", "man1", "softrim.1.gz")
        if not os.access(binary, os.X_OK):
            fail("no executable bin/softrim under the prefix")
        elif run([binary, "-version"]).returncode != 0:
            fail("the installed bin/softrim does not run")
        if not os.path.isfile(page):
            fail("no share/man/man1/softrim.1.gz under the prefix")
        elif gzip.open(page).read() != open(os.path.join(repo, "docs", "softrim.1"), "rb").read():
            fail("the installed manual differs from docs/softrim.1")
        check_laid_out(prefix, paths, "--prefix")
    finally:
        shutil.rmtree(prefix, ignore_errors=True)
    # The README's DESTDIR line, run as written where `build` is this build.
    body = readme_sections(read(repo, "README.md"))["From source"]
    lines = [l for b in re.findall(r"```sh\n(.*?)```", body, flags=re.S)
             for l in b.splitlines() if l.startswith("DESTDIR=")]
    if len(lines) != 1:
        fail(f"the README's From source section has {len(lines)} DESTDIR lines, not one")
        finish()
    scratch = tempfile.mkdtemp(prefix="softrim-destdir-")
    try:
        os.symlink(os.path.abspath(build_dir), os.path.join(scratch, "build"))
        r = run(["bash", "-c", lines[0]], cwd=scratch)
        root = re.match(r'DESTDIR="\$PWD/([\w.-]+)"', lines[0])
        if r.returncode != 0:
            fail(f"{lines[0]!r} failed: {(r.stdout + r.stderr).decode()}")
        elif not root:
            fail(f"{lines[0]!r} does not stage under a folder of $PWD")
        else:
            staged = os.path.join(scratch, root.group(1)) + cached(build_dir, "CMAKE_INSTALL_PREFIX")
            check_laid_out(staged, paths, lines[0])
            print(f"ran: {lines[0]}")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print(f"laid out: {len(paths)} paths the README names, with --prefix and with DESTDIR")
    finish()


# ---------------------------------------------------------------------------
# The maintainer's page against the tree: its map names every source file,
# and every file, test and name it points to is there.

def source_words(repo):
    """Every identifier written in the C++, CMake and scripts of the tree."""
    words = set()
    for top in ("src", "include", "tests", "fuzz", "bench", "cmake", "CMakeLists.txt"):
        path = os.path.join(repo, top)
        files = [path] if os.path.isfile(path) else \
            [os.path.join(d, f) for d, _, fs in os.walk(path) for f in fs]
        for name in files:
            if name.endswith((".cpp", ".h", ".cmake", ".txt", ".sh", ".py")):
                with open(name, encoding="utf-8", errors="replace") as f:
                    words.update(re.findall(r"[A-Za-z_][A-Za-z0-9_]*", f.read()))
    return words


def gtest_names(repo):
    """Suite.Name of every test in tests/, and the suites."""
    names = set()
    for name in os.listdir(os.path.join(repo, "tests")):
        if name.endswith(".cpp"):
            text = read(repo, os.path.join("tests", name))
            names.update(f"{s}.{n}" for s, n in
                         re.findall(r"^TEST(?:_P|_F)?\((\w+),\s*(\w+)\)", text, flags=re.M))
    return names


def mode_contributing(repo):
    page = read(repo, "CONTRIBUTING.md")
    body = page.split("\n## ")
    the_map = next((s for s in body if s.startswith("The map of src/")), "")
    listed = set(re.findall(r"`(src/[\w/.]+)`", the_map))
    # `src/run.h`, `src/run.cpp` and the like: each file by its full name.
    for name in sorted(os.listdir(os.path.join(repo, "src")) +
                       ["imageio/" + n for n in os.listdir(os.path.join(repo, "src", "imageio"))]):
        if os.path.isfile(os.path.join(repo, "src", name)) and f"src/{name}" not in listed:
            fail(f"the map of CONTRIBUTING.md does not name src/{name}")
    # Every path it names, in text, code or a link, is in the tree.
    paths = set(re.findall(r"(?<![\w/.-])((?:src|include|tests|fuzz|bench|docs|cmake|packaging|"
                           r"completions|examples)/[\w/.-]*\w)", page))
    paths.update(p for p in re.findall(r"\]\(([^)#]+)", page) if "://" not in p)
    for path in sorted(paths):
        if not os.path.exists(os.path.join(repo, path)):
            fail(f"CONTRIBUTING.md names {path}, which is not in the tree")
    # Every test it names as Suite.Name, Suite.* or Suite.Prefix*.
    tests = gtest_names(repo)
    suites = {t.split(".")[0] for t in tests}
    for name in sorted(set(re.findall(r"`\*?([A-Z]\w*\.(?:[A-Z]\w*|\*)\*?)(?:/\w+)?`", page))):
        suite, test = name.split(".")
        wanted = [t for t in tests if t.startswith(f"{suite}.{test.rstrip('*')}")] \
            if test.endswith("*") else [t for t in tests if t == name]
        if suite not in suites or not wanted:
            fail(f"CONTRIBUTING.md names the test {name}, which no test source defines")
    # Every name of the code it quotes (a word with an underscore, alone in
    # backquotes) is written somewhere in the tree.
    words = source_words(repo)
    for word in sorted(set(re.findall(r"`([A-Za-z_][A-Za-z0-9_]*_[A-Za-z0-9_]*)(?:\(\))?`", page))):
        if word not in words:
            fail(f"CONTRIBUTING.md names {word}, which the code does not have")
    # Each README section is a row of the table that finds its code and tests.
    finding = next((s for s in body if s.startswith("Finding the code")), "")
    rows = [l.split("|")[1].strip() for l in finding.splitlines() if l.startswith("| ")]
    readme = read(repo, "README.md")
    for heading in re.findall(r"^#{2,3} (.+)$", readme, flags=re.M):
        if heading in ("Install", "Usage"):
            continue  # their parts have rows of their own
        key = heading.split(" (")[0]
        if not any(key.lower() in row.lower() for row in rows):
            fail(f"the README's section {heading!r} has no row in CONTRIBUTING.md's "
                 f"'Finding the code and the test for a behaviour'")
    print(f"checked {len(listed)} files of the map, {len(paths)} paths, the tests and names")
    finish()


# ---------------------------------------------------------------------------
# Your own images: the README's pipelines through ImageMagick, run as they
# are written on images drawn here, each input as the pipeline names it.

# ImageMagick's arguments that draw each input the README's pipelines read:
# a black ring on white, as a PNG; two pages of a 1-bit fax TIFF (whose samples
# come out with maxval 1 unless 8 bits are asked for); a navy ring on
# cornsilk with 16-bit samples.
RING = ["+antialias", "-fill", "black", "-draw", "circle 40,30 40,8",
        "-fill", "white", "-draw", "circle 40,30 40,18"]
OWN_IMAGES = {
    "drawing.png": ["-size", "80x60", "xc:white"] + RING + ["-depth", "1", "drawing.png"],
    "pages.tiff": ["-size", "80x60", "xc:white", "+antialias", "-fill", "black", "-draw",
                   "polygon 6,50 38,6 72,50", "-size", "80x60", "xc:white"] + RING +
                  ["-monochrome", "-compress", "Group4", "pages.tiff"],
    "logo16.png": ["-size", "80x60", "xc:cornsilk", "+antialias", "-fill", "navy", "-draw",
                   "circle 40,30 40,8", "-depth", "16", "PNG48:logo16.png"],
}


def own_image_commands(repo):
    body = readme_sections(read(repo, "README.md")).get("Your own images", "")
    blocks = re.findall(r"```sh\n(.*?)```", body, flags=re.S)
    return [l for b in blocks for l in b.splitlines() if l.strip()]


def pnm_pages(data):
    """[(width, height, [pixel, ...])] of a stream of raw P6 images, maxval
    65535, as `convert FILE -depth 16 ppm:-` writes every page."""
    pages = []
    while data.strip():
        m = re.match(rb"\s*P6\s+(\d+)\s+(\d+)\s+65535\s", data)
        if not m:
            raise ValueError(f"not a 16-bit P6 image: {data[:20]!r}")
        w, h = int(m.group(1)), int(m.group(2))
        size = w * h * 6
        raster, data = data[m.end():m.end() + size], data[m.end() + size:]
        pages.append((w, h, [raster[i:i + 6] for i in range(0, len(raster), 6)]))
    return pages


def mode_own_images(repo, softrim):
    commands = own_image_commands(repo)
    if len(commands) < 3:
        fail(f"the README's 'Your own images' shows {len(commands)} pipelines, not the three "
             f"(a PNG, a multi-page TIFF, a 16-bit image)")
    env = dict(os.environ)
    env["PATH"] = os.path.dirname(os.path.abspath(softrim)) + os.pathsep + env["PATH"]
    convert = program_path("convert", env)
    identify = shutil.which("identify", path=env["PATH"])
    if convert is None or identify is None:
        fail("ImageMagick is not installed (apt-get install -y imagemagick)")
        finish()
    scratch = tempfile.mkdtemp(prefix="softrim-own-")
    try:
        for command in commands:
            words = shlex.split(command)
            # softrim reading the image itself (a PNG), or ImageMagick's
            # conversions around it.
            if words[:1] == ["softrim"] and ">" in words:
                source, target = words[words.index(">") - 1], words[-1]
            elif words[:1] == ["convert"] and "|" in words:
                source, target = words[1], words[-1]
            else:
                fail(f"{command!r} is neither softrim ... FILE > OUT nor a convert ... | softrim ... pipeline")
                continue
            if source not in OWN_IMAGES:
                fail(f"{command!r} reads {source}, which this test does not draw")
                continue
            made = run([convert] + OWN_IMAGES[source], cwd=scratch)
            if made.returncode != 0:
                fail(f"ImageMagick could not draw {source}: {made.stderr.decode().strip()}")
                continue
            r = subprocess.run(["bash", "-o", "pipefail", "-c", command], cwd=scratch, env=env,
                               capture_output=True, timeout=60)
            path = os.path.join(scratch, target)
            if r.returncode != 0 or not os.path.isfile(path):
                fail(f"{command!r} failed ({r.returncode}): {r.stderr.decode().strip()}")
                continue
            check_own_image(command, convert, identify, scratch, source, target)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    finish()


def check_own_image(command, convert, identify, scratch, source, target):
    """The pipeline's output has the input's pages and size, samples deep
    enough for shades (at least 8 bits, 16 for a 16-bit input), and pixels
    changed on every page."""
    def pages(name):
        r = run([convert, name, "-depth", "16", "ppm:-"], cwd=scratch)
        return pnm_pages(r.stdout) if r.returncode == 0 else []

    def depths(name):
        r = run([identify, "-format", "%z\n", name], cwd=scratch)
        return [int(d) for d in r.stdout.split()]

    before, after = pages(source), pages(target)
    if len(after) != len(before) or not before:
        fail(f"{command!r}: {source} has {len(before)} pages, {target} {len(after)}")
        return
    wanted = max(8, max(depths(source)))
    if any(d != wanted for d in depths(target)):
        fail(f"{command!r}: {target} has {depths(target)}-bit samples, not {wanted}")
    for n, ((w0, h0, p0), (w1, h1, p1)) in enumerate(zip(before, after), 1):
        changed = sum(a != b for a, b in zip(p0, p1))
        if (w1, h1) != (w0, h0):
            fail(f"{command!r}: page {n} of {target} is {w1} x {h1}, {source} {w0} x {h0}")
        elif changed == 0:
            fail(f"{command!r}: page {n} of {target} is {source} unchanged")
        else:
            print(f"ran: {command}  (page {n}: {w1} x {h1}, {wanted}-bit, {changed} pixels changed)")


# ---------------------------------------------------------------------------
# Links: every relative link of the Markdown pages leads to a file of the
# tree, and every #anchor to a heading of the page it names.

MARKDOWN_PAGES = ["README.md", "CONTRIBUTING.md"]


def heading_anchors(text):
    """The anchors a Markdown renderer gives the headings, as GitHub makes
    them: lower case, punctuation dropped, spaces made dashes, a repeated
    one numbered."""
    anchors, seen = set(), {}
    text = re.sub(r"^```.*?^```", "", text, flags=re.S | re.M)
    for heading in re.findall(r"^#{1,6} (.+?)\s*$", text, flags=re.M):
        slug = re.sub(r"[^\w\- ]", "", heading.lower()).replace(" ", "-")
        n = seen.get(slug, 0)
        seen[slug] = n + 1
        anchors.add(slug if n == 0 else f"{slug}-{n}")
    return anchors


def markdown_links(text):
    """The targets of the [text](target) links outside code."""
    text = re.sub(r"^```.*?^```", "", text, flags=re.S | re.M)
    text = re.sub(r"`[^`\n]*`", "", text)
    return re.findall(r"\]\(([^)\s]+)\)", text)


def mode_links(repo):
    pages = MARKDOWN_PAGES + sorted(os.path.join("docs", n) for n in
                                    os.listdir(os.path.join(repo, "docs")) if n.endswith(".md"))
    count = 0
    for page in pages:
        text = read(repo, page)
        for link in markdown_links(text):
            if "://" in link or link.startswith("mailto:"):
                continue
            target, _, anchor = link.partition("#")
            path = os.path.normpath(os.path.join(os.path.dirname(page), target)) if target else page
            count += 1
            if not os.path.exists(os.path.join(repo, path)):
                fail(f"{page} links to {link}: there is no {path}")
            elif anchor and (not path.endswith(".md") or
                             anchor not in heading_anchors(read(repo, path))):
                fail(f"{page} links to {link}: {path} has no heading #{anchor}")
    print(f"checked {count} links of {len(pages)} pages")
    finish()


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    mode, repo, rest = sys.argv[1], sys.argv[2], sys.argv[3:]
    if mode not in ("manpage", "install", "contributing", "links") and rest:
        rest[0] = os.path.abspath(rest[0])  # the scratch runs change folder
    modes = {"manpage": mode_manpage, "examples": mode_examples, "options": mode_options,
             "colours": mode_colours, "messages": mode_messages, "version": mode_version,
             "install": mode_install, "contributing": mode_contributing,
             "own_images": mode_own_images, "links": mode_links}
    if mode not in modes:
        sys.exit(__doc__)
    modes[mode](repo, *rest)


if __name__ == "__main__":
    main()

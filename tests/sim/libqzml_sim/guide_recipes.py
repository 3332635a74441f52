#!/usr/bin/env python3
"""The agents' guide's recipes for a program on the simulated node, run as written.

Takes the programs of the guide (a C block that starts with "/* NAME.c: ", a
Python block that starts with "# NAME.py: ") and the lines each prints (the
plain block after a paragraph that ends in "prints:"), builds the C programs
with this build's compiler as the guide builds them against the ci copy, with
-std=c99 -pedantic -Werror -Wall -Wextra on top (and checks them so with gcc and
clang too, where they are), runs each the ways the guide gives and compares
what it prints.  The Python program runs when this Python
has ctypes; otherwise that part is skipped and said so.  Exit 0 when every
recipe printed what the guide shows, 1 with the differences, 77 (skipped) for
a build whose copy no recipe of the guide covers (ThreadSanitizer, or sanitizers
under another compiler than clang).
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

PROGRAM = re.compile(r"^(?:/\* |# )(\w+\.(?:c|py)): ")
BLOCK = re.compile(r"^```(\w*)\n(.*?)^```\n", re.MULTILINE | re.DOTALL)


def recipes(guide):
    """The guide's programs and the lines each prints: {name: (source, lines or None)}."""
    found, last, end = {}, None, 0
    for block in BLOCK.finditer(guide):
        lang, body = block.group(1), block.group(2)
        before = guide[end:block.start()].strip()
        end = block.end()
        head = PROGRAM.match(body)
        if lang in ("c", "python") and head:
            last = head.group(1)
            found[last] = [body, None]
        elif lang == "" and last is not None and before.endswith("prints:"):
            found[last][1] = body
            last = None
        elif lang not in ("", "c", "python"):
            last = None  # a program of another language, whose lines follow it
    return {name: (source, lines) for name, (source, lines) in found.items()}


class Run:
    def __init__(self, args):
        self.args = args
        self.failures = []
        self.base_env = dict(os.environ)
        # A compiler found under two names (clang and clang-14) is one compiler.
        own = os.path.realpath(shutil.which(args.cc) or args.cc)
        found = {os.path.realpath(shutil.which(c)): c for c in ("gcc", "clang") if shutil.which(c)}
        self.others = [c for path, c in found.items() if path != own]
        sanitize = args.sanitize
        self.san_flags, self.preload, self.asan_options = [], [], []
        if sanitize:
            runtime_dir = subprocess.run([args.cc, "-print-runtime-dir"], capture_output=True, text=True)
            if "thread" in sanitize or "clang" not in os.path.basename(args.cc) or runtime_dir.returncode != 0:
                print("skipped: no recipe of the guide covers a build with %s by %s" % (sanitize, args.cc))
                sys.exit(77)
            rt = runtime_dir.stdout.strip()
            self.san_flags = ["-fsanitize=" + sanitize, "-shared-libasan", "-Wl,-rpath," + rt]
            self.preload = [os.path.join(rt, "libclang_rt.asan-x86_64.so")]

    def env(self, library_path, preload=(), asan=()):
        env = dict(self.base_env)
        env["LD_LIBRARY_PATH"] = library_path
        if preload:
            env["LD_PRELOAD"] = " ".join(preload)
        options = [o for o in [env.get("ASAN_OPTIONS", "")] + list(asan) if o]
        if options:
            env["ASAN_OPTIONS"] = ":".join(options)
        return env

    def build(self, name, source, link):
        """Builds the program, after a check of its source by every other C compiler
        found (gcc's -pedantic refuses more than clang's); the build's compiler
        checks it with the same flags as it builds it."""
        path = os.path.join(self.args.work, name)
        with open(path, "w") as f:
            f.write(source)
        exe = path[:-2]
        strict = ["-std=c99", "-pedantic", "-Werror", "-Wall", "-Wextra"]
        includes = ["-I", os.path.join(self.args.source, "include"), "-I", self.args.source]
        for cc in self.others:
            checked = subprocess.run([cc, "-fsyntax-only"] + strict + includes + [path], capture_output=True, text=True)
            if checked.returncode != 0:
                self.failures.append("%s does not compile with %s:\n%s" % (name, cc, checked.stderr))
                return None
        cmd = [self.args.cc] + strict + self.san_flags + includes + [path] + link + ["-o", exe]
        built = subprocess.run(cmd, capture_output=True, text=True)
        if built.returncode != 0:
            self.failures.append("%s does not build:\n%s" % (name, built.stderr))
            return None
        return exe

    def expect(self, what, cmd, env, lines, status=0):
        ran = subprocess.run(cmd, env=env, capture_output=True, text=True, cwd=self.args.work, timeout=120)
        if ran.returncode != status or (lines is not None and ran.stdout != lines):
            self.failures.append(
                "%s: status %d (expected %d)\n--- printed\n%s--- expected\n%s--- standard error\n%s"
                % (what, ran.returncode, status, ran.stdout, lines if lines is not None else "", ran.stderr[-3000:]))


def main():
    parser = argparse.ArgumentParser()
    for option in ("guide", "source", "cc", "sim-dir", "lib-dir", "work"):
        parser.add_argument("--" + option, required=True)
    parser.add_argument("--sanitize", default="")
    args = parser.parse_args()
    for option in ("guide", "source", "sim_dir", "lib_dir", "work"):
        setattr(args, option, os.path.abspath(getattr(args, option)))
    run = Run(args)

    with open(args.guide) as f:
        found = recipes(f.read())
    for name in ("agent.c", "controls.c", "prog.c", "agent.py"):
        if name not in found:
            print("%s has no program %s" % (args.guide, name))
            return 1
    if found["agent.c"][1] is None or found["controls.c"][1] is None or found["prog.c"][1] is None:
        print("%s shows no lines printed by one of agent.c, controls.c, prog.c" % args.guide)
        return 1

    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    sim = os.path.join(args.sim_dir, "libqzml_sim.so")
    simlib = os.path.join(args.work, "simlib")
    os.makedirs(simlib)
    os.symlink(sim, os.path.join(simlib, "libqzml.so"))

    # Linked with the sim build.
    for name in ("agent.c", "controls.c"):
        source, lines = found[name]
        exe = run.build(name, source, ["-L", args.sim_dir, "-lqzml_sim"])
        if exe:
            run.expect(name, [exe], run.env(args.sim_dir), lines)

    # Linked with the library, the sim build put in its place both ways; alone it ends at once.
    way1 = dict(preload=run.preload + [sim], asan=["detect_odr_violation=0"] if run.preload else [])
    source, lines = found["prog.c"]
    exe = run.build("prog.c", source, ["-L", args.lib_dir, "-lqzml"])
    if exe:
        run.expect("prog.c, way 1", [exe], run.env(args.lib_dir, **way1), lines)
        run.expect("prog.c, way 2", [exe], run.env(simlib, run.preload), lines)
        run.expect("prog.c without the sim build", [exe], run.env(args.lib_dir, run.preload), "", status=1)

    # From Python, where it has ctypes.
    source, lines = found["agent.py"]
    try:
        import ctypes  # noqa: F401  the interpreter that runs agent.py is this one
    except ImportError:
        ctypes = None
    if ctypes is None:
        print("skipped agent.py: this Python has no ctypes")
    else:
        script = os.path.join(args.work, "agent.py")
        with open(script, "w") as f:
            f.write(source)
        quiet = ["detect_leaks=0"] if run.preload else []
        expected = lines if lines is not None else found["agent.c"][1]
        run.expect("agent.py, way 1", [sys.executable, script],
                   run.env(args.lib_dir, way1["preload"], quiet + way1["asan"]), expected)
        run.expect("agent.py, way 2", [sys.executable, script], run.env(simlib, run.preload, quiet), expected)

    for failure in run.failures:
        print(failure)
    return 1 if run.failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The engine's class interface as a C++ user meets it: from an installed copy alone.

Installs the build tree into a scratch prefix (`cmake --install --prefix`), then, by
mode:

  headers  compiles each installed header under <prefix>/include/qzml on its own, at
           C++17 with -pedantic-errors -Werror -Wall -Wextra, with every C++ compiler
           found (this build's, g++, clang++), seeing that include directory and nothing
           else (the library compiles against the same headers at C++20); and each class
           interface header again with libstdc++'s old string ABI
           (-D_GLIBCXX_USE_CXX11_ABI=0), which must stop with the error that names it;
  example  builds the C++ program of the engine's guide (a ```cpp block that
           starts with "// NAME.cpp: ") as the guide builds it, with the flags of
           `pkg-config --cflags --libs qzml-pfm` from the prefix at C++17, runs it on
           the sim build put in place of libqzml.so and compares what it prints with
           the plain block after the paragraph that ends in "prints:".

Exit 0 when all held, 1 with the failures, 77 (skipped) for a build the example cannot
run in (ThreadSanitizer, or sanitizers under another compiler than clang).
"""
import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys

PROGRAM = re.compile(r"^// (\w+\.cpp): ")
BLOCK = re.compile(r"^```(\w*)\n(.*?)^```\n", re.MULTILINE | re.DOTALL)
STRICT = ["-pedantic-errors", "-Werror", "-Wall", "-Wextra"]
OLD_STRING_ABI = "-D_GLIBCXX_USE_CXX11_ABI=0"
OLD_STRING_ABI_ERROR = ("qzml/pfm: libqzml.so is built with libstdc++'s C++11 string ABI; "
                        "compile without -D_GLIBCXX_USE_CXX11_ABI=0")


def guide_program(guide):
    """The guide's C++ program and the lines it prints: (name, source, lines or None)."""
    found, end = None, 0
    for block in BLOCK.finditer(guide):
        lang, body = block.group(1), block.group(2)
        before = guide[end:block.start()].strip()
        end = block.end()
        head = PROGRAM.match(body)
        if lang == "cpp" and head:
            found = [head.group(1), body, None]
        elif lang == "" and found is not None and found[2] is None and before.endswith("prints:"):
            found[2] = body
    return found


def install(build, prefix):
    shutil.rmtree(prefix, ignore_errors=True)
    done = subprocess.run(["cmake", "--install", build, "--prefix", prefix], capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit("cmake --install into %s failed:\n%s%s" % (prefix, done.stdout, done.stderr))


def headers(args, prefix, failures):
    include = os.path.join(prefix, "include")
    found = []
    for root, _, files in os.walk(os.path.join(include, "qzml")):
        found += [os.path.relpath(os.path.join(root, f), include) for f in files if f.endswith(".h")]
    if "qzml/pfm.h" not in found or len(found) < 2:
        failures.append("the prefix holds no class interface headers: %s" % sorted(found))
        return
    # This build's compiler and the others found, each once (clang++ is often clang++-14).
    compilers = {}
    for cxx in [args.cxx] + [c for c in ("g++", "clang++") if shutil.which(c)]:
        compilers.setdefault(os.path.realpath(shutil.which(cxx) or cxx), cxx)
    jobs = []
    for header in sorted(found):
        unit = os.path.join(args.work, header.replace("/", "_") + ".cpp")
        with open(unit, "w") as f:
            f.write("#include <%s>\n" % header)
        for cxx in compilers.values():
            plain = [cxx, "-std=c++17", "-fsyntax-only"] + STRICT + ["-I", include, unit]
            jobs.append((header, cxx, plain, False))
            if header.startswith("qzml/pfm"):
                jobs.append((header, cxx, plain + [OLD_STRING_ABI], True))

    def compile_one(job):
        header, cxx, cmd, refused = job
        done = subprocess.run(cmd, capture_output=True, text=True, cwd=args.work)
        if not refused:
            return None if done.returncode == 0 else "%s alone, %s -std=c++17:\n%s" % (header, cxx,
                                                                                      done.stderr[-3000:])
        if done.returncode != 0 and OLD_STRING_ABI_ERROR in done.stderr:
            return None
        return "%s with %s, %s: status %d without the error \"%s\":\n%s" % (
            header, OLD_STRING_ABI, cxx, done.returncode, OLD_STRING_ABI_ERROR, done.stderr[-3000:])

    # Three at a time, as a shared machine's builds run.
    with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
        failures += [f for f in pool.map(compile_one, jobs) if f]


def example(args, prefix, failures):
    sanitize, san_flags, preload = args.sanitize, [], []
    if sanitize:
        runtime = subprocess.run([args.cxx, "-print-runtime-dir"], capture_output=True, text=True)
        if "thread" in sanitize or "clang" not in os.path.basename(args.cxx) or runtime.returncode != 0:
            print("skipped: the example does not run in a build with %s by %s" % (sanitize, args.cxx))
            sys.exit(77)
        rt = runtime.stdout.strip()
        san_flags = ["-fsanitize=" + sanitize, "-shared-libasan", "-Wl,-rpath," + rt]
        preload = [os.path.join(rt, "libclang_rt.asan-x86_64.so")]

    with open(args.guide) as f:
        program = guide_program(f.read())
    if program is None or program[2] is None:
        failures.append("%s has no C++ program (```cpp, \"// NAME.cpp: \") with the lines it prints" % args.guide)
        return
    name, source, lines = program
    path = os.path.join(args.work, name)
    with open(path, "w") as f:
        f.write(source)
    env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(prefix, args.libdir, "pkgconfig"))
    env.pop("PKG_CONFIG_LIBDIR", None)
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "qzml-pfm"], capture_output=True, text=True, env=env)
    if flags.returncode != 0:
        failures.append("pkg-config --cflags --libs qzml-pfm failed:\n%s" % flags.stderr)
        return
    exe = path[:-4]
    cmd = [args.cxx, "-std=c++17"] + STRICT + san_flags + [path] + flags.stdout.split() + ["-o", exe]
    built = subprocess.run(cmd, capture_output=True, text=True, cwd=args.work)
    if built.returncode != 0:
        failures.append("%s does not build: %s\n%s" % (name, " ".join(cmd), built.stderr[-3000:]))
        return

    # The sim build under the name libqzml.so, found before the installed copy.
    simlib = os.path.join(args.work, "simlib")
    os.makedirs(simlib)
    os.symlink(os.path.join(args.sim_dir, "libqzml_sim.so"), os.path.join(simlib, "libqzml.so"))
    run_env = dict(os.environ, LD_LIBRARY_PATH=simlib)
    if preload:
        run_env["LD_PRELOAD"] = " ".join(preload)
    ran = subprocess.run([exe], env=run_env, capture_output=True, text=True, cwd=args.work, timeout=120)
    if ran.returncode != 0 or ran.stdout != lines:
        failures.append("%s on the sim build: status %d\n--- printed\n%s--- expected\n%s--- standard error\n%s"
                        % (name, ran.returncode, ran.stdout, lines, ran.stderr[-3000:]))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=("headers", "example"))
    for option in ("build", "guide", "cxx", "sim-dir", "libdir", "work"):
        parser.add_argument("--" + option, required=True)
    parser.add_argument("--sanitize", default="")
    args = parser.parse_args()
    for option in ("build", "guide", "sim_dir", "work"):
        setattr(args, option, os.path.abspath(getattr(args, option)))

    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    prefix = os.path.join(args.work, "prefix")
    install(args.build, prefix)
    failures = []
    (headers if args.mode == "headers" else example)(args, prefix, failures)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

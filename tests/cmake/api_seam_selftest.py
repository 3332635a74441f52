#!/usr/bin/env python3
"""Tries scripts/api-seam on small trees: each way past the host seam, planted
alone in a source's includes or names or in an object's calls, is found, and a
tree that goes through the seam passes.

  api_seam_selftest.py SCRIPT CC CXX NM WORK
"""
import contextlib
import importlib.machinery
import importlib.util
import io
import os
import shutil
import subprocess
import sys

script, cc, cxx, nm, work = sys.argv[1:6]
shutil.rmtree(work, ignore_errors=True)
failures = []

CLEAN_FILES = {
    "device.cpp": ('#include <fcntl.h>\n#include "platform/cml/linux/host.h"\n#include "platform/fol/device_object.h"\n'
                   "// not a std::ifstream, nor std::filesystem, nor syscall(), in a comment\n"
                   'const char *name = "std::fstream syscall(";\nint raw_syscall(int);\n'),
    "pfm/engine.cpp": "#include <unistd.h>\n#include <fstream>\n",  # the engine has a seam of its own
}
CLEAN_C = "int hostOpen(const char *p, int f);\nint query(void) { return hostOpen(\"/sys\", 0); }\n"

# What is planted (a source of the API layer, or the object's own source in C or
# C++) and the findings expected, each found once and nothing else.
CASES = [
    ("unistd include", {"device.cpp": "#include <unistd.h>\n"}, None, ["device.cpp:1: includes <unistd.h>"]),
    ("spaced include", {"event.h": "int a;\n#  include <sys/stat.h>\n"}, None, ["event.h:2: includes <sys/stat.h>"]),
    ("private platform header", {"device.cpp": '#include "platform/cml/linux/ap/pci_access.h"\n'}, None,
     ["device.cpp:1: includes platform/cml/linux/ap/pci_access.h"]),
    ("fstream include", {"device.cpp": "#include <fstream>\n"}, None, ["device.cpp:1: includes <fstream>"]),
    ("filesystem include", {"device.h": "#include <filesystem>\n"}, None, ["device.h:1: includes <filesystem>"]),
    ("syscall include", {"device.cpp": "#include <sys/syscall.h>\n"}, None, ["device.cpp:1: includes <sys/syscall.h>"]),
    ("ifstream name", {"device.cpp": "int f(const char *p) { std::ifstream in(p); return in.good(); }\n"}, None,
     ["device.cpp:1: names std::ifstream"]),
    ("ofstream name", {"device.cpp": "/* out */ std::ofstream out;\n"}, None, ["device.cpp:1: names std::ofstream"]),
    ("fstream name", {"device.h": "using Stream = std::basic_fstream<char>;\n"}, None,
     ["device.h:1: names std::basic_fstream"]),
    ("filesystem name", {"device.cpp": "namespace fs = std::filesystem;\n"}, None, ["device.cpp:1: names std::filesystem"]),
    ("syscall name", {"device.cpp": "long tid() {\n  return syscall (186);\n}\n"}, None, ["device.cpp:2: names syscall()"]),
    ("os calls", {}, ("c", "#include <fcntl.h>\n#include <unistd.h>\n"
                      "int q(const char *p) { int fd = open(p, O_RDONLY); char b; read(fd, &b, 1); return close(fd); }\n"),
     ["calls open", "calls read", "calls close"]),
    ("syscall call", {}, ("c", "#include <unistd.h>\nlong tid(void) { return syscall(186); }\n"), ["calls syscall"]),
    ("ifstream object", {}, ("c++", "#include <fstream>\nint q(const char *p) { std::ifstream in(p); return in.good(); }\n"),
     ["uses std::ifstream"]),
    ("ofstream object", {}, ("c++", "#include <fstream>\nvoid q(const char *p) { std::ofstream out(p); out.put('x'); }\n"),
     ["uses std::ofstream"]),
    ("fstream object", {}, ("c++", "#include <fstream>\nint q(const char *p) { std::fstream f(p); return f.good(); }\n"),
     ["uses std::fstream"]),
    ("filesystem object", {}, ("c++", "#include <filesystem>\nbool q(const char *p) { return std::filesystem::exists(p); }\n"),
     ["uses std::filesystem"]),
]


def tree(name, files, unit):
    root = os.path.join(work, name.replace(" ", "_"))
    src = os.path.join(root, "src")
    os.makedirs(os.path.join(src, "pfm"))
    for rel, text in files.items():
        with open(os.path.join(src, rel), "w", encoding="utf-8") as f:
            f.write(text)
    return src, compiled(root, unit)


OBJECTS = {}


def compiled(root, unit):
    """The object of the unit, compiled in the first tree that has it; the trees
    that plant nothing in their object share it."""
    if unit not in OBJECTS:
        lang, source = unit
        unit_file = os.path.join(root, "unit.c" if lang == "c" else "unit.cpp")
        with open(unit_file, "w", encoding="utf-8") as f:
            f.write(source)
        obj = os.path.join(root, "unit.o")
        compiler = [cc] if lang == "c" else [cxx, "-std=c++17"]
        subprocess.run(compiler + ["-c", "-O0", unit_file, "-o", obj], check=True)
        OBJECTS[unit] = obj
    return OBJECTS[unit]


# The check is loaded once and run in this process, as its command line runs it.
loader = importlib.machinery.SourceFileLoader("api_seam", script)
seam = importlib.util.module_from_spec(importlib.util.spec_from_loader("api_seam", loader))
loader.exec_module(seam)


def run(src, obj):
    stamp = os.path.join(os.path.dirname(src), "stamp")
    err, argv = io.StringIO(), sys.argv
    sys.argv = [script, "--src", src, "--nm", nm, "--stamp", stamp, obj]
    try:
        with contextlib.redirect_stderr(err):
            code = seam.main()
    except SystemExit as exit:
        code = exit.code
    finally:
        sys.argv = argv
    return code, err.getvalue().splitlines(), os.path.exists(stamp)


src, obj = tree("clean", CLEAN_FILES, ("c", CLEAN_C))
code, lines, stamped = run(src, obj)
if code != 0 or lines or not stamped:
    failures.append(f"clean tree: exit {code}, {lines}, stamp {stamped}")

for name, files, unit, expected in CASES:
    src, obj = tree(name, {**CLEAN_FILES, **files}, unit or ("c", CLEAN_C))
    code, lines, stamped = run(src, obj)
    if code != 1 or stamped:
        failures.append(f"{name}: exit {code}, stamp {stamped}")
    for want in expected:
        if sum(want in line for line in lines) != 1:
            failures.append(f"{name}: '{want}' not found once in {lines}")
    if len(lines) != len(expected):
        failures.append(f"{name}: {len(lines)} findings, {lines}")

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)

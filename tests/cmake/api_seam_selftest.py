#!/usr/bin/env python3
"""Tries scripts/api-seam on small trees: what reaches the OS past the host
seam is found, in a source's includes and in an object's calls, and a tree that
goes through the seam passes.

  api_seam_selftest.py SCRIPT CC NM WORK
"""
import os
import shutil
import subprocess
import sys

script, cc, nm, work = sys.argv[1:5]
shutil.rmtree(work, ignore_errors=True)
failures = []


def tree(name, files, c_source):
    root = os.path.join(work, name)
    src = os.path.join(root, "src")
    os.makedirs(os.path.join(src, "pfm"))
    for rel, text in files.items():
        with open(os.path.join(src, rel), "w", encoding="utf-8") as f:
            f.write(text)
    c_file = os.path.join(root, "unit.c")
    with open(c_file, "w", encoding="utf-8") as f:
        f.write(c_source)
    obj = os.path.join(root, "unit.o")
    subprocess.run([cc, "-c", "-O0", c_file, "-o", obj], check=True)
    return src, obj


def run(src, obj):
    stamp = os.path.join(os.path.dirname(src), "stamp")
    r = subprocess.run([sys.executable, script, "--src", src, "--nm", nm, "--stamp", stamp, obj],
                       capture_output=True, text=True)
    return r.returncode, r.stderr.splitlines(), os.path.exists(stamp)


clean_files = {
    "device.cpp": '#include <fcntl.h>\n#include "platform/cml/linux/host.h"\n#include "platform/fol/device_object.h"\n',
    "pfm/engine.cpp": "#include <unistd.h>\n",  # the engine has a seam of its own
}
clean_c = "int hostOpen(const char *p, int f);\nint query(void) { return hostOpen(\"/sys\", 0); }\n"
src, obj = tree("clean", clean_files, clean_c)
code, lines, stamped = run(src, obj)
if code != 0 or lines or not stamped:
    failures.append(f"clean tree: exit {code}, {lines}, stamp {stamped}")

bad_files = {
    "device.cpp": '#include <unistd.h>\n#include "platform/cml/linux/ap/pci_access.h"\n',
    "event.h": "#  include <sys/stat.h>\n",
}
bad_c = ("#include <fcntl.h>\n#include <unistd.h>\n"
         "int query(const char *p) { int fd = open(p, O_RDONLY); char b; read(fd, &b, 1); return close(fd); }\n")
src, obj = tree("bad", bad_files, bad_c)
code, lines, stamped = run(src, obj)
expected = ["device.cpp:1: includes <unistd.h>", "device.cpp:2: includes platform/cml/linux/ap/pci_access.h",
            "event.h:1: includes <sys/stat.h>", "calls open", "calls read", "calls close"]
if code != 1 or stamped:
    failures.append(f"bad tree: exit {code}, stamp {stamped}")
for want in expected:
    if sum(want in line for line in lines) != 1:
        failures.append(f"bad tree: '{want}' not found once in {lines}")
if len(lines) != len(expected):
    failures.append(f"bad tree: {len(lines)} findings, {lines}")

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)

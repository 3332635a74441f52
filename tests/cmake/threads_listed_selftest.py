#!/usr/bin/env python3
"""Runs scripts/threads-listed over small test sources made here: a source that
starts threads where the ThreadSanitizer build leaves it out must be named, one
that it builds, or that starts none, must not.

  threads_listed_selftest.py <scripts/threads-listed> <scratch dir>
"""

import os
import shutil
import subprocess
import sys

script, work = sys.argv[1], sys.argv[2]

# (case, the source's text, labelled threads, built by the ThreadSanitizer
# build, named by the check)
CASES = [
    ("a std::thread, left out", "std::thread t([] {});\nt.join();\n", "1", "0", True),
    ("a vector of them, left out", "std::vector<std::thread> threads;\n", "1", "0", True),
    ("a std::jthread, left out", "std::jthread t{[] {}};\n", "1", "0", True),
    ("pthread_create in C, left out", "pthread_create (&t, NULL, run, NULL);\n", "1", "0", True),
    ("std::async, left out", "auto f = std::async(std::launch::async, run);\n", "1", "0", True),
    ("threads, executable not labelled", "std::thread t(run);\n", "0", "0", True),
    ("threads, built", "std::thread t(run);\nt.join();\n", "1", "1", False),
    ("only a thread's id", "std::thread::id id = std::this_thread::get_id();\n", "1", "0", False),
    ("only in a comment", "// runs beside a std::thread of the fixture\n/* pthread_create(...) */\n", "0", "0", False),
    ("no threads", "int answer() { return 42; }\n", "0", "0", False),
]

shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
failures = []
manifest = os.path.join(work, "manifest.txt")
for i, (case, text, labelled, built, named) in enumerate(CASES):
    source = os.path.join(work, "case%d_test.cpp" % i)
    with open(source, "w") as f:
        f.write(text)
    with open(manifest, "w") as f:
        f.write("case_test\t%s\t%s\t%s\n" % (labelled, built, source))
    run = subprocess.run([sys.executable, script, manifest], capture_output=True, text=True)
    if (run.returncode == 1) != named or (named and source not in run.stdout):
        failures.append("%s: status %d, %r" % (case, run.returncode, run.stdout))
for failure in failures:
    print(failure)
print("%d cases, %d failed" % (len(CASES), len(failures)))
sys.exit(1 if failures else 0)

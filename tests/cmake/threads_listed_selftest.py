#!/usr/bin/env python3
"""Runs scripts/threads-listed over small test sources made here: a source that
starts threads where the ThreadSanitizer build leaves it out must be named, one
that it builds, or that starts none, must not.  Some cases come with helpers
of their own (sources that hold no tests, in the case's helpers' folder).

  threads_listed_selftest.py <scripts/threads-listed> <scratch dir>
"""

import os
import shutil
import subprocess
import sys

script, work = sys.argv[1], sys.argv[2]

# Helpers of the cases that name them: a support header and an agent in C.
SUPPORT = {
    "support/scenarios.h": "inline void queriesWhileResetting(int n) {\n"
                           "    std::vector<std::thread> threads;\n"
                           "    for (int i = 0; i < n; ++i) threads.emplace_back([] {});\n"
                           "    for (auto &t : threads) t.join();\n}\n"
                           "inline void stressAll() { queriesWhileResetting(4); }\n"
                           "inline int askOnce(int gpu) { return gpu + 1; }\n"
                           "inline void pollAll() try { std::thread t(run); t.join(); } catch (...) {}\n"
                           "class Poller {\npublic:\n    explicit Poller(int gpus) : gpus_(gpus), stop_{false} {\n"
                           "        thread_ = std::thread([this] { run(); });\n    }\n"
                           "    ~Poller() { thread_.join(); }\n\nprivate:\n    int gpus_;\n    bool stop_;\n"
                           "    std::thread thread_;\n};\n"
                           "// startsNothing() { std::thread t; }\n",
    "sim/agent.c": "static int holdReset(unsigned gpu) {\n    return qzsimResetStart(gpu) == 0;\n}\n"
                   "const char *agentHeldResetReleasesTheOtherGpus(void) {\n"
                   "    if (!holdReset(0)) return \"not held\";\n    return \"\";\n}\n"
                   "const char *agentRaisedEventIsDelivered(void) {\n"
                   "    const char *text = \"{ qzsimResetStart(0); }\";\n    return text;\n}\n",
    "sim/agent_test.c": "void notAHelper(void) { pthread_create(&t, NULL, run, NULL); }\n",
}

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
    # Unqualified, where the source uses namespace std or the name.
    ("using namespace std, a thread", "using namespace std;\nvoid f() { thread t(run); t.join(); }\n", "0", "0",
     True),
    ("using namespace std, a vector of them", "using namespace std;\nvector<thread> threads;\n", "1", "0", True),
    ("using namespace std, a jthread", "using namespace std;\njthread t{run};\n", "0", "0", True),
    ("using namespace std, async", "using namespace std;\nauto f = async(launch::async, run);\n", "0", "0", True),
    ("using std::thread", "using std::thread;\nthread t(run);\n", "0", "0", True),
    ("using namespace std, built", "using namespace std;\nthread t(run);\n", "1", "1", False),
    ("using namespace std, only the id and a variable",
     "using namespace std;\nthread::id id = this_thread::get_id();\nfor (auto &thread : threads) thread.join();\n",
     "0", "0", False),
    ("a thread without using std", "thread t(run);\n", "0", "0", False),
    # A held reset: the node's own thread runs the library.
    ("qzsimResetStart, left out", "EXPECT_EQ(qzsimResetStart(0), 0);\n", "0", "0", True),
    ("qzsimResetStart, built", "EXPECT_EQ(qzsimResetStart(0), 0);\n", "1", "1", False),
    ("only the name qzsimResetStart", "dlsym(handle, \"qzsimResetStart\");\n", "0", "0", False),
    # Helpers that start threads.
    ("a support helper that starts threads", "TEST(S, T) { qzreset::queriesWhileResetting(2); }\n", "0", "0", True),
    ("a helper calling that helper", "TEST(S, T) { stressAll(); }\n", "1", "0", True),
    ("a helper calling that helper, built", "TEST(S, T) { stressAll(); }\n", "1", "1", False),
    ("an agent holding a reset", "TEST(S, T) { EXPECT_STREQ(agentHeldResetReleasesTheOtherGpus(), \"\"); }\n",
     "0", "0", True),
    ("a helper with a function-try-block", "TEST(S, T) { pollAll(); }\n", "0", "0", True),
    ("a helper class whose constructor starts threads", "TEST(S, T) { Poller poller{4}; }\n", "0", "0", True),
    ("a helper that starts none", "TEST(S, T) { EXPECT_EQ(askOnce(1), 2); }\n", "0", "0", False),
    ("an agent whose text names a held reset",
     "TEST(S, T) { EXPECT_STREQ(agentRaisedEventIsDelivered(), \"\"); }\n", "0", "0", False),
    ("a helper named in a comment only", "// as queriesWhileResetting does\nint f() { return 1; }\n", "0", "0",
     False),
    ("a function of another test source", "TEST(S, T) { notAHelper(); }\n", "0", "0", False),
    ("a helper's comment", "TEST(S, T) { startsNothing(); }\n", "0", "0", False),
]

shutil.rmtree(work, ignore_errors=True)
helpers = os.path.join(work, "tests")
for path, text in SUPPORT.items():
    path = os.path.join(helpers, path)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
failures = []
manifest = os.path.join(work, "manifest.txt")
for i, (case, text, labelled, built, named) in enumerate(CASES):
    source = os.path.join(helpers, "case%d_test.cpp" % i)
    with open(source, "w") as f:
        f.write(text)
    with open(manifest, "w") as f:
        f.write("helpers\t%s\ncase_test\t%s\t%s\t%s\n" % (helpers, labelled, built, source))
    run = subprocess.run([sys.executable, script, manifest], capture_output=True, text=True)
    os.remove(source)
    if (run.returncode == 1) != named or (named and source not in run.stdout):
        failures.append("%s: status %d, %r" % (case, run.returncode, run.stdout + run.stderr))
for failure in failures:
    print(failure)
print("%d cases, %d failed" % (len(CASES), len(failures)))
sys.exit(1 if failures else 0)

#!/usr/bin/env python3
"""Runs scripts/suite-report over build trees made here: every test listed by
an executable run suites to a process is reported by name, a test whose
suite's process ended before it wrote its results as `no result`, and the exit
code is 1 for a failure or a missing result only.

  suite_report_selftest.py <scripts/suite-report> <scratch dir>
"""

import json
import os
import shutil
import subprocess
import sys

script, work = sys.argv[1], sys.argv[2]


def report(suite, results):
    """A suite's JSON results as GoogleTest writes them: name -> 'passed', 'skipped' or 'failed'."""
    tests = []
    for name, result in results.items():
        test = {"name": name, "status": "RUN", "result": "SKIPPED" if result == "skipped" else "COMPLETED"}
        if result == "failed":
            test["failures"] = [{"failure": "expected 1, got 2", "type": ""}]
        tests.append(test)
    return {"testsuites": [{"name": suite, "testsuite": tests}]}


def tree(name, executables, lists, reports):
    """A build directory: the executables' test lists and the suites' results."""
    build = os.path.join(work, name)
    shutil.rmtree(build, ignore_errors=True)
    os.makedirs(os.path.join(build, "suite-tests"))
    with open(os.path.join(build, "suite-tests", "executables.txt"), "w", encoding="utf-8") as f:
        f.write("".join(e + "\n" for e in executables))
    for executable, tests in lists.items():
        with open(os.path.join(build, "suite-tests", executable + ".txt"), "w", encoding="utf-8") as f:
            f.write("".join(t + "\n" for t in tests))
    for (executable, suite), document in reports.items():
        folder = os.path.join(build, "suite-reports", executable)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, suite.replace("/", "_") + ".json"), "w", encoding="utf-8") as f:
            f.write(document if isinstance(document, str) else json.dumps(document))
    return build


def run(build):
    done = subprocess.run([sys.executable, script, build], capture_output=True, text=True, check=False)
    return done.returncode, done.stdout.splitlines()


failures = []


def check(case, condition, detail):
    if not condition:
        failures.append(f"{case}: {detail}")


# Every kind of result, a suite whose process ended early (no file), one whose
# file was cut short, and an executable that was not built.
build = tree(
    "mixed", ["a_test", "b_test", "c_test"], {
        "a_test": ["Pass.One", "Pass.Two", "Odd.Skipped", "Odd.Failed", "Early.First", "Early.Second"],
        "b_test": ["Shard/Cut.Run/0"],
    }, {
        ("a_test", "Pass"): report("Pass", {"One": "passed", "Two": "passed"}),
        ("a_test", "Odd"): report("Odd", {"Skipped": "skipped", "Failed": "failed"}),
        ("b_test", "Shard/Cut"): '{"testsuites": [{"name": "Shard/Cut", "testsu',
    })
code, lines = run(build)
expected = {
    "  passed    Pass.One", "  passed    Pass.Two", "  skipped   Odd.Skipped", "  FAILED    Odd.Failed",
    "  no result Early.First", "  no result Early.Second", "  no result Shard/Cut.Run/0",
    "suite-report: c_test is not built"
}
for line in sorted(expected):
    check("mixed", line in lines, f"no line {line!r} in {lines}")
check("mixed", code == 1, f"exit code {code}, not 1")
check("mixed", lines[-1] == "suite-report: 8 tests run suites to a process: 2 passed, 1 skipped, 1 failed, "
      "4 without a result", f"closing line {lines[-1]!r}")

# Passed and skipped tests only: exit code 0.
build = tree("clean", ["a_test"], {"a_test": ["Pass.One", "Pass.Skipped"]},
             {("a_test", "Pass"): report("Pass", {"One": "passed", "Skipped": "skipped"})})
code, lines = run(build)
check("clean", code == 0, f"exit code {code}, not 0: {lines}")
check("clean", "  skipped   Pass.Skipped" in lines, f"no skipped line in {lines}")

# A suite's report is only its own tests': a result of a test that is not
# listed is not counted, and a listed test stays without one.
build = tree("unlisted", ["a_test"], {"a_test": ["Pass.One"]},
             {("a_test", "Pass"): report("Pass", {"Other": "passed"})})
code, lines = run(build)
check("unlisted", code == 1 and "  no result Pass.One" in lines, f"exit code {code}: {lines}")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("suite_report_selftest: 3 cases passed")

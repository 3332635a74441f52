#!/usr/bin/env python3
"""Tries scripts/bench-compare on small sets of figures: each figure is set
against its baseline with the change in percent, one more than 3 % above it is
flagged (and fails the run), one at 3 % or below is not, and figures that only
one side has are named.

  bench_compare_selftest.py SCRIPT WORK
"""
import os
import shutil
import subprocess
import sys

script, work = sys.argv[1:3]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
failures = []

baseline = os.path.join(work, "baseline.txt")
with open(baseline, "w", encoding="utf-8") as f:
    f.write("# a comment, and an empty line\n\n"
            "query/at 1.000\nquery/above 1.000\nquery/below 1.200\n"
            "count/at 50000\ncount/above 50000\ncount/below 6000\ncount/gone 10\n")


def run(figures):
    path = os.path.join(work, "figures.txt")
    with open(path, "w", encoding="utf-8") as f:
        f.write("".join(f"{name} {value}\n" for name, value in figures))
    r = subprocess.run([sys.executable, script, baseline, path], capture_output=True, text=True)
    rows = {line.split()[0]: line for line in r.stdout.splitlines() if line.strip()}
    return r.returncode, rows


# (figure, value, the change printed, flagged)
CASES = [
    ("query/at", "1.030", "+3.0 %", False),
    ("query/above", "1.031", "+3.1 %", True),
    ("query/below", "1.100", "-8.3 %", False),
    ("count/at", "51500", "+3.0 %", False),
    ("count/above", "51501", "+3.0 %", True),  # 3.002 %: above, though it prints as 3.0
    ("count/below", "5990", "-0.2 %", False),
]
code, rows = run([(name, value) for name, value, _, _ in CASES] + [("count/new", "7")])
if code != 1:
    failures.append(f"flagged figures: exit {code}")
for name, value, change, flagged in CASES:
    row = rows.get(name, "")
    base = next(line.split()[1] for line in open(baseline) if line.startswith(name + " "))
    if row.split()[1:4] != [value, base, change.split()[0]] or ("ABOVE" in row) != flagged:
        failures.append(f"{name}: {row!r}, not {value} {base} {change}{' flagged' if flagged else ''}")
if "not in the baseline" not in rows.get("count/new", ""):
    failures.append(f"count/new: {rows.get('count/new')!r}")
if "not measured" not in rows.get("count/gone", ""):
    failures.append(f"count/gone: {rows.get('count/gone')!r}")
if "query/above count/above" not in rows.get("bench-compare:", ""):
    failures.append(f"summary: {rows.get('bench-compare:')!r}")

code, rows = run([(name, value) for name, value, _, flagged in CASES if not flagged])
if code != 0 or any("ABOVE" in row for row in rows.values()):
    failures.append(f"nothing above: exit {code}, {rows}")

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)

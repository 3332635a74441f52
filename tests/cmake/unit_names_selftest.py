#!/usr/bin/env python3
"""Runs scripts/unit-names over pairs of small sources made here: a name that two
sources of a target define file-locally must be named, names that a unity batch
can hold side by side must not.

  unit_names_selftest.py <scripts/unit-names> <scratch dir>
"""

import importlib.machinery
import importlib.util
import os
import shutil
import subprocess
import sys

script, work = sys.argv[1], sys.argv[2]
loader = importlib.machinery.SourceFileLoader("unit_names", script)
spec = importlib.util.spec_from_loader("unit_names", loader)
unit_names = importlib.util.module_from_spec(spec)
loader.exec_module(unit_names)

ANON = "namespace {{\n{}\n}}  // namespace\n"

# (case, first source, second source, the name reported or None); a name ending
# in .c makes C sources of the pair.
CASES = [
    # Each kind of file-local name, defined in both sources.
    ("function", ANON.format("int helper(int v) { return v; }"), ANON.format("int helper(int w) { return w + 1; }"),
     "helper"),
    ("static function", "namespace qz {\nstatic int count() { return 1; }\n}  // namespace qz\n",
     "namespace qz {\n\nstatic int count() {\n  return 2;\n}\n\n}  // namespace qz\n", "qz::count"),
    ("template function", ANON.format("template <typename T>\nT twice(T v) {\n  return v + v;\n}"),
     ANON.format("template <typename T>\nT twice(T v) {\n  return 2 * v;\n}"), "twice"),
    ("constant", ANON.format("constexpr int kLimit = 3;"), ANON.format("constexpr int kLimit = 4;"), "kLimit"),
    ("namespace-scope constant", "namespace qz {\nconst int kLimit = 3;\n}  // namespace qz\n",
     "namespace qz {\nconstexpr unsigned kLimit{4};\n}  // namespace qz\n", "qz::kLimit"),
    ("second declarator", ANON.format("int first = 1, second = 2;"), ANON.format("int second = 3;"), "second"),
    ("static variable", "static std::mutex lock;\n", "static std::mutex lock;\n", "lock"),
    ("type", ANON.format("struct Row {\n  int a;\n};"), ANON.format("class Row final : public Base {\n int b;\n};"),
     "Row"),
    ("alias of another type", ANON.format("using Bytes = std::vector<uint8_t>;"),
     ANON.format("using Bytes = std::string;"), "Bytes"),
    ("typedef of another type", ANON.format("typedef void (*Callback)(int);"),
     ANON.format("typedef int (*Callback)(int);"), "Callback"),
    ("enum", ANON.format("enum class Mode { kOn, kOff };"), ANON.format("enum class Mode : uint8_t { kAuto };"),
     "Mode"),
    ("enumerator", ANON.format("enum Colour { kRed, kBlue };"), ANON.format("enum Shade { kGrey, kRed = 2 };"),
     "kRed"),
    ("in a named namespace", "namespace a::b {\nnamespace {\nint f() { return 1; }\n}  // namespace\n}\n",
     "namespace a {\nnamespace b {\nnamespace {\nint f() { return 2; }\n}\n}  // namespace b\n}  // namespace a\n",
     "a::b::f"),
    ("after member and operator definitions",
     "bool Device::operator==(const Device& o) const { return id_ == o.id_; }\n"
     "Foo::Foo() : a_{1}, b_(2) {}\n" + ANON.format("int after() { return 0; }"),
     ANON.format("int after() { return 1; }"), "after"),
    ("C statics.c", "static int counter = 0;\nstatic int bump(void) { return ++counter; }\n",
     "static int counter;\n", "counter"),
    # Names that do not clash.
    ("different names", ANON.format("int helper(int v) { return v; }\nconstexpr int kA = 1;"),
     ANON.format("int other(int v) { return v; }\nconstexpr int kB = 1;"), None),
    ("overloads", ANON.format("int helper(int v) { return v; }"),
     ANON.format("int helper(const char* s) { return s[0]; }"), None),
    ("the same alias", ANON.format("using Bytes = std::vector<uint8_t>;\nnamespace fs = std::filesystem;"),
     ANON.format("using Bytes = std::vector<uint8_t>;\nnamespace fs = std::filesystem;"), None),
    ("other namespaces", "namespace a {\nnamespace {\nint f() { return 1; }\n}  // namespace\n}  // namespace a\n",
     "namespace b {\nnamespace {\nint f() { return 1; }\n}  // namespace\n}  // namespace b\n", None),
    ("members and locals", ANON.format("struct A {\n  int size() const;\n  static constexpr int kMax = 1;\n};\n"
                                       "int next() {\n  static int n = 0;\n  return ++n;\n}"),
     ANON.format("struct B {\n  int size() const;\n  static constexpr int kMax = 2;\n};\n"
                 "int other() {\n  static int n = 0;\n  return n;\n}"), None),
    ("qualified definitions", ANON.format("struct A {\n  int f();\n};\nint A::f() { return 1; }"),
     ANON.format("struct B {\n  int f();\n};\nint B::f() { return 2; }"), None),
    ("external names", "namespace qz {\nextern const int kShared;\nconst char* name = \"x\";\nint f();\n}\n",
     "namespace qz {\nextern const int kShared;\nconst char* name = \"y\";\nint f() { return 0; }\n}\n", None),
    ("using-declarations and test macros", ANON.format("using std::string;\nTEST(Suite, One) {}"),
     ANON.format("using std::string;\nTEST(Suite, Two) {}"), None),
    ("comments, strings and disabled code",
     "// namespace { int hidden; }\nconst char* kText = \"namespace { int hidden; }\";\n#define X static int hidden;\n",
     ANON.format("int hidden;"), None),
]


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


shutil.rmtree(work, ignore_errors=True)
failures = []
for n, (case, first, second, want) in enumerate(CASES):
    suffix = ".c" if case.endswith(".c") else ".cpp"
    a = os.path.join(work, f"case{n}", "first" + suffix)
    b = os.path.join(work, f"case{n}", "second" + suffix)
    write(a, first)
    write(b, second)
    got = [key for _, key, _, _ in unit_names.clashes([("t", [a, b])])]
    if got != ([want] if want else []):
        failures.append(f"{case}: reported {got}, expected {[want] if want else []}")

# The command line: a targets file as cmake/QzUnitNames.cmake writes it, with
# sources relative to the target's source dir, absolute ones, headers and
# objects; a clash fails with both places, no clash passes.
src = os.path.join(work, "tree")
write(os.path.join(src, "lib", "one.cpp"), ANON.format("constexpr int kShared = 1;"))
write(os.path.join(src, "lib", "two.cpp"), "\n" + ANON.format("constexpr int kShared = 2;"))
write(os.path.join(src, "lib", "three.cpp"), ANON.format("constexpr int kOwn = 3;"))
write(os.path.join(src, "lib", "one.h"), ANON.format("constexpr int kShared = 1;"))
listing = os.path.join(work, "targets.txt")
write(listing, f"clashing\t{src}/lib\t{work}/build\tone.cpp;one.h;{src}/lib/two.cpp;$<TARGET_OBJECTS:x>;x.o\n"
               f"apart\t{src}/lib\t{work}/build\tone.cpp;three.cpp\n")
run = subprocess.run([sys.executable, script, listing], capture_output=True, text=True)
for piece in ("clashing: the file-local variable kShared", f"{src}/lib/one.cpp:2", f"{src}/lib/two.cpp:3"):
    if piece not in run.stderr:
        failures.append(f"targets file: {piece!r} missing in {run.stderr!r}")
if run.returncode != 1 or "apart" in run.stderr:
    failures.append(f"targets file: status {run.returncode}, {run.stderr!r}")
write(listing, f"apart\t{src}/lib\t{work}/build\tone.cpp;three.cpp\n")
run = subprocess.run([sys.executable, script, listing], capture_output=True, text=True)
if run.returncode != 0 or "1 targets (2 sources)" not in run.stdout:
    failures.append(f"targets file without a clash: status {run.returncode}, {run.stdout!r} {run.stderr!r}")

if failures:
    print("\n".join(failures), file=sys.stderr)
    sys.exit(1)
print(f"unit-names: {len(CASES)} cases and the targets file as expected")

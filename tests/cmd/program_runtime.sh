#!/usr/bin/env bash
# The programs carry their own C++ runtime: neither needs libstdc++ or
# libgcc_s, and neither offers a symbol of its runtime to the libraries it
# loads (the loader would bind their references to the program's copy).  A
# program on the shared runtime fails the same check.  Then the load that
# brings the shared runtime beside the program's: the sGPU manager's
# `describe` over a C++ fake of libqzml.so, which runs on the shared runtime
# and throws and catches an exception inside itself when it counts the
# devices (through the program's copy, that exception ends the process),
# reaches its first answer (no device) and ends as the program says.
#
# usage: program_runtime.sh NM READELF SGPU_MANAGER VGPU_MANAGER SHARED_RUNTIME_PROGRAM FAKE_LIBRARY
set -euo pipefail
[ $# -eq 6 ] || { echo "usage: $0 NM READELF SGPU_MANAGER VGPU_MANAGER SHARED_RUNTIME_PROGRAM FAKE_LIBRARY" >&2; exit 2; }
nm=$1 readelf=$2 sgpu=$3 vgpu=$4 shared=$5 fake=$6

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# What of the C++ runtime PROGRAM needs or exports, one line each; nothing
# when it carries its own.
runtime_links() {
    "$readelf" -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/needs \1/p' | grep -E 'needs (libstdc\+\+|libgcc_s)' || true
    "$nm" -D --defined-only "$1" | awk '{ print "exports " $NF }' |
        grep -E '^exports (_ZN?K?St|_ZN9__gnu_cxx|_ZNK9__gnu_cxx|_ZN10__cxxabiv1|_ZT[ISV]N?10__cxxabiv1|_ZT[IS][a-z]|_Zn[wa]|_Zd[la]|__cxa_|__gxx_|__gcc_personality|_Unwind_|__dynamic_cast)' || true
}

for program in "$sgpu" "$vgpu"; do
    found=$(runtime_links "$program")
    [ -z "$found" ] || fail "$(basename "$program") carries the shared C++ runtime or offers its own: $(echo $found)"
done
[ -n "$(runtime_links "$shared")" ] || fail "the check sees no C++ runtime in $(basename "$shared"), which is on the shared one"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$fake" "$work/libqzml.so"
status=0
LD_LIBRARY_PATH="$work${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" "$sgpu" describe >"$work/out" 2>"$work/err" || status=$?
expected="failed to create node instance: no devices found"
if [ "$status" -ne 1 ] || [ -s "$work/out" ] || [ "$(cat "$work/err")" != "$expected" ]; then
    fail "describe over the fake library: status $status, output '$(cat "$work/out")', errors '$(cat "$work/err")'; expected status 1 and '$expected'"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "both programs carry their own C++ runtime; describe ran over the shared one"

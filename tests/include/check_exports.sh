#!/usr/bin/env bash
# Checks what a build of libqzml.so exports against include/qzml.h:
#  - the header declares exactly the expected number of qzml functions;
#  - every dynamic symbol the library defines is a qzml function of the
#    header, a pfn_* variable or a symbol of the pfm classes;
#  - every qzml function defined in the core archive leaves the library;
#  - the soname is libqzml.so.
#
# usage: check_exports.sh LIBRARY CORE_ARCHIVE HEADER [NM] [READELF] [CXXFILT]
set -euo pipefail

if [ $# -lt 3 ]; then
    echo "usage: $0 LIBRARY CORE_ARCHIVE HEADER [NM] [READELF] [CXXFILT]" >&2
    exit 2
fi
lib=$1
core=$2
header=$3
nm=${4:-nm}
readelf=${5:-readelf}
cxxfilt=${6:-c++filt}

expected_functions=171
expected_soname=libqzml.so

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Functions declared in the header: drop preprocessor lines and comments,
# then take the name that follows QZML_API in each declaration.
grep -v '^[[:space:]]*#' "$header" | tr '\n' ' ' |
    sed -E 's#/\*([^*]|\*+[^*/])*\*+/# #g' | tr ';' '\n' |
    grep 'QZML_API' | sed -E 's/.*QZML_API//' |
    grep -oE '\bqzml[A-Za-z0-9_]*[[:space:]]*\(' | sed -E 's/[[:space:](]//g' \
    >"$work/declared.all" || true
sort "$work/declared.all" >"$work/declared"
declared_count=$(wc -l <"$work/declared")
duplicates=$(uniq -d "$work/declared" | tr '\n' ' ')
[ -z "$duplicates" ] || fail "declared more than once in $(basename "$header"): $duplicates"
if [ "$declared_count" -ne "$expected_functions" ]; then
    fail "$(basename "$header") declares $declared_count qzml functions, expected $expected_functions"
fi
sort -u -o "$work/declared" "$work/declared"

# Dynamic symbols defined by the library, mangled and demangled side by side.
"$nm" -D --defined-only -p "$lib" | awk '{ print $NF }' | sed -E 's/@.*//' >"$work/dyn.mangled"
"$cxxfilt" <"$work/dyn.mangled" >"$work/dyn.demangled"
paste -d '\t' "$work/dyn.mangled" "$work/dyn.demangled" >"$work/dyn"

pfm_re='^((vtable|VTT|typeinfo|typeinfo name|construction vtable|guard variable) for |(non-virtual |virtual |covariant return )thunk to )?pfm::'
: >"$work/exported"
# One pass over the symbols: the header's names are read first, then each
# symbol is kept (E) or reported (F), in the library's order.
awk -F'\t' -v header="$(basename "$header")" -v pfm_re="$pfm_re" '
    FNR == NR { declared[$0] = 1; next }
    $1 == "" { next }
    $1 ~ /^qzml/ {
        if ($1 in declared) print "E\t" $1
        else print "F\texported " $1 " is not declared in " header
        next
    }
    $1 ~ /^pfn_/ { next }
    $2 !~ pfm_re { print "F\texported symbol not allowed: " $2 }
' "$work/declared" "$work/dyn" >"$work/verdicts"
while IFS=$'\t' read -r verdict text; do
    if [ "$verdict" = E ]; then
        echo "$text" >>"$work/exported"
    else
        fail "$text"
    fi
done <"$work/verdicts"
sort -u -o "$work/exported" "$work/exported"

# Every qzml function of the core archive must leave the shared library.
"$nm" --defined-only "$core" 2>/dev/null | awk '$2 == "T" && $3 ~ /^qzml/ { print $3 }' | sort -u >"$work/core"
while read -r name; do
    fail "$name is defined in the core archive but not exported"
done < <(comm -23 "$work/core" "$work/exported")

soname=$("$readelf" -d "$lib" | sed -nE 's/.*\(SONAME\).*\[(.*)\].*/\1/p')
[ "$soname" = "$expected_soname" ] || fail "soname is '${soname}', expected $expected_soname"

exported_count=$(wc -l <"$work/exported")
echo "$(basename "$header"): $declared_count qzml functions declared; $(basename "$lib"): $exported_count exported, $(wc -l <"$work/core") in the core archive"
if [ "$failures" -ne 0 ]; then
    echo "$failures export check(s) failed"
    exit 1
fi
echo "export checks passed"

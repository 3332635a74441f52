#!/usr/bin/env bash
# Runs check_exports.sh, which must fail, and looks for each expected line.
# usage: expect_export_failures.sh CHECK_SCRIPT CHECK_ARGS... -- EXPECTED_TEXT...
set -uo pipefail

check=$1
shift
args=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    args+=("$1")
    shift
done
[ $# -gt 0 ] && shift

output=$(bash "$check" "${args[@]}" 2>&1)
rc=$?
echo "$output"
status=0
if [ "$rc" -eq 0 ]; then
    echo "MISSED: the check passed"
    status=1
fi
for text in "$@"; do
    if ! grep -qF -- "$text" <<<"$output"; then
        echo "MISSED: $text"
        status=1
    fi
done
exit $status

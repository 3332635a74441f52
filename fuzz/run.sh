#!/usr/bin/env bash
# Runs every libFuzzer binary of a fuzz build for a bounded time.
#   fuzz/run.sh BUILD_DIR [SECONDS]      (FUZZ_ONLY=REGEX limits the targets by name)
# Each target works on a scratch copy of its seed corpus (BUILD_DIR/scratch/<name>),
# so the committed corpus is never changed; a crash, leak, sanitizer report or
# time-out leaves its input in BUILD_DIR/artifacts/ and fails the run.
set -uo pipefail

build=${1:?build directory}
seconds=${2:-60}
manifest=$build/fuzz_targets.txt
[ -f "$manifest" ] || { echo "run.sh: $manifest missing: configure the fuzz preset first" >&2; exit 2; }

mkdir -p "$build/artifacts" "$build/scratch"
failed=()
ran=0
while read -r name binary corpus env; do
  [ -n "$name" ] || continue
  [[ -n "${FUZZ_ONLY:-}" && ! "$name" =~ ${FUZZ_ONLY} ]] && continue
  scratch=$build/scratch/$name
  rm -rf "$scratch" && mkdir -p "$scratch"
  [ -d "$corpus" ] && cp -r "$corpus"/. "$scratch"/
  log=$build/scratch/$name.log
  echo "fuzz: $name for ${seconds}s"
  # shellcheck disable=SC2086  # env holds VAR=value words
  if ! timeout $((seconds + 120)) env $env "$binary" -max_total_time="$seconds" -timeout=10 \
      -artifact_prefix="$build/artifacts/$name-" -print_final_stats=1 "$scratch" >"$log" 2>&1; then
    failed+=("$name")
    echo "fuzz: $name FAILED (log: $log)"
    grep -E 'ERROR|SUMMARY|artifact' "$log" | head -5
  else
    grep -E '^stat::number_of_executed_units' "$log" | sed "s/^/fuzz: $name /"
  fi
  ran=$((ran + 1))
done <"$manifest"

echo "fuzz: $ran targets, ${#failed[@]} failed${failed:+: ${failed[*]}}"
[ ${#failed[@]} -eq 0 ]

#!/usr/bin/env bash
# Runs every libFuzzer binary of a fuzz build for a bounded time.
#   fuzz/run.sh BUILD_DIR [SECONDS]      (FUZZ_ONLY=REGEX limits the targets by name)
# Each target works on a scratch copy of its seed corpus (BUILD_DIR/scratch/<name>),
# so the committed corpus is never changed; a crash, leak, sanitizer report or
# time-out leaves its input in BUILD_DIR/artifacts/ and fails the run.  The
# simulated nodes a target lays out for each input are made under a temporary
# directory of its own (TMPDIR), in memory (/dev/shm) where the host has it, as
# file-system work on a disk would slow such a target tenfold.
set -uo pipefail

build=${1:?build directory}
seconds=${2:-60}
manifest=$build/fuzz_targets.txt
[ -f "$manifest" ] || { echo "run.sh: $manifest missing: configure the fuzz preset first" >&2; exit 2; }

mkdir -p "$build/artifacts" "$build/scratch"
failed=()
ran=0
while read -r name binary corpus rest; do
  [ -n "$name" ] || continue
  # The rest of the line: VAR=value words for the environment, -flag=value
  # words for libFuzzer.
  env=() options=()
  for word in $rest; do
    if [[ $word == -* ]]; then options+=("$word"); else env+=("$word"); fi
  done
  [[ -n "${FUZZ_ONLY:-}" && ! "$name" =~ ${FUZZ_ONLY} ]] && continue
  scratch=$build/scratch/$name
  rm -rf "$scratch" && mkdir -p "$scratch"
  [ -d "$corpus" ] && cp -r "$corpus"/. "$scratch"/
  log=$build/scratch/$name.log
  tmp_parent=$build/scratch
  [ -d /dev/shm ] && [ -w /dev/shm ] && tmp_parent=/dev/shm
  tmp=$(mktemp -d "$tmp_parent/qzfuzz-$name.XXXXXX")
  echo "fuzz: $name for ${seconds}s"
  if ! timeout $((seconds + 120)) env TMPDIR="$tmp" "${env[@]}" "$binary" -max_total_time="$seconds" -timeout=10 \
      "${options[@]}" -artifact_prefix="$build/artifacts/$name-" -print_final_stats=1 "$scratch" >"$log" 2>&1; then
    failed+=("$name")
    echo "fuzz: $name FAILED (log: $log)"
    grep -E 'ERROR|SUMMARY|artifact' "$log" | head -5
  else
    grep -E '^stat::number_of_executed_units' "$log" | sed "s/^/fuzz: $name /"
  fi
  rm -rf "$tmp"
  ran=$((ran + 1))
done <"$manifest"

echo "fuzz: $ran targets, ${#failed[@]} failed${failed:+: ${failed[*]}}"
[ ${#failed[@]} -eq 0 ]

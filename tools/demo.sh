#!/usr/bin/env bash
# Shows what the release build produced.
set -euo pipefail
build=${1:-build/release}
lib="$build/libqzml.so"
[ -f "$lib" ] || { echo "demo: $lib is missing; run 'make demo'" >&2; exit 1; }

echo "== libqzml =="
printf 'file:    %s\n' "$lib"
printf 'soname:  %s\n' "$(readelf -d "$lib" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')"
printf 'needs:   %s\n' "$(readelf -d "$lib" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p' | tr '\n' ' ')"
funcs=$(nm -D --defined-only "$lib" | awk '$2 == "T" && $3 ~ /^qzml/ {print $3}' | sort)
printf 'exported C functions: %s\n' "$(printf '%s\n' "$funcs" | grep -c . || true)"
printf '%s\n' "$funcs" | sed 's/^/  /'
pfm=$(nm -DC --defined-only "$lib" | grep -c ' pfm::' || true)
printf 'exported pfm symbols: %s\n' "$pfm"

for prog in sorvane-sgpu-manager sorvane-vgpu-manager; do
  bin=$(find "$build/cmd" -type f -name "$prog" 2>/dev/null | head -n 1)
  if [ -n "$bin" ]; then
    echo "== $prog =="
    "$bin" version || true
  fi
done

#!/usr/bin/env bash
# The demo: what the release build produced, then the GPUs of a simulated node
# as the library reports them.
set -euo pipefail
build=${1:-build/release}
lib="$build/libqzml.so"
demo="$build/tools/demo/qzml-demo"
for f in "$lib" "$demo"; do
  [ -f "$f" ] || { echo "demo: $f is missing; run 'make demo'" >&2; exit 1; }
done

soname=$(readelf -d "$lib" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
funcs=$(nm -D --defined-only "$lib" | awk '$2 == "T" && $3 ~ /^qzml/' | wc -l)
echo "$lib: soname $soname, $funcs qzml* functions exported"
for prog in sorvane-sgpu-manager sorvane-vgpu-manager; do
  if [ -f "$build/bin/$prog" ]; then echo "$build/bin/$prog"; fi
done
echo
"$demo" "$build/tools/demo/libqzml_sim.so"

#!/usr/bin/env bash
# Whole-process runs of simplify beside the same runs without it: the default
# bulb with components = largest as binary STL, at N^3 cubes (default 256)
# simplified to F triangles (default 1000000), each with its wall time, CPU
# time and peak memory (GNU time), the machine's load before each, and the
# program's simplify and counts lines. The CPU time the simplified run adds
# over the plain one gives the simplifier's rate: triangles in a CPU second.
# Usage: bench/simplify_runs.sh [BUILD_DIR [N [F]]]   (default build/host 256 1000000)
set -euo pipefail
source "$(dirname "$0")/bench_common.sh"
build="${1:-$root/build/host}"
n="${2:-256}"
target="${3:-1000000}"
program="$build/bin/fractallevelset"
bench_require_built "$program" default
bench_require_gnu_time
bench_scratch
for simplify in 0 "$target"; do
  echo "== ${n}^3, components = largest, binary STL, simplify = $simplify; load: $(cut -d' ' -f1-3 /proc/loadavg)"
  /usr/bin/time -o "$scratch/time.txt" -f "whole run: %e s, CPU %U s user %S s system, peak %M KB" \
    "$program" -s "Nx=$n" -s "Ny=$n" -s "Nz=$n" -s components=largest -s "simplify=$simplify" \
    -s format=binary-stl -s verbosity=1 "$root/examples/default.deck" "$scratch/out.stl" |
    grep -E '^(simplify|components|lattice):|triangles written'
  cat "$scratch/time.txt"
done

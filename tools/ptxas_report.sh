#!/usr/bin/env bash
# Registers, stack frame and spills of the lattice kernels, from ptxas -v.
# Usage: tools/ptxas_report.sh [BUILD_DIR]   (default build/cuda, configured
# with -DQORCU_PTXAS_VERBOSE=ON). Builds the library, recompiling the lattice
# sources if they were built, to see ptxas; on a fresh tree nothing is compiled twice.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/cuda}"
grep -q '^QORCU_PTXAS_VERBOSE:BOOL=ON' "$build/CMakeCache.txt" ||
  { echo "configure $build with -DQORCU_PTXAS_VERBOSE=ON first" >&2; exit 1; }
find "$build" -path '*lattice*' -name '*.cu.o' -delete
cmake --build "$build" --target fractallevelset -j "$(nproc)" 2>&1 | awk '
  /Compiling entry function/ {
    match($0, /lattice_[a-z]+_kf/); kernel = substr($0, RSTART, RLENGTH)
    match($0, /for .sm_[0-9]+/); arch = substr($0, RSTART + 5, RLENGTH - 5)
  }
  /stack frame/ && kernel != "" { stack = $1; stores = $5; loads = $9 }
  /Used [0-9]+ registers/ && kernel != "" {
    match($0, /Used [0-9]+/); regs = substr($0, RSTART + 5, RLENGTH - 5)
    printf "%-8s %-18s %4d registers %5d bytes stack %5d bytes spill stores %5d bytes spill loads\n", arch, kernel, regs, stack, stores, loads
    kernel = ""
  }'

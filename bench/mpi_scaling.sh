#!/usr/bin/env bash
# Distribution overhead and load balance of the MPI build: runs one deck with
# 1, 2, 4 and 8 ranks on this machine, the cores split evenly among the ranks
# (each rank takes hardware threads / ranks host workers), and prints each
# run's wall time, its ratio to one rank and the program's own timing lines.
# Usage: bench/mpi_scaling.sh [DECK [BUILD_DIR [OUTPUT_NAME]]]
#   (default examples/highres.deck, build/mpi, out.stl in a scratch directory)
set -euo pipefail
source "$(dirname "$0")/bench_common.sh"
deck="${1:-$root/examples/highres.deck}"
build="${2:-$root/build/mpi}"
name="${3:-out.stl}"
program="$build/bin/fractallevelset"
bench_require_built "$program" mpi
bench_require_mpirun
bench_mpiflags --bind-to none
bench_scratch

base=""
for np in 1 2 4 8; do
  start=$(date +%s%N)
  mpirun "${mpiflags[@]}" -np "$np" "$program" "$deck" "$scratch/$name" > "$scratch/log.$np"
  end=$(date +%s%N)
  ms=$(( (end - start) / 1000000 ))
  [ -n "$base" ] || base=$ms
  echo "== $np rank(s), $(( $(nproc) / np > 0 ? $(nproc) / np : 1 )) workers each: ${ms} ms wall, $(awk -v a="$ms" -v b="$base" 'BEGIN { printf "%.3f", a / b }') of one rank; output $(stat -c %s "$scratch/$name") bytes"
  grep -iE "rank|time|slowest|balance" "$scratch/log.$np" || true
  if [ "$np" = 1 ]; then mv "$scratch/$name" "$scratch/one.$name"; else
    cmp -s "$scratch/one.$name" "$scratch/$name" && echo "   same bytes as one rank" || echo "   DIFFERENT bytes from one rank"
  fi
done

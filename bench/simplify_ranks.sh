#!/usr/bin/env bash
# simplify over MPI ranks: the default deck at N^3 with the largest component,
# simplified to F triangles and not, in one process and under 2 and 4 ranks
# (the machine's cores split among them), the runs taking turns ROUNDS times.
# Prints each run's wall time, the largest peak resident size of a process
# (GNU time over mpirun: its largest child, rank 0 when it holds the most), the
# output's checksum and the simplify line.
# Usage: bench/simplify_ranks.sh [N [F [FORMAT [ROUNDS [BUILD_DIR]]]]]
#   (default 256, 1000000, binary-stl, 1, build/mpi)
set -euo pipefail
source "$(dirname "$0")/bench_common.sh"
n="${1:-256}"
target="${2:-1000000}"
format="${3:-binary-stl}"
rounds="${4:-1}"
build="${5:-$root/build/mpi}"
program="$build/bin/fractallevelset"
bench_require_built "$program" mpi
bench_require_mpirun
bench_require_gnu_time
bench_mpiflags --bind-to none
bench_scratch
settings=(-s Nx="$n" -s Ny="$n" -s Nz="$n" -s components=largest -s format="$format")

echo "== $(uptime)"
for round in $(seq "$rounds"); do
  for simplify in "$target" 0; do
    for np in 1 2 4; do
      launch=("$program")
      [ "$np" = 1 ] || launch=(mpirun "${mpiflags[@]}" -np "$np" "$program")
      out="$scratch/out.$format"
      rm -f "$out"
      start=$(date +%s%N)
      /usr/bin/time -f "%M" -o "$scratch/rss" "${launch[@]}" "${settings[@]}" -s simplify="$simplify" \
        "$root/examples/default.deck" "$out" > "$scratch/log"
      end=$(date +%s%N)
      printf '%s ranks %d simplify %s: %.2f s wall, peak %d MB, md5 %s; %s\n' "round $round" "$np" "$simplify" \
        "$(awk -v t=$(( end - start )) 'BEGIN { print t / 1e9 }')" $(( $(cat "$scratch/rss") / 1024 )) \
        "$(md5sum < "$out" | cut -c1-12)" "$(grep -m1 '^simplify: ' "$scratch/log" || echo 'not simplified')"
    done
  done
done
echo "== $(uptime)"

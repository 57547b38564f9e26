#!/usr/bin/env bash
# Runs examples/default.deck (64^3 cubes, maxiter 64) as a user would, in a
# scratch directory, with one worker and with all workers, and prints the
# program's lines and the whole-process time.
# Usage: bench/default_example.sh [BUILD_DIR]   (default build/host)
set -euo pipefail
source "$(dirname "$0")/bench_common.sh"
build="${1:-$root/build/host}"
program="$build/bin/fractallevelset"
bench_require_built "$program" default
bench_scratch
for workers in 1 0; do
  label=$([ "$workers" = 0 ] && echo "all ($(nproc)) workers" || echo "1 worker")
  echo "== $label"
  { cat "$root/examples/default.deck"; printf '\nworkers = %s\n' "$workers"; } > "$scratch/run.deck"
  start=$(date +%s%N)
  "$program" "$scratch/run.deck" "$scratch/out.stl"
  end=$(date +%s%N)
  echo "whole run: $(( (end - start) / 1000000 )) ms; out.stl $(stat -c %s "$scratch/out.stl") bytes"
done

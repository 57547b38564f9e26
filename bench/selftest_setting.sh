#!/usr/bin/env bash
# Runs the mesher self-test setting (125^3 cubes, maxiter 64) with one worker
# and with all workers, in a scratch directory, and prints its timing lines.
# Usage: bench/selftest_setting.sh [BUILD_DIR]   (default build/host)
set -euo pipefail
source "$(dirname "$0")/bench_common.sh"
build="${1:-$root/build/host}"
runner="$(realpath -m "$build")/bin/qorcu_selftests" # absolute: the runs are made in the scratch directory
bench_require_built "$runner" default
bench_scratch
cd "$scratch"
for workers in 1 0; do
  label=$([ "$workers" = 0 ] && echo "all ($(nproc)) workers" || echo "1 worker")
  echo "== $label"
  start=$(date +%s%N)
  "$runner" --workers "$workers" test_marchingtets
  end=$(date +%s%N)
  echo "whole run: $(( (end - start) / 1000000 )) ms; testout2.stl $(stat -c %s testout2.stl) bytes"
done

#!/usr/bin/env bash
# Runs the mesher self-test setting (125^3 cubes, maxiter 64) with one worker
# and with all workers, in a scratch directory, and prints its timing lines.
# Usage: bench/selftest_setting.sh [BUILD_DIR]   (default build/host)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/host}"
runner="$build/bin/qorcu_selftests"
[ -x "$runner" ] || { echo "build first: cmake --preset default && cmake --build --preset default" >&2; exit 1; }
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
for workers in 1 0; do
  label=$([ "$workers" = 0 ] && echo "all ($(nproc)) workers" || echo "1 worker")
  echo "== $label"
  start=$(date +%s%N)
  "$runner" --workers "$workers" test_marchingtets
  end=$(date +%s%N)
  echo "whole run: $(( (end - start) / 1000000 )) ms; testout2.stl $(stat -c %s testout2.stl) bytes"
done

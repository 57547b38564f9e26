#!/usr/bin/env bash
# Builds the host backend and meshes the default example into OUTPUT (default
# output.stl); a relative OUTPUT is taken from the caller's directory.
set -euo pipefail
out="${1:-output.stl}"
case "$out" in
  /* | -) ;;
  *) out="$PWD/$out" ;;
esac
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake --preset default
cmake --build --preset default -j "$(nproc)" --target fractallevelset_app
./build/host/bin/fractallevelset examples/default.deck "$out"

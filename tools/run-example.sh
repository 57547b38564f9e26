#!/usr/bin/env bash
# Builds the host backend and meshes the default example into ./output.stl.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake --preset default
cmake --build --preset default -j "$(nproc)" --target fractallevelset_app
./build/host/bin/fractallevelset examples/default.deck "${1:-output.stl}"

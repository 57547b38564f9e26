#!/usr/bin/env bash
# Builds the host backend and runs every test. Arguments go to the configure
# step (CI passes -DQORCU_WERROR=ON).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
jobs=$(nproc)
cmake --preset default "$@"
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"

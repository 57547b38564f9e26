#!/usr/bin/env bash
# Builds the host backend and runs every test, installs it into an empty
# prefix and builds a project against it, pip-installs the Python package into
# a virtual environment and runs its tests there, then the MPI build and its
# tests under 1 to 4 ranks. Arguments go to both configure steps (CI passes
# -DQORCU_WERROR=ON).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh fuzz mpi
jobs=$(nproc)
cmake --preset default "$@"
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"
bash tools/test-install.sh build/host
bash tools/test-pip.sh build/host

cmake --preset mpi "$@"
cmake --build --preset mpi -j "$jobs" --target fractallevelset_mpi_tests fractallevelset_app
bash tools/test-mpi.sh build/mpi

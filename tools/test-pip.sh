#!/usr/bin/env bash
# pip install . as a user would, offline with Debian's tools: a virtual
# environment that sees Debian's packages (numpy), the package built by
# setup.py's CMake step, and the module's tests run by the environment's
# interpreter from outside the source tree. setup.py takes the module from the
# build tree given when that tree built it for Debian's interpreter (the one the
# environment is made from), so the library is not built a second time;
# otherwise it builds its own in build/pip (kept between runs).
# Argument: the build tree whose program the tests compare with (default build/host).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
build="$root/${1:-build/host}"
program="$build/bin/fractallevelset"
[ -x "$program" ] || { echo "pip test: no program at $program (build it first)" >&2; exit 1; }
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

/usr/bin/python3 -m venv --system-site-packages "$scratch/v"
if grep -qx 'Python_EXECUTABLE:FILEPATH=/usr/bin/python3' "$build/CMakeCache.txt" 2>/dev/null &&
  grep -qx 'QORCU_BUILD_PYTHON:BOOL=ON' "$build/CMakeCache.txt"; then
  export FRACTALLEVELSET_BUILD_DIR="$build"
fi
CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" \
  "$scratch/v/bin/pip" install --no-build-isolation --no-index --quiet "$root"
cp -r python/tests "$scratch/tests"
cd "$scratch"
"$scratch/v/bin/python" -c "import fractallevelset as f, sys; sys.exit(not f.__file__.startswith('$scratch/v/'))" ||
  { echo "pip test: the environment does not import its own fractallevelset" >&2; exit 1; }
QORCU_PROGRAM="$program" "$scratch/v/bin/python" -m unittest discover -s "$scratch/tests" -p "test_*.py"
echo "pip test passed: fractallevelset $("$scratch/v/bin/python" -c 'import fractallevelset as f; print(f.__version__)') from pip install ."

#!/usr/bin/env bash
# Installs a built tree into an empty prefix as a user would, runs the program
# from the prefix's bin, and builds and runs a small project that finds the
# libraries with find_package. Argument: the build tree (default build/host).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/host}"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
fail() { echo "install test: $*" >&2; exit 1; }

prefix="$scratch/prefix"
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" || fail "cmake --install failed: $(tail -3 "$scratch/install.log")"

echo "== the installed program"
program="$prefix/bin/fractallevelset"
[ -x "$program" ] || fail "no program at $program"
version="$(grep -oP '^project\(\w+ VERSION \K[0-9.]+' CMakeLists.txt)"
[ "$("$program" -V)" = "fractallevelset $version" ] || fail "$program -V says '$("$program" -V)', not fractallevelset $version"
(cd "$scratch" && "$program" -q -s Nx=12 -s Ny=12 -s Nz=12 -o run.ply) || fail "$program failed"
[ -s "$scratch/run.ply" ] || fail "the installed program wrote no mesh"

echo "== a project that finds the package"
mkdir -p "$scratch/consumer"
cat >"$scratch/consumer/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(consumer CXX)
find_package(fractallevelset 1.0 CONFIG REQUIRED)
add_executable(consumer main.cpp)
target_link_libraries(consumer PRIVATE qorcu::fractallevelset)
CMAKE
cat >"$scratch/consumer/main.cpp" <<'CPP'
#include "fractallevelset/program/version.hpp"
#include "fractallevelset/settings/settings.hpp"
#include "qorstring/qorstring4_class.hpp"

#include <cstdio>

int main()
{
    namespace fls = qorcuda::fractallevelset;
    const qor::qorstring key(fls::setting_keys[fls::find_setting("Nx")].key);
    std::printf("%s %s %d\n", fls::program_version(), key.cstring, fls::setting_key_count);
    return 0;
}
CPP
cmake -S "$scratch/consumer" -B "$scratch/consumer/build" -DCMAKE_PREFIX_PATH="$prefix" >"$scratch/consumer.log" 2>&1 ||
  fail "the consumer does not configure: $(tail -5 "$scratch/consumer.log")"
cmake --build "$scratch/consumer/build" -j 2 >>"$scratch/consumer.log" 2>&1 ||
  fail "the consumer does not build: $(tail -5 "$scratch/consumer.log")"
said="$("$scratch/consumer/build/consumer")"
case "$said" in
  "$version Nx "[0-9]*) ;;
  *) fail "the consumer said '$said'" ;;
esac
if [ -f "$build/python/fractallevelset/__init__.py" ]; then
  echo "== the installed Python package"
  # Where a virtual environment made at the prefix looks, as the interpreter says.
  site="$prefix/$(/usr/bin/python3 -c "import sysconfig; print(sysconfig.get_path('platlib', 'posix_prefix', {'platbase': '.', 'base': '.'}))")/fractallevelset"
  [ -f "$site/__init__.py" ] && [ -f "$site/py.typed" ] && [ -f "$site/__init__.pyi" ] ||
    fail "no whole Python package in $site: $(find "$prefix" -name __init__.py -path '*fractallevelset*' | head -1)"
  /usr/bin/python3 -m venv --system-site-packages --without-pip "$prefix" ||
    fail "no virtual environment at $prefix"
  (cd "$scratch" && "$prefix/bin/python" -c \
    "import fractallevelset as f; assert f.__file__.startswith('$prefix'); assert f.__version__ == '$version'; f.area(Nx=6, Ny=6, Nz=6)") ||
    fail "the package installed in $site does not run from a virtual environment at the prefix"
fi
echo "install test passed: $prefix/bin, include, lib/cmake/fractallevelset; consumer said '$said'"

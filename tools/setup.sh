#!/usr/bin/env bash
# Installs the Debian packages the build and its checks need when the machine
# lacks them. Groups: (none) build, tests and the mesh clients the tests open
# files with; "fuzz" clang with its sanitizer runtime; "mpi" Open MPI.
set -euo pipefail

missing=()
need_cmd() { command -v "$1" >/dev/null 2>&1 || missing+=("$2"); }
need_file() { [ -e "$1" ] || missing+=("$2"); }

# The MPI header and library files themselves: mpicxx and mpirun come with the
# runtime package too (VTK's Python package brings it), which has neither.
# Looks where the wrapper says they are and where Debian puts Open MPI's.
mpi_dev_files() {
  local arch d header="" library=""
  local inc=() lib=()
  arch="$(gcc -print-multiarch 2>/dev/null || true)"
  [ -n "$arch" ] || arch=x86_64-linux-gnu
  if command -v mpicxx >/dev/null 2>&1; then
    read -r -a inc <<<"$(mpicxx --showme:incdirs 2>/dev/null || true)"
    read -r -a lib <<<"$(mpicxx --showme:libdirs 2>/dev/null || true)"
  fi
  inc+=("/usr/lib/$arch/openmpi/include" /usr/include/openmpi)
  lib+=("/usr/lib/$arch/openmpi/lib" "/usr/lib/$arch")
  for d in "${inc[@]}"; do [ -f "$d/mpi.h" ] && header="$d/mpi.h"; done
  for d in "${lib[@]}"; do [ -e "$d/libmpi.so" ] && library="$d/libmpi.so"; done
  [ -n "$header" ] && [ -n "$library" ]
}

need_cmd cmake cmake
need_cmd g++ g++
need_file /usr/include/gtest/gtest.h libgtest-dev
need_file /usr/include/gmock/gmock.h libgmock-dev
need_file /usr/include/benchmark/benchmark.h libbenchmark-dev
need_file /usr/include/png.h libpng-dev
need_file /usr/include/zlib.h zlib1g-dev
need_file /usr/include/hwy/highway.h libhwy-dev
# The Python module: pybind11 and the headers of Debian's interpreter.
need_file /usr/include/pybind11/pybind11.h pybind11-dev
need_file "$(/usr/bin/python3 -c 'import sysconfig; print(sysconfig.get_paths()["include"])' 2>/dev/null)/Python.h" python3-dev
# pip install . into a virtual environment, offline: venv, pip, setuptools, wheel.
/usr/bin/python3 -c 'import ensurepip' >/dev/null 2>&1 || missing+=(python3-venv)
/usr/bin/python3 -m pip --version >/dev/null 2>&1 || missing+=(python3-pip)
/usr/bin/python3 -c 'import setuptools' >/dev/null 2>&1 || missing+=(python3-setuptools)
/usr/bin/python3 -c 'import wheel' >/dev/null 2>&1 || missing+=(python3-wheel)
need_cmd admesh admesh
/usr/bin/python3 -c 'import numpy' >/dev/null 2>&1 || missing+=(python3-numpy)
/usr/bin/python3 -c 'import stl' >/dev/null 2>&1 || missing+=(python3-stl)
/usr/bin/python3 -c 'import vtk' >/dev/null 2>&1 || missing+=(python3-vtk9)
/usr/bin/python3 -c 'import meshio' >/dev/null 2>&1 || missing+=(python3-meshio)
# 3MF's own library, which the tests read packages with.
need_file /usr/include/lib3mf/Model/COM/NMR_DLLInterfaces.h lib3mf-dev

for group in "$@"; do
  case "$group" in
    fuzz)
      need_cmd clang++ clang
      compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null || missing+=(libclang-rt-14-dev)
      ;;
    mpi)
      need_cmd mpicxx libopenmpi-dev
      mpi_dev_files || missing+=(libopenmpi-dev)
      need_cmd mpirun openmpi-bin
      ;;
    *) echo "setup: unknown group '$group' (known: fuzz, mpi)" >&2; exit 2 ;;
  esac
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q "${missing[@]}"
fi

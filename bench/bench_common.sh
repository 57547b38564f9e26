# shellcheck shell=bash
# Steps the bench scripts share; each sources this file:
#   source "$(dirname "$0")/bench_common.sh"
# Sets root, the checkout this file is in.

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# bench_require_built FILE PRESET: fails, saying how to build it, unless FILE
# (built by the cmake preset PRESET) is there.
bench_require_built() {
  [ -x "$1" ] && return 0
  echo "build first: cmake --preset $2 && cmake --build --preset $2" >&2
  exit 1
}

# Fails unless mpirun is on PATH.
bench_require_mpirun() {
  command -v mpirun >/dev/null && return 0
  echo "mpirun not found" >&2
  exit 1
}

# Fails unless GNU time (/usr/bin/time) is there.
bench_require_gnu_time() {
  [ -x /usr/bin/time ] && return 0
  echo "GNU time not found (apt-get install time)" >&2
  exit 1
}

# bench_mpiflags [FLAG...]: sets mpiflags, mpirun's flags on this machine: more
# ranks than cores, the FLAGs, and root when the script runs as root.
bench_mpiflags() {
  mpiflags=(--oversubscribe "$@")
  if [ "$(id -u)" -eq 0 ]; then mpiflags+=(--allow-run-as-root); fi
}

# Sets scratch, a new directory removed when the script exits.
bench_scratch() {
  scratch="$(mktemp -d)"
  trap 'rm -rf "$scratch"' EXIT
}

#!/usr/bin/env bash
# Builds the fuzz targets with clang (ASan + UBSan + libFuzzer) in build/fuzz
# and runs each for its share of SECONDS seconds (default 60, split evenly:
# the deck target, then the writers target), from its seed corpus and
# dictionary. Exits non-zero on any finding; the crashing input is left in
# build/fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
jobs="${FUZZ_JOBS:-2}"
cxx="$(command -v clang++ || command -v clang++-14 || true)"
if [ -z "$cxx" ]; then
  echo "fuzz: clang++ not found (install clang)" >&2
  exit 1
fi
mkdir -p build
# Line tables are all a finding's stack trace needs, at a fraction of full debug
# information's compile time.
cmake -S . -B build/fuzz -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -gline-tables-only -DNDEBUG" \
  -DQORCU_BACKEND=host -DQORCU_BUILD_FUZZ=ON -DQORCU_BUILD_TESTS=OFF -DQORCU_BUILD_BENCH=OFF \
  -DQORCU_BUILD_PROGRAMS=OFF > build/fuzz.configure.log
cmake --build build/fuzz -j "$jobs" --target deck_fuzz writers_fuzz
findings=build/fuzz/findings
mkdir -p "$findings"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
share=$(( seconds / 2 > 0 ? seconds / 2 : 1 ))
# target, the longest input it reads
for target in "deck 65536" "writers 8192"; do
  set -- $target
  name="$1" max_len="$2"
  # New inputs go to a work corpus, so the seeds in the tree stay as they are.
  work="build/fuzz/corpus/$name"
  mkdir -p "$work"
  echo "fuzz: ${name}_fuzz for ${share} s"
  "build/fuzz/bin/${name}_fuzz" -max_total_time="$share" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$findings/" -dict="fuzz/$name.dict" "$work" "fuzz/corpus/$name"
done

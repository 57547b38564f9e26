#!/usr/bin/env bash
# Runs the MPI tests under mpirun with 1, 2, 3 and 4 ranks (loopback, this
# machine). Fails, rather than skips, when mpirun is missing or cannot start.
# Usage: tools/test-mpi.sh [BUILD_DIR]   (default build/mpi, from the mpi preset)
# Then the program itself: the same output bytes in every format from
# mpirun -np N as from one process, and failures agreed by every rank.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/mpi}"
tests="$build/bin/fractallevelset_mpi_tests"
program="$build/bin/fractallevelset"

fail() { echo "test-mpi: $*" >&2; exit 1; }

command -v mpirun >/dev/null 2>&1 || fail "mpirun not found (install openmpi-bin libopenmpi-dev)"
[ -x "$tests" ] || fail "$tests not built: cmake --preset mpi && cmake --build --preset mpi"

mpiflags=(--oversubscribe)
[ "$(id -u)" -eq 0 ] && mpiflags+=(--allow-run-as-root)
run() { timeout 300 mpirun "${mpiflags[@]}" -np "$@"; }

# mpirun must be able to start ranks at all.
run 2 true >/dev/null 2>&1 || fail "mpirun cannot start 2 ranks on this machine: $(run 2 true 2>&1 | head -3)"

for np in 1 2 3 4; do
  echo "== MPI tests, $np rank(s)"
  run "$np" "$tests" --gtest_brief=1 || fail "MPI tests failed with $np rank(s)"
done

if [ -x "$program" ]; then
  scratch="$(mktemp -d)"
  trap 'rm -rf "$scratch"' EXIT
  # A small bulb, and a grid of fewer slabs than ranks.
  for nz in 12 2; do
    deck="$scratch/n$nz.deck"
    printf 'xyz_min = (-1.2, -1.2, -1.2)\nxyz_max = (1.2, 1.2, 1.2)\nNx = 12\nNy = 12\nNz = %s\nmaxiter = 8\nthreshold = 2.0\nbailout = 10.0\nverbosity = 0\n' "$nz" > "$deck"
    for format in stl binary-stl ply ascii-ply obj 3mf; do
      out="out.$format"
      "$program" -s format=$format -s slab_layers=3 "$deck" "$scratch/one.$out" >/dev/null ||
        fail "one process failed on $deck"
      for np in 1 2 3 4; do
        rm -f "$scratch/many.$out"
        run "$np" "$program" -s format=$format -s slab_layers=3 "$deck" "$scratch/many.$out" >/dev/null ||
          fail "$np ranks failed on $deck"
        cmp -s "$scratch/one.$out" "$scratch/many.$out" || fail "$out from $np ranks differs from one process (Nz $nz)"
      done
      echo "== program: $format, Nz $nz, 1-4 ranks: same bytes as one process"
    done
  done
  # Components kept over all ranks: the same file, the same components line
  # and area kept as one process, at slab heights that put rank boundaries through them.
  deck="$scratch/n12.deck"
  for options in "-s components=largest" "-s components=outer" "-s min_component=20" "-s components=outer -s min_component=40"; do
    read -r -a opts <<<"$options"
    for format in ply binary-stl 3mf; do
      for layers in 1 3; do
        out="out.$format"
        "$program" "${opts[@]}" -s format=$format -s slab_layers=$layers "$deck" "$scratch/one.$out" >"$scratch/one.txt" ||
          fail "one process failed on $deck with $options"
        line="$(grep -E '^(components: |area kept=)' "$scratch/one.txt")" || fail "one process printed no components line"
        for np in 1 2 3 4; do
          rm -f "$scratch/many.$out"
          run "$np" "$program" "${opts[@]}" -s format=$format -s slab_layers=$layers "$deck" "$scratch/many.$out" \
            >"$scratch/many.txt" || fail "$np ranks failed on $deck with $options"
          cmp -s "$scratch/one.$out" "$scratch/many.$out" ||
            fail "$out from $np ranks with $options differs from one process (slab_layers $layers)"
          [ "$(grep -E '^(components: |area kept=)' "$scratch/many.txt")" = "$line" ] ||
            fail "$np ranks with $options said '$(grep -E '^(components|area kept)' "$scratch/many.txt")', one process '$line'"
        done
      done
      echo "== program: $options, $format, 1-4 ranks: same bytes and components lines as one process (${line//$'\n'/; })"
    done
  done
  # Vertex normals and colours: the same bytes from any number of ranks, at
  # slab heights that put rank boundaries through the faces around vertices.
  for options in "" "-s components=largest -s cap=1 -s up=z"; do
    read -r -a opts <<<"$options -s normals=1 -s colour=iterations"
    for format in ply ascii-ply; do
      for layers in 1 3; do
        "$program" "${opts[@]}" -s format=$format -s slab_layers=$layers "$deck" "$scratch/one.ply" >/dev/null ||
          fail "one process failed with normals and colours ($options)"
        for np in 2 3 4; do
          rm -f "$scratch/many.ply"
          run "$np" "$program" "${opts[@]}" -s format=$format -s slab_layers=$layers "$deck" "$scratch/many.ply" \
            >/dev/null || fail "$np ranks failed with normals and colours ($options)"
          cmp -s "$scratch/one.ply" "$scratch/many.ply" ||
            fail "$format with normals and colours from $np ranks differs from one process ($options, slab_layers $layers)"
        done
      done
      echo "== program: normals and colours $options, $format, 2-4 ranks: same bytes as one process"
    done
    # 3MF holds the colours (its colour group before the object), not normals.
    read -r -a opts <<<"$options -s colour=iterations"
    for layers in 1 3; do
      "$program" "${opts[@]}" -s slab_layers=$layers "$deck" "$scratch/one.3mf" >/dev/null ||
        fail "one process failed with colours in 3mf ($options)"
      for np in 2 3 4; do
        rm -f "$scratch/many.3mf"
        run "$np" "$program" "${opts[@]}" -s slab_layers=$layers "$deck" "$scratch/many.3mf" >/dev/null ||
          fail "$np ranks failed with colours in 3mf ($options)"
        cmp -s "$scratch/one.3mf" "$scratch/many.3mf" ||
          fail "3mf with colours from $np ranks differs from one process ($options, slab_layers $layers)"
      done
    done
    echo "== program: colours $options, 3mf, 2-4 ranks: same bytes as one process"
  done
  # tile_rows under several ranks: whole layers, the same bytes as one process
  # in tiles, and one warning from rank 0.
  for format in ply binary-stl 3mf; do
    "$program" -s format=$format -s tile_rows=5 "$deck" "$scratch/one.$format" >/dev/null ||
      fail "one process failed in tiles"
    run 2 "$program" -s format=$format -s tile_rows=5 "$deck" "$scratch/many.$format" >/dev/null 2>"$scratch/many.err" ||
      fail "2 ranks failed with tile_rows"
    cmp -s "$scratch/one.$format" "$scratch/many.$format" || fail "$format from 2 ranks with tile_rows differs from one process"
    [ "$(grep -c 'tile_rows = 5 is not used under 2 ranks' "$scratch/many.err")" = 1 ] ||
      fail "2 ranks with tile_rows said: $(cat "$scratch/many.err")"
  done
  echo "== program: tile_rows under 2 ranks: whole layers, one warning, the same bytes as one process in tiles"
  # Simplified over ranks: rank 0 simplifies every rank's slabs in slab order,
  # so any rank count gives the bytes and the lines of one process (whose
  # slab height differs), with the kept component and a capped cut box; admesh,
  # joining the facets by position, repairs nothing in the binary STL.
  command -v admesh >/dev/null 2>&1 || fail "admesh not found (tools/setup.sh installs it)"
  deck="$scratch/n32.deck"
  printf 'xyz_min = (-1.2, -1.2, -1.2)\nxyz_max = (1.2, 1.2, 1.2)\nNx = 32\nNy = 32\nNz = 32\nmaxiter = 8\nthreshold = 2.0\nbailout = 10.0\nverbosity = 0\n' > "$deck"
  for options in "-s components=largest" "-s components=largest -s cap=1 -s xyz_min=(-1.2,-1.2,-0.3)"; do
    read -r -a opts <<<"$options -s simplify=2000"
    for format in binary-stl ply 3mf; do
      out="out.$format"
      "$program" "${opts[@]}" -s format=$format -s slab_layers=5 "$deck" "$scratch/one.$out" >"$scratch/one.txt" ||
        fail "one process failed to simplify ($options)"
      line="$(grep -E '^(components|simplify): ' "$scratch/one.txt")" || fail "one process printed no simplify line"
      for np in 1 2 3 4; do
        rm -f "$scratch/many.$out"
        run "$np" "$program" "${opts[@]}" -s format=$format "$deck" "$scratch/many.$out" >"$scratch/many.txt" ||
          fail "$np ranks failed to simplify ($options)"
        cmp -s "$scratch/one.$out" "$scratch/many.$out" ||
          fail "simplified $out from $np ranks differs from one process ($options)"
        [ "$(grep -E '^(components|simplify): ' "$scratch/many.txt")" = "$line" ] ||
          fail "$np ranks simplifying ($options) said '$(grep -E '^(components|simplify)' "$scratch/many.txt")', one process '$line'"
      done
      if [ "$format" = binary-stl ]; then
        report="$(admesh "$scratch/one.$out" 2>&1)"
        for label in "Number of parts" "Total disconnected facets" "Degenerate facets" "Edges fixed" "Facets removed" \
          "Facets added" "Facets reversed" "Backwards edges" "Normals fixed"; do
          want=0
          [ "$label" = "Number of parts" ] && want=1
          got="$(grep -E "^$label +:" <<<"$report" | head -1 | sed -E 's/^[^:]*: *([0-9]+).*/\1/')"
          [ "$got" = "$want" ] || fail "admesh on the simplified binary STL ($options): $label $got, not $want"
        done
      fi
      echo "== program: simplify $options, $format, 1-4 ranks: same bytes and lines as one process (${line//$'\n'/; })"
    done
  done
  # Every welded run prints its components, under several ranks too.
  run 2 "$program" -s format=ply "$deck" "$scratch/all.ply" | grep -q '^components: [0-9]* (kept ' ||
    fail "a welded run under 2 ranks printed no components line"
  rm -f "$scratch"/one.* "$scratch"/many.* "$scratch"/all.ply
  # A bad deck stops every rank with exit 2 and one line; a failed write
  # replaces nothing and leaves no temporary.
  printf 'Nx = 12abc\n' > "$scratch/bad.deck"
  set +e
  run 3 "$program" "$scratch/bad.deck" "$scratch/bad.stl" >"$scratch/out.txt" 2>"$scratch/err.txt"
  status=$?
  set -e
  [ "$status" -ne 0 ] || fail "a bad deck under 3 ranks exited 0"
  [ "$(grep -c '^error: ' "$scratch/err.txt")" = 1 ] || fail "a bad deck under 3 ranks gave not one error line: $(cat "$scratch/err.txt")"
  # What runs in one process only is refused under several ranks, before any
  # work, with exit 2 and the one line naming it; one rank runs it.
  refusals=(
    "-s operatingmode=3 -s study_grids=4 -s study_maxiter=2|operatingmode = 3 (resolution study) runs in one process|$scratch/st"
    "-s pipeline=direct|pipeline = direct runs in one process|$scratch/direct.stl"
    "-s preview=$scratch/p.png|preview is drawn by a run of one process|$scratch/pv.stl"
    "|the ranks write one regular file, not the standard output|-"
    "-s components=largest -s format=stl|components and min_component with format stl are chosen by a run of one process|$scratch/cs.stl"
  )
  for row in "${refusals[@]}"; do
    IFS='|' read -r options why output <<<"$row"
    read -r -a opts <<<"$options"
    set +e
    run 2 "$program" "${opts[@]}" "$scratch/n2.deck" "$output" >"$scratch/out.txt" 2>"$scratch/err.txt"
    status=$?
    set -e
    [ "$status" -eq 2 ] || fail "'$options' under 2 ranks exited $status, not 2"
    # mpirun adds its own lines about the exit status; the program says one.
    [ "$(grep -E '^(error|warning): ' "$scratch/err.txt")" = "error: $why; run it without mpirun or with -np 1" ] ||
      fail "'$options' under 2 ranks said: $(cat "$scratch/err.txt")"
    [ -z "$(ls "$scratch" | grep -E '^(st\.|direct|p\.png|pv|cs)')" ] || fail "'$options' under 2 ranks wrote a file"
    run 1 "$program" -q "${opts[@]}" "$scratch/n2.deck" "$output" >/dev/null 2>"$scratch/err.txt" ||
      fail "'$options' in one rank failed: $(cat "$scratch/err.txt")"
    rm -f "$scratch"/st.* "$scratch"/direct.stl "$scratch"/p.png "$scratch"/pv.stl "$scratch"/cs.stl
  done
  echo "== program: one-process features refused under 2 ranks"
  mkdir "$scratch/ro" && echo old > "$scratch/ro/keep.stl" && chmod 555 "$scratch/ro"
  if [ "$(id -u)" -ne 0 ]; then
    set +e
    run 3 "$program" "$scratch/n12.deck" "$scratch/ro/keep.stl" >/dev/null 2>&1
    status=$?
    set -e
    [ "$status" -ne 0 ] || fail "an unwritable output under 3 ranks exited 0"
    [ "$(cat "$scratch/ro/keep.stl")" = old ] || fail "a failed run under 3 ranks changed the old file"
    [ "$(ls -A "$scratch/ro")" = keep.stl ] || fail "a failed run under 3 ranks left a temporary"
  fi
  chmod 755 "$scratch/ro"
  echo "== program: failures agreed by every rank"
fi
echo "== MPI tests passed"

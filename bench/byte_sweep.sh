#!/usr/bin/env bash
# Checksums of every output over formats x slab_layers x tile_rows x workers (with
# components and caps), 3MF with colours, the preview, the estimate lines, the 125^3 direct ASCII STL,
# and MPI runs of 1 to 4 ranks; timings and temporary paths masked. Run it before
# and after a change and compare: the files must be the same.
# Usage: bench/byte_sweep.sh PROGRAM MPI_PROGRAM|"" OUT
set -uo pipefail
source "$(dirname "$0")/bench_common.sh"
bin="$1"; mpibin="${2:-}"; out="$3"
bench_scratch
mask() { sed -E "s#$scratch#W#g" | sed -E 's/[0-9.]+ msec/X msec/g; s/field [0-9]+ ms, extraction [0-9]+ ms, output [0-9]+ ms; busy [0-9]+%, [0-9]+%, [0-9]+% of [0-9]+ ms/TIMES/; s/workers +[0-9]+/workers N/'; }
{
for fmt in stl binary-stl ply ascii-ply; do
 for sl in 0 1 5; do for tr in 0 7; do for wk in 1 4; do
  for extra in "" "-s components=largest" "-s cap=1 -s min_component=20"; do
   [ "$fmt" = stl ] && [ -n "$extra" ] && [ "$extra" != "-s cap=1 -s min_component=20" ] && continue
   f="$scratch/o.$fmt"
   txt=$("$bin" -s Nx=24 -s Ny=22 -s Nz=26 -s maxiter=16 -s format=$fmt -s slab_layers=$sl -s tile_rows=$tr -s workers=$wk $extra -o "$f" 2>&1 | mask | md5sum | cut -c1-12)
   echo "$fmt sl=$sl tr=$tr wk=$wk [$extra] file=$(md5sum < "$f" | cut -c1-12) text=$txt"
  done
 done; done; done
done
# 3MF with vertex colours
for sl in 0 1 5; do for tr in 0 7; do for wk in 1 4; do
 f="$scratch/c.3mf"
 txt=$("$bin" -s Nx=24 -s Ny=22 -s Nz=26 -s maxiter=16 -s format=3mf -s colour=iterations -s slab_layers=$sl -s tile_rows=$tr -s workers=$wk -o "$f" 2>&1 | mask | md5sum | cut -c1-12)
 echo "3mf colours sl=$sl tr=$tr wk=$wk file=$(md5sum < "$f" | cut -c1-12) text=$txt"
done; done; done
# preview and area-only
"$bin" -s Nx=40 -s maxiter=16 -s operatingmode=2 -s preview="$scratch/p.png" 2>&1 | mask > "$scratch/t"; echo "preview png=$(md5sum < "$scratch/p.png"|cut -c1-12) text=$(md5sum < "$scratch/t"|cut -c1-12)"
"$bin" -s Nx=40 -s maxiter=16 -s preview="$scratch/p.png" -s format=ply -o "$scratch/q.ply" 2>&1 | mask > "$scratch/t"; echo "preview+ply png=$(md5sum < "$scratch/p.png"|cut -c1-12) ply=$(md5sum < "$scratch/q.ply"|cut -c1-12) text=$(md5sum < "$scratch/t"|cut -c1-12)"
for e in '-s format=ply' '-s format=stl -s tile_rows=5' '-s format=binary-stl -s preview=p.png -s components=largest'; do "$bin" -n -s Nx=48 $e 2>&1 | sed -E 's/, [0-9.]+ [KMG]iB available//' | grep -v -E 'time|free space' | md5sum | sed "s/^/estimate-counts [$e] /"; done
# direct 125^3 ASCII STL (the self-test setting)
"$bin" -s Nx=125 -s Ny=125 -s Nz=125 -s pipeline=direct -o "$scratch/d.stl" 2>&1 | mask > "$scratch/t"; echo "direct125 file=$(md5sum < "$scratch/d.stl"|cut -c1-12) text=$(md5sum < "$scratch/t"|cut -c1-12)"
"$bin" -s Nx=64 -o "$scratch/l.stl" 2>&1 | mask > "$scratch/t"; echo "lattice64 stl file=$(md5sum < "$scratch/l.stl"|cut -c1-12) text=$(md5sum < "$scratch/t"|cut -c1-12)"
if [ -n "$mpibin" ]; then
 bench_mpiflags
 for np in 1 2 3 4; do for fmt in stl binary-stl ply ascii-ply; do for extra in "" "-s components=largest"; do
  [ "$fmt" = stl ] && [ -n "$extra" ] && continue
  f="$scratch/m.$fmt"
  txt=$(timeout 300 mpirun "${mpiflags[@]}" -np $np "$mpibin" -s Nx=24 -s Ny=22 -s Nz=26 -s maxiter=16 -s format=$fmt -s slab_layers=3 $extra -o "$f" 2>&1 | mask | md5sum | cut -c1-12)
  echo "mpi np=$np $fmt [$extra] file=$(md5sum < "$f" | cut -c1-12) text=$txt"
 done; done; done
 for np in 1 2 3 4; do
  f="$scratch/m.3mf"
  timeout 300 mpirun "${mpiflags[@]}" -np $np "$mpibin" -s Nx=24 -s Ny=22 -s Nz=26 -s maxiter=16 -s format=3mf -s colour=iterations -s slab_layers=3 -o "$f" >/dev/null 2>&1
  echo "mpi np=$np 3mf colours file=$(md5sum < "$f" | cut -c1-12)"
 done
fi
} > "$out"

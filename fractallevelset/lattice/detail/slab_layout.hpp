#pragma once
// Where a slab's arrays lie in its two device buffers: the axis tables and
// value lattices in one (sampled on their own, the next slab's while this
// one's cubes are walked), the per-chunk arrays of the cube passes and the
// vertex table in the other.

#include "fractallevelset/lattice/geometry.hpp"

#include <cstddef>

namespace qorcuda {
namespace fractallevelset {

// The per-chunk int arrays of the cube passes.
enum chunk_int : int { c_counts, c_nan, c_wcounts, c_wkept, c_wflat, c_wcoincident, c_wnonfinite, c_wlost, chunk_ints };

// Byte offsets of a slab's axis tables and value lattices in their buffer.
struct lattice_layout {
    std::size_t axes;
    std::size_t values[lattice_kinds];
    std::size_t total;
};

// Byte offsets of the parts of one slab's work buffer.
struct slab_layout {
    std::size_t ints[chunk_ints];
    std::size_t offsets, woffsets, area;
    std::size_t vbits, vbase, row_counts, row_base; // the vertex table (welded runs)
    std::size_t total;
};

lattice_layout lattice_layout_for(slab_lattices const& s);
// Points s's axis tables and lattices into buffer at, laid out by L.
void place_lattice_arrays(slab_lattices& s, lattice_layout const& L, char* at);

// The work buffer of a slab of nchunks chunks; the welded arrays in welded
// runs only (the unused ones share the first).
slab_layout slab_layout_for(slab_lattices const& s, int nchunks, bool welded);

} // namespace fractallevelset
} // namespace qorcuda

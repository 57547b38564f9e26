#pragma once
// What a run carries from slab to slab, so that no sample point is evaluated
// twice and a vertex keeps its id: the top corner and z-face layer of the
// layer below (copied to the host and back, bit for bit), the marks and word
// ids of its top vertex plane, the lower parts of a tile's last vertex row,
// and the ids where the current layer and the one below begin.

#include "fractallevelset/lattice/detail/vertex_slots.hpp"
#include "fractallevelset/lattice/geometry.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace qorcuda {
namespace fractallevelset {

// The top corner and z-face layers of the layer below, every row.
struct sample_carry {
    std::unique_ptr<float[]> values;
    int corner = 0; // corner points of a layer, (Nx + 1) (Ny + 1); the z-face points follow
    int zface = 0;

    // Sizes the carry for a grid of nx by ny cubes; allocate makes room.
    void size_for(int nx, int ny);
    bool allocate();
    // The slab's bottom layers from the carry (its rows of it); false when a copy fails.
    bool take_in(slab_lattices const& s) const;
    // The slab's top layers into the carry: every row it owns, all but its
    // last corner row unless it is the layer's last tile (the next tile still
    // reads that one as its bottom). False when a copy fails.
    bool keep_top(slab_lattices const& s, bool last_tile);
};

// The vertex numbering's carry.
struct vertex_carry {
    std::vector<std::uint64_t> bits;     // the top plane of the layer below: marks
    std::vector<std::int64_t> base;      // and word ids, every row
    std::vector<std::uint64_t> row_bits; // the lower parts of the last row of
    std::vector<std::int64_t> row_base;  // every sheet of the tile before
    std::int64_t next_vertex = 0;        // id of the next slab's first vertex
    std::int64_t layer_first = 0;        // id of the first vertex of the current layer (or slab of layers)
    std::int64_t below_first = 0;        // the same for the layer below
    int layer_k0 = -1;                   // the layer layer_first belongs to

    // A slab of first layer k0 begins: its layer's first id is next_vertex
    // when the layer is new.
    void enter_layer(int k0);
    // The smallest id a face of the slab may name.
    std::int64_t oldest_vertex(bool z_carried, bool y_carried) const;
    // Sheet 0 of table t from the plane below (z_carried), row 0's lower
    // parts from the tile before (y_carried); false when a copy fails.
    bool take_in(vertex_table const& t, slab_lattices const& s, bool z_carried, bool y_carried);
    // The parts of the top plane the slab numbered, into a plane of grid_ny
    // rows; 1, -1 when the carry cannot grow, -2 when a copy fails.
    int keep_top(vertex_table const& t, slab_lattices const& s, int grid_ny, bool y_carried);
    // The lower parts of the slab's last row, for the next tile of the layer;
    // 1, -1 or -2 as keep_top.
    int keep_last_row(vertex_table const& t, slab_lattices const& s);
};

} // namespace fractallevelset
} // namespace qorcuda

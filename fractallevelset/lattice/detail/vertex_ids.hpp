#pragma once
// The welded vertices of a slab numbered by slot (vertex_slots.hpp): a mark
// pass sets the bit of every slot that holds a vertex and counts each row's,
// the rows' counts are scanned into the id of each row's first vertex, and an
// id pass gives every word of marks its first id and computes the vertices'
// positions and keys into id order. A triangle then finds a vertex's id from
// its slot alone (vertex_slot_id).

#include "fractallevelset/lattice/detail/vertex_slots.hpp"
#include "fractallevelset/mesh/mesh_sink.hpp"
#include "fractallevelset/qorcufracls_marchingtets.hpp"

namespace qorcuda {
namespace fractallevelset {

// Device memory of the passes. Entries are row parts (vertex_row_entry); the
// passes take every entry the slab does not carry (vertex_row_carried).
struct vertex_pass_buffers {
    vertex_table t;
    bool z_carried;               // sheet 0 is the layer below's top plane
    bool y_carried;               // row 0's lower parts are the tile before's last row
    long rows;                    // row parts of the slab's sheets
    const int* wcounts;           // mark: welded triangles of each chunk of cubes (the count pass's)
    long* row_counts;             // mark: marked slots of each row part
    const std::int64_t* row_base; // ids: id of each row part's first marked slot
    std::int64_t first_vertex;    // ids: id of the slab's first vertex
    float* vertices;              // ids: 3 floats per vertex, by id - first_vertex
    weld_key* keys;               // ids: the key of each vertex, by id - first_vertex
};

// Marks both parts of row q of the slab's sheets (entries 2q and 2q + 1).
QORCU_HD void vertex_mark_row_tf(slab_lattices const& s, vertex_pass_buffers const& b, long q);
QORCU_HD void vertex_ids_row_tf(marchingtet_pars const& pars, slab_lattices const& s, vertex_pass_buffers const& b,
                                long r);

// Host launchers: 1, or -1 after printing "<kernel> error: <text>".
int lattice_mark_vertices(slab_lattices const& s, vertex_pass_buffers const& b);
int lattice_number_vertices(marchingtet_pars const& pars, slab_lattices const& s, vertex_pass_buffers const& b);

QORCU_GLOBAL void lattice_mark_vertices_kf(slab_lattices s, vertex_pass_buffers b);
QORCU_GLOBAL void lattice_number_vertices_kf(marchingtet_pars pars, slab_lattices s, vertex_pass_buffers b);

} // namespace fractallevelset
} // namespace qorcuda

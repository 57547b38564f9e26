#pragma once
// Welding across rank boundaries: a rank numbers its welded vertices locally
// in order of first appearance. The vertices on the bottom layer of its first
// slab may already have been numbered by the rank below (they lie on that
// rank's top layer); those are not written again but refer to the lower
// rank's vertex. The rest keep their order, so the file's numbering is the
// one a single process gives: the same vertices, faces and order.

#include "fractallevelset/distribution/run_distribution.hpp"

#include <cstdint>
#include <vector>

namespace qorcuda {
namespace fractallevelset {

struct rank_vertex_numbering {
    std::uint64_t local;                     // vertices this rank numbered
    std::uint64_t written;                   // of them, the ones it writes
    std::uint64_t base;                      // file index of its first written vertex
    std::uint64_t total;                     // vertices in the file
    std::vector<std::uint64_t> found_local;  // local indices, ascending, of vertices the rank below wrote
    std::vector<std::uint64_t> found_global; // their file indices
};

// Collective. nlocal: this rank's vertex count; bottom: the vertices of its
// first slab's bottom layer with their local indices; top: those of its last
// slab's top layer (a rank without slabs passes none). Exchanges keys with the
// neighbours (twice: keys, then the file indices once the counts are scanned).
// Returns 1 on every rank, or -1 on every rank.
int number_vertices_across_ranks(run_distribution const& d, std::uint64_t nlocal, const boundary_vertex* bottom,
                                 std::size_t nbottom, const boundary_vertex* top, std::size_t ntop,
                                 rank_vertex_numbering* out);

// Whether this rank writes its local vertex i.
bool vertex_written_here(rank_vertex_numbering const& n, std::uint64_t i);
// The file index of local vertex i.
std::uint64_t vertex_file_index(rank_vertex_numbering const& n, std::uint64_t i);

} // namespace fractallevelset
} // namespace qorcuda

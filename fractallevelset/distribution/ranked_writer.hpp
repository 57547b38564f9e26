#pragma once
// The output formats written by all ranks of a distribution into one file,
// the same bytes as one process's mesh_writer at the same slab height, from
// the same rows of the format table. Each rank puts the records of its slabs
// into its part of the shared target's body sections and rank 0 the header
// and closing, which need the counts over all ranks. The welded formats read
// each rank's indexed slabs and join the ranks at the end: the vertices on a
// rank's bottom layer that the rank below numbered on its top layer are not
// written again (rank_vertex_numbering), and a face of the bottom layer that
// the rank below already wrote is dropped as a duplicate, as one process's
// welder drops it. What the first slab of a rank above 0 writes is therefore held
// until the end.
//
// Sections: header; the triangles as meshed, or for a welded format the
// first slab's records and the later slabs' (one group); an indexed format's
// faces (as local ids in a spool until the file indices are known); the
// closing. A format that can put colour records first has a group of the
// first slab's and the later slabs' colour records before the vertices'.

#include "fractallevelset/distribution/rank_boundaries.hpp"
#include "fractallevelset/distribution/run_distribution.hpp"
#include "fractallevelset/files/output_target.hpp"
#include "fractallevelset/files/section_spool.hpp"
#include "fractallevelset/formats/deflate_pieces.hpp"
#include "fractallevelset/formats/face_vertices.hpp"
#include "fractallevelset/formats/format_table.hpp"
#include "fractallevelset/formats/parallel_text.hpp"
#include "fractallevelset/formats/record_groups.hpp"
#include "fractallevelset/mesh/mesh_sink.hpp"
#include "fractallevelset/mesh/placement.hpp"
#include "fractallevelset/mesh/sink_counts.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace qorcuda {
namespace fractallevelset {

struct ranked_writer {
    run_distribution dist;
    mesh_format format = mesh_format::stl;
    std::string path;
    int nx = 0, ny = 0; // the grid's cubes along x and y (to read keys' layers)
    output_target target{};
    bool finished = true;                     // the target is finished (or was never opened)
    bool failed = false;                      // this rank's part failed
    std::uint64_t max_triangles = UINT64_MAX; // refuse more (besides the format's own limit)
    sink_counts counts;                       // this rank's, summed over the ranks by the end
    placement place;                          // welded formats: where the vertices go (size, up)
    std::vector<float> placed;                // a slab's placed vertices
    text_scratch scratch;

    // The welded formats:
    std::int64_t nlocal = 0;                 // vertices this rank numbered
    face_vertices window;                    // not indexed: the vertices later faces may name
    long first_slab = -1;                    // this rank's first slab
    std::vector<float> first_vertices;       // indexed: its vertices (3 floats each)
    std::vector<float> first_normals;        //   their normals (3 floats each) when the run has them
    std::vector<std::uint8_t> first_colours; //   their colours (3 bytes each) when the run has them
    vertex_attributes attributes;            // indexed: what every vertex record carries
    std::vector<float> first_triangles;      // not indexed: its kept triangles (9 floats each)
    rank_boundaries boundaries;              // its first slab's bottom layer, its last slab's top layer
    section_spool faces;                     // indexed: 3 local ids (int64) per face
    long nfaces = 0;                         // indexed: faces spooled
    // A deflated format: the layers' first local vertex ids, and the pieces
    // of the first slab's vertices, the later slabs' and the faces', and with
    // colours first of the first slab's colours and the later slabs'.
    layer_starts layers;
    deflate_pieces first_pieces, later_pieces, face_pieces;
    deflate_pieces first_colour_pieces, later_colour_pieces;
};

// Collective: prepares the format's writer of path for the ranks of d over
// shared_output_open, for a grid of nx x ny cubes per layer. The target is
// finished by the sink's end (or by ranked_writer_abandon). Returns 1 on every
// rank, or -1 on every rank after one line (nothing to finish then).
int ranked_writer_open(run_distribution const& d, mesh_format format, const char* path, int nx, int ny,
                       ranked_writer* w);
// The sink writing through w (valid while w lives; w must not move). Its end
// is collective: when every rank's part succeeded, rank 0 writes the header
// and footer and the file replaces path; otherwise nothing is replaced, the
// temporary file is removed and end returns -1 on every rank.
mesh_sink ranked_writer_sink(ranked_writer* w);
// Collective: finishes the target as failed when the sink's end was not
// called (a run that stopped before its sinks), so no temporary file stays.
void ranked_writer_abandon(ranked_writer* w);
// What the ranks wrote and dropped, summed over all ranks (after the end, on
// every rank); bytes is the file's size.
sink_counts ranked_writer_counts(ranked_writer const& w);

} // namespace fractallevelset
} // namespace qorcuda

#pragma once
// The one-process writer of the output file, in any format of the format
// table, slab by slab: the row's header first (or a region reserved for it
// when its counts are known only at the end), each slab's records as they
// come (a welded format reads the slab's indexed mesh; an indexed format's
// faces are spooled beside the file and appended after the last vertex), then
// the closing and the header over its region. Written to a temporary file
// that replaces the target only when complete.

#include "fractallevelset/files/commit_group.hpp"
#include "fractallevelset/files/output_file.hpp"
#include "fractallevelset/files/spool_file.hpp"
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

struct mesh_writer {
    mesh_format format = mesh_format::stl;
    std::string path;
    output_file file;
    spool_file faces;    // indexed formats: the face list until the vertices are all written
    spool_file vertices; // colours first: the vertex records until the colours are all written
    bool opened = false;
    face_vertices window; // not indexed: the vertices later faces may name
    sink_counts counts;
    sink_progress progress{nullptr, nullptr};
    long nslabs = 0;
    long slabs_done = 0;
    std::size_t header_bytes = 0; // reserved for a header written last
    vertex_attributes attributes; // what every vertex record carries (the run's)
    // Refuse a mesh of more triangles (besides the format's own limit).
    std::uint64_t max_triangles = UINT64_MAX;
    placement place;           // welded formats: where the vertices go (size, up)
    std::vector<float> placed; // a slab's placed vertices
    // A deflated format: the grid's cubes along x and y (to read the keys'
    // layers; 0 when not known), the layers' first vertices, the vertex
    // pieces (to the file, or with colours first to their spool), the face
    // pieces (to the spool) and the colour pieces (to the file).
    int nx = 0, ny = 0;
    layer_starts layers;
    deflate_pieces vertex_pieces, face_pieces, colour_pieces;
    text_scratch scratch;
    // Not null: the file is sealed into the group at the end and renamed with
    // the group's other files (the picture) by the run.
    commit_group* group = nullptr;
};

// Prepares w to write path in format; nothing is opened before the sink's
// begin; progress may have a null hook.
void mesh_writer_init(mesh_writer* w, mesh_format format, const char* path, sink_progress progress);
// The sink of w (valid while w lives; w must not move).
mesh_sink mesh_writer_sink(mesh_writer* w);
// What the sink wrote and dropped so far.
sink_counts const& mesh_writer_counts(mesh_writer const& w);
// Prints the counts line for w's format.
void print_mesh_writer_counts(mesh_writer const& w);

// Whether a run gives what the format reads: 1, or -1 after one line.
int format_accepts_run(format_row const& row, mesh_run_info const& info);
// The most triangles a file of the format may hold when a writer limits them
// to at most limit.
std::uint64_t format_triangle_limit(format_row const& row, std::uint64_t limit);
// Prints the refusal of a mesh of more than limit triangles for path, and of
// more vertices than the format can index.
void print_too_many_triangles(format_row const& row, const char* path, std::uint64_t limit);
void print_too_many_vertices(format_row const& row, const char* path);

// Hands triangles (9 floats each, as meshed, without keys) to sink as one
// slab: the direct pipeline's bag written by a slab sink. Returns what the
// sink's end returns, or -1 when begin or the slab failed.
int write_triangles_through(mesh_sink sink, const float* triangles, long ntriangles, double area);

} // namespace fractallevelset
} // namespace qorcuda

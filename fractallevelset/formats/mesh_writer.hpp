#pragma once
// The one place a run gets the sink that writes its output file in the
// chosen format.

#include "fractallevelset/formats/format_table.hpp"
#include "fractallevelset/mesh/mesh_sink.hpp"
#include "fractallevelset/formats/ply.hpp"
#include "fractallevelset/mesh/sink_counts.hpp"
#include "fractallevelset/formats/stl_ascii.hpp"
#include "fractallevelset/formats/stl_binary.hpp"

namespace qorcuda {
namespace fractallevelset {

struct mesh_writer {
    mesh_format format = mesh_format::stl;
    stl_ascii_writer stl_ascii;
    stl_binary_writer stl_binary;
    ply_writer ply;
};

// Prepares w to write path in format; progress may have a null hook.
void mesh_writer_init(mesh_writer* w, mesh_format format, const char* path, sink_progress progress);
// The sink of w's format (valid while w lives; w must not move).
mesh_sink mesh_writer_sink(mesh_writer* w);
// What the sink wrote and dropped so far.
sink_counts const& mesh_writer_counts(mesh_writer const& w);
// Prints the counts line for w's format.
void print_mesh_writer_counts(mesh_writer const& w);

// Hands triangles (9 floats each, as meshed, without keys) to sink as one
// slab: the direct pipeline's bag written by a slab sink. Returns what the
// sink's end returns, or -1 when begin or the slab failed.
int write_triangles_through(mesh_sink sink, const float* triangles, long ntriangles, double area);

} // namespace fractallevelset
} // namespace qorcuda

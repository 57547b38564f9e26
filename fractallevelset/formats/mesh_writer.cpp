#include "fractallevelset/formats/mesh_writer.hpp"

namespace qorcuda {
namespace fractallevelset {

void mesh_writer_init(mesh_writer* w, mesh_format format, const char* path, sink_progress progress)
{
    w->format = format;
    switch (format) {
    case mesh_format::stl: stl_ascii_init(&w->stl_ascii, path, progress); break;
    case mesh_format::binary_stl: stl_binary_init(&w->stl_binary, path, progress); break;
    case mesh_format::ply: ply_init(&w->ply, path, false, progress); break;
    case mesh_format::ascii_ply: ply_init(&w->ply, path, true, progress); break;
    }
}

mesh_sink mesh_writer_sink(mesh_writer* w)
{
    switch (w->format) {
    case mesh_format::binary_stl: return stl_binary_sink(&w->stl_binary);
    case mesh_format::ply:
    case mesh_format::ascii_ply: return ply_sink(&w->ply);
    case mesh_format::stl: break;
    }
    return stl_ascii_sink(&w->stl_ascii);
}

sink_counts const& mesh_writer_counts(mesh_writer const& w)
{
    switch (w.format) {
    case mesh_format::binary_stl: return w.stl_binary.counts;
    case mesh_format::ply:
    case mesh_format::ascii_ply: return w.ply.counts;
    case mesh_format::stl: break;
    }
    return w.stl_ascii.counts;
}

void print_mesh_writer_counts(mesh_writer const& w)
{
    print_sink_counts(mesh_writer_counts(w), mesh_format_indexed(w.format));
}

int write_triangles_through(mesh_sink sink, const float* triangles, long ntriangles, double area)
{
    mesh_run_info info{1, 0, true, false};
    if (sink.begin(sink.ctx, info) < 0) {
        sink.end(sink.ctx, false);
        return -1;
    }
    slab_mesh s{};
    s.area = area;
    s.ntriangles = ntriangles;
    s.triangles = triangles;
    if (sink.slab(sink.ctx, s) < 0) {
        sink.end(sink.ctx, false);
        return -1;
    }
    return sink.end(sink.ctx, true);
}

} // namespace fractallevelset
} // namespace qorcuda

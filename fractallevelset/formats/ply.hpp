#pragma once
// PLY of the welded mesh, slab by slab: a vertex list (float x, y, z) and a
// face list (uchar count, int indices), binary little-endian or text. The
// vertices go to the file as they are numbered, the faces to a scratch file
// appended after the last vertex; the header, whose counts are known only at
// the end, is written last over a region of fixed size reserved at the start
// (a comment line takes up what the counts leave free).

#include "fractallevelset/mesh/mesh_sink.hpp"
#include "fractallevelset/formats/parallel_text.hpp"
#include "fractallevelset/mesh/sink_counts.hpp"
#include "fractallevelset/files/spool_file.hpp"
#include "fractallevelset/files/output_file.hpp"

#include <cstdint>
#include <string>

namespace qorcuda {
namespace fractallevelset {

struct ply_writer {
    std::string path;
    bool ascii = false;
    output_file file;
    spool_file faces;
    bool opened = false;
    sink_counts counts;
    sink_progress progress{nullptr, nullptr};
    long nslabs = 0;
    long slabs_done = 0;
    text_scratch scratch;
};

// The header for the counts, its first comment padded with pad spaces.
std::string ply_header(bool ascii, long long nvertices, long long nfaces, std::size_t pad);
// Bytes reserved for the header: the longest one, of 19-digit counts.
std::size_t ply_header_reserved(bool ascii);

// The text_jobs of n vertices (3 floats each) and of n faces (3 file indices
// each, below 2^31), binary or text: the bytes of the vertex and face lists.
text_job ply_vertex_job(bool ascii, const float* vertices, long n);
text_job ply_face_job(bool ascii, const std::int64_t* faces, long n);

// The header as the file holds it: padded to ply_header_reserved bytes.
std::string ply_file_header(bool ascii, long long nvertices, long long nfaces);

// Prepares w to write path, binary or text; nothing is opened before begin.
void ply_init(ply_writer* w, const char* path, bool ascii, sink_progress progress);
// The sink writing through w (reads the welded triangles of every slab).
mesh_sink ply_sink(ply_writer* w);

int ply_begin(void* w, mesh_run_info const& info);
int ply_slab(void* w, slab_mesh const& s);
int ply_end(void* w, bool ok);

} // namespace fractallevelset
} // namespace qorcuda

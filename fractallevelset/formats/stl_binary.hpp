#pragma once
// Binary STL of the welded triangles, slab by slab: an 80-byte header, the
// 32-bit little-endian triangle count (written when the file is complete) and
// one 50-byte record per triangle (normal, three vertices, a zero attribute).
// The run leaves out facets with two corners at the same coordinates too
// (lattice_request::weld_drop_coincident): readers join STL facets by
// coordinates.

#include "fractallevelset/mesh/mesh_sink.hpp"
#include "fractallevelset/formats/parallel_text.hpp"
#include "fractallevelset/mesh/sink_counts.hpp"
#include "fractallevelset/files/output_file.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace qorcuda {
namespace fractallevelset {

constexpr int stl_binary_header_bytes = 84;
constexpr int stl_binary_record_bytes = 50;

// The 84 bytes before the records: the name padded with spaces, the count.
void stl_binary_header(std::uint32_t count, char out[stl_binary_header_bytes]);

// The records of faces first .. last. With faces: three vertex ids each, id v
// at vertices[3 (v - first_vertex)], or at below[3 (v - below_first)] when
// below first_vertex (the slab below's vertices). Without: triangles
// kept[first .. last) of triangles (9 floats each; kept null: triangles first
// .. last themselves).
struct stl_binary_records {
    const std::int64_t* faces;
    const float* vertices;
    std::int64_t first_vertex;
    const float* below;
    std::int64_t below_first;
    const float* triangles;
    const long* kept;
};

// The 9 coordinates of record i of r.
void stl_binary_corners(stl_binary_records const& r, long i, float out[9]);
// text_job format of stl_binary_records (ctx), stl_binary_record_bytes each.
char* format_stl_binary_records(void* ctx, long first, long last, char* out, long* skipped);

struct stl_binary_writer {
    std::string path;
    output_file file;
    bool opened = false;
    std::vector<float> below;     // the vertices of the slab before, which faces may name
    std::int64_t below_first = 0; //   and the id of its first
    sink_counts counts;
    sink_progress progress{nullptr, nullptr};
    long nslabs = 0;
    long slabs_done = 0;
    std::uint64_t max_triangles = 4294967295u; // what the count field holds
    text_scratch scratch;
};

// Prepares w to write path; nothing is opened before begin.
void stl_binary_init(stl_binary_writer* w, const char* path, sink_progress progress);
// The sink writing through w (reads the welded triangles of every slab).
mesh_sink stl_binary_sink(stl_binary_writer* w);

int stl_binary_begin(void* w, mesh_run_info const& info);
int stl_binary_slab(void* w, slab_mesh const& s);
int stl_binary_end(void* w, bool ok);

} // namespace fractallevelset
} // namespace qorcuda

#pragma once
// ASCII STL of the reference triangles, slab by slab: the bytes of save_stl
// (facets in cube order), formatted in parallel on the host workers.

#include "fractallevelset/mesh/mesh_sink.hpp"
#include "fractallevelset/formats/parallel_text.hpp"
#include "fractallevelset/formats/text_numbers.hpp"
#include "fractallevelset/mesh/sink_counts.hpp"
#include "fractallevelset/files/output_file.hpp"

#include <string>

namespace qorcuda {
namespace fractallevelset {

// Bound on the text of one facet: its fixed words and 12 numbers.
constexpr int stl_facet_text_max = 13 + 3 + 12 + 3 * (9 + 3) + 9 + 9 + 12 * g6_text_max;

// Writes the facet blocks of triangles [first, last) of tris (9 floats each)
// at out as save_stl writes them, leaving out (and adding to *skipped) any
// triangle with a coordinate that is not finite. Returns the end of the text.
char* format_stl_facets(const float* tris, long first, long last, char* out, long* skipped);

// The text_job of the facets of n triangles (9 floats each), non-finite ones
// skipped.
text_job stl_facet_job(const float* tris, long n);

// The first and last line of the file.
constexpr char stl_ascii_header[] = "solid levelset\n";
constexpr char stl_ascii_footer[] = "endsolid levelset\n";

struct stl_ascii_writer {
    std::string path;
    output_file file;
    bool opened = false;
    sink_counts counts;
    sink_progress progress{nullptr, nullptr};
    long nslabs = 0;
    long slabs_done = 0;
    text_scratch scratch;
};

// Prepares w to write path; nothing is opened before begin.
void stl_ascii_init(stl_ascii_writer* w, const char* path, sink_progress progress);
// The sink writing through w (reads s.triangles of every slab).
mesh_sink stl_ascii_sink(stl_ascii_writer* w);

int stl_ascii_begin(void* w, mesh_run_info const& info);
int stl_ascii_slab(void* w, slab_mesh const& s);
int stl_ascii_end(void* w, bool ok);

} // namespace fractallevelset
} // namespace qorcuda

#pragma once
// Wavefront OBJ of the welded mesh: "v x y z" lines, then "f a b c" lines of
// 1-based vertex numbers, numbers as the shortest text that reads back as the
// float. With normals each v line is followed by its "vn nx ny nz" line and
// faces name both ("f a//a b//b c//c"); colours are not written (OBJ has no
// standard field for them). A comment line first names the counts; it has the same size for
// any counts, so it is written last over a region reserved at the start.

#include "fractallevelset/formats/format_table.hpp"
#include "fractallevelset/formats/parallel_text.hpp"

#include <cstdint>
#include <string>

namespace qorcuda {
namespace fractallevelset {

// The format table's encoders: the vertices, n faces (3 file indices each,
// from 0) of vertices with attributes a, the header line.
text_job obj_vertices(vertex_list const* list);
text_job obj_faces(const std::int64_t* faces, long n, vertex_attributes a);
std::string obj_header(mesh_totals const& totals);

} // namespace fractallevelset
} // namespace qorcuda

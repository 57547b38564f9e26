#pragma once
// PLY of the welded mesh: a vertex list (float x, y, z, then float nx, ny,
// nz and uchar red, green, blue when the vertices carry them) and a face list
// (uchar count, int indices), binary little-endian or text. The header, whose
// counts are known only at the end, has the same size for any counts (a
// comment line takes up what the counts leave free), so it is written last
// over a region reserved at the start. Two rows of the format table.

#include "fractallevelset/formats/format_table.hpp"
#include "fractallevelset/formats/parallel_text.hpp"

#include <cstdint>
#include <string>

namespace qorcuda {
namespace fractallevelset {

// The header for the counts and attributes, its first comment padded with pad spaces.
std::string ply_header(bool ascii, long long nvertices, long long nfaces, std::size_t pad, vertex_attributes a = {});
// Bytes reserved for the header: the longest one, of 19-digit counts.
std::size_t ply_header_reserved(bool ascii, vertex_attributes a = {});
// The header as the file holds it: padded to ply_header_reserved bytes.
std::string ply_file_header(bool ascii, long long nvertices, long long nfaces, vertex_attributes a = {});

// The text_jobs of a list of vertices (with the attributes it has; the list
// must live while the job runs) and of n faces (3 file indices each, below
// 2^31), binary or text: the bytes of the vertex and face lists.
text_job ply_vertex_job(bool ascii, vertex_list const* list);
text_job ply_face_job(bool ascii, const std::int64_t* faces, long n);

// The format table's encoders of the binary and the text form.
text_job ply_binary_vertices(vertex_list const* list);
text_job ply_binary_faces(const std::int64_t* faces, long n, vertex_attributes);
std::string ply_binary_header(mesh_totals const& totals);
text_job ply_ascii_vertices(vertex_list const* list);
text_job ply_ascii_faces(const std::int64_t* faces, long n, vertex_attributes);
std::string ply_ascii_header(mesh_totals const& totals);

} // namespace fractallevelset
} // namespace qorcuda

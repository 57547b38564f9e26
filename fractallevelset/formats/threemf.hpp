#pragma once
// 3MF of the welded mesh: a zip package of three parts, the model first.
// The model part ("3D/3dmodel.model") is one object, unit millimetre, its
// <vertex> records and then its <triangle> records, deflated in pieces
// (deflate_pieces) cut where the records' cube layer rises, so the bytes are
// the same for any slab height, tile and rank count. Its local header and
// the model's opening piece have one size for any counts and are written last
// over a region reserved at the start; the trailer ends the model (a final
// deflate block) and holds the content types and relationships parts and the
// central directory (zip64, so a model of more than 4 GiB is whole).
// Vertex colours are a colour group of the materials extension before the
// object, one colour per vertex in id order, and each triangle names its
// corners' colours (the colour indices are the vertex ids).

#include "fractallevelset/formats/format_table.hpp"
#include "fractallevelset/formats/parallel_text.hpp"

#include <cstdint>
#include <string>

namespace qorcuda {
namespace fractallevelset {

// The format table's encoders: the <vertex> records of the vertices, the
// <triangle> records of n faces (3 file indices each, from 0), the text
// between them, the header (local header and the model's opening) and the
// trailer for the totals, whose body is the deflated records and the text
// between.
text_job threemf_vertices(vertex_list const* list);
// With colours: the colour records of the vertices, in the vertex records'
// place, and the text after them that opens the object.
text_job threemf_colours(vertex_list const* list);
extern const char threemf_colours_between[];
// How much smaller the deflated records are than their text, about (for estimates).
constexpr double threemf_deflate_ratio = 7.0;
text_job threemf_faces(const std::int64_t* faces, long n, vertex_attributes a);
extern const char threemf_between[];
std::string threemf_header(mesh_totals const& totals);
std::string threemf_trailer(mesh_totals const& totals);

} // namespace fractallevelset
} // namespace qorcuda

#pragma once
// ASCII STL of the reference triangles: the bytes of save_stl (facets in cube
// order), formatted in parallel on the host workers. A row of the format
// table.

#include "fractallevelset/formats/format_table.hpp"
#include "fractallevelset/formats/parallel_text.hpp"
#include "fractallevelset/formats/text_numbers.hpp"

#include <string>

namespace qorcuda {
namespace fractallevelset {

// Bound on the text of one facet: its fixed words and 12 numbers.
constexpr int stl_facet_text_max = 13 + 3 + 12 + 3 * (9 + 3) + 9 + 9 + 12 * g6_text_max;

// Writes the facet blocks of triangles [first, last) of tris (9 floats each)
// at out as save_stl writes them, leaving out (and adding to *skipped) any
// triangle with a coordinate that is not finite. Returns the end of the text.
char* format_stl_facets(const float* tris, long first, long last, char* out, long* skipped);

// The text_job of the facets of the listed triangles, non-finite ones skipped.
text_job stl_ascii_records(triangle_list const* list);

// The first and last line of the file.
constexpr char stl_ascii_first_line[] = "solid levelset\n";
constexpr char stl_ascii_last_line[] = "endsolid levelset\n";

// The header: the first line (it counts nothing).
std::string stl_ascii_header(mesh_totals const& totals);

} // namespace fractallevelset
} // namespace qorcuda

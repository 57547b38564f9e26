#pragma once
// Binary STL of the welded triangles: an 80-byte header, the 32-bit
// little-endian triangle count (known only at the end) and one 50-byte record
// per triangle (normal, three vertices, a zero attribute). The run leaves out
// facets with two corners at the same coordinates too (the row's
// drop_coincident): readers join STL facets by coordinates. A row of the
// format table.

#include "fractallevelset/formats/format_table.hpp"
#include "fractallevelset/formats/parallel_text.hpp"

#include <cstdint>
#include <string>

namespace qorcuda {
namespace fractallevelset {

constexpr int stl_binary_header_bytes = 84;
constexpr int stl_binary_record_bytes = 50;

// The 84 bytes before the records: the name padded with spaces, the count.
void stl_binary_header(std::uint32_t count, char out[stl_binary_header_bytes]);
// The same as the format table's header (the count must fit 32 bits).
std::string stl_binary_header_text(mesh_totals const& totals);

// The text_job of the records of the listed triangles.
text_job stl_binary_records(triangle_list const* list);

} // namespace fractallevelset
} // namespace qorcuda

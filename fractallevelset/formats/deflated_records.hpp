#pragma once
// The records of a deflated format (format_row::deflated) written in pieces
// cut where their cube layer rises, for the one-process and the ranked
// writer alike.

#include "fractallevelset/formats/deflate_pieces.hpp"
#include "fractallevelset/formats/format_table.hpp"
#include "fractallevelset/formats/parallel_text.hpp"
#include "fractallevelset/formats/record_groups.hpp"

#include <cstdint>

namespace qorcuda {
namespace fractallevelset {

// The vertex records of list, whose vertices have ids first, first + 1, ...
// (or ids[i] when ids is not null; their layers noted in t), through d.
// Returns 1, or -1 after one line.
int put_deflated_vertices(format_row const& row, vertex_list const& list, std::int64_t first, const std::int64_t* ids,
                          layer_starts const& t, deflate_pieces* d, text_scratch* scratch);
// The same for the colour records of a row that writes them first.
int put_deflated_colours(format_row const& row, vertex_list const& list, std::int64_t first, const std::int64_t* ids,
                         layer_starts const& t, deflate_pieces* d, text_scratch* scratch);
// The records of n faces through d, face i's layer judged by the ids
// judged[3 i ..] in t (the faces' own ids, or ids of another numbering).
int put_deflated_faces(format_row const& row, const std::int64_t* faces, const std::int64_t* judged, long n,
                       vertex_attributes a, layer_starts const& t, deflate_pieces* d, text_scratch* scratch);

} // namespace fractallevelset
} // namespace qorcuda

/*
 * Sends vertex, colour and face records through deflate_pieces, starting a new piece where a
 * record's layer rises above the highest so far. Vertices and colours share put_vertex_job and
 * differ only in the job builder taken from the row. The highest layer is kept in d->group between
 * calls, so a new call does not by itself cause a cut.
 */
#include "fractallevelset/formats/deflated_records.hpp"

namespace qorcuda {
namespace fractallevelset {

namespace {

int put(text_job const& job, deflate_pieces* d, text_scratch* scratch)
{
    return job.nitems > 0 ? deflate_pieces_records(d, job, scratch) : 1;
}

vertex_list part_of(vertex_list const& l, long from, long to)
{
    // The arrays hold three values a vertex, and an absent one stays null.
    return vertex_list{to - from, l.positions + 3 * from, l.normals != nullptr ? l.normals + 3 * from : nullptr,
                       l.colours != nullptr ? l.colours + 3 * from : nullptr};
}

int put_vertex_job(text_job (*records)(vertex_list const*), vertex_list const& list, std::int64_t first,
                   const std::int64_t* ids, layer_starts const& t, deflate_pieces* d, text_scratch* scratch)
{
    long from = 0;
    // Runs to i = n to send the last stretch. From group -1, layers 0, 0, 2, 1, 3 give pieces of
    // vertices 0-1, 2-3 and 4: layer 1 stays with the 2 before it.
    for (long i = 0; i <= list.n; ++i) {
        const long layer = i < list.n ? layer_of_vertex(t, ids != nullptr ? ids[i] : first + i) : -1;
        const bool rises = layer > d->group;
        if (i < list.n && !rises) continue;
        const vertex_list part = part_of(list, from, i);
        if (put(records(&part), d, scratch) < 0) return -1;
        // The cut follows the put, so the earlier records end up in the old piece.
        if (rises && deflate_pieces_cut(d, layer) < 0) return -1;
        from = i;
    }
    return 1;
}

} // namespace

int put_deflated_vertices(format_row const& row, vertex_list const& list, std::int64_t first, const std::int64_t* ids,
                          layer_starts const& t, deflate_pieces* d, text_scratch* scratch)
{
    return put_vertex_job(row.vertex_records, list, first, ids, t, d, scratch);
}

int put_deflated_colours(format_row const& row, vertex_list const& list, std::int64_t first, const std::int64_t* ids,
                         layer_starts const& t, deflate_pieces* d, text_scratch* scratch)
{
    return put_vertex_job(row.colour_records, list, first, ids, t, d, scratch);
}

int put_deflated_faces(format_row const& row, const std::int64_t* faces, const std::int64_t* judged, long n,
                       vertex_attributes a, layer_starts const& t, deflate_pieces* d, text_scratch* scratch)
{
    long from = 0;
    for (long i = 0; i <= n; ++i) {
        // The test i < n comes first because judged has no face n. Layers are taken from judged,
        // the records from faces.
        const bool rises = i < n && layer_of_face(t, judged + 3 * i) > d->group;
        if (i < n && !rises) continue;
        if (put(row.face_records(faces + 3 * from, i - from, a), d, scratch) < 0) return -1;
        if (rises && deflate_pieces_cut(d, layer_of_face(t, judged + 3 * i)) < 0) return -1;
        from = i;
    }
    return 1;
}

} // namespace fractallevelset
} // namespace qorcuda

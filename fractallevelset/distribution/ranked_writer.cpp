/*
 * Writes each rank's slabs into sections of one shared output, in the records of the chosen
 * format. Later slabs go out as they come, while what depends on other ranks waits: a higher
 * rank's first slab in memory, and an indexed format's faces, with local ids, in a spool.
 * ranked_end joins the ranks, adds up the counts, checks the limits, writes the held parts and
 * finishes the output. The calls go open, begin, slabs, end, or abandon in place of end. Every
 * rank must reach ranked_end, since it works through joint calls.
 */
#include "fractallevelset/distribution/ranked_writer.hpp"

#include "fractallevelset/distribution/rank_vertex_numbering.hpp"
#include "fractallevelset/distribution/shared_output.hpp"
#include "fractallevelset/formats/deflated_records.hpp"
#include "fractallevelset/formats/mesh_writer.hpp"
#include "qorbase/messages.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qorcuda {
namespace fractallevelset {

namespace {

format_row const& row_of(ranked_writer const& w) { return format_row_of(w.format); }

// Where a format's bytes go: the header, then for a welded format the first
// slab's records (held until the ranks are joined) and the later slabs' of
// the first list in one group, for an indexed one the faces, then the
// closing. The triangles as meshed go straight to their one section.
struct section_layout {
    int first;   // the first slab's records (welded)
    int later;   // the records of the slabs that follow (all slabs when not welded)
    int faces;   // indexed: the face list
    int closing; // the closing, from rank 0
    int count;
    int first_colours = -1, later_colours = -1; // colour records first: the first slab's, the later slabs'
};

// A format that can put colours first keeps their sections whether or not
// the run has colours (empty ones write nothing).
section_layout layout_of(format_row const& row)
{
    // Section 0 is the header in each layout, and -1 marks a section the format lacks. Triangles
    // as meshed use 1 for the records and 2 for the closing, three sections in all.
    if (!row.welded) return section_layout{-1, 1, -1, 2, 3};
    if (!row.indexed) return section_layout{1, 2, -1, 3, 4};
    // The colours take sections 1 and 2, which moves the vertices to 3 and 4, the faces to 5 and
    // the closing to 6.
    if (row.deflated && row.colour_records != nullptr) return section_layout{3, 4, 5, 6, 7, 1, 2};
    return section_layout{1, 2, 3, 4, 5};
}

struct section_out {
    output_target const* target;
    int section;
};

int section_write(void* ctx, const void* data, std::size_t n)
{
    section_out const* o = static_cast<section_out const*>(ctx);
    return target_write(*o->target, o->section, data, n);
}

int put_bytes(ranked_writer* w, int section, const void* data, std::size_t n)
{
    if (target_write(w->target, section, data, n) < 0) return -1;
    w->counts.bytes += static_cast<long long>(n);
    return 1;
}

int put_job(ranked_writer* w, int section, text_job const& job, long* skipped)
{
    section_out o{&w->target, section};
    return write_text_parallel(job, byte_out{section_write, &o}, &w->scratch, skipped, &w->counts.bytes);
}

// A byte_out has one function and one context. The writer is the context, so each section needs a
// function of its own. These do not count bytes; write_deflated_ends adds the packed sizes.
int write_first(void* ctx, const void* data, std::size_t n)
{
    ranked_writer* w = static_cast<ranked_writer*>(ctx);
    return target_write(w->target, layout_of(row_of(*w)).first, data, n);
}
int write_later(void* ctx, const void* data, std::size_t n)
{
    ranked_writer* w = static_cast<ranked_writer*>(ctx);
    return target_write(w->target, layout_of(row_of(*w)).later, data, n);
}
int write_faces(void* ctx, const void* data, std::size_t n)
{
    ranked_writer* w = static_cast<ranked_writer*>(ctx);
    return target_write(w->target, layout_of(row_of(*w)).faces, data, n);
}
int write_first_colours(void* ctx, const void* data, std::size_t n)
{
    ranked_writer* w = static_cast<ranked_writer*>(ctx);
    return target_write(w->target, layout_of(row_of(*w)).first_colours, data, n);
}
int write_later_colours(void* ctx, const void* data, std::size_t n)
{
    ranked_writer* w = static_cast<ranked_writer*>(ctx);
    return target_write(w->target, layout_of(row_of(*w)).later_colours, data, n);
}

int put_job(ranked_writer* w, int section, text_job const& job)
{
    long skipped = 0;
    return put_job(w, section, job, &skipped);
}

// Formats of this kind need no joining of the ranks, so each slab, the first one too, is written
// at once.
int triangle_slab(ranked_writer* w, slab_mesh const& s)
{
    if (s.ntriangles > 0 && s.triangles == nullptr) {
        qor::error_line("error: %s: slab %ld has no triangles", w->path.c_str(), s.slab);
        return -1;
    }
    format_row const& row = row_of(*w);
    const triangle_list list = triangles_as_meshed(s.triangles, s.ntriangles);
    long skipped = 0;
    const int rc = put_job(w, layout_of(row).later, row.triangle_records(&list), &skipped);
    // Records the job skips are counted as not finite: 1000 triangles with 3 skipped add 997 to
    // written and 3 to nonfinite.
    w->counts.nonfinite += skipped;
    w->counts.written += s.ntriangles - skipped;
    return rc;
}

int welded_slab(ranked_writer* w, slab_mesh const& as_meshed)
{
    const slab_mesh s = placed_slab(w->place, as_meshed, &w->placed);
    if ((s.nvertices > 0 && (s.vertices == nullptr || s.vertex_keys == nullptr)) ||
        (s.nfaces > 0 && s.faces == nullptr)) {
        qor::error_line("error: %s: slab %ld has no indexed mesh", w->path.c_str(), s.slab);
        return -1;
    }
    format_row const& row = row_of(*w);
    // An indexed format writes the face ids themselves, so they need only be checked. Other
    // formats write corner positions, which a face may take from an earlier slab, so the window of
    // vertices must be brought up to date first.
    if ((row.indexed ? check_face_ids(s, w->path.c_str()) : take_face_vertices(&w->window, s, w->path.c_str())) < 0)
        return -1;
    count_slab_drops(&w->counts, s);
    // Local ids run on over the rank's slabs, so this is its vertex count so far, which the joint
    // numbering needs.
    w->nlocal = s.first_vertex + s.nvertices;
    const long nf = s.nfaces;
    if (w->first_slab < 0) w->first_slab = s.slab;
    // The first slab of a rank above 0 waits for the rank below's top layer;
    // rank 0 has none below and writes it as it comes, as one process does
    // (also where a slab does not end on a layer, as the simplifier's do not).
    const bool held = w->first_slab == s.slab && w->dist.rank > 0;
    note_slab_boundaries(&w->boundaries, s);
    const section_layout l = layout_of(row);
    if (!row.indexed) {
        // Stops this rank before it writes past the limit; ranked_end tests the sum of all ranks
        // again. With a limit of 1000 and 900 written, 100 more faces pass and 101 do not.
        const std::uint64_t limit = format_triangle_limit(row, w->max_triangles);
        if (static_cast<std::uint64_t>(w->counts.written) + static_cast<std::uint64_t>(nf) > limit) {
            print_too_many_triangles(row, w->path.c_str(), limit);
            return -1;
        }
        const triangle_list list = indexed_faces(s.faces, nf, w->window.values.data(), w->window.first);
        // The corners are copied out, nine floats a face, because the window moves on with the
        // next slab and cannot serve write_held at the end.
        if (held) {
            w->first_triangles.resize(9 * static_cast<std::size_t>(nf));
            for (long i = 0; i < nf; ++i)
                triangle_corners(list, i, &w->first_triangles[9 * static_cast<std::size_t>(i)]);
        } else if (put_job(w, l.later, row.triangle_records(&list)) < 0) {
            return -1;
        }
        w->counts.written += nf;
        return 1;
    }
    const long nv = s.nvertices;
    vertex_list list;
    if (slab_vertex_list(s, w->attributes, w->path.c_str(), &list) < 0) return -1;
    if (row.deflated) note_vertex_layers(&w->layers, w->nx, w->ny, s.vertex_keys, s.first_vertex, nv);
    if (held) {
        w->first_vertices.assign(s.vertices, s.vertices + 3 * nv);
        if (list.normals != nullptr) w->first_normals.assign(list.normals, list.normals + 3 * nv);
        if (list.colours != nullptr) w->first_colours.assign(list.colours, list.colours + 3 * nv);
    } else if (row.deflated) {
        // Colours and vertices go to separate pieces, so both can grow slab by slab. The null
        // stands where write_held passes a list of local ids: here the vertices run on from
        // s.first_vertex without gaps.
        if ((colours_first(row, w->attributes) && put_deflated_colours(row, list, s.first_vertex, nullptr, w->layers,
                                                                       &w->later_colour_pieces, &w->scratch) < 0) ||
            put_deflated_vertices(row, list, s.first_vertex, nullptr, w->layers, &w->later_pieces, &w->scratch) < 0)
            return -1;
    } else if (put_job(w, l.later, row.vertex_records(&list)) < 0) {
        return -1;
    }
    // Faces keep local ids in the spool, those of the first slab included, because their file ids
    // are known only after the ranks are joined.
    if (spool_write(&w->faces, 0, s.faces, 3 * static_cast<std::size_t>(nf) * sizeof(std::int64_t)) < 0) return -1;
    w->nfaces += nf;
    w->counts.written += nf;
    w->counts.vertices += nv;
    return 1;
}

// Collective: the first slab's faces that the rank below already wrote (on
// its top layer), in ascending order, and for PLY the vertex numbering.
int join_ranks(ranked_writer* w, std::vector<long>* dropped, rank_vertex_numbering* n)
{
    run_distribution const& d = w->dist;
    if (first_slab_duplicates(d, w->boundaries, dropped) < 0) return -1;
    // Formats without indices write corner positions, so they need the duplicate faces but no
    // vertex numbers. n is left as the caller set it.
    if (!row_of(*w).indexed) return 1;
    const std::uint64_t nlocal = static_cast<std::uint64_t>(w->nlocal);
    rank_boundaries const& b = w->boundaries;
    return number_vertices_across_ranks(d, nlocal, b.bottom.data(), b.bottom.size(), b.top.data(), b.top.size(), n);
}

// The spooled faces (local indices) as file indices into section 3, leaving
// out the dropped ones (ordinals, ascending).
struct face_feed {
    ranked_writer* w;
    rank_vertex_numbering const* numbering;
    std::vector<long> const* dropped;
    std::size_t next_drop = 0;
    long ordinal = 0;
    std::vector<char> carry;
    std::vector<std::int64_t> out;
    std::vector<std::int64_t> local; // a deflated format: the faces' local ids, for their layers
};

int feed_faces(void* ctx, const void* data, std::size_t n, std::uint64_t)
{
    face_feed* f = static_cast<face_feed*>(ctx);
    constexpr std::size_t face_bytes = 3 * sizeof(std::int64_t);
    f->carry.insert(f->carry.end(), static_cast<const char*>(data), static_cast<const char*>(data) + n);
    // Pieces may end inside a face. With 100 bytes in carry and 24 a face, 4 faces are taken and 4
    // bytes wait for the next call.
    const std::size_t whole = f->carry.size() / face_bytes;
    f->out.clear();
    f->local.clear();
    for (std::size_t i = 0; i < whole; ++i, ++f->ordinal) {
        if (f->next_drop < f->dropped->size() && (*f->dropped)[f->next_drop] == f->ordinal) {
            ++f->next_drop;
            continue;
        }
        std::int64_t v[3];
        std::memcpy(v, f->carry.data() + face_bytes * i, face_bytes);
        // Both lists are filled in step: out gives the ids to write, local the ids by which the
        // deflated writer finds the layers.
        f->local.insert(f->local.end(), v, v + 3);
        for (int j = 0; j < 3; ++j)
            f->out.push_back(
                static_cast<std::int64_t>(vertex_file_index(*f->numbering, static_cast<std::uint64_t>(v[j]))));
    }
    f->carry.erase(f->carry.begin(), f->carry.begin() + static_cast<long>(face_bytes * whole));
    format_row const& row = row_of(*f->w);
    if (row.deflated)
        return put_deflated_faces(row, f->out.data(), f->local.data(), static_cast<long>(f->out.size() / 3),
                                  f->w->attributes, f->w->layers, &f->w->face_pieces, &f->w->scratch);
    return put_job(f->w, layout_of(row).faces,
                   row.face_records(f->out.data(), static_cast<long>(f->out.size() / 3), f->w->attributes));
}

// This rank's bytes that waited for the other ranks: the header and closing
// (rank 0), the first slab's, the faces.
int write_held(ranked_writer* w, sink_counts const& total, std::vector<long> const& dropped,
               rank_vertex_numbering const& n)
{
    format_row const& row = row_of(*w);
    const section_layout l = layout_of(row);
    // A deflated format's header waits for write_deflated_ends, since its totals include the sum
    // over the whole packed body.
    if (w->dist.rank == 0 && !row.deflated) {
        const std::string header = row.header(mesh_totals{total.written, total.vertices, w->attributes});
        const std::string closing = row.closing;
        if (put_bytes(w, 0, header.data(), header.size()) < 0 ||
            put_bytes(w, l.closing, closing.data(), closing.size()) < 0)
            return -1;
    }
    if (!row.welded) return 1;
    if (!row.indexed) {
        // dropped is ascending, so one cursor is enough. With five held triangles and dropped 1
        // and 3, keep becomes 0, 2, 4.
        std::vector<long> keep;
        std::size_t next = 0;
        const long nfirst = static_cast<long>(w->first_triangles.size() / 9);
        for (long i = 0; i < nfirst; ++i) {
            if (next < dropped.size() && dropped[next] == i)
                ++next;
            else
                keep.push_back(i);
        }
        triangle_list list = triangles_as_meshed(w->first_triangles.data(), static_cast<long>(keep.size()));
        list.pick = keep.data();
        return put_job(w, l.first, row.triangle_records(&list));
    }
    std::vector<float> first, normals;
    std::vector<std::uint8_t> colours;
    std::vector<std::int64_t> kept; // the local ids of first
    // Zero on rank 0, which holds no slab; its empty list then passes through the same calls. The
    // index i serves as the local id, which relies on the first slab's ids starting at 0.
    const std::uint64_t nfirst = w->first_vertices.size() / 3;
    for (std::uint64_t i = 0; i < nfirst; ++i) {
        if (!vertex_written_here(n, i)) continue;
        // Leaving vertices out makes gaps in the local ids, so the deflated writers get this list
        // in place of a first id.
        kept.push_back(static_cast<std::int64_t>(i));
        first.insert(first.end(), &w->first_vertices[3 * i], &w->first_vertices[3 * i] + 3);
        if (w->attributes.normals)
            normals.insert(normals.end(), &w->first_normals[3 * i], &w->first_normals[3 * i] + 3);
        if (w->attributes.colours)
            colours.insert(colours.end(), &w->first_colours[3 * i], &w->first_colours[3 * i] + 3);
    }
    const vertex_list list{static_cast<long>(first.size() / 3), first.data(),
                           w->attributes.normals ? normals.data() : nullptr,
                           w->attributes.colours ? colours.data() : nullptr};
    if (row.deflated) {
        // With colours first: the colours of the first slab, and rank 0 opens the object before its vertices.
        if (colours_first(row, w->attributes) &&
            (put_deflated_colours(row, list, 0, kept.data(), w->layers, &w->first_colour_pieces, &w->scratch) < 0 ||
             deflate_pieces_end_piece(&w->first_colour_pieces) < 0 ||
             deflate_pieces_end_piece(&w->later_colour_pieces) < 0 ||
             (w->dist.rank == 0 &&
              deflate_pieces_text(&w->first_pieces, row.colours_between, std::strlen(row.colours_between)) < 0)))
            return -1;
        if (put_deflated_vertices(row, list, 0, kept.data(), w->layers, &w->first_pieces, &w->scratch) < 0 ||
            deflate_pieces_end_piece(&w->first_pieces) < 0 || deflate_pieces_end_piece(&w->later_pieces) < 0)
            return -1;
        // This text has to enter face_pieces before feed_faces adds the first face. Only rank 0
        // adds it, so it stands once in the output.
        if (w->dist.rank == 0 && deflate_pieces_text(&w->face_pieces, row.between, std::strlen(row.between)) < 0)
            return -1;
    } else if (put_job(w, l.first, row.vertex_records(&list)) < 0) {
        return -1;
    }
    face_feed feed;
    feed.w = w;
    feed.numbering = &n;
    feed.dropped = &dropped;
    if (spool_read(&w->faces, 0, feed_faces, &feed) < 0) return -1;
    return row.deflated ? deflate_pieces_end_piece(&w->face_pieces) : 1;
}

// Collective, a deflated format: what every rank's pieces hold, to rank 0,
// which writes the header and trailer of the whole body. mine_ok says this
// rank's part is whole so far. Returns 1, or -1 (on rank 0 also when another
// rank's part is not whole).
int write_deflated_ends(ranked_writer* w, sink_counts const& total, bool mine_ok)
{
    run_distribution const& d = w->dist;
    // A joined checksum depends on the order of its parts, so the first slab's piece comes before
    // the later ones, as their sections do.
    const deflate_sum c =
        deflate_sum_of(deflate_pieces_sum(w->first_colour_pieces), deflate_pieces_sum(w->later_colour_pieces));
    const deflate_sum v = deflate_sum_of(deflate_pieces_sum(w->first_pieces), deflate_pieces_sum(w->later_pieces));
    const deflate_sum f = deflate_pieces_sum(w->face_pieces);
    w->counts.bytes += static_cast<long long>(c.packed + v.packed + f.packed);
    // The gather carries doubles, which hold whole numbers exactly up to 2^53, so the 32-bit
    // checksums fit. A rank whose part failed still takes part, with 0 in the first place.
    const double mine[10] = {mine_ok ? 1.0 : 0.0, double(c.crc),    double(c.text), double(c.packed), double(v.crc),
                             double(v.text),      double(v.packed), double(f.crc),  double(f.text),   double(f.packed)};
    std::vector<double> all(d.rank == 0 ? 10 * static_cast<std::size_t>(d.size) : 0);
    if (d.gather(d.ctx, mine, 10, d.rank == 0 ? all.data() : nullptr) < 0) return -1;
    if (d.rank != 0) return mine_ok ? 1 : -1;
    deflate_sum colours, vertices, faces;
    bool every = true;
    for (int r = 0; r < d.size; ++r) {
        const double* a = &all[10 * static_cast<std::size_t>(r)];
        every = every && a[0] == 1.0;
        deflate_sum part[3];
        // Each rank sends its mark and then three numbers each for colours, vertices and faces, so
        // the vertices, k = 1, are at a[4] to a[6].
        for (int k = 0; k < 3; ++k)
            part[k] = deflate_sum{static_cast<std::uint32_t>(a[1 + 3 * k]), static_cast<std::uint64_t>(a[2 + 3 * k]),
                                  static_cast<std::uint64_t>(a[3 + 3 * k])};
        colours = r == 0 ? part[0] : deflate_sum_of(colours, part[0]);
        vertices = r == 0 ? part[1] : deflate_sum_of(vertices, part[1]);
        faces = r == 0 ? part[2] : deflate_sum_of(faces, part[2]);
    }
    if (!every) return -1;
    format_row const& row = row_of(*w);
    const mesh_totals totals{total.written, total.vertices, w->attributes,
                             deflate_sum_of(deflate_sum_of(colours, vertices), faces)};
    const std::string header = row.header(totals), trailer = row.trailer(totals);
    if (put_bytes(w, 0, header.data(), header.size()) < 0 ||
        put_bytes(w, layout_of(row).closing, trailer.data(), trailer.size()) < 0)
        return -1;
    return 1;
}

// Frees what a run holds but leaves target, counts, finished and failed alone, so the callers set
// those themselves. It runs before a writer is opened as well as when one is done.
void release(ranked_writer* w)
{
    spool_close(&w->faces);
    for (auto* v : {&w->first_vertices, &w->first_triangles}) std::vector<float>().swap(*v);
    std::vector<float>().swap(w->first_normals);
    std::vector<std::uint8_t>().swap(w->first_colours);
    w->window.clear();
    w->nlocal = 0;
    rank_boundaries_release(&w->boundaries);
    for (deflate_pieces* p :
         {&w->first_pieces, &w->later_pieces, &w->face_pieces, &w->first_colour_pieces, &w->later_colour_pieces})
        deflate_pieces_close(p);
    w->layers = layer_starts();
}

int ranked_begin(void* ctx, mesh_run_info const& info)
{
    ranked_writer* w = static_cast<ranked_writer*>(ctx);
    if (w->finished) {
        qor::error_line("error: %s: the output is not open", w->path.c_str());
        return -1;
    }
    if (format_accepts_run(row_of(*w), info) < 0) {
        w->failed = true;
        return -1;
    }
    w->attributes = run_vertex_attributes(row_of(*w).indexed, info);
    return 1;
}

int ranked_slab(void* ctx, slab_mesh const& s)
{
    ranked_writer* w = static_cast<ranked_writer*>(ctx);
    if (w->finished || w->failed) return -1;
    const int rc = row_of(*w).welded ? welded_slab(w, s) : triangle_slab(w, s);
    if (rc < 0) w->failed = true;
    return rc;
}

int ranked_end(void* ctx, bool ok)
{
    ranked_writer* w = static_cast<ranked_writer*>(ctx);
    if (w->finished) return -1;
    run_distribution const& d = w->dist;
    bool all = dist_all_ok(d, ok && !w->failed);
    std::vector<long> dropped;
    rank_vertex_numbering n = rank_vertex_numbering();
    format_row const& row = row_of(*w);
    if (all && row.welded) all = join_ranks(w, &dropped, &n) > 0;

    // The counts the header needs, over all ranks.
    sink_counts mine = w->counts;
    // Faces left out move from written to duplicate: 500 written with 20 dropped become 480, and
    // the duplicates grow by 20.
    mine.written -= static_cast<long>(dropped.size());
    mine.duplicate += static_cast<long>(dropped.size());
    // The vertices this rank counted include those the rank below writes, so the number from the
    // joint numbering replaces them.
    mine.vertices = row.indexed ? static_cast<long>(n.written) : 0;
    sink_counts total = mine;
    if (all) {
        const std::uint64_t part[5] = {
            static_cast<std::uint64_t>(mine.written), static_cast<std::uint64_t>(mine.degenerate),
            static_cast<std::uint64_t>(mine.duplicate), static_cast<std::uint64_t>(mine.nonfinite),
            static_cast<std::uint64_t>(mine.vertices)};
        std::uint64_t before[5], sum[5];
        all = d.exscan(d.ctx, part, before, sum, 5) > 0;
        total.written = static_cast<long>(sum[0]);
        total.degenerate = static_cast<long>(sum[1]);
        total.duplicate = static_cast<long>(sum[2]);
        total.nonfinite = static_cast<long>(sum[3]);
        total.vertices = static_cast<long>(sum[4]);
    }
    // Ranks that each keep within the limit can pass it together: with a limit of 1000, two ranks
    // of 600 make 1200. The total is the sum over all ranks, so they all stop, and rank 0 alone
    // prints.
    const std::uint64_t limit = format_triangle_limit(row, w->max_triangles);
    if (all && static_cast<std::uint64_t>(total.written) > limit) {
        if (d.rank == 0) print_too_many_triangles(row, w->path.c_str(), limit);
        all = false;
    }
    if (all && row.indexed && total.vertices > row.max_vertices) {
        if (d.rank == 0) print_too_many_vertices(row, w->path.c_str());
        all = false;
    }
    bool part_ok = all && write_held(w, total, dropped, n) > 0;
    // Called even when this rank's held part failed, because the gather inside needs every rank.
    // That is why part_ok is tested after the call.
    if (all && row.deflated) part_ok = write_deflated_ends(w, total, part_ok) > 0 && part_ok;
    if (all) {
        std::uint64_t bytes = 0;
        // Summed after the header and trailer are written, so their bytes are in the total.
        if (dist_sum(d, static_cast<std::uint64_t>(w->counts.bytes), &bytes) < 0) part_ok = false;
        total.bytes = static_cast<long long>(bytes);
    }
    release(w);
    w->finished = true;
    const int rc = target_finish(w->target, part_ok);
    // After a success the counts are those of all ranks; after a failure they stay this rank's
    // own.
    if (rc > 0) w->counts = total;
    return rc;
}

} // namespace

int ranked_writer_open(run_distribution const& d, mesh_format format, const char* path, int nx, int ny,
                       ranked_writer* w)
{
    release(w);
    w->dist = d;
    w->format = format;
    w->path = path != nullptr ? path : "";
    w->nx = nx;
    w->ny = ny;
    rank_boundaries_reset(&w->boundaries, nx, ny);
    // Stays true until shared_output_open succeeds, so a failed open leaves a writer that takes no
    // slabs and that ranked_writer_abandon passes over.
    w->finished = true;
    w->failed = false;
    w->counts = sink_counts();
    w->first_slab = -1;
    w->nfaces = 0;
    format_row const& row = format_row_of(format);
    const section_layout l = layout_of(row);
    // One group number per section. The first slab's and the later slabs' records share one, which
    // keeps a rank's two parts together. Only the first l.count entries apply: for a welded format
    // without indices these are 0, 1, 1, 2.
    static const int welded_groups[] = {0, 1, 1, 2, 3};
    static const int coloured_groups[] = {0, 1, 1, 2, 2, 3, 4};
    const int* groups = l.first_colours >= 0 ? coloured_groups : row.welded ? welded_groups : nullptr;
    if (shared_output_open(d, w->path.c_str(), l.count, groups, &w->target) < 0) return -1;
    w->finished = false;
    if (row.indexed) spool_open(&w->faces, 1, w->path.c_str(), nullptr, 0);
    if (row.deflated) {
        // The callbacks keep the address of w, so the writer must not move while its pieces are
        // open.
        deflate_pieces_open(&w->first_pieces, byte_out{write_first, w});
        deflate_pieces_open(&w->later_pieces, byte_out{write_later, w});
        deflate_pieces_open(&w->face_pieces, byte_out{write_faces, w});
        deflate_pieces_open(&w->first_colour_pieces, byte_out{write_first_colours, w});
        deflate_pieces_open(&w->later_colour_pieces, byte_out{write_later_colours, w});
    }
    return 1;
}

mesh_sink ranked_writer_sink(ranked_writer* w) { return mesh_sink{w, ranked_begin, ranked_slab, ranked_end}; }

void ranked_writer_abandon(ranked_writer* w)
{
    // Does nothing after an end or an earlier abandon, so a caller may use it without knowing how
    // far the run came.
    if (w->finished) return;
    release(w);
    w->finished = true;
    target_finish(w->target, false);
}

sink_counts ranked_writer_counts(ranked_writer const& w) { return w.counts; }

} // namespace fractallevelset
} // namespace qorcuda

/*
 * Writes one mesh file as a sink that is driven through begin, slab and end. Begin opens the
 * output and writes or reserves the header, each slab is checked, encoded by the functions of its
 * format's row and counted, and end completes the file and commits it, or aborts it. Indexed
 * formats need all vertices ahead of the faces although both arrive slab by slab, so faces wait in
 * a spool that is appended at the end; deflated formats with colours spool their vertices as well.
 * The shared state is the mesh_writer, whose opened flag tells end whether there is an output to
 * finish. After a failed begin or slab the caller still has to call end with ok false, which
 * releases the scratch files.
 */
#include "fractallevelset/formats/mesh_writer.hpp"

#include "fractallevelset/files/welded_target.hpp"
#include "fractallevelset/formats/deflated_records.hpp"
#include "qorbase/messages.hpp"

#include <algorithm>
#include <cstring>

namespace qorcuda {
namespace fractallevelset {

namespace {

// Adapter for byte_out: ctx must be the output_file given beside it, just as write_spool needs a
// spool_file.
int write_file(void* ctx, const void* data, std::size_t n)
{
    return output_write(static_cast<output_file*>(ctx), data, n);
}

int write_spool(void* ctx, const void* data, std::size_t n)
{
    return spool_write(static_cast<spool_file*>(ctx), data, n);
}

// Called from mesh_writer_init and on every way out of writer_end, so it also meets spools and
// pieces that this run never opened.
void close_scratch(mesh_writer* w)
{
    spool_close(&w->faces);
    spool_close(&w->vertices);
    for (deflate_pieces* p : {&w->vertex_pieces, &w->face_pieces, &w->colour_pieces}) deflate_pieces_close(p);
}

format_row const& row_of(mesh_writer const& w) { return format_row_of(w.format); }

int put_bytes(mesh_writer* w, const void* data, std::size_t n)
{
    // An empty closing or header skips the write and succeeds. Bytes are counted only after the
    // write went through.
    if (n > 0 && output_write(&w->file, data, n) < 0) return -1;
    w->counts.bytes += static_cast<long long>(n);
    return 1;
}

// Writes a job to the file (or the face spool) and counts what it wrote.
int put_job(mesh_writer* w, text_job const& job, bool to_spool, long* skipped)
{
    // Spooled faces enter counts.bytes here, when they are encoded, so finish_file appends the
    // spool without counting it again.
    const byte_out out = to_spool ? byte_out{write_spool, &w->faces} : byte_out{write_file, &w->file};
    return write_text_parallel(job, out, &w->scratch, skipped, &w->counts.bytes);
}

int writer_begin(void* ctx, mesh_run_info const& info)
{
    auto* w = static_cast<mesh_writer*>(ctx);
    format_row const& row = row_of(*w);
    // Comes before the output is opened, so a run the format cannot use leaves the path alone.
    if (format_accepts_run(row, info) < 0) return -1;
    if (row.header_last) {
        // The header is written last: a pipe or device gets the file through a spool.
        if (welded_target_open(w->path.c_str(), &w->file, row.indexed ? &w->faces : nullptr) < 0) return -1;
    } else if (output_open(w->path.c_str(), &w->file) < 0) {
        return -1;
    }
    // Set as soon as the output is open: if a later step of begin fails, writer_end then knows
    // that it has a file to abort.
    w->opened = true;
    w->nslabs = info.nslabs;
    w->attributes = run_vertex_attributes(row.indexed, info);
    // A header written last takes its region now; every header has its size.
    if (row.deflated) {
        // Colours, vertices and faces arrive together with each slab but lie one after another in
        // the file. Only the first kind can go straight to the output, so with colours the
        // vertices get a spool of their own.
        if (colours_first(row, w->attributes)) {
            if (spool_open(&w->vertices, w->file) < 0) return -1;
            deflate_pieces_open(&w->colour_pieces, byte_out{write_file, &w->file});
            deflate_pieces_open(&w->vertex_pieces, byte_out{write_spool, &w->vertices});
        } else {
            deflate_pieces_open(&w->vertex_pieces, byte_out{write_file, &w->file});
        }
        deflate_pieces_open(&w->face_pieces, byte_out{write_spool, &w->faces});
        // Starts the layer notes afresh, so ids noted in an earlier run cannot decide where this
        // one cuts its pieces.
        w->layers = layer_starts();
    }
    // Zero totals stand in for the counts, but the attributes must be the final ones because they
    // can change the header's size.
    const std::string header = row.header(mesh_totals{0, 0, w->attributes});
    // Kept for the comparison in finish_file; it stays 0 when the header written now is already
    // the final one.
    w->header_bytes = row.header_last ? header.size() : 0;
    return put_bytes(w, header.data(), header.size());
}

// A slab of a deflated format: its vertices' pieces to the file, its faces'
// to the spool; with colours first its colours' pieces to the file and its
// vertices' to their spool.
int deflated_slab(mesh_writer* w, format_row const& row, slab_mesh const& s, vertex_list const& list)
{
    // The layers of the new vertices have to be noted first, as the calls below look up ids in
    // them. The notes are kept from slab to slab because faces may name vertices of earlier slabs.
    note_vertex_layers(&w->layers, w->nx, w->ny, s.vertex_keys, s.first_vertex, s.nvertices);
    const bool colours = colours_first(row, w->attributes);
    // Only the pieces that go straight to the output are counted in this function; spooled ones
    // are counted when finish_deflated appends them.
    deflate_pieces const& to_file = colours ? w->colour_pieces : w->vertex_pieces;
    const long long before = to_file.done.packed + to_file.piece.packed;
    if ((colours &&
         put_deflated_colours(row, list, s.first_vertex, nullptr, w->layers, &w->colour_pieces, &w->scratch) < 0) ||
        put_deflated_vertices(row, list, s.first_vertex, nullptr, w->layers, &w->vertex_pieces, &w->scratch) < 0 ||
        put_deflated_faces(row, s.faces, s.faces, s.nfaces, w->attributes, w->layers, &w->face_pieces, &w->scratch) < 0)
        return -1;
    w->counts.bytes += static_cast<long long>(to_file.done.packed + to_file.piece.packed) - before;
    return 1;
}

int welded_slab(mesh_writer* w, format_row const& row, slab_mesh const& as_meshed)
{
    // From here on the placed slab is used, not as_meshed, so checks and records see the same
    // mesh.
    const slab_mesh s = placed_slab(w->place, as_meshed, &w->placed);
    const long nv = s.nvertices, nf = s.nfaces;
    // A null array is accepted as long as its count is zero, so an empty slab passes.
    if ((nv > 0 && s.vertices == nullptr) || (nf > 0 && s.faces == nullptr)) {
        qor::error_line("error: %s: slab %ld has no indexed mesh", w->path.c_str(), s.slab);
        return -1;
    }
    long skipped = 0;
    if (row.indexed) {
        // Compares the number of vertices after this slab, not the last id. With a limit of
        // 2147483647 and first_vertex 2147483000, 647 new vertices still fit and 648 are refused,
        // before any record of the slab is written.
        if (s.first_vertex + nv > row.max_vertices) {
            print_too_many_vertices(row, w->path.c_str());
            return -1;
        }
        // The indexed formats write the ids themselves, so it is enough that each id has been
        // numbered; no coordinates are kept for them.
        if (check_face_ids(s, w->path.c_str()) < 0) return -1;
        vertex_list list;
        if (slab_vertex_list(s, w->attributes, w->path.c_str(), &list) < 0) return -1;
        count_slab_drops(&w->counts, s);
        if (row.deflated) {
            // Vertices go out before faces, and the two face routes end in the same spool.
            if (deflated_slab(w, row, s, list) < 0) return -1;
        } else if (put_job(w, row.vertex_records(&list), false, &skipped) < 0 ||
                   put_job(w, row.face_records(s.faces, nf, w->attributes), true, &skipped) < 0)
            return -1;
        // Both counts are added whole, without regard to skipped: leaving out a vertex record
        // would shift the numbers that later faces use.
        w->counts.vertices += nv;
        w->counts.written += nf;
        return 1;
    }
    count_slab_drops(&w->counts, s);
    const std::uint64_t limit = format_triangle_limit(row, w->max_triangles);
    // Tested before encoding and with all nf faces, including those the encoder may yet skip, so
    // the count field cannot be exceeded by what is written.
    if (static_cast<std::uint64_t>(w->counts.written) + static_cast<std::uint64_t>(nf) > limit) {
        print_too_many_triangles(row, w->path.c_str(), limit);
        return -1;
    }
    // One record per triangle needs coordinates, and a face may name a vertex of an earlier slab;
    // the window holds those. It must take this slab's vertices before the list is built, since
    // the list points into its storage.
    if (take_face_vertices(&w->window, s, w->path.c_str()) < 0) return -1;
    const triangle_list list = indexed_faces(s.faces, nf, w->window.values.data(), w->window.first);
    if (put_job(w, row.triangle_records(&list), false, &skipped) < 0) return -1;
    // Skipped faces have no record, so they must stay out of the total that the header will state.
    w->counts.written += nf - skipped;
    w->counts.nonfinite += skipped;
    return 1;
}

int triangle_slab(mesh_writer* w, format_row const& row, slab_mesh const& s)
{
    // As for the welded mesh, a missing array matters only when the slab claims triangles.
    if (s.ntriangles > 0 && s.triangles == nullptr) {
        qor::error_line("error: %s: slab %ld has no triangles", w->path.c_str(), s.slab);
        return -1;
    }
    const std::uint64_t limit = format_triangle_limit(row, w->max_triangles);
    if (static_cast<std::uint64_t>(w->counts.written) + static_cast<std::uint64_t>(s.ntriangles) > limit) {
        print_too_many_triangles(row, w->path.c_str(), limit);
        return -1;
    }
    // The list lives on this stack frame and the job refers to it, which works because put_job
    // runs the job before it returns.
    const triangle_list list = triangles_as_meshed(s.triangles, s.ntriangles);
    long skipped = 0;
    const int rc = put_job(w, row.triangle_records(&list), false, &skipped);
    w->counts.nonfinite += skipped;
    w->counts.written += s.ntriangles - skipped;
    return rc;
}

int writer_slab(void* ctx, slab_mesh const& s)
{
    auto* w = static_cast<mesh_writer*>(ctx);
    // Refuses slabs before a successful open and after the end, when there is no output to write
    // to.
    if (!w->opened) return -1;
    format_row const& row = row_of(*w);
    if ((row.welded ? welded_slab(w, row, s) : triangle_slab(w, row, s)) < 0) return -1;
    // The slab is counted only once it has been written, so progress does not include a failed
    // one.
    report_progress(w->progress, ++w->slabs_done, w->nslabs, w->counts.bytes);
    return 1;
}

// A deflated format's body ended: the last vertex piece, the text between as
// a piece, the faces' pieces appended. What the body holds.
int finish_deflated(mesh_writer* w, format_row const& row, deflate_sum* body)
{
    if (colours_first(row, w->attributes)) {
        const long long before = w->colour_pieces.done.packed;
        // All pieces are ended before a spool is appended, otherwise its last piece would be
        // missing from the file. Each text between goes into the stream it follows:
        // colours_between after the colours, between after the vertices, even when those are
        // spooled.
        if (deflate_pieces_end_piece(&w->colour_pieces) < 0 ||
            deflate_pieces_text(&w->colour_pieces, row.colours_between, std::strlen(row.colours_between)) < 0 ||
            deflate_pieces_end_piece(&w->vertex_pieces) < 0 ||
            deflate_pieces_text(&w->vertex_pieces, row.between, std::strlen(row.between)) < 0 ||
            deflate_pieces_end_piece(&w->face_pieces) < 0)
            return -1;
        w->counts.bytes += static_cast<long long>(w->colour_pieces.done.packed) - before;
        // The spools are appended in file order, vertices and then faces, and the sums below are
        // combined in that order too.
        if (spool_append_to(&w->vertices, &w->file) < 0) return -1;
        w->counts.bytes += static_cast<long long>(w->vertex_pieces.done.packed);
        if (spool_append_to(&w->faces, &w->file) < 0) return -1;
        w->counts.bytes += static_cast<long long>(w->face_pieces.done.packed);
        *body =
            deflate_sum_of(deflate_sum_of(deflate_pieces_sum(w->colour_pieces), deflate_pieces_sum(w->vertex_pieces)),
                           deflate_pieces_sum(w->face_pieces));
        return 1;
    }
    const long long before = w->vertex_pieces.done.packed;
    // Without colours the vertices are already in the output, so the text between follows them
    // directly and only the faces remain to be appended.
    if (deflate_pieces_end_piece(&w->vertex_pieces) < 0 ||
        deflate_pieces_text(&w->vertex_pieces, row.between, std::strlen(row.between)) < 0 ||
        deflate_pieces_end_piece(&w->face_pieces) < 0)
        return -1;
    w->counts.bytes += static_cast<long long>(w->vertex_pieces.done.packed) - before;
    if (spool_append_to(&w->faces, &w->file) < 0) return -1;
    w->counts.bytes += static_cast<long long>(w->face_pieces.done.packed);
    *body = deflate_sum_of(deflate_pieces_sum(w->vertex_pieces), deflate_pieces_sum(w->face_pieces));
    return 1;
}

// The faces after the vertices, the closing, and the header over its region.
int finish_file(mesh_writer* w, format_row const& row)
{
    // Stays empty for formats that are not deflated, whose headers and trailers then get a body
    // without content.
    deflate_sum body;
    if (row.deflated) {
        if (finish_deflated(w, row, &body) < 0) return -1;
    } else if (row.indexed && spool_append_to(&w->faces, &w->file) < 0) {
        return -1;
    }
    mesh_totals totals{w->counts.written, w->counts.vertices, w->attributes, body};
    // A row with a trailer function uses it in place of closing, because that text depends on the
    // totals.
    const std::string closing = row.trailer != nullptr ? row.trailer(totals) : std::string(row.closing);
    if (put_bytes(w, closing.data(), closing.size()) < 0) return -1;
    if (!row.header_last) return 1;
    const std::string header = row.header(totals);
    // The header is written over the region reserved at the start. A longer one would overwrite
    // the first records and a shorter one would leave part of the old header behind it.
    if (header.size() != w->header_bytes) {
        qor::error_line("error: cannot write %s: its header does not fit the room kept for it", w->path.c_str());
        return -1;
    }
    // Written at offset 0 and not added to counts.bytes, since begin has already counted the
    // region.
    return output_pwrite(&w->file, header.data(), header.size(), 0);
}

int writer_end(void* ctx, bool ok)
{
    auto* w = static_cast<mesh_writer*>(ctx);
    format_row const& row = row_of(*w);
    w->window.clear();
    // Begin never got an output: ending with ok true is then a failure, while giving up is a
    // success with nothing to undo.
    if (!w->opened) {
        close_scratch(w);
        return ok ? -1 : 1;
    }
    // Cleared before the outcome is known, so a second call to end does not commit or abort the
    // same file again.
    w->opened = false;
    if (!ok) {
        close_scratch(w);
        output_abort(&w->file);
        return 1;
    }
    // The commit happens only if the whole file was finished; the scratch is closed after that
    // because finish_file still reads the spools.
    const int rc = finish_file(w, row) < 0 ? -1 : output_commit_to(&w->file, w->group);
    close_scratch(w);
    if (rc < 0) {
        // Reached when either finishing or committing failed.
        output_abort(&w->file);
        return -1;
    }
    report_progress(w->progress, w->nslabs, w->nslabs, w->counts.bytes);
    return 1;
}

} // namespace

int format_accepts_run(format_row const& row, mesh_run_info const& info)
{
    // Each kind of format needs its own mesh from the run; a run that offers both suits all rows.
    if (row.welded && !info.has_welded) {
        qor::error_line("error: %s needs the welded triangles of the lattice pipeline", row.title);
        return -1;
    }
    if (!row.welded && !info.has_triangles) {
        qor::error_line("error: %s needs the reference triangles of every slab", row.title);
        return -1;
    }
    return 1;
}

std::uint64_t format_triangle_limit(format_row const& row, std::uint64_t limit)
{
    // The stricter limit holds: binary STL stays at 4294967295 under the default limit, while a
    // caller's limit of 1000 applies to any format.
    return std::min(row.max_triangles, limit);
}

void print_too_many_triangles(format_row const& row, const char* path, std::uint64_t limit)
{
    qor::error_line("error: cannot write %s: the mesh has more than %llu triangles, more than %s can count", path,
                    static_cast<unsigned long long>(limit), row.title);
}

void print_too_many_vertices(format_row const& row, const char* path)
{
    qor::error_line("error: %s: the mesh has more than %lld vertices, more than the format can index", path,
                    static_cast<long long>(row.max_vertices));
}

// Brings w back to its state before a run and must not be called between begin and end. The limit,
// place and group are reset as well, so a caller that wants its own has to set them after this
// call and before begin.
void mesh_writer_init(mesh_writer* w, mesh_format format, const char* path, sink_progress progress)
{
    w->format = format;
    w->path = path != nullptr ? path : "";
    w->file = output_file();
    close_scratch(w);
    w->opened = false;
    w->window.clear();
    w->counts = sink_counts();
    w->progress = progress;
    w->nslabs = 0;
    w->slabs_done = 0;
    w->header_bytes = 0;
    w->attributes = vertex_attributes{};
    w->max_triangles = UINT64_MAX;
    w->place = placement();
    w->group = nullptr;
}

// The sink keeps the pointer w, so the writer must stay at its address until end has returned.
mesh_sink mesh_writer_sink(mesh_writer* w) { return mesh_sink{w, writer_begin, writer_slab, writer_end}; }

sink_counts const& mesh_writer_counts(mesh_writer const& w) { return w.counts; }

void print_mesh_writer_counts(mesh_writer const& w) { print_sink_counts(w.counts, mesh_format_indexed(w.format)); }

int write_triangles_through(mesh_sink sink, const float* triangles, long ntriangles, double area)
{
    // Announces a single slab with triangles but no welded mesh, so a mesh_writer sink of a welded
    // format refuses it at begin.
    mesh_run_info info{1, 0, true, false};
    if (sink.begin(sink.ctx, info) < 0) {
        // End is called even though begin failed, because begin may have opened files before it
        // gave up.
        sink.end(sink.ctx, false);
        return -1;
    }
    // The empty braces zero the remaining counts and pointers, so the slab shows no welded
    // vertices or faces.
    slab_mesh s{};
    s.area = area;
    s.ntriangles = ntriangles;
    s.triangles = triangles;
    if (sink.slab(sink.ctx, s) < 0) {
        sink.end(sink.ctx, false);
        return -1;
    }
    return sink.end(sink.ctx, true);
}

} // namespace fractallevelset
} // namespace qorcuda

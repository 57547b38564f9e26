#include "fractallevelset/formats/ply.hpp"

#include "qorbase/messages.hpp"

#include "fractallevelset/formats/text_numbers.hpp"
#include "qorbase/messages.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

namespace qorcuda {
namespace fractallevelset {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "binary PLY is written from little-endian memory");

namespace {

constexpr std::int64_t ply_max_vertices = 2147483647; // int indices
constexpr int ply_vertex_bytes = 12;
constexpr int ply_face_bytes = 13;
constexpr int ply_vertex_text_max = 3 * (number_text_max + 1);
constexpr int ply_face_text_max = 2 + 3 * (number_text_max + 1);

char* format_vertices(void* p, long first, long last, char* out, long*)
{
    const float* v = static_cast<const float*>(p);
    std::memcpy(out, v + 3 * first, static_cast<std::size_t>(last - first) * ply_vertex_bytes);
    return out + (last - first) * ply_vertex_bytes;
}

char* format_faces(void* p, long first, long last, char* out, long*)
{
    const std::int64_t* f = static_cast<const std::int64_t*>(p);
    for (long i = first; i < last; ++i) {
        const std::int32_t v[3] = {static_cast<std::int32_t>(f[3 * i]), static_cast<std::int32_t>(f[3 * i + 1]),
                                   static_cast<std::int32_t>(f[3 * i + 2])};
        out[0] = 3;
        std::memcpy(out + 1, v, 12);
        out += ply_face_bytes;
    }
    return out;
}

char* format_vertex_text(void* p, long first, long last, char* out, long*)
{
    const float* v = static_cast<const float*>(p);
    for (long i = first; i < last; ++i) {
        out = put_float_exact(out, v[3 * i]);
        *out++ = ' ';
        out = put_float_exact(out, v[3 * i + 1]);
        *out++ = ' ';
        out = put_float_exact(out, v[3 * i + 2]);
        *out++ = '\n';
    }
    return out;
}

char* format_face_text(void* p, long first, long last, char* out, long*)
{
    const std::int64_t* f = static_cast<const std::int64_t*>(p);
    for (long i = first; i < last; ++i) {
        *out++ = '3';
        for (int j = 0; j < 3; ++j) {
            *out++ = ' ';
            out = put_uint(out, static_cast<std::uint64_t>(f[3 * i + j]));
        }
        *out++ = '\n';
    }
    return out;
}

int write_file(void* ctx, const void* data, std::size_t n)
{
    return output_write(static_cast<output_file*>(ctx), data, n);
}

int write_spool(void* ctx, const void* data, std::size_t n)
{
    return spool_write(static_cast<spool_file*>(ctx), data, n);
}

} // namespace

text_job ply_vertex_job(bool ascii, const float* vertices, long n)
{
    return text_job{n, static_cast<std::size_t>(ascii ? ply_vertex_text_max : ply_vertex_bytes),
                    ascii ? format_vertex_text : format_vertices, const_cast<float*>(vertices)};
}

text_job ply_face_job(bool ascii, const std::int64_t* faces, long n)
{
    return text_job{n, static_cast<std::size_t>(ascii ? ply_face_text_max : ply_face_bytes),
                    ascii ? format_face_text : format_faces, const_cast<std::int64_t*>(faces)};
}

std::string ply_header(bool ascii, long long nvertices, long long nfaces, std::size_t pad)
{
    std::string h = "ply\n";
    h += ascii ? "format ascii 1.0\n" : "format binary_little_endian 1.0\n";
    h += "comment levelset";
    h.append(pad, ' ');
    h += "\nelement vertex " + std::to_string(nvertices) + "\n";
    h += "property float x\nproperty float y\nproperty float z\n";
    h += "element face " + std::to_string(nfaces) + "\n";
    h += "property list uchar int vertex_indices\nend_header\n";
    return h;
}

std::size_t ply_header_reserved(bool ascii)
{
    const long long most = std::numeric_limits<long long>::max();
    return ply_header(ascii, most, most, 0).size();
}

std::string ply_file_header(bool ascii, long long nvertices, long long nfaces)
{
    const std::size_t room = ply_header_reserved(ascii);
    const std::string bare = ply_header(ascii, nvertices, nfaces, 0);
    return ply_header(ascii, nvertices, nfaces, room - bare.size());
}

void ply_init(ply_writer* w, const char* path, bool ascii, sink_progress progress)
{
    w->path = path != nullptr ? path : "";
    w->ascii = ascii;
    w->file = output_file();
    spool_close(&w->faces);
    w->opened = false;
    w->counts = sink_counts();
    w->progress = progress;
    w->nslabs = 0;
    w->slabs_done = 0;
}

mesh_sink ply_sink(ply_writer* w) { return {w, ply_begin, ply_slab, ply_end}; }

int ply_begin(void* ctx, mesh_run_info const& info)
{
    auto* w = static_cast<ply_writer*>(ctx);
    if (!info.has_welded) {
        qor::error_line("error: PLY needs the welded triangles of the lattice pipeline");
        return -1;
    }
    // The counts are written last: a pipe or device gets the file through a spool.
    if (output_open_seekable(w->path.c_str(), &w->file) < 0) return -1;
    if (spool_open(&w->faces, w->file) < 0) {
        output_abort(&w->file);
        return -1;
    }
    w->opened = true;
    w->nslabs = info.nslabs;
    const std::string room(ply_header_reserved(w->ascii), ' ');
    if (output_write(&w->file, room.data(), room.size()) < 0) return -1;
    w->counts.bytes += static_cast<long long>(room.size());
    return 1;
}

int ply_slab(void* ctx, slab_mesh const& s)
{
    auto* w = static_cast<ply_writer*>(ctx);
    if (!w->opened) return -1;
    const long nv = s.nvertices, nf = s.nfaces;
    if ((nv > 0 && s.vertices == nullptr) || (nf > 0 && s.faces == nullptr)) {
        qor::error_line("error: %s: slab %ld has no indexed mesh", w->path.c_str(), s.slab);
        return -1;
    }
    if (s.first_vertex + nv > ply_max_vertices) {
        qor::error_line("error: %s: the mesh has more than %lld vertices, more than the format can index",
                        w->path.c_str(), static_cast<long long>(ply_max_vertices));
        return -1;
    }
    count_slab_drops(&w->counts, s);
    const text_job vjob = ply_vertex_job(w->ascii, s.vertices, nv);
    const text_job fjob = ply_face_job(w->ascii, s.faces, nf);
    long skipped = 0;
    if (write_text_parallel(vjob, byte_out{write_file, &w->file}, &w->scratch, &skipped, &w->counts.bytes) < 0)
        return -1;
    if (write_text_parallel(fjob, byte_out{write_spool, &w->faces}, &w->scratch, &skipped, &w->counts.bytes) < 0)
        return -1;
    w->counts.vertices += nv;
    w->counts.written += nf;
    report_progress(w->progress, ++w->slabs_done, w->nslabs, w->counts.bytes);
    return 1;
}

int ply_end(void* ctx, bool ok)
{
    auto* w = static_cast<ply_writer*>(ctx);
    if (!w->opened) {
        spool_close(&w->faces);
        return ok ? -1 : 1;
    }
    w->opened = false;
    if (!ok) {
        spool_close(&w->faces);
        output_abort(&w->file);
        return 1;
    }
    const std::string header = ply_file_header(w->ascii, w->counts.vertices, w->counts.written);
    const int rc =
        spool_append_to(&w->faces, &w->file) < 0 || output_pwrite(&w->file, header.data(), header.size(), 0) < 0
            ? -1
            : output_commit(&w->file);
    spool_close(&w->faces);
    if (rc < 0) {
        output_abort(&w->file);
        return -1;
    }
    report_progress(w->progress, w->nslabs, w->nslabs, w->counts.bytes);
    return 1;
}

} // namespace fractallevelset
} // namespace qorcuda

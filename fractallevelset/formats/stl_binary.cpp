#include "fractallevelset/formats/stl_binary.hpp"

#include "qorbase/messages.hpp"

#include "fractallevelset/qorcufracls_tetrahedron.hpp"
#include "qorbase/messages.hpp"

#include <cstdio>
#include <cstring>
#include <new>

namespace qorcuda {
namespace fractallevelset {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "binary STL is written from little-endian memory");

namespace {

int write_file(void* ctx, const void* data, std::size_t n)
{
    return output_write(static_cast<output_file*>(ctx), data, n);
}

} // namespace

void stl_binary_header(std::uint32_t count, char out[stl_binary_header_bytes])
{
    std::memset(out, ' ', 80);
    const char name[] = "levelset binary STL";
    std::memcpy(out, name, sizeof name - 1);
    std::memcpy(out + 80, &count, 4);
}

void stl_binary_corners(stl_binary_records const& r, long i, float out[9])
{
    if (r.faces == nullptr) {
        std::memcpy(out, r.triangles + 9 * (r.kept != nullptr ? r.kept[i] : i), 36);
        return;
    }
    for (int c = 0; c < 3; ++c) {
        const std::int64_t v = r.faces[3 * i + c];
        const float* p =
            v >= r.first_vertex ? r.vertices + 3 * (v - r.first_vertex) : r.below + 3 * (v - r.below_first);
        std::memcpy(out + 3 * c, p, 12);
    }
}

char* format_stl_binary_records(void* p, long first, long last, char* out, long*)
{
    auto const* r = static_cast<stl_binary_records const*>(p);
    for (long i = first; i < last; ++i) {
        float b[9];
        stl_binary_corners(*r, i, b);
        triangle tr;
        tr.p0 = cuvec3f(b[0], b[1], b[2]);
        tr.p1 = cuvec3f(b[3], b[4], b[5]);
        tr.p2 = cuvec3f(b[6], b[7], b[8]);
        const cuvec3f n = tr.normal();
        const float nf[3] = {n.x, n.y, n.z};
        std::memcpy(out, nf, 12);
        std::memcpy(out + 12, b, 36);
        out[48] = 0;
        out[49] = 0;
        out += stl_binary_record_bytes;
    }
    return out;
}

void stl_binary_init(stl_binary_writer* w, const char* path, sink_progress progress)
{
    w->path = path != nullptr ? path : "";
    w->file = output_file();
    w->opened = false;
    std::vector<float>().swap(w->below);
    w->below_first = 0;
    w->counts = sink_counts();
    w->progress = progress;
    w->nslabs = 0;
    w->slabs_done = 0;
}

mesh_sink stl_binary_sink(stl_binary_writer* w) { return {w, stl_binary_begin, stl_binary_slab, stl_binary_end}; }

int stl_binary_begin(void* ctx, mesh_run_info const& info)
{
    auto* w = static_cast<stl_binary_writer*>(ctx);
    if (!info.has_welded) {
        qor::error_line("error: binary STL needs the welded triangles of the lattice pipeline");
        return -1;
    }
    // The count is written last: a pipe or device gets the file through a spool.
    if (output_open_seekable(w->path.c_str(), &w->file) < 0) return -1;
    w->opened = true;
    w->nslabs = info.nslabs;
    char header[stl_binary_header_bytes];
    stl_binary_header(0, header);
    if (output_write(&w->file, header, sizeof header) < 0) return -1;
    w->counts.bytes += sizeof header;
    return 1;
}

int stl_binary_slab(void* ctx, slab_mesh const& s)
{
    auto* w = static_cast<stl_binary_writer*>(ctx);
    if (!w->opened) return -1;
    const long n = s.nfaces;
    if ((s.nvertices > 0 && s.vertices == nullptr) || (n > 0 && s.faces == nullptr)) {
        qor::error_line("error: %s: slab %ld has no indexed mesh", w->path.c_str(), s.slab);
        return -1;
    }
    count_slab_drops(&w->counts, s);
    if (static_cast<std::uint64_t>(w->counts.written) + static_cast<std::uint64_t>(n) > w->max_triangles) {
        qor::error_line("error: cannot write %s: the mesh has more than %llu triangles, more than binary STL can count",
                        w->path.c_str(), static_cast<unsigned long long>(w->max_triangles));
        return -1;
    }
    stl_binary_records r{s.faces, s.vertices, s.first_vertex, w->below.data(), w->below_first, nullptr, nullptr};
    text_job job{n, static_cast<std::size_t>(stl_binary_record_bytes), format_stl_binary_records, &r};
    long skipped = 0;
    if (write_text_parallel(job, byte_out{write_file, &w->file}, &w->scratch, &skipped, &w->counts.bytes) < 0)
        return -1;
    try {
        w->below.assign(s.vertices, s.vertices + 3 * s.nvertices);
    } catch (std::bad_alloc const&) {
        qor::error_line("error: %s: out of host memory after slab %ld", w->path.c_str(), s.slab);
        return -1;
    }
    w->below_first = s.first_vertex;
    w->counts.written += n;
    report_progress(w->progress, ++w->slabs_done, w->nslabs, w->counts.bytes);
    return 1;
}

int stl_binary_end(void* ctx, bool ok)
{
    auto* w = static_cast<stl_binary_writer*>(ctx);
    std::vector<float>().swap(w->below);
    if (!w->opened) return ok ? -1 : 1;
    w->opened = false;
    if (!ok) {
        output_abort(&w->file);
        return 1;
    }
    const std::uint32_t count = static_cast<std::uint32_t>(w->counts.written);
    if (output_pwrite(&w->file, &count, 4, 80) < 0 || output_commit(&w->file) < 0) {
        output_abort(&w->file);
        return -1;
    }
    report_progress(w->progress, w->nslabs, w->nslabs, w->counts.bytes);
    return 1;
}

} // namespace fractallevelset
} // namespace qorcuda

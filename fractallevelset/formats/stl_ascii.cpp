#include "fractallevelset/formats/stl_ascii.hpp"

#include "fractallevelset/qorcufracls_tetrahedron.hpp"
#include "qorbase/messages.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace qorcuda {
namespace fractallevelset {

namespace {

template <std::size_t N>
inline char* put_text(char* p, const char (&s)[N])
{
    std::memcpy(p, s, N - 1);
    return p + (N - 1);
}

inline char* put_three(char* p, float x, float y, float z)
{
    p = put_g6(p, x);
    *p++ = ' ';
    p = put_g6(p, y);
    *p++ = ' ';
    p = put_g6(p, z);
    *p++ = '\n';
    return p;
}

bool all_finite(const float* b, int n)
{
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(b[i])) return false;
    return true;
}

char* format_facets(void* ctx, long first, long last, char* out, long* skipped)
{
    return format_stl_facets(static_cast<const float*>(ctx), first, last, out, skipped);
}

int write_file(void* ctx, const void* data, std::size_t n)
{
    return output_write(static_cast<output_file*>(ctx), data, n);
}

int write_text(stl_ascii_writer* w, const char* text)
{
    const std::size_t n = std::strlen(text);
    if (output_write(&w->file, text, n) < 0) return -1;
    w->counts.bytes += static_cast<long long>(n);
    return 1;
}

} // namespace

char* format_stl_facets(const float* tris, long first, long last, char* out, long* skipped)
{
    char* p = out;
    for (long t = first; t < last; ++t) {
        const float* b = tris + 9 * t;
        if (!all_finite(b, 9)) {
            ++*skipped;
            continue;
        }
        triangle tr;
        tr.p0 = cuvec3f(b[0], b[1], b[2]);
        tr.p1 = cuvec3f(b[3], b[4], b[5]);
        tr.p2 = cuvec3f(b[6], b[7], b[8]);
        const cuvec3f nrm = tr.normal();
        p = put_text(p, "facet normal ");
        p = put_three(p, nrm.x, nrm.y, nrm.z);
        p = put_text(p, "\touter loop\n");
        p = put_text(p, "\t\tvertex ");
        p = put_three(p, b[0], b[1], b[2]);
        p = put_text(p, "\t\tvertex ");
        p = put_three(p, b[3], b[4], b[5]);
        p = put_text(p, "\t\tvertex ");
        p = put_three(p, b[6], b[7], b[8]);
        p = put_text(p, "\tendloop\nendfacet\n");
    }
    return p;
}

text_job stl_facet_job(const float* tris, long n)
{
    return text_job{n, static_cast<std::size_t>(stl_facet_text_max), format_facets, const_cast<float*>(tris)};
}

void stl_ascii_init(stl_ascii_writer* w, const char* path, sink_progress progress)
{
    w->path = path != nullptr ? path : "";
    w->file = output_file();
    w->opened = false;
    w->counts = sink_counts();
    w->progress = progress;
    w->nslabs = 0;
    w->slabs_done = 0;
}

mesh_sink stl_ascii_sink(stl_ascii_writer* w) { return {w, stl_ascii_begin, stl_ascii_slab, stl_ascii_end}; }

int stl_ascii_begin(void* ctx, mesh_run_info const& info)
{
    auto* w = static_cast<stl_ascii_writer*>(ctx);
    if (!info.has_triangles) {
        qor::error_line("error: the ASCII STL writer needs the reference triangles of every slab");
        return -1;
    }
    if (output_open(w->path.c_str(), &w->file) < 0) return -1;
    w->opened = true;
    w->nslabs = info.nslabs;
    return write_text(w, stl_ascii_header);
}

int stl_ascii_slab(void* ctx, slab_mesh const& s)
{
    auto* w = static_cast<stl_ascii_writer*>(ctx);
    if (!w->opened) return -1;
    if (s.ntriangles > 0 && s.triangles == nullptr) {
        qor::error_line("error: %s: slab %ld has no triangles", w->path.c_str(), s.slab);
        return -1;
    }
    const text_job job = stl_facet_job(s.triangles, s.ntriangles);
    long skipped = 0;
    const int rc = write_text_parallel(job, byte_out{write_file, &w->file}, &w->scratch, &skipped, &w->counts.bytes);
    w->counts.nonfinite += skipped;
    w->counts.written += s.ntriangles - skipped;
    if (rc < 0) return -1;
    report_progress(w->progress, ++w->slabs_done, w->nslabs, w->counts.bytes);
    return 1;
}

int stl_ascii_end(void* ctx, bool ok)
{
    auto* w = static_cast<stl_ascii_writer*>(ctx);
    if (!w->opened) return ok ? -1 : 1;
    w->opened = false;
    if (!ok || write_text(w, stl_ascii_footer) < 0) {
        output_abort(&w->file);
        return ok ? -1 : 1;
    }
    if (output_commit(&w->file) < 0) return -1;
    report_progress(w->progress, w->nslabs, w->nslabs, w->counts.bytes);
    return 1;
}

} // namespace fractallevelset
} // namespace qorcuda

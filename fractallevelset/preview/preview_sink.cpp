// The preview sink: begin allocates, slabs draw, end writes the PNG file.

#include "fractallevelset/preview/preview_sink.hpp"
#include "fractallevelset/preview/png_file.hpp"
#include "fractallevelset/files/output_file.hpp"
#include "qorbase/messages.hpp"

#include <cstdio>
#include <new>

namespace qorcuda {
namespace fractallevelset {

namespace {

int check_size(int size)
{
    if (size < preview_min_size || size > preview_max_size) {
        qor::error_line("error: preview_size = %d: the picture's side must be %d to %d pixels", size, preview_min_size,
                        preview_max_size);
        return -1;
    }
    return 1;
}

int preview_begin(void* ctx, mesh_run_info const&)
{
    auto* st = static_cast<preview_state*>(ctx);
    preview_close(st);
    st->triangles = 0;
    if (preview_image_alloc(&st->image, st->view.width, st->view.height) < 0) {
        qor::error_line("error: preview %s: not enough memory for a %d x %d picture", st->path.c_str(), st->view.width,
                        st->view.height);
        return -1;
    }
    preview_clear(st->image);
    return 1;
}

int preview_slab(void* ctx, slab_mesh const& s)
{
    auto* st = static_cast<preview_state*>(ctx);
    if (st->image.pixels == nullptr) {
        qor::error_line("error: preview %s: slab before begin", st->path.c_str());
        return -1;
    }
    const float* tris = s.welded != nullptr ? s.welded : s.triangles;
    const long n = s.welded != nullptr ? s.nwelded : s.ntriangles;
    if (tris != nullptr && n > 0) {
        preview_draw(st->view, st->image, tris, n);
        st->triangles += n;
    }
    return 1;
}

void shade_row(void* ctx, int j, unsigned char* rgb)
{
    auto* st = static_cast<preview_state*>(ctx);
    preview_resolve_row(st->view, st->image, j, rgb);
}

int preview_end(void* ctx, bool ok)
{
    auto* st = static_cast<preview_state*>(ctx);
    int rc = 1;
    if (ok) {
        if (st->image.pixels == nullptr) {
            qor::error_line("error: preview %s: end without begin", st->path.c_str());
            rc = -1;
        } else {
            rc = write_png_rows(st->path.c_str(), st->image.width, st->image.height, shade_row, st, st->group);
        }
    }
    preview_close(st);
    return rc;
}

} // namespace

int check_preview(const char* path, int size)
{
    if (check_size(size) < 0) return -1;
    return check_output_writable(path);
}

int preview_open(preview_state* st, const char* path, int size, cuvec3f lo, cuvec3f hi)
{
    preview_close(st);
    st->triangles = 0;
    if (check_size(size) < 0) return -1;
    if (path == nullptr || path[0] == '\0') {
        qor::error_line("error: no preview file name given");
        return -1;
    }
    if (!(lo.x < hi.x && lo.y < hi.y && lo.z < hi.z)) {
        qor::error_line("error: preview %s: the box is empty", path);
        return -1;
    }
    st->path = path;
    st->view = preview_make_view(lo, hi, size, size);
    return 1;
}

preview_state::~preview_state() { preview_close(this); }

mesh_sink preview_sink(preview_state* st) { return mesh_sink{st, preview_begin, preview_slab, preview_end}; }

void preview_close(preview_state* st) { preview_image_free(&st->image); }

} // namespace fractallevelset
} // namespace qorcuda

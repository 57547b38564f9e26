// The preview sink: begin allocates, slabs draw, end writes the PNG file.

#include "fractallevelset/preview/preview_sink.hpp"
#include "fractallevelset/preview/png_file.hpp"
#include "fractallevelset/files/output_file.hpp"
#include "qorbase/messages.hpp"

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <new>

namespace qorcuda {
namespace fractallevelset {

namespace {

// Both limits are allowed sizes. Used by check_preview ahead of a run and again by preview_open.
int check_size(int size)
{
    if (size < preview_min_size || size > preview_max_size) {
        qor::error_line("error: preview_size = %d: the picture's side must be %d to %d pixels", size, preview_min_size,
                        preview_max_size);
        return -1;
    }
    return 1;
}

int preview_begin(void* ctx, mesh_run_info const& info)
{
    auto* st = static_cast<preview_state*>(ctx);
    // Drops the image and vertices of an earlier run. The view, path and placement set by
    // preview_open stay, and the allocation below depends on that view.
    preview_close(st);
    st->triangles = 0;
    st->indexed = info.has_welded;
    // Normals and colours are read per vertex of the indexed mesh, so they count only when there
    // is one.
    st->smooth = info.has_welded && info.has_normals;
    st->coloured = info.has_welded && info.has_colours;
    if (preview_image_alloc(&st->image, st->view.width, st->view.height) < 0) {
        qor::error_line("error: preview %s: not enough memory for a %d x %d picture", st->path.c_str(), st->view.width,
                        st->view.height);
        return -1;
    }
    preview_clear(st->image);
    return 1;
}

// The slab's indexed faces: its new vertices' placed positions, turned normals
// (none: each face drawn flat) and colours join the window, then each face's
// three corners are drawn, the normals interpolated across it.
int draw_indexed_slab(preview_state* st, slab_mesh const& s)
{
    const long nv = s.nvertices, nf = s.nfaces;
    // Arrays are required only where their count is above zero, so an empty slab passes with null
    // pointers.
    if ((nv > 0 &&
         (s.vertices == nullptr || (st->smooth && s.normals == nullptr) || (st->coloured && s.colours == nullptr))) ||
        (nf > 0 && s.faces == nullptr)) {
        qor::error_line("error: preview %s: slab %ld has no indexed mesh with its attributes", st->path.c_str(),
                        s.slab);
        return -1;
    }
    try {
        // Nine floats per vertex: position at 0, normal at 3, colour at 6.
        st->scratch.resize(9 * static_cast<std::size_t>(nv));
        for (long v = 0; v < nv; ++v) {
            float* o = st->scratch.data() + 9 * v;
            place_point(st->place, s.vertices + 3 * v, o);
            if (st->smooth)
                place_direction(st->place, s.normals + 3 * v, o + 3);
            else
                o[3] = o[4] = o[5] = 0.0f;
            // Colour bytes become fractions of 1, so 51 gives 0.2; without colours every vertex
            // gets the surface colour.
            for (int k = 0; k < 3; ++k)
                o[6 + k] = st->coloured ? static_cast<float>(s.colours[3 * v + k]) / 255.0f : preview_surface[k];
        }
        // Must precede the lookups below, since faces may name this slab's own vertices. The
        // window copies the values, which frees scratch to be reused for the corners.
        if (!st->window.take(s, st->scratch.data())) {
            qor::error_line("error: preview %s: not enough memory for the vertices of slab %ld", st->path.c_str(),
                            s.slab);
            return -1;
        }
        // Now 27 floats per face, three corners of nine: corner 1 of face 2 starts at 27 * 2 + 9 =
        // 63.
        st->scratch.resize(27 * static_cast<std::size_t>(nf));
    } catch (std::bad_alloc const&) {
        qor::error_line("error: preview %s: not enough memory for slab %ld", st->path.c_str(), s.slab);
        return -1;
    }
    for (long f = 0; f < nf; ++f)
        for (int c = 0; c < 3; ++c) {
            // Null when the id lies outside the window; the slab is then refused before any of its
            // faces is drawn.
            const float* v = st->window.at(s.faces[3 * f + c]);
            if (v == nullptr) {
                qor::error_line("error: preview %s: slab %ld names a vertex it does not hold", st->path.c_str(),
                                s.slab);
                return -1;
            }
            std::copy(v, v + 9, st->scratch.data() + 27 * f + 9 * c);
        }
    // Without vertex normals each face is drawn flat: its own normal at its corners.
    for (long f = 0; !st->smooth && f < nf; ++f) {
        float* t = st->scratch.data() + 27 * f;
        float a[3], b[3];
        for (int k = 0; k < 3; ++k) a[k] = t[9 + k] - t[k], b[k] = t[18 + k] - t[k];
        // Cross product of the two edges from corner 0, not scaled to unit length. Corners
        // (0,0,0), (1,0,0), (0,1,0) give (0,0,1). The positions are already placed, so the normal
        // needs no turning of its own.
        const float n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
        for (int c = 0; c < 3; ++c) std::copy(n, n + 3, t + 9 * c + 3);
    }
    preview_draw_smooth(st->view, st->image, st->scratch.data(), nf);
    st->triangles += nf;
    return 1;
}

int preview_slab(void* ctx, slab_mesh const& s)
{
    auto* st = static_cast<preview_state*>(ctx);
    // The image exists only between begin and end, so its pixels tell whether begin has run.
    if (st->image.pixels == nullptr) {
        qor::error_line("error: preview %s: slab before begin", st->path.c_str());
        return -1;
    }
    // An indexed run still falls through to the plain triangles when a slab brings neither faces
    // nor vertices.
    if (st->indexed && (s.faces != nullptr || s.vertices != nullptr)) return draw_indexed_slab(st, s);
    // Welded positions are preferred; the count below must be chosen by the same test, as the two
    // lists can differ in length.
    const float* tris = s.welded != nullptr ? s.welded : s.triangles;
    const long n = s.welded != nullptr ? s.nwelded : s.ntriangles;
    if (tris != nullptr && n > 0) {
        const float* placed = tris;
        // With an identity placement the slab's own array is drawn directly, without a copy.
        if (!placement_is_identity(st->place)) {
            place_points(st->place, tris, 3 * n, &st->scratch);
            placed = st->scratch.data();
        }
        preview_draw(st->view, st->image, placed, n);
        st->triangles += n;
    }
    return 1;
}

// Row callback for write_png_rows: colours are resolved one row at a time as the file is written,
// so no full RGB copy of the picture is needed.
void shade_row(void* ctx, int j, unsigned char* rgb)
{
    auto* st = static_cast<preview_state*>(ctx);
    preview_resolve_row(st->view, st->image, j, rgb);
}

int preview_end(void* ctx, bool ok)
{
    auto* st = static_cast<preview_state*>(ctx);
    int rc = 1;
    // After a failed run no file is written and 1 is returned; the memory is released below in
    // either case.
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

int preview_open(preview_state* st, const char* path, int size, cuvec3f lo, cuvec3f hi, preview_camera camera,
                 placement const& place)
{
    // Comes before the checks, so a refused open also releases what the state held.
    preview_close(st);
    st->triangles = 0;
    if (check_size(size) < 0) return -1;
    if (path == nullptr || path[0] == '\0') {
        qor::error_line("error: no preview file name given");
        return -1;
    }
    // Written as a negated test so that a NaN bound, for which every comparison is false, is
    // refused too.
    if (!(lo.x < hi.x && lo.y < hi.y && lo.z < hi.z)) {
        qor::error_line("error: preview %s: the box is empty", path);
        return -1;
    }
    st->path = path;
    st->place = place;
    // The box as placed: its corners' bounds.
    float a[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, b[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    // Each bit of c picks lo or hi on one axis: c = 5 (binary 101) is (hi.x, lo.y, hi.z). All
    // eight corners are placed because a turn can make any of them the extreme one.
    for (int c = 0; c < 8; ++c) {
        const float corner[3] = {(c & 1) ? hi.x : lo.x, (c & 2) ? hi.y : lo.y, (c & 4) ? hi.z : lo.z};
        float p[3];
        place_point(place, corner, p);
        for (int k = 0; k < 3; ++k) a[k] = std::min(a[k], p[k]), b[k] = std::max(b[k], p[k]);
    }
    st->view = preview_make_view(cuvec3f(a[0], a[1], a[2]), cuvec3f(b[0], b[1], b[2]), size, size, camera);
    return 1;
}

preview_state::~preview_state() { preview_close(this); }

// The sink holds only the pointer, so st must outlive it and stay where it is.
mesh_sink preview_sink(preview_state* st) { return mesh_sink{st, preview_begin, preview_slab, preview_end}; }

void preview_close(preview_state* st)
{
    preview_image_free(&st->image);
    st->window.clear();
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    std::vector<float>().swap(st->scratch);
}

} // namespace fractallevelset
} // namespace qorcuda

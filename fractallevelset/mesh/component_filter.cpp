/*
 * Stands between the mesher and a writer: it labels the connected components of a welded mesh as
 * slabs arrive and can leave some of them out. Control runs through begin, one call a slab, then
 * end. When nothing can be dropped, a slab is labelled and handed straight down. Otherwise it goes
 * to a scratch file with a serial for each face and vertex, and the end call decides the
 * components, reads the records back in the same order and hands down renumbered slabs. The
 * labeller's serials are what ties the two passes together.
 */
#include "fractallevelset/mesh/component_filter.hpp"

#include "qorbase/messages.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace qorcuda {
namespace fractallevelset {

namespace {

// One spooled slab: this header, then its vertices (3 floats each), faces (3
// ids each), face serials, vertex serials and, when it has them, the vertices'
// weld keys.
struct spooled_slab {
    long slab;
    int k0, k1, j0, j1;
    int has_keys;
    // The area of the whole slab as it came in; it is handed down as such, while the kept faces'
    // area is summed apart in kept_areas.
    double area;
    std::int64_t first_vertex;
    std::int64_t oldest_vertex; // the smallest id its faces name (as the labeller took it)
    long nvertices, nfaces;
    // Handed on as they came; faces of dropped components are not added to them.
    long ndegenerate, nduplicate, nnonfinite;
};

// A triangle's area from its corners' floats, in double.
double face_area(const float* a, const float* b, const float* c)
{
    const double u[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
    const double v[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
    // The cross product, whose length is twice the area: corners (0,0,0), (2,0,0), (0,3,0) give n
    // = (0,0,6) and an area of 3.
    const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    return 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}

// From a steady clock, so only the difference of two readings means anything.
double now_msec()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Resets the filter's own counters but not the labeller, which component_filter_init has prepared.
int filter_begin(void* ctx, mesh_run_info const& info)
{
    auto* f = static_cast<component_filter*>(ctx);
    f->spooled = 0;
    f->faces_in = 0;
    f->kept_triangles = -1;
    if (f->decide != nullptr) {
        // The ranks join every label of the run: the table stays whole.
        f->labeller.compaction = component_compaction::never;
        // With the table never compacted, a label keeps its index and equals its serial, so
        // component_serial_kept can look it up without the fate table.
        f->labeller.keep_fates = false;
    }
    mesh_run_info down = info;
    if (f->triangles_out) down.has_triangles = true;
    // The scratch file first: a run that cannot make it writes nothing, not
    // even a header to a stream.
    if (f->filtering && scratch_open(&f->spool, f->spool_dir, "components'", "components") < 0) return -1;
    // The writer refused the run, so nothing will be spooled and the scratch file is given up
    // here.
    if (f->down.begin(f->down.ctx, down) < 0) {
        scratch_close(&f->spool);
        return -1;
    }
    return 1;
}

// Labelling comes first on both paths, since it also checks that the faces name only vertices the
// window can supply.
int filter_slab(void* ctx, slab_mesh const& s)
{
    auto* f = static_cast<component_filter*>(ctx);
    f->faces_in += s.nfaces;
    if (!f->filtering) {
        if (component_label_slab(&f->labeller, s, nullptr) < 0) return -1;
        if (!f->triangles_out) return f->down.slab(f->down.ctx, s);
        // The faces as triangles at the welded positions (of the labeller's window).
        slab_mesh out = s;
        try {
            f->triangles.resize(9 * static_cast<std::size_t>(s.nfaces));
        } catch (std::bad_alloc const&) {
            qor::error_line("error: out of host memory for the triangles of slab %ld", s.slab);
            return -1;
        }
        // A face may name vertices of earlier slabs, which s.vertices does not hold; the
        // labeller's window has both those and this slab's own.
        const component_labeller& l = f->labeller;
        for (long t = 0; t < 3 * s.nfaces; ++t) {
            const std::int64_t id = s.faces[t];
            std::memcpy(f->triangles.data() + 3 * t, l.xyz.at(id), 3 * sizeof(float));
        }
        out.ntriangles = s.nfaces;
        // The buffer belongs to f and is overwritten by the next slab, so it holds these triangles
        // only until then.
        out.triangles = f->triangles.data();
        return f->down.slab(f->down.ctx, out);
    }
    const double t0 = now_msec();
    if (component_label_slab(&f->labeller, s, &f->face_labels) < 0) return -1;
    const int has_keys = s.nvertices > 0 && s.vertex_keys != nullptr ? 1 : 0;
    // The values follow the field order of spooled_slab. The labeller's oldest is the one it set
    // for this slab, so the header can be built only after the labelling above.
    const spooled_slab h{s.slab,       s.k0,           s.k1,
                         s.j0,         s.j1,           has_keys,
                         s.area,       s.first_vertex, f->labeller.oldest,
                         s.nvertices,  s.nfaces,       s.ndegenerate,
                         s.nduplicate, s.nnonfinite};
    const std::size_t nv = static_cast<std::size_t>(s.nvertices), nf = static_cast<std::size_t>(s.nfaces);
    // Serials are stored, not labels, because a compaction after a later slab may renumber the
    // labels.
    std::vector<std::int64_t> vlabels(nv);
    for (std::size_t i = 0; i < nv; ++i)
        vlabels[i] = component_vertex_serial(f->labeller, s.first_vertex + static_cast<std::int64_t>(i));
    // The order of these blocks is the order second_pass reads them in; a change to one needs the
    // same change to the other. The first failure stops the chain.
    const int ok = scratch_put(&f->spool, &h, sizeof h, 1) > 0 &&
                           scratch_put(&f->spool, s.vertices, sizeof(float), 3 * nv) > 0 &&
                           scratch_put(&f->spool, s.faces, sizeof(std::int64_t), 3 * nf) > 0 &&
                           scratch_put(&f->spool, f->face_labels.data(), sizeof(std::int64_t), nf) > 0 &&
                           scratch_put(&f->spool, vlabels.data(), sizeof(std::int64_t), nv) > 0 &&
                           (has_keys == 0 || scratch_put(&f->spool, s.vertex_keys, sizeof(weld_key), nv) > 0)
                       ? 1
                       : -1;
    f->second_pass_msec += now_msec() - t0;
    // Counts complete records only, so the second pass does not start on one that was cut short.
    if (ok > 0) ++f->spooled;
    return ok;
}

// The second pass: every spooled slab with the dropped faces left out, the
// kept vertices numbered from 0 in id order; each slab's kept faces' area
// into f->kept_areas.
int second_pass(component_filter* f)
{
    if (scratch_rewind(&f->spool) < 0) return -1;
    std::vector<float> xyz, kept_xyz, tris;
    std::vector<std::int64_t> faces, flabels, vlabels, newid, kept_faces;
    std::vector<weld_key> keys, kept_keys;
    // The new ids (-1: dropped) and positions of the ids the faces may name.
    vertex_window<std::int64_t, 1> ids;
    // Both windows are indexed by the old ids, as the spooled faces still use them.
    vertex_window<float, 3> at;
    std::int64_t next_id = 0, scanned = 0;
    f->kept_areas.clear();
    for (long n = 0; n < f->spooled; ++n) {
        spooled_slab h;
        if (scratch_get(&f->spool, &h, sizeof h, 1) < 0) return -1;
        const std::size_t nv = static_cast<std::size_t>(h.nvertices), nf = static_cast<std::size_t>(h.nfaces);
        xyz.resize(3 * nv);
        faces.resize(3 * nf);
        flabels.resize(nf);
        vlabels.resize(nv);
        if (scratch_get(&f->spool, xyz.data(), sizeof(float), 3 * nv) < 0 ||
            scratch_get(&f->spool, faces.data(), sizeof(std::int64_t), 3 * nf) < 0 ||
            scratch_get(&f->spool, flabels.data(), sizeof(std::int64_t), nf) < 0 ||
            scratch_get(&f->spool, vlabels.data(), sizeof(std::int64_t), nv) < 0)
            return -1;
        keys.resize(h.has_keys != 0 ? nv : 0);
        if (scratch_get(&f->spool, keys.data(), sizeof(weld_key), keys.size()) < 0) return -1;
        // Taken before numbering: the new id of this slab's first kept vertex, or of the next one
        // to come if none is kept.
        const std::int64_t first_new = next_id;
        newid.assign(nv, -1);
        kept_xyz.clear();
        kept_keys.clear();
        for (std::size_t i = 0; i < nv; ++i)
            if (component_serial_kept(f->labeller, vlabels[i])) {
                // With next_id at 10 and vertices kept, dropped, kept, the new ids are 10, -1, 11.
                // New ids rise with the old ones, which the search for the oldest below relies on.
                newid[i] = next_id++;
                kept_xyz.insert(kept_xyz.end(), xyz.begin() + 3 * i, xyz.begin() + 3 * i + 3);
                if (!keys.empty()) kept_keys.push_back(keys[i]);
            }
        // A slab in old ids, made only to move the two windows on; it is not handed down.
        slab_mesh in{};
        in.first_vertex = h.first_vertex;
        in.oldest_vertex = h.oldest_vertex;
        in.nvertices = h.nvertices;
        in.nfaces = h.nfaces;
        if (!ids.take(in, newid.data()) || !at.take(in, xyz.data())) throw std::bad_alloc();
        // The first kept id from the oldest on: the oldest the renumbered faces
        // name (no id before scanned is kept, and the oldest only grows).
        if (scanned < h.oldest_vertex) scanned = h.oldest_vertex;
        while (scanned < h.first_vertex && *ids.at(scanned) < 0) ++scanned;
        // When no earlier vertex from the oldest on is kept, the faces can reach back no further
        // than this slab's own first new id.
        const std::int64_t oldest = scanned < h.first_vertex ? *ids.at(scanned) : first_new;
        kept_faces.clear();
        tris.clear();
        double kept_area = 0.0;
        for (std::size_t t = 0; t < nf; ++t) {
            if (!component_serial_kept(f->labeller, flabels[t])) continue;
            kept_area += face_area(at.at(faces[3 * t]), at.at(faces[3 * t + 1]), at.at(faces[3 * t + 2]));
            for (int c = 0; c < 3; ++c) {
                const std::int64_t id = faces[3 * t + c];
                // Never -1 here: a face and its three corners belong to one component, so a kept
                // face has kept corners.
                kept_faces.push_back(*ids.at(id));
                if (f->triangles_out) {
                    const float* p = at.at(id);
                    tris.insert(tris.end(), p, p + 3);
                }
            }
        }
        slab_mesh out{};
        out.slab = h.slab;
        out.k0 = h.k0;
        out.k1 = h.k1;
        out.j0 = h.j0;
        out.j1 = h.j1;
        out.area = h.area;
        out.first_vertex = first_new;
        out.oldest_vertex = oldest;
        out.nvertices = static_cast<long>(kept_xyz.size() / 3);
        out.vertices = kept_xyz.data();
        // Null when the slab was spooled without keys, so a writer can tell that from a slab with
        // keys.
        out.vertex_keys = keys.empty() ? nullptr : kept_keys.data();
        out.nfaces = static_cast<long>(kept_faces.size() / 3);
        out.faces = kept_faces.data();
        out.ndegenerate = h.ndegenerate;
        out.nduplicate = h.nduplicate;
        out.nnonfinite = h.nnonfinite;
        if (f->triangles_out) {
            out.ntriangles = static_cast<long>(tris.size() / 9);
            out.triangles = tris.data();
        }
        // One entry for each slab, 0 for one that lost all its faces; such a slab still goes down,
        // empty.
        f->kept_areas.push_back(kept_area);
        if (f->down.slab(f->down.ctx, out) < 0) return -1;
    }
    return 1;
}

// Decides, runs the second pass, closes the scratch file and ends the writer, in that order. The
// writer's end is called on failure too, with ok false.
int filter_end(void* ctx, bool ok)
{
    auto* f = static_cast<component_filter*>(ctx);
    bool failed_here = false;
    if (f->decide != nullptr) {
        const bool decided = f->decide(f->decide_ctx, f, ok) > 0;
        // A run that had already failed is not counted as failing here; its return value is then
        // the writer's.
        failed_here = ok && !decided;
        ok = decided;
    } else if (ok) {
        f->tally = component_finish(&f->labeller, f->choice, f->min_triangles);
    }
    if (ok) {
        // With 1000 faces in and 40 dropped, 960 are kept.
        f->kept_triangles = f->faces_in - f->tally.dropped_triangles;
        if (f->filtering) {
            const double t0 = now_msec();
            try {
                ok = second_pass(f) > 0;
            } catch (std::bad_alloc const&) {
                qor::error_line("error: out of host memory in the components' second pass");
                ok = false;
            }
            f->second_pass_msec += now_msec() - t0;
            failed_here = !ok;
            // Over several ranks the ranks' sums are added where they are joined.
            if (ok && f->decide == nullptr && f->tally.dropped > 0) {
                // Summed in slab order from the areas of the second pass; without dropped
                // components the field is left alone and not printed.
                f->tally.kept_area = 0.0;
                for (double a : f->kept_areas) f->tally.kept_area += a;
            }
        }
    }
    scratch_close(&f->spool);
    const int rc = f->down.end(f->down.ctx, ok);
    // A failure that arose here is reported even if the writer ended well.
    return failed_here ? -1 : rc;
}

} // namespace

void component_filter_init(component_filter* f, component_choice choice, long min_triangles, const float lo[3],
                           const float hi[3], mesh_sink down, bool triangles_out, const char* spool_dir)
{
    f->choice = choice;
    f->min_triangles = min_triangles;
    // A minimum of 1 already turns filtering on, as a component may have no triangles at all.
    f->filtering = choice != component_choice::all || min_triangles > 0;
    f->triangles_out = triangles_out;
    f->down = down;
    f->spool_dir = spool_dir != nullptr && spool_dir[0] != '\0' ? spool_dir : "/tmp";
    component_begin(&f->labeller, lo, hi, choice, min_triangles);
    // Must follow component_begin, which resets the whole labeller.
    f->labeller.keep_fates = f->filtering;
}

mesh_sink component_filter_sink(component_filter* f)
{
    mesh_sink s;
    s.ctx = f;
    s.begin = filter_begin;
    s.slab = filter_slab;
    s.end = filter_end;
    return s;
}

void print_component_tally(component_tally const& t)
{
    std::printf("components: %ld (kept %ld, dropped %ld with %ld triangles)\n", t.components, t.kept, t.dropped,
                t.dropped_triangles);
    if (t.dropped > 0) std::printf("area kept=%1.3f\n", t.kept_area);
}

} // namespace fractallevelset
} // namespace qorcuda

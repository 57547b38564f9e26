/*
 * Builds lattice requests, runs them through fls::lattice_run and keeps the results in memory, so
 * that a test can compare them with triangles computed cube by cube on the host. run_into() passes
 * lattice_run one sink whose callbacks write into a keeping_sink, and that object's methods then
 * join the stored slabs into flat arrays. cube_order_reference() supplies the other side of the
 * comparison, and sorted_records() takes triangle order out of it. The callbacks hold a bare
 * pointer to the keeping_sink, so it must stay in place until the run is over.
 */
#pragma once
// Helpers of the lattice pipeline tests: a sink that keeps everything it is
// handed, requests, and the direct pipeline's mesh for comparison.

#include "testsupport/mesher.hpp"
#include "fractallevelset/lattice/pipeline.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <vector>

namespace lattice_test {

namespace fls = qorcuda::fractallevelset;
using qorcuda::cuvec3f;

// Owns copies of a slab's arrays, so they stay readable after the slab callback has returned.
struct kept_slab {
    long slab;
    int k0, k1;
    double area;
    std::vector<float> triangles;
    std::vector<float> welded;
    std::vector<fls::weld_key> keys;
    // The indexed mesh.
    std::int64_t first_vertex = 0;
    std::int64_t oldest_vertex = 0; // the smallest id a face may name
    std::vector<float> vertices;
    std::vector<fls::weld_key> vertex_keys;
    std::vector<std::int64_t> faces;
    long dropped = 0; // degenerate, duplicate and not finite
};

// Keeps every slab; on_slab (when set) runs first and may fail the slab.
struct keeping_sink {
    int begins = 0;
    int ends = 0;
    // Stays false when end was not called at all, so read it together with ends.
    bool end_ok = false;
    fls::mesh_run_info info{};
    std::vector<kept_slab> slabs;
    std::function<int(fls::slab_mesh const&)> on_slab;

    fls::mesh_sink sink()
    {
        fls::mesh_sink s;
        s.ctx = this;
        s.begin = [](void* c, fls::mesh_run_info const& i) {
            auto* k = static_cast<keeping_sink*>(c);
            ++k->begins;
            k->info = i;
            return 1;
        };
        s.slab = [](void* c, fls::slab_mesh const& m) {
            auto* k = static_cast<keeping_sink*>(c);
            // A result other than 1 turns into -1 and leaves this slab out of slabs.
            if (k->on_slab && k->on_slab(m) != 1) return -1;
            kept_slab ks;
            ks.slab = m.slab;
            ks.k0 = m.k0;
            ks.k1 = m.k1;
            ks.area = m.area;
            if (m.triangles != nullptr) ks.triangles.assign(m.triangles, m.triangles + 9 * m.ntriangles);
            // A triangle has nine floats but three keys, one per corner: nwelded = 2 copies 18
            // floats and 6 keys.
            if (m.welded != nullptr) {
                ks.welded.assign(m.welded, m.welded + 9 * m.nwelded);
                ks.keys.assign(m.keys, m.keys + 3 * m.nwelded);
            }
            ks.first_vertex = m.first_vertex;
            ks.oldest_vertex = m.oldest_vertex;
            if (m.vertices != nullptr) ks.vertices.assign(m.vertices, m.vertices + 3 * m.nvertices);
            if (m.vertex_keys != nullptr) ks.vertex_keys.assign(m.vertex_keys, m.vertex_keys + m.nvertices);
            if (m.faces != nullptr) ks.faces.assign(m.faces, m.faces + 3 * m.nfaces);
            ks.dropped = m.ndegenerate + m.nduplicate + m.nnonfinite;
            k->slabs.push_back(std::move(ks));
            return 1;
        };
        s.end = [](void* c, bool ok) {
            auto* k = static_cast<keeping_sink*>(c);
            ++k->ends;
            k->end_ok = ok;
            return 1;
        };
        return s;
    }

    std::vector<float> triangles() const
    {
        std::vector<float> v;
        for (auto const& s : slabs) v.insert(v.end(), s.triangles.begin(), s.triangles.end());
        return v;
    }
    std::vector<float> welded() const
    {
        std::vector<float> v;
        for (auto const& s : slabs) v.insert(v.end(), s.welded.begin(), s.welded.end());
        return v;
    }
    // The indexed mesh of the run: every slab's vertices, then every face.
    std::vector<float> vertices() const
    {
        std::vector<float> v;
        for (auto const& s : slabs) v.insert(v.end(), s.vertices.begin(), s.vertices.end());
        return v;
    }
    // Ids are joined without an offset, so they index vertices() only when numbered through the
    // whole run, not restarted in each slab.
    std::vector<std::int64_t> faces() const
    {
        std::vector<std::int64_t> v;
        for (auto const& s : slabs) v.insert(v.end(), s.faces.begin(), s.faces.end());
        return v;
    }
    std::vector<fls::weld_key> keys() const
    {
        std::vector<fls::weld_key> v;
        for (auto const& s : slabs) v.insert(v.end(), s.keys.begin(), s.keys.end());
        return v;
    }
};

inline fls::lattice_request request(fls::marchingtet_pars const& p, int slab_layers, bool triangles = true,
                                    bool welded = false)
{
    fls::lattice_request r{};
    r.mesh = p;
    // The field takes the same fpars that cube_order_reference() evaluates, which keeps the two
    // sides comparable.
    r.field = fls::reference_field(p.fpars);
    r.triangles = triangles;
    r.welded = welded;
    r.weld_corners = welded;
    r.weld_drop_flat = false;
    r.weld_drop_coincident = false;
    r.weld_cap = false;
    r.write_behind = false;
    r.slab_layers = slab_layers;
    r.memory_budget = 0;
    r.slab_begin = 0;
    r.slab_end = -1;
    r.on_plan = nullptr;
    r.on_plan_ctx = nullptr;
    return r;
}

// Runs the request into one keeping sink; returns lattice_run's result.
inline int run_into(fls::lattice_request const& r, keeping_sink& k, fls::lattice_result* res)
{
    // Nothing in k is cleared here: a second run into the same object appends its slabs and raises
    // the counters further.
    fls::mesh_sink s = k.sink();
    return fls::lattice_run(r, &s, 1, res);
}

// Triangles as 9-float bit records, sorted: a multiset to compare exactly.
using record = std::array<std::uint32_t, 9>;

// n counts triangles, not floats. Comparing bits makes 0.0 and -0.0 differ and lets a NaN equal an
// identical NaN; a triangle whose corners are rotated counts as a different record.
inline std::vector<record> sorted_records(const float* t, long n)
{
    std::vector<record> v(static_cast<std::size_t>(n));
    if (n > 0) std::memcpy(v.data(), t, sizeof(float) * 9 * static_cast<std::size_t>(n));
    std::sort(v.begin(), v.end());
    return v;
}

// The reference triangles in cube order: every cube placed and evaluated as
// the direct pipeline does, cube index ascending.
inline std::vector<float> cube_order_reference(fls::marchingtet_pars const& p)
{
    std::vector<float> out, buf(9 * 48);
    // The cast comes first so the product is formed in long: 1300 cubes per axis give 2197000000,
    // more than a 32-bit int holds.
    const long N = static_cast<long>(p.Nx) * p.Ny * p.Nz;
    for (long I = 0; I < N; ++I) {
        fls::mtcube c;
        fls::mtgetcube(p, I, c);
        c.eval_function(p.fpars);
        // The offset restarts at 0 for each cube, so buf is reused and o ends as the number of
        // floats to append.
        long o = 0;
        c.fill_trianglebuffer(buf.data(), o);
        out.insert(out.end(), buf.begin(), buf.begin() + o);
    }
    return out;
}

inline double triangle_area_sum(std::vector<float> const& t)
{
    double a = 0.0;
    // Incomplete trailing triangles are ignored: 20 floats give two triangles and leave two floats
    // unread. An empty vector gives 0.
    for (std::size_t i = 0; i + 9 <= t.size(); i += 9) {
        fls::triangle tr;
        tr.p0 = cuvec3f(t[i], t[i + 1], t[i + 2]);
        tr.p1 = cuvec3f(t[i + 3], t[i + 4], t[i + 5]);
        tr.p2 = cuvec3f(t[i + 6], t[i + 7], t[i + 8]);
        a += tr.area();
    }
    return a;
}

} // namespace lattice_test

#pragma once
// A stand-in for the lattice pipeline and a small writer over output_target,
// for testing the distribution without meshing: slab s carries a
// deterministic number of triangles and an area partial whose magnitude
// varies over many binades (so a sum in another order gives another double).

#include "fractallevelset/lattice/distributed_run.hpp"
#include "fractallevelset/lattice/run_distribution.hpp"
#include "fractallevelset/output/output_target.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace qorcu_test {

using namespace qorcuda::fractallevelset;

inline double fake_slab_area(long s) { return std::ldexp(1.0 + 0.1 * static_cast<double>(s % 7), static_cast<int>((s * 13) % 41) - 20); }
inline long fake_slab_triangles(long s) { return (s * 7 + 3) % 5 == 0 ? 0 : (s * 7 + 3) % 11; }

// The slab the fake pipeline fails in (on whichever rank runs it), -1 none.
inline long fake_failing_slab = -1;

// Runs slabs [slab_begin, slab_end) of a grid of req.mesh.Nz layers cut into
// req.slab_layers-layer slabs, as lattice_run does.
inline int fake_lattice_run(lattice_request const& req, mesh_sink* sinks, int nsinks, lattice_result* result)
{
    const long nslabs = slab_count(req.mesh.Nz, req.slab_layers);
    const long begin = req.slab_begin, end = req.slab_end < 0 ? nslabs : req.slab_end;
    *result = lattice_result();
    result->nslabs = nslabs;
    result->slab_layers = req.slab_layers;
    mesh_run_info info{nslabs, static_cast<long>(req.mesh.Nx) * req.mesh.Ny * req.mesh.Nz, true, false};
    bool ok = true;
    for (int i = 0; i < nsinks && ok; ++i) ok = sinks[i].begin(sinks[i].ctx, info) > 0;
    std::vector<float> tri;
    for (long s = begin; s < end && ok; ++s) {
        if (s == fake_failing_slab) {
            std::printf("error: slab %ld failed\n", s);
            ok = false;
            break;
        }
        const long n = fake_slab_triangles(s);
        tri.resize(static_cast<std::size_t>(n) * 9);
        for (std::size_t f = 0; f < tri.size(); ++f) tri[f] = static_cast<float>(s) + 0.001f * static_cast<float>(f);
        slab_mesh m{};
        m.slab = s;
        m.k0 = static_cast<int>(s * req.slab_layers);
        m.k1 = static_cast<int>(std::min<long>((s + 1) * req.slab_layers, req.mesh.Nz));
        m.area = fake_slab_area(s);
        m.ntriangles = n;
        m.triangles = tri.data();
        for (int i = 0; i < nsinks && ok; ++i) ok = sinks[i].slab(sinks[i].ctx, m) > 0;
        result->area += m.area;
        result->triangles += n;
    }
    for (int i = 0; i < nsinks; ++i) ok = sinks[i].end(sinks[i].ctx, ok) > 0 && ok;
    return ok ? 1 : -1;
}

inline lattice_request fake_request(int nz, int slab_layers)
{
    lattice_request req{};
    req.mesh.xyz_min = qorcuda::cuvec3f(-1.2f, -1.2f, -1.2f);
    req.mesh.xyz_max = qorcuda::cuvec3f(1.2f, 1.2f, 1.2f);
    req.mesh.Nx = req.mesh.Ny = 4;
    req.mesh.Nz = nz;
    req.field = reference_field(main_functionpars{4, 2.0f, 10.0f});
    req.triangles = true;
    req.slab_layers = slab_layers;
    req.slab_begin = 0;
    req.slab_end = -1;
    return req;
}

// A binary-STL-like writer: 80-byte header and the triangle count (rank 0,
// section 0), 50 bytes per triangle (section 1), a text footer (rank 0,
// section 2).
struct fake_writer {
    output_target target;
    std::uint64_t triangles = 0;
    long fail_at_slab = -1;  // this writer's write fails at that slab
};

inline int fake_writer_begin(void*, mesh_run_info const&) { return 1; }

inline int fake_writer_slab(void* ctx, slab_mesh const& s)
{
    fake_writer* w = static_cast<fake_writer*>(ctx);
    if (s.slab == w->fail_at_slab) {
        std::printf("error: cannot write the fake output: No space left on device\n");
        return -1;
    }
    for (long t = 0; t < s.ntriangles; ++t) {
        unsigned char rec[50] = {};
        std::memcpy(rec + 12, s.triangles + t * 9, 36);
        if (target_write(w->target, 1, rec, sizeof rec) < 0) return -1;
        ++w->triangles;
    }
    return 1;
}

inline int fake_writer_end(void*, bool) { return 1; }

inline mesh_sink fake_writer_sink(fake_writer* w) { return mesh_sink{w, fake_writer_begin, fake_writer_slab, fake_writer_end}; }

// Collective: the header and footer, which need the total count.
inline int fake_writer_close(run_distribution const& d, fake_writer* w, bool ok)
{
    std::uint64_t total = 0;
    if (dist_sum(d, w->triangles, &total) < 0) ok = false;
    if (ok && d.rank == 0) {
        unsigned char head[84] = {};
        std::snprintf(reinterpret_cast<char*>(head), 80, "fake %llu", static_cast<unsigned long long>(total));
        const std::uint32_t n = static_cast<std::uint32_t>(total);
        std::memcpy(head + 80, &n, 4);
        ok = target_write(w->target, 0, head, sizeof head) > 0 && target_write(w->target, 2, "end\n", 4) > 0;
    }
    return target_finish(w->target, ok);
}

// The whole fake run under d into target: 1 or -1 (on every rank).
inline int fake_run_to(run_distribution const& d, lattice_request const& req, output_target target,
                       distributed_result* res, long writer_fails_at = -1)
{
    fake_writer w;
    w.target = target;
    w.fail_at_slab = writer_fails_at;
    mesh_sink sink = fake_writer_sink(&w);
    const int rc = distributed_lattice_run(d, req, fake_lattice_run, &sink, 1, res);
    return fake_writer_close(d, &w, rc > 0);
}

} // namespace qorcu_test

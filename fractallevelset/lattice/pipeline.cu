#include "fractallevelset/lattice/pipeline.hpp"

#include "fractallevelset/lattice/detail/overlap.hpp"
#include "fractallevelset/lattice/detail/slab_steps.hpp"
#include "qorbase/messages.hpp"

namespace qorcuda {
namespace fractallevelset {

namespace {

// The slab's lattices placed and sampled (on the sampling thread when the
// slab before is being walked).
int prepare_slab(slab_steps& run, long slab, device_buffer<char>& lattices, slab_work& w, bool has_next)
{
    const run_clock::time_point t0 = run_clock::now();
    w = slab_work{};
    const int ok = run.place_lattices(slab, lattices, w) == 1 && run.sample_slab(w, has_next) == 1 ? 1 : -1;
    run.r.sample_msec += msec_since(t0);
    return ok;
}

// The slab's cube passes, its lattices sampled.
int mesh_slab(slab_steps& run, long slab, slab_work& w, slab_buffers& b, slab_mesh& m, bool has_next)
{
    const run_clock::time_point t1 = run_clock::now();
    if (run.place_passes(b, w) != 1) return -1;
    m = slab_mesh();
    m.slab = slab;
    m.k0 = w.s.k0;
    m.k1 = w.s.k0 + w.s.nl;
    m.j0 = w.s.j0;
    m.j1 = w.s.j0 + w.s.ny;
    int ok;
    if (!run.meshing) {
        ok = lattice_area(run.pars, w.s, w.p);
    } else {
        ok = run.count_cubes(w, b);
        if (ok == 1 && run.req.welded) ok = run.number_vertices(w, b, m, has_next);
        if (ok == 1) ok = run.fill_cubes(w, b);
        if (ok == 1) ok = run.take_mesh(w, b, m);
    }
    if (ok == 1) ok = run.take_area(w, b, m);
    run.r.extract_msec += msec_since(t1);
    return ok;
}

// Whether the layer above slab's is in the run [.., end): its first slab is.
bool layer_above_runs(lattice_plan const& plan, long slab, long end)
{
    const long above = plan.tiles > 1 ? (slab / plan.tiles + 1) * plan.tiles : slab + 1;
    return above < end;
}

// The plan, the run's range of slabs and its carry; 1 or -1 after one line.
int begin_run(slab_steps& run, long* begin, long* end)
{
    lattice_request const& req = run.req;
    if (lattice_check_grid(req.mesh) != 1) return -1;
    run.plan = req.plan != nullptr ? *req.plan
                                   : lattice_make_plan(req.mesh, req.triangles, req.welded, req.slab_layers,
                                                       req.memory_budget, req.tile_rows);
    run.r.nslabs = run.plan.nslabs;
    run.r.slab_layers = run.plan.layers;
    run.r.slab_rows = run.plan.rows;
    if (req.on_plan != nullptr) req.on_plan(req.on_plan_ctx, run.plan);
    *begin = req.slab_begin;
    *end = req.slab_end < 0 || req.slab_end > run.plan.nslabs ? run.plan.nslabs : req.slab_end;
    if (*begin < 0 || *begin > *end) {
        qor::error_line("lattice_run error: slab range [%ld, %ld) is not within the plan's %ld slabs", *begin,
                        req.slab_end, run.plan.nslabs);
        return -1;
    }
    run.samples.size_for(req.mesh.Nx, req.mesh.Ny);
    run.first_layer = *begin < *end ? lattice_place_of(run.plan, req.mesh, *begin).k0 : 0;
    if (*end - *begin > run.plan.tiles && !run.samples.allocate())
        return run.fail("failed to allocate the carried layer");
    return 1;
}

} // namespace

int lattice_run(lattice_request const& req, mesh_sink* sinks, int nsinks, lattice_result* result)
{
    if (nsinks < 0 || (nsinks > 0 && sinks == nullptr)) {
        qor::error_line("lattice_run error: no sinks to hand the slabs to");
        return -1;
    }
    slab_steps run(req);
    auto finish_failed = [&]() {
        for (int i = 0; i < nsinks; ++i) sinks[i].end(sinks[i].ctx, false);
        if (result != nullptr) *result = run.r;
        return -1;
    };
    long begin = 0, end = 0;
    if (begin_run(run, &begin, &end) != 1) return finish_failed();
    mesh_run_info info;
    info.nslabs = end - begin;
    info.ncubes = static_cast<long>(req.mesh.Nx) * req.mesh.Ny * req.mesh.Nz;
    info.has_triangles = req.triangles;
    info.has_welded = req.welded;
    for (int i = 0; i < nsinks; ++i)
        if (sinks[i].begin(sinks[i].ctx, info) != 1) return finish_failed();

    // Slab n's cubes are walked here while slab n + 1 is sampled beside and
    // slab n - 1 goes to the sinks behind; two slabs' lattices take turns.
    write_behind writer(sinks, nsinks);
    const bool behind = req.write_behind && end - begin > 1 && writer.start();
    slab_buffers b;
    device_buffer<char> lattices[2];
    slab_work work[2];
    side_task sampler;
    int status =
        begin < end ? prepare_slab(run, begin, lattices[0], work[0], layer_above_runs(run.plan, begin, end)) : 1;
    for (long slab = begin; slab < end && status == 1; ++slab) {
        const int at = static_cast<int>((slab - begin) % 2);
        if (slab + 1 < end) {
            const bool next_has_next = layer_above_runs(run.plan, slab + 1, end);
            sampler.start([&run, &lattices, &work, slab, at, next_has_next] {
                return prepare_slab(run, slab + 1, lattices[1 - at], work[1 - at], next_has_next);
            });
        }
        slab_mesh m;
        status = mesh_slab(run, slab, work[at], b, m, layer_above_runs(run.plan, slab, end));
        if (status == 1 && behind) {
            status = writer.hand(b, m);
        } else if (status == 1) {
            const run_clock::time_point t0 = run_clock::now();
            status = sinks_take(sinks, nsinks, m);
            run.r.sink_msec += msec_since(t0);
        }
        const int sampled = slab + 1 < end ? sampler.wait() : 1;
        if (status == 1) status = sampled;
    }
    sampler.wait();
    b.release();
    for (auto& l : lattices) l.release();
    const int written = writer.finish();
    if (status != 1) return finish_failed();
    run.r.sink_msec += writer.msec();
    run.samples.values.reset();
    if (written != 1) return finish_failed();

    // A sink that fails to finish fails the run; the sinks after it are told so.
    for (int i = 0; i < nsinks; ++i)
        if (sinks[i].end(sinks[i].ctx, status == 1) != 1) status = -1;
    if (result != nullptr) *result = run.r;
    return status;
}

} // namespace fractallevelset
} // namespace qorcuda

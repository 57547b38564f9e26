#include "fractallevelset/program/runs.hpp"

#include "fractallevelset/direct/direct_run.hpp"
#include "fractallevelset/distribution/distributed_run.hpp"
#include "fractallevelset/distribution/ranked_components.hpp"
#include "fractallevelset/distribution/ranked_writer.hpp"
#include "fractallevelset/distribution/slab_partition.hpp"
#include "fractallevelset/files/commit_group.hpp"
#include "fractallevelset/files/section_spool.hpp"
#include "fractallevelset/formats/mesh_writer.hpp"
#include "fractallevelset/lattice/pipeline.hpp"
#include "fractallevelset/lattice/plan.hpp"
#include "fractallevelset/lattice/vertex_attributes.hpp"
#include "fractallevelset/lattice/weld_position.hpp"
#include "fractallevelset/mesh/component_filter.hpp"
#include "fractallevelset/mesh/mesh_lines.hpp"
#include "fractallevelset/mesh/null_sink.hpp"
#include "fractallevelset/mesh/sink_fan.hpp"
#include "fractallevelset/preview/preview_sink.hpp"
#include "fractallevelset/program/estimate.hpp"
#include "fractallevelset/program/exit_status.hpp"
#include "fractallevelset/program/sink_chain.hpp"
#include "fractallevelset/progress/progress_display.hpp"
#include "fractallevelset/study/study.hpp"
#include "qorbase/messages.hpp"
#include "qorcuda/qorcu_util.hpp"

#include <cstdio>
#include <memory>
#include <vector>

namespace qorcuda {
namespace fractallevelset {

namespace {

long cubes_of(marchingtet_pars const& mp) { return static_cast<long>(mp.Nx) * mp.Ny * mp.Nz; }

// The launch line of the lattice run's first kernel, from the plan it reports.
struct launch_line {
    marchingtet_pars mesh;
};
void print_launch_line(void* ctx, lattice_plan const& plan)
{
    print_lattice_first_launch(static_cast<launch_line*>(ctx)->mesh, plan.layers);
}

} // namespace

int run_direct(run_request const& r)
{
    return direct_run(*r.settings, r.output, r.to_stdout, r.quiet) < 0 ? run_failed : run_ok;
}

namespace {

// The lines of a lattice sweep: mesh and area come from one sweep, so both
// timing lines show its time.
void print_sweep(bool meshing, long long triangles, double msec, long cubes)
{
    if (meshing) {
        std::printf("marchingtets_gpu: triangle count = %lld\n", triangles);
        std::printf("marchingtets_gpu: %1.3f msec runtime %ld psize\n", msec, cubes);
    }
    std::printf("marchingtets_area_gpu: %1.3f msec runtime %ld psize\n", msec, cubes);
}

// The sample points where the field is NaN, when there are any: they classify
// as 0 in every format, as in the triangles as meshed.
void print_nan_samples(long long n)
{
    if (n > 0) std::printf("NaN samples: %lld (the field is not a number there; classified as 0)\n", n);
}

// What the mesh file received: the dropped non-finite triangles as a warning,
// the counts line, the closing line.
void print_written(run_request const& r, sink_counts const& counts, mesh_format format)
{
    if (counts.nonfinite > 0)
        qor::warning_line("warning: dropped %ld triangles holding a non-finite coordinate", counts.nonfinite);
    print_sink_counts(counts, mesh_format_indexed(format));
    if (counts.written == 0) warn_empty_mesh(r.output);
    std::printf("wrote %s: %ld triangles\n", r.output, counts.written);
}

} // namespace

// Welded vertices keep distinct positions while the box leaves at least 64
// float steps between neighbouring samples (weld_position.hpp); fewer, and
// the run says so once.
void warn_crowded_positions(marchingtet_pars const& mp)
{
    const float needed = weld_epsilon_needed(mp);
    if (needed <= weld_epsilon_max) return;
    qor::warning_line("warning: the box lies too far from the origin for its grid: %.1f float steps between "
                      "neighbouring samples, fewer than 64; welded vertices may share positions",
                      4.0 / static_cast<double>(needed));
}

namespace {

// The simplifier's lines (over ranks, rank 0's, which simplified the whole mesh).
void print_simplify_lines(simplify_filter const& f, int verbosity)
{
    print_simplify_tally(f.tally);
    if (verbosity >= 1)
        std::printf("simplify: %ld windows of %d layers and %d columns (%ld left as they came), the first pass "
                    "kept %ld triangles, %.0f ms\n",
                    f.tally.windows, f.window_layers, f.block[0], f.tally.unsound, f.tally.first_kept,
                    f.second_pass_msec);
}

// run_lattice over several ranks: each meshes its slabs into one file that all
// write; rank 0 prints (the others' standard output is silenced).
int run_lattice_ranked(run_request const& r, lattice_request req, mesh_format format)
{
    const run_settings& s = *r.settings;
    const bool meshing = mode_of(s) == operating_mode::mesh;
    const marchingtet_pars& mp = req.mesh;
    req.slab_layers = req.plan->layers;
    req.tile_rows = 0;
    sink_chain chain;
    sink_chain_request sr;
    sr.settings = &s;
    sr.format = format;
    sr.file = meshing ? chain_file::ranked : chain_file::none;
    sr.output = r.output;
    sr.output_name = r.output;
    sr.dist = r.dist;
    if (sink_chain_open(&chain, sr) < 0) return run_failed;
    const bool labelled = chain.labelled;
    if (meshing) print_lattice_first_launch(mp, req.slab_layers);
    distributed_result dr{};
    const int ok = distributed_lattice_run(r.dist, req, lattice_run, chain.sinks.data(),
                                           static_cast<int>(chain.sinks.size()), &dr);
    if (meshing) ranked_writer_abandon(&chain.ranked);
    if (ok < 0) return run_failed;
    print_sweep(meshing, static_cast<long long>(req.welded ? dr.welded : dr.triangles), 1000.0 * dr.slowest,
                cubes_of(mp));
    if (s.pars.verbosity >= 1)
        std::printf("ranks: %d, %ld slabs of %d layers; slowest rank %.3f s, mean %.3f s\n", r.dist.size, dr.nslabs,
                    dr.slab_layers, dr.slowest, dr.mean);
    print_area(dr.area);
    print_nan_samples(static_cast<long long>(dr.nan_samples));
    if (labelled) print_component_tally(chain.components.filter.tally);
    if (labelled && s.simplify > 0) print_simplify_lines(chain.simplifier, s.pars.verbosity);
    if (meshing) print_written(r, ranked_writer_counts(chain.ranked), format);
    return run_ok;
}

} // namespace

lattice_request run_lattice_request(run_settings const& s, mesh_format format)
{
    const bool meshing = mode_of(s) == operating_mode::mesh;
    const bool preview = !s.preview.empty();
    lattice_request req{};
    req.mesh = make_marchingtet_pars(s.pars);
    req.field = run_field(s);
    // Components are labelled and caps made on the welded mesh; a filtered or capped ASCII STL gets the
    // kept welded triangles.
    const bool filtered = meshing && (components_filtered(s) || s.cap);
    // The picture draws the welded mesh, smooth shaded from its vertices' normals.
    req.welded = (meshing && (mesh_format_needs_welded(format) || filtered)) || preview;
    req.triangles = meshing && mesh_format_needs_triangles(format) && !filtered;
    req.weld_corners = false;
    // STL readers join facets by coordinates: two corners at one point are a defect to them.
    req.weld_drop_coincident = mesh_format_drops_coincident(format);
    req.weld_cap = s.cap;
    req.write_behind = meshing;
    req.slab_layers = s.slab_layers;
    req.tile_rows = s.tile_rows;
    return req;
}

lattice_plan run_lattice_plan(run_settings const& s, mesh_format format, run_distribution const& dist)
{
    const lattice_request req = run_lattice_request(s, format);
    if (dist.size <= 1)
        return lattice_make_plan(req.mesh, req.triangles, req.welded, req.slab_layers, req.memory_budget,
                                 req.tile_rows);
    const int planned = lattice_make_plan(req.mesh, req.triangles, req.welded, s.slab_layers, 0).layers;
    const int layers = s.slab_layers > 0 ? planned : distributed_slab_layers(req.mesh.Nz, dist.size, planned);
    if (s.tile_rows > 0 && dist.rank == 0)
        qor::warning_line("warning: tile_rows = %d is not used under %d ranks; each rank meshes whole layers",
                          s.tile_rows, dist.size);
    return lattice_make_plan(req.mesh, req.triangles, req.welded, layers, 0, 0);
}

int run_lattice(run_request const& r)
{
    const run_settings& s = *r.settings;
    const bool meshing = mode_of(s) == operating_mode::mesh;
    const bool preview = !s.preview.empty();
    const mesh_format format = effective_format(s, r.output);
    const marchingtet_pars mp = make_marchingtet_pars(s.pars);
    const long cubes = cubes_of(mp);

    const lattice_plan plan = r.plan != nullptr ? *r.plan : run_lattice_plan(s, format, r.dist);
    lattice_request req = run_lattice_request(s, format);
    req.plan = &plan;
    if (req.welded) warn_crowded_positions(mp);
    if (r.dist.size > 1) return run_lattice_ranked(r, req, format);

    std::unique_ptr<progress_display> progress;
    if (!r.quiet) progress.reset(new progress_display(meshing ? "meshing" : "measuring"));
    sink_progress hook{nullptr, nullptr};
    if (progress) hook = sink_progress{&progress_display::slab_hook, progress.get()};

    sink_chain chain;
    sink_chain_request sr;
    sr.settings = &s;
    sr.format = format;
    sr.file = meshing ? chain_file::writer : chain_file::none;
    sr.output = r.to_stdout ? "-" : r.output;
    sr.output_name = r.output;
    sr.progress = hook;
    if (sink_chain_open(&chain, sr) < 0) return run_failed;
    const bool labelled = chain.labelled;
    const bool simplified = labelled && s.simplify > 0;
    component_filter const& filter = chain.filter;
    simplify_filter const& simplifier = chain.simplifier;
    std::vector<mesh_sink>& sinks = chain.sinks;

    // The launch line comes first, as the direct walk's does, so a long run shows it has begun.
    launch_line launch{mp};
    if (meshing) {
        req.on_plan = print_launch_line;
        req.on_plan_ctx = &launch;
    }
    lattice_result res{};
    const double t0 = util::time_msec();
    const int ok = lattice_run(req, sinks.data(), static_cast<int>(sinks.size()), &res);
    const double t1 = util::time_msec();
    progress.reset();
    if (commit_group_finish(&chain.files, ok >= 0) < 0) return run_failed;
    print_sweep(meshing, req.welded ? res.welded : res.triangles, t1 - t0, cubes);
    if (s.pars.verbosity >= 1) {
        // Each stage's busy share of the run's wall time: the next slab's field
        // is sampled beside this slab's extraction, the output beside both, so
        // the shares may add up to more than 100%.
        const double wall = t1 - t0 > 0.0 ? t1 - t0 : 1.0;
        char tiles[48] = "";
        if (res.slab_rows < mp.Ny) std::snprintf(tiles, sizeof tiles, " in tiles of %d rows", res.slab_rows);
        std::printf("lattice: %ld slabs of %d layers%s, %.2f evaluations per cube; field %.0f ms, extraction %.0f ms, "
                    "output %.0f ms; busy %.0f%%, %.0f%%, %.0f%% of %.0f ms\n",
                    res.nslabs, res.slab_layers, tiles,
                    static_cast<double>(res.evaluations) / static_cast<double>(cubes), res.sample_msec,
                    res.extract_msec, res.sink_msec, 100.0 * res.sample_msec / wall, 100.0 * res.extract_msec / wall,
                    100.0 * res.sink_msec / wall, wall);
    }
    print_area(res.area);
    print_nan_samples(res.nan_samples);
    if (preview) std::printf("wrote %s: %d x %d preview\n", s.preview.c_str(), s.preview_size, s.preview_size);
    if (labelled) {
        print_component_tally(filter.tally);
        if (s.pars.verbosity >= 1 && filter.filtering)
            std::printf("components: spool and second pass %.0f ms\n", filter.second_pass_msec);
    }
    if (simplified) print_simplify_lines(simplifier, s.pars.verbosity);
    if (meshing) print_written(r, mesh_writer_counts(chain.writer), format);
    return run_ok;
}

int study_area_through(marchingtet_pars const& pars, field_settings const& field, mesh_sink sink, double* area)
{
    lattice_request req{};
    req.mesh = pars;
    req.field = field;
    req.field.fp = pars.fpars;
    lattice_result res{};
    if (lattice_run(req, &sink, 1, &res) < 0) return -1;
    *area = res.area;
    return 1;
}

int study_area_lattice(marchingtet_pars const& pars, void* ctx, double* area)
{
    return study_area_through(pars, *static_cast<const field_settings*>(ctx), null_sink(), area);
}

study_settings run_study_settings(run_settings const& s, const char* output)
{
    return make_study_settings(make_marchingtet_pars(s.pars), s.study_grids, s.study_maxiter, output);
}

int run_study_mode(run_request const& r)
{
    const run_settings& s = *r.settings;
    const study_settings ss = run_study_settings(s, r.output);
    field_settings field = run_field(s);
    const bool lattice = s.pipeline == pipeline_kind::lattice;
    if (run_study(ss, lattice ? study_area_lattice : study_area_direct, &field, nullptr) < 0) return run_failed;
    return run_ok;
}

} // namespace fractallevelset
} // namespace qorcuda

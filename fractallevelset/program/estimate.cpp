#include "fractallevelset/program/estimate.hpp"

#include "fractallevelset/files/free_space.hpp"
#include "qorbase/hardware_threads.hpp"
#include "qorbase/host_memory.hpp"
#include "fractallevelset/files/output_file.hpp"
#include "fractallevelset/files/section_spool.hpp"
#include "fractallevelset/formats/mesh_writer.hpp"
#include "fractallevelset/formats/parallel_text.hpp"
#include "fractallevelset/formats/stl_ascii.hpp"
#include "fractallevelset/formats/text_numbers.hpp"
#include "fractallevelset/lattice/pipeline.hpp"
#include "fractallevelset/lattice/plan.hpp"
#include "fractallevelset/direct/direct_memory.hpp"
#include "fractallevelset/mesh/null_sink.hpp"
#include "fractallevelset/program/exit_status.hpp"
#include "fractallevelset/simplify/simplify_filter.hpp"
#include "qorbase/messages.hpp"
#include "qorcuda/qorcu_device.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace qorcuda {
namespace fractallevelset {

namespace {

// --- the coarse sample -------------------------------------------------------

// What the sample's slabs held.
struct sample_tally {
    double faces = 0;           // welded faces kept
    double vertices = 0;        // welded vertices numbered
    double triangles = 0;       // finite reference triangles
    double coincident = 0;      // kept welded faces with two corners at the same coordinates
    std::vector<double> layers; // triangles of each slab
    double facet_text = 0;      // text bytes of the facets formatted, and how many
    double facets = 0;
    double float_text = 0; // text bytes of the vertex coordinates formatted, and how many
    double floats = 0;
};

// True when all nine coordinates of a triangle are finite; a single NaN or infinity rejects the
// whole triangle.
bool finite9(const float* t)
{
    for (int i = 0; i < 9; ++i)
        if (!std::isfinite(t[i])) return false;
    return true;
}

// Compares bits, not values, so 0.0 and -0.0 count as different corners. The caller tests finite9
// first, which keeps NaN patterns out of the comparison.
bool same3(const float* a, const float* b) { return std::memcmp(a, b, 3 * sizeof(float)) == 0; }

int tally_begin(void*, mesh_run_info const&) { return 1; }

// One block's share of a slab's tally: counts and byte sums, whole numbers
// that add up exactly in any grouping, so the blocks may run side by side.
struct tally_part {
    double finite = 0, facet_text = 0, facets = 0, coincident = 0, float_text = 0, floats = 0;
};

constexpr long tally_block_items = 1024;

struct tally_blocks {
    slab_mesh const* s;
    long triangle_blocks, welded_blocks, float_blocks;
    std::vector<tally_part> parts;
};

// Block k of the slab's reference triangles, then of its welded faces, then
// of its vertex coordinates.
void tally_block(void* ctx, int k)
{
    auto* b = static_cast<tally_blocks*>(ctx);
    slab_mesh const& s = *b->s;
    tally_part& t = b->parts[static_cast<std::size_t>(k)];
    long block = k;
    if (block < b->triangle_blocks) {
        const long end = std::min(s.ntriangles, (block + 1) * tally_block_items);
        char text[stl_facet_text_max];
        for (long i = block * tally_block_items; i < end; ++i) {
            const float* tri = s.triangles + 9 * i;
            if (!finite9(tri)) continue;
            ++t.finite;
            if (i % 7 == 0) { // every 7th facet's text stands for all
                long skipped = 0;
                t.facet_text += static_cast<double>(format_stl_facets(s.triangles, i, i + 1, text, &skipped) - text);
                t.facets += 1;
            }
        }
        return;
    }
    block -= b->triangle_blocks;
    if (block < b->welded_blocks) {
        // Binary STL leaves out the faces with two corners at the same coordinates.
        const long end = std::min(s.nwelded, (block + 1) * tally_block_items);
        for (long f = block * tally_block_items; f < end; ++f) {
            const float* w = s.welded + 9 * f;
            if (finite9(w) && (same3(w, w + 3) || same3(w + 3, w + 6) || same3(w, w + 6))) t.coincident += 1;
        }
        return;
    }
    block -= b->welded_blocks;
    // Every 5th coordinate; the block's items are whole groups of 5.
    const long n = 3 * s.nvertices, step = 5 * tally_block_items;
    const long end = std::min(n, (block + 1) * step);
    for (long i = block * step; i < end; i += 5) {
        char number[number_text_max];
        t.float_text += static_cast<double>(put_float_exact(number, s.vertices[i]) - number);
        t.floats += 1;
    }
}

long tally_block_count(long n, long per) { return (n + per - 1) / per; }

int tally_slab(void* ctx, slab_mesh const& s)
{
    auto* t = static_cast<sample_tally*>(ctx);
    tally_blocks b{&s,
                   tally_block_count(s.ntriangles, tally_block_items),
                   tally_block_count(s.nwelded, tally_block_items),
                   tally_block_count(3 * s.nvertices, 5 * tally_block_items),
                   {}};
    const long blocks = b.triangle_blocks + b.welded_blocks + b.float_blocks;
    b.parts.resize(static_cast<std::size_t>(blocks));
    if (blocks > 0) device::host_parallel(static_cast<int>(blocks), tally_block, &b);
    for (tally_part const& p : b.parts) {
        t->triangles += p.finite;
        t->facet_text += p.facet_text;
        t->facets += p.facets;
        t->coincident += p.coincident;
        t->float_text += p.float_text;
        t->floats += p.floats;
    }
    t->faces += static_cast<double>(s.nfaces);
    t->vertices += static_cast<double>(s.nvertices);
    t->layers.push_back(static_cast<double>(std::max(s.ntriangles, s.nwelded)));
    return 1;
}

// Passes a failed run on as -1; the tally itself needs no closing step.
int tally_end(void*, bool ok) { return ok ? 1 : -1; }

// The grid of about cubes cubes over the run's box, each axis divided by one
// factor; the run's own grid when it is no larger.
void sample_grid(marchingtet_pars const& run, long cubes, int out[3])
{
    // The first cast makes the whole product a double; 2000 cubes per axis give 8e9, beyond a
    // 32-bit int.
    const double total = static_cast<double>(run.Nx) * run.Ny * run.Nz;
    // The cube root turns a ratio of cubes into a factor per axis. A 128 x 128 x 128 run with
    // 32768 cubes asked for gives 2097152 / 32768 = 64, so f = 4 and the sample is 32 x 32 x 32.
    const double f = total > static_cast<double>(cubes) ? std::cbrt(total / static_cast<double>(cubes)) : 1.0;
    const int n[3] = {run.Nx, run.Ny, run.Nz};
    // An axis never drops below one cube, so a thin box may give a sample whose proportions and
    // cube count differ from those asked for. Callers therefore work from the cubes actually
    // chosen, not from f.
    for (int a = 0; a < 3; ++a) out[a] = f == 1.0 ? n[a] : std::max(1, static_cast<int>(std::lround(n[a] / f)));
}

double cubes_of(const int g[3]) { return static_cast<double>(g[0]) * g[1] * g[2]; }

// Takes the parameters by value and changes the grid alone, so the box and the other settings stay
// those of the run.
marchingtet_pars with_grid(marchingtet_pars p, const int g[3])
{
    p.Nx = g[0];
    p.Ny = g[1];
    p.Nz = g[2];
    return p;
}

// The common request of all the samples: the run's box and field on grid g at maxiter. It asks for
// both triangles and welded faces, so that one sample serves every format; time_sample and the
// half-resolution run then switch off what they don't need.
lattice_request sample_request(run_settings const& s, const int g[3], int maxiter)
{
    lattice_request req{};
    req.mesh = with_grid(make_marchingtet_pars(s.pars), g);
    req.field = run_field(s);
    req.field.fp.maxiter = maxiter;
    req.triangles = true;
    req.welded = true;
    req.weld_drop_flat = false;
    // Faces with coinciding corners stay in the mesh so that tally_slab can count them: PLY sizes
    // include them and binary STL sizes do not.
    req.weld_drop_coincident = false;
    req.write_behind = false;
    req.slab_layers = 0;
    req.memory_budget = 0;
    req.slab_begin = 0;
    req.slab_end = -1;
    return req;
}

// Largest sum of w consecutive slabs' counts over the sum of all.
double largest_share(std::vector<double> const& layers, int w)
{
    double total = 0;
    for (double x : layers) total += x;
    // With no triangles there is no profile to go by, so one slab is taken to hold everything.
    if (total <= 0 || layers.empty()) return 1.0;
    w = std::max(1, std::min(w, static_cast<int>(layers.size())));
    double window = 0, most = 0;
    // Slides a window of w slabs, dropping the slab that falls out at the back. Counts 1, 4, 3, 2
    // with w = 2 give sums 1, 5, 7, 5, so the share is 7 / 10.
    for (std::size_t i = 0; i < layers.size(); ++i) {
        window += layers[i];
        if (i >= static_cast<std::size_t>(w)) window -= layers[i - static_cast<std::size_t>(w)];
        most = std::max(most, window);
    }
    return most / total;
}

// The top level's cubes: an eighth of the run's up to sample_cubes_near (the
// fit reaches a factor of 2 per axis), a 64th up to sample_cubes_most (4), and
// sample_cubes at least.
double sample_top_cubes(double cubes, estimate_options const& o)
{
    const double near = std::min(cubes / 8.0, static_cast<double>(o.sample_cubes_near));
    const double far = std::min(cubes / 64.0, static_cast<double>(o.sample_cubes_most));
    return std::max(static_cast<double>(o.sample_cubes), std::max(near, far));
}

// One level of the sample: a grid over the run's box, meshed as the run
// would be, and what its slabs held.
struct sample_level {
    int grid[3] = {0, 0, 0};
    sample_tally tally;
    double triangles = 0; // triangles as meshed, every one

    double facet_text() const { return tally.facets > 0 ? tally.facet_text / tally.facets : 0.0; }
    double float_text() const { return tally.floats > 0 ? tally.float_text / tally.floats : 0.0; }
};

int mesh_sample_level(run_settings const& s, const int g[3], int maxiter, int slab_layers, sample_level* l)
{
    for (int a = 0; a < 3; ++a) l->grid[a] = g[a];
    lattice_request req = sample_request(s, g, maxiter);
    req.slab_layers = slab_layers;
    mesh_sink sink{&l->tally, tally_begin, tally_slab, tally_end};
    lattice_result r{};
    if (lattice_run(req, &sink, 1, &r) < 0) {
        qor::error_line("error: the estimate's sample (%d x %d x %d cubes) could not be meshed", g[0], g[1], g[2]);
        return -1;
    }
    l->triangles = static_cast<double>(r.triangles);
    return 1;
}

} // namespace

growth_fit fit_growth(const growth_level* levels, int n, double run_cubes)
{
    growth_fit f;
    if (n < 1) return f;
    const growth_level& top = levels[n - 1];
    f.facet_text = top.facet_text;
    f.float_text = top.float_text;
    const double run_x = std::log(std::cbrt(run_cubes)), top_x = std::log(std::cbrt(top.cubes));
    const double span = run_x - top_x;
    if (span <= 0.0 || n < 2) return f;
    double x[3] = {0, 0, 0}, y[3] = {0, 0, 0};
    bool counted = true;
    const int first = n >= 3 ? n - 3 : 0, m = n - first;
    for (int k = 0; k < m; ++k) {
        const growth_level& l = levels[first + k];
        x[k] = std::log(std::cbrt(l.cubes));
        y[k] = l.triangles > 0 ? std::log(l.triangles) : 0.0;
        counted = counted && l.triangles > 0 && l.cubes > 0;
    }
    // The upper two levels as points 1 and 2, the third (if any) as point 0.
    if (m == 2) {
        x[2] = x[1], y[2] = y[1];
        x[1] = x[0], y[1] = y[0];
    }
    if (counted && x[2] - x[1] > 0.0) {
        const double d12 = (y[2] - y[1]) / (x[2] - x[1]);
        f.dimension = d12;
        if (m == 3 && x[1] - x[0] > 0.0) {
            const double d01 = (y[1] - y[0]) / (x[1] - x[0]);
            const double curve = (d12 - d01) / (x[2] - x[0]);
            // The quadratic's mean slope from the top to the run would be d12
            // + curve (run_x - x[1]); the exponent's rise slows as it goes
            // (0.09, 0.07, 0.05 an octave from 64-128 to 512-1024 on a steep
            // bulb), so half the bend is taken.
            f.dimension = d12 + 0.5 * curve * (run_x - x[1]);
        }
    }
    f.dimension = std::min(3.0, std::max(2.0, f.dimension));
    f.factor = std::exp(f.dimension * span);
    const growth_level& below = levels[n - 2];
    if (x[2] - x[1] > 0.0) {
        const double per = 0.5 * span / (x[2] - x[1]); // slowing as the exponent does
        if (below.facet_text > 0 && top.facet_text > 0)
            f.facet_text += std::max(0.0, top.facet_text - below.facet_text) * per;
        if (below.float_text > 0 && top.float_text > 0)
            f.float_text += std::max(0.0, top.float_text - below.float_text) * per;
    }
    return f;
}

namespace {

// --- memory ---------------------------------------------------------------

constexpr double base_bytes = 12.0 * 1024 * 1024; // the program itself, its pool and its libraries

// Peak memory of a lattice run: a slab's lattices, vertex table and mesh
// buffers (a quarter of headroom) on the device, twice over when the next
// slab is sampled and the last one written beside the one walked; on the
// host backend the sinks read the device buffers in place, on a GPU they
// read host copies. Then the component labels and the writers' tables of the
// welded mesh, the writers' text rounds and the picture. Measured peaks lie
// between half and all of it.
void lattice_memory(run_settings const& s, mesh_format format, lattice_plan const& plan, run_estimate* e)
{
    const bool meshing = mode_of(s) == operating_mode::mesh;
    const bool preview = !s.preview.empty();
    const bool welded = meshing && mesh_format_needs_welded(format);
    const bool triangles = (meshing && mesh_format_needs_triangles(format)) || (preview && !welded);
    const marchingtet_pars mp = make_marchingtet_pars(s.pars);
    const double lattices = static_cast<double>(lattice_slab_bytes(mp.Nx, plan.rows, plan.layers, false, false));
    // The vertex table: marks and first ids by word, counts and ids by row.
    const double table = welded ? 16.0 * lattice_vertex_table_entries(mp.Nx, plan.rows, plan.layers) : 0.0;
    // A tile's share of its layer: its rows' part, half again for the rows
    // through the middle, where the surface is densest.
    const double rows = static_cast<double>(plan.rows) / mp.Ny;
    const double share = e->slab_share * (plan.tiles > 1 ? std::min(1.0, 1.5 * rows) : 1.0);
    const double slab_tris = e->triangles * share, slab_welded = e->welded * share, slab_vertices = e->vertices * share;
    // Faces (3 ids; with a picture their corners and keys too), vertices
    // (position and key), reference triangles (9 floats).
    const double face_bytes = 24.0 + (preview ? 84.0 : 0.0);
    const double mesh = 1.25 * ((triangles ? 36.0 * slab_tris : 0.0) +
                                (welded ? face_bytes * slab_welded + 28.0 * slab_vertices : 0.0));
    const double sets = plan.nslabs > 1 ? 2.0 : 1.0;
    const double device_bytes = sets * (lattices + table + mesh);
    double host = base_bytes + (device::runs_on_host() ? 0.0 : sets * mesh);
    // The labels of the vertices later faces may name and the live components.
    if (welded) host += 40.0 * slab_vertices + 16.0 * slab_welded;
    if (meshing) {
        const double round = static_cast<double>(text_chunk_items) * 4.0 * device::host_parallel_threads();
        const double items = std::min(round, welded ? slab_welded : slab_tris);
        host += items * (format == mesh_format::stl ? stl_facet_text_max : 3.0 * (number_text_max + 1));
    }
    if (preview) host += 8.0 * s.preview_size * s.preview_size;
    e->device_memory = device::runs_on_host() ? 0.0 : device_bytes;
    e->memory = host + (device::runs_on_host() ? device_bytes : 0.0);
}

// The direct walk: its counting buffers and the bag of every triangle, on the
// device and on the host.
void direct_memory(run_settings const& s, run_estimate* e)
{
    const memory_need need = estimate_memory(s.pars);
    // The triangles are kept only for a mesh file or a preview; an area run without a preview
    // needs just the counting buffers.
    const bool bag = mode_of(s) == operating_mode::mesh || !s.preview.empty();
    const double tris = bag ? 36.0 * e->triangles : 0.0;
    double host = base_bytes + need.host_bytes + tris;
    if (!s.preview.empty()) host += 8.0 * s.preview_size * s.preview_size;
    const double device_bytes = need.device_bytes + tris;
    e->device_memory = device::runs_on_host() ? 0.0 : device_bytes;
    e->memory = host + (device::runs_on_host() ? device_bytes : 0.0);
}

// --- time -----------------------------------------------------------------

// Wall time of one lattice run over grid g at maxiter, meshing as the run
// does and writing its format to a sink that keeps nothing; the parts in ms.
struct timed_parts {
    double field = 0, extract = 0, sink = 0;
};

int time_sample(run_settings const& s, mesh_format format, const int g[3], int maxiter, timed_parts* t)
{
    const bool meshing = mode_of(s) == operating_mode::mesh;
    lattice_request req = sample_request(s, g, maxiter);
    req.welded = meshing && mesh_format_needs_welded(format);
    req.triangles = (meshing && mesh_format_needs_triangles(format)) || (!s.preview.empty() && !req.welded);
    req.weld_drop_coincident = mesh_format_drops_coincident(format);
    req.write_behind = meshing;
    mesh_sink sink = null_sink();
    mesh_writer writer;
    if (meshing) {
        mesh_writer_init(&writer, format, "/dev/null", sink_progress{nullptr, nullptr});
        sink = mesh_writer_sink(&writer);
    }
    lattice_result r{};
    if (lattice_run(req, &sink, 1, &r) < 0) return -1;
    t->field = r.sample_msec;
    t->extract = r.extract_msec;
    t->sink = r.sink_msec;
    return 1;
}

int estimate_seconds(run_settings const& s, mesh_format format, estimate_options const& o, run_estimate* e)
{
    const marchingtet_pars mp = make_marchingtet_pars(s.pars);
    int g[3];
    sample_grid(mp, o.timed_cubes, g);
    const int maxiter = s.pars.maxiter;
    int m = std::min(maxiter, o.sample_maxiter);
    timed_parts a, b;
    double field = 0;
    for (;;) {
        // The first sample also touches the buffers' pages afresh: the lower
        // maxiter goes first, so that it, not the difference, carries that cost.
        const int low = std::max(1, m / 2);
        if (maxiter > m && time_sample(s, format, g, low, &b) < 0) return -1;
        if (time_sample(s, format, g, m, &a) < 0) return -1;
        field = a.field;
        if (maxiter <= m || m <= low) break;
        // The field's time is affine in maxiter once it passes the escape
        // counts of the points outside: from the two samples, once their
        // difference is well above the clock's noise.
        const double difference = a.field - b.field;
        if (difference < 50.0 && m < 65536 && m < maxiter / 2) {
            m *= 2;
            continue;
        }
        field = a.field + std::max(0.0, difference / (m - low)) * (static_cast<double>(maxiter) - m);
        break;
    }
    const double points = static_cast<double>(lattice_slab_points(g[0], g[1], g[2]));
    const double ratio_evals = e->evaluations / points;
    const double ratio_cubes = static_cast<double>(mp.Nx) * mp.Ny * mp.Nz / cubes_of(g);
    const double ratio_tris = std::pow(ratio_cubes, e->dimension / 3.0);
    const double compute = field * ratio_evals + a.extract * ratio_cubes;
    const double writing = a.sink * ratio_tris;
    double msec = mode_of(s) == operating_mode::mesh ? std::max(compute, writing) : compute;
    if (e->simplified > 0)
        msec += 1000.0 * simplify_seconds(e->welded, static_cast<double>(s.simplify), qor::hardware_threads());
    e->seconds = msec / 1000.0;
    return 1;
}

double gib(double b) { return b / (1024.0 * 1024.0 * 1024.0); }

// A figure of bytes in the unit that suits it.
std::string bytes_text(double b)
{
    // Negative means unknown throughout these figures, so it is shown as a word and not as a size.
    char buf[64];
    if (b < 0) return "unknown";
    if (b < 1024.0 * 1024.0)
        std::snprintf(buf, sizeof buf, "%.0f bytes", b);
    else if (b < 1024.0 * 1024.0 * 1024.0)
        std::snprintf(buf, sizeof buf, "%.1f MiB", b / (1024.0 * 1024.0));
    else
        std::snprintf(buf, sizeof buf, "%.2f GiB", gib(b));
    return buf;
}

std::string seconds_text(double sec)
{
    // The unit changes at two minutes and at two hours: 119 gives 119.0 s, 120 gives 2 min, 7200
    // gives 2.0 h.
    char buf[64];
    if (sec < 0) return "unknown";
    if (sec < 120)
        std::snprintf(buf, sizeof buf, "%.1f s", sec);
    else if (sec < 7200)
        std::snprintf(buf, sizeof buf, "%.0f min", sec / 60);
    else
        std::snprintf(buf, sizeof buf, "%.1f h", sec / 3600);
    return buf;
}

bool welded_format(mesh_format f) { return mesh_format_needs_welded(f); }

} // namespace

// Welded triangles the simplifier takes in a worker's wall second, its windows
// beside the meshing on the same cores (about 155 000 at 256^3 and 512^3 on a
// 15-core machine under a load of 5 to 12).
constexpr double simplify_rate = 155000.0;
// Windows of the second pass that run at once, at most.
constexpr double simplify_second_windows = 8.0;

double simplify_seconds(double welded, double target, int workers)
{
    if (welded <= 0 || target <= 0) return 0.0;
    const double w = std::max(1, workers);
    const double second = std::min(welded, 2.0 * target);
    return (welded / w + second / std::min(w, simplify_second_windows)) / simplify_rate;
}

int estimate_run(run_settings const& s, const char* output, estimate_options const& o, run_estimate* e)
{
    *e = run_estimate();
    const mesh_format format = effective_format(s, output);
    const marchingtet_pars mp = make_marchingtet_pars(s.pars);
    const double cubes = static_cast<double>(mp.Nx) * mp.Ny * mp.Nz;
    const bool meshing = mode_of(s) == operating_mode::mesh;
    const bool direct = s.pipeline == pipeline_kind::direct;
    // The direct walk samples each cube's 15 points in each of its passes.
    const double direct_passes = meshing ? 3.0 : (s.preview.empty() ? 1.0 : 3.0);
    e->evaluations =
        direct ? 15.0 * direct_passes * cubes : static_cast<double>(lattice_slab_points(mp.Nx, mp.Ny, mp.Nz));

    sample_grid(mp, sample_top_cubes(cubes, o), e->sample);
    const int maxiter = std::min(s.pars.maxiter, o.sample_maxiter);
    // The top level in about 16 slabs: the triangles' profile along z, at little cost per slab.
    sample_level top;
    if (mesh_sample_level(s, e->sample, maxiter, std::max(1, e->sample[2] / 16), &top) < 0) return -1;
    const double sampled = cubes_of(e->sample);
    const bool whole = sampled == cubes;
    e->exact = whole && s.pars.maxiter <= o.sample_maxiter;
    double factor = 1.0, facet = top.facet_text(), number = top.float_text();
    if (!whole) {
        // A level of half the top's resolution, and one of a quarter when
        // that still has curvature_cubes cubes (coarser grids stray).
        sample_level lower[2];
        int g[3] = {e->sample[0], e->sample[1], e->sample[2]};
        int nlevels = 1;
        for (sample_level& l : lower) {
            for (int a = 0; a < 3; ++a) g[a] = std::max(1, static_cast<int>(std::lround(g[a] / 2.0)));
            if (nlevels == 2 && cubes_of(g) < static_cast<double>(o.curvature_cubes)) break;
            if (mesh_sample_level(s, g, maxiter, 0, &l) < 0) return -1;
            ++nlevels;
        }
        growth_level levels[3];
        const sample_level* in_order[3] = {&lower[1], &lower[0], &top};
        for (int k = 0; k < nlevels; ++k) {
            const sample_level& l = *in_order[3 - nlevels + k];
            levels[k] = growth_level{cubes_of(l.grid), l.triangles, l.facet_text(), l.float_text()};
        }
        e->levels = nlevels;
        const growth_fit fit = fit_growth(levels, nlevels, cubes);
        e->dimension = fit.dimension;
        factor = fit.factor;
        facet = fit.facet_text;
        number = fit.float_text;
    }
    const sample_tally& tally = top.tally;
    e->triangles = tally.triangles * factor;
    e->welded = tally.faces * factor;
    e->stl_welded = (tally.faces - tally.coincident) * factor;
    e->vertices = tally.vertices * factor;
    // The component filter spools every slab: vertices (3 floats, a serial, a
    // key) and faces (3 ids, a serial).
    if (meshing && !direct && (s.components != component_choice::all || s.min_component > 0))
        e->filter_spool = (12.0 + 8.0 + sizeof(weld_key)) * e->vertices + (24.0 + 8.0) * e->welded;

    format_counts counts;
    counts.triangles = e->triangles;
    counts.welded = e->welded;
    counts.stl_welded = e->stl_welded;
    counts.vertices = e->vertices;
    // The simplified file holds about the target's faces.
    if (meshing && !direct && s.simplify > 0 && welded_format(format)) {
        const int n[3] = {mp.Nx, mp.Ny, mp.Nz};
        const simplify_need need = simplify_estimate(n, e->welded, e->vertices, static_cast<double>(s.simplify),
                                                     s.normals, s.colour != colour_source::none);
        e->simplified = std::min(e->welded, static_cast<double>(s.simplify));
        e->simplify_spool = need.spool;
        e->simplify_memory = need.memory;
        const double share = e->welded > 0 ? e->simplified / e->welded : 0.0;
        counts.welded = e->simplified;
        counts.stl_welded = e->stl_welded * share;
        counts.vertices = need.vertices;
    }
    counts.facet_text = facet;
    counts.number_text = number;
    counts.attributes = vertex_attributes{s.normals, s.colour != colour_source::none};
    for (int i = 0; i < format_row_count; ++i) e->bytes[i] = format_rows[i].file_bytes(counts);

    // The largest slab of the run, from the sample's layers.
    const bool welded = meshing && welded_format(format);
    const bool triangles = (meshing && mesh_format_needs_triangles(format)) || (!s.preview.empty() && !welded);
    lattice_plan plan{};
    if (!direct)
        plan = o.plan != nullptr ? *o.plan : lattice_make_plan(mp, triangles, welded, s.slab_layers, 0, s.tile_rows);
    const int layers = direct ? mp.Nz : plan.layers;
    // The densest run of sample slabs as wide as the run's slab, pro rata.
    const double window = static_cast<double>(layers) / mp.Nz * static_cast<double>(tally.layers.size());
    const int whole_slabs = std::max(1, static_cast<int>(std::ceil(window)));
    e->slab_share = largest_share(tally.layers, whole_slabs) * window / whole_slabs;
    if (direct)
        direct_memory(s, e);
    else
        lattice_memory(s, format, plan, e);
    e->memory += e->simplify_memory;
    // A timed sample that fails (a spool directory it cannot use) leaves the time unknown.
    if (o.timed && estimate_seconds(s, format, o, e) < 0) e->seconds = -1;
    return 1;
}

double estimate_disk_bytes(run_estimate const& e, mesh_format format)
{
    format_row const& row = format_row_of(format);
    format_counts counts;
    counts.welded = e.welded;
    counts.vertices = e.vertices;
    const double file = e.bytes[static_cast<int>(format)];
    return row.scratch_bytes != nullptr ? file + row.scratch_bytes(counts) : file;
}

namespace {

bool filtering(run_settings const& s)
{
    return s.pipeline == pipeline_kind::lattice && (s.components != component_choice::all || s.min_component > 0);
}

bool same_file_system(const std::string& a, const std::string& b)
{
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

} // namespace

estimate_room measure_room(run_settings const& s, const char* output)
{
    estimate_room room;
    room.memory = qor::available_host_memory();
    if (mode_of(s) != operating_mode::mesh) return room;
    const bool stream = output_is_stream(output);
    const std::string spool = default_spool_dir();
    if (!stream) {
        const std::string dir = output_target_directory(output);
        room.output_free = free_space_bytes(dir.c_str());
        room.spool_on_output = filtering(s) && same_file_system(dir, spool);
    }
    if ((stream && welded_format(effective_format(s, output))) ||
        ((filtering(s) || s.simplify > 0) && !room.spool_on_output))
        room.spool_free = free_space_bytes(spool.c_str());
    return room;
}

int check_estimate_room(run_settings const& s, const char* output, run_estimate const& e, estimate_room const& room)
{
    const double keep = 1.0 + estimate_margin;
    if (room.memory >= 0 && e.memory > keep * room.memory) {
        qor::error_line("error: Nx, Ny, Nz = %d, %d, %d by the %s pipeline needs about %s of memory (estimated; at "
                        "least %s allowing for its %.0f%% uncertainty) and %s is available",
                        s.pars.Nx, s.pars.Ny, s.pars.Nz, s.pipeline == pipeline_kind::lattice ? "lattice" : "direct",
                        bytes_text(e.memory).c_str(), bytes_text(e.memory / keep).c_str(), 100 * estimate_margin,
                        bytes_text(room.memory).c_str());
        return -1;
    }
    if (mode_of(s) != operating_mode::mesh) return 1;
    const mesh_format format = effective_format(s, output);
    const bool stream = output_is_stream(output);
    const double file = stream && !welded_format(format) ? 0.0 : estimate_disk_bytes(e, format);
    // The component filter's and the simplifier's scratch files, where they
    // live: beside the file, or in the spool directory on their own.
    const double scratch = e.filter_spool + e.simplify_spool;
    if (scratch > 0 && !room.spool_on_output && !stream && room.spool_free >= 0) {
        const double need = scratch, free = room.spool_free;
        const std::string where = default_spool_dir();
        const char* what = e.simplify_spool <= 0 ? "the components' scratch file needs"
                           : e.filter_spool <= 0 ? "the simplifier's scratch file needs"
                                                 : "the components' and the simplifier's scratch files need";
        if (need > keep * free) {
            qor::error_line("error: %s about %s (estimated; at least %s allowing for its %.0f%% uncertainty) and the "
                            "spool directory %s has %s free",
                            what, bytes_text(need).c_str(), bytes_text(need / keep).c_str(), 100 * estimate_margin,
                            where.c_str(), bytes_text(free).c_str());
            return -1;
        }
        if (need * keep > free)
            qor::warning_line("warning: %s about %s and the spool directory %s has %s free: it may not fit", what,
                              bytes_text(need).c_str(), where.c_str(), bytes_text(free).c_str());
    }
    const bool spooled = stream && room.spool_free >= 0;
    const double disk = file + (spooled || room.spool_on_output ? scratch : 0.0);
    const double free = spooled ? room.spool_free : room.output_free;
    if (free < 0 || disk <= 0) return 1;
    const std::string where = spooled ? "the spool directory " + default_spool_dir() : "its file system";
    if (disk > keep * free) {
        qor::error_line("error: cannot write %s (%s): it needs about %s (estimated; at least %s allowing for its "
                        "%.0f%% uncertainty) and %s "
                        "has %s free",
                        output, mesh_format_name(format), bytes_text(disk).c_str(), bytes_text(disk / keep).c_str(),
                        100 * estimate_margin, where.c_str(), bytes_text(free).c_str());
        return -1;
    }
    if (disk * keep > free)
        qor::warning_line("warning: %s (%s) needs about %s and %s has %s free: it may not fit", output,
                          mesh_format_name(format), bytes_text(disk).c_str(), where.c_str(), bytes_text(free).c_str());
    return 1;
}

void warn_long_run(run_settings const& s, run_estimate const& e)
{
    // One warning at most. An untimed estimate has negative seconds, so the hour test below can
    // succeed only when a sample was timed.
    if (s.pars.maxiter > 1000000)
        qor::warning_line("warning: maxiter = %d: up to %.3g iterations over the run's %.3g field evaluations%s%s",
                          s.pars.maxiter, static_cast<double>(s.pars.maxiter) * e.evaluations, e.evaluations,
                          e.seconds >= 0 ? "; estimated time " : "",
                          e.seconds >= 0 ? seconds_text(e.seconds).c_str() : "");
    else if (e.seconds > 3600)
        qor::warning_line("warning: the run is estimated to take %s (%.3g field evaluations at maxiter %d)",
                          seconds_text(e.seconds).c_str(), e.evaluations, s.pars.maxiter);
}

void print_estimate(run_settings const& s, const char* output, run_estimate const& e, estimate_room const& room)
{
    const mesh_format format = effective_format(s, output);
    const marchingtet_pars mp = make_marchingtet_pars(s.pars);
    std::printf("estimate: grid %d x %d x %d, %s pipeline\n", mp.Nx, mp.Ny, mp.Nz,
                s.pipeline == pipeline_kind::lattice ? "lattice" : "direct");
    std::printf("  evaluations  %.0f\n", e.evaluations);
    if (e.exact)
        std::printf("  sample       the grid itself: the counts are the run's\n");
    else if (e.sample[0] == mp.Nx && e.sample[1] == mp.Ny && e.sample[2] == mp.Nz)
        std::printf("  sample       the grid itself at maxiter %d\n",
                    std::min(s.pars.maxiter, estimate_options().sample_maxiter));
    else
        std::printf("  sample       %d x %d x %d cubes and %s of it; counts grow as resolution^%.2f\n", e.sample[0],
                    e.sample[1], e.sample[2], e.levels == 3 ? "half and a quarter" : "half", e.dimension);
    std::printf("  triangles    %.0f as meshed, %.0f welded with %.0f vertices\n", e.triangles, e.welded, e.vertices);
    if (e.simplified > 0)
        std::printf("  simplified   %.0f triangles in the file (its bytes below); windows %s, scratch file %s\n",
                    e.simplified, bytes_text(e.simplify_memory).c_str(), bytes_text(e.simplify_spool).c_str());
    for (int i = 0; i < format_row_count; ++i) {
        const mesh_format f = format_rows[i].format;
        std::printf("  %-12s %.0f bytes, %s%s\n", mesh_format_name(f), e.bytes[static_cast<int>(f)],
                    bytes_text(e.bytes[static_cast<int>(f)]).c_str(),
                    f == format && mode_of(s) == operating_mode::mesh ? "  (the output's format)" : "");
    }
    std::printf("  memory       %s at the peak%s", bytes_text(e.memory).c_str(),
                room.memory >= 0 ? (", " + bytes_text(room.memory) + " available").c_str() : "");
    if (!device::runs_on_host()) std::printf("; device %s", bytes_text(e.device_memory).c_str());
    std::printf("\n");
    std::printf("  time         %s\n", seconds_text(e.seconds).c_str());
    if (mode_of(s) != operating_mode::mesh)
        std::printf("  free space   (no mesh file)\n");
    else if (room.output_free >= 0)
        std::printf("  free space   %s where %s goes\n", bytes_text(room.output_free).c_str(), output);
    else if (room.spool_free >= 0)
        std::printf("  free space   %s in the spool directory %s (%s is a stream)\n",
                    bytes_text(room.spool_free).c_str(), default_spool_dir().c_str(), output);
    else
        std::printf("  free space   not checked (%s is a stream)\n", output);
}

namespace {

// The study's estimate: its evaluations over every grid and iteration count,
// and, from an estimate of an area run of its largest grid at each iteration
// count (timed with print), its peak memory and its time, the runs of the
// other grids taking their share of the evaluations.
struct study_estimate {
    double evaluations = 0;
    double memory = 0;
    double seconds = -1;
    int largest = 0;
    int most_maxiter = 0;
    run_settings largest_run; // an area run of the largest grid at the most memory
};

int estimate_study(run_settings const& s, bool timed, study_estimate* st)
{
    const std::vector<int> counts = s.study_maxiter.empty() ? std::vector<int>{s.pars.maxiter} : s.study_maxiter;
    double grid_evaluations = 0, largest_evaluations = 0;
    for (int n : s.study_grids) {
        const double v = s.pipeline == pipeline_kind::direct ? 15.0 * n * n * static_cast<double>(n)
                                                             : static_cast<double>(lattice_slab_points(n, n, n));
        grid_evaluations += v;
        if (n > st->largest) {
            st->largest = n;
            largest_evaluations = v;
        }
    }
    st->evaluations = grid_evaluations * static_cast<double>(counts.size());
    if (st->largest == 0) return 1;
    estimate_options o;
    o.timed = timed;
    double seconds = 0;
    for (std::size_t k = 0; k < counts.size(); ++k) {
        st->most_maxiter = std::max(st->most_maxiter, counts[k]);
        // Each count once: the time of a repeated one is the first's.
        if (std::find(counts.begin(), counts.begin() + static_cast<long>(k), counts[k]) !=
            counts.begin() + static_cast<long>(k)) {
            continue;
        }
        run_settings area = s;
        area.pars.operatingmode = static_cast<int>(operating_mode::area);
        area.pars.Nx = area.pars.Ny = area.pars.Nz = st->largest;
        area.pars.maxiter = counts[k];
        area.preview.clear();
        run_estimate e;
        if (estimate_run(area, "", o, &e) < 0) return -1;
        if (k == 0 || e.memory > st->memory) st->largest_run = area;
        st->memory = std::max(st->memory, e.memory);
        const long repeats = std::count(counts.begin(), counts.end(), counts[k]);
        if (timed && e.seconds >= 0 && largest_evaluations > 0)
            seconds += e.seconds * grid_evaluations / largest_evaluations * static_cast<double>(repeats);
    }
    st->seconds = timed ? seconds : -1;
    return 1;
}

} // namespace

int estimate_before_work(run_settings const& s, const char* output, lattice_plan const& plan, bool print)
{
    const operating_mode mode = mode_of(s);
    if (mode == operating_mode::study) {
        study_estimate st;
        if (estimate_study(s, print, &st) < 0) return run_failed;
        const estimate_room room = measure_room(s, output);
        if (print) {
            const marchingtet_pars mp = make_marchingtet_pars(s.pars);
            const std::size_t counts = s.study_maxiter.empty() ? 1 : s.study_maxiter.size();
            std::printf("estimate: resolution study over %zu grids and %zu iteration counts in the box of "
                        "(%g, %g, %g) to (%g, %g, %g)\n",
                        s.study_grids.size(), counts, static_cast<double>(mp.xyz_min.x),
                        static_cast<double>(mp.xyz_min.y), static_cast<double>(mp.xyz_min.z),
                        static_cast<double>(mp.xyz_max.x), static_cast<double>(mp.xyz_max.y),
                        static_cast<double>(mp.xyz_max.z));
            std::printf("  evaluations  %.0f\n", st.evaluations);
            std::printf("  memory       %s at the peak (the %d^3 grid)%s\n", bytes_text(st.memory).c_str(), st.largest,
                        room.memory >= 0 ? (", " + bytes_text(room.memory) + " available").c_str() : "");
            std::printf("  time         %s\n", seconds_text(st.seconds).c_str());
        }
        if (st.most_maxiter > 1000000)
            qor::warning_line("warning: study_maxiter = %d: up to %.3g iterations over the study's %.3g field "
                              "evaluations%s%s",
                              st.most_maxiter, static_cast<double>(st.most_maxiter) * st.evaluations, st.evaluations,
                              st.seconds >= 0 ? "; estimated time " : "",
                              st.seconds >= 0 ? seconds_text(st.seconds).c_str() : "");
        else if (st.seconds > 3600)
            qor::warning_line("warning: the study is estimated to take %s (%.3g field evaluations)",
                              seconds_text(st.seconds).c_str(), st.evaluations);
        if (st.largest == 0) return run_ok;
        run_estimate e;
        e.memory = st.memory;
        return check_estimate_room(st.largest_run, output, e, room) < 0 ? run_failed : run_ok;
    }
    if (mode != operating_mode::mesh && mode != operating_mode::area) return run_ok;
    estimate_options o;
    o.timed = print;
    o.plan = &plan;
    run_estimate e;
    if (estimate_run(s, output, o, &e) < 0) return run_failed;
    const estimate_room room = measure_room(s, output);
    if (print) print_estimate(s, output, e, room);
    warn_long_run(s, e);
    return check_estimate_room(s, output, e, room) < 0 ? run_failed : run_ok;
}

} // namespace fractallevelset
} // namespace qorcuda

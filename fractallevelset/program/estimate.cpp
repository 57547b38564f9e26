#include "fractallevelset/program/estimate.hpp"

#include "fractallevelset/files/machine_room.hpp"
#include "fractallevelset/files/output_file.hpp"
#include "fractallevelset/files/section_spool.hpp"
#include "fractallevelset/formats/mesh_writer.hpp"
#include "fractallevelset/formats/parallel_text.hpp"
#include "fractallevelset/formats/obj.hpp"
#include "fractallevelset/formats/ply.hpp"
#include "fractallevelset/formats/stl_ascii.hpp"
#include "fractallevelset/formats/text_numbers.hpp"
#include "fractallevelset/lattice/pipeline.hpp"
#include "fractallevelset/lattice/plan.hpp"
#include "fractallevelset/mesh/mesher_helpers.hpp"
#include "fractallevelset/program/exit_status.hpp"
#include "qorbase/messages.hpp"
#include "qorcuda/qorcu_device.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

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

bool finite9(const float* t)
{
    for (int i = 0; i < 9; ++i)
        if (!std::isfinite(t[i])) return false;
    return true;
}

bool same3(const float* a, const float* b) { return std::memcmp(a, b, 3 * sizeof(float)) == 0; }

int tally_begin(void*, mesh_run_info const&) { return 1; }

int tally_slab(void* ctx, slab_mesh const& s)
{
    auto* t = static_cast<sample_tally*>(ctx);
    double finite = 0;
    char text[stl_facet_text_max];
    for (long i = 0; i < s.ntriangles; ++i) {
        const float* tri = s.triangles + 9 * i;
        if (!finite9(tri)) continue;
        ++finite;
        if (i % 7 == 0) { // every 7th facet's text stands for all
            long skipped = 0;
            t->facet_text += static_cast<double>(format_stl_facets(s.triangles, i, i + 1, text, &skipped) - text);
            t->facets += 1;
        }
    }
    t->triangles += finite;
    t->faces += static_cast<double>(s.nfaces);
    t->vertices += static_cast<double>(s.nvertices);
    // Binary STL leaves out the faces with two corners at the same coordinates.
    for (long k = 0; k < s.nwelded; ++k) {
        const float* w = s.welded + 9 * k;
        if (finite9(w) && (same3(w, w + 3) || same3(w + 3, w + 6) || same3(w, w + 6))) t->coincident += 1;
    }
    for (long i = 0; i < 3 * s.nvertices; i += 5) {
        char number[number_text_max];
        t->float_text += static_cast<double>(put_float_exact(number, s.vertices[i]) - number);
        t->floats += 1;
    }
    t->layers.push_back(static_cast<double>(std::max(s.ntriangles, s.nwelded)));
    return 1;
}

int tally_end(void*, bool ok) { return ok ? 1 : -1; }

int null_begin(void*, mesh_run_info const&) { return 1; }
int null_slab(void*, slab_mesh const&) { return 1; }
int null_end(void*, bool ok) { return ok ? 1 : -1; }

// The grid of about cubes cubes over the run's box, each axis divided by one
// factor; the run's own grid when it is no larger.
void sample_grid(marchingtet_pars const& run, long cubes, int out[3])
{
    const double total = static_cast<double>(run.Nx) * run.Ny * run.Nz;
    const double f = total > static_cast<double>(cubes) ? std::cbrt(total / static_cast<double>(cubes)) : 1.0;
    const int n[3] = {run.Nx, run.Ny, run.Nz};
    for (int a = 0; a < 3; ++a) out[a] = f == 1.0 ? n[a] : std::max(1, static_cast<int>(std::lround(n[a] / f)));
}

double cubes_of(const int g[3]) { return static_cast<double>(g[0]) * g[1] * g[2]; }

marchingtet_pars with_grid(marchingtet_pars p, const int g[3])
{
    p.Nx = g[0];
    p.Ny = g[1];
    p.Nz = g[2];
    return p;
}

lattice_request sample_request(run_settings const& s, const int g[3], int maxiter)
{
    lattice_request req{};
    req.mesh = with_grid(make_marchingtet_pars(s.pars), g);
    req.field = run_field(s);
    req.field.fp.maxiter = maxiter;
    req.triangles = true;
    req.welded = true;
    req.weld_drop_flat = false;
    req.weld_drop_coincident = false;
    req.write_behind = false;
    req.slab_layers = 0;
    req.memory_budget = 0;
    req.slab_begin = 0;
    req.slab_end = -1;
    return req;
}

// Mean decimal digits of the numbers 0 .. n - 1.
double mean_digits(double n)
{
    if (n < 1) return 1;
    double sum = 0, lo = 0, hi = 10, digits = 1;
    while (lo < n) {
        sum += (std::min(hi, n) - lo) * digits;
        lo = hi;
        hi *= 10;
        digits += 1;
    }
    return sum / n;
}

// Largest sum of w consecutive slabs' counts over the sum of all.
double largest_share(std::vector<double> const& layers, int w)
{
    double total = 0;
    for (double x : layers) total += x;
    if (total <= 0 || layers.empty()) return 1.0;
    w = std::max(1, std::min(w, static_cast<int>(layers.size())));
    double window = 0, most = 0;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        window += layers[i];
        if (i >= static_cast<std::size_t>(w)) window -= layers[i - static_cast<std::size_t>(w)];
        most = std::max(most, window);
    }
    return most / total;
}

// --- memory ---------------------------------------------------------------

constexpr double base_bytes = 16.0 * 1024 * 1024; // the program itself, its pool and its libraries

// Peak memory of a lattice run: the slab's lattices and mesh buffers on the
// device (a quarter of headroom), their host copies (two slabs with the
// write-behind thread), the welder's tables, the writers' text rounds, the
// picture.
void lattice_memory(run_settings const& s, mesh_format format, run_estimate* e)
{
    const bool meshing = mode_of(s) == operating_mode::mesh;
    const bool preview = !s.preview.empty();
    const bool welded = meshing && mesh_format_needs_welded(format);
    const bool triangles = (meshing && mesh_format_needs_triangles(format)) || (preview && !welded);
    const marchingtet_pars mp = make_marchingtet_pars(s.pars);
    const lattice_plan plan = lattice_make_plan(mp, triangles, welded, s.slab_layers, 0, s.tile_rows);
    const double lattices = static_cast<double>(lattice_slab_bytes(mp.Nx, plan.rows, plan.layers, false, false));
    // A tile's share of its layer: its rows' part, half again for the rows
    // through the middle, where the surface is densest.
    const double rows = static_cast<double>(plan.rows) / mp.Ny;
    const double share = e->slab_share * (plan.tiles > 1 ? std::min(1.0, 1.5 * rows) : 1.0);
    const double slab_tris = e->triangles * share, slab_welded = e->welded * share;
    const double mesh = 1.25 * ((triangles ? 36.0 * slab_tris : 0.0) + (welded ? 84.0 * slab_welded : 0.0));
    const double copies = meshing ? 2.0 : 1.0;
    double host = base_bytes + copies * mesh;
    if (welded) host += 150.0 * e->vertices * share + 160.0 * slab_welded;
    if (meshing) {
        const double round = static_cast<double>(text_chunk_items) * 4.0 * device::host_parallel_threads();
        const double items = std::min(round, welded ? slab_welded : slab_tris);
        host += items * (format == mesh_format::stl ? stl_facet_text_max : 3.0 * (number_text_max + 1));
    }
    if (preview) host += 8.0 * s.preview_size * s.preview_size;
    const double device_bytes = lattices + mesh;
    e->device_memory = device::runs_on_host() ? 0.0 : device_bytes;
    e->memory = host + (device::runs_on_host() ? device_bytes : 0.0);
}

// The direct walk: its counting buffers and the bag of every triangle, on the
// device and on the host.
void direct_memory(run_settings const& s, run_estimate* e)
{
    const memory_need need = estimate_memory(s.pars);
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
    mesh_sink sink{nullptr, null_begin, null_slab, null_end};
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
    const double msec = mode_of(s) == operating_mode::mesh ? std::max(compute, writing) : compute;
    e->seconds = msec / 1000.0;
    return 1;
}

double gib(double b) { return b / (1024.0 * 1024.0 * 1024.0); }

// A figure of bytes in the unit that suits it.
std::string bytes_text(double b)
{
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

    sample_grid(mp, o.sample_cubes, e->sample);
    const int maxiter = std::min(s.pars.maxiter, o.sample_maxiter);
    lattice_request req = sample_request(s, e->sample, maxiter);
    // About 16 slabs: the triangles' profile along z, at little cost per slab.
    req.slab_layers = std::max(1, e->sample[2] / 16);
    sample_tally tally;
    mesh_sink sink{&tally, tally_begin, tally_slab, tally_end};
    lattice_result full{};
    if (lattice_run(req, &sink, 1, &full) < 0) {
        qor::error_line("error: the estimate's sample (%d x %d x %d cubes) could not be meshed", e->sample[0],
                        e->sample[1], e->sample[2]);
        return -1;
    }
    const double sampled = cubes_of(e->sample);
    const bool whole = sampled == cubes;
    e->exact = whole && s.pars.maxiter <= o.sample_maxiter;
    double factor = 1.0;
    if (!whole) {
        int half[3];
        for (int a = 0; a < 3; ++a) half[a] = std::max(1, static_cast<int>(std::lround(e->sample[a] / 2.0)));
        lattice_request hreq = sample_request(s, half, maxiter);
        hreq.welded = false;
        mesh_sink none{nullptr, null_begin, null_slab, null_end};
        lattice_result coarse{};
        if (lattice_run(hreq, &none, 1, &coarse) < 0) {
            qor::error_line("error: the estimate's sample (%d x %d x %d cubes) could not be meshed", half[0], half[1],
                            half[2]);
            return -1;
        }
        const double step = std::cbrt(sampled / cubes_of(half));
        if (full.triangles > 0 && coarse.triangles > 0 && step > 1.0)
            e->dimension = std::log(static_cast<double>(full.triangles) / coarse.triangles) / std::log(step);
        e->dimension = std::min(3.0, std::max(2.0, e->dimension));
        factor = std::pow(cubes / sampled, e->dimension / 3.0);
    }
    e->triangles = tally.triangles * factor;
    e->welded = tally.faces * factor;
    e->stl_welded = (tally.faces - tally.coincident) * factor;
    e->vertices = tally.vertices * factor;

    const double facet = tally.facets > 0 ? tally.facet_text / tally.facets : 0.0;
    const double number = tally.floats > 0 ? tally.float_text / tally.floats : 0.0;
    e->bytes[static_cast<int>(mesh_format::stl)] =
        static_cast<double>(sizeof stl_ascii_first_line - 1 + sizeof stl_ascii_last_line - 1) + facet * e->triangles;
    e->bytes[static_cast<int>(mesh_format::binary_stl)] = 84.0 + 50.0 * e->stl_welded;
    e->bytes[static_cast<int>(mesh_format::ply)] =
        static_cast<double>(ply_header_reserved(false)) + 12.0 * e->vertices + 13.0 * e->welded;
    e->bytes[static_cast<int>(mesh_format::ascii_ply)] = static_cast<double>(ply_header_reserved(true)) +
                                                         (3.0 * number + 3.0) * e->vertices +
                                                         (2.0 + 3.0 * (1.0 + mean_digits(e->vertices))) * e->welded;
    e->bytes[static_cast<int>(mesh_format::obj)] = static_cast<double>(obj_header(mesh_totals{0, 0}).size()) +
                                                   (3.0 * number + 5.0) * e->vertices +
                                                   (2.0 + 3.0 * (1.0 + mean_digits(e->vertices))) * e->welded;

    // The largest slab of the run, from the sample's layers.
    const bool welded = meshing && welded_format(format);
    const bool triangles = (meshing && mesh_format_needs_triangles(format)) || (!s.preview.empty() && !welded);
    const int layers = direct ? mp.Nz : lattice_make_plan(mp, triangles, welded, s.slab_layers, 0, s.tile_rows).layers;
    // The densest run of sample slabs as wide as the run's slab, pro rata.
    const double window = static_cast<double>(layers) / mp.Nz * static_cast<double>(tally.layers.size());
    const int whole_slabs = std::max(1, static_cast<int>(std::ceil(window)));
    e->slab_share = largest_share(tally.layers, whole_slabs) * window / whole_slabs;
    if (direct)
        direct_memory(s, e);
    else
        lattice_memory(s, format, e);
    // A timed sample that fails (a spool directory it cannot use) leaves the time unknown.
    if (o.timed && estimate_seconds(s, format, o, e) < 0) e->seconds = -1;
    return 1;
}

double estimate_disk_bytes(run_estimate const& e, mesh_format format)
{
    const double file = e.bytes[static_cast<int>(format)];
    if (format == mesh_format::ply) return file + 13.0 * e.welded;
    if (format == mesh_format::ascii_ply || format == mesh_format::obj)
        return file + (2.0 + 3.0 * (1.0 + mean_digits(e.vertices))) * e.welded;
    return file;
}

estimate_room measure_room(run_settings const& s, const char* output)
{
    estimate_room room;
    room.memory = available_host_memory();
    if (mode_of(s) != operating_mode::mesh) return room;
    if (!output_is_stream(output))
        room.output_free = free_space_bytes(output_target_directory(output).c_str());
    else if (welded_format(effective_format(s, output)))
        room.spool_free = free_space_bytes(default_spool_dir().c_str());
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
    const double disk = estimate_disk_bytes(e, format);
    const bool spooled = room.spool_free >= 0;
    const double free = spooled ? room.spool_free : room.output_free;
    if (free < 0) return 1;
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
        std::printf("  sample       %d x %d x %d cubes and half of it; counts grow as resolution^%.2f\n", e.sample[0],
                    e.sample[1], e.sample[2], e.dimension);
    std::printf("  triangles    %.0f as meshed, %.0f welded with %.0f vertices\n", e.triangles, e.welded, e.vertices);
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

int estimate_before_work(run_settings const& s, const char* output, bool print)
{
    const operating_mode mode = mode_of(s);
    if (mode == operating_mode::study) {
        if (!print) return run_ok;
        // The study's grids are each meshed once per iteration count.
        const marchingtet_pars mp = make_marchingtet_pars(s.pars);
        const std::size_t counts = s.study_maxiter.empty() ? 1 : s.study_maxiter.size();
        double evaluations = 0;
        for (int n : s.study_grids) evaluations += static_cast<double>(lattice_slab_points(n, n, n));
        std::printf("estimate: resolution study over %zu grids and %zu iteration counts in the box of "
                    "(%g, %g, %g) to (%g, %g, %g)\n",
                    s.study_grids.size(), counts, static_cast<double>(mp.xyz_min.x), static_cast<double>(mp.xyz_min.y),
                    static_cast<double>(mp.xyz_min.z), static_cast<double>(mp.xyz_max.x),
                    static_cast<double>(mp.xyz_max.y), static_cast<double>(mp.xyz_max.z));
        std::printf("  evaluations  %.0f\n", evaluations * static_cast<double>(counts));
        return run_ok;
    }
    if (mode != operating_mode::mesh && mode != operating_mode::area) return run_ok;
    estimate_options o;
    o.timed = print;
    run_estimate e;
    if (estimate_run(s, output, o, &e) < 0) return run_failed;
    const estimate_room room = measure_room(s, output);
    if (print) print_estimate(s, output, e, room);
    warn_long_run(s, e);
    return check_estimate_room(s, output, e, room) < 0 ? run_failed : run_ok;
}

} // namespace fractallevelset
} // namespace qorcuda
